#include "nodes/ClipLoader.h"

#include "core/FileList.h"
#include "nodes/ClipReader.h"
#include "platform/Files.h"
#include "platform/Threads.h"

#include <cstdio>
#include <filesystem>

ClipLoader::~ClipLoader()
{
    Stop();
}

bool ClipLoader::Start(Job job)
{
    Stop();
    std::lock_guard<std::mutex> lock(threadMtx);
    job.store->stopRequested = 0;
    store = job.store;
    std::thread::id id;
    if (piThreadCreate([job] { threadLoadVideos(job); }, "clipload", &id) != 0) {
        thread = std::thread::id();
        threadLoadVideos(job);
        return false;
    }
    thread = id;
    return true;
}

void ClipLoader::Stop()
{
    std::lock_guard<std::mutex> lock(threadMtx);
    if (thread == std::thread::id())
        return;
    store->stopRequested = 1;
    piThreadJoin(thread);
    thread = std::thread::id();
}

void ClipLoader::Wait()
{
    std::lock_guard<std::mutex> lock(threadMtx);
    if (thread == std::thread::id())
        return;
    piThreadJoin(thread);
    thread = std::thread::id();
}

namespace {

// Reads one file; true when it became a clip. A file rejected for a reason the store's
// counters do not tell is added to its problems under its file name.
bool ReadOneFile(const std::string& path, ClipStore& store)
{
    ClipProblem problem = ClipProblem::Unopened;
    std::string format;
    ClipFrameSize wrongSize;
    bool accepted = false;
    // A FIFO (or a device) would block the open, or every read, until a writer comes: the
    // loader, and every clip after it and the program's exit with it, would wait for ever.
    const std::string name = std::filesystem::path(path).filename().string();
    bool notRegular = false;
    FILE* f = OpenRegularFile(path, &notRegular);
    if (notRegular)
        problem = ClipProblem::NotAFile;
    if (f) {
        accepted = ReadClipFile(f, store, problem, format, &wrongSize, name.c_str()) == 0;
        std::fclose(f);
    }
    if (!accepted && wrongSize.width > 0) {
        char why[64];
        std::snprintf(why, sizeof why, "%dx%d, needs %dx%d", wrongSize.width, wrongSize.height, store.width,
                      store.height);
        store.AddProblem(name, why, "Wrong Resolution");
    }
    // A stopped load is no fault of the file.
    if (!accepted && problem != ClipProblem::Counted && problem != ClipProblem::Stopped) {
        std::string why = ClipProblemText(problem);
        if (problem == ClipProblem::OtherFormat)
            why = "video is " + format + ", not Motion-JPEG";
        store.AddProblem(name, why);
    }
    return accepted;
}

} // namespace

void ClipLoader::threadLoadVideos(const Job& job)
{
    ClipStore& store = *job.store;
    FileList& list = *job.list;
    auto listSize = [&list] {
        std::lock_guard<std::recursive_mutex> lock(list.mtx);
        return static_cast<int>(list.fileList.size());
    };

    store.listFiles = listSize();
    if (listSize() == 0) {
        store.state = NONE;
    } else {
        store.state = LOADING;
        int index = 0;
        for (;;) {
            std::string path, name;
            {
                std::lock_guard<std::recursive_mutex> lock(list.mtx);
                if (index >= static_cast<int>(list.fileList.size()))
                    break;
                path = list.GetFullPath(index);
                name = list.fileList[index].name;
            }
            if (store.clipCount.load() > kMaxClips - 1 || store.frameCount.load() >= store.adjustedMaxFrames - 1 ||
                store.stopRequested.load())
                break;
            store.checking = index + 1;
            store.SetLoadName(name);
            if (ReadOneFile(path, store)) {
                store.clipReference[path] = index;
                ++index;
                ++store.clipCount;
            } else {
                // The next file moves into this place.
                std::lock_guard<std::recursive_mutex> lock(list.mtx);
                list.fileList.erase(list.fileList.begin() + index);
                store.listFiles = static_cast<int>(list.fileList.size());
            }
        }
        std::lock_guard<std::recursive_mutex> lock(list.mtx);
        // Files the limits kept the loader from reading leave the list: list position and
        // clip number agree.
        if (index < static_cast<int>(list.fileList.size()))
            list.fileList.erase(list.fileList.begin() + index, list.fileList.end());
        list.BuildJumpIndex();
        store.listFiles = static_cast<int>(list.fileList.size());
        if (!list.fileList.empty()) {
            store.state = LOADED;
            list.GetFirstFile(job.nodeName);
        } else {
            store.state = NONE;
        }
    }

    // Select before the hand-over, under the holder's lock, so that a selection made during
    // the load is either seen here or made after the release.
    std::lock_guard<std::mutex> lock(store.holderMtx);
    if (job.selectAtEnd)
        job.selectAtEnd(store.firstClipNameHolder);
    store.checkClipErrors = 1;
    store.FinishLoad();
}
