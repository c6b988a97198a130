#include "platform/I2CDevice.h"

#include "platform/Platform.h"
#include "platform/sim/SimDevices.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

I2CDevice::~I2CDevice()
{
    Close();
}

bool I2CDevice::Open(const std::string& bus, int slaveAddress)
{
    Close();
    if (slaveAddress < 0 || slaveAddress > 0x7F)
        return false;
    if (PLATFORM().IsSim()) {
        model = SIMDEVICES().FindI2C(bus, slaveAddress);
        if (!model)
            return false;
    } else {
        fd = ::open(bus.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::ioctl(fd, I2C_SLAVE_FORCE, slaveAddress) < 0) {
            ::close(fd);
            fd = -1;
            return false;
        }
    }
    busPath = bus;
    address = slaveAddress;
    return true;
}

void I2CDevice::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    model.reset();
    address = -1;
}

bool I2CDevice::IsOpen() const
{
    return fd >= 0 || model != nullptr;
}

int I2CDevice::ReadByte()
{
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->ReadByte();
    }
    return fd >= 0 ? i2c_smbus_read_byte(fd) : -1;
}

int I2CDevice::WriteByte(uint8_t value)
{
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->WriteByte(value);
    }
    return fd >= 0 ? i2c_smbus_write_byte(fd, value) : -1;
}

int I2CDevice::ReadByteData(uint8_t reg)
{
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->ReadByteData(reg);
    }
    return fd >= 0 ? i2c_smbus_read_byte_data(fd, reg) : -1;
}

int I2CDevice::WriteByteData(uint8_t reg, uint8_t value)
{
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->WriteByteData(reg, value);
    }
    return fd >= 0 ? i2c_smbus_write_byte_data(fd, reg, value) : -1;
}

int I2CDevice::ReadWordData(uint8_t reg)
{
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->ReadWordData(reg);
    }
    return fd >= 0 ? i2c_smbus_read_word_data(fd, reg) : -1;
}

int I2CDevice::WriteWordData(uint8_t reg, uint16_t value)
{
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->WriteWordData(reg, value);
    }
    return fd >= 0 ? i2c_smbus_write_word_data(fd, reg, value) : -1;
}
