#include "platform/SPIDevice.h"

#include "platform/Platform.h"
#include "platform/sim/SimDevices.h"

#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

SPIDevice::~SPIDevice()
{
    Close();
}

bool SPIDevice::Open(const std::string& devicePath, uint32_t speed, uint8_t spiMode)
{
    Close();
    if (PLATFORM().IsSim()) {
        model = SIMDEVICES().FindSPI(devicePath);
        if (!model)
            return false;
    } else {
        fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        uint8_t bits = 8;
        if (::ioctl(fd, SPI_IOC_WR_MODE, &spiMode) < 0 || ::ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
            ::ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
            ::close(fd);
            fd = -1;
            return false;
        }
    }
    path = devicePath;
    speedHz = speed;
    mode = spiMode;
    return true;
}

void SPIDevice::Close()
{
    if (fd >= 0)
        ::close(fd);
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
    if (model) {
        std::lock_guard<std::mutex> lk(model->mutex);
        return model->Transfer(data, len);
    }
    if (fd < 0)
        return -1;
    const size_t chunk = maxChunk ? maxChunk : len;
    for (size_t done = 0; done < len; done += chunk) {
        const size_t n = len - done < chunk ? len - done : chunk;
        spi_ioc_transfer tr;
        std::memset(&tr, 0, sizeof tr);
        tr.tx_buf = reinterpret_cast<unsigned long>(data + done);
        tr.rx_buf = reinterpret_cast<unsigned long>(data + done);
        tr.len = static_cast<uint32_t>(n);
        tr.speed_hz = speedHz;
        tr.bits_per_word = 8;
        if (::ioctl(fd, SPI_IOC_MESSAGE(1), &tr) < 0)
            return -1;
    }
    return 0;
}
