// The simulated panel: plugs the device models into the platform's stand-ins for one
// hardware object and wires the sim script's panel actions through them.
//
//   key expander   I2C /dev/i2c-0 address 0x34 (KeyExpanderModel)
//   LCD            SPI /dev/spidev2.0 (LCDControllerModel), data/command line from pin 45
//   CV converter   SPI /dev/spidev0.0 (CVConverterModel): joystick, CV 3..5, macro knobs
//   video decoder  I2C /dev/i2c-0 addresses 0x21 and 0x44 (VideoDecoderModel, a register
//                  log, also in "<simOut>/videoin.log"); its input switch on pin 34 (high)
//   tearing line   pin 44: a 60 Hz square wave
//   gate inputs    pins 38, 33, 39 (gates 0, 1, 2), active low, idle high
//   encoder        pins 1 and 2 (phases A and B) and the push button on pin 3 (high = pressed)
//   thermal file   "<simOut>/thermal_zone0_temp" (45.0 degrees), unless the path was pointed
//                  elsewhere
//
// Sim script actions (they change the models; the real scan, sampling and decoding then
// read them):
//   key down|up <n>     a panel key: matrix keys, 102, expander gates 109..111, 127 = push;
//                       while the panel thread scans, the action returns once a whole scan
//                       has read the change, however long the scan is held up
//   gate down|up <n>    gate input 0..2
//   encoder <detents>   turns the encoder; each detent is two quadrature steps, and every
//                       step is held until the encoder pins have been read
//   dump lcd <file>     the LCD's frame as a PNG (at once, or where takeLCDDump says)
//   cv <1..5> <0..1>    holds a CV input at a level: 3..5 on the converter, scaled so the
//                       slot shows the level; 1 and 2 are the audio input's DC level
//   joystick <x> <y>    the stick's deflection, -1..1 each (right and up positive)
//   knob <1..3> <0..1>  a macro knob; at 0 and 1 it is at its end (the converter's 0 and 4095)
//   adc <0..7> <raw>    one converter channel at a raw level 0..4095
//   converter fail|work every converter transfer fails, or works again
//   videoin 1|2         the video-input switch: input 1 (pin 34 high) or input 2 (low)
//   audio ...           the audio input's signal (silence, sine, wav) and plugging, see
//                       SimAudioSource.h; the capture thread reads it like a real card
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PanelHardware;
class CVConverterModel;
class KeyExpanderModel;
class LCDControllerModel;
class VideoDecoderModel;
class SimGpioBank;
class SimAudioSource;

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
    std::shared_ptr<CVConverterModel> converter;
    std::unique_ptr<VideoDecoderModel> videoDecoder;
    std::shared_ptr<SimAudioSource> audio;

    // Takes the scripted LCD dumps when set: the program writes them at the end of their
    // frame, once the panel shows what the keys before them left. Unset, a dump is written at
    // once.
    std::function<void(const std::string& path)> takeLCDDump;

    // Tearing line: a square wave of this period; 0 holds the line low (a stalled panel).
    std::atomic<int> tearPeriodUs{16667};

    // Panel actions (also what the sim script's handlers call). False for a bad number.
    bool Key(int key, bool down);
    bool Gate(int gate, bool down);
    // Queues |detents| detents of quadrature steps, in the sign's direction. While the
    // converter thread runs, returns once every step has been read and decoded (the thread
    // has read the pins again after the last step), however long that takes, so a script's
    // turn is counted whole within its frame on every run; the menu takes it whole
    // (MenuState::HoldDetents).
    void Encoder(int detents);
    // Quadrature steps still waiting to be read.
    int PendingEncoderSteps();
    // Writes the LCD's current frame as a PNG; "" or the failure.
    std::string DumpLCD(const std::string& path);
    // CV input 1..5 at a level 0..1. False for another input or a level outside 0..1.
    bool CV(int input, float level);
    // The joystick's deflection, -1..1 on each axis. False outside that range.
    bool Joystick(float x, float y);
    // Macro knob 1..3 at a level 0..1.
    bool Knob(int knob, float level);
    // One "audio" action: "" or why it was not done.
    std::string Audio(const std::vector<std::string>& args, const std::string& scriptDir);

private:
    void InstallInputActions();
    int TearLevel();
    int EncoderPin(int pin);

    std::mutex encoderMutex;
    std::condition_variable encoderRead;  // the last queued step was read and decoded
    std::deque<int> encoderSteps;  // +1 / -1 quarter steps to show
    bool decodingLastStep = false; // the last step was read; its decoding is not yet certain
    int encoderPhase = 0;          // index into the quadrature cycle 0, 1, 3, 2
};
