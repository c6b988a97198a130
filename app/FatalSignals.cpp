#include "app/FatalSignals.h"

#include "platform/IpcCleanupTable.h"

#include <csignal>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

// The actions found at installation, written before any thread starts and only read after.
struct sigaction previous[kCount];

int IndexOf(int sig)
{
    for (int i = 0; i < kCount; ++i)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

bool IsHandler(const struct sigaction& sa)
{
    if (sa.sa_flags & SA_SIGINFO)
        return sa.sa_sigaction != nullptr;
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

void OnFatal(int sig, siginfo_t* info, void* context)
{
    IpcCleanupTable::RemoveAllNow();
    const int i = IndexOf(sig);
    if (i >= 0 && IsHandler(previous[i])) {
        // The earlier handler (a sanitizer's) reports and ends the process itself.
        sigaction(sig, &previous[i], nullptr);
        if (previous[i].sa_flags & SA_SIGINFO)
            previous[i].sa_sigaction(sig, info, context);
        else
            previous[i].sa_handler(sig);
    }
    // The default action, as if no handler had been there: the signal is blocked while this
    // handler runs, so it ends the process as soon as the handler returns (a fault would
    // also come again at the same instruction).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

}  // namespace

void InstallFatalSignals()
{
    for (int i = 0; i < kCount; ++i) {
        if (sigaction(kSignals[i], nullptr, &previous[i]) != 0)
            continue;
        if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN)
            continue;  // ignored on purpose by whoever started us
        struct sigaction sa {};
        sa.sa_sigaction = OnFatal;
        sigemptyset(&sa.sa_mask);
        // The alternate stack a sanitizer set up for stack overflows stays in use.
        sa.sa_flags = SA_SIGINFO | (previous[i].sa_flags & SA_ONSTACK);
        sigaction(kSignals[i], &sa, nullptr);
    }
}
