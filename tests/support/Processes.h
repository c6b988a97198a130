// What a run started and left running, from the machine's process table.
#pragma once

#include <sys/types.h>
#include <vector>

// A process told by its pid and its start time (clock ticks after boot, /proc/<pid>/stat):
// on a busy machine pids wrap within minutes, so a pid seen at the start of a long test may
// be another program's at its end.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start = 0;
    bool operator==(const ProcessId& o) const { return pid == o.pid && start == o.start; }
    bool operator!=(const ProcessId& o) const { return !(*this == o); }
};

// `pid` with its start time now; start 0 where no such process is there.
ProcessId IdentifyProcess(pid_t pid);
// Whether the process `id` names still runs: its pid is there, started at the same time, and
// it has not ended (a zombie has).
bool StillRuns(const ProcessId& id);

// The processes `parent` started that are still running (zombies, which have ended, are not).
std::vector<pid_t> ChildrenOf(pid_t parent);
// Those, the processes they started, and so on.
std::vector<pid_t> DescendantsOf(pid_t parent);
// The same, each told by its pid and start time (one that ended as it was read is left out).
std::vector<ProcessId> DescendantIdsOf(pid_t parent);
