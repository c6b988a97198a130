// The System V objects a run of the program (or a benchmark) made in the simulator. A run
// keeps a channel's semaphore set and its block under one key of its pid's (bit 30, the pid
// from bit 6, a count of the run's channels below), both made with IPC_EXCL: it passes over a
// key where either is there already. A block records the process that made it, a set does
// not; so a block is the run's when it is under one of the run's keys, made and owned by our
// user, and made by the run's pid, and a set is the run's when the run's block is under its
// key. What else is under those keys is not the run's: another user's objects, and our own
// user's left by a run that had the pid before (killed before a start removed them) or made
// by a run that has it in another pid namespace.
//
// That tells what a run holds while it runs. What it left after its end is counted by the keys
// it held (support/RunKeys.h): every set and block of our user under them, a set without its
// block too.
#pragma once

#include <set>
#include <sys/types.h>
#include <vector>

// The ids of the run's semaphore sets (`semaphores`) or blocks.
std::vector<int> SysVObjectsOf(pid_t pid, bool semaphores);
// How many semaphore sets and blocks the run made that are still there.
int SysVObjectsOf(pid_t pid);
// The simulator's key of run `pid`'s channel `count` (0 to 63), the run's first channel's
// at 0.
int SimKeyOf(pid_t pid, int count);

// The keys under which run `pid` has a block of its own now.
std::set<int> SimKeysHeldBy(pid_t pid);
// The ids of every set (`semaphores`) or block of our user under one of `keys`, whoever made
// it.
std::vector<int> SysVObjectsUnder(const std::set<int>& keys, bool semaphores);
int SysVObjectsUnder(const std::set<int>& keys);

struct SysVObject {
    bool semaphores;
    int key;
    int id;
};
// The sets and blocks under run `pid`'s keys: of any user, or (`oursOnly`) made and owned by
// ours.
std::vector<SysVObject> SysVObjectsUnderKeysOf(pid_t pid, bool oursOnly);
