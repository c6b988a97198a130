#include "platform/StopSignals.h"

#include "platform/IpcCleanupTable.h"

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The first stop and who sent it. Set by the handler, which may run on any thread and at
// once on two of them (a group's signal and the parent's, say): the first to claim `firstSig`
// records the sender, and `firstKnown` tells the others it is there to compare with.
std::atomic<int> firstSig{0};
std::atomic<int> firstPid{0};
// Ints, not bools: on the Pi's ARMv6 only a word is lock-free.
std::atomic<int> firstByProcess{0};
std::atomic<int> firstKnown{0};

static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

// The end at once asked for: the channel's objects go first (the orderly end that would have
// removed them is not coming), then the signal's default action ends the process, with no
// core file: a stop is no crash, and SIGQUIT's default would dump one.
void EndAtOnce(int sig)
{
    IpcCleanupTable::RemoveAllNow();
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Blocked while this handler runs: it ends the process as the handler returns.
    ::raise(sig);
}

void OnStop(int sig, siginfo_t* info, void*)
{
    const StopSender sender = StopSenderOf(sig, info);
    int none = 0;
    if (firstSig.compare_exchange_strong(none, sig)) {
        firstPid = sender.pid;
        firstByProcess = sender.byProcess ? 1 : 0;
        firstKnown = 1;
        return;
    }
    // One that came as the first was being recorded came at the same moment: the same stop.
    if (firstKnown == 0)
        return;
    StopSender first;
    first.sig = firstSig;
    first.pid = firstPid;
    first.byProcess = firstByProcess != 0;
    if (AsksToEndAtOnce(first, sender, ::getppid()))
        EndAtOnce(sig);
}

}  // namespace

StopSender StopSenderOf(int sig, const siginfo_t* info)
{
    StopSender sender;
    sender.sig = sig;
    // SI_USER (kill), SI_QUEUE (sigqueue) and SI_TKILL (tgkill) are sent by a process; the
    // kernel's own (SI_KERNEL, a terminal's keys and hang-up) carry no sender.
    if (info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL)) {
        sender.byProcess = true;
        sender.pid = info->si_pid;
    }
    return sender;
}

bool AsksToEndAtOnce(const StopSender& first, const StopSender& again, pid_t parent)
{
    if (again.sig != first.sig)
        return false;
    if (!again.byProcess)
        return true;
    const bool sameSender = first.byProcess && again.pid == first.pid;
    return !(sameSender || again.pid == parent);
}

void InstallStopSignals()
{
    struct sigaction sa {};
    sa.sa_sigaction = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        // A signal ignored by whoever started us (`nohup`, a script's background job) stays
        // ignored: the convention they rely on.
        if (::sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

int StopSignalReceived()
{
    return firstSig;
}

void ClearStopSignal()
{
    firstKnown = 0;
    firstSig = 0;
}
