#include "nodes/ObjLoader.h"

#include "platform/Threads.h"

ObjLoader::~ObjLoader()
{
    {
        std::lock_guard<std::mutex> l(mtx);
        hasQueued = false;
    }
    Wait();
}

void ObjLoader::Start(const std::string& path)
{
    std::thread::id previous;
    {
        std::lock_guard<std::mutex> l(mtx);
        queued = path;
        hasQueued = true;
        ready.reset();
        if (running)
            return;  // the running thread takes the request when its parse ends
        running = true;
        previous = thread;
        thread = std::thread::id();
    }
    // The previous thread has left its loop already; this only collects it.
    if (previous != std::thread::id())
        piThreadJoin(previous);
    std::thread::id id;
    if (piThreadCreate([this] { Run(); }, "objload", &id) != 0) {
        Run();  // no thread to be had: parse here rather than never
        return;
    }
    std::lock_guard<std::mutex> l(mtx);
    thread = id;
}

void ObjLoader::Run()
{
    std::unique_lock<std::mutex> l(mtx);
    while (hasQueued) {
        auto result = std::make_unique<Result>();
        result->path = queued;
        hasQueued = false;
        l.unlock();
        if (beforeRead)
            beforeRead(result->path);
        result->mesh = ObjMesh::Read(result->path);
        l.lock();
        if (!hasQueued)
            ready = std::move(result);
        changed.notify_all();
        if (result) {
            // Overtaken: its arrays are freed outside the lock.
            l.unlock();
            result.reset();
            l.lock();
        }
    }
    running = false;
    changed.notify_all();
}

bool ObjLoader::Take(Result& out)
{
    std::unique_ptr<Result> taken;
    {
        std::lock_guard<std::mutex> l(mtx);
        if (!ready)
            return false;
        taken = std::move(ready);
    }
    out = std::move(*taken);
    return true;
}

bool ObjLoader::Pending() const
{
    std::lock_guard<std::mutex> l(mtx);
    return running || ready != nullptr;
}

void ObjLoader::Wait()
{
    std::thread::id id;
    {
        std::unique_lock<std::mutex> l(mtx);
        changed.wait(l, [this] { return !running; });
        id = thread;
        thread = std::thread::id();
    }
    if (id != std::thread::id())
        piThreadJoin(id);
}
