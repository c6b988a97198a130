#include "core/SDCardSetup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/MenuState.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/MountTable.h"
#include "platform/NameLookup.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

const char* kVolumeLabel = "LUMAGEN_SD";

// The insertion of the card the format's question was last asked about (0: none); its answer
// takes it.
std::atomic<uint64_t> askedInsertion{0};

// The card's version file: two 32-bit little-endian integers, major then minor.
bool WriteCardVersion(int major, int minor)
{
    std::string bytes;
    for (int32_t v : {static_cast<int32_t>(major), static_cast<int32_t>(minor)})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    return WriteFileAtomic(PATHS().onCard("/version"), bytes);
}

// The first folder of the fixed layout that is missing on the card, or "".
std::string MissingCardFolder()
{
    std::error_code ec;
    for (const std::string& f : StandardCardFolders())
        if (!fs::is_directory(PATHS().onCard(f), ec))
            return f;
    return std::string();
}

bool MountedAtCardFolder(Platform& platform)
{
    return platform.CardFolderMountsSeen().own;
}

void WarnCard(const std::vector<std::string>& lines, const std::string& why)
{
    std::fprintf(stderr, "lumagen: warning: %s\n", why.c_str());
    Menu().QueueMessage(lines, "warning");
}

// A card whose mount the system undid as it was made, again at the look of the player's act:
// the card is in and comes back at the next look, when the act may be asked again.
void WarnCardNotMounted(const std::vector<std::string>& lines, const std::string& done)
{
    WarnCard(lines, "the SD card " + PATHS().sdBlockDevice + " " + done + ": " + CardWriteGate::kNotMounted +
                        " (the system undid its mount as it was made); the program mounts it again at its next look "
                        "at the slot, ask again then");
}

// What a program printed, one line a piece: the platform joins its lines with "; ".
std::vector<std::string> SaidLines(const std::string& words)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= words.size() && !words.empty()) {
        size_t end = words.find("; ", start);
        if (end == std::string::npos)
            end = words.size();
        lines.push_back(words.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool SudosLine(const std::string& line)
{
    return line.rfind("sudo: ", 0) == 0;
}

// Warnings sudo prints before it runs the command all the same: "unable to resolve host" on
// every run of a machine whose new host name is not in /etc/hosts, "setrlimit(RLIMIT_CORE)"
// where the core limit cannot be raised.
bool SudoWarning(const std::string& line)
{
    for (const char* warning : {"sudo: unable to resolve host ", "sudo: setrlimit(RLIMIT_CORE): "})
        if (line.rfind(warning, 0) == 0)
            return true;
    return false;
}

// Sudo's words for a command it cannot find on its secure path ("sudo: mkdosfs: command not
// found"): the command is not installed, which no sudoers line mends.
bool CommandMissing(const std::string& words, const std::string& command)
{
    for (const std::string& line : SaidLines(words))
        if (line == "sudo: " + command + ": command not found")
            return true;
    return false;
}

// Sudo's own refusal to run a command, wherever it stands in what was printed. The usual
// refusals are known by their words; any other line of sudo's that is no warning of it is a
// refusal too where the command itself said nothing (a command that ran says something:
// mkdosfs its banner, mount its complaint), as "sudo: account validation failure, is your
// account locked?" or "sudo: PAM account management error: …". A warning of sudo's before the
// command's own words is no refusal: the command ran, and its words decide.
bool SudoRefused(const std::string& words)
{
    for (const char* refusal : {"a password is required", "a terminal is required", "no tty present",
                                "is not allowed to execute", "is not in the sudoers file"})
        if (words.find(refusal) != std::string::npos)
            return true;
    bool refused = false;
    for (const std::string& line : SaidLines(words)) {
        if (!SudosLine(line))
            return false;
        refused = refused || !SudoWarning(line);
    }
    return refused;
}

// Why a mount failed, read from mount's words (or sudo's before it). Only a card without a
// file system is mended by the format; the others are the machine's set-up, which a format
// leaves as it was, so it would erase the card and the card would still not mount. A card
// mount could not read (an I/O error of the card or its reader) may be a failing card or a
// failing reader: the format is still offered, and fails on a card that cannot be written.
enum class MountTrouble { NoFileSystem, Unreadable, NotSetUp, NotAllowed, Missing, Unknown };

MountTrouble ReadMountWords(const std::string& words)
{
    const auto says = [&words](const char* w) { return words.find(w) != std::string::npos; };
    // Before sudo's refusals: sudo printed it, but it is the machine's packages, not sudoers.
    if (CommandMissing(words, "mount"))
        return MountTrouble::Missing;
    // Mount run as a user that is not root ("must be superuser", "only root can") is sudo's
    // set-up as well: sudo did not run it as root.
    if (SudoRefused(words) || says("only root can") || says("must be superuser"))
        return MountTrouble::NotAllowed;
    // util-linux's words for EIO: the superblock could not be read at all.
    if (says("can't read superblock"))
        return MountTrouble::Unreadable;
    if (says("wrong fs type") || says("bad superblock"))
        return MountTrouble::NoFileSystem;
    // The fstab line missing, its folder, or a device it names that is not the card's.
    if (says("can't find in /etc/fstab") || says("mount point does not exist") || says("can't find UUID=") ||
        says("can't find LABEL=") || (says("special device") && says("does not exist")))
        return MountTrouble::NotSetUp;
    return MountTrouble::Unknown;
}

// Whether the format may mend a card that did not mount so.
bool FormatMayMend(MountTrouble trouble)
{
    return trouble == MountTrouble::NoFileSystem || trouble == MountTrouble::Unreadable;
}

const char* kFormatMends = "the SYSTEM page's \"Format SD Card\" mends it and erases the card";

std::string MountRemedy(MountTrouble trouble)
{
    const std::string& card = PATHS().sdcard;
    switch (trouble) {
    case MountTrouble::NoFileSystem:
        return kFormatMends;
    case MountTrouble::Unreadable:
        return "a failing card or reader must be replaced; the SYSTEM page's \"Format SD Card\" may still mend the "
               "card, and erases it";
    case MountTrouble::NotSetUp:
        return "the README's step 13 sets up " + card + " and its line in /etc/fstab";
    case MountTrouble::NotAllowed:
        return "the README's step 12 lets the program run \"sudo mount " + card + "\" without a password";
    case MountTrouble::Missing:
        return "the README's step 10 installs mount (util-linux's \"mount\" package)";
    case MountTrouble::Unknown:
        break;
    }
    return "the README's steps 12 (sudo) and 13 (" + card + " and its line in /etc/fstab) set up the card's mount";
}

// ": "<what the last mount said>"", or "" where it said nothing.
std::string MountSaid(Platform& platform)
{
    const std::string words = platform.CardMountFailure();
    return words.empty() ? std::string() : ": \"" + words + "\"";
}

// "<card folder>: "<what the last mount said>"".
std::string NotMountedAt(Platform& platform)
{
    return PATHS().sdcard + MountSaid(platform);
}

// Whether the card is at the card folder after a failed format, mounted again where it is
// not: what it holds is then within reach, or the words of the mount that failed are new.
bool MountedAgain(Platform& platform)
{
    return MountedAtCardFolder(platform) || (MountSDCard() && MountedAtCardFolder(platform));
}

// The checks before a format and again before it runs; false (with the message) when the
// card must not be formatted.
bool MayFormat(Platform& platform)
{
    // A card the system already uses is never formatted.
    if (SDCardExistsLookingAgain()) {
        Menu().QueueMessage({"SDCard already", "correct format!"}, "warning");
        return false;
    }
    if (!platform.CardDevicePresent()) {
        Menu().QueueMessage({"SDCard not found", "cannot format!"}, "warning");
        return false;
    }
    // Its mount command worked, so it holds a file system mount takes: nothing says it needs a
    // format, and the next look mounts it again.
    if (SDCardMountPending()) {
        WarnCardNotMounted({"SDCard not mounted", "cannot format!"}, "is not formatted");
        return false;
    }
    // mkdosfs could not open it: refused before the card is unmounted.
    if (platform.CardWriteProtected()) {
        WarnCard({"SDCard read-only", "cannot format!"}, "the SD card " + PATHS().sdBlockDevice +
                                                            " is not formatted: " + kCardReadOnly + "; " +
                                                            kCardReadOnlyRemedy);
        return false;
    }
    // The card mounts again with the same options after a format: its folders would refuse the
    // program's user as before, on a card erased for nothing.
    const UnusableCard unusable = UnusableCardNow();
    if (unusable.refusedToUser) {
        WarnCard({"SDCard unreadable", "cannot format!"}, "the SD card " + PATHS().sdBlockDevice +
                                                               " is not formatted: " + unusable.problem +
                                                               ", which a format would not change; " +
                                                               unusable.remedy);
        return false;
    }
    const std::string refusal = CardFormatRefusal();
    if (!refusal.empty()) {
        WarnCard({"SDCard in use", "cannot format!"}, "the SD card " + PATHS().sdBlockDevice + " is not formatted: " + refusal);
        return false;
    }
    // A card that is not mounted is erased only where mount said it holds no file system it
    // can mount, or could not read it (a format may still mend it). Any other failure, words
    // not known and none at all too, is the machine's set-up as far as the program can tell:
    // the card would be erased and still not mount.
    const MountTrouble trouble = ReadMountWords(platform.CardMountFailure());
    if (!platform.IsCardMounted() && !FormatMayMend(trouble)) {
        WarnCard({"SDCard not mountable", "cannot format!"},
                 "the SD card " + PATHS().sdBlockDevice + " is not formatted: it cannot be mounted at " +
                     NotMountedAt(platform) + ", which a format would not change; " + MountRemedy(trouble) +
                     ", then put the card in again");
        return false;
    }
    return true;
}

// What the card held at its top level before the format, where it was mounted: a failed
// mkdosfs has left the card as it was only where all of it is still there.
struct CardContents {
    bool mounted = false;
    std::set<std::string> names;
};

CardContents ListCard(Platform& platform)
{
    CardContents contents;
    contents.mounted = MountedAtCardFolder(platform);
    std::error_code ec;
    if (contents.mounted)
        for (const auto& e : fs::directory_iterator(PATHS().sdcard, ec))
            contents.names.insert(e.path().filename().string());
    return contents;
}

bool StillHolds(Platform& platform, const CardContents& before)
{
    if (!before.mounted || !MountedAtCardFolder(platform))
        return false;
    std::error_code ec;
    for (const std::string& name : before.names)
        if (!fs::exists(fs::path(PATHS().sdcard) / name, ec))
            return false;
    return true;
}

// What a mkdosfs that failed did to the card, read from its words (and sudo's before them).
// Only where the words say it never opened the card is the card as it was; in any other words
// (or none) it may have written part of its file system.
enum class MkdosfsTrouble {
    MayHaveWritten,
    SudoRefused,  // sudo did not run it
    NotOpened,    // it could not open the card's device ("unable to open <device>: …")
    InUse,        // the device was busy or mounted: it refused to touch it
    Locked,       // the kernel refused to open the device for writing: a read-only card
    Unreadable,   // it could not open the device for an I/O error: a failing card or reader
    Missing,      // sudo found no mkdosfs: dosfstools is not installed
};

MkdosfsTrouble ReadMkdosfsWords(const std::string& words)
{
    if (CommandMissing(words, "mkdosfs"))
        return MkdosfsTrouble::Missing;
    if (SudoRefused(words))
        return MkdosfsTrouble::SudoRefused;
    // mkdosfs's own lines ("mkdosfs: …", or "mkfs.fat: …" under that name); a warning of sudo's
    // before them is not its words.
    bool notOpened = false;
    for (const std::string& line : SaidLines(words)) {
        if (SudosLine(line))
            continue;
        const bool unableToOpen = line.find("unable to open ") != std::string::npos;
        if (line.find(" contains a mounted filesystem") != std::string::npos ||
            (unableToOpen && line.find("Device or resource busy") != std::string::npos))
            return MkdosfsTrouble::InUse;
        // A card whose switch the kernel reports only as it refuses the write.
        if (unableToOpen && line.find("Read-only file system") != std::string::npos)
            return MkdosfsTrouble::Locked;
        if (unableToOpen && line.find("Input/output error") != std::string::npos)
            return MkdosfsTrouble::Unreadable;
        notOpened = notOpened || unableToOpen;
    }
    return notOpened ? MkdosfsTrouble::NotOpened : MkdosfsTrouble::MayHaveWritten;
}

// How far a format came: the step that failed ("" when none did) and what it printed, whether
// the card in the slot changed before the erase, whether the card was erased before the step
// that failed, what a failed mkdosfs did, and what the card held before.
struct FormatOutcome {
    std::string failed;
    std::string said;
    bool cardChanged = false;
    bool erased = false;
    bool mkdosfsFailed = false;
    MkdosfsTrouble mkdosfs = MkdosfsTrouble::MayHaveWritten;
    CardContents before;
};

// "<step> failed", with what the step printed.
std::string FailedStep(const FormatOutcome& outcome)
{
    return outcome.failed + " failed" + (outcome.said.empty() ? std::string() : ": \"" + outcome.said + "\"");
}

// Whether the card the format opened on (`insertion`) is still the one in the slot.
bool SameCard(Platform& platform, uint64_t insertion)
{
    return platform.CardInsertion() == insertion;
}

// The format's steps, each checked.
FormatOutcome RunFormatSteps(Platform& platform, uint64_t insertion)
{
    FormatOutcome outcome;
    outcome.before = ListCard(platform);
    // The unmount answers an error for a card that was not mounted; what counts is that
    // nothing is mounted at the card folder afterwards.
    if (!UnmountSDCard()) {
        outcome.failed = "unmounting " + PATHS().sdcard;
        return outcome;
    }
    // A card put in meanwhile is not the one the player agreed to erase.
    if (!SameCard(platform, insertion)) {
        outcome.failed = "formatting " + PATHS().sdBlockDevice;
        outcome.cardChanged = true;
        return outcome;
    }
    if (!platform.FormatCard(kVolumeLabel)) {
        outcome.failed = "formatting " + PATHS().sdBlockDevice;
        outcome.said = platform.CardFormatFailure();
        outcome.mkdosfsFailed = true;
        outcome.mkdosfs = ReadMkdosfsWords(outcome.said);
        return outcome;
    }
    outcome.erased = true;
    // A card taken out now is not the one the layout is for: the card put in its place is
    // left alone, not mounted and refused folder by folder.
    if (!SameCard(platform, insertion) || !MountSDCard()) {
        outcome.failed = "mounting " + PATHS().sdcard;
        return outcome;
    }
    // The fresh card has no performances folder yet, so the card test is bypassed.
    CheckCreateDirectoriesSD("", 1);
    const std::string missing = MissingCardFolder();
    if (!missing.empty())
        outcome.failed = "creating " + PATHS().onCard(missing);
    else if (!WriteCardVersion(PRESET_MAJ, PRESET_MIN))
        outcome.failed = "writing " + PATHS().onCard("/version");
    return outcome;
}

// The card erased was taken out before its layout was made: whatever happened after, the
// player must hear that once, and that the card in the slot now, if any, was not touched.
void WarnErasedCardTakenOut(Platform& platform)
{
    const std::string card = "the SD card " + PATHS().sdBlockDevice + " was erased, then taken out before it was laid out";
    if (platform.CardInsertion() == 0) {
        WarnCard({"Erased card taken out", "before its layout:", "format it again"},
                 card + "; put it back and format it again");
        return;
    }
    WarnCard({"Erased card taken out!", "The card now in", "was left as it is"},
             card + ", and another card put in, which was left as it is; put the erased card back and format it again");
}

// A mkdosfs that failed may have written part of its file system: the card is said to be
// as it was only where it mounts again with everything it held before.
void WarnEraseFailed(Platform& platform, const FormatOutcome& outcome)
{
    const std::string dev = PATHS().sdBlockDevice;
    const bool mounted = MountedAgain(platform);
    if (StillHolds(platform, outcome.before)) {
        WarnCard({"SDCard format", "failed!"}, "the SD card " + dev + " was not formatted: " + FailedStep(outcome) +
                                                   "; the card is mounted at " + PATHS().sdcard + " with its files");
        return;
    }
    std::string state = "it is not mounted at " + NotMountedAt(platform);
    if (mounted)
        state = "it is mounted at " + PATHS().sdcard +
                (outcome.before.mounted ? " without the files it held" : ", but did not mount before the format");
    WarnCard({"SDCard format failed,", "it may be erased:", "format it again"},
             "the SD card " + dev + " may have been erased: " + FailedStep(outcome) + ", and " + state +
                 "; format it again");
}

// A mkdosfs that never touched the card (sudo found none or would not run it, or it could not
// open the card's device, locked or unreadable, or found it in use) left the card as it was;
// every later format fails the same way until what its words point at is set up. The card goes
// back where it was mounted.
void WarnCardLeftAsItWas(Platform& platform, const FormatOutcome& outcome)
{
    const std::string dev = PATHS().sdBlockDevice;
    const std::string said = "\"" + outcome.said + "\"";
    std::string panel, why, remedy;
    switch (outcome.mkdosfs) {
    case MkdosfsTrouble::SudoRefused:
        panel = "sudo refused mkdosfs,";
        why = "sudo refused to run mkdosfs: " + said;
        remedy = "the README's step 12 lets the program run \"sudo mkdosfs -I -n " + std::string(kVolumeLabel) + " " +
                 dev + "\" without a password";
        break;
    case MkdosfsTrouble::Locked:
        panel = "card read-only,";
        why = std::string(kCardReadOnly) + ": mkdosfs could not open it for writing: " + said;
        remedy = kCardReadOnlyRemedy;
        break;
    case MkdosfsTrouble::InUse:
        panel = "card device in use,";
        why = "mkdosfs found it in use: " + said;
        remedy = "the README's step 6: nothing but the program may mount the card's device " + dev + " or hold it open";
        break;
    case MkdosfsTrouble::Missing:
        panel = "mkdosfs missing,";
        why = "mkdosfs is not installed: " + said;
        remedy = "the README's step 10 installs it (the \"dosfstools\" package)";
        break;
    case MkdosfsTrouble::Unreadable:
        panel = "card unreadable,";
        why = "mkdosfs could not read it: " + said;
        remedy = "the card could not be read: a failing card or reader must be replaced";
        break;
    default:
        panel = "mkdosfs can't open,";
        why = "mkdosfs could not open it: " + said;
        remedy = "the README's step 6 says what the card's device " + dev + " needs";
        break;
    }
    const std::string state = MountedAgain(platform) ? "it is mounted at " + PATHS().sdcard
                                                     : "it is not mounted at " + NotMountedAt(platform);
    WarnCard({"SDCard not formatted:", panel, "card left as it was"},
             "the SD card " + dev + " was not formatted, and was left as it was: " + why + "; " + state + "; " +
                 remedy);
}

// The card in the slot is not the one the question was asked about: it is not touched, and
// the player asks again about the card now in.
void WarnCardChanged()
{
    WarnCard({"SDCard changed!", "Not formatted:", "ask to format again"},
             "the SD card " + PATHS().sdBlockDevice +
                 " was not formatted: the card in the slot is not the one the format's question was asked about; ask "
                 "for the format again");
}

// A format stopped by a failed step. Before the erase the card is mounted again as it was,
// so nothing on it is out of reach; after it the card holds nothing of its own any more,
// which the panel must say before anything else. Where the card cannot be mounted, the
// menu says so and how to recover.
void WarnFormatFailed(Platform& platform, const FormatOutcome& outcome, uint64_t insertion)
{
    if (outcome.erased && !SameCard(platform, insertion)) {
        WarnErasedCardTakenOut(platform);
        return;
    }
    if (outcome.cardChanged) {
        WarnCardChanged();
        return;
    }
    if (outcome.mkdosfsFailed && outcome.mkdosfs == MkdosfsTrouble::MayHaveWritten) {
        WarnEraseFailed(platform, outcome);
        return;
    }
    if (outcome.mkdosfsFailed) {
        WarnCardLeftAsItWas(platform, outcome);
        return;
    }
    const std::string card = "the SD card " + PATHS().sdBlockDevice;
    const std::string why = card + (outcome.erased ? " was erased but not laid out: " : " was not formatted: ") +
                            FailedStep(outcome);
    const std::string first = outcome.erased ? "SDCard erased, but" : "SDCard format failed!";
    if (!MountedAgain(platform)) {
        WarnCard({first, "Card not mounted:", "reinsert it or restart"},
                 why + "; the card is not mounted at " + NotMountedAt(platform));
        return;
    }
    if (outcome.erased)
        WarnCard({first, "not laid out:", "format it again"}, why + "; the card is mounted at " + PATHS().sdcard);
    else
        WarnCard({"SDCard format", "failed!"}, why + "; the card is mounted at " + PATHS().sdcard);
}

// The card's performances folder that cannot be read, for the system's error `error`. An I/O
// error is the card's or its reader's, as mount's "can't read superblock"; a permission the
// card's mount options (the uid of its fstab line) refuse the program's user, which a format
// would not change: it mounts the card with the same options.
UnusableCard UnreadablePerformances(const std::string& performances, int error)
{
    UnusableCard card{performances + " cannot be read: " + std::strerror(error), kFormatMends};
    card.unreadable = true;
    if (error == EIO) {
        card.remedy = MountRemedy(MountTrouble::Unreadable);
    } else if (error == EACCES || error == EPERM) {
        card.remedy = "the README's step 13 gives the card's files to the user that runs the program (the uid and "
                      "gid of the line of " + PATHS().sdcard + " in /etc/fstab), then put the card in again";
        card.refusedToUser = true;
    }
    return card;
}

// The layout asked for where the card check said no: an empty slot is said as ever; a card in
// it that cannot be used is said as the start says it, with what is wrong and what mends it.
void WarnNoLayout()
{
    const UnusableCard card = UnusableCardNow();
    if (card.problem.empty()) {
        Menu().QueueMessage({"No SDCard Present!"}, "warning");
        return;
    }
    const char* first = card.notMountable ? "SDCard not mountable"
                        : card.unreadable ? "SDCard unreadable"
                                          : "SDCard not proper FAT32";
    WarnCard({first, "Directories", "not created!"}, "the SD card " + PATHS().sdBlockDevice +
                                                          " cannot be used, no folders created: " + card.problem +
                                                          "; " + card.remedy);
}

}  // namespace

std::function<void()> cardFormatted;

const char* const kCardReadOnly =
    "the kernel took it as read-only (its lock switch, on a slot that reads the switch; else the card itself, which "
    "refuses writes)";
const char* const kCardReadOnlyRemedy =
    "on a slot that reads the lock switch, slide it off and put the card in again; else the card must be replaced";

void WarnCardReadOnly()
{
    LogWarning("the SD card %s is read-only, saving is disabled: %s; %s", PATHS().sdBlockDevice.c_str(),
               kCardReadOnly, kCardReadOnlyRemedy);
}

void SetupSDCardDirectories()
{
    // Not a folder could be made; the card's own folders are read as they are.
    if (PLATFORM().CardWriteProtected()) {
        WarnCard({"SDCard read-only", "cannot set up!"}, "the SD card " + PATHS().sdBlockDevice +
                                                            " was not set up: " + kCardReadOnly + "; " +
                                                            kCardReadOnlyRemedy);
        return;
    }
    if (!SDCardExistsLookingAgain()) {
        if (SDCardMountPending())
            WarnCardNotMounted({"SDCard not mounted", "Directories", "not created!"}, "was not set up");
        else
            WarnNoLayout();
        return;
    }
    if (MissingCardFolder().empty()) {
        Menu().QueueMessage({"Directories already", "present!"}, "info");
        return;
    }
    Menu().PleaseWait();
    CheckCreateDirectoriesSD("", 0);
    const std::string missing = MissingCardFolder();
    if (!missing.empty()) {
        WarnCard({"Directories", "not created!"}, PATHS().onCard(missing) + " could not be created");
        return;
    }
    Menu().QueueMessage({"Directories Created!"}, "info");
}

std::string CardFormatRefusal()
{
    Platform& platform = PLATFORM();
    if (platform.CardHoldsSystem())
        return "it holds the running system";
    for (const std::string& point : platform.CardMountPoints())
        if (!MountTable::SameFolder(point, PATHS().sdcard))
            return "it is mounted at " + point;
    return std::string();
}

UnusableCard UnusableCardNow()
{
    // Only looks: the card check itself (SDCardExists) has already mounted the card and
    // tried to make the folder where it could.
    Platform& platform = PLATFORM();
    const std::string performances = PATHS().onCard("/performances");
    std::error_code ec;
    // A folder at the bare mount point is not the card's.
    const bool folderThere = MountedAtCardFolder(platform) && fs::is_directory(performances, ec);
    const int unreadable = folderThere ? FolderSearchError(performances) : 0;
    if (!platform.CardDevicePresent() || (folderThere && unreadable == 0))
        return UnusableCard{};
    // Whatever else may be wrong with it, nothing mends it while the kernel takes it as read-only.
    if (platform.CardWriteProtected())
        return UnusableCard{kCardReadOnly, kCardReadOnlyRemedy};
    if (!platform.IsCardMounted()) {
        const MountTrouble trouble = ReadMountWords(platform.CardMountFailure());
        std::string why;
        if (trouble == MountTrouble::NoFileSystem)
            why = " (no FAT file system on it: another format, or a format cut short)";
        else if (trouble == MountTrouble::Unreadable)
            why = " (the card could not be read: a failing card or reader)";
        UnusableCard card{"it cannot be mounted at " + PATHS().sdcard + why + MountSaid(platform),
                          MountRemedy(trouble), !FormatMayMend(trouble)};
        card.unreadable = trouble == MountTrouble::Unreadable;
        return card;
    }
    if (folderThere)
        return UnreadablePerformances(performances, unreadable);
    if (fs::exists(performances, ec))
        return UnusableCard{performances + " is not a folder", kFormatMends};
    return UnusableCard{performances + " cannot be created", kFormatMends};
}


void FormatSDCard()
{
    Platform& platform = PLATFORM();
    if (!MayFormat(platform))
        return;
    askedInsertion = platform.CardInsertion();
    Menu().InvokeQuestion({"Format the SDCard?", "Everything on the card", "will be lost!"}, "FORMAT", "CANCEL",
                          "SYSTEM_FormatSDCard_Callback");
}

void FormatSDCardConfirmed()
{
    Menu().CloseQuestion();
    Platform& platform = PLATFORM();
    // The player agreed to erase the card the question was about. A card put in since (even
    // the same one put back) is another insertion, which the checks never looked at: it is
    // not touched. An empty slot is said as the checks say it.
    const uint64_t insertion = askedInsertion.exchange(0);
    const uint64_t inSlot = platform.CardInsertion();
    if (inSlot != 0 && inSlot != insertion) {
        WarnCardChanged();
        return;
    }
    // That card as it is now: it may have been mounted elsewhere or lost its mount meanwhile.
    if (!MayFormat(platform))
        return;
    Menu().PleaseWait();

    // One act on the card in the slot: once erased it gets its layout and version file, even
    // where the program's own files may not be written (another card than the one read,
    // saving disabled); the restart question then follows as for any new card.
    const FormatOutcome outcome = [&platform, insertion] {
        const CardWriteGate::Format format(insertion);
        return RunFormatSteps(platform, insertion);
    }();
    if (!outcome.failed.empty()) {
        WarnFormatFailed(platform, outcome, insertion);
        return;
    }
    Menu().QueueMessage({"Format & Dirs Created!"}, "info");

    // The menu reacts as to a newly inserted card: it asks for a restart. The flag the menu
    // watches is raised last, so the display thread never sees it with stale companions (and
    // takes the new card for a removed one).
    if (cardFormatted)
        cardFormatted();
}
