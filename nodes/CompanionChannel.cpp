#include "nodes/CompanionChannel.h"

#include "platform/IpcCleanupTable.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Subprocess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>
#include <mutex>
#include <set>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kMode = 0600;

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

[[noreturn]] void Fatal(const std::string& line)
{
    LogError("%s", line.c_str());
    std::exit(1);
}

using Kind = IpcCleanupTable::Kind;

void RemoveObject(Kind kind, int id)
{
    if (kind == Kind::Semaphores)
        semctl(id, 0, IPC_RMID);
    else
        shmctl(id, IPC_RMID, nullptr);
}

// The simulator's objects still open, removed when the process ends however it returns.
// Never destroyed: the exit handler may run after the static destructors.
std::mutex& OpenMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
std::set<std::pair<Kind, int>>& OpenObjects()
{
    static auto* s = new std::set<std::pair<Kind, int>>;
    return *s;
}
void RemoveOpenObjects()
{
    std::lock_guard<std::mutex> lock(OpenMutex());
    for (const auto& [kind, id] : OpenObjects()) {
        RemoveObject(kind, id);
        IpcCleanupTable::Remove(kind, id);
    }
    OpenObjects().clear();
}
void TrackForExit(Kind kind, int id, bool track)
{
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(RemoveOpenObjects); });
    std::lock_guard<std::mutex> lock(OpenMutex());
    // Also where the handler of a fatal signal finds them.
    if (track) {
        OpenObjects().insert({kind, id});
        IpcCleanupTable::Add(kind, id);
    } else {
        OpenObjects().erase({kind, id});
        IpcCleanupTable::Remove(kind, id);
    }
}

// The real companion: the program at `path`, its standard input a pipe we never write, so
// it sees EOF when we end it or when this process ends in any way.
class ProcessLauncher : public CompanionChannel::Launcher {
public:
    explicit ProcessLauncher(std::string path) : path(std::move(path)) {}
    ~ProcessLauncher() override { Stop(); }

    bool Start(int key, std::string& error) override
    {
        Stop();
        child = SpawnWithStdinPipe(path, {"LUMAGEN_IPC_KEY=" + std::to_string(key)});
        if (child.pid < 0) {
            error = std::strerror(child.error);
            return false;
        }
        return true;
    }
    void Stop() override { EndPipedChild(child); }
    pid_t Pid() const override { return child.pid; }
    void Poll() override { ForwardChildStderr(child); }

private:
    std::string path;
    PipedChild child;
};

CompanionChannel::LauncherFactory& Factory()
{
    static CompanionChannel::LauncherFactory f;
    return f;
}

bool Ours(const struct ipc_perm& perm)
{
    return perm.uid == geteuid() && perm.cuid == geteuid();
}

std::atomic<int>& SleepingTakeCount()
{
    static std::atomic<int> n{0};
    return n;
}

// A simulator key: bit 30, the pid from bit 6, a count of the process's channels below.
constexpr int kSimKeyBit = 0x40000000;
constexpr int kSimCountMask = 0x3f;

// This process's pid as its simulator keys carry it.
pid_t OwnPid()
{
    return static_cast<pid_t>(getpid() & 0x7fffff);
}

// The keys and ids listed in a /proc/sysvipc table (first two columns).
std::vector<std::pair<int, int>> ListedObjects(const char* table)
{
    std::vector<std::pair<int, int>> out;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0;
        if (fields >> key >> id)
            out.emplace_back(static_cast<int>(key), static_cast<int>(id));
    }
    return out;
}

// Whether process `pid` is gone: kill(pid, 0) says so. Whoever has the pid now keeps what
// was made under it when it was reused.
bool Gone(pid_t pid)
{
    return pid > 0 && pid != OwnPid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

int CompanionChannel::KeyFor(int fixedKey)
{
    if (!PLATFORM().IsSim())
        return fixedKey;
    // Bit 30 marks the simulator's keys; then the pid, then a count of channels made by
    // this process (tests build many node masters).
    static std::atomic<int> seq{0};
    const int n = seq.fetch_add(1) & kSimCountMask;
    return kSimKeyBit | (static_cast<int>(OwnPid()) << 6) | n;
}

pid_t CompanionChannel::PidOfSimKey(int key)
{
    if (key <= 0 || (key & kSimKeyBit) == 0)
        return -1;
    return static_cast<pid_t>((key >> 6) & 0x7fffff);
}

int CompanionChannel::SleepingTakes()
{
    return SleepingTakeCount().load();
}

void CompanionChannel::ResetSleepingTakes()
{
    SleepingTakeCount() = 0;
}

int CompanionChannel::RemoveObjectsOfDeadRuns()
{
    // A run makes a channel's set and then its block under a key carrying its pid. Only a block
    // records its maker, as the kernel saw it in this pid namespace (0 for one outside it): a
    // block is a dead run's when that maker is the pid its key carries and is gone. A key with
    // bit 30 set is no proof by itself (ftok() keys of a letter's project id have it, another
    // program's), nor is a dead pid in it (a run in another pid namespace has that pid there).
    // The sets are listed first: one made after that, under a pid come round again, is not
    // taken for the dead run's.
    const auto sets = ListedObjects("/proc/sysvipc/sem");
    int removed = 0;
    for (const auto& [key, id] : ListedObjects("/proc/sysvipc/shm")) {
        const pid_t pid = PidOfSimKey(key);
        struct shmid_ds ds {};
        if (pid <= 0 || shmctl(id, IPC_STAT, &ds) != 0 || !Ours(ds.shm_perm) || ds.shm_cpid != pid || !Gone(pid))
            continue;
        if (shmctl(id, IPC_RMID, nullptr) == 0)
            ++removed;
        for (const auto& [setKey, setId] : sets) {
            struct semid_ds sds {};
            SemArg arg;
            arg.buf = &sds;
            if (setKey == key && semctl(setId, 0, IPC_STAT, arg) == 0 && Ours(sds.sem_perm) &&
                semctl(setId, 0, IPC_RMID) == 0)
                ++removed;
        }
    }
    return removed;
}

void CompanionChannel::SetLauncherFactory(LauncherFactory factory)
{
    Factory() = std::move(factory);
}

CompanionChannel::CompanionChannel(int key, const std::string& companionPath)
    : key(key), path(companionPath), removeAtEnd(PLATFORM().IsSim())
{
    if (PidOfSimKey(key) == OwnPid()) {
        MakeUnderAFreeKey();
    } else {
        OpenSemaphores();
        OpenSegment();
    }
    SetSemaphoresToZero();
    Attach();
    if (Factory())
        launcher = Factory()(path);
    if (!launcher)
        launcher = std::make_unique<ProcessLauncher>(path);
}

CompanionChannel::~CompanionChannel()
{
    Stop();
    if (dataObj)
        shmdt(dataObj);
    if (removeAtEnd) {
        RemoveNow(Kind::Semaphores, semID);
        RemoveNow(Kind::Segment, memID);
    }
}

void CompanionChannel::RemoveAtExit(Kind kind, int id)
{
    // At once, before anything can end the process: a failure right after this object was
    // made removes it too.
    if (removeAtEnd)
        TrackForExit(kind, id, true);
}

void CompanionChannel::RemoveNow(Kind kind, int id)
{
    RemoveObject(kind, id);
    if (removeAtEnd)
        TrackForExit(kind, id, false);
}

void CompanionChannel::MakeUnderAFreeKey()
{
    // Objects under a key that carries this process's pid were made by a process that had
    // this pid before (a run that was killed, another user's too) or by a run in another pid
    // namespace: they are someone else's, and the channel passes over them to the next key of
    // this process that no one holds. The companion is given whichever key it gets.
    const int first = key;
    for (int i = 0; i <= kSimCountMask; ++i) {
        key = (first & ~kSimCountMask) | ((first + i) & kSimCountMask);
        semID = semget(key, 2, IPC_CREAT | IPC_EXCL | kMode);
        if (semID < 0 && errno == EEXIST)
            continue;
        if (semID < 0)
            Fatal("cannot make the companion semaphores (key " + std::to_string(key) + "): " + std::strerror(errno));
        RemoveAtExit(Kind::Semaphores, semID);
        memID = shmget(key, kIpcBlockSize, IPC_CREAT | IPC_EXCL | kMode);
        if (memID >= 0) {
            RemoveAtExit(Kind::Segment, memID);
            return;
        }
        const int error = errno;
        RemoveNow(Kind::Semaphores, semID);
        semID = -1;
        if (error != EEXIST)
            Fatal("cannot make the companion block (key " + std::to_string(key) + "): " + std::strerror(error));
    }
    Fatal("cannot make the companion objects: keys " + std::to_string(first & ~kSimCountMask) + " to " +
          std::to_string(first | kSimCountMask) + " of this process are all held by others");
}

void CompanionChannel::OpenSemaphores()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        semID = semget(key, 2, IPC_CREAT | IPC_EXCL | kMode);
        if (semID >= 0)
            break;
        if (errno != EEXIST)
            Fatal("cannot make the companion semaphores (key " + std::to_string(key) + "): " + std::strerror(errno));
        semID = semget(key, 0, 0);
        struct semid_ds ds {};
        SemArg arg;
        arg.buf = &ds;
        if (semID < 0 || semctl(semID, 0, IPC_STAT, arg) < 0)
            Fatal("cannot open the companion semaphores (key " + std::to_string(key) + "): " + std::strerror(errno));
        if (!Ours(ds.sem_perm))
            Fatal("the companion semaphores under key " + std::to_string(key) + " belong to another user");
        if (ds.sem_nsems == 2) {
            if ((ds.sem_perm.mode & 0777) != kMode) {
                ds.sem_perm.mode = kMode;
                semctl(semID, 0, IPC_SET, arg);
            }
            break;
        }
        // A set of another shape under our key: make it again.
        semctl(semID, 0, IPC_RMID);
        semID = -1;
    }
    if (semID < 0)
        Fatal("cannot make the companion semaphores (key " + std::to_string(key) + ")");
    RemoveAtExit(Kind::Semaphores, semID);
}

void CompanionChannel::OpenSegment()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        memID = shmget(key, kIpcBlockSize, IPC_CREAT | IPC_EXCL | kMode);
        if (memID >= 0)
            break;
        if (errno != EEXIST)
            Fatal("cannot make the companion block (key " + std::to_string(key) + "): " + std::strerror(errno));
        memID = shmget(key, 0, 0);
        struct shmid_ds ds {};
        if (memID < 0 || shmctl(memID, IPC_STAT, &ds) < 0)
            Fatal("cannot open the companion block (key " + std::to_string(key) + "): " + std::strerror(errno));
        if (!Ours(ds.shm_perm))
            Fatal("the companion block under key " + std::to_string(key) + " belongs to another user");
        if (ds.shm_segsz >= kIpcBlockSize) {
            if ((ds.shm_perm.mode & 0777) != kMode) {
                ds.shm_perm.mode = kMode;
                shmctl(memID, IPC_SET, &ds);
            }
            break;
        }
        // Too small to hold the block: writing it would run past the end.
        shmctl(memID, IPC_RMID, nullptr);
        memID = -1;
    }
    if (memID < 0)
        Fatal("cannot make the companion block (key " + std::to_string(key) + ")");
    RemoveAtExit(Kind::Segment, memID);
}

void CompanionChannel::Attach()
{
    void* at = shmat(memID, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
        Fatal("cannot attach the companion block (key " + std::to_string(key) + "): " + std::strerror(errno));
    dataObj = static_cast<IpcDataObj*>(at);
}

void CompanionChannel::SetSemaphoresToZero()
{
    SemArg arg;
    arg.val = 0;
    if (semctl(semID, 0, SETVAL, arg) < 0 || semctl(semID, 1, SETVAL, arg) < 0)
        Fatal("cannot set the companion semaphores (key " + std::to_string(key) + "): " + std::strerror(errno));
}

void CompanionChannel::Start()
{
    // The old companion goes first: a late post of it must not land after the reset.
    Stop();
    SetSemaphoresToZero();
    holdsBlock = true;
    Give();
    std::string error;
    if (!launcher->Start(key, error))
        Fatal("cannot start the companion " + path + ": " + error);
}

void CompanionChannel::Stop()
{
    if (launcher)
        launcher->Stop();
}

void CompanionChannel::Poll()
{
    if (launcher)
        launcher->Poll();
}

bool CompanionChannel::TakeSemaphore(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = -1;
    // A look first: an answer already there is taken without sleeping.
    op.sem_flg = IPC_NOWAIT;
    while (true) {
        if (semop(semID, &op, 1) == 0)
            return true;
        if (errno != EINTR)
            break;
    }
    if (errno != EAGAIN || timeoutMs <= 0)
        return false;
    SleepingTakeCount()++;
    op.sem_flg = 0;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000000000LL);
        ts.tv_nsec = static_cast<long>(left % 1000000000LL);
        if (semtimedop(semID, &op, 1, &ts) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool CompanionChannel::Take(int timeoutMs)
{
    if (holdsBlock)
        return true;
    holdsBlock = TakeSemaphore(timeoutMs);
    return holdsBlock;
}

bool CompanionChannel::TakeExtra(int timeoutMs)
{
    const bool got = TakeSemaphore(timeoutMs);
    if (got)
        holdsBlock = true;
    return got;
}

void CompanionChannel::Give()
{
    if (!holdsBlock)
        return;
    struct sembuf op {};
    op.sem_num = 1;
    op.sem_op = 1;
    op.sem_flg = 0;
    while (semop(semID, &op, 1) != 0) {
        if (errno != EINTR)
            Fatal("cannot hand the block to the companion (key " + std::to_string(key) + "): " + std::strerror(errno));
    }
    holdsBlock = false;
}
