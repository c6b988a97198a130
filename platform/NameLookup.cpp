#include "platform/NameLookup.h"

#include "platform/FileHandle.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


// The first name `folder` lists but "." and "..": "" for an empty folder; false with errno set
// where the listing cannot be read.
bool FirstListedName(int folder, std::string* name)
{
    name->clear();
    // The listing reads through a descriptor of its own, which closedir closes.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        const int err = errno;
        if (listed >= 0)
            ::close(listed);
        errno = err;
        return false;
    }
    bool read = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            read = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            *name = entry->d_name;
            break;
        }
    }
    const int err = errno;
    ::closedir(dir);
    errno = err;
    return read;
}

}  // namespace

NameLookup LookUpNameIn(int folder, const std::string& name, std::string* why, bool* isFolder)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (isFolder)
            *isFolder = S_ISDIR(st.st_mode);
        return NameLookup::Taken;
    }
    if (errno == ENOENT)
        return NameLookup::Free;
    if (why)
        *why = name + ": " + std::strerror(errno);
    return NameLookup::Unknown;
}

NameLookup LookUpName(const std::string& path, std::string* why, bool* isFolder)
{
    return LookUpNameIn(AT_FDCWD, path, why, isFolder);
}

int FirstFreeNumber(int from, int last, const std::function<NameLookup(int n, std::string* why)>& look,
                    std::string* why)
{
    if (why)
        why->clear();
    for (int n = from; n <= last; ++n) {
        switch (look(n, why)) {
        case NameLookup::Free:
            return n;
        case NameLookup::Unknown:
            return 0;
        case NameLookup::Taken:
            break;
        }
    }
    return 0;
}

int FolderSearchError(const std::string& folder)
{
    const FileHandle opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!opened)
        return errno;
    std::string name;
    if (!FirstListedName(opened.Get(), &name))
        return errno;
    // In an empty folder any name will do: one that is not there answers "not there" from a
    // folder that can be searched, and is looked up all the same (not so ".", which the kernel
    // answers itself).
    if (LookUpNameIn(opened.Get(), name.empty() ? "lumagen" : name) == NameLookup::Unknown)
        return errno;
    return 0;
}
