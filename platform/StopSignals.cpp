#include "platform/StopSignals.h"

#include "platform/IpcCleanupTable.h"
#include "platform/StopRecord.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The program's stop.
StopRecord stop;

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
    if (stop.Take(sig, info) == StopRecord::Arrival::EndAtOnce)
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

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kStopSignals)
        sigaddset(&set, sig);
    return set;
}

void HandleStopSignals(void (*handler)(int, siginfo_t*, void*))
{
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sa.sa_mask = StopSignalSet();
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (const int sig : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void InstallStopSignals()
{
    HandleStopSignals(OnStop);
}

int StopSignalReceived()
{
    return stop.Signal();
}

void ClearStopSignal()
{
    stop.Clear();
}
