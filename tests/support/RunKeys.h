// The simulator keys a run held, to count after its end all that it left under them: every set
// and block of our user, a set whose block is gone too. Made before the run makes anything (a
// forked child that has not run the program yet), or while the run holds its channels, it
// takes what is under the run's keys then as not the run's, unless a look finds the run's
// block under that key. The run takes only keys where nothing is, so a key where an object of
// our user appears afterwards is one it held, as is one where a look finds its block.
#pragma once

#include <set>
#include <sys/types.h>
#include <utility>

class RunKeys {
public:
    explicit RunKeys(pid_t pid);
    // Adds the keys under which the run has a block now.
    void Look();
    std::set<int> Held() const;
    // How many sets and blocks of our user are under the keys held: after the run's end, what
    // it left.
    int Left() const;
    // Removes those, after a run that was killed or failed to.
    void RemoveLeft() const;

private:
    pid_t pid;
    std::set<std::pair<bool, int>> before;
    std::set<int> looked;
};
