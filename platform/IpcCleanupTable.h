// The System V objects (semaphore sets and shared segments) that this process removes when
// it dies of a fatal signal. Each object is recorded on its own as soon as it is made, so one
// made just before the process ends is removed too. A signal handler cannot take a lock or
// allocate, so the ids live in fixed tables of lock-free atomic ints that RemoveAllNow walks
// with async-signal-safe calls only.
//
// Threads: Add and Remove from any thread; RemoveAllNow also from a signal handler.
#pragma once

class IpcCleanupTable {
public:
    static constexpr int kSlots = 64;

    enum class Kind { Semaphores, Segment };

    // Records an object; false when its table is full (the object is then left to the next
    // start's clean-up of dead runs).
    static bool Add(Kind kind, int id);
    // Forgets an object (the owner removed it itself).
    static void Remove(Kind kind, int id);
    // Removes every recorded object and forgets it; async-signal-safe.
    static void RemoveAllNow();
};
