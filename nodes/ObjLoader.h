// Reads and parses OBJ files away from the main thread, so a large object never holds up a
// frame: the 3D node asks for a file, keeps drawing its previous object, and uploads the
// parsed arrays on the main thread once a frame finds them ready.
//
// Only the newest request counts: a request made while a parse runs queues behind it, and
// the result of a parse that a newer request overtook is dropped without being handed out.
// The parse thread lives only while there is work; it ends when nothing is queued, so no
// idle thread is left for shutdown to wait on.
//
// The same thread frees the arrays the main thread is done with (Discard): letting go of an
// object's tens of megabytes takes milliseconds of page unmapping that no frame should carry.
//
// Threads: Start, Take, Pending, Discard, Wait and the destructor run on the main thread. The
// parse thread reads `queued` and `discarded` and writes `ready`, `parsing` and `running`
// under `mtx`, and tells every change through `changed`; the parse and the frees run outside
// the lock.
#pragma once

#include "nodes/ObjMesh.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ObjLoader {
public:
    struct Result {
        std::string path;
        ObjMesh mesh;
    };

    ObjLoader() = default;
    // Drops what is queued and waits for a parse still running.
    ~ObjLoader();
    ObjLoader(const ObjLoader&) = delete;
    ObjLoader& operator=(const ObjLoader&) = delete;

    // Asks for `path`; returns at once. A result not yet taken is dropped (freed on the
    // thread).
    void Start(const std::string& path);
    // Hands over an array to be freed on the thread; returns at once.
    void Discard(std::vector<float>&& array);
    // Never blocks: true, with the newest finished parse in `out`, when one is ready.
    bool Take(Result& out);
    // A request queued or parsing, or a result not yet taken.
    bool Pending() const;
    // Blocks until the newest request has been parsed (its result then waits for Take) and
    // every discarded array is freed.
    void Wait();

    // Runs on the parse thread before each file is read (tests hold a parse there). Set it
    // while no parse runs, or through SetBeforeRead, which a parse running meanwhile respects.
    std::function<void(const std::string& path)> beforeRead;
    void SetBeforeRead(std::function<void(const std::string& path)> hook);
    // Runs on the parse thread with each mesh read, before anything else sees it (tests
    // follow its arrays to the thread that frees them). Set it while no parse runs.
    std::function<void(const ObjMesh& mesh)> afterRead;
    // Asked by Take before it hands a finished parse over; false keeps the result waiting,
    // still pending. A parse that ended before a hold began is held with it, as the ones
    // beforeRead stops are. Main thread only.
    std::function<bool()> mayHandOver;

private:
    void Run();
    // Starts the thread unless it runs; called without the lock.
    void EnsureThread();
    // Moves the arrays of `result` to `discarded`; under the lock.
    void DiscardLocked(Result& result);

    mutable std::mutex mtx;
    std::condition_variable changed;
    std::string queued;
    bool hasQueued = false;
    bool parsing = false;
    bool running = false;
    std::vector<std::vector<float>> discarded;
    std::unique_ptr<Result> ready;
    std::thread::id thread;  // the last parse thread, joined before the next one starts
};
