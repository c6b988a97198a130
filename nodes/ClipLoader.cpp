#include "nodes/ClipLoader.h"

#include "core/FileList.h"
#include "nodes/ClipReader.h"
#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

namespace {

// The simulator's hold and the loads it may hold.
struct LoadHold {
    std::mutex mtx;
    std::condition_variable changed;
    bool on = false;
    int running = 0;  // loads started and not yet ended
    int waiting = 0;  // loads waiting at the hold now
};

// Never destroyed: a load may still end while the static objects are destroyed.
LoadHold& Holds()
{
    static auto* hold = new LoadHold;
    return *hold;
}

void LoadBegins()
{
    std::lock_guard<std::mutex> lock(Holds().mtx);
    ++Holds().running;
}

void LoadEnds()
{
    LoadHold& h = Holds();
    {
        std::lock_guard<std::mutex> lock(h.mtx);
        --h.running;
    }
    h.changed.notify_all();
}

// Waits at the hold for at most `step`; true when the hold still holds the load after it.
bool HeldFor(const ClipStore& store, std::chrono::milliseconds step)
{
    LoadHold& h = Holds();
    std::unique_lock<std::mutex> lock(h.mtx);
    const auto let = [&] { return !h.on || store.stopRequested.load() != 0; };
    if (let())
        return false;
    ++h.waiting;
    h.changed.notify_all();
    h.changed.wait_for(lock, step, let);
    --h.waiting;
    return !let();
}

// Whether the card of insertion `card` (Platform::CardInsertion) has left the slot: pulled,
// or pulled and put in again, the same card or another.
bool CardLeft(uint64_t card)
{
    const uint64_t now = PLATFORM().CardInsertion();
    return now == 0 || now != card;
}

} // namespace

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
    LoadBegins();
    if (piThreadCreate(
            [job] {
                threadLoadVideos(job);
                LoadEnds();
            },
            "clipload", &id) != 0) {
        thread = std::thread::id();
        threadLoadVideos(job);
        LoadEnds();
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
    {
        // A load waiting at the hold lets go at once.
        std::lock_guard<std::mutex> hold(Holds().mtx);
    }
    Holds().changed.notify_all();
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

void ClipLoader::Hold(bool on)
{
    LoadHold& h = Holds();
    {
        std::lock_guard<std::mutex> lock(h.mtx);
        h.on = on;
    }
    h.changed.notify_all();
}

void ClipLoader::WaitUntilHeld()
{
    LoadHold& h = Holds();
    std::unique_lock<std::mutex> lock(h.mtx);
    h.changed.wait(lock, [&] { return h.waiting > 0 || h.running == 0; });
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

// The look before each frame of one file: the simulator's hold and, for a file on the card,
// the card, whose leaving sets `pulled` and stops the load. The hold lets a pull through: a
// held load stops as any other.
std::function<bool()> FrameLook(const ClipStore& store, bool onCard, uint64_t card, bool& pulled)
{
    return [&store, &pulled, onCard, card] {
        for (;;) {
            if (onCard && CardLeft(card)) {
                pulled = true;
                return true;
            }
            if (!HeldFor(store, std::chrono::milliseconds(10)))
                return false;
        }
    };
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

    // The card the list's card files are read from.
    const uint64_t card = PLATFORM().CardInsertion();
    std::string pulledAt;  // the path the load stopped at when that card left the slot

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
            const bool onCard = CardWriteGate::UnderCard(path);
            if (onCard && CardLeft(card)) {
                pulledAt = path;
                break;
            }
            store.checking = index + 1;
            store.SetLoadName(name);
            bool pulled = false;
            store.beforeFrame = FrameLook(store, onCard, card, pulled);
            const bool read = ReadOneFile(path, store);
            store.beforeFrame = nullptr;
            if (pulled)
                pulledAt = path;
            if (read) {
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
        // Said once the file is closed: the card's mount is free of the load from here on.
        if (!pulledAt.empty())
            LogWarning("the clip load stopped at %s: the SD card was pulled",
                       std::filesystem::path(pulledAt).filename().c_str());
        std::lock_guard<std::recursive_mutex> lock(list.mtx);
        // Files the limits (or a stop) kept the loader from reading leave the list: list
        // position and clip number agree.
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
