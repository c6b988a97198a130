// The clip loader: one background thread that reads every file of the clip list into the
// clip store, one file after the other, until the clip or frame limits are reached.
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

private:
    std::mutex threadMtx;  // main thread; guards `thread` and `store`
    std::thread::id thread;
    ClipStore* store = nullptr;
};
