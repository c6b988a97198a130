#pragma once

#include "platform/Gpio.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
