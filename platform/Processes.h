// The machine's running processes as /proc lists them, by parent: for what a program started
// and must end or wait for (a benchmark's stopped run), and for the tests that look at what a
// run left running.
#pragma once

#include <map>
#include <sys/types.h>
#include <vector>

// Every running process with its parent; zombies, which have ended, are left out.
std::map<pid_t, pid_t> RunningProcessParents();
// The running processes `parent` started.
std::vector<pid_t> RunningChildrenOf(pid_t parent);
