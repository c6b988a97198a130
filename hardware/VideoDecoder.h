// The analogue video input's decoder on the board's I2C bus (/dev/i2c-0): slave 0x21, with a
// second register map at 0x44. It is programmed once at start-up and switched between its
// two inputs whenever the panel's video-input switch (pin 34) changes level. Only the register
// writes matter here; they are sent in full and in order, each one SMBus write-byte-data
// transfer to the slave selected last.
//
// Threads: the main thread alone (start-up, then the switch sampled once per frame). The key
// expander on the same bus is scanned by checkPanel through its own descriptor and address;
// the two never share a handle.
#pragma once

#include "platform/I2CDevice.h"

#include <string>

class VideoDecoder {
public:
    static constexpr int kAddress = 0x21;
    static constexpr int kSecondMap = 0x44;

    std::string busPath = "/dev/i2c-0";
    I2CDevice FD_VIDEOIN;
    // Register writes that failed (each also a silent diagnostic).
    int failedWrites = 0;

    // Opens the bus with slave 0x21 selected. "" or the failure (the decoder cannot work).
    std::string Open();
    // The reset and the set-up of both register maps, then the input for `select`.
    // "" or the failure.
    std::string Program(int select);
    // Input 1 when `select` is 1, else input 2. "" or the failure.
    std::string SetInput(int select);

private:
    void Write(int reg, int value, bool quiet = false);
    std::string SelectPrimary();
};
