#include "support/Processes.h"

#include "platform/Processes.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The fields of /proc/<pid>/stat after the name in parentheses, which may hold blanks and
// parentheses itself. Empty when the process is not there.
std::string StatAfterName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size())
        return std::string();
    return stat.substr(close + 2);
}

// The state letter and the start time (field 22 of the line, the 20th after the name).
bool StateAndStart(pid_t pid, char& state, unsigned long long& start)
{
    std::istringstream rest(StatAfterName(pid));
    std::string field;
    if (!(rest >> state))
        return false;
    for (int i = 2; i < 20; ++i)
        if (!(rest >> field))
            return false;
    return static_cast<bool>(rest >> start);
}

} // namespace

ProcessId IdentifyProcess(pid_t pid)
{
    char state = 0;
    unsigned long long start = 0;
    if (!StateAndStart(pid, state, start))
        return ProcessId {pid, 0};
    return ProcessId {pid, start};
}

bool StillRuns(const ProcessId& id)
{
    char state = 0;
    unsigned long long start = 0;
    return id.start != 0 && StateAndStart(id.pid, state, start) && start == id.start && state != 'Z';
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    return RunningChildrenOf(parent);
}

std::vector<pid_t> DescendantsOf(pid_t parent)
{
    return RunningDescendantsOf(parent);
}

std::vector<ProcessId> DescendantIdsOf(pid_t parent)
{
    std::vector<ProcessId> ids;
    for (pid_t p : RunningDescendantsOf(parent)) {
        const ProcessId id = IdentifyProcess(p);
        if (id.start != 0)
            ids.push_back(id);
    }
    return ids;
}
