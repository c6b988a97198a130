// A folder standing for one the program cannot search: a file system mounted over an empty
// folder of the test's that shows itself as a folder and answers every lookup, listing and
// change in it with one error: EIO as a card whose blocks no longer read, EACCES as a folder
// whose permissions leave the program's user out (which permissions alone cannot show a test
// run as root). It is served through the kernel's user-space file system device (/dev/fuse),
// speaking the kernel's protocol itself, by a child process of the test, never a thread of
// it: a test process killed while one of its threads waits on the folder would otherwise wait
// for ever on its own dead server. The child ends with the object, or with the test however it
// ends, and takes the mount with it. It counts what the program asked of the folder.
//
// Mounting it needs the right to mount (root). A test that does not run as root has a folder
// refuse it its lookups as any other: by the folder's permissions, made none (and given back at
// the end); so only EACCES can be had there. Where neither works, Refusing() is false and Why()
// says why, for the test to skip with that line.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>

class RefusingFolder {
public:
    // Mounts over the folder `folder` (what it holds is out of sight meanwhile), answering with
    // `error`.
    explicit RefusingFolder(const std::string& folder, int error);
    // Unmounts it (lazily, so a process still in it does not hold the test) and ends the
    // serving child, or gives the folder its permissions back.
    ~RefusingFolder();
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;

    bool Refusing() const { return mounted || withdrawn; }
    const std::string& Why() const { return why; }
    // How many requests to make, write, rename or remove anything arrived (each refused); 0
    // where only its permissions refuse.
    int Changes() const { return counts ? counts->changes.load() : 0; }
    // How many lookups and listings arrived (each refused); 0 where only its permissions refuse.
    int Looks() const { return counts ? counts->looks.load() : 0; }

private:
    // Shared with the serving child.
    struct Counts {
        std::atomic<int> changes{0};
        std::atomic<int> looks{0};
    };
    std::string folder;
    int refusal;
    std::string why;
    bool mounted = false;
    bool withdrawn = false;  // its permissions taken away instead
    Counts* counts = nullptr;
    pid_t server = -1;
    int lifeline = -1;  // the serving child ends when this closes

    bool Mount();
};
