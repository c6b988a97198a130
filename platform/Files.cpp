#include "platform/Files.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/CardWriteGate.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// The temporary files this process is writing right now (their names: "<name>.tmp<pid>_<n>"
// is unique in the process). A file of that form with this process's number that is not one
// of them was left by an earlier process that had the same number: on the instrument a start
// after a power cut often gets the same one.
std::mutex& WritingMutex()
{
    static std::mutex m;
    return m;
}
std::set<std::string>& Writing()
{
    static std::set<std::string> names;
    return names;
}

bool BeingWritten(const std::string& name)
{
    std::lock_guard<std::mutex> lock(WritingMutex());
    return Writing().count(name) != 0;
}

// Marks a temporary name as being written for as long as it lives.
class WritingName {
public:
    explicit WritingName(std::string n) : name(std::move(n))
    {
        std::lock_guard<std::mutex> lock(WritingMutex());
        Writing().insert(name);
    }
    ~WritingName()
    {
        std::lock_guard<std::mutex> lock(WritingMutex());
        Writing().erase(name);
    }
    WritingName(const WritingName&) = delete;
    WritingName& operator=(const WritingName&) = delete;

private:
    std::string name;
};

// What the kernel keeps of a thread, or of a process (its first thread), in
// /proc/<id>/status, readable for any user's, root's daemons too: the name it runs under
// ("lumagen"), its thread group, the process it belongs to (a process's is its own id),
// whether it has ended and the threads its process still has. An empty name and group 0
// where the file cannot be read.
struct TaskStatus {
    std::string name;
    pid_t group = 0;
    bool ended = false;  // a zombie, or dead: it runs no more
    long threads = 0;
};

TaskStatus ReadTaskStatus(const std::string& id)
{
    TaskStatus task;
    std::string status;
    if (!ReadWholeFile("/proc/" + id + "/status", status))
        return task;
    status.insert(0, "\n");  // every field then starts a line: "\n<key>:\t<value>\n"
    const auto field = [&status](const char* key) {
        const std::string tag = std::string("\n") + key + ":\t";
        const size_t at = status.find(tag);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + tag.size();
        return status.substr(from, status.find('\n', from) - from);
    };
    task.name = field("Name");
    task.group = static_cast<pid_t>(std::strtol(field("Tgid").c_str(), nullptr, 10));
    const std::string state = field("State");  // "Z (zombie)"
    task.ended = !state.empty() && (state[0] == 'Z' || state[0] == 'X');
    task.threads = std::strtol(field("Threads").c_str(), nullptr, 10);
    return task;
}

// Whether process `pid`, not this one, may be writing a temporary file: a running instance
// of this program (two programs on one card, as the simulator allows). The number in a
// leftover of a power cut comes from the boot before, and at this boot a daemon often holds
// it: a process of another name writes none of our files. Nor does a thread that is not its
// process's first: the kernel answers for a thread's id as for a process's, and an unnamed
// thread of this very program bears its name, but a writer names its files after its
// process. Nor does a process that was killed but that its parent has not collected yet (a
// zombie): its number stays taken, under its name, until then, and a start right after a kill
// finds it so. A process whose first thread alone has ended shows as a zombie too, and runs
// on in its other threads.
// Where the status cannot be read for a process that still runs, it is taken for a writer:
// nothing is removed on a guess.
bool AnotherInstanceRuns(pid_t pid)
{
    const auto runs = [pid] { return ::kill(pid, 0) == 0 || errno != ESRCH; };
    if (!runs())
        return false;
    const TaskStatus theirs = ReadTaskStatus(std::to_string(pid));
    if (theirs.name.empty())
        return runs();  // gone meanwhile, or unreadable
    if (theirs.group != pid || (theirs.ended && theirs.threads <= 1))
        return false;
    static const std::string self = ReadTaskStatus("self").name;
    return self.empty() || theirs.name == self;
}

// The target "<name>" of a temporary file of WriteFileAtomic, "<name>.tmp<pid>_<count>", that
// its process left when it was killed (or an earlier process with this one's number, when
// the power went); "" for any other name, and for one a running writer may still use.
std::string CutWriteTarget(const std::string& name)
{
    const size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at == 0)
        return std::string();
    const std::string rest = name.substr(at + 4);
    const size_t bar = rest.find('_');
    if (bar == std::string::npos || bar == 0 || bar > 9 || bar + 1 == rest.size())
        return std::string();
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != bar && (rest[i] < '0' || rest[i] > '9'))
            return std::string();
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, bar)));
    if (pid == ::getpid()) {
        if (BeingWritten(name))
            return std::string();
        return name.substr(0, at);
    }
    // A writer that still runs keeps its file; one that was killed left it behind.
    if (AnotherInstanceRuns(pid))
        return std::string();
    return name.substr(0, at);
}

// A file system that cannot sync a folder at all (EINVAL, ENOTSUP) writes its entries with
// the files; only a real failure of the sync counts, for a folder or a file.
bool SyncFd(int fd, std::string* why)
{
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP)
        return true;
    if (why)
        *why = std::strerror(errno);
    return false;
}

}  // namespace

bool SyncFolder(const std::string& folder, std::string* why)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    const bool ok = SyncFd(fd, why);
    ::close(fd);
    return ok;
}

namespace {

// Whether a folder just made under the card folder is on the card: where the card's mount
// went meanwhile it is in the bare mount point, and goes again.
bool FolderLanded(const std::string& folder)
{
    if (!CardWriteGate::UnderCard(folder))
        return true;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool landed = fd >= 0 && CardWriteGate::Landed(fd, folder, "created");
    if (fd >= 0)
        ::close(fd);
    if (!landed)
        ::rmdir(folder.c_str());
    return landed;
}

}  // namespace

bool MakeFolders(const std::string& folder, std::string* why, std::string* failed)
{
    if (folder.empty())
        return true;
    // From the top down: each folder made is an entry of its parent, synced before anything
    // is written into it.
    fs::path built;
    for (const fs::path& part : fs::path(folder)) {
        built /= part;
        if (part.empty() || part == "/" || part == "." || part == "..")
            continue;
        std::error_code ec;
        if (fs::is_directory(built, ec))
            continue;
        // The error is the creation's: a look afterwards at a folder that is not there would
        // answer "No such file or directory" for any cause.
        std::error_code there;
        const bool made = fs::create_directory(built, ec);
        if (!made && !fs::is_directory(built, there)) {
            if (why)
                *why = ec ? ec.message() : std::strerror(ENOTDIR);
            if (failed)
                *failed = built.string();
            return false;
        }
        if (made && !FolderLanded(built.string())) {
            if (why)
                *why = CardWriteGate::kNotMounted;
            if (failed)
                *failed = built.string();
            return false;
        }
        const fs::path parent = built.parent_path();
        std::string cannot;
        if (!SyncFolder(parent.empty() ? std::string(".") : parent.string(), &cannot)) {
            if (why)
                *why = "cannot sync " + parent.string() + ": " + cannot;
            if (failed)
                *failed = built.string();
            return false;
        }
    }
    return true;
}

bool MakeNewFolder(const std::string& folder, bool* taken, std::string* why)
{
    *taken = false;
    // mkdir checks and makes in one step: a folder made by another writer since the name was
    // chosen is never taken for this one.
    if (::mkdir(folder.c_str(), 0777) != 0) {
        *taken = errno == EEXIST;
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    if (!FolderLanded(folder)) {
        if (why)
            *why = CardWriteGate::kNotMounted;
        return false;
    }
    const fs::path parent = fs::path(folder).parent_path();
    std::string cannot;
    if (!SyncFolder(parent.empty() ? std::string(".") : parent.string(), &cannot)) {
        if (why)
            *why = "cannot sync " + parent.string() + ": " + cannot;
        return false;
    }
    return true;
}

bool SyncTree(const std::string& folder, std::string* why)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        // A single file copied.
        // Never waits on a FIFO put there.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        const bool ok = fd >= 0 && SyncFd(fd, why);
        if (fd < 0 && why)
            *why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        const fs::file_status st = it->symlink_status(kindEc);
        if (!fs::is_regular_file(st) && !fs::is_directory(st))
            continue;  // a link is its entry, synced with its folder
        const int kind = fs::is_directory(st) ? O_DIRECTORY : 0;
        const int fd = ::open(it->path().c_str(), O_RDONLY | kind | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !SyncFd(fd, why)) {
            if (fd < 0 && why)
                *why = it->path().string() + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        ::close(fd);
    }
    if (ec) {
        if (why)
            *why = ec.message();
        return false;
    }
    return SyncFolder(folder, why);
}

std::vector<std::string> RemoveWriteLeftoversOf(const std::string& folder,
                                                const std::function<bool(const std::string& target)>& targets)
{
    std::vector<std::string> removed;
    if (!CardWriteGate::Refusal(folder).empty())
        return removed;  // not a card this program may change
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        if (!it->is_regular_file(kindEc) || it->is_symlink(kindEc))
            continue;
        const std::string name = it->path().filename().string();
        const std::string target = CutWriteTarget(name);
        if (target.empty() || !targets(target))
            continue;
        std::error_code rmEc;
        if (fs::remove(it->path(), rmEc) && !rmEc)
            removed.push_back(name);
    }
    return removed;
}

namespace {

// Renames `from` to `to` where no file is at `to` (the kernel checks and renames in one step);
// false with errno EEXIST where one is. A file system that cannot rename so (EINVAL) is looked
// at first instead: only a writer of this very moment could come between.
bool RenameNoReplace(const fs::path& from, const fs::path& to)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool WriteAtomically(const std::string& path, const std::string& data, bool* refused, std::string* why, bool* taken);

}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& data, bool* refused, std::string* why)
{
    return WriteAtomically(path, data, refused, why, nullptr);
}

bool WriteNewFileAtomic(const std::string& path, const std::string& data, bool* taken, bool* refused,
                        std::string* why)
{
    static bool unused;
    return WriteAtomically(path, data, refused, why, taken ? taken : &unused);
}

namespace {

// `taken` null: the file replaces any of its name; else it must be new, and `taken` tells one
// found there.
bool WriteAtomically(const std::string& path, const std::string& data, bool* refused, std::string* why, bool* taken)
{
    if (taken)
        *taken = false;
    // The system's words for a failed step, taken before the clean-up after it changes errno.
    const auto failed = [why](int err) {
        if (why)
            *why = std::strerror(err);
        return false;
    };
    if (refused)
        *refused = false;
    if (path.empty())
        return false;
    if (!CardWriteGate::Pass(path)) {
        if (refused)
            *refused = true;
        return false;
    }
    fs::path target(path);
    // A configuration lookup that failed answers this text instead of a path; never create
    // a file of that name.
    if (target.filename() == "Config File Not Found in XML") {
        LogWarning("not written: configuration file not listed in file_reference.xml");
        return false;
    }
    const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    // What a killed save of this same file left; a file of any other name is not ours to
    // remove.
    const std::string own = target.filename().string();
    for (const std::string& removed :
         RemoveWriteLeftoversOf(folder, [&own](const std::string& of) { return of == own; }))
        LogWarning("removed %s/%s, left by a save that was cut short", folder.c_str(), removed.c_str());
    // Unique per process and per call, so two threads saving the same file never share it.
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    const WritingName writing(tmp.filename().string());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return failed(errno);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            const int err = errno;
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return failed(err);
        }
    }
    // Make sure the bytes are on the card before the rename makes them visible.
    std::error_code ec;
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    // The card's mount may have gone since the gate let the write through: a file in the bare
    // mount point is not saved, and goes.
    const bool landed = fd < 0 || CardWriteGate::Landed(fd, path);
    const bool synced = landed && fd >= 0 && ::fsync(fd) == 0;
    const int syncError = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced) {
        fs::remove(tmp, ec);
        if (!landed) {
            if (refused)
                *refused = true;
            return false;
        }
        return failed(syncError);
    }
    if (taken) {
        if (!RenameNoReplace(tmp, target)) {
            const int err = errno;
            fs::remove(tmp, ec);
            if (err != EEXIST)
                return failed(err);
            *taken = true;
            return false;
        }
    } else {
        fs::rename(tmp, target, ec);
        if (ec) {
            const int err = ec.value();
            fs::remove(tmp, ec);
            return failed(err);
        }
    }
    // The rename is only an entry of the folder: on the card's FAT it can stay in memory for
    // tens of seconds, and a power cut then brings back the old file. Whoever tells the
    // player "saved" hears it only after the folder is on the card.
    std::string unsynced;
    if (!SyncFolder(folder, &unsynced)) {
        LogWarning("%s is written but its folder could not be synced (%s): it may not survive a power cut",
                   path.c_str(), unsynced.c_str());
        if (why)
            *why = unsynced;
        return false;
    }
    return true;
}

}  // namespace

bool ReadableRegularFile(const std::string& path, size_t maxBytes, std::string* tooLarge)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st))
        return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return false;
    if (size > maxBytes) {
        char why[160];
        std::snprintf(why, sizeof why, "%ju bytes, more than such a file can be (%zu)", size, maxBytes);
        if (tooLarge)
            *tooLarge = why;
        else
            LogWarning("%s is %s; not read", path.c_str(), why);
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes)
{
    out.clear();
    if (!ReadableRegularFile(path, maxBytes))
        return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

const char* const kNotARegularFile = "not a regular file";

bool NotARegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

FILE* OpenRegularFile(const std::string& path, bool* notRegular)
{
    if (notRegular)
        *notRegular = false;
    if (NotARegularFile(path)) {
        if (notRegular)
            *notRegular = true;
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    FILE* f = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f)
        ::close(fd);
    return f;
}

std::string CannotReadReason(const std::string& path, bool* missing)
{
    if (missing)
        *missing = false;
    // Opened, not just looked at: a file can be listed and still refuse to open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (missing)
            *missing = err == ENOENT || err == ENOTDIR;
        return std::strerror(err);
    }
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        return std::strerror(err);
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return std::string();
}
