// The System V objects (a semaphore set and a shared segment each) that this process removes
// when it dies of a fatal signal. A signal handler cannot take a lock or allocate, so the
// ids live in a fixed table of lock-free atomic ints that RemoveAllNow walks with
// async-signal-safe calls only.
//
// Threads: Add and Remove from any thread; RemoveAllNow also from a signal handler.
#pragma once

class IpcCleanupTable {
public:
    static constexpr int kSlots = 64;

    // Records a pair of ids; false when the table is full (the objects are then left to the
    // next start's clean-up of dead runs).
    static bool Add(int semId, int shmId);
    // Forgets a pair (the owner removed the objects itself).
    static void Remove(int semId, int shmId);
    // Removes every recorded object and forgets it; async-signal-safe.
    static void RemoveAllNow();
};
