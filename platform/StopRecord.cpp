#include "platform/StopRecord.h"

#include "platform/StopSignals.h"

#include <unistd.h>

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");

StopRecord::Arrival StopRecord::Take(int signal, const siginfo_t* info)
{
    const StopSender sender = StopSenderOf(signal, info);
    int none = 0;
    if (sig.compare_exchange_strong(none, signal)) {
        pid = sender.pid;
        byProcess = sender.byProcess ? 1 : 0;
        known = 1;
        return Arrival::First;
    }
    // One that came as the first was being recorded came at the same moment: the same stop.
    if (known == 0)
        return Arrival::Again;
    StopSender first;
    first.sig = sig;
    first.pid = pid;
    first.byProcess = byProcess != 0;
    return AsksToEndAtOnce(first, sender, ::getppid()) ? Arrival::EndAtOnce : Arrival::Again;
}

void StopRecord::Clear()
{
    known = 0;
    sig = 0;
}
