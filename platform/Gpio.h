// The GPIO pin bank (BCM pin numbers 0..53) and wiringPi-style free functions on it.
//
// The platform owns one bank (PLATFORM().Gpio()). On the Pi it is the BCM2835-style register
// block mapped from /dev/gpiomem (platform/pi/PiGpioBank.h); in the simulator it is an
// in-memory bank whose writes are logged (platform/sim/SimGpioBank.h). When the register
// block cannot be mapped, one warning is printed, writes do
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

protected:
    static bool ValidPin(int pin) { return pin >= 0 && pin < kGpioPinCount; }
};

// wiringPi-style calls on PLATFORM().Gpio() (BCM numbering).
int wiringPiSetupGpio();
void pinMode(int pin, int mode);
void pinModeAlt(int pin, int alt);
void pullUpDnControl(int pin, int pud);
int digitalRead(int pin);
void digitalWrite(int pin, int value);
void pwmWrite(int pin, int value);
