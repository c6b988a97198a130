// A start of a child program, and the close of all starts for a process that is ending on a
// stop (a benchmark's stopped run): once CloseAll returns, no program starts any more, and each
// one started before is in the process table as a child of ours, for the end to find and end.
//
// A start and the close keep each other out by a count of the starts under way: a start
// counts itself in and then looks whether starts are closed; the close closes them and then
// waits until the count is down to none. The starting thread blocks every signal over its
// start (posix_spawn blocks them inside anyway, until the child runs its program): a handler
// that holds a thread for good, as the end of a stopped run does, takes it only once its start
// is counted out, never with the close waiting on it. The child gets the thread's mask from
// before the start (ChildMask), not the blocked one.
#pragma once

#include <csignal>

class ChildStartScope {
public:
    ChildStartScope();
    ~ChildStartScope();
    ChildStartScope(const ChildStartScope&) = delete;
    ChildStartScope& operator=(const ChildStartScope&) = delete;

    // False once starts are closed: no program may be started.
    bool Open() const { return open; }
    // The mask the child starts with: the calling thread's from before the start, plus
    // `blocked` (when given).
    sigset_t ChildMask(const sigset_t* blocked = nullptr) const;

    // Closes all starts and waits for those under way to end. Not from a signal handler.
    static void CloseAll();

private:
    sigset_t saved;
    bool open = false;
};
