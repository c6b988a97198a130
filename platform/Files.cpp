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
#include <dirent.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/CardWriteGate.h"
#include "platform/FileHandle.h"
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

namespace {

// The folder at `path` ("." for an empty one), opened to make, rename and sync entries in it.
FileHandle OpenFolder(const std::string& path)
{
    return FileHandle(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool SyncFolder(const std::string& folder, std::string* why)
{
    const FileHandle opened = OpenFolder(folder);
    if (!opened) {
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    return SyncFd(opened.Get(), why);
}

bool SyncFolder(int folder, std::string* why)
{
    return SyncFd(folder, why);
}

namespace {

// Opens the folder `name` in `parent`, made there (mode 0777 less the umask) where no folder of
// that name is; `made` tells which. One made meanwhile by another writer is opened as it is.
// An invalid handle with errno set on failure: where something else has the name, the cause
// the making met ("File exists").
FileHandle OpenOrMakeFolder(int parent, const char* name, bool* made)
{
    *made = false;
    FileHandle folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder || (errno != ENOENT && errno != ENOTDIR))
        return folder;
    if (::mkdirat(parent, name, 0777) == 0)
        *made = true;
    else if (errno != EEXIST)
        return FileHandle();
    folder = FileHandle(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder && !*made && errno == ENOTDIR)
        errno = EEXIST;
    return folder;
}

// Whether the folder `name` just made in `parent`, open as `folder`, is on the card, where
// `path` (its path) is under the card folder: where the card's mount went meanwhile it is in
// the bare mount point, and goes again, through the parent it was made in (the path may show
// the card by now). The gate has said why it is not.
bool MadeFolderLanded(int parent, const char* name, const FileHandle& folder, const std::string& path)
{
    if (CardWriteGate::Landed(folder.Get(), path, "created"))
        return true;
    ::unlinkat(parent, name, AT_REMOVEDIR);
    return false;
}

}  // namespace

bool MakeFolders(const std::string& folder, std::string* why, std::string* failed)
{
    if (folder.empty())
        return true;
    const auto fail = [why, failed](const std::string& reason, const fs::path& at) {
        if (why)
            *why = reason;
        if (failed)
            *failed = at.string();
        return false;
    };
    // The deepest folder of the path that is there already, opened by its path; from there down
    // each folder is opened in the one above it: the folders checked are the ones made into,
    // whatever mount comes or goes at their paths meanwhile. Each folder made is an entry of its
    // parent, synced before anything is written into it.
    const fs::path whole(folder);
    std::vector<fs::path> parts;
    for (const fs::path& part : whole)
        if (!part.empty() && part != "/" && part != ".")
            parts.push_back(part);
    const auto prefix = [&whole, &parts](size_t count) {
        fs::path path = whole.is_absolute() ? fs::path("/") : fs::path();
        for (size_t i = 0; i < count; ++i)
            path /= parts[i];
        return path;
    };
    size_t there = parts.size();
    FileHandle parent = OpenFolder(prefix(there).string());
    while (!parent && there > 0)
        parent = OpenFolder(prefix(--there).string());
    if (!parent)
        return fail(std::strerror(errno), prefix(there).empty() ? fs::path(".") : prefix(there));
    fs::path built = prefix(there);
    for (size_t i = there; i < parts.size(); ++i) {
        const fs::path& part = parts[i];
        built /= part;
        bool made = false;
        FileHandle next = OpenOrMakeFolder(parent.Get(), part.c_str(), &made);
        // The error is the step's own: a look afterwards at a folder that is not there would
        // answer "No such file or directory" for any cause.
        if (!next)
            return fail(std::strerror(errno), built);
        if (made && !MadeFolderLanded(parent.Get(), part.c_str(), next, built.string()))
            return fail(CardWriteGate::kNotMounted, built);
        std::string cannot;
        if (made && !SyncFd(parent.Get(), &cannot)) {
            const fs::path above = built.parent_path();
            return fail("cannot sync " + (above.empty() ? std::string(".") : above.string()) + ": " + cannot, built);
        }
        parent = std::move(next);
    }
    return true;
}

bool MakeNewFolder(const std::string& folder, bool* taken, std::string* why)
{
    *taken = false;
    const auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    fs::path path(folder);
    if (!path.has_filename())
        path = path.parent_path();  // "<folder>/"
    const fs::path above = path.parent_path();
    const std::string name = path.filename().string();
    FileHandle parent = OpenFolder(above.string());
    if (!parent)
        return fail(std::strerror(errno));
    // mkdir checks and makes in one step: a folder made by another writer since the name was
    // chosen is never taken for this one.
    if (::mkdirat(parent.Get(), name.c_str(), 0777) != 0) {
        *taken = errno == EEXIST;
        return fail(std::strerror(errno));
    }
    const FileHandle made(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!made) {
        const int err = errno;
        ::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR);
        return fail(std::strerror(err));
    }
    if (!MadeFolderLanded(parent.Get(), name.c_str(), made, folder))
        return fail(CardWriteGate::kNotMounted);
    std::string cannot;
    if (!SyncFd(parent.Get(), &cannot))
        return fail("cannot sync " + (above.empty() ? std::string(".") : above.string()) + ": " + cannot);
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

namespace {

// RemoveWriteLeftoversOf in the open folder `folder`: its names listed and removed through it.
std::vector<std::string> RemoveWriteLeftoversIn(int folder,
                                                const std::function<bool(const std::string& target)>& targets)
{
    std::vector<std::string> removed;
    // The listing reads through a descriptor of its own, the folder's, from the start.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return removed;
    }
    ::rewinddir(dir);
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string target = CutWriteTarget(name);
        if (target.empty() || !targets(target))
            continue;
        // Regular files alone: a link is not followed, whatever its name.
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            leftovers.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : leftovers)
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            removed.push_back(name);
    return removed;
}

}  // namespace

std::vector<std::string> RemoveWriteLeftoversOf(const std::string& folder,
                                                const std::function<bool(const std::string& target)>& targets)
{
    if (!CardWriteGate::Refusal(folder).empty())
        return {};  // not a card this program may change
    const FileHandle opened = OpenFolder(folder);
    return opened ? RemoveWriteLeftoversIn(opened.Get(), targets) : std::vector<std::string>();
}

namespace {

std::atomic<void (*)(WriteStep, const std::string&)> writeStepHook{nullptr};

void AtWriteStep(WriteStep step, const std::string& path)
{
    if (void (*hook)(WriteStep, const std::string&) = writeStepHook.load())
        hook(step, path);
}

// The folder a file at `path` is in, as a path ("." for a bare name).
std::string FolderOf(const fs::path& path)
{
    return path.parent_path().empty() ? std::string(".") : path.parent_path().string();
}

}  // namespace

bool RenameNoReplace(int folder, const char* from, const char* to)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    struct stat st {};
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(folder, from, folder, to) == 0;
}

FileHandle OpenFolderOnCard(const std::string& path, const char* done, WriteStep step, bool* refused)
{
    *refused = false;
    AtWriteStep(step, path);
    const std::string folderPath = FolderOf(path);
    FileHandle folder = OpenFolder(folderPath);
    const int openError = errno;
    // A folder missing where the card's mount went after the gate (the bare mount point lacks
    // it): the gate has the card mounted again, once, or refuses the change as not mounted.
    if (!folder && openError == ENOENT && CardWriteGate::UnderCard(path)) {
        if (!CardWriteGate::Pass(path, done)) {
            *refused = true;
            return FileHandle();
        }
        folder = OpenFolder(folderPath);
    } else if (!folder) {
        errno = openError;  // the open's own cause, whatever the look at the path set
    }
    if (!folder)
        return folder;
    // The card's mount may have gone since the gate let the change through: the folder is then
    // the bare mount point's, and nothing is looked at or made in it.
    if (!CardWriteGate::Landed(folder.Get(), path, done)) {
        *refused = true;
        return FileHandle();
    }
    return folder;
}

namespace {

// Writes all of `data` to `fd`; false with errno set where a write fails (a full card, the
// file size limit).
bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A temporary file made in an open folder, removed through that folder unless it was renamed
// into place: whatever mount comes or goes at the folder's path, the file goes from where it
// was made.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name) : folder(folder), name(std::move(name)), writing(this->name) {}
    ~TemporaryFile()
    {
        file.Close();
        if (!kept && made && ::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
            LogWarning("the temporary file %s could not be removed: %s", name.c_str(), std::strerror(errno));
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes it, new: never a file that is there, nor through a link put in its place.
    bool Make()
    {
        file = FileHandle(::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        made = static_cast<bool>(file);
        return made;
    }
    int Fd() const { return file.Get(); }
    const char* Name() const { return name.c_str(); }
    // Closes the file; false with errno set where the close reports a failed write.
    bool Close() { return file.Close() == 0; }
    // It was renamed into place: nothing to remove.
    void Keep() { kept = true; }

private:
    int folder;
    std::string name;
    WritingName writing;
    FileHandle file;
    bool made = false;
    bool kept = false;
};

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
    const auto held = [refused] {
        if (refused)
            *refused = true;
        return false;
    };
    if (refused)
        *refused = false;
    if (path.empty())
        return false;
    if (!CardWriteGate::Pass(path))
        return held();
    const fs::path target(path);
    // A configuration lookup that failed answers this text instead of a path; never create
    // a file of that name.
    if (target.filename() == "Config File Not Found in XML") {
        LogWarning("not written: configuration file not listed in file_reference.xml");
        return false;
    }
    // The folder is looked up here, once: every later step acts on this folder, the one
    // checked, whatever mount comes or goes at its path meanwhile.
    bool offCard = false;
    const FileHandle folder = OpenFolderOnCard(path, "written", WriteStep::Passed, &offCard);
    if (offCard)
        return held();
    if (!folder)
        return failed(errno);
    const std::string folderPath = FolderOf(target);
    // What a killed save of this same file left; a file of any other name is not ours to
    // remove.
    const std::string own = target.filename().string();
    for (const std::string& removed :
         RemoveWriteLeftoversIn(folder.Get(), [&own](const std::string& of) { return of == own; }))
        LogWarning("removed %s/%s, left by a save that was cut short", folderPath.c_str(), removed.c_str());
    // Unique per process and per call, so two threads saving the same file never share it.
    static std::atomic<unsigned> counter{0};
    TemporaryFile tmp(folder.Get(),
                      own + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    if (!tmp.Make() || !WriteAll(tmp.Fd(), data))
        return failed(errno);
    AtWriteStep(WriteStep::Written, path);
    // Checked by what was written, never by its path: the mount may have gone after the
    // folder's check (the file is then on no mounted card) or come back over the bare mount
    // point (the path then shows the card, not this file).
    if (!CardWriteGate::Landed(tmp.Fd(), path))
        return held();
    // The bytes are on the card before the rename makes them visible.
    if (::fsync(tmp.Fd()) != 0 || !tmp.Close())
        return failed(errno);
    AtWriteStep(WriteStep::Checked, path);
    // Within the folder checked, never by path: with the card's mount gone by now the path leads
    // to the bare mount point, and the file stays on the card's file system all the same.
    const bool renamed = taken ? RenameNoReplace(folder.Get(), tmp.Name(), own.c_str())
                               : ::renameat(folder.Get(), tmp.Name(), folder.Get(), own.c_str()) == 0;
    if (!renamed) {
        if (taken && errno == EEXIST) {
            *taken = true;
            return false;
        }
        return failed(errno);
    }
    tmp.Keep();
    // The rename is only an entry of the folder: on the card's FAT it can stay in memory for
    // tens of seconds, and a power cut then brings back the old file. Whoever tells the
    // player "saved" hears it only after the folder is on the card.
    std::string unsynced;
    if (!SyncFd(folder.Get(), &unsynced)) {
        LogWarning("%s is written but its folder could not be synced (%s): it may not survive a power cut",
                   path.c_str(), unsynced.c_str());
        if (why)
            *why = unsynced;
        return false;
    }
    return true;
}

}  // namespace

void SetWriteStepHook(void (*hook)(WriteStep, const std::string& path))
{
    writeStepHook = hook;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, bool* refused, std::string* why)
{
    return WriteAtomically(path, data, refused, why, nullptr);
}

bool WriteNewFileAtomic(const std::string& path, const std::string& data, bool* taken, bool* refused,
                        std::string* why)
{
    bool unused = false;
    return WriteAtomically(path, data, refused, why, taken ? taken : &unused);
}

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

FileRead ReadFileIn(int folder, const std::string& name, std::string& out, size_t maxBytes)
{
    out.clear();
    // Looked at before it is opened: opening a FIFO waits for a writer, and a device may act on
    // being opened.
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, 0) != 0)
        return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotRegular;
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return FileRead::TooLarge;
    // What was opened is checked again: something else may have been put at the name meanwhile.
    const FileHandle file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    if (::fstat(file.Get(), &st) != 0)
        return FileRead::Failed;
    if (!S_ISREG(st.st_mode))
        return FileRead::NotRegular;
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return FileRead::TooLarge;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.clear();
            return FileRead::Failed;
        }
        if (n == 0)
            return FileRead::Read;
        out.append(buffer, static_cast<size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (out.size() > maxBytes) {
            out.clear();
            return FileRead::TooLarge;
        }
    }
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes)
{
    out.clear();
    return ReadableRegularFile(path, maxBytes) && ReadFileIn(AT_FDCWD, path, out, maxBytes) == FileRead::Read;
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
