// Device models of the simulator and the registry the I2C and SPI handles consult.
//
// A component that talks to a bus device registers a model for it (bus path and address,
// or SPI device path) before the device is opened; opening a device that has no model
// fails, as an absent device does on the Pi. Every bus call on a model runs under the
// model's `mutex`, so sim-script handlers that change a model's state (a key held, a CV
// level) take the same lock.
//
// The registry also stands for the spidev driver itself: its `bufsiz` (the module parameter
// of the same name) is the largest SPI message it passes to a model, counted as the kernel
// counts it (SPIDevice::SpidevCountedBytes). A longer one never reaches the model and fails
// with EMSGSIZE, as the kernel refuses it. The simulated machine
// is an instrument image set up as it should be (spidev.bufsiz=153600, one LCD frame); tests
// set a smaller one to see what an image without that setting does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class I2CModel {
public:
    std::mutex mutex;

    virtual ~I2CModel() = default;
    // SMBus-style transfers; a negative result is a failed transfer.
    virtual int ReadByteData(uint8_t reg) = 0;
    virtual int WriteByteData(uint8_t reg, uint8_t value) = 0;
    // Default: low byte from `reg`, high byte from `reg + 1`.
    virtual int ReadWordData(uint8_t reg);
    // Default: low byte to `reg`, high byte to `reg + 1`.
    virtual int WriteWordData(uint8_t reg, uint16_t value);
    virtual int ReadByte() { return -1; }
    virtual int WriteByte(uint8_t) { return -1; }
};

class SPIModel {
public:
    std::mutex mutex;

    virtual ~SPIModel() = default;
    // Full duplex: `data` holds the bytes sent and receives the bytes read back, in place.
    // Returns 0, or a negative value for a failed transfer.
    virtual int Transfer(uint8_t* data, size_t len) = 0;
};

class SimDeviceRegistry {
public:
    static constexpr size_t kInstrumentSpidevBufsiz = 153600;

    void AttachI2C(const std::string& busPath, int address, std::shared_ptr<I2CModel> model);
    void AttachSPI(const std::string& devicePath, std::shared_ptr<SPIModel> model);
    void DetachI2C(const std::string& busPath, int address);
    void DetachSPI(const std::string& devicePath);
    void DetachAll();

    std::shared_ptr<I2CModel> FindI2C(const std::string& busPath, int address);
    std::shared_ptr<SPIModel> FindSPI(const std::string& devicePath);

    size_t SpidevBufsiz() const { return spidevBufsiz.load(); }
    void SetSpidevBufsiz(size_t bytes) { spidevBufsiz = bytes; }
    // One message of `len` bytes to `model` through the driver, which counts it as
    // `countedBytes` against bufsiz: -1 with errno EMSGSIZE when that is more than bufsiz,
    // else the model's own result (-1 with errno EIO for a failed transfer). Takes the
    // model's mutex.
    int Message(SPIModel& model, uint8_t* data, size_t len, size_t countedBytes);

private:
    std::atomic<size_t> spidevBufsiz{kInstrumentSpidevBufsiz};
    std::mutex mutex;
    std::map<std::pair<std::string, int>, std::shared_ptr<I2CModel>> i2c;
    std::map<std::string, std::shared_ptr<SPIModel>> spi;
};

SimDeviceRegistry& SIMDEVICES();
