/*
 * Turns pin numbers into word and bit positions in the memory-mapped GPIO registers. The mapping
 * is made on demand: register calls go through Mapped(), which runs Setup(), and do nothing or
 * return an idle value when it failed. The mutex covers the one-time mapping and the multi-step
 * register sequences; level reads and single-write sets and clears run without it.
 */
#include "platform/pi/PiGpioBank.h"

#include "platform/Log.h"
#include "platform/Subprocess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

// ---------------------------------------------------------------- Pi register block

namespace {
// Offsets are in bytes, divided by 4 to index the uint32_t registers: 0x34 / 4 = 13.
constexpr size_t kGpioMapLength = 0xB4;
constexpr int kGPSET0 = 0x1C / 4;
constexpr int kGPCLR0 = 0x28 / 4;
constexpr int kGPLEV0 = 0x34 / 4;
constexpr int kGPPUD = 0x94 / 4;
constexpr int kGPPUDCLK0 = 0x98 / 4;
// Function-select codes of the alternate functions 0..5.
constexpr unsigned kAltBits[6] = {4, 5, 6, 7, 3, 2};
} // namespace

PiGpioBank::~PiGpioBank()
{
    if (regs)
        ::munmap(const_cast<uint32_t*>(regs), kGpioMapLength);
}

bool PiGpioBank::Setup()
{
    std::lock_guard<std::mutex> lk(mutex);
    if (mapState >= 0)
        return mapState == 1;
    // Recorded before the attempt, so a failure is final: later calls return false without
    // retrying or warning again.
    mapState = 0;
    int fd = ::open(device.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        LogWarning("cannot open %s; GPIO inputs read as off", device.c_str());
        return false;
    }
    void* m = ::mmap(nullptr, kGpioMapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) {
        LogWarning("cannot map %s; GPIO inputs read as off", device.c_str());
        return false;
    }
    regs = static_cast<volatile uint32_t*>(m);
    mapState = 1;
    return true;
}

bool PiGpioBank::Mapped()
{
    return Setup();
}

void PiGpioBank::SetFunction(int pin, unsigned bits)
{
    std::lock_guard<std::mutex> lk(mutex);
    // Ten pins share a register, three bits each: pin 12 is register 1, shift 6.
    volatile uint32_t* sel = regs + pin / 10;
    const unsigned shift = static_cast<unsigned>(pin % 10) * 3;
    *sel = (*sel & ~(7u << shift)) | ((bits & 7u) << shift);
}

void PiGpioBank::PinMode(int pin, int mode)
{
    if (!ValidPin(pin) || !Mapped())
        return;
    if (mode == PWM_OUTPUT) {
        // The PWM block is not in /dev/gpiomem: let the gpio utility set it up.
        RunProcess({"gpio", "-g", "mode", std::to_string(pin), "pwm"});
        return;
    }
    SetFunction(pin, mode == OUTPUT ? 1u : 0u);
}

void PiGpioBank::PinModeAlt(int pin, int alt)
{
    if (!ValidPin(pin) || alt < 0 || alt > 5 || !Mapped())
        return;
    SetFunction(pin, kAltBits[alt]);
}

void PiGpioBank::PullUpDn(int pin, int pud)
{
    if (!ValidPin(pin) || !Mapped())
        return;
    // Taken only after Mapped() has released it, since Setup() locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lk(mutex);
    regs[kGPPUD] = static_cast<uint32_t>(pud & 3);
    std::this_thread::sleep_for(std::chrono::microseconds(5));
    // The clock bit latches the pull setting into this pin alone; the waits give the signals time
    // to settle.
    regs[kGPPUDCLK0 + pin / 32] = 1u << (pin % 32);
    std::this_thread::sleep_for(std::chrono::microseconds(5));
    regs[kGPPUD] = 0;
    regs[kGPPUDCLK0 + pin / 32] = 0;
}

int PiGpioBank::DigitalRead(int pin)
{
    if (!ValidPin(pin) || !Mapped())
        return LOW;
    return (regs[kGPLEV0 + pin / 32] & (1u << (pin % 32))) ? HIGH : LOW;
}

void PiGpioBank::DigitalWrite(int pin, int value)
{
    if (!ValidPin(pin) || !Mapped())
        return;
    // Zero bits leave their pins unchanged, so no read or lock is needed.
    regs[(value ? kGPSET0 : kGPCLR0) + pin / 32] = 1u << (pin % 32);
}

void PiGpioBank::PwmWrite(int pin, int value)
{
    if (!ValidPin(pin))
        return;
    RunProcess({"gpio", "-g", "pwm", std::to_string(pin), std::to_string(value)});
}

uint32_t PiGpioBank::ReadBank2()
{
    if (!Mapped())
        return kIdleBank2;
    return regs[kGPLEV0 + 1];
}
