/*
 * Counts rings under a mutex and wakes sleepers through a condition variable.
 */
#include "core/WakeSignal.h"

void WakeSignal::Notify()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        ++rings;
    }
    cv.notify_all();
}

uint64_t WakeSignal::Seen() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return rings;
}

uint64_t WakeSignal::WaitAfter(uint64_t seen, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mtx);
    // The predicate absorbs spurious wake-ups; after a timeout the count still equals seen.
    cv.wait_until(lock, deadline, [&] { return rings != seen; });
    return rings;
}
