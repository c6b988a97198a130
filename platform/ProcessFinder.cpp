/*
 * Each query walks the numeric folders under procRoot anew and keeps the processes of our user
 * whose executable name equals the wanted one. Find builds that list from ExecutableName and, when
 * other instances are to be spared, from ParentPid. EndAll signals what Find returns and asks Find
 * again until the list is empty or the rounds run out, so its answer rests on a new look, not on
 * remembered pids. A process may end between two reads; a failed read then means no match.
 */
#include "platform/ProcessFinder.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string BaseName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWhole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool AllDigits(const char* s)
{
    // Without this test an empty string would skip the loop and count as a number.
    if (!*s)
        return false;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

} // namespace

std::string ProcessFinder::ExecutableName(pid_t pid) const
{
    const std::string dir = procRoot + "/" + std::to_string(pid);
    char buf[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string target(buf, static_cast<size_t>(n));
        // The kernel adds this suffix once the running program's file was unlinked, for example by
        // a rebuild. Cutting it lets the old process still match.
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        return BaseName(target);
    }
    std::string cmdline;
    // Arguments in cmdline are separated by zero bytes, so the text up to the first one is
    // argv[0].
    if (ReadWhole(dir + "/cmdline", cmdline) && !cmdline.empty()) {
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (!argv0.empty())
            return BaseName(argv0);
    }
    std::string comm;
    if (ReadWhole(dir + "/comm", comm)) {
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
            comm.pop_back();
        return comm;
    }
    return std::string();
}

pid_t ProcessFinder::ParentPid(pid_t pid) const
{
    std::string stat;
    if (!ReadWhole(procRoot + "/" + std::to_string(pid) + "/stat", stat))
        return -1;
    // "<pid> (<comm>) <state> <ppid> ..."; comm may hold blanks and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // For "7 (a) b) S 1 7" the last parenthesis leaves " S 1 7", which reads as state S and parent
    // 1.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = -1;
    if (!(rest >> state >> ppid))
        return -1;
    return static_cast<pid_t>(ppid);
}

std::vector<pid_t> ProcessFinder::Find(const std::string& exeName) const
{
    std::vector<pid_t> found;
    if (!IsPlainName(exeName))
        return found;
    DIR* d = ::opendir(procRoot.c_str());
    if (!d)
        return found;
    const pid_t self = ::getpid();
    const uid_t me = ::geteuid();
    // Left empty, this switches the parent rule below off.
    const std::string ownExe =
        !spareOtherInstances ? std::string() : !ownExecutable.empty() ? ownExecutable : ExecutableName(self);
    while (dirent* e = ::readdir(d)) {
        if (!AllDigits(e->d_name))
            continue;
        long v = std::strtol(e->d_name, nullptr, 10);
        if (v <= 1 || v > 0x7fffffffL)
            continue;
        pid_t pid = static_cast<pid_t>(v);
        if (pid == self)
            continue;
        const std::string dir = procRoot + "/" + e->d_name;
        struct stat st;
        // A failing stat means the process ended after it was listed.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        // Skip zombies: they have ended already and only wait for their parent.
        std::string stat;
        if (ReadWhole(dir + "/stat", stat)) {
            auto close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
                continue;
        }
        if (ExecutableName(pid) != exeName)
            continue;
        if (!ownExe.empty()) {
            const pid_t parent = ParentPid(pid);
            // Our own children and orphans adopted by pid 1 are not spared.
            if (parent > 1 && parent != self && ExecutableName(parent) == ownExe)
                continue;
        }
        found.push_back(pid);
    }
    ::closedir(d);
    return found;
}

bool ProcessFinder::EndAll(const std::string& exeName) const
{
    // Tested here as well as in Find, whose empty list for such a name would otherwise read as
    // "none left".
    if (!IsPlainName(exeName)) {
        LogWarning("refusing to end processes named \"%s\": not a plain name", exeName.c_str());
        return false;
    }
    std::vector<pid_t> left = Find(exeName);
    for (int round = 0; round < maxRounds && !left.empty(); ++round) {
        // With the defaults, SIGTERM goes out once and SIGKILL up to three times, each followed by
        // about 300 ms of waiting.
        const int sig = round == 0 ? SIGTERM : SIGKILL;
        for (pid_t pid : left)
            if (pid > 1)
                ::kill(pid, sig);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMsPerRound);
        // The list is refreshed at least once per round, even with a wait of 0.
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            left = Find(exeName);
        } while (!left.empty() && std::chrono::steady_clock::now() < until);
    }
    if (left.empty())
        return true;
    std::string pids;
    for (pid_t pid : left)
        pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    LogWarning("could not end %s (pid %s)", exeName.c_str(), pids.c_str());
    return false;
}
