#include "core/Utils.h"

#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NameLookup.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

const char version[] = "v4.4";
float resw = 720.0f;
float resh = 576.0f;
const unsigned char GLB_BLACK_BUFFER[kBlackBufferSize] = {};

// ---------------------------------------------------------------- text

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char* buf = nullptr;
    int n = vasprintf(&buf, fmt, ap);
    va_end(ap);
    if (n < 0 || !buf)
        return std::string();
    std::string s(buf, static_cast<size_t>(n));
    std::free(buf);
    return s;
}

std::vector<std::string> SplitString(const std::string& s, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.push_back(s);
        return pieces;
    }
    size_t start = 0;
    for (size_t at = s.find(separator, start); at != std::string::npos; at = s.find(separator, start)) {
        pieces.push_back(s.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(s.substr(start));
    return pieces;
}

int DetentSteps(const std::string& count)
{
    long n = 0;
    const char* first = count.data();
    const char* last = first + count.size();
    const auto [ptr, ec] = std::from_chars(first, last, n);
    if (first == last || ec != std::errc() || ptr != last)
        return 1;
    return static_cast<int>(n < 0 ? -n : n);
}

namespace {

// The length of the well-formed UTF-8 character at text[i], 0 when there is none.
size_t Utf8CharLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    size_t length = 0;
    unsigned int lowest = 0;
    unsigned int code = 0;
    if ((b & 0xE0) == 0xC0) {
        length = 2, lowest = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, lowest = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, lowest = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string ValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8CharLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string GLBMapNames(const std::string& name)
{
    if (name == "FBK")
        return "FBK1";
    return name;
}

// ---------------------------------------------------------------- SD card

namespace {

std::mutex& SDMutex()
{
    static std::mutex m;
    return m;
}

// Whether this thread holds the card's lock: the card gate, asked from within the card check,
// must not have the card check mount the card again (the check is doing so itself).
thread_local bool inCardCheck = false;

// The card's lock, marked on its thread.
class CardLock {
public:
    CardLock() : lock(SDMutex()) { inCardCheck = true; }
    ~CardLock() { inCardCheck = false; }
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

private:
    std::lock_guard<std::mutex> lock;
};

// The card gate's restorer: a writer that finds the card's own mount gone has the card check
// look at the slot, as the program's poll does, which mounts a card that stayed in again.
void RestoreCardMount()
{
    if (!inCardCheck)
        SDCardExists();
}

const bool restorerInstalled = [] {
    CardWriteGate::SetMountRestorer(&RestoreCardMount);
    return true;
}();

// What the card test remembers between calls.
int blkDevExists = -1;    // the block device's presence at the last call (-1: no call yet)
uint64_t insertion = 0;   // the card's insertion at the last call (Platform::CardInsertion)
uint64_t polledInsertion = 0;  // the insertion the presence poll last saw
int attemptWrite = 0;     // the performances folder was tried for this card
// The insertion the card check does not mount again while its own mount is not at the card
// folder: its mount failed (tried once an insertion), or the program unmounted it itself (a
// format), until the program mounts it (0: none).
uint64_t mountHeldOff = 0;
// The card folder's mounts as the last call left them where it could not let a dead one go
// (its unmount failed), and the insertion then in: not tried again at every call while both
// stay so.
std::vector<uint64_t> deadMountsKept;
uint64_t deadMountsKeptFor = 0;
// The insertion of a mounted card that lacks the performances folder, which this run may not
// make (it is not the card the program read): a card all the same, whose restart makes it.
uint64_t blankUnprepared = 0;
// The insertion whose mount the last call made and found undone as it was made: the card
// stayed in, and the next look mounts it again (0: none).
uint64_t mountPending = 0;

// Only on the card: a folder at the bare mount point is not the card's.
bool PerformancesExist()
{
    std::error_code ec;
    return PLATFORM().CardFolderMountsSeen().own && fs::is_directory(PATHS().sdcard + "/performances", ec);
}

// A card whose performances folder is there but cannot be read (its user left out by the
// mount's options, a card answering with I/O errors) holds no performance the program can open
// or make: it is no card to use, nor one to make the folder on.
bool PerformancesReadable()
{
    return FolderSearchError(PATHS().sdcard + "/performances") == 0;
}

enum class MountMade { Own, Undone, Failed };

// Mounts the card. Only a mount that failed holds further mounts off for this insertion: its
// command failed, or it made a mount that is not the card's own, as a line naming another
// device would. A mount that worked but is gone when looked at right after is lost, not
// failed: the system undid it as it was made (its removal of the card put back handled late),
// and the next look mounts the card again.
MountMade MountOnce(Platform& platform)
{
    const size_t deadBefore = platform.CardFolderMountsSeen().dead;
    const bool worked = platform.MountCard();
    const Platform::CardFolderMountsNow after = platform.CardFolderMountsSeen();
    if (after.own)
        return MountMade::Own;
    return !worked || after.dead > deadBefore ? MountMade::Failed : MountMade::Undone;
}

// The card check's memory of what a mount of the card `in` came to.
void RememberMount(MountMade made, uint64_t in)
{
    mountHeldOff = made == MountMade::Failed ? in : 0;
    mountPending = made == MountMade::Undone ? in : 0;
}

// How often the program's own mount (a format's) is made where the system undoes each as it is
// made: the system undoes one for each removal of a card put back that it handles late, and a
// few quick pulls queue a few; the format cannot wait for the next look.
constexpr int kMountTries = 3;

// "<card>" + the card-relative path, or "" when the path would leave the card.
std::string CardFolder(const std::string& relPathSD)
{
    const std::string root = PATHS().sdcard;
    std::string rel = relPathSD;
    if (rel.size() > root.size() && rel.compare(0, root.size(), root) == 0 && rel[root.size()] == '/')
        rel = rel.substr(root.size());
    std::istringstream in(rel);
    std::string part;
    while (std::getline(in, part, '/'))
        if (part == "..")
            return std::string();
    if (!rel.empty() && rel[0] != '/')
        rel = "/" + rel;
    return root + rel;
}

// The lazy unmount takes the mount the card folder shows: it runs again while `more` says so
// and each leaves fewer mounts there. One that fails, or leaves as many, ends it.
template <typename More>
void UnmountWhile(Platform& platform, More more)
{
    size_t mounts = platform.CardFolderMounts().size();
    while (more() && platform.UnmountCardLazy()) {
        const size_t left = platform.CardFolderMounts().size();
        if (left >= mounts)
            break;
        mounts = left;
    }
}

// Lets the card folder's dead mounts go: each reads nothing and hides what is under it. The
// card's own mount above one goes with it, and the card check mounts the card again. The
// folder's mounts as it leaves them.
Platform::CardFolderMountsNow LetGoDeadMounts(Platform& platform)
{
    const Platform::CardFolderMountsNow seen = platform.CardFolderMountsSeen();
    if (seen.dead == 0 || (insertion == deadMountsKeptFor && platform.CardFolderMounts() == deadMountsKept))
        return seen;
    UnmountWhile(platform, [&platform] { return platform.CardFolderMountsSeen().dead > 0; });
    return platform.CardFolderMountsSeen();
}

// The card's own mount at the card folder, whatever the folder held: dead mounts let go, then
// a newly seen card (or the first call) without its folder mounted, and looked at again, as
// the folder may be on the card and was only out of sight; so is a card in the slot whose own
// mount is not there (gone while it stayed in, as the system undid it or unmounted it at a
// pull the calls did not see, or let go as dead), unless its mount failed or the program
// unmounted it itself. Whether the performances folder is there now.
bool KeepCardMounted(Platform& platform, bool newlySeen)
{
    const Platform::CardFolderMountsNow seen = LetGoDeadMounts(platform);
    const bool deadLetGo = seen.dead == 0;
    bool perfExists = PerformancesExist();
    const bool mountGone = blkDevExists && mountHeldOff != insertion && !seen.own;
    if ((newlySeen && !perfExists) || mountGone) {
        RememberMount(MountOnce(platform), insertion);
        perfExists = PerformancesExist();
    }
    // A dead mount that would not go is under the card's mount now, if it mounted.
    deadMountsKept = deadLetGo ? std::vector<uint64_t>() : platform.CardFolderMounts();
    deadMountsKeptFor = deadLetGo ? 0 : insertion;
    return perfExists;
}

} // namespace

int PollCardPresence(std::atomic<int>& exists, std::atomic<int>& changed)
{
    const int answer = SDCardExists();
    int present = answer;
    bool reinserted = false;
    bool insertedUnusable = false;
    {
        const CardLock lk;
        // The card stayed in and its mount comes back at the next look: nothing to tell yet, and
        // nothing to take saving away for. That look says what changed meanwhile, if anything.
        if (!present && mountPending != 0 && mountPending == insertion)
            return answer;
        // A blank card put in is asked about as any other: the restart prepares it.
        if (!present && insertion != 0 && insertion == blankUnprepared)
            present = 1;
        reinserted = polledInsertion != 0 && insertion != polledInsertion;
        // A card put in that cannot be used: the panel says why, however it went in.
        insertedUnusable = !present && insertion != 0 && insertion != polledInsertion;
        polledInsertion = insertion;
    }
    if (present && exists.load() == 0) {
        exists = 1;
        changed = 1;
    } else if (!present && exists.load() == 1) {
        exists = 0;
        changed = 1;
    } else if (present && reinserted) {
        changed = 1;  // pulled and put in again between two polls: a card inserted
    } else if (insertedUnusable) {
        changed = 1;  // a card in, which is no card the program can use
    }
    return answer;
}

uint64_t SDCardInsertion()
{
    return PLATFORM().CardInsertion();
}

namespace {

// The card check itself (SDCardExists), under the card's lock.
int CheckCard()
{
    const CardLock lk;
    Platform& platform = PLATFORM();
    const int previous = blkDevExists;
    const uint64_t previousInsertion = insertion;
    insertion = platform.CardInsertion();
    blkDevExists = insertion != 0 ? 1 : 0;
    if (previous == -1)
        polledInsertion = insertion;  // the card the program starts with, which the start says
    // A card pulled and put in again since the last call is a newly seen card as well.
    const bool newlySeen = blkDevExists && (blkDevExists != previous || insertion != previousInsertion);
    if (newlySeen && previous != -1)
        attemptWrite = 0;
    mountPending = 0;  // only this call's mount, if it makes one, leaves the mount pending

    // The system unmounts a pulled card's mount itself, but not while a file on the card is
    // held open: that mount stays at the card folder, dead. It goes at the first call that
    // finds the card gone (and at the first call of a run without a card), and any dead mount
    // at every call that finds one: left by a card pulled and put back between two calls, or by
    // a run before this one.
    if (!blkDevExists && previous != 0)
        platform.UnmountCardLazy();
    bool perfExists = KeepCardMounted(platform, newlySeen);

    // Once per card: when it is mounted, give it the performances folder. A card whose mount is
    // pending gets its attempt at the look that mounts it.
    if (!attemptWrite && !perfExists && blkDevExists && mountPending == 0) {
        attemptWrite = 1;
        if (platform.IsCardMounted()) {
            // The program's own folder, which nobody asked to save: a card it may not change
            // is named on stderr only, the panel has the card's question to show. A card the
            // kernel took as read-only has its own line, which says all.
            const std::string folder = PATHS().sdcard + "/performances";
            const std::string refusal = CardWriteGate::Refusal(folder);
            if (refusal.empty())
                platform.MakeCardDir("/performances");
            else if (!platform.CardWriteProtected())
                LogWarning("%s not created: %s", folder.c_str(), refusal.c_str());
            perfExists = PerformancesExist();
            // A card put in later is asked about, whose restart prepares it; not one the
            // program starts with that the kernel took as read-only: a restart could not
            // prepare it either, and the start says why.
            if (!refusal.empty() && !perfExists && !(previous == -1 && platform.CardWriteProtected()))
                blankUnprepared = insertion;
        }
    }

    if (!blkDevExists && attemptWrite)
        attemptWrite = 0;  // the next card gets its own attempt
    return perfExists && PerformancesReadable() ? 1 : 0;
}

} // namespace

int SDCardExists()
{
    // Every card check is a look at the slot, whoever asks (the poll, a writer's restorer, a
    // save, the start): the platform takes each as it takes the poll's, so the simulator never
    // runs one between a frame's card actions and logs the first after them before it mounts
    // anything. The look is taken before the card's lock, never under it.
    int answer = 0;
    PLATFORM().LookAtSlot([&answer] { answer = CheckCard(); });
    return answer;
}

bool SDCardMountPending()
{
    const CardLock lk;
    return mountPending != 0 && mountPending == PLATFORM().CardInsertion();
}

int SDCardExistsLookingAgain(int looks)
{
    int answer = SDCardExists();
    for (int look = 1; !answer && look < looks && SDCardMountPending(); ++look)
        answer = SDCardExists();
    return answer;
}

bool MountSDCard()
{
    const CardLock lk;
    Platform& platform = PLATFORM();
    MountMade made = MountOnce(platform);
    for (int tries = 1; made == MountMade::Undone && tries < kMountTries; ++tries)
        made = MountOnce(platform);
    RememberMount(made, platform.CardInsertion());
    return made == MountMade::Own;
}

bool UnmountSDCard()
{
    const CardLock lk;
    Platform& platform = PLATFORM();
    // Run once whatever the table says (it answers an error for a card not mounted), then again
    // while a mount is left.
    platform.UnmountCardLazy();
    UnmountWhile(platform, [&platform] { return !platform.CardFolderMounts().empty(); });
    mountHeldOff = platform.CardInsertion();
    return platform.CardFolderMounts().empty();
}

void ResetSDCardState()
{
    const CardLock lk;
    blkDevExists = -1;
    insertion = 0;
    polledInsertion = 0;
    attemptWrite = 0;
    mountHeldOff = 0;
    deadMountsKept.clear();
    deadMountsKeptFor = 0;
    blankUnprepared = 0;
    mountPending = 0;
}

const std::vector<std::string>& StandardCardFolders()
{
    static const std::vector<std::string> folders = {
        "/glsl",       "/glsl/gen",  "/glsl/video", "/glsl/fx",           "/glsl/mix",       "/glsl/3d",
        "/glsl/fb",    "/glsl/3d_vert", "/glsl/single_audio", "/glsl/efx_audio", "/glsl/xy",  "/obj",
        "/images",     "/config",    "/performances", "/clips",           "/glsl/freq",      "/text",
        "/font",       "/glsl/img",  "/glsl/dly",   "/glsl/wipe",         "/glsl/rast",      "/glsl/rast_vert",
        "/glsl/vxy"};
    return folders;
}

void CheckCreateDirectorySD(const std::string& relPathSD, int bypassSDCheck)
{
    if (!bypassSDCheck && !SDCardExists())
        return;
    const std::string folder = CardFolder(relPathSD);
    if (folder.empty()) {
        LogWarning("refused to create \"%s\": it leaves the card", relPathSD.c_str());
        return;
    }
    std::error_code ec;
    if (fs::exists(folder, ec) || !CardWriteGate::Pass(folder, "created"))
        return;
    std::string why, failed;
    if (!MakeFolders(folder, &why, &failed)) {
        printd("cannot create %s: %s\n", failed.c_str(), why.c_str());
        return;
    }
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace, ec);
}

void CheckCreateDirectoryTrimFileSD(const std::string& filePath)
{
    const size_t slash = filePath.rfind('/');
    CheckCreateDirectorySD(slash == std::string::npos ? filePath : filePath.substr(0, slash), 0);
}

void CheckCreateDirectoriesSD(const std::string& additional, int bypassSDCheck)
{
    if (!bypassSDCheck && !SDCardExists())
        return;
    // No folder can be made on a card the kernel took as read-only: the one line that says the
    // card is read-only says all, where a refusal of each folder would be a line more.
    if (PLATFORM().CardWriteProtected())
        return;
    std::vector<std::string> folders = StandardCardFolders();
    if (!additional.empty())
        folders.push_back(additional);
    for (const auto& f : folders)
        CheckCreateDirectorySD(f, bypassSDCheck);
}

// ---------------------------------------------------------------- files

int CountFilesInDir(const std::string& path, const std::string& ext)
{
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return 0;
    int count = 0;
    while (dirent* e = ::readdir(d)) {
        const size_t len = std::char_traits<char>::length(e->d_name);
        if (len >= ext.size() && std::char_traits<char>::compare(e->d_name + len - ext.size(), ext.data(), ext.size()) == 0)
            ++count;
    }
    ::closedir(d);
    return count;
}

