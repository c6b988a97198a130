// The machine's running processes as /proc lists them, by parent, and the files they hold: for
// what a program started and must end or wait for (a benchmark's stopped run), for the
// simulator's pull of a card a process of the run holds a file of, and for the tests that look
// at what a run left running.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Every running process with its parent; zombies, which have ended, are left out.
std::map<pid_t, pid_t> RunningProcessParents();
// The running processes `parent` started.
std::vector<pid_t> RunningChildrenOf(pid_t parent);
// `root`'s running descendants: the processes it started, those they started, and so on.
std::vector<pid_t> RunningDescendantsOf(pid_t root);
// The paths of the files process `pid` holds open (/proc/<pid>/fd) or mapped (/proc/<pid>/maps),
// as the kernel names them now (a file renamed since it was opened is named where it is).
std::vector<std::string> FilesHeldBy(pid_t pid);
