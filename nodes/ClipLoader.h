// The clip loader: one background thread that reads every file of the clip list into the
// clip store, one file after the other, until the clip or frame limits are reached.
//
// A file on the card is read only while the card the load began with stays in the slot: the
// loader asks the platform before each such file and each of its frames (the card's
// insertion, Platform::CardInsertion), and a pull (or a card pulled and put in again) ends the
// load there, its file closed, as a Stop does, with one warning on stderr. An open file on a
// pulled card would keep its mount busy: the system's unmount at the pull fails then. Files
// outside the card (the installation's clips) are read whatever the card does.
//
// Threads:
// - Start, Stop and the destructor run on the main thread. Start first stops a load still
//   running and waits for its thread, so only one load ever runs and nobody frees the store
//   or the clip list under it.
// - The loader thread writes the store and the clip list (under the list's own lock) while
//   `clipsLoading` is 1. Its last steps run under the store's holderMtx: the end-of-load
//   selection (Job::selectAtEnd, with the remembered path), then checkClipErrors, then the
//   release of clipsLoading. A selection on the render thread takes the same lock before it
//   looks at the flag, so a path remembered during the load is never lost.
// - Stop asks the load to end between two frames (shutdown, or a new load); the load still
//   runs its end steps, so the store is always whole after the thread ends.
// - The hold (Hold, WaitUntilHeld) is the simulator's: any thread, under a lock of its own.
#pragma once

#include "nodes/ClipStore.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FileList;

class ClipLoader {
public:
    struct Job {
        ClipStore* store = nullptr;
        // File set 0 of the node. It belongs to the file manager: the clip lists are cleared
        // only after Stop.
        FileList* list = nullptr;
        std::string nodeName;
        // Runs on the loader thread at the end, with holderMtx held and clipsLoading still 1:
        // selects the remembered path (which it may replace) as if no load were running.
        std::function<void(std::string& holder)> selectAtEnd;
    };

    ClipLoader() = default;
    ~ClipLoader();
    ClipLoader(const ClipLoader&) = delete;
    ClipLoader& operator=(const ClipLoader&) = delete;

    // Starts a load on a new thread and returns at once (stopping a running load first).
    // False when no thread could be started; the load then runs here, before returning.
    bool Start(Job job);
    // Asks the running load to stop between frames and waits for its thread.
    void Stop();
    // Waits for the running load to end by itself.
    void Wait();

    // The loader thread's body: the whole load of one job.
    static void threadLoadVideos(const Job& job);

    // The simulator's hold of the loads ("clips hold"): while it is on, a load waits before
    // each frame, its file open, until the hold is released, the load is asked to stop or the
    // card of a card file is pulled; so a script acts while a file is being read, the same on
    // every run.
    static void Hold(bool on);
    // Waits until a load waits at the hold, or none runs.
    static void WaitUntilHeld();

private:
    std::mutex threadMtx;  // main thread; guards `thread` and `store`
    std::thread::id thread;
    ClipStore* store = nullptr;
};
