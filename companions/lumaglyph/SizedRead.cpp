#include "SizedRead.h"

#include <fstream>
#include <sys/stat.h>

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

bool ReadSized(const std::string& path, size_t limit, const char* what, std::string& out, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot open the file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        error = "file of " + SizeText(static_cast<unsigned long long>(st.st_size)) + ", over " + what;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    // Read at most one byte past the limit: the file may have grown since the stat.
    out.assign(limit + 1, '\0');
    in.read(&out[0], static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<size_t>(in.gcount()));
    if (out.size() > limit) {
        out.clear();
        error = std::string("file over ") + what;
        return false;
    }
    return true;
}
