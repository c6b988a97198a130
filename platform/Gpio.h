// The GPIO pin bank (BCM pin numbers 0..53) and wiringPi-style free functions on it.
//
// The platform owns one bank (PLATFORM().Gpio()). On the Pi it is the BCM2835-style register
// block mapped from /dev/gpiomem; in the simulator it is an in-memory bank whose writes are
// logged. When the register block cannot be mapped, one warning is printed, writes do
// nothing and reads answer "off": digitalRead gives LOW and ReadBank2 gives kIdleBank2 (all
// bits set, so the active-low inputs of that bank read as not active).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

constexpr int INPUT = 0;
constexpr int OUTPUT = 1;
constexpr int PWM_OUTPUT = 2;
constexpr int LOW = 0;
constexpr int HIGH = 1;
constexpr int PUD_OFF = 0;
constexpr int PUD_DOWN = 1;
constexpr int PUD_UP = 2;

constexpr int kGpioPinCount = 54;
constexpr uint32_t kIdleBank2 = 0xFFFFFFFFu;

class GpioBank {
public:
    virtual ~GpioBank() = default;

    // Maps the register block if not done yet. False (after one warning) when it cannot be.
    virtual bool Setup() = 0;
    virtual bool Mapped() = 0;

    virtual void PinMode(int pin, int mode) = 0;
    // Selects alternate function `alt` (0..5) for the pin.
    virtual void PinModeAlt(int pin, int alt) = 0;
    virtual void PullUpDn(int pin, int pud) = 0;
    virtual int DigitalRead(int pin) = 0;
    virtual void DigitalWrite(int pin, int value) = 0;
    virtual void PwmWrite(int pin, int value) = 0;
    // The level word of GPIO 32..53 (bit n = GPIO 32 + n).
    virtual uint32_t ReadBank2() = 0;
};

// Simulated bank. Inputs start LOW (HIGH once a pull-up is set) until SetInput or an input
// source gives them a level; writes that change a pin's mode, level, pull or PWM value are
// appended to `<simOut>/gpio.log` and to the in-memory log, one line each:
//   "mode <pin> in|out|pwm|alt<n>", "write <pin> 0|1", "pull <pin> off|down|up", "pwm <pin> <value>"
// Thread-safe: the panel threads and the main loop use it at the same time.
// Pin calls before Setup (wiringPiSetupGpio) work here but not on the instrument's library:
// they are counted in `earlyUses` and the first one is warned about.
class SimGpioBank : public GpioBank {
public:
    // Tests set this to false to model a block that cannot be mapped.
    bool mappable = true;
    // Pin calls made before Setup.
    std::atomic<int> earlyUses{0};

    bool Setup() override;
    bool Mapped() override;
    void PinMode(int pin, int mode) override;
    void PinModeAlt(int pin, int alt) override;
    void PullUpDn(int pin, int pud) override;
    int DigitalRead(int pin) override;
    void DigitalWrite(int pin, int value) override;
    void PwmWrite(int pin, int value) override;
    uint32_t ReadBank2() override;

    // Level seen by reads of an input pin (used by sim actions and device models).
    void SetInput(int pin, int level);
    // A function asked for the pin's level at every read (for signals that change by
    // themselves, such as a tearing line); an empty function removes it.
    void SetInputSource(int pin, std::function<int()> source);

    // What the simulated hardware shows.
    int OutputLevel(int pin);
    int Mode(int pin);
    int PwmValue(int pin);
    std::vector<std::string> Log();
    void ClearLog();
    // Forgets every level, mode, source and log line (tests).
    void Reset();

private:
    bool EnsureMapped();
    void NoteEarlyUse(const char* what, int pin);
    void Append(const std::string& line);
    // Sets table[pin] (valid pins of a mapped bank only); a change is logged as
    // "<what> <pin> <text>".
    void Store(int (&table)[kGpioPinCount], int pin, int value, const char* what, const std::string& text);

    std::recursive_mutex mutex;
    int mapState = -1;  // -1 not tried, 0 failed (warned), 1 mapped
    bool setUp = false;
    int modes[kGpioPinCount] = {};
    int inputs[kGpioPinCount] = {};
    int outputs[kGpioPinCount] = {};
    int pulls[kGpioPinCount] = {};
    int pwm[kGpioPinCount] = {};
    bool inputSet[kGpioPinCount] = {};
    std::map<int, std::function<int()>> sources;
    std::vector<std::string> log;
    std::string logPath;
    FILE* logFile = nullptr;

public:
    ~SimGpioBank() override;
};

// The Pi's register block through /dev/gpiomem (BCM2835 layout: function selects at 0x00,
// set at 0x1C, clear at 0x28, levels at 0x34/0x38, pull control at 0x94/0x98). PWM needs a
// block that /dev/gpiomem does not give, so PWM goes through the `gpio` utility (no shell).
class PiGpioBank : public GpioBank {
public:
    std::string device = "/dev/gpiomem";

    bool Setup() override;
    bool Mapped() override;
    void PinMode(int pin, int mode) override;
    void PinModeAlt(int pin, int alt) override;
    void PullUpDn(int pin, int pud) override;
    int DigitalRead(int pin) override;
    void DigitalWrite(int pin, int value) override;
    void PwmWrite(int pin, int value) override;
    uint32_t ReadBank2() override;
    ~PiGpioBank() override;

private:
    void SetFunction(int pin, unsigned bits);
    std::mutex mutex;  // function-select and pull sequences are read-modify-write
    int mapState = -1;
    volatile uint32_t* regs = nullptr;
};

// wiringPi-style calls on PLATFORM().Gpio() (BCM numbering).
int wiringPiSetupGpio();
void pinMode(int pin, int mode);
void pinModeAlt(int pin, int alt);
void pullUpDnControl(int pin, int pud);
int digitalRead(int pin);
void digitalWrite(int pin, int value);
void pwmWrite(int pin, int value);
