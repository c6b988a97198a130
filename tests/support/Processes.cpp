#include "support/Processes.h"

#include "platform/Processes.h"

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    return RunningChildrenOf(parent);
}

std::vector<pid_t> DescendantsOf(pid_t parent)
{
    const std::map<pid_t, pid_t> parentOf = RunningProcessParents();
    std::vector<pid_t> out{parent};
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : parentOf)
            if (ppid == out[i])
                out.push_back(pid);
    out.erase(out.begin());
    return out;
}
