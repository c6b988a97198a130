/*
 * Process relations come from one pass over /proc/<pid>/stat that maps each pid to its parent. The
 * child and descendant queries each take a new pass and search it by value, so two calls may see
 * different processes. The files a process holds are read separately, from its fd links and its
 * maps.
 */
#include "platform/Processes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

std::map<pid_t, pid_t> RunningProcessParents()
{
    std::map<pid_t, pid_t> parentOf;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        if (name.empty() || !std::all_of(name.begin(), name.end(), digit))
            continue;
        // The state and the parent follow the name in parentheses, which may hold blanks and
        // parentheses itself.
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        // A process gone since the listing leaves stat empty and is passed over here. In "7 (a b)
        // S 1 7" the parenthesis is at 6, so the text from 8 on is "S 1 7".
        if (close == std::string::npos || close + 2 > stat.size())
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && state != 'Z')
            parentOf[static_cast<pid_t>(std::stol(name))] = ppid;
    }
    return parentOf;
}

std::vector<pid_t> RunningChildrenOf(pid_t parent)
{
    std::vector<pid_t> out;
    for (const auto& [pid, ppid] : RunningProcessParents())
        if (ppid == parent)
            out.push_back(pid);
    return out;
}

std::vector<pid_t> RunningDescendantsOf(pid_t root)
{
    const std::map<pid_t, pid_t> parentOf = RunningProcessParents();
    std::vector<pid_t> out{root};
    // The list grows while it is walked, hence an index and not an iterator. If 10 started 11 and
    // 11 started 12, it goes {10}, {10, 11}, {10, 11, 12}; the root is then dropped.
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : parentOf)
            if (ppid == out[i])
                out.push_back(pid);
    out.erase(out.begin());
    return out;
}

std::vector<std::string> FilesHeldBy(pid_t pid)
{
    std::vector<std::string> held;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
        std::error_code gone;  // closed since the listing
        const fs::path target = fs::read_symlink(fd.path(), gone);
        // Pipes and sockets have link texts such as "socket:[123]", which are not absolute and
        // drop out.
        if (!gone && target.is_absolute())
            held.push_back(target.string());
    }
    // address perms offset device inode path: only mappings of a file have the path.
    std::ifstream maps(proc + "/maps");
    // A file mapped in several pieces has a line for each, so its path can appear more than once
    // in the result.
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find(" /");
        if (path != std::string::npos)
            held.push_back(line.substr(line.find_first_not_of(' ', path)));
    }
    return held;
}
