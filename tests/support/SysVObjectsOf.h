// The System V objects a run of the program (or a benchmark) made in the simulator: under the
// simulator's keys of its pid, made and owned by our user, and a block also made by that
// process. Another user's objects under those keys (left by a run of theirs that had the pid,
// which the run passes over) are not the run's.
#pragma once

#include <sys/types.h>
#include <vector>

// The ids of the run's semaphore sets (`semaphores`) or blocks.
std::vector<int> SysVObjectsOf(pid_t pid, bool semaphores);
// How many semaphore sets and blocks the run made that are still there.
int SysVObjectsOf(pid_t pid);
