#include "SizedRead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A size as a player reads it, rounded up so that a file just past a limit never shows as
// the limit itself: "65 KB", "1536 MB".
std::string SizeText(unsigned long long bytes)
{
    const unsigned long long kb = (bytes + 1023) / 1024;
    if (kb < 10 * 1024)
        return std::to_string(kb) + " KB";
    return std::to_string((bytes + (1ull << 20) - 1) >> 20) + " MB";
}

}  // namespace

bool NotARegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool ReadSized(const std::string& path, size_t limit, const char* what, std::string& out, std::string& error)
{
    if (NotARegularFile(path)) {
        error = kNotARegularFile;
        return false;
    }
    // Opened without waiting and checked again on what was opened: a FIFO swapped in after
    // the look above must not hold the round.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the file";
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = kNotARegularFile;
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        error = "file of " + SizeText(static_cast<unsigned long long>(st.st_size)) + ", over " + what;
        return false;
    }
    // Room for the file as the stat found it and one byte more, which tells a file that grew
    // since: the room then grows, never past one byte over the limit (a font's limit is large
    // enough that room for it at every read would cost).
    out.assign(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() > limit)
                break;
            out.resize(std::min(out.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    if (out.size() > limit) {
        out.clear();
        error = std::string("file over ") + what;
        return false;
    }
    return true;
}
