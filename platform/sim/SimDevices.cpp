/*
 * Keeps the simulated I2C and SPI devices in maps and builds word access and size-checked messages
 * on the models' own byte and transfer methods. Lookups hand out shared pointers, so a model found
 * before a detach lives on while its caller holds it. The registry's mutex guards the maps alone;
 * a transfer runs under the model's own mutex.
 */
#include "platform/sim/SimDevices.h"

#include <cerrno>

// Low byte first: 0x34 at reg and 0x12 at reg + 1 give 0x1234. A negative result from either read
// is returned as it is.
int I2CModel::ReadWordData(uint8_t reg)
{
    int lo = ReadByteData(reg);
    if (lo < 0)
        return lo;
    int hi = ReadByteData(static_cast<uint8_t>(reg + 1));
    if (hi < 0)
        return hi;
    return (lo & 0xFF) | ((hi & 0xFF) << 8);
}

int I2CModel::WriteWordData(uint8_t reg, uint16_t value)
{
    int r = WriteByteData(reg, static_cast<uint8_t>(value & 0xFF));
    if (r < 0)
        return r;
    // Reached only once the low byte is written; a failure here leaves that byte changed.
    return WriteByteData(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(value >> 8));
}

void SimDeviceRegistry::AttachI2C(const std::string& busPath, int address, std::shared_ptr<I2CModel> model)
{
    std::lock_guard<std::mutex> lk(mutex);
    // Replaces a model already attached at this bus and address.
    i2c[{busPath, address}] = std::move(model);
}

void SimDeviceRegistry::AttachSPI(const std::string& devicePath, std::shared_ptr<SPIModel> model)
{
    std::lock_guard<std::mutex> lk(mutex);
    spi[devicePath] = std::move(model);
}

void SimDeviceRegistry::DetachI2C(const std::string& busPath, int address)
{
    std::lock_guard<std::mutex> lk(mutex);
    i2c.erase({busPath, address});
}

void SimDeviceRegistry::DetachSPI(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lk(mutex);
    spi.erase(devicePath);
}

void SimDeviceRegistry::DetachAll()
{
    std::lock_guard<std::mutex> lk(mutex);
    i2c.clear();
    spi.clear();
}

std::shared_ptr<I2CModel> SimDeviceRegistry::FindI2C(const std::string& busPath, int address)
{
    std::lock_guard<std::mutex> lk(mutex);
    auto it = i2c.find({busPath, address});
    return it == i2c.end() ? nullptr : it->second;
}

std::shared_ptr<SPIModel> SimDeviceRegistry::FindSPI(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lk(mutex);
    auto it = spi.find(devicePath);
    return it == spi.end() ? nullptr : it->second;
}

SimDeviceRegistry& SIMDEVICES()
{
    static SimDeviceRegistry r;
    return r;
}

int SimDeviceRegistry::Message(SPIModel& model, uint8_t* data, size_t len, size_t countedBytes)
{
    // spidev counts what it copies each way against bufsiz, and the sender's and the
    // receiver's transfers are the same here: the message fits when one way's count does.
    if (countedBytes > spidevBufsiz.load()) {
        // Refused before the model is touched; a count equal to the limit still passes.
        errno = EMSGSIZE;
        return -1;
    }
    std::lock_guard<std::mutex> lk(model.mutex);
    const int r = model.Transfer(data, len);
    if (r < 0)
        errno = EIO;
    return r;
}
