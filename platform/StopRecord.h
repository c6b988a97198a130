// The stop a process is taking, as its stop handler records it: the first stop signal and who
// sent it, and for each one after it whether it is the same stop come again or by another way,
// or a second one that asks for the end at once (AsksToEndAtOnce, StopSignals.h).
//
// Threads: Take runs in a signal handler, on any thread, on two at once as well (a group's
// signal and the parent's, say); it only touches lock-free atomics. The others from any thread.
#pragma once

#include <atomic>
#include <csignal>

class StopRecord {
public:
    enum class Arrival { First, Again, EndAtOnce };

    // Records the stop `sig` that `info` tells the sender of. Async-signal-safe.
    Arrival Take(int sig, const siginfo_t* info);
    // The first stop's signal, 0 while none came.
    int Signal() const { return sig.load(); }
    // Forgets the stop (tests).
    void Clear();

private:
    // Ints, not bools: on the Pi's ARMv6 only a word is lock-free.
    std::atomic<int> sig{0};
    std::atomic<int> pid{0};
    std::atomic<int> byProcess{0};
    // The first to claim `sig` records its sender, then sets this for the others to compare.
    std::atomic<int> known{0};
};
