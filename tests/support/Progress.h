// Tells a hang from a slow machine. A test that waits on a run or a process gives up only once
// what it watches (a run's frame counter, a process's CPU time) has shown the same value for
// Progress::kSpan, however long the wait has taken in all: a loaded machine slows progress, it
// does not stop it. CTest's own limit stays the last resort.
#pragma once

#include <chrono>
#include <climits>
#include <functional>
#include <vector>

#include <sys/types.h>

class Progress {
public:
    static constexpr std::chrono::seconds kSpan{120};

    // True once `value` has not changed for kSpan of these calls.
    bool Stalled(long long value);

private:
    long long last = LLONG_MIN;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

// A process that is there and not a zombie.
bool Running(pid_t pid);

// The CPU time the processes still there have used so far, in clock ticks.
long long CpuTicks(const std::vector<pid_t>& pids);

// Waits until none of `pids` runs (polling); false when those still running sat idle, using no
// CPU time, for Progress::kSpan first. A process that ends is not reaped here.
bool WaitUntilEnded(const std::vector<pid_t>& pids);

// Waits (polling) until `done` holds while process `pid` works towards it; false when the
// process ended, or sat idle for Progress::kSpan, first.
bool WaitWhileWorking(pid_t pid, const std::function<bool()>& done);

// Waits (polling every `poll`) for a step of this process's own threads, one that takes them
// milliseconds, until `done` holds; false when it still does not after Progress::kSpan. This
// process's CPU time tells nothing here (the poll itself uses it), so the limit is the span
// that tells a hang elsewhere, never a guess of how long the step takes on a busy machine.
bool WaitForOwnThreads(const std::function<bool()>& done,
                       std::chrono::microseconds poll = std::chrono::milliseconds(2));
