// Threads, numbered locks, priority and delays in the style of wiringPi, on the standard
// library. Every thread started here is tracked and joinable, so shutdown (and tests) can
// wait for all of them and none is left running when the process ends.
//
// Numbered locks in use: 1 = audio analysis results, 3 = node-set loads by name and the
// node master's random operations. Locks 0..3 exist.
#pragma once

#include <functional>
#include <string>
#include <thread>

constexpr int kPiLockCount = 4;

// Starts `fn` on a new tracked thread. `name` is for diagnostics and the OS thread name.
// Returns 0 on success, -1 when the thread could not be started.
int piThreadCreate(std::function<void()> fn, const std::string& name = std::string());
// The same, giving the new thread's id for piThreadJoin.
int piThreadCreate(std::function<void()> fn, const std::string& name, std::thread::id* started);

// Waits for one tracked thread and forgets it. False when no tracked thread has that id (or
// it is the calling thread).
bool piThreadJoin(std::thread::id id);

// Waits for every thread started with piThreadCreate that is still tracked. Must not be called
// from one of those threads. Returns the number of threads joined.
int piThreadJoinAll();

// Number of tracked threads that have not yet been joined.
int piThreadCount();

// Numbered locks (0..kPiLockCount-1). A key out of range is ignored with a warning.
void piLock(int key);
void piUnlock(int key);

// RAII form of piLock/piUnlock.
class PiLockGuard {
public:
    explicit PiLockGuard(int key) : key(key) { piLock(key); }
    ~PiLockGuard() { piUnlock(key); }
    PiLockGuard(const PiLockGuard&) = delete;
    PiLockGuard& operator=(const PiLockGuard&) = delete;
    int key;
};

// Raises the calling thread's priority: round-robin real-time scheduling at the lowest
// real-time priority plus `priority` (clamped), when allowed.
// Best effort: returns 0 when it worked, -1 when it was not permitted; never fails otherwise.
int piHiPri(int priority);

// Sleeps for the given time.
void delay(unsigned int ms);
void delayMicroseconds(unsigned int us);

// Milliseconds / microseconds since the first use of the time functions (wraps like wiringPi).
unsigned int millis();
unsigned int micros();
