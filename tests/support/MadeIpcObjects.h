// The System V objects (semaphore sets and blocks) a test made itself, and only those: each is
// made with IPC_EXCL, so it never is an object someone else left under the key, and removed by
// its id when this goes, also after a failed assertion, or at the end of the test program when
// the code under test ends it first (by the process that made them: a forked child leaves
// them to its parent). What else is under the keys, another user's too, is left as it is.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <sys/types.h>
#include <utility>
#include <vector>

class MadeIpcObjects {
public:
    MadeIpcObjects() = default;
    ~MadeIpcObjects();
    MadeIpcObjects(const MadeIpcObjects&) = delete;
    MadeIpcObjects& operator=(const MadeIpcObjects&) = delete;

    // Makes a set of `count` semaphores under `key`: its id, or -1 with errno set (EEXIST when
    // the key holds a set already).
    int Semaphores(int key, int count, int mode = 0600);
    // Makes a block of `bytes` under `key`, likewise.
    int Block(int key, std::size_t bytes, int mode = 0600);
    // Makes a set of two semaphores, as a channel's, alone under the first key of run `pid`
    // (from its first channel's up) that holds nothing: a set of our user's that the run did
    // not make, as a run that had the pid before would have left it. Its id, or -1 when every
    // key of the run is held.
    int SetUnderAKeyOf(pid_t pid);
    // Has a child make a channel's set and block of `bytes` under the first simulator key of
    // its own that holds nothing, and end: what a run killed outright leaves (the block records
    // the child as its maker). The key, with the objects' ids in `sem` and `mem` and the
    // child's pid in `pid` (reaped); -1 when the child could make none.
    int LeftByADeadRun(std::size_t bytes, pid_t& pid, int& sem, int& mem);
    // The same, but the child runs on until this goes: a living run's objects under its own
    // key, its block made by the pid the key carries.
    int MadeByALivingRun(std::size_t bytes, pid_t& pid, int& sem, int& mem);

    // Whether no set and no block, of any user, is under `key`.
    static bool KeyIsFree(int key);
    // Hands objects of ours (an id of -1: none) to user 65534, as that user's run would have
    // left them. Needs root.
    static testing::AssertionResult HandToAnotherUser(int sem, int mem);
    // Whether the object of that id is there.
    static bool SemaphoresExist(int id);
    static bool BlockExists(int id);

    struct Object {
        bool semaphores;
        int id;
        int key;
        bool operator<(const Object& o) const { return id != o.id ? id < o.id : semaphores < o.semaphores; }
    };

private:
    int MadeByAChild(std::size_t bytes, bool living, pid_t& pid, int& sem, int& mem);

    std::vector<Object> made;
    // The living runs' pids and the write ends of the pipes they wait on.
    std::vector<std::pair<pid_t, int>> livingRuns;
};
