#include "bench/RunStop.h"

#include "bench/RunFolder.h"
#include "platform/ChildStartScope.h"
#include "platform/IpcCleanupTable.h"
#include "platform/Processes.h"
#include "platform/StopRecord.h"
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How long a program the run started has to end when asked, and a thread of the run to be
// held, before the clean-up goes on without it (the program is killed).
constexpr auto kEndTime = std::chrono::seconds(10);

int stopPipe[2] = {-1, -1};
pid_t installer = 0;
// The stop under way, the run's own (the engine's, which its main loop acts on, stays unset).
StopRecord stop;

// Whether the process may dump a core as it was started, and the guard that keeps it from
// dumping one until the handlers are there: a SIGQUIT at the very start is a stop too, no crash.
int startDumpable = 1;
struct NoCoreUntilHandled {
    NoCoreUntilHandled()
    {
        startDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
} noCoreUntilHandled;

// The signal that holds a thread of the run, and how many threads it holds.
int holdSignal = 0;
std::atomic<int> heldThreads{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");
// The calling thread's unheld steps under way, and whether a hold waits for their end.
thread_local volatile std::sig_atomic_t unheldSteps = 0;
thread_local volatile std::sig_atomic_t holdWaits = 0;

[[noreturn]] void Hold()
{
    heldThreads.fetch_add(1);
    for (;;)
        ::pause();
}

void OnHold(int)
{
    if (unheldSteps > 0) {
        holdWaits = 1;
        return;
    }
    Hold();
}

void EndAtOnce(int sig)
{
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A stop that reaches the run a second time by another way (sent to the whole group, so also
// passed on by the parent; `timeout`'s SIGTERM to the program and then to its group) is the
// same stop; only one asked for as such (a second Ctrl+C) ends the run at once
// (AsksToEndAtOnce).
void OnStop(int sig, siginfo_t* info, void*)
{
    // A child forked but not yet running its program: the default action.
    if (::getpid() != installer) {
        EndAtOnce(sig);
        return;
    }
    switch (stop.Take(sig, info)) {
    case StopRecord::Arrival::EndAtOnce:
        EndAtOnce(sig);
        return;
    case StopRecord::Arrival::Again:
        return;
    case StopRecord::Arrival::First:
        break;
    }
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

// Asks the children to end and waits for them; kills those that do not within kEndTime. One
// that was stopped (SIGSTOP, Ctrl+Z) is let go on, or it could not take the request.
void EndChildren(const std::vector<pid_t>& children)
{
    for (const pid_t pid : children) {
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
    }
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

// Whether thread `tid` of this process blocks the hold signal now, from its mask in /proc.
bool BlocksHold(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (holdSignal - 1)) & 1;
    return false;
}

bool ThreadGone(pid_t tid)
{
    std::error_code ec;
    return !fs::exists("/proc/self/task/" + std::to_string(tid), ec);
}

// Sends the hold to every other thread of the run, and to the threads they started meanwhile,
// and waits until each is held, gone, or blocks the hold signal (or kEndTime passed). A thread
// that blocks it has it pending and is held the moment it unblocks it. Two kinds do: a thread
// starting a program (posix_spawn blocks every signal until the child runs its program), which
// the close of the starts waits for (ChildStartScope.h), and a GL driver's threads, which block
// every signal for good and write nothing of the run's; waiting on those would only hold up
// every stop by kEndTime.
void HoldOtherThreads()
{
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    std::set<pid_t> sent;
    const auto deadline = std::chrono::steady_clock::now() + kEndTime;
    for (bool more = true; more;) {
        more = false;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
            const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
            if (tid == self || sent.count(tid))
                continue;
            ::syscall(SYS_tgkill, ::getpid(), tid, holdSignal);
            sent.insert(tid);
            more = true;
        }
        const auto settled = [&] {
            int done = heldThreads.load();
            for (const pid_t tid : sent)
                done += ThreadGone(tid) || BlocksHold(tid) ? 1 : 0;
            return done >= static_cast<int>(sent.size());
        };
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CleanUpAndEnd()
{
    // The thread's own memory arena, taken before any other thread is held (in the middle of
    // an allocation of its own, maybe). Kept, so that the allocation is made.
    static const std::string* const bound = new std::string(64, ' ');
    (void)bound;
    unsigned char sig = 0;
    while (::read(stopPipe[0], &sig, 1) != 1) {
        if (errno != EINTR)
            return;
    }
    // Held first: nothing of the run starts a program or writes into the folder after it is
    // removed. Then no program starts any more, and one started meanwhile is a child to end.
    HoldOtherThreads();
    ChildStartScope::CloseAll();
    EndChildren(Children());
    IpcCleanupTable::RemoveAllNow();
    RemoveRunFolder();
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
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
    holdSignal = SIGRTMIN + 1;
    // Registered before the folder's removal at exit, so they run after it, the programs
    // ended first.
    std::atexit(HoldWhileStopping);
    std::atexit(EndStartedPrograms);
    struct sigaction hold {};
    hold.sa_handler = OnHold;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    ::sigaction(holdSignal, &hold, nullptr);
    std::thread(CleanUpAndEnd).detach();
    // One ignored at the start (nohup, a background job of a script) stays ignored.
    HandleStopSignals(OnStop);
    // A SIGQUIT now takes the handler's way, which dumps no core; a crash may dump one again.
    ::prctl(PR_SET_DUMPABLE, startDumpable, 0, 0, 0);
}

void EndStartedPrograms()
{
    if (::getpid() != installer)
        return;
    // A stop's clean-up ends them itself.
    HoldWhileStopping();
    EndChildren(Children());
}

void HoldWhileStopping()
{
    if (stop.Signal() == 0 || ::getpid() != installer)
        return;
    for (;;)
        ::pause();
}

UnheldStep::UnheldStep()
{
    unheldSteps = unheldSteps + 1;
}

UnheldStep::~UnheldStep()
{
    unheldSteps = unheldSteps - 1;
    if (unheldSteps == 0 && holdWaits)
        Hold();
}
