/*
 * Holds the process-wide count of starts under way and the closed flag, which every scope object
 * and CloseAll share.
 */
#include "platform/ChildStartScope.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> underWay{0};
std::atomic<bool> closed{false};

}  // namespace

ChildStartScope::ChildStartScope()
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    // Counting in must come before the flag is read: then either this start sees the close, or
    // CloseAll sees this start and waits.
    underWay.fetch_add(1);
    open = !closed.load();
}

ChildStartScope::~ChildStartScope()
{
    underWay.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

sigset_t ChildStartScope::ChildMask(const sigset_t* blocked) const
{
    sigset_t mask = saved;
    if (blocked != nullptr)
        sigorset(&mask, &mask, blocked);
    return mask;
}

void ChildStartScope::CloseAll()
{
    closed.store(true);
    // A start takes as long as the child needs to run its program: milliseconds.
    while (underWay.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
