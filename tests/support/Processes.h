// What a run started and left running, from the machine's process table.
#pragma once

#include <sys/types.h>
#include <vector>

// The processes `parent` started that are still running (zombies, which have ended, are not).
std::vector<pid_t> ChildrenOf(pid_t parent);
// Those, the processes they started, and so on.
std::vector<pid_t> DescendantsOf(pid_t parent);
