// One I2C slave on a bus, with SMBus-style transfers.
// On the Pi: the bus device (such as /dev/i2c-0) with the slave address forced
// (I2C_SLAVE_FORCE) and libi2c's i2c_smbus_* calls. In the simulator: the model registered
// for that bus and address in SIMDEVICES(); without one, Open fails.
// Transfers return the value read or 0 for a write, and a negative value on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class I2CModel;

class I2CDevice {
public:
    std::string busPath;
    int address = -1;
    int fd = -1;                       // Pi: the open bus device
    std::shared_ptr<I2CModel> model;   // sim: the device model
    // Why the last Open failed, in the system's words for its errno ("No such file or
    // directory" without the bus's module, "Permission denied" outside its group); "" after
    // one that succeeded. A simulated device without a model is absent: no such file.
    std::string openFailure;

    I2CDevice() = default;
    ~I2CDevice();
    I2CDevice(const I2CDevice&) = delete;
    I2CDevice& operator=(const I2CDevice&) = delete;

    bool Open(const std::string& bus, int slaveAddress);
    // Talks to another slave on the same open bus from now on (I2C_SLAVE_FORCE; in the
    // simulator the model registered for that address). False when it cannot.
    bool SelectSlave(int slaveAddress);
    void Close();
    bool IsOpen() const;

    int ReadByte();
    int WriteByte(uint8_t value);
    int ReadByteData(uint8_t reg);
    int WriteByteData(uint8_t reg, uint8_t value);
    int ReadWordData(uint8_t reg);
    int WriteWordData(uint8_t reg, uint16_t value);
};
