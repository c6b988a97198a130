#include "CompanionLink.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

std::atomic<int> stopReceived{0};
// Set while Take waits for the block: a stop then ends the process from its handler, as no
// round is under way (a flag looked at before the wait could miss a stop that lands between
// the look and the wait).
// An int, not a bool: on the Pi's ARMv6 only a word is lock-free.
std::atomic<int> waiting{0};

static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

void OnStop(int sig)
{
    int none = 0;
    stopReceived.compare_exchange_strong(none, sig);
    if (waiting)
        _exit(128 + stopReceived.load());
}

}  // namespace

bool CompanionLink::Open(std::string& error)
{
    const char* text = std::getenv("LUMAGEN_IPC_KEY");
    if (!text || !*text) {
        error = "LUMAGEN_IPC_KEY is not set";
        return false;
    }
    char* end = nullptr;
    const long key = std::strtol(text, &end, 0);
    if (*end != '\0') {
        error = std::string("LUMAGEN_IPC_KEY is no number: ") + text;
        return false;
    }
    semID = semget(static_cast<key_t>(key), 0, 0);
    const int memID = shmget(static_cast<key_t>(key), 0, 0);
    if (semID < 0 || memID < 0) {
        error = std::string("no channel under the key: ") + std::strerror(errno);
        return false;
    }
    struct shmid_ds ds {};
    if (shmctl(memID, IPC_STAT, &ds) < 0 || ds.shm_segsz < sizeof(IpcDataObj)) {
        error = "the shared block is too small";
        return false;
    }
    void* at = shmat(memID, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        error = std::string("cannot attach the block: ") + std::strerror(errno);
        return false;
    }
    block = static_cast<IpcDataObj*>(at);
    return true;
}

bool CompanionLink::Take()
{
    struct sembuf op {};
    op.sem_num = 1;
    op.sem_op = -1;
    waiting = 1;
    bool took = stopReceived == 0;
    while (took && semop(semID, &op, 1) != 0)
        took = errno == EINTR;
    waiting = 0;
    return took;
}

void CompanionLink::Post()
{
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = 1;
    while (semop(semID, &op, 1) != 0)
        if (errno != EINTR)
            std::_Exit(1);
}

void CompanionLink::TakeStops()
{
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kStops) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
    // Started with them blocked (a stop while we started up waits for the handlers): one that
    // came meanwhile is taken now.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : kStops)
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

int CompanionLink::StopReceived()
{
    return stopReceived;
}

void CompanionLink::WatchStdin()
{
    // The thread takes no stop: each goes to the main thread, which finishes its round.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int sig : kStops)
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::thread([] {
        char buf[256];
        while (true) {
            const ssize_t n = read(0, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR))
                std::_Exit(0);
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
