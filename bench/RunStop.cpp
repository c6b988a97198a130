#include "bench/RunStop.h"

#include "bench/RunFolder.h"
#include "platform/IpcCleanupTable.h"
#include "platform/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
// How long a program the run started has to end when asked before it is killed.
constexpr auto kEndTime = std::chrono::seconds(10);
// How many times the run's programs are ended and its folder removed while its threads, which
// go on meanwhile, start or write more.
constexpr int kRounds = 10;

int stopPipe[2] = {-1, -1};
pid_t installer = 0;
volatile std::sig_atomic_t received = 0;

void OnStop(int sig)
{
    // A child forked but not yet running its program, or a second signal: the default action.
    if (::getpid() != installer || received == sig) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    received = sig;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    while (::write(stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

// The processes this one started that have not ended (zombies have).
std::vector<pid_t> Children()
{
    return RunningChildrenOf(::getpid());
}

// Whether child `pid` has ended (or another thread reaped it). It is not reaped here: the
// thread that started it may be waiting for it.
bool Ended(pid_t pid, bool wait)
{
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        if (errno != EINTR)
            return true;
    }
    return info.si_pid == pid;
}

// Asks the children to end and waits for them; kills those that do not within kEndTime.
void EndChildren(const std::vector<pid_t>& children)
{
    for (const pid_t pid : children)
        ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kEndTime;
    for (const pid_t pid : children) {
        while (!Ended(pid, false) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Ended(pid, false)) {
            ::kill(pid, SIGKILL);
            Ended(pid, true);
        }
    }
}

void CleanUpAndEnd()
{
    unsigned char sig = 0;
    while (::read(stopPipe[0], &sig, 1) != 1) {
        if (errno != EINTR)
            return;
    }
    for (int round = 0; round < kRounds; ++round) {
        EndChildren(Children());
        IpcCleanupTable::RemoveAllNow();
        const std::string folder = RunFolder();
        RemoveRunFolder();
        std::error_code ec;
        if (Children().empty() && (folder.empty() || !fs::exists(folder, ec)))
            break;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

}  // namespace

void EndRunCleanlyOnStop()
{
    if (installer != 0)
        return;
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return;
    installer = ::getpid();
    std::thread(CleanUpAndEnd).detach();
    // Registered before the folder's removal at exit, so it runs after it.
    std::atexit(HoldWhileStopping);
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

void HoldWhileStopping()
{
    if (received == 0 || ::getpid() != installer)
        return;
    for (;;)
        ::pause();
}
