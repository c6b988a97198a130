/*
 * Plays the companion side of a CompanionChannel on a thread inside the test process. The
 * constructor installs a launcher factory; a started launcher attaches to the semaphores and
 * shared memory of its key, then waits on semaphore 1, lets the script work on the block and posts
 * semaphore 0.
 */
#include "FakeCompanion.h"

#include <cerrno>
#include <chrono>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// The semaphores of the companion whose thread this is.
thread_local int companionSemaphores = -1;

}  // namespace

// Counts the waiters on semaphore 0. The set's id is thread-local, so this is only meaningful when
// called from the script; on other threads it is false.
bool FakeCompanions::AnswerAwaited()
{
    return companionSemaphores >= 0 && semctl(companionSemaphores, 0, GETNCNT) > 0;
}

class FakeCompanions::Launcher : public CompanionChannel::Launcher {
public:
    Launcher(FakeCompanions* owner, bool doublePost) : owner(owner), doublePost(doublePost) {}
    ~Launcher() override { Stop(); }

    bool Start(int key, std::string& error) override
    {
        // Joins an earlier thread first: assigning over a joinable std::thread ends the program,
        // and clearing the flag sooner could let the old loop run on.
        Stop();
        stop = false;
        owner->starts++;
        thread = std::thread([this, key] { Run(key); });
        return true;
    }
    void Stop() override
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    FakeCompanions* owner;
    bool doublePost;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Waits for the block in short steps, so Stop is seen.
    bool Take(int sem)
    {
        struct sembuf op {};
        op.sem_num = 1;
        op.sem_op = -1;
        while (!stop) {
            struct timespec ts {0, 10 * 1000 * 1000};
            if (semtimedop(sem, &op, 1, &ts) == 0)
                return true;
            // A timeout or a signal only leads to another look at the stop flag; other errors,
            // such as a removed semaphore set, end the wait.
            if (errno != EAGAIN && errno != EINTR)
                return false;
        }
        return false;
    }
    void Post(int sem)
    {
        struct sembuf op {};
        op.sem_num = 0;
        op.sem_op = 1;
        semop(sem, &op, 1);
    }
    // Sleeps, or returns false when stopped meanwhile.
    bool Wait(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (stop)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void Run(int key)
    {
        // Zero count, size and flags open what already exists and create nothing.
        const int sem = semget(key, 0, 0);
        const int mem = shmget(key, 0, 0);
        if (sem < 0 || mem < 0)
            return;
        void* at = shmat(mem, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1))
            return;
        auto* block = static_cast<IpcDataObj*>(at);
        companionSemaphores = sem;
        for (int round = 0; Take(sem); ++round) {
            const int delay = owner->script ? owner->script(round, *block) : 0;
            // A negative delay from the script means no answer, for this round or later ones.
            if (delay < 0 || !Wait(delay))
                break;
            // Counted before the post, so whoever has received the answer finds its round
            // included.
            owner->rounds++;
            Post(sem);
            if (round == 0 && doublePost)
                Post(sem);
        }
        // A companion that no longer answers stays silent until it is ended.
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        shmdt(at);
    }
};

FakeCompanions::FakeCompanions(Script script, std::string doubleFor)
    : script(std::move(script)), doubleFor(std::move(doubleFor))
{
    CompanionChannel::SetLauncherFactory([this](const std::string& path) -> std::unique_ptr<CompanionChannel::Launcher> {
        // Matches the end of the path; the length check keeps the subtraction from wrapping, and
        // an empty suffix matches nothing.
        const bool twice = !this->doubleFor.empty() && path.size() >= this->doubleFor.size() &&
                           path.compare(path.size() - this->doubleFor.size(), this->doubleFor.size(), this->doubleFor) == 0;
        return std::make_unique<Launcher>(this, twice);
    });
}

FakeCompanions::~FakeCompanions()
{
    // Launchers already made still point at this object, so they must be stopped before it is
    // destroyed.
    CompanionChannel::SetLauncherFactory(nullptr);
}
