// A wake-up that other threads ring and one thread sleeps on, so the sleeper spends no time
// polling. Rings are counted: a ring between the sleeper's look at Seen() and its wait is
// not lost, the wait returns at once.
//
// Threads: Notify from any thread; Seen and WaitAfter from the sleeping thread. All under
// the signal's own (leaf) lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WakeSignal {
public:
    using Clock = std::chrono::steady_clock;

    void Notify();
    // The number of rings so far.
    uint64_t Seen() const;
    // Sleeps until a ring after `seen` or until `deadline`, whichever is first. Returns the
    // number of rings so far.
    uint64_t WaitAfter(uint64_t seen, Clock::time_point deadline);

private:
    mutable std::mutex mtx;
    std::condition_variable cv;
    uint64_t rings = 0;
};
