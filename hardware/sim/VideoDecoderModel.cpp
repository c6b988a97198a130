/*
 * Keeps the register state of two I2C addresses and a record of the writes to them. Each address
 * has its own Map adapter, which passes writes to the owner's Record and answers reads from the
 * same table, so all state sits in one object under logMutex. Attach puts the adapters on the bus.
 * Detach, which the destructor also runs, takes them off, because they hold a reference to the
 * owner.
 */
#include "hardware/sim/VideoDecoderModel.h"

#include "platform/Paths.h"

#include <cstdio>
#include <filesystem>

class VideoDecoderModel::Map : public I2CModel {
public:
    Map(VideoDecoderModel& owner, int address) : owner(owner), address(address) {}

    int ReadByteData(uint8_t reg) override
    {
        std::lock_guard<std::mutex> lk(owner.logMutex);
        return owner.regs[address == 0x21 ? 0 : 1][reg];
    }
    int WriteByteData(uint8_t reg, uint8_t value) override
    {
        owner.Record(address, reg, value);
        return 0;
    }

private:
    VideoDecoderModel& owner;
    int address;
};

VideoDecoderModel::VideoDecoderModel(std::string busPath) : bus(std::move(busPath))
{
    primary = std::make_shared<Map>(*this, 0x21);
    second = std::make_shared<Map>(*this, 0x44);
}

VideoDecoderModel::~VideoDecoderModel()
{
    Detach();
}

void VideoDecoderModel::Attach()
{
    SIMDEVICES().AttachI2C(bus, 0x21, primary);
    SIMDEVICES().AttachI2C(bus, 0x44, second);
}

void VideoDecoderModel::Detach()
{
    // Only our own registrations go.
    if (SIMDEVICES().FindI2C(bus, 0x21) == primary)
        SIMDEVICES().DetachI2C(bus, 0x21);
    if (SIMDEVICES().FindI2C(bus, 0x44) == second)
        SIMDEVICES().DetachI2C(bus, 0x44);
}

void VideoDecoderModel::Record(int address, int reg, int value)
{
    std::lock_guard<std::mutex> lk(logMutex);
    // Row 0 belongs to 0x21 and row 1 to the other address; the mask keeps the register within the
    // 256 columns.
    regs[address == 0x21 ? 0 : 1][reg & 0xFF] = static_cast<uint8_t>(value);
    // The cap bounds memory only: past 100000 entries the register table and the log file still
    // take each write.
    if (writes.size() < 100000)
        writes.push_back({address, reg, value});
    std::error_code ec;
    std::filesystem::create_directories(PATHS().simOut, ec);
    const std::string path = PATHS().simOut + "/videoin.log";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "0x%02X 0x%02X=0x%02X\n", address, reg, value);
        std::fclose(f);
    }
}

std::vector<VideoDecoderModel::Write> VideoDecoderModel::Writes()
{
    std::lock_guard<std::mutex> lk(logMutex);
    return writes;
}

void VideoDecoderModel::ClearWrites()
{
    std::lock_guard<std::mutex> lk(logMutex);
    writes.clear();
}

int VideoDecoderModel::SelectedInput()
{
    std::lock_guard<std::mutex> lk(logMutex);
    switch (regs[0][0x00]) {
    case 0x03: return 1;
    case 0x0C: return 2;
    default: return 0;
    }
}
