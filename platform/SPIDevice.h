// One SPI device (such as /dev/spidev0.0), full-duplex transfers.
// On the Pi: spidev ioctls (mode, word size, speed; what the driver keeps is read back and
// used for every transfer), long transfers sent in chunks of `maxChunk` bytes. In the
// simulator: the model registered for the path in SIMDEVICES(); without one, Open fails.
//
// spidev refuses a message longer than its bufsiz (PLATFORM().SpidevBufferSize(), a module
// parameter, 4096 by default) with EMSGSIZE, on the Pi and in the simulator alike. It counts
// each transfer of the message rounded up to the kernel's DMA alignment (SpidevCountedBytes),
// so a message of many short transfers needs far more than its bytes. A sender whose messages
// need more says so once at its start (CheckMessageSize). Every call that fails returns a
// negative value with errno telling why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SPIModel;

class SPIDevice {
public:
    std::string path;
    uint32_t speedHz = 0;
    uint8_t mode = 0;
    uint8_t bitsPerWord = 8;
    // Pause after each transfer before the chip select is released, in microseconds.
    uint16_t delayUsecs = 0;
    size_t maxChunk = 4096;
    int fd = -1;                      // Pi: the open spidev device
    std::shared_ptr<SPIModel> model;  // sim: the device model
    // Why the last Open failed, in the system's words for its errno ("No such file or
    // directory" without the bus's overlay, "Permission denied" outside group spi); "" after
    // one that succeeded. A simulated device without a model is absent: no such file.
    std::string openFailure;

    SPIDevice() = default;
    ~SPIDevice();
    SPIDevice(const SPIDevice&) = delete;
    SPIDevice& operator=(const SPIDevice&) = delete;

    // Opens the device and asks for the mode, word size and maximum speed. A setting the
    // driver refuses is not fatal; the speed actually in force is read back into `speedHz`
    // and used for every transfer. False only when the device cannot be opened.
    bool Open(const std::string& devicePath, uint32_t speed, uint8_t spiMode = 0, uint8_t wordBits = 8);
    void Close();
    bool IsOpen() const;

    // spidev's count of a message of `len` bytes in transfers of `transferBytes` (the last
    // one shorter) against its bufsiz: each transfer rounded up to kSpidevAlignment bytes
    // (the kernel's ARCH_KMALLOC_MINALIGN, 32 or 64 on 32-bit ARM; the larger is taken).
    static constexpr size_t kSpidevAlignment = 64;
    static size_t SpidevCountedBytes(size_t len, size_t transferBytes);

    // False, after one warning on stderr naming `what`, this device and the kernel setting
    // it needs, when the driver takes no message of `bytes` in transfers of `transferBytes`.
    bool CheckMessageSize(size_t bytes, size_t transferBytes, const char* what) const;

    // Sends `len` bytes of `data` and replaces them with the bytes received.
    // Returns 0, or a negative value on failure.
    int Transfer(uint8_t* data, size_t len);
    int Transfer(std::vector<uint8_t>& data) { return Transfer(data.data(), data.size()); }

    // Full duplex like Transfer, as one message of `len / wordBytes` transfers with the chip
    // select released between them: a part that converts once per select (the CV converter)
    // answers every word, yet the whole batch costs one system call. Returns 0 or negative.
    // On the Pi: SPI_IOC_MESSAGE(n) with cs_change on every transfer but the last.
    int TransferWords(uint8_t* data, size_t len, size_t wordBytes);

    // Sends `len` bytes, receiving nothing, as one message of transfers of `transferBytes`
    // each (the chip select stays active for the whole message). Returns 0 or negative.
    int Send(const uint8_t* data, size_t len, size_t transferBytes);
};
