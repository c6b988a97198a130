/*
 * SPI data goes either to a spidev descriptor or to a simulated model, and Open decides which by
 * setting fd or model. It also stores the speed and word size that go into every transfer record,
 * so it must succeed before data can be moved. Transfer cuts long data into separate messages,
 * while TransferWords and Send pack several records into a single one. The simulated path gets the
 * size spidev would count along with the data.
 */
#include "platform/SPIDevice.h"

#include "platform/Platform.h"
#include "platform/sim/SimDevices.h"

#include "platform/Log.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

SPIDevice::~SPIDevice()
{
    Close();
}

bool SPIDevice::Open(const std::string& devicePath, uint32_t speed, uint8_t spiMode, uint8_t wordBits)
{
    // Releases an earlier device first, so opening again does not leak its descriptor.
    Close();
    openFailure.clear();
    bitsPerWord = wordBits;
    if (PLATFORM().IsSim()) {
        model = SIMDEVICES().FindSPI(devicePath);
        if (!model) {
            openFailure = std::strerror(ENOENT);
            return false;
        }
    } else {
        fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // errno is read at once, before another call can overwrite it.
            openFailure = std::strerror(errno);
            return false;
        }
        // Each setting on its own, so one the driver refuses does not keep the others out.
        const bool modeOk = ::ioctl(fd, SPI_IOC_WR_MODE, &spiMode) >= 0;
        const bool bitsOk = ::ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &wordBits) >= 0;
        const bool speedOk = ::ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) >= 0;
        if (!modeOk || !bitsOk || !speedOk)
            printd("SPI: %s refused a setting\n", devicePath.c_str());
        // If the driver cannot report a value, the requested one stays in force.
        uint32_t actual = 0;
        if (::ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &actual) == 0 && actual > 0)
            speed = actual;
        uint8_t bits = 0;
        if (::ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) == 0)
            bitsPerWord = bits ? bits : 8;  // 0 stands for 8
    }
    // Reached only on success: after a failed Open, path, speedHz and mode still hold their
    // earlier values.
    path = devicePath;
    speedHz = speed;
    mode = spiMode;
    return true;
}

size_t SPIDevice::SpidevCountedBytes(size_t len, size_t transferBytes)
{
    // Rounds up to whole blocks of 64: 100 becomes 128. In transfers of 3, 100 bytes count as 33 *
    // 64 plus 64 for the last byte, 2176 in all. A transfer size of 0 means one transfer for
    // everything.
    const auto aligned = [](size_t n) { return (n + kSpidevAlignment - 1) / kSpidevAlignment * kSpidevAlignment; };
    if (transferBytes == 0 || transferBytes >= len)
        return aligned(len);
    const size_t rest = len % transferBytes;
    return len / transferBytes * aligned(transferBytes) + (rest ? aligned(rest) : 0);
}

bool SPIDevice::CheckMessageSize(size_t bytes, size_t transferBytes, const char* what) const
{
    const size_t bufsiz = PLATFORM().SpidevBufferSize();
    const size_t counted = SpidevCountedBytes(bytes, transferBytes);
    if (counted <= bufsiz)
        return true;
    // Explained only when rounding changed the number. The advised bufsiz is the counted size,
    // since that is what spidev compares.
    const std::string howCounted =
        counted == bytes ? std::string()
                         : " (" + std::to_string(counted) + " as spidev counts them, each transfer rounded up to " +
                               std::to_string(kSpidevAlignment) + " bytes)";
    LogWarning("%s (%s) sends messages of %zu bytes%s, but spidev takes at most %zu (its bufsiz) "
               "and refuses the rest: add spidev.bufsiz=%zu to the kernel command line "
               "(/boot/cmdline.txt) and restart",
               what, path.c_str(), bytes, howCounted.c_str(), bufsiz, counted);
    return false;
}

void SPIDevice::Close()
{
    if (fd >= 0)
        ::close(fd);
    // Resetting fd lets Close run again, as it does from Open and the destructor, without closing
    // a descriptor number that may since belong to something else.
    fd = -1;
    model.reset();
}

bool SPIDevice::IsOpen() const
{
    return fd >= 0 || model != nullptr;
}

int SPIDevice::Transfer(uint8_t* data, size_t len)
{
    if (len == 0)
        return 0;
    if (!data)
        return -1;
    // A maxChunk of 0 means no splitting. With 4096, 10000 bytes go out as 4096, 4096 and 1808.
    const size_t chunk = maxChunk ? maxChunk : len;
    if (model)  // each chunk is a message of its own on the Pi
        return SIMDEVICES().Message(*model, data, len, SpidevCountedBytes(len < chunk ? len : chunk, 0));
    if (fd < 0)
        return -1;
    // The chip select may drop between chunks, as each is its own message. When a later chunk
    // fails, the earlier ones have been sent and their bytes already replaced.
    for (size_t done = 0; done < len; done += chunk) {
        const size_t n = len - done < chunk ? len - done : chunk;
        spi_ioc_transfer tr;
        // Zeroes the fields not set below, so the kernel does not read stray values from them.
        std::memset(&tr, 0, sizeof tr);
        tr.tx_buf = reinterpret_cast<unsigned long>(data + done);
        tr.rx_buf = reinterpret_cast<unsigned long>(data + done);
        tr.len = static_cast<uint32_t>(n);
        tr.speed_hz = speedHz;
        tr.bits_per_word = bitsPerWord;
        tr.delay_usecs = delayUsecs;
        if (::ioctl(fd, SPI_IOC_MESSAGE(1), &tr) < 0)
            return -1;
    }
    return 0;
}

int SPIDevice::TransferWords(uint8_t* data, size_t len, size_t wordBytes)
{
    if (len == 0)
        return 0;
    // The test for 0 must come before the remainder, which would otherwise divide by zero.
    if (!data || wordBytes == 0 || len % wordBytes != 0)
        return -1;
    if (model)
        return SIMDEVICES().Message(*model, data, len, SpidevCountedBytes(len, wordBytes));
    if (fd < 0)
        return -1;
    const size_t count = len / wordBytes;
    // A record is 32 bytes: 511 of them make 16352, while 512 make 16384, one more than 14 bits
    // can hold.
    if (count > 511)  // the message ioctl encodes the record count in a 14-bit size
        return -1;
    std::vector<spi_ioc_transfer> tr(count);
    std::memset(tr.data(), 0, count * sizeof(spi_ioc_transfer));
    for (size_t i = 0; i < count; ++i) {
        tr[i].tx_buf = reinterpret_cast<unsigned long>(data + i * wordBytes);
        tr[i].rx_buf = reinterpret_cast<unsigned long>(data + i * wordBytes);
        tr[i].len = static_cast<uint32_t>(wordBytes);
        tr[i].speed_hz = speedHz;
        tr[i].bits_per_word = bitsPerWord;
        tr[i].delay_usecs = delayUsecs;
        // Released between words; after the last one the driver releases it anyway.
        tr[i].cs_change = i + 1 < count ? 1 : 0;
    }
    // The ioctl returns the number of bytes moved on success, so every result that is not negative
    // becomes 0.
    return ::ioctl(fd, SPI_IOC_MESSAGE(static_cast<unsigned>(count)), tr.data()) < 0 ? -1 : 0;
}

int SPIDevice::Send(const uint8_t* data, size_t len, size_t transferBytes)
{
    if (len == 0)
        return 0;
    if (!data || transferBytes == 0)
        return -1;
    if (model) {
        // The models are full duplex in place: give them a copy so the caller's bytes stay.
        std::vector<uint8_t> copy(data, data + len);
        return SIMDEVICES().Message(*model, copy.data(), copy.size(), SpidevCountedBytes(len, transferBytes));
    }
    if (fd < 0)
        return -1;
    // Rounded up so that a short last transfer gets a record: 10 bytes in transfers of 4 make
    // three, of 4, 4 and 2.
    const size_t count = (len + transferBytes - 1) / transferBytes;
    if (count > 511)  // the message ioctl encodes the record count in a 14-bit size
        return -1;
    std::vector<spi_ioc_transfer> tr(count);
    // cs_change stays 0 in every record, which keeps the chip select active from one transfer to
    // the next.
    std::memset(tr.data(), 0, count * sizeof(spi_ioc_transfer));
    for (size_t i = 0; i < count; ++i) {
        const size_t off = i * transferBytes;
        tr[i].tx_buf = reinterpret_cast<unsigned long>(data + off);
        // With no receive buffer the driver discards the incoming bytes, so the caller's data can
        // be const.
        tr[i].rx_buf = 0;
        tr[i].len = static_cast<uint32_t>(len - off < transferBytes ? len - off : transferBytes);
        tr[i].speed_hz = speedHz;
        tr[i].bits_per_word = bitsPerWord;
        tr[i].delay_usecs = delayUsecs;
    }
    return ::ioctl(fd, SPI_IOC_MESSAGE(static_cast<unsigned>(count)), tr.data()) < 0 ? -1 : 0;
}
