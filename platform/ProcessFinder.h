// Finding and ending running programs by their exact executable name, through /proc.
//
// A process matches when the file name of its executable (/proc/<pid>/exe) is exactly the
// name asked for; when that link cannot be read, the file name of argv[0] or, failing that,
// the kernel's command name (comm) must equal it exactly. Command-line arguments are never
// searched, so a process that only mentions the name is left alone. Only processes of our
// own user are considered, and pid 0, pid 1 and our own pid never are. Zombies (already
// ended, waiting for their parent) are not counted as running.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class ProcessFinder {
public:
    std::string procRoot = "/proc";
    // Rounds of signals before giving up: SIGTERM first, SIGKILL from the round after.
    int maxRounds = 4;
    // How long one round waits for the processes to go away.
    int waitMsPerRound = 300;
    // When set, a process whose parent is another running instance of our own program is
    // left alone: it belongs to that instance and is not stale.
    bool spareOtherInstances = false;
    // The executable name of "our own program" for that rule; empty means this process's.
    std::string ownExecutable;

    // The pids whose executable is `exeName` (a plain file name, no '/').
    std::vector<pid_t> Find(const std::string& exeName) const;

    // Ends every process found by Find: SIGTERM, then SIGKILL, a bounded number of rounds.
    // True when none is left; otherwise a warning names the survivors and false is returned.
    bool EndAll(const std::string& exeName) const;

    // The executable name of one process as Find sees it ("" when it cannot be told).
    std::string ExecutableName(pid_t pid) const;
    // The parent pid of a process (-1 when it cannot be read).
    pid_t ParentPid(pid_t pid) const;
};
