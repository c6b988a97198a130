// The companion's end of the channel: the semaphore set and the shared block opened under
// the key in LUMAGEN_IPC_KEY, and the rounds. A round begins with a take of semaphore 1 (the
// block is ours) and ends with a post of semaphore 0 (the block is the node's again).
//
// The program ends when its standard input reaches EOF or hangs up: a thread of its own
// watches it, so the companion never outlives the program that started it, whatever it is
// doing at the time.
//
// SIGTERM, SIGINT, SIGHUP and SIGQUIT end it in order, as they end the program: the round
// under way is finished and handed back, and the process ends with status 128 + the signal
// (no core file for SIGQUIT: a stop is no crash). A stop sent to the program's whole process
// group reaches the companion too; the program still removes the channel. A signal ignored
// at the start (inherited ignored from the program, `nohup`) stays ignored.
#pragma once

#include "nodes/IpcDataObj.h"

#include <string>

class CompanionLink {
public:
    // Opens the objects; false with `error` set when they are not there.
    bool Open(std::string& error);
    IpcDataObj& Block() { return *block; }
    // Waits for the block; false when the semaphore set went away or a stop came.
    bool Take();
    // Hands the block back.
    void Post();
    // Starts the thread that ends the process at EOF on standard input. After TakeStops: the
    // stops are left to the main thread.
    static void WatchStdin();
    // Installs the stop handlers and unblocks the stops (the program starts us with them
    // blocked); before any thread starts.
    static void TakeStops();
    // The stop signal received, 0 while none came.
    static int StopReceived();

private:
    int semID = -1;
    IpcDataObj* block = nullptr;
};
