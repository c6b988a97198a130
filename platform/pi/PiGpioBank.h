#pragma once

#include "platform/Gpio.h"

#include <mutex>
#include <string>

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
