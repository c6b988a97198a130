// The simulated panel: plugs the device models into the platform's stand-ins for one
// hardware object and wires the sim script's panel actions through them.
//
//   key expander   I2C /dev/i2c-0 address 0x34 (KeyExpanderModel)
//   LCD            SPI /dev/spidev2.0 (LCDControllerModel), data/command line from pin 45
//   tearing line   pin 44: a 60 Hz square wave
//   gate inputs    pins 38, 33, 39 (gates 0, 1, 2), active low, idle high
//   encoder        pins 1 and 2 (phases A and B) and the push button on pin 3 (high = pressed)
//   thermal file   "<simOut>/thermal_zone0_temp" (45.0 degrees), unless the path was pointed
//                  elsewhere
//
// Sim script actions (they change the models; the real scan, sampling and decoding then
// read them):
//   key down|up <n>     a panel key: matrix keys, 102, expander gates 109..111, 127 = push
//   gate down|up <n>    gate input 0..2
//   encoder <detents>   turns the encoder; each detent is two quadrature steps, and every
//                       step is held until the encoder pins have been read
//   dump lcd <file>     the LCD's current frame as a PNG
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class PanelHardware;
class KeyExpanderModel;
class LCDControllerModel;
class SimGpioBank;

class SimPanel {
public:
    explicit SimPanel(PanelHardware& hw);
    ~SimPanel();
    SimPanel(const SimPanel&) = delete;
    SimPanel& operator=(const SimPanel&) = delete;

    PanelHardware& hw;
    SimGpioBank* gpio = nullptr;
    std::shared_ptr<KeyExpanderModel> expander;
    std::shared_ptr<LCDControllerModel> lcd;

    // Tearing line: a square wave of this period; 0 holds the line low (a stalled panel).
    std::atomic<int> tearPeriodUs{16667};

    // Panel actions (also what the sim script's handlers call). False for a bad number.
    bool Key(int key, bool down);
    bool Gate(int gate, bool down);
    // Queues |detents| detents of quadrature steps, in the sign's direction.
    void Encoder(int detents);
    // Quadrature steps still waiting to be read.
    int PendingEncoderSteps();
    // Writes the LCD's current frame as a PNG; "" or the failure.
    std::string DumpLCD(const std::string& path);

private:
    int TearLevel();
    int EncoderPin(int pin);

    std::mutex encoderMutex;
    std::deque<int> encoderSteps;  // +1 / -1 quarter steps to show
    int encoderPhase = 0;          // index into the quadrature cycle 0, 1, 3, 2
};
