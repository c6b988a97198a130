#include "platform/StopSignals.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t received = 0;

void OnStop(int sig)
{
    if (received == sig) {
        // Asked twice: the orderly end did not come, so the default action ends us now.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    received = sig;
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
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
}

int StopSignalReceived()
{
    return received;
}

void ClearStopSignal()
{
    received = 0;
}
