#include "platform/sim/SimPlatform.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SimScript.h"
#include "platform/Subprocess.h"
#include "platform/sim/SimDevices.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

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

// What follows "fail <command>" in a "card" action, as written: mount's words keep their
// spacing.
std::string FailDetail(const SimAction& a)
{
    if (a.args.size() < 3)
        return std::string();
    size_t at = a.text.find(a.args[1]);  // "fail" comes first, and is no command's name
    at = a.text.find_first_not_of(" \t", at + a.args[1].size());
    return at == std::string::npos ? std::string() : a.text.substr(at);
}

} // namespace

SimPlatform::SimPlatform()
{
    // "card insert|remove" of the sim script acts on whichever simulated platform is current.
    SIMSCRIPT().On("card", [](const SimAction& a) {
        if (SimPlatform* sim = SimPlatformOrNull())
            sim->RunCardActions(a);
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

void SimPlatform::SetSlotLook(std::function<void()> look)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    slotLook = std::move(look);
}

void SimPlatform::RunCardActions(const SimAction& first)
{
    // The program has looked at the slot since a pull of an earlier frame: the look runs here,
    // on this thread, before the lock below, as the card check takes its own lock first.
    std::function<void()> look;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        if (pulledInFrame >= 0 && pulledInFrame != first.frame) {
            look = slotLook;
            pulledInFrame = -1;
        }
    }
    if (look)
        look();
    // One frame's card actions as one: a look of another thread sees the slot before or
    // after them, never between a pull and an insert.
    std::lock_guard<std::recursive_mutex> lk(mutex);
    RunCardAction(first);
    SimScript& script = SIMSCRIPT();
    while (script.next < script.actions.size() && script.actions[script.next].frame == first.frame &&
           script.actions[script.next].action == "card")
        RunCardAction(script.actions[script.next++]);
}

void SimPlatform::RunCardAction(const SimAction& a)
{
    if (a.args.empty())
        return;
    if (a.args[0] == "insert" && a.args.size() == 2) {
        // Another card, from a folder beside the script.
        fs::path folder(a.args[1]);
        if (folder.is_relative())
            folder = fs::path(SIMSCRIPT().source).parent_path() / folder;
        if (!InsertCard(folder.string()))
            LogWarning("sim script line %d: card insert %s: no card is out, or that is no folder", a.line,
                       a.args[1].c_str());
    } else if (a.args[0] == "insert") {
        InsertCard();
    } else if (a.args[0] == "remove") {
        RemoveCard();
        pulledInFrame = a.frame;
    } else if (a.args[0] == "fail" && a.args.size() >= 2 && FailCardCommand(a.args[1], FailDetail(a))) {
    } else if (a.args[0] == "work") {
        CardCommandsWork();
    } else if (a.args[0] == "lock" || a.args[0] == "unlock") {
        SetLockSwitch(a.args[0] == "lock");
    } else {
        LogWarning("sim script line %d: card takes insert, remove, lock, unlock, fail umount|mkdosfs|mount [...] or "
                   "work",
                   a.line);
    }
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
    staleMount = otherName = false;
    pulledInFrame = -1;
    cardInsertions = 1;
    failMount = false;
    failMountWords.clear();
    mountFailure.clear();
    mountSaid.clear();
    lockSwitch = readOnly = false;
    failFormat = false;
    failFormatPartway = false;
    failFormatWords.clear();
    formatFailure.clear();
    failUnmount = false;
    mountedElsewhere.clear();
    holdsSystem = false;
    tvMode.clear();
    reboots = 0;
    backlightPwm = -1;
    backlightPwmMode = false;
    gpio.Reset();
    video.Reset();
    SIMDEVICES().SetSpidevBufsiz(SimDeviceRegistry::kInstrumentSpidevBufsiz);
}

bool SimPlatform::CardDevicePresent()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return !SlotEmpty() && !otherName;
}

bool SimPlatform::SlotEmpty()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (cardRemoved)
        return true;
    std::error_code ec;
    return !fs::is_directory(PATHS().sdcard, ec) && !fs::is_directory(EjectedPath(), ec);
}

std::string SimPlatform::CardUnderOtherName()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (SlotEmpty() || !otherName)
        return std::string();
    // The next number after the card's own: the one the pulled card's mount holds.
    const std::string& device = PATHS().sdBlockDevice;
    const size_t digits = device.find_last_not_of("0123456789") + 1;
    const long number = digits < device.size() ? std::stol(device.substr(digits)) : 0;
    return device.substr(0, digits) + std::to_string(number + 1);
}

uint64_t SimPlatform::CardInsertion()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return CardDevicePresent() ? cardInsertions : 0;
}

bool SimPlatform::IsCardMounted()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("df");
    std::error_code ec;
    return !cardRemoved && fs::is_directory(PATHS().sdcard, ec);
}

std::vector<std::string> SimPlatform::CardMountPoints()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    std::vector<std::string> points;
    if (cardRemoved)
        return points;
    std::error_code ec;
    if (fs::is_directory(PATHS().sdcard, ec))
        points.push_back(PATHS().sdcard);
    if (!mountedElsewhere.empty())
        points.push_back(mountedElsewhere);
    return points;
}

bool SimPlatform::CardHoldsSystem()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return !cardRemoved && holdsSystem;
}

bool SimPlatform::CardWriteProtected()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return readOnly && CardDevicePresent();
}

void SimPlatform::SetLockSwitch(bool on)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record(on ? "card lock" : "card unlock");
    lockSwitch = on;
}

std::string SimPlatform::CardMountSaid()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return mountSaid;
}

bool SimPlatform::MountCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const std::string card = PATHS().sdcard;
    Record("sudo mount " + card);
    std::error_code ec;
    if (!CardDevicePresent()) {
        mountFailure = "mount: " + card + ": special device " + PATHS().sdBlockDevice + " does not exist.";
        return false;
    }
    if (failMount) {
        mountFailure = failMountWords.empty() ? MountFailedWithoutFileSystem() : failMountWords;
        return false;
    }
    mountFailure.clear();
    if (fs::is_directory(card, ec))
        return true;  // already mounted
    fs::rename(EjectedPath(), card, ec);
    if (ec)
        mountFailure = "mount: " + card + ": " + ec.message() + ".";
    // util-linux's words, on stderr, for a card it could mount only read-only (status 0).
    mountSaid = !ec && readOnly ? "mount: " + card + ": WARNING: device write-protected, mounted read-only." : "";
    return !ec;
}

std::string SimPlatform::CardMountFailure()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return mountFailure;
}

std::string SimPlatform::MountFailedWithoutFileSystem()
{
    return "mount: " + PATHS().sdcard + ": wrong fs type, bad option, bad superblock on " + PATHS().sdBlockDevice +
           ", missing codepage or helper program, or other error.";
}

void SimPlatform::HoldStartCardFailures(const SimScript& script)
{
    for (const SimAction& a : script.actions) {
        if (a.frame == 0 && a.action == "card" && a.args.size() >= 2 && a.args[0] == "fail")
            FailCardCommand(a.args[1], FailDetail(a));
        // The card in the slot at the start went in with its switch so.
        if (a.frame == 0 && a.action == "card" && a.args.size() == 1 && (a.args[0] == "lock" || a.args[0] == "unlock")) {
            std::lock_guard<std::recursive_mutex> lk(mutex);
            lockSwitch = readOnly = a.args[0] == "lock";
        }
    }
}

bool SimPlatform::UnmountCardLazy()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const std::string card = PATHS().sdcard;
    Record("sudo umount -l " + card);
    if (failUnmount)
        return false;
    if (staleMount) {
        staleMount = false;  // the pulled card's name is free again
        return true;
    }
    std::error_code ec;
    if (!fs::is_directory(card, ec))
        return false;  // not mounted
    return MoveCardAside(card, EjectedPath());
}

bool SimPlatform::FailCardCommand(const std::string& command, const std::string& detail)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (command == "umount") {
        failUnmount = true;
    } else if (command == "mkdosfs") {
        failFormat = true;
        failFormatPartway = detail == "partway";
        failFormatWords = failFormatPartway ? std::string() : detail;
    } else if (command == "mount") {
        failMount = true;
        failMountWords = detail;
    } else {
        return false;
    }
    return true;
}

void SimPlatform::CardCommandsWork()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    failUnmount = failFormat = failFormatPartway = failMount = false;
    failMountWords.clear();
    failFormatWords.clear();
}

void SimPlatform::RemoveCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card remove");
    std::error_code ec;
    const std::string card = PATHS().sdcard;
    // A mounted card pulled stays mounted: the kernel keeps its name for it until the unmount.
    if (!cardRemoved && fs::is_directory(card, ec)) {
        MoveCardAside(card, EjectedPath());
        staleMount = true;
    }
    cardRemoved = true;
    otherName = false;
}

void SimPlatform::InsertCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card insert");
    if (SlotEmpty()) {
        ++cardInsertions;
        readOnly = lockSwitch;
        otherName = staleMount;
    }
    cardRemoved = false;
    std::error_code ec;
    if (!fs::is_directory(PATHS().sdcard, ec) && !fs::is_directory(EjectedPath(), ec))
        fs::create_directories(EjectedPath(), ec);
}

bool SimPlatform::InsertCard(const std::string& folder)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card insert " + folder);
    std::error_code ec;
    if (!SlotEmpty() || !fs::is_directory(folder, ec) || fs::is_directory(PATHS().sdcard, ec))
        return false;
    // The pulled card, if any, waits aside; it goes where the other one came from.
    const std::string ejected = EjectedPath();
    const std::string hand = ejected + ".trading";
    const bool pulled = fs::is_directory(ejected, ec);
    if (pulled) {
        fs::rename(ejected, hand, ec);
        if (ec)
            return false;
    }
    fs::rename(folder, ejected, ec);
    if (ec) {
        if (pulled)
            fs::rename(hand, ejected, ec);
        return false;
    }
    if (pulled)
        fs::rename(hand, folder, ec);
    ++cardInsertions;
    readOnly = lockSwitch;
    otherName = staleMount;
    cardRemoved = false;
    return true;
}

bool SimPlatform::FormatCard(const std::string& label)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (!IsValidVolumeLabel(label))
        return Refuse("mkdosfs with label \"" + label + "\"", "not a volume label");
    const std::string card = PATHS().sdcard;
    Record("sudo mkdosfs -I -n " + label + " " + PATHS().sdBlockDevice);
    formatFailure = failFormat ? failFormatWords : std::string();
    if (!CardDevicePresent()) {
        formatFailure = "mkdosfs: unable to open " + PATHS().sdBlockDevice + ": No such file or directory";
        return false;
    }
    // mkdosfs opens the device for writing, which the kernel refuses for a card whose lock
    // switch is on (dosfstools 4.1's words, under the name it was run by).
    if (readOnly) {
        formatFailure = "mkdosfs: unable to open " + PATHS().sdBlockDevice + ": Read-only file system";
        return false;
    }
    if (failFormat && !failFormatPartway)
        return false;
    std::error_code ec;
    // The card's contents are wherever they are now: mounted or waiting to be.
    std::string where = fs::is_directory(card, ec) ? card : EjectedPath();
    if (!fs::is_directory(where, ec) || fs::path(where).parent_path() == fs::path(where))
        return false;
    for (const auto& e : fs::directory_iterator(where, ec))
        fs::remove_all(e.path(), ec);
    // A real mkdosfs that fails on one of its first writes has already made the old file
    // system unreadable.
    return !failFormat;
}

std::string SimPlatform::CardFormatFailure()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return formatFailure;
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

size_t SimPlatform::SpidevBufferSize()
{
    return SIMDEVICES().SpidevBufsiz();
}
