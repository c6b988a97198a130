/*
 * Parses mesh files and frees large arrays on a worker thread that lasts only while there is work.
 * Start queues a path, Run parses it into ready, and Take moves the result out; mtx guards the
 * state they share. EnsureThread starts a worker when none is running, and Wait blocks until it
 * has ended.
 */
#include "nodes/ObjLoader.h"

#include "platform/Threads.h"

ObjLoader::~ObjLoader()
{
    {
        std::lock_guard<std::mutex> l(mtx);
        // Spares a parse that nobody would take; one already under way still finishes before Wait
        // returns.
        hasQueued = false;
    }
    Wait();
}

void ObjLoader::Start(const std::string& path)
{
    {
        std::lock_guard<std::mutex> l(mtx);
        // Only the latest path counts: if B is queued while A is being parsed, Run drops A's
        // result and parses B next.
        queued = path;
        hasQueued = true;
        if (ready)
            DiscardLocked(*ready);
        ready.reset();
    }
    EnsureThread();
}

void ObjLoader::Discard(std::vector<float>&& array)
{
    if (array.capacity() == 0)
        return;
    {
        std::lock_guard<std::mutex> l(mtx);
        discarded.push_back(std::move(array));
    }
    EnsureThread();
}

// The caller holds mtx, so this cannot go through Discard, which would lock it again.
void ObjLoader::DiscardLocked(Result& result)
{
    for (std::vector<float>* a : {&result.mesh.vertices, &result.mesh.texCoords, &result.mesh.normals})
        if (a->capacity() > 0)
            discarded.push_back(std::move(*a));
}

void ObjLoader::EnsureThread()
{
    std::thread::id previous;
    {
        std::lock_guard<std::mutex> l(mtx);
        if (running)
            return;  // the running thread takes the new work before it ends
        running = true;
        previous = thread;
        thread = std::thread::id();
    }
    // The previous thread has left its loop already; this only collects it.
    if (previous != std::thread::id())
        piThreadJoin(previous);
    std::thread::id id;
    if (piThreadCreate([this] { Run(); }, "objload", &id) != 0) {
        Run();  // no thread to be had: work here rather than never
        return;
    }
    std::lock_guard<std::mutex> l(mtx);
    thread = id;
}

void ObjLoader::Run()
{
    std::unique_lock<std::mutex> l(mtx);
    for (;;) {
        if (!discarded.empty()) {
            std::vector<std::vector<float>> freeing;
            // Swapped out under the lock but freed without it, so callers need not wait for a
            // large deallocation.
            freeing.swap(discarded);
            l.unlock();
            freeing.clear();
            l.lock();
            continue;
        }
        if (!hasQueued)
            break;
        auto result = std::make_unique<Result>();
        result->path = queued;
        hasQueued = false;
        parsing = true;
        const std::function<void(const std::string&)> hook = beforeRead;
        const std::function<void(const ObjMesh&)> read = afterRead;
        l.unlock();
        if (hook)
            hook(result->path);
        result->mesh = ObjMesh::Read(result->path);
        if (read)
            read(result->mesh);
        l.lock();
        parsing = false;
        if (!hasQueued)
            ready = std::move(result);
        else
            DiscardLocked(*result);  // overtaken
        changed.notify_all();
    }
    // Cleared under the same lock hold that found no work, so EnsureThread either meets a worker
    // that will still see the new work or starts another.
    running = false;
    changed.notify_all();
}

bool ObjLoader::Take(Result& out)
{
    if (mayHandOver && !mayHandOver())
        return false;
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
    // The parsing flag covers the time between taking the path and storing the result.
    return hasQueued || parsing || ready != nullptr;
}

void ObjLoader::SetBeforeRead(std::function<void(const std::string& path)> hook)
{
    std::lock_guard<std::mutex> l(mtx);
    beforeRead = std::move(hook);
}

void ObjLoader::Wait()
{
    std::thread::id id;
    {
        std::unique_lock<std::mutex> l(mtx);
        changed.wait(l, [this] { return !running; });
        id = thread;
        // Cleared so that a later EnsureThread does not join the same thread again.
        thread = std::thread::id();
    }
    if (id != std::thread::id())
        piThreadJoin(id);
}
