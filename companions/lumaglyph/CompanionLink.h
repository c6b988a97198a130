// The companion's end of the channel: the semaphore set and the shared block opened under
// the key in LUMAGEN_IPC_KEY, and the rounds. A round begins with a take of semaphore 1 (the
// block is ours) and ends with a post of semaphore 0 (the block is the node's again).
//
// The program ends when its standard input reaches EOF or hangs up: a thread of its own
// watches it, so the companion never outlives the program that started it, whatever it is
// doing at the time.
#pragma once

#include "nodes/IpcDataObj.h"

#include <string>

class CompanionLink {
public:
    // Opens the objects; false with `error` set when they are not there.
    bool Open(std::string& error);
    IpcDataObj& Block() { return *block; }
    // Waits for the block; false when the semaphore set went away.
    bool Take();
    // Hands the block back.
    void Post();
    // Starts the thread that ends the process at EOF on standard input.
    static void WatchStdin();

private:
    int semID = -1;
    IpcDataObj* block = nullptr;
};
