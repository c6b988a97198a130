#include "platform/Gpio.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/Subprocess.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

bool ValidPin(int pin)
{
    return pin >= 0 && pin < kGpioPinCount;
}

const char* ModeName(int mode)
{
    switch (mode) {
    case INPUT: return "in";
    case OUTPUT: return "out";
    case PWM_OUTPUT: return "pwm";
    default: return "?";
    }
}

const char* PullName(int pud)
{
    switch (pud) {
    case PUD_DOWN: return "down";
    case PUD_UP: return "up";
    default: return "off";
    }
}

constexpr int kAltBase = 100;  // sim mode value of alternate function n is kAltBase + n

} // namespace

// ---------------------------------------------------------------- simulated bank

SimGpioBank::~SimGpioBank()
{
    if (logFile)
        std::fclose(logFile);
}

bool SimGpioBank::EnsureMapped()
{
    if (mapState < 0) {
        mapState = mappable ? 1 : 0;
        if (!mapState)
            LogWarning("GPIO register block cannot be mapped; inputs read as off");
    }
    return mapState == 1;
}

bool SimGpioBank::Setup()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    setUp = true;
    return EnsureMapped();
}

void SimGpioBank::NoteEarlyUse(const char* what, int pin)
{
    if (setUp)
        return;
    if (earlyUses++ == 0)
        LogWarning("pin %d: %s before wiringPiSetupGpio", pin, what);
}

bool SimGpioBank::Mapped()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return EnsureMapped();
}

void SimGpioBank::Append(const std::string& line)
{
    log.push_back(line);
    if (log.size() > 100000)
        log.erase(log.begin(), log.begin() + 50000);
    const std::string path = PATHS().simOut + "/gpio.log";
    if (path != logPath || !logFile) {
        if (logFile)
            std::fclose(logFile);
        std::error_code ec;
        std::filesystem::create_directories(PATHS().simOut, ec);
        logFile = std::fopen(path.c_str(), "a");
        if (!logFile && logPath != path)
            LogWarning("cannot write the GPIO log %s", path.c_str());
        logPath = path;
    }
    if (logFile) {
        std::fprintf(logFile, "%s\n", line.c_str());
        std::fflush(logFile);
    }
}

void SimGpioBank::Store(int (&table)[kGpioPinCount], int pin, int value, const char* what, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    NoteEarlyUse(what, pin);
    if (!ValidPin(pin) || !EnsureMapped())
        return;
    if (table[pin] == value)
        return;
    table[pin] = value;
    Append(std::string(what) + " " + std::to_string(pin) + " " + text);
}

void SimGpioBank::PinMode(int pin, int mode)
{
    Store(modes, pin, mode, "mode", ModeName(mode));
}

void SimGpioBank::PinModeAlt(int pin, int alt)
{
    if (alt < 0 || alt > 5)
        return;
    Store(modes, pin, kAltBase + alt, "mode", "alt" + std::to_string(alt));
}

void SimGpioBank::PullUpDn(int pin, int pud)
{
    Store(pulls, pin, pud, "pull", PullName(pud));
}

int SimGpioBank::DigitalRead(int pin)
{
    std::function<int()> source;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        NoteEarlyUse("read", pin);
        if (!ValidPin(pin) || !EnsureMapped())
            return LOW;
        if (modes[pin] == OUTPUT)
            return outputs[pin];
        auto it = sources.find(pin);
        if (it == sources.end()) {
            if (inputSet[pin])
                return inputs[pin];
            return pulls[pin] == PUD_UP ? HIGH : LOW;
        }
        source = it->second;
    }
    return source() ? HIGH : LOW;
}

void SimGpioBank::DigitalWrite(int pin, int value)
{
    value = value ? HIGH : LOW;
    Store(outputs, pin, value, "write", std::to_string(value));
}

void SimGpioBank::PwmWrite(int pin, int value)
{
    Store(pwm, pin, value, "pwm", std::to_string(value));
}

uint32_t SimGpioBank::ReadBank2()
{
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        if (!EnsureMapped())
            return kIdleBank2;
    }
    uint32_t word = 0;
    for (int pin = 32; pin < kGpioPinCount; ++pin)
        if (DigitalRead(pin))
            word |= 1u << (pin - 32);
    return word;
}

void SimGpioBank::SetInput(int pin, int level)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (!ValidPin(pin))
        return;
    inputs[pin] = level ? HIGH : LOW;
    inputSet[pin] = true;
}

void SimGpioBank::SetInputSource(int pin, std::function<int()> source)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (!ValidPin(pin))
        return;
    if (source)
        sources[pin] = std::move(source);
    else
        sources.erase(pin);
}

int SimGpioBank::OutputLevel(int pin)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return ValidPin(pin) ? outputs[pin] : LOW;
}

int SimGpioBank::Mode(int pin)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return ValidPin(pin) ? modes[pin] : INPUT;
}

int SimGpioBank::PwmValue(int pin)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return ValidPin(pin) ? pwm[pin] : 0;
}

std::vector<std::string> SimGpioBank::Log()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return log;
}

void SimGpioBank::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    log.clear();
}

void SimGpioBank::Reset()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    mapState = -1;
    setUp = false;
    earlyUses = 0;
    for (int i = 0; i < kGpioPinCount; ++i) {
        modes[i] = inputs[i] = outputs[i] = pulls[i] = pwm[i] = 0;
        inputSet[i] = false;
    }
    sources.clear();
    log.clear();
    if (logFile)
        std::fclose(logFile);
    logFile = nullptr;
    logPath.clear();
}

// ---------------------------------------------------------------- Pi register block

namespace {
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
    std::lock_guard<std::mutex> lk(mutex);
    regs[kGPPUD] = static_cast<uint32_t>(pud & 3);
    std::this_thread::sleep_for(std::chrono::microseconds(5));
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

// ---------------------------------------------------------------- wiringPi-style calls

int wiringPiSetupGpio()
{
    PLATFORM().Gpio().Setup();
    return 0;
}

void pinMode(int pin, int mode) { PLATFORM().Gpio().PinMode(pin, mode); }
void pinModeAlt(int pin, int alt) { PLATFORM().Gpio().PinModeAlt(pin, alt); }
void pullUpDnControl(int pin, int pud) { PLATFORM().Gpio().PullUpDn(pin, pud); }
int digitalRead(int pin) { return PLATFORM().Gpio().DigitalRead(pin); }
void digitalWrite(int pin, int value) { PLATFORM().Gpio().DigitalWrite(pin, value); }
void pwmWrite(int pin, int value) { PLATFORM().Gpio().PwmWrite(pin, value); }
