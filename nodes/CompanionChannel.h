// The channel between a node and its companion program: one System V semaphore set of two
// semaphores and one shared segment holding an IpcDataObj, both under one key, and the
// companion process itself.
//
// Semaphore 0 is posted by the companion and taken by the node; semaphore 1 the other way.
// Each post hands the block over; `holdsBlock` tells whether the node has it. A take while
// holding and a post while not holding do nothing, so a caller can never make the node and
// the companion hold the block at once.
//
// Keys: on the instrument the fixed key of the node; in the simulator one key per process
// and channel (parallel runs and tests never meet), and the objects are removed when the
// channel goes, the process exits (also by a failure right after they were made) or dies of
// a fatal signal (platform/IpcCleanupTable.h). Objects are made 0600.
// Under a fixed key an existing object must belong to our user, and a segment smaller than
// the block or a set without two semaphores is removed and made again. A simulator key that
// already holds objects (left by a killed run whose pid this process has now, of any user)
// is passed over for the next key of this process that holds none.
//
// Failures the node cannot go on from (objects that cannot be made or are not ours, a
// companion that cannot be started, a post that fails) print one line on stderr and end
// the process with status 1.
//
// Threads: every call runs on the main thread.
#pragma once

#include "nodes/IpcDataObj.h"
#include "platform/IpcCleanupTable.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

class CompanionChannel {
public:
    // Starts and ends the companion. The real one spawns the program with a stdin pipe;
    // tests put one in its place that answers from a thread of the test.
    class Launcher {
    public:
        virtual ~Launcher() = default;
        // Starts the companion for the channel's key; false with `error` set when it could not.
        virtual bool Start(int key, std::string& error) = 0;
        // Ends it (a no-op when it is not running).
        virtual void Stop() = 0;
        // The companion's pid, -1 when none runs (or it runs in this process).
        virtual pid_t Pid() const { return -1; }
        // Passes on what the companion wrote to its standard error since the last call.
        virtual void Poll() {}
    };
    using LauncherFactory = std::function<std::unique_ptr<Launcher>(const std::string& path)>;

    // The key of a node's channel: `fixedKey` on the instrument, a per-process key in sim.
    static int KeyFor(int fixedKey);
    // Replaces how companions are started (null: the real programs). Tests only.
    static void SetLauncherFactory(LauncherFactory factory);
    // In the simulator: removes what runs that were killed or crashed left (they could not
    // remove it): each block of our user under a simulator key whose maker, as the kernel
    // recorded it, is the pid the key carries and no longer runs, and our set under that
    // block's key. Returns how many objects went.
    static int RemoveObjectsOfDeadRuns();
    // The process a simulator key was made by (-1 for another key).
    static pid_t PidOfSimKey(int key);
    // The takes of this process since the last reset that found no answer there and slept
    // waiting for one: whether a companion held up its caller, whatever the machine's load (a
    // take that only looks never sleeps).
    static int SleepingTakes();
    static void ResetSleepingTakes();

    // Opens (or makes) the objects under `key` and attaches the block.
    CompanionChannel(int key, const std::string& companionPath);
    ~CompanionChannel();
    CompanionChannel(const CompanionChannel&) = delete;
    CompanionChannel& operator=(const CompanionChannel&) = delete;

    // The key the objects are under (in the simulator a later one of the process's keys than
    // the one asked for, where that one was held).
    int Key() const { return key; }
    int SemId() const { return semID; }
    int MemId() const { return memID; }
    IpcDataObj* Block() const { return dataObj; }
    bool HoldsBlock() const { return holdsBlock; }
    pid_t CompanionPid() const { return launcher ? launcher->Pid() : -1; }
    const std::string& Path() const { return path; }

    // Ends the running companion (kill and reap first), sets both semaphores to 0, posts
    // semaphore 1 and starts the companion again.
    void Start();
    // Ends the companion.
    void Stop();
    // Passes the companion's error output on (bounded); every frame.
    void Poll();
    // Takes semaphore 0 within `timeoutMs` (0: only when a post is already waiting); true
    // when the node holds the block afterwards. Does nothing while holding.
    bool Take(int timeoutMs);
    // Takes one more post although the node holds the block (the 2D companion's double
    // acknowledgement).
    bool TakeExtra(int timeoutMs);
    // Posts semaphore 1; does nothing while not holding.
    void Give();

private:
    int key;
    std::string path;
    int semID = -1;
    int memID = -1;
    IpcDataObj* dataObj = nullptr;
    bool holdsBlock = false;
    bool removeAtEnd = false;
    std::unique_ptr<Launcher> launcher;

    void MakeUnderAFreeKey();
    void OpenSemaphores();
    void OpenSegment();
    void Attach();
    // In the simulator: records an object for removal when the process ends.
    void RemoveAtExit(IpcCleanupTable::Kind kind, int id);
    // Removes an object (and its record).
    void RemoveNow(IpcCleanupTable::Kind kind, int id);
    bool TakeSemaphore(int timeoutMs);
    void SetSemaphoresToZero();
};
