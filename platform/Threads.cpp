/*
 * Keeps every thread started here in one mutex-guarded registry until it is joined, and offers
 * numbered locks, real-time priority, sleeps and clocks beside it. piThreadCreate adds to the
 * registry; piThreadJoin and piThreadJoinAll take threads out under the mutex but wait without it,
 * so a running thread can still start or join others. The clocks share one starting point.
 */
#include "platform/Threads.h"

#include "platform/Log.h"

#include <chrono>
#include <list>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

struct ThreadRegistry {
    std::mutex mutex;
    std::list<std::thread> threads;
    // A program that ends without piThreadJoinAll (a test that never shuts down) leaves its
    // threads here; letting them go is better than std::terminate at exit.
    ~ThreadRegistry()
    {
        for (std::thread& t : threads)
            if (t.joinable())
                t.detach();
    }
};

ThreadRegistry& Registry()
{
    static ThreadRegistry r;
    return r;
}

// Does not check `key`: callers ask ValidKey first, as a wrong one would index outside the array.
std::mutex& PiMutex(int key)
{
    static std::mutex locks[kPiLockCount];
    return locks[key];
}

const std::chrono::steady_clock::time_point& Epoch()
{
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

bool ValidKey(int key)
{
    if (key >= 0 && key < kPiLockCount)
        return true;
    LogWarning("lock %d does not exist (0..%d)", key, kPiLockCount - 1);
    return false;
}

// The time functions count from program start, not from their first call.
[[maybe_unused]] const bool kEpochTaken = (Epoch(), true);

} // namespace

int piThreadCreate(std::function<void()> fn, const std::string& name)
{
    return piThreadCreate(std::move(fn), name, nullptr);
}

int piThreadCreate(std::function<void()> fn, const std::string& name, std::thread::id* started)
{
    // An empty function would throw inside the new thread and end the program.
    if (!fn)
        return -1;
    auto& reg = Registry();
    // Held until the id has been read from the back of the list, so no other thread can add or
    // remove an entry in between.
    std::lock_guard<std::mutex> lk(reg.mutex);
    try {
        reg.threads.emplace_back([fn = std::move(fn), name]() {
            // Linux takes at most 15 characters and a terminator, and refuses a longer name
            // altogether.
            if (!name.empty())
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            fn();
        });
    } catch (const std::system_error& e) {
        LogWarning("could not start thread %s: %s", name.c_str(), e.what());
        return -1;
    }
    if (started)
        *started = reg.threads.back().get_id();
    return 0;
}

// False for an empty id, the calling thread itself, or a thread not in the registry. Of two
// callers with the same id only one finds the entry and waits.
bool piThreadJoin(std::thread::id id)
{
    if (id == std::thread::id() || id == std::this_thread::get_id())
        return false;
    auto& reg = Registry();
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(reg.mutex);
        for (auto it = reg.threads.begin(); it != reg.threads.end(); ++it) {
            if (it->get_id() == id) {
                t = std::move(*it);
                reg.threads.erase(it);
                break;
            }
        }
    }
    if (!t.joinable())
        return false;
    t.join();
    return true;
}

int piThreadJoinAll()
{
    auto& reg = Registry();
    int joined = 0;
    for (;;) {
        std::list<std::thread> batch;
        {
            std::lock_guard<std::mutex> lk(reg.mutex);
            if (reg.threads.empty())
                break;
            // Takes the whole list at once, leaving the registry empty for threads started during
            // the joins; the next round picks those up.
            batch.swap(reg.threads);
        }
        // Threads may start others while we wait; loop until the registry stays empty.
        for (auto& t : batch) {
            if (t.joinable()) {
                if (t.get_id() == std::this_thread::get_id()) {
                    LogWarning("a thread cannot wait for itself; detaching it");
                    t.detach();
                    continue;
                }
                t.join();
                ++joined;
            }
        }
    }
    return joined;
}

// Counts threads not yet joined, including those whose function has already returned.
int piThreadCount()
{
    auto& reg = Registry();
    std::lock_guard<std::mutex> lk(reg.mutex);
    return static_cast<int>(reg.threads.size());
}

void piLock(int key)
{
    if (ValidKey(key))
        PiMutex(key).lock();
}

void piUnlock(int key)
{
    if (ValidKey(key))
        PiMutex(key).unlock();
}

int piHiPri(int priority)
{
    if (priority < 0)
        priority = 0;
    const int minPri = sched_get_priority_min(SCHED_RR);
    const int maxPri = sched_get_priority_max(SCHED_RR);
    sched_param param{};
    // `priority` counts up from the lowest real-time level and is capped at the highest: with
    // Linux's range 1..99, 10 gives 11 and 120 gives 99.
    param.sched_priority = minPri + priority > maxPri ? maxPri : minPri + priority;
    // Not permitted without the right capability: stay as we are.
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0 ? 0 : -1;
}

void delay(unsigned int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void delayMicroseconds(unsigned int us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

unsigned int millis()
{
    auto d = std::chrono::steady_clock::now() - Epoch();
    // With a 32-bit unsigned int this wraps to 0 after about 49.7 days; an unsigned difference of
    // two readings stays right across one wrap.
    return static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

unsigned int micros()
{
    auto d = std::chrono::steady_clock::now() - Epoch();
    // Wraps much sooner than millis(), after about 71.6 minutes with 32 bits.
    return static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}
