// Starting a child program with its standard descriptors set up and no other descriptor of
// ours: files opened without close-on-exec (streams cannot ask for it) must not reach a
// program that may outlive them, such as a companion holding a file on the card open after
// the card is to be unmounted.
//
// Where the C library has posix_spawn_file_actions_addclosefrom_np (glibc 2.34) the child is
// started by posix_spawn with the set-up and that action. Where it has not (the image's older
// C library; cmake/Fallbacks.cmake chooses) it is started by vfork, and the child itself sets
// up its descriptors and closes each one above 2 that /proc/self/fd lists (every one up to
// the descriptor limit without /proc) before it runs the program: the child's table is the
// copy made at the vfork, so a descriptor another thread opens meanwhile is not in it.
#pragma once

#include <sys/types.h>
#include <csignal>
#include <vector>

// One of the child's standard descriptors, set up in list order.
struct ChildFd {
    int target = 0;      // 0, 1 or 2
    int source = -1;     // dup2(source, target) when >= 0 ...
    int nullFlags = 0;   // ... else /dev/null opened with these flags
};

// Starts `file` (looked up in our PATH when `searchPath` and it has no '/') with `argv` and the
// environment `envp` (both ending with nullptr), its standard descriptors set up as `fds`
// says, with our signal mask plus `blocked` (when given). The pid, or -1 with `error` the errno
// of the failure, a failed exec included; once starts are closed (ChildStartScope.h), -1 with
// ECANCELED.
pid_t StartChild(const char* file, bool searchPath, char* const argv[], char* const envp[],
                 const std::vector<ChildFd>& fds, int& error, const sigset_t* blocked = nullptr);
