/*
 * Forwards wiringPi-style calls to the one pin bank the platform owns, so callers need not know
 * which bank is behind it.
 */
#include "platform/Gpio.h"

#include "platform/Platform.h"

// ---------------------------------------------------------------- wiringPi-style calls

int wiringPiSetupGpio()
{
    PLATFORM().Gpio().Setup();
    // Answers 0 whatever Setup answers; without mapped registers later writes do nothing.
    return 0;
}

void pinMode(int pin, int mode) { PLATFORM().Gpio().PinMode(pin, mode); }
void pinModeAlt(int pin, int alt) { PLATFORM().Gpio().PinModeAlt(pin, alt); }
void pullUpDnControl(int pin, int pud) { PLATFORM().Gpio().PullUpDn(pin, pud); }
int digitalRead(int pin) { return PLATFORM().Gpio().DigitalRead(pin); }
void digitalWrite(int pin, int value) { PLATFORM().Gpio().DigitalWrite(pin, value); }
void pwmWrite(int pin, int value) { PLATFORM().Gpio().PwmWrite(pin, value); }
