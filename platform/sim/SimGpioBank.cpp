/*
 * Keeps each pin's mode, levels, pull and PWM value in tables under one recursive mutex. Mode,
 * pull, write and PWM calls meet in Store, which drops bad pins and unchanged values and passes
 * real changes to Append for the memory and file logs. Inputs set by the simulation go straight
 * into their tables, unlogged, and DigitalRead works out the level from all of these.
 */
#include "platform/sim/SimGpioBank.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <filesystem>

namespace {

const char* PinModeName(int mode)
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
    // Callers hold `mutex`. The first call settles the answer, so a later change of `mappable`
    // counts only after Reset.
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
    // Only the memory log is trimmed: at 100001 lines the oldest 50000 go and 50001 stay.
    if (log.size() > 100000)
        log.erase(log.begin(), log.begin() + 50000);
    const std::string path = PATHS().simOut + "/gpio.log";
    // A changed simOut moves the log to the new folder. A failed open is tried again at the next
    // line, but warned about once while the path stays the same.
    if (path != logPath || !logFile) {
        if (logFile)
            std::fclose(logFile);
        std::error_code ec;
        std::filesystem::create_directories(PATHS().simOut, ec);
        logFile = std::fopen(path.c_str(), "ae");  // not inherited by the programs we start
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
    // The tables start at zero, so writing 0 to a fresh pin logs nothing.
    if (table[pin] == value)
        return;
    table[pin] = value;
    Append(std::string(what) + " " + std::to_string(pin) + " " + text);
}

void SimGpioBank::PinMode(int pin, int mode)
{
    Store(modes, pin, mode, "mode", PinModeName(mode));
}

void SimGpioBank::PinModeAlt(int pin, int alt)
{
    if (alt < 0 || alt > 5)
        return;
    // Alternate function 3 is stored as 103, apart from the plain modes.
    Store(modes, pin, kAltBase + alt, "mode", "alt" + std::to_string(alt));
}

void SimGpioBank::PullUpDn(int pin, int pud)
{
    Store(pulls, pin, pud, "pull", PullName(pud));
}

int SimGpioBank::DigitalRead(int pin)
{
    // Copied under the lock but called after it is released: a source may take a lock whose holder
    // is waiting for this bank.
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
            // A level given by SetInput outranks the pull, even when it is LOW.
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
        // Released before the loop, or DigitalRead would run the sources with the mutex still
        // held. Pins are read one by one, so the word is no snapshot of a single instant; pin 35
        // lands in bit 3.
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
    // While set, a source hides the SetInput level, which shows again once it is removed.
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
    // The file keeps its lines.
    log.clear();
}

void SimGpioBank::Reset()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    // `mappable` itself is kept and is consulted afresh at the next use.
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
