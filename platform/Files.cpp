#include "platform/Files.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/CardWriteGate.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace {

// The target "<name>" of a temporary file of WriteFileAtomic, "<name>.tmp<pid>_<count>", that
// its process left when it was killed; "" for any other name.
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
    if (pid == ::getpid())
        return std::string();  // one of ours, perhaps being written right now
    // A writer that still runs keeps its file; one that was killed left it behind.
    if (::kill(pid, 0) == 0 || errno != ESRCH)
        return std::string();
    return name.substr(0, at);
}

}  // namespace

void RemoveWriteLeftovers(const std::string& folder)
{
    RemoveWriteLeftoversOf(folder, [](const std::string&) { return true; });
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

bool WriteFileAtomic(const std::string& path, const std::string& data)
{
    if (path.empty() || !CardWriteGate::Pass(path))
        return false;
    fs::path target(path);
    // A configuration lookup that failed answers this text instead of a path; never create
    // a file of that name.
    if (target.filename() == "Config File Not Found in XML") {
        LogWarning("not written: configuration file not listed in file_reference.xml");
        return false;
    }
    // Leftovers of a save that was killed are removed whenever the folder is written.
    RemoveWriteLeftovers(target.parent_path().empty() ? std::string(".") : target.parent_path().string());
    // Unique per process and per call, so two threads saving the same file never share it.
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    // Make sure the bytes are on the card before the rename makes them visible.
    if (FILE* f = std::fopen(tmp.c_str(), "rb")) {
        ::fsync(fileno(f));
        std::fclose(f);
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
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
