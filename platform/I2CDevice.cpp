/*
 * Runs SMBus transfers to one slave over either of two back ends: the kernel's bus device through
 * a file descriptor, or a simulated device model. Open picks the back end and sets only one of
 * `fd` and `model`; the other methods branch on which is set. The read and write methods pass
 * Transfer one lambda for each back end. Open has to succeed first, as transfers on a closed
 * device answer -1.
 */
#include "platform/I2CDevice.h"

#include "platform/Platform.h"
#include "platform/sim/SimDevices.h"

#include <cerrno>
#include <cstring>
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
    // Drops whatever was open before, so an Open that fails leaves the object closed with address
    // -1.
    Close();
    openFailure.clear();
    if (slaveAddress < 0 || slaveAddress > 0x7F) {
        openFailure = std::strerror(EINVAL);
        return false;
    }
    if (PLATFORM().IsSim()) {
        model = SIMDEVICES().FindI2C(bus, slaveAddress);
        if (!model) {
            openFailure = std::strerror(ENOENT);
            return false;
        }
    } else {
        fd = ::open(bus.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            openFailure = std::strerror(errno);
            return false;
        }
        if (::ioctl(fd, I2C_SLAVE_FORCE, slaveAddress) < 0) {
            openFailure = std::strerror(errno);
            ::close(fd);
            // Back to -1, so that IsOpen answers false and Close does not close this descriptor
            // number a second time.
            fd = -1;
            return false;
        }
    }
    busPath = bus;
    address = slaveAddress;
    return true;
}

bool I2CDevice::SelectSlave(int slaveAddress)
{
    if (slaveAddress < 0 || slaveAddress > 0x7F || !IsOpen())
        return false;
    if (fd >= 0) {
        if (::ioctl(fd, I2C_SLAVE_FORCE, slaveAddress) < 0)
            return false;
    } else {
        // The simulator has a model for each bus and address, so choosing another slave means
        // looking up another model on the bus Open stored. The current one is replaced only once
        // the new one is found: a refused choice leaves the device on its old slave.
        std::shared_ptr<I2CModel> other = SIMDEVICES().FindI2C(busPath, slaveAddress);
        if (!other)
            return false;
        model = std::move(other);
    }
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

namespace {

// One transfer on the device model (under its lock) or on the bus device; -1 while closed.
template <class OnModel, class OnBus>
int Transfer(I2CDevice& d, OnModel onModel, OnBus onBus)
{
    if (d.model) {
        // Held for the whole transfer, so transfers on one model from several threads run one
        // after another.
        std::lock_guard<std::mutex> lk(d.model->mutex);
        return onModel(*d.model);
    }
    return d.fd >= 0 ? onBus(d.fd) : -1;
}

} // namespace

int I2CDevice::ReadByte()
{
    return Transfer(*this, [](I2CModel& m) { return m.ReadByte(); }, [](int fd) { return i2c_smbus_read_byte(fd); });
}

int I2CDevice::WriteByte(uint8_t value)
{
    return Transfer(*this, [&](I2CModel& m) { return m.WriteByte(value); },
                    [&](int fd) { return i2c_smbus_write_byte(fd, value); });
}

int I2CDevice::ReadByteData(uint8_t reg)
{
    return Transfer(*this, [&](I2CModel& m) { return m.ReadByteData(reg); },
                    [&](int fd) { return i2c_smbus_read_byte_data(fd, reg); });
}

int I2CDevice::WriteByteData(uint8_t reg, uint8_t value)
{
    return Transfer(*this, [&](I2CModel& m) { return m.WriteByteData(reg, value); },
                    [&](int fd) { return i2c_smbus_write_byte_data(fd, reg, value); });
}

int I2CDevice::ReadWordData(uint8_t reg)
{
    return Transfer(*this, [&](I2CModel& m) { return m.ReadWordData(reg); },
                    [&](int fd) { return i2c_smbus_read_word_data(fd, reg); });
}

int I2CDevice::WriteWordData(uint8_t reg, uint16_t value)
{
    return Transfer(*this, [&](I2CModel& m) { return m.WriteWordData(reg, value); },
                    [&](int fd) { return i2c_smbus_write_word_data(fd, reg, value); });
}
