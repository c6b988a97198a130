/*
 * Compares what a process has open or mapped with a set of files, by device and inode and also by
 * path. IdentitiesBelow has to run while the folder can still be reached at its path; FilesHeld
 * can then recognise the files after a rename.
 */
#include "support/HeldFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

bool Below(const std::string& path, const std::vector<std::string>& folders)
{
    // The added slash keeps "/media/a" from matching "/media/ab/x"; the folder itself does not
    // match either.
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& f) { return path.rfind(f + "/", 0) == 0; });
}

} // namespace

std::set<FileIdentity> IdentitiesBelow(const std::string& folder)
{
    std::set<FileIdentity> ids;
    std::error_code ec;
    // A missing folder gives an empty set, and an error on the way ends the walk with what was
    // found so far.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ids.insert({st.st_dev, st.st_ino});
    }
    return ids;
}

std::vector<std::string> FilesHeld(pid_t pid, const std::set<FileIdentity>& ids,
                                   const std::vector<std::string>& folders)
{
    std::vector<std::string> held;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
        // A descriptor may close after it was listed; the error code then leaves the target empty
        // instead of throwing.
        std::error_code gone;
        const std::string target = fs::read_symlink(fd.path(), gone).string();
        struct stat st {};
        // stat follows the /proc link to the open file itself, so it works for a renamed or
        // deleted file.
        const bool known = ::stat(fd.path().c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino});
        if (known || Below(target, folders))
            held.push_back(std::to_string(pid) + " fd " + fd.path().filename().string() + ": " + target);
    }
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
        // address perms offset major:minor inode path
        std::istringstream in(line);
        std::string address, perms, offset, device, path;
        unsigned long long inode = 0;
        in >> address >> perms >> offset >> device >> inode;
        // Reads the rest of the line, so a path with spaces stays whole.
        std::getline(in >> std::ws, path);
        const size_t colon = device.find(':');
        if (colon == std::string::npos)
            continue;
        // The numbers are hexadecimal: "b3:02" is major 179, minor 2.
        const dev_t dev = makedev(std::stoul(device.substr(0, colon), nullptr, 16),
                                  std::stoul(device.substr(colon + 1), nullptr, 16));
        // Inode 0 marks a mapping without a file.
        if ((inode != 0 && ids.count({dev, static_cast<ino_t>(inode)})) || Below(path, folders))
            held.push_back(std::to_string(pid) + " map: " + line);
    }
    return held;
}
