// Simulated video decoder on the panel's I2C bus: one register log for its two slave
// addresses (0x21 and the second map at 0x44). Every write is kept in order as
// (address, register, value), and appended to "<simOut>/videoin.log" as one line
// "0x21 0x00=0x03". Reads answer the last value written (0 before).
//
// Attach() registers both addresses with SIMDEVICES(); the I2C stand-in calls each address's
// model under that model's mutex, and the shared log has a lock of its own.
#pragma once

#include "platform/sim/SimDevices.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VideoDecoderModel {
public:
    struct Write {
        int address;
        int reg;
        int value;
        bool operator==(const Write& o) const { return address == o.address && reg == o.reg && value == o.value; }
    };

    explicit VideoDecoderModel(std::string busPath);
    ~VideoDecoderModel();
    VideoDecoderModel(const VideoDecoderModel&) = delete;
    VideoDecoderModel& operator=(const VideoDecoderModel&) = delete;

    void Attach();
    void Detach();

    std::vector<Write> Writes();
    void ClearWrites();
    // The input the decoder shows (1 or 2; 0 before it was told), from register 0x00 of 0x21.
    int SelectedInput();

private:
    class Map;
    void Record(int address, int reg, int value);

    std::string bus;
    std::shared_ptr<Map> primary, second;
    std::mutex logMutex;
    std::vector<Write> writes;
    uint8_t regs[2][256] = {};
};
