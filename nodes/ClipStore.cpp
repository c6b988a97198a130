/*
 * Prepares the store for a load and carries small state between threads. Size and reset come
 * before a load, and StopAsked is polled between its frames. Problems, load name and first clip
 * path cross threads as copies, each under its own mutex.
 */
#include "nodes/ClipStore.h"

#include <cstring>

ClipSize ClipSize::FromSetting(const std::string& clipSize)
{
    // Either budget fills 368,640,000 bytes: 640 x 480 x 3 x 400, or 320 x 240 x 3 x 1600.
    if (clipSize == "480")
        return {640, 480, 400};
    return {320, 240, 1600};
}

ClipStore::ClipStore()
{
    std::memset(loadName, ' ', kLoadNameLength);
    loadName[kLoadNameLength] = '\0';
}

void ClipStore::ApplySize(const ClipSize& size)
{
    width = size.width;
    height = size.height;
    adjustedMaxFrames = size.budget;
    shownHeight = size.height;
    shownBudget = size.budget;
}

void ClipStore::Reset()
{
    clipsLoading.store(1, std::memory_order_release);
    // Frames point into the pool, so their lists go first.
    clips.clear();
    pool.Clear();
    clipReference.clear();
    clipCount = 0;
    frameCount = 0;
    checking = 0;
    state = INIT;
    std::lock_guard<std::mutex> lock(problemsMtx);
    problems.clear();
}

bool ClipStore::StopAsked()
{
    // A true result latches in stopRequested, so later calls stay true even if beforeFrame turns
    // false.
    if (beforeFrame && beforeFrame())
        stopRequested = 1;
    return stopRequested.load() != 0;
}

void ClipStore::AddProblem(const std::string& file, const std::string& why, const std::string& title)
{
    std::lock_guard<std::mutex> lock(problemsMtx);
    problems.push_back(Problem{file, why, title});
}

std::vector<ClipStore::Problem> ClipStore::TakeProblems()
{
    std::lock_guard<std::mutex> lock(problemsMtx);
    std::vector<Problem> out;
    out.swap(problems);
    return out;
}

int ClipStore::FramesOf(int clip) const
{
    if (clip < 0 || clip >= static_cast<int>(clips.size()))
        return 0;
    return static_cast<int>(clips[clip].size());
}

void ClipStore::SetLoadName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(loadNameMtx);
    // A 25-character name keeps 20, with the terminator at index 20, the array's last byte.
    const size_t n = name.size() < static_cast<size_t>(kLoadNameLength) ? name.size() : kLoadNameLength;
    std::memcpy(loadName, name.data(), n);
    loadName[n] = '\0';
}

std::string ClipStore::LoadName() const
{
    std::lock_guard<std::mutex> lock(loadNameMtx);
    return std::string(loadName);
}

void ClipStore::SetFirstClipName(const std::string& path)
{
    std::lock_guard<std::mutex> lock(holderMtx);
    firstClipNameHolder = path;
}

std::string ClipStore::FirstClipName()
{
    std::lock_guard<std::mutex> lock(holderMtx);
    return firstClipNameHolder;
}
