#include "support/Processes.h"

#include "platform/Processes.h"

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    return RunningChildrenOf(parent);
}

std::vector<pid_t> DescendantsOf(pid_t parent)
{
    return RunningDescendantsOf(parent);
}
