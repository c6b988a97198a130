// Simulated 8-channel, 12-bit converter on the SPI device /dev/spidev0.0.
//
// A 2-byte word whose top bit is set selects, in bits 12..10 (bits 4..2 of the first byte),
// the channel of the next conversion; every transfer answers with the conversion selected by
// the word before it: the channel in the upper four bits of the first byte, its level in the
// 12 bits that follow. Like the real part, a reply is one conversion behind its command, so a
// reader must store each value under the channel the reply names. Levels are raw converter
// units 0..4095; the joystick starts at its physical centre (2048), everything else at 0.
//
// Knobs for tests and the sim script: `failing` makes every transfer fail (a converter that
// has gone), `failNext` only the next few (a glitch); `replyChannel` >= 0 forces the channel bits of every reply (a broken bus);
// `transferDelayUs` makes each transfer take time, as a real one does, so a reader looping
// on it does not spin.
//
// Bus calls run under the model's mutex (the SPI stand-in takes it); the setters take it too.
#pragma once

#include "platform/sim/SimDevices.h"

#include <cstdint>

class CVConverterModel : public SPIModel {
public:
    static constexpr int kChannels = 8;
    static constexpr int kJoystickRest = 2048;

    uint16_t levels[kChannels] = {kJoystickRest, kJoystickRest, 0, 0, 0, 0, 0, 0};
    bool failing = false;
    int failNext = 0;  // this many transfers fail, then the converter works again
    int replyChannel = -1;
    unsigned transferDelayUs = 0;
    // What the bus saw (under the mutex).
    long transfers = 0;
    long failedTransfers = 0;
    long dummyWords = 0;  // words of all ones

    int Transfer(uint8_t* data, size_t len) override;

    // Under the mutex. False for a channel outside 0..7; the level is clamped to 0..4095.
    bool SetLevel(int channel, int raw);
    int Level(int channel);
    void SetFailing(bool fail);
    void SetReplyChannel(int channel);

private:
    int selected = 0;  // the channel the next reply carries
};
