#include "platform/Platform.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProcessFinder.h"
#include "platform/SimScript.h"
#include "platform/Subprocess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#ifndef LUMAGEN_DEFAULT_PLATFORM
#define LUMAGEN_DEFAULT_PLATFORM "sim"
#endif

namespace fs = std::filesystem;

// ---------------------------------------------------------------- shared rules

bool IsValidTVMode(const std::string& mode)
{
    return mode == "PAL 4:3" || mode == "NTSC 4:3" || mode == "PAL 16:9" || mode == "NTSC 16:9";
}

bool IsValidVolumeLabel(const std::string& label)
{
    if (label.empty() || label.size() > 11)
        return false;
    for (char c : label)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
              c == '-'))
            return false;
    return true;
}

bool Platform::Refuse(const std::string& what, const std::string& why)
{
    LogWarning("refused %s: %s", what.c_str(), why.c_str());
    return false;
}

bool Platform::CardPath(const std::string& relative, std::string& absolute)
{
    const std::string root = PATHS().sdcard;
    std::string rel = relative;
    // A full path below the card root is taken as the card-relative rest.
    if (!root.empty() && rel.size() > root.size() && rel.compare(0, root.size(), root) == 0 && rel[root.size()] == '/')
        rel = rel.substr(root.size());
    std::string out = root;
    std::istringstream in(rel);
    std::string part;
    int parts = 0;
    while (std::getline(in, part, '/')) {
        if (part.empty())
            continue;  // leading, doubled or trailing '/'
        if (!IsPlainName(part))
            return false;
        out += "/" + part;
        ++parts;
    }
    if (parts == 0)
        return false;
    absolute = out;
    return true;
}

bool Platform::MakeCardDir(const std::string& relative)
{
    std::string path;
    if (!CardPath(relative, path))
        return Refuse("mkdir \"" + relative + "\"", "not a folder on the card");
    Record("mkdir -p " + path);
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec);
}

bool Platform::CopyOnCard(const std::string& from, const std::string& to)
{
    std::string a, b;
    if (!CardPath(from, a) || !CardPath(to, b))
        return Refuse("cp \"" + from + "\" \"" + to + "\"", "not a path on the card");
    Record("cp -r " + a + " " + b);
    std::error_code ec;
    if (!fs::exists(a, ec))
        return false;
    fs::copy(a, b, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool Platform::MoveOnCard(const std::string& from, const std::string& to)
{
    std::string a, b;
    if (!CardPath(from, a) || !CardPath(to, b))
        return Refuse("mv \"" + from + "\" \"" + to + "\"", "not a path on the card");
    Record("mv " + a + " " + b);
    std::error_code ec;
    if (!fs::exists(a, ec))
        return false;
    fs::rename(a, b, ec);
    if (!ec)
        return true;
    // Across file systems or onto a non-empty folder: copy, then remove the source.
    ec.clear();
    fs::copy(a, b, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    fs::remove_all(a, ec);
    return !ec;
}

bool Platform::RemoveOnCard(const std::string& relative)
{
    std::string path;
    if (!CardPath(relative, path))
        return Refuse("rm \"" + relative + "\"", "not a path on the card");
    Record("rm -r " + path);
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool Platform::EndCompanion(const std::string& exeName)
{
    if (!IsPlainName(exeName))
        return Refuse("ending \"" + exeName + "\"", "not a plain program name");
    Record("kill " + exeName);
    ProcessFinder finder;
    finder.spareOtherInstances = true;
    return finder.EndAll(exeName);
}

// ---------------------------------------------------------------- simulated machine

namespace {

// Moves the mounted card's folder to `ejected`, replacing what waited there.
bool MoveCardAside(const std::string& card, const std::string& ejected)
{
    std::error_code ec;
    if (fs::exists(ejected, ec))
        fs::remove_all(ejected, ec);
    fs::rename(card, ejected, ec);
    return !ec;
}

} // namespace

SimPlatform::SimPlatform()
{
    // "card insert|remove" of the sim script acts on whichever simulated platform is current.
    SIMSCRIPT().On("card", [](const SimAction& a) {
        SimPlatform* sim = SimPlatformOrNull();
        if (!sim || a.args.empty())
            return;
        if (a.args[0] == "insert")
            sim->InsertCard();
        else if (a.args[0] == "remove")
            sim->RemoveCard();
    });
    // "video both|bottom|top|none|dqfail": what the capture device delivers from now on.
    SIMSCRIPT().On("video", [](const SimAction& a) {
        SimPlatform* sim = SimPlatformOrNull();
        if (!sim)
            return;
        if (a.args.empty() || !sim->video.SetArrival(a.args[0]))
            LogWarning("sim script line %d: video takes both, bottom, top, none or dqfail", a.line);
    });
}

std::string SimPlatform::EjectedPath() const
{
    std::string card = PATHS().sdcard;
    while (card.size() > 1 && card.back() == '/')
        card.pop_back();
    return card + ".ejected";
}

void SimPlatform::Record(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    commandLog.push_back(line);
    if (commandLog.size() > 10000)
        commandLog.erase(commandLog.begin(), commandLog.begin() + 5000);
    std::error_code ec;
    fs::create_directories(PATHS().simOut, ec);
    const std::string path = PATHS().simOut + "/commands.log";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::vector<std::string> SimPlatform::CommandLog()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return commandLog;
}

void SimPlatform::ClearCommandLog()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    commandLog.clear();
}

void SimPlatform::Reset()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    commandLog.clear();
    cardRemoved = false;
    failMount = false;
    failFormat = false;
    tvMode.clear();
    reboots = 0;
    backlightPwm = -1;
    backlightPwmMode = false;
    gpio.Reset();
    video.Reset();
}

bool SimPlatform::CardDevicePresent()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (cardRemoved)
        return false;
    std::error_code ec;
    return fs::is_directory(PATHS().sdcard, ec) || fs::is_directory(EjectedPath(), ec);
}

bool SimPlatform::IsCardMounted()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("df");
    std::error_code ec;
    return !cardRemoved && fs::is_directory(PATHS().sdcard, ec);
}

bool SimPlatform::MountCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const std::string card = PATHS().sdcard;
    Record("sudo mount " + card);
    if (cardRemoved || failMount)
        return false;
    std::error_code ec;
    if (fs::is_directory(card, ec))
        return true;  // already mounted
    if (!fs::is_directory(EjectedPath(), ec))
        return false;  // no card in the slot
    fs::rename(EjectedPath(), card, ec);
    return !ec;
}

bool SimPlatform::UnmountCardLazy()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const std::string card = PATHS().sdcard;
    Record("sudo umount -l " + card);
    std::error_code ec;
    if (!fs::is_directory(card, ec))
        return false;  // not mounted
    return MoveCardAside(card, EjectedPath());
}

void SimPlatform::RemoveCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card remove");
    std::error_code ec;
    const std::string card = PATHS().sdcard;
    if (fs::is_directory(card, ec))
        MoveCardAside(card, EjectedPath());
    cardRemoved = true;
}

void SimPlatform::InsertCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card insert");
    cardRemoved = false;
    std::error_code ec;
    if (!fs::is_directory(PATHS().sdcard, ec) && !fs::is_directory(EjectedPath(), ec))
        fs::create_directories(EjectedPath(), ec);
}

bool SimPlatform::FormatCard(const std::string& label)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (!IsValidVolumeLabel(label))
        return Refuse("mkdosfs with label \"" + label + "\"", "not a volume label");
    const std::string card = PATHS().sdcard;
    Record("sudo mkdosfs -I -n " + label + " " + PATHS().sdBlockDevice);
    if (cardRemoved || failFormat)
        return false;
    std::error_code ec;
    // The card's contents are wherever they are now: mounted or waiting to be.
    std::string where = fs::is_directory(card, ec) ? card : EjectedPath();
    if (!fs::is_directory(where, ec) || fs::path(where).parent_path() == fs::path(where))
        return false;
    for (const auto& e : fs::directory_iterator(where, ec))
        fs::remove_all(e.path(), ec);
    return true;
}

bool SimPlatform::Sync()
{
    Record("sync");
    return true;
}

bool SimPlatform::SetTVMode(const std::string& mode)
{
    if (!IsValidTVMode(mode))
        return Refuse("tvservice mode \"" + mode + "\"", "not a video mode");
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("tvservice -sdtvon=" + mode);
    tvMode = mode;
    return true;
}

std::string SimPlatform::TVMode()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return tvMode;
}

bool SimPlatform::Reboot()
{
    Record("sudo reboot now");
    ++reboots;
    return true;
}

bool SimPlatform::BacklightPwm(int value)
{
    if (value < 0 || value > 1024)
        return Refuse("gpio pwm 12 " + std::to_string(value), "value out of 0..1024");
    Record("gpio pwm 12 " + std::to_string(value));
    backlightPwm = value;
    gpio.PwmWrite(12, value);
    return true;
}

bool SimPlatform::BacklightPwmMode()
{
    Record("gpio mode 12 pwm");
    backlightPwmMode = true;
    gpio.PinMode(12, PWM_OUTPUT);
    return true;
}

bool SimPlatform::ListMidiDevices(std::string& listing)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("amidi -l");
    listing = midiListing;
    return true;
}

bool SimPlatform::ListAudioDevices(std::string& listing)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("aplay -l");
    listing = audioListing;
    return true;
}

// ---------------------------------------------------------------- Raspberry Pi

namespace {

// Privileged commands go through sudo unless we are root already.
std::vector<std::string> Privileged(std::vector<std::string> argv)
{
    if (::geteuid() != 0)
        argv.insert(argv.begin(), "sudo");
    return argv;
}

// The card root as an argument: an absolute path, so it can never be read as an option.
bool CardRootArgument(std::string& root)
{
    root = PATHS().sdcard;
    return !root.empty() && root[0] == '/';
}

} // namespace

bool PiPlatform::CardDevicePresent()
{
    std::error_code ec;
    return fs::exists(PATHS().sdBlockDevice, ec);
}

bool PiPlatform::MountCard()
{
    std::string root;
    if (!CardRootArgument(root))
        return Refuse("mount", "the card folder is not an absolute path");
    return RunProcess(Privileged({"mount", root})).ok();
}

bool PiPlatform::UnmountCardLazy()
{
    std::string root;
    if (!CardRootArgument(root))
        return Refuse("umount", "the card folder is not an absolute path");
    return RunProcess(Privileged({"umount", "-l", root})).ok();
}

bool PiPlatform::FormatCard(const std::string& label)
{
    if (!IsValidVolumeLabel(label))
        return Refuse("mkdosfs with label \"" + label + "\"", "not a volume label");
    const std::string dev = PATHS().sdBlockDevice;
    if (dev.empty() || dev[0] != '/')
        return Refuse("mkdosfs", "the card device is not an absolute path");
    return RunProcess(Privileged({"mkdosfs", "-I", "-n", label, dev}), false, 600000).ok();
}

bool PiPlatform::IsCardMounted()
{
    ProcessResult r = RunProcess({"df"}, true);
    if (!r.started)
        return false;
    const std::string dev = PATHS().sdBlockDevice;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // The device itself or one of its partitions ("/dev/mmcblk1p1").
        if (!dev.empty() && first.compare(0, dev.size(), dev) == 0)
            return true;
    }
    return false;
}

bool PiPlatform::Sync()
{
    return RunProcess({"sync"}).ok();
}

bool PiPlatform::SetTVMode(const std::string& mode)
{
    if (!IsValidTVMode(mode))
        return Refuse("tvservice mode \"" + mode + "\"", "not a video mode");
    return RunProcess({"tvservice", "-sdtvon=" + mode}).ok();
}

bool PiPlatform::Reboot()
{
    return RunProcess(Privileged({"reboot", "now"})).ok();
}

bool PiPlatform::BacklightPwm(int value)
{
    if (value < 0 || value > 1024)
        return Refuse("gpio pwm 12 " + std::to_string(value), "value out of 0..1024");
    return RunProcess({"gpio", "pwm", "12", std::to_string(value)}).ok();
}

bool PiPlatform::BacklightPwmMode()
{
    return RunProcess({"gpio", "mode", "12", "pwm"}).ok();
}

bool PiPlatform::ListMidiDevices(std::string& listing)
{
    ProcessResult r = RunProcess({"amidi", "-l"}, true);
    listing = r.output;
    return r.ok();
}

bool PiPlatform::ListAudioDevices(std::string& listing)
{
    ProcessResult r = RunProcess({"aplay", "-l"}, true);
    listing = r.output;
    return r.ok();
}

// ---------------------------------------------------------------- selection

namespace {

std::unique_ptr<Platform>& Current()
{
    static std::unique_ptr<Platform> p;
    return p;
}

std::once_flag& CreatedOnce()
{
    static std::once_flag f;
    return f;
}

std::unique_ptr<Platform> Make(const std::string& kind)
{
    if (kind == "pi")
        return std::make_unique<PiPlatform>();
    return std::make_unique<SimPlatform>();
}

} // namespace

std::string SelectedPlatformKind()
{
    if (const char* v = std::getenv("LUMAGEN_PLATFORM"); v && *v) {
        std::string k = v;
        if (k == "sim" || k == "pi")
            return k;
        LogWarning("LUMAGEN_PLATFORM=%s is neither sim nor pi; using the default", v);
    }
    std::string k = LUMAGEN_DEFAULT_PLATFORM;
    if (k == "pi") {
        std::error_code ec;
        if (!fs::exists("/dev/gpiomem", ec))
            return "sim";  // not on a Pi: the simulator stands in
        return "pi";
    }
    return "sim";
}

Platform& PLATFORM()
{
    std::call_once(CreatedOnce(), [] {
        if (!Current())
            Current() = Make(SelectedPlatformKind());
    });
    return *Current();
}

SimPlatform* SimPlatformOrNull()
{
    return dynamic_cast<SimPlatform*>(&PLATFORM());
}

void SetPlatform(std::unique_ptr<Platform> platform)
{
    PLATFORM();  // make sure the one-time creation has happened
    if (platform)
        Current() = std::move(platform);
}
