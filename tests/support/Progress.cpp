/*
 * Waits by polling, with two ways to give up. The waits on other processes feed CPU ticks from
 * /proc into a Progress, whose timer restarts whenever the value differs; the wait on this
 * process's own threads has a fixed deadline instead.
 */
#include "support/Progress.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The fields of /proc/<pid>/stat after the process's name (which may hold blanks): its state
// first. Empty when the process is gone.
std::string StatAfterName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::string();
    // The last ')' ends the name, which may hold one itself; the state is two characters on, so "7
    // (a) b) S 1" gives "S 1".
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2);
}

}  // namespace

bool Progress::Stalled(long long value)
{
    const auto now = std::chrono::steady_clock::now();
    // Any difference counts, a fall too: the sum from CpuTicks drops when a process goes. The
    // first call normally lands here, as last starts at LLONG_MIN.
    if (value != last) {
        last = value;
        since = now;
    }
    return now - since >= kSpan;
}

bool Running(pid_t pid)
{
    const std::string fields = StatAfterName(pid);
    return !fields.empty() && fields[0] != 'Z';
}

long long CpuTicks(const std::vector<pid_t>& pids)
{
    long long ticks = 0;
    for (pid_t pid : pids) {
        // The state, then fields 4..13 of proc(5), then utime and stime.
        std::istringstream fields(StatAfterName(pid));
        std::string skipped;
        for (int i = 0; i < 11 && fields >> skipped; ++i) {
        }
        long long user = 0, system = 0;
        if (fields >> user >> system)
            ticks += user + system;
    }
    return ticks;
}

bool WaitUntilEnded(const std::vector<pid_t>& pids)
{
    Progress idle;
    while (std::any_of(pids.begin(), pids.end(), Running)) {
        if (idle.Stalled(CpuTicks(pids)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool WaitForOwnThreads(const std::function<bool()>& done, std::chrono::microseconds poll)
{
    const auto end = std::chrono::steady_clock::now() + Progress::kSpan;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

bool WaitWhileWorking(pid_t pid, const std::function<bool()>& done)
{
    Progress idle;
    while (!done()) {
        // Asks once more, since the process may have finished the work and ended after the loop's
        // check.
        if (!Running(pid) || idle.Stalled(CpuTicks({pid})))
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
