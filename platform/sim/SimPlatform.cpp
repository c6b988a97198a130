#include "platform/sim/SimPlatform.h"

#include "platform/Log.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SimScript.h"
#include "platform/Subprocess.h"
#include "platform/sim/SimDevices.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------- simulated machine

namespace {

// The mmc driver's minors a disk, and the device indexes the eMMC and its boot areas take.
const unsigned kMinorsPerDisk = 32;
const unsigned kIndexesBeforeTheCard = 3;

// Moves the mounted card's folder to `ejected`, replacing what waited there.
bool MoveCardAside(const std::string& card, const std::string& ejected)
{
    std::error_code ec;
    if (fs::exists(ejected, ec))
        fs::remove_all(ejected, ec);
    fs::rename(card, ejected, ec);
    return !ec;
}

// Whether `path` lies below the folder `below` ("<folder>/", as /proc names files).
bool Below(const std::string& path, const std::string& below)
{
    return path.rfind(below, 0) == 0;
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

SimPlatform::SimPlatform() : cardNumber(CardNumber(0))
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

void SimPlatform::SetBetweenCardActions(std::function<void()> hook)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    betweenCardActions = std::move(hook);
}

std::optional<uint64_t> SimPlatform::TryCardInsertion()
{
    std::unique_lock<std::recursive_mutex> lk(mutex, std::try_to_lock);
    if (!lk.owns_lock())
        return std::nullopt;
    return CardInsertion();
}

void SimPlatform::RunCardActions(const SimAction& first)
{
    // No other look between one frame's card actions, nor between the look before them and
    // them: a look of another thread sees the slot before or after them, never between a pull
    // and an insert.
    std::lock_guard<std::recursive_mutex> looking(lookMutex);
    bool lookFirst = false;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        lookFirst = lastCardFrame >= 0 && first.frame > lastCardFrame;
        lastCardFrame = first.frame;
    }
    // The program has looked at the slot since the card actions of an earlier frame: the look
    // runs here, on this thread, before the lock below, as the card check takes its own lock
    // first.
    if (lookFirst)
        RunLook(false);
    std::lock_guard<std::recursive_mutex> lk(mutex);
    RunCardAction(first);
    SimScript& script = SIMSCRIPT();
    while (script.next < script.actions.size() && script.actions[script.next].frame == first.frame &&
           script.actions[script.next].action == "card") {
        if (betweenCardActions)
            betweenCardActions();
        RunCardAction(script.actions[script.next++]);
    }
    lookDue = true;
}

bool SimPlatform::RunSlotLook()
{
    return RunLook(false);
}

void SimPlatform::LookAtSlot(const std::function<void()>& look)
{
    RunAsLook(false, look);
}

bool SimPlatform::RunLook(bool logged)
{
    std::function<void()> look;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        look = slotLook;
    }
    return RunAsLook(logged, std::move(look));
}

bool SimPlatform::RunAsLook(bool logged, std::function<void()> look)
{
    std::lock_guard<std::recursive_mutex> looking(lookMutex);
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        if (!look)
            return false;
        // Logged before anything the look does, by whichever look comes first after a frame's
        // card actions: a script gives the same log whichever thread looked.
        if (logged || lookDue)
            Record("(the program looks at the slot)");
        lookDue = false;
    }
    look();
    return true;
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
    } else if (a.args[0] == "busy") {
        MarkCardBusy();
    } else if (a.args[0] == "unmount" && a.args.size() == 1) {
        SystemUnmountsCard();
    } else if (a.args[0] == "unmount" && a.args.size() == 2 && a.args[1] == "next-mount") {
        SystemUnmountsCard(true);
    } else if (a.args[0] == "fail" && a.args.size() >= 2 && FailCardCommand(a.args[1], FailDetail(a))) {
    } else if (a.args[0] == "work") {
        CardCommandsWork();
    } else if (a.args[0] == "lock" || a.args[0] == "unlock") {
        SetLockSwitch(a.args[0] == "lock");
    } else {
        LogWarning("sim script line %d: card takes insert, remove, busy, unmount [next-mount], lock, unlock, fail "
                   "umount|mkdosfs|mount [...] or work",
                   a.line);
    }
}

std::string SimPlatform::EjectedPath() const
{
    return BesideCard(".ejected");
}

std::string SimPlatform::PointPath() const
{
    return BesideCard(".mountpoint");
}

std::string SimPlatform::BesideCard(const std::string& suffix) const
{
    std::string card = PATHS().sdcard;
    while (card.size() > 1 && card.back() == '/')
        card.pop_back();
    return card + suffix;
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
    cardId = 1;
    nextCardId = 2;
    cardsInFolders.clear();
    cardNumber = CardNumber(0);
    deadMounts.clear();
    busy = false;
    mountsFor.clear();
    fresh = true;
    cardMounted = pointHidden = undoNextMount = lookDue = false;
    cardInsertions = 0;
    cardSeen = false;
    seenId = 0;
    seenNumber = 0;
    lastCardFrame = -1;
    betweenCardActions = nullptr;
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
    return !SlotEmpty();
}

bool SimPlatform::CardShown()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    KnowMounts();
    return !cardRemoved && cardMounted;
}

void SimPlatform::KnowMounts()
{
    const std::string card = PATHS().sdcard;
    if (card == mountsFor)
        return;
    mountsFor = card;
    std::error_code ec;
    const std::string table = PATHS().simOut + "/mountinfo";
    if (fresh || !fs::exists(table, ec)) {
        // Without the table, a card folder that is there is the card, mounted as the machine
        // was set up.
        cardMounted = fs::is_directory(card, ec);
    } else {
        // The table the last run left, read whole: the kernel keeps its mounts from one run of
        // the program to the next, a dead one under the number of the card it was made from.
        // The card's own mount is the one on top, where the card's contents are not waiting
        // aside (they go aside whenever its mount goes); every other one is dead, and the card
        // in the slot then has a number none of them holds.
        deadMounts = MountTable::DevicesAt(MountTable::Parse(MountTable::Read(table)), card);
        cardMounted = !deadMounts.empty() && fs::is_directory(card, ec) && !fs::is_directory(EjectedPath(), ec);
        if (cardMounted) {
            cardNumber = deadMounts.back();
            deadMounts.pop_back();
        } else {
            cardNumber = FreeDeviceNumber();
        }
    }
    pointHidden = (cardMounted || !deadMounts.empty()) && fs::is_directory(PointPath(), ec);
}

bool SimPlatform::SlotEmpty()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (cardRemoved)
        return true;
    std::error_code ec;
    return !CardShown() && !fs::is_directory(EjectedPath(), ec);
}

std::vector<uint64_t> SimPlatform::CardDeviceNumbers()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    return SlotEmpty() ? std::vector<uint64_t>() : std::vector<uint64_t>{cardNumber};
}

std::vector<uint64_t> SimPlatform::CardFolderMounts()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    const bool shown = CardShown();  // the mount state known first
    std::vector<uint64_t> mounts = deadMounts;
    if (shown)
        mounts.push_back(cardNumber);
    return mounts;
}

uint64_t SimPlatform::FreeDeviceNumber() const
{
    for (unsigned index = 0;; ++index) {
        const uint64_t number = CardNumber(index);
        if (std::find(deadMounts.begin(), deadMounts.end(), number) == deadMounts.end())
            return number;
    }
}

uint64_t SimPlatform::CardNumber(unsigned index)
{
    return makedev(179, (kIndexesBeforeTheCard + index) * kMinorsPerDisk);
}

uint64_t SimPlatform::CardInsertion()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (SlotEmpty()) {
        cardSeen = false;
        return 0;
    }
    if (!cardSeen || cardId != seenId || cardNumber != seenNumber)
        ++cardInsertions;
    cardSeen = true;
    seenId = cardId;
    seenNumber = cardNumber;
    return cardInsertions;
}

bool SimPlatform::IsCardMounted()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("df");
    return CardShown();
}

bool SimPlatform::FileOnCard(int fd)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    if (fd < 0 || !CardShown())
        return false;
    // Where the kernel names the open file now: a file made in the bare mount point went
    // aside with the mount point's contents when the card was mounted over them.
    std::error_code ec;
    const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    // The card folder itself is on the card too: a write into the card root checks its folder.
    return !ec && Below(file.string() + "/", CanonicalCardFolder());
}

std::string SimPlatform::CanonicalCardFolder() const
{
    std::error_code ec;
    std::string card = fs::weakly_canonical(PATHS().sdcard, ec).string();
    if (ec)
        card = PATHS().sdcard;
    while (!card.empty() && card.back() == '/')
        card.pop_back();
    return card + "/";
}

bool SimPlatform::CardHeldByTheRun() const
{
    const std::string card = CanonicalCardFolder();
    std::vector<pid_t> run = RunningDescendantsOf(::getpid());
    run.insert(run.begin(), ::getpid());
    for (pid_t pid : run)
        for (const std::string& file : FilesHeldBy(pid))
            if (Below(file, card))
                return true;
    return false;
}

std::vector<std::string> SimPlatform::CardMountPoints()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    std::vector<std::string> points;
    if (SlotEmpty())
        return points;
    if (CardShown())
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
    if (CardShown())
        return true;  // already mounted
    if (!deadMounts.empty()) {
        fs::remove_all(card, ec);  // over a dead mount, whose view reads nothing
    } else if (fs::exists(card, ec)) {
        // Over the bare mount point, whose contents the card hides while it is mounted.
        if (!fs::is_directory(card, ec)) {
            mountFailure = "mount: " + card + ": mount point is not a directory.";
            return false;
        }
        fs::remove_all(PointPath(), ec);  // left by a run that was killed with the card mounted
        fs::rename(card, PointPath(), ec);
        pointHidden = !ec;
    }
    fs::rename(EjectedPath(), card, ec);
    if (ec) {
        mountFailure = "mount: " + card + ": " + ec.message() + ".";
        ShowDeadOrNothing();
    } else {
        cardMounted = true;
        WriteMountTable();
    }
    // The system undoes the mount as it is made: the command has succeeded all the same.
    if (!ec && undoNextMount) {
        undoNextMount = false;
        CardMountGoes(false);
    }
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

void SimPlatform::HoldStartCardActions(SimScript& script)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    std::vector<SimAction> kept;
    for (const SimAction& a : script.actions) {
        if (a.frame != 0 || a.action != "card") {
            kept.push_back(a);
            continue;
        }
        // The card in the slot at the start went in with its switch so.
        if (a.args.size() == 1 && (a.args[0] == "lock" || a.args[0] == "unlock")) {
            Record("card " + a.args[0]);
            lockSwitch = readOnly = a.args[0] == "lock";
        } else {
            RunCardAction(a);
        }
        lastCardFrame = 0;
    }
    script.actions = kept;
}

bool SimPlatform::UnmountCardLazy()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("sudo umount -l " + PATHS().sdcard);
    if (failUnmount)
        return false;
    if (CardShown()) {
        CardMountGoes(false);
        return true;
    }
    if (deadMounts.empty())
        return false;  // not mounted
    deadMounts.pop_back();
    if (deadMounts.empty()) {
        std::error_code ec;
        fs::remove_all(PATHS().sdcard, ec);  // the last dead mount's view, which read nothing
    }
    ShowDeadOrNothing();
    return true;
}

void SimPlatform::CardMountGoes(bool dead)
{
    MoveCardAside(PATHS().sdcard, EjectedPath());
    cardMounted = false;
    if (dead)
        deadMounts.push_back(cardNumber);
    ShowDeadOrNothing();
}

void SimPlatform::ShowDeadOrNothing()
{
    const std::string card = PATHS().sdcard;
    std::error_code ec;
    if (!deadMounts.empty()) {
        fs::create_directories(card, ec);
    } else {
        // The bare mount point again, as it was before the mounts.
        if (pointHidden && !fs::exists(card, ec))
            fs::rename(PointPath(), card, ec);
        pointHidden = false;
    }
    WriteMountTable();
}

void SimPlatform::WriteMountTable()
{
    std::string point;
    for (char c : PATHS().sdcard) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            point += octal;
        } else {
            point += c;
        }
    }
    std::string table;
    int id = 40;
    for (uint64_t device : CardFolderMounts())
        table += std::to_string(id++) + " 1 " + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                 " / " + point + " rw,relatime - vfat " + PATHS().sdBlockDevice + " rw\n";
    std::error_code ec;
    fs::create_directories(PATHS().simOut, ec);
    const std::string path = PATHS().simOut + "/mountinfo";
    if (FILE* f = std::fopen((path + ".new").c_str(), "w")) {
        std::fputs(table.c_str(), f);
        std::fclose(f);
        fs::rename(path + ".new", path, ec);
    }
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
    if (SlotEmpty())
        return;
    // The system unmounts the pulled card's mount; one with a file held open stays, dead.
    // So does any process of the run (the program, its companions) holding a file on the card
    // open or mapped: systemd's plain unmount fails then.
    if (CardShown())
        CardMountGoes(busy || CardHeldByTheRun());
    cardRemoved = true;
}

void SimPlatform::CardGoesIn(int id)
{
    cardId = id;
    cardNumber = FreeDeviceNumber();
    readOnly = lockSwitch;
    busy = false;
    cardRemoved = false;
}

void SimPlatform::InsertCard()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card insert");
    if (!SlotEmpty())
        return;
    std::error_code ec;
    int id = cardId;
    if (!fs::is_directory(EjectedPath(), ec)) {
        fs::create_directories(EjectedPath(), ec);  // an empty card
        id = nextCardId++;
    }
    CardGoesIn(id);
}

bool SimPlatform::InsertCard(const std::string& folder)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card insert " + folder);
    std::error_code ec;
    if (!SlotEmpty() || !fs::is_directory(folder, ec))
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
    // A card known by the folder it came from: the one traded into it before, else a new one.
    const auto known = cardsInFolders.find(folder);
    const int id = known != cardsInFolders.end() ? known->second : nextCardId++;
    if (pulled)
        cardsInFolders[folder] = cardId;
    else
        cardsInFolders.erase(folder);
    CardGoesIn(id);
    return true;
}

void SimPlatform::MarkCardBusy()
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record("card busy");
    busy = !SlotEmpty();
}

void SimPlatform::SystemUnmountsCard(bool nextMount)
{
    std::lock_guard<std::recursive_mutex> lk(mutex);
    Record(nextMount ? "card unmount next-mount" : "card unmount");
    if (nextMount) {
        undoNextMount = true;
        return;
    }
    if (!CardShown() || busy || CardHeldByTheRun())
        return;
    CardMountGoes(false);
}

bool SimPlatform::FormatCard(const std::string& label)
{
    // The program looks at the slot between the format's unmount and its mkdosfs too, as
    // between frames of card actions: a card check that does not know of the format's
    // unmount mounts the card again here.
    RunLook(true);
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
    std::string where = CardShown() ? card : EjectedPath();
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
