#include "support/MadeIpcObjects.h"

#include "support/SysVObjectsOf.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Object = MadeIpcObjects::Object;

// Removes an object the test made, when it still is the one made: another may have taken its
// id since (a start of the program removes a dead run's objects, which tests make too).
void RemoveIfStillMade(const Object& o)
{
    if (o.semaphores) {
        struct semid_ds ds {};
        if (semctl(o.id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.__key == o.key && ds.sem_perm.cuid == geteuid())
            semctl(o.id, 0, IPC_RMID);
    } else {
        struct shmid_ds ds {};
        if (shmctl(o.id, IPC_STAT, &ds) == 0 && ds.shm_perm.__key == o.key && ds.shm_perm.cuid == geteuid())
            shmctl(o.id, IPC_RMID, nullptr);
    }
}

// The objects not yet removed, removed at exit by the process that made them. Never destroyed:
// the exit handler may run after the static destructors.
std::mutex& LiveLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<Object>& Live()
{
    static auto* live = new std::set<Object>;
    return *live;
}
const pid_t maker = getpid();

void RemoveLiveObjects()
{
    // A forked child leaves them to its parent; it has none of its parent's other threads,
    // one of which may have held the lock at the fork.
    if (getpid() != maker)
        return;
    std::lock_guard<std::mutex> g(LiveLock());
    for (const Object& o : Live())
        RemoveIfStillMade(o);
    Live().clear();
}

void Track(const Object& o, bool live)
{
    static const bool handlerSet = std::atexit(RemoveLiveObjects) == 0;
    (void)handlerSet;
    std::lock_guard<std::mutex> g(LiveLock());
    if (live)
        Live().insert(o);
    else
        Live().erase(o);
}

}  // namespace

MadeIpcObjects::~MadeIpcObjects()
{
    for (const auto& [pid, hold] : livingRuns) {
        close(hold);
        waitpid(pid, nullptr, 0);
    }
    for (const Object& o : made) {
        RemoveIfStillMade(o);
        Track(o, false);
    }
}

int MadeIpcObjects::Semaphores(int key, int count, int mode)
{
    const int id = semget(key, count, IPC_CREAT | IPC_EXCL | mode);
    if (id >= 0) {
        made.push_back({true, id, key});
        Track(made.back(), true);
    }
    return id;
}

int MadeIpcObjects::Block(int key, std::size_t bytes, int mode)
{
    const int id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | mode);
    if (id >= 0) {
        made.push_back({false, id, key});
        Track(made.back(), true);
    }
    return id;
}

int MadeIpcObjects::SetUnderAKeyOf(pid_t pid)
{
    for (int count = 0; count < 64; ++count) {
        const int key = SimKeyOf(pid, count);
        if (!KeyIsFree(key))
            continue;
        const int id = Semaphores(key, 2);
        if (id >= 0)
            return id;
    }
    return -1;
}

int MadeIpcObjects::LeftByADeadRun(std::size_t bytes, pid_t& pid, int& sem, int& mem)
{
    return MadeByAChild(bytes, false, pid, sem, mem);
}

int MadeIpcObjects::MadeByALivingRun(std::size_t bytes, pid_t& pid, int& sem, int& mem)
{
    return MadeByAChild(bytes, true, pid, sem, mem);
}

int MadeIpcObjects::MadeByAChild(std::size_t bytes, bool living, pid_t& pid, int& sem, int& mem)
{
    sem = mem = -1;
    int report[2], hold[2];
    if (pipe(report) != 0)
        return -1;
    if (pipe2(hold, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    pid = fork();
    if (pid == 0) {
        // Only system calls here: the test program has other threads.
        close(report[0]);
        close(hold[1]);
        int key = -1;
        for (int count = 0; count < 64 && key < 0; ++count) {
            const int candidate = SimKeyOf(getpid(), count);
            const int s = semget(candidate, 2, IPC_CREAT | IPC_EXCL | 0600);
            if (s < 0)
                continue;
            if (shmget(candidate, bytes, IPC_CREAT | IPC_EXCL | 0600) >= 0)
                key = candidate;
            else
                semctl(s, 0, IPC_RMID);
        }
        const ssize_t written = write(report[1], &key, sizeof key);
        // A living run runs on until this object closes its end of the pipe.
        char c;
        while (living && read(hold[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(written == static_cast<ssize_t>(sizeof key) ? 0 : 1);
    }
    close(report[1]);
    close(hold[0]);
    int key = -1;
    if (pid < 0 || read(report[0], &key, sizeof key) != static_cast<ssize_t>(sizeof key))
        key = -1;
    close(report[0]);
    if (pid > 0 && living) {
        livingRuns.push_back({pid, hold[1]});
    } else {
        close(hold[1]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    if (key < 0)
        return -1;
    sem = semget(key, 0, 0);
    mem = shmget(key, 0, 0);
    for (const Object& o : {Object{true, sem, key}, Object{false, mem, key}}) {
        if (o.id >= 0) {
            made.push_back(o);
            Track(o, true);
        }
    }
    return key;
}

bool MadeIpcObjects::KeyIsFree(int key)
{
    // Another user's object that we may not open is there too (EACCES).
    const bool noSet = semget(key, 0, 0) < 0 && errno == ENOENT;
    return noSet && shmget(key, 0, 0) < 0 && errno == ENOENT;
}

testing::AssertionResult MadeIpcObjects::HandToAnotherUser(int sem, int mem)
{
    if (sem >= 0) {
        struct semid_ds ds {};
        if (semctl(sem, 0, IPC_STAT, &ds) != 0)
            return testing::AssertionFailure() << "semaphores " << sem << ": " << std::strerror(errno);
        ds.sem_perm.uid = 65534;
        if (semctl(sem, 0, IPC_SET, &ds) != 0)
            return testing::AssertionFailure() << "semaphores " << sem << ": " << std::strerror(errno);
    }
    if (mem >= 0) {
        struct shmid_ds ds {};
        if (shmctl(mem, IPC_STAT, &ds) != 0)
            return testing::AssertionFailure() << "block " << mem << ": " << std::strerror(errno);
        ds.shm_perm.uid = 65534;
        if (shmctl(mem, IPC_SET, &ds) != 0)
            return testing::AssertionFailure() << "block " << mem << ": " << std::strerror(errno);
    }
    return testing::AssertionSuccess();
}

bool MadeIpcObjects::SemaphoresExist(int id)
{
    struct semid_ds ds {};
    return semctl(id, 0, IPC_STAT, &ds) == 0;
}

bool MadeIpcObjects::BlockExists(int id)
{
    struct shmid_ds ds {};
    return shmctl(id, IPC_STAT, &ds) == 0;
}
