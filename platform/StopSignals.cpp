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
