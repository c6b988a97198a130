// The clip store of the clip node: every clip decoded in advance, held in memory ready for
// upload, with the counters the menu shows while a load runs.
//
// Threads and the hand-off (one loader at a time, see ClipLoader):
// - The loader thread fills `clips`, `clipReference` and the counters while `clipsLoading` is
//   1, and clears the flag (release) only when all of them and the clip file list are
//   complete (FinishLoad).
// - The render (main) thread reads `clips` and `clipReference` only after an acquire load of
//   `clipsLoading` saw 0 (Loaded()). Reset runs on the main thread only, and only while no
//   loader runs: it raises the flag before it frees anything.
// - The display thread reads only the atomics and copies the load name (under its lock); it
//   never touches the clips.
// - `firstClipNameHolder` is written by selections on the render thread during a load and read
//   by the loader at its end, both under `holderMtx`.
// Nothing frees the store at shutdown beyond the owner's destructor.
#pragma once

#include "nodes/FramePool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// One decoded frame: width x height RGB pixels, 3 bytes each, the bottom row first (the row
// order of a texture upload). The bytes live in the store's frame pool.
struct tdFrame {
    int size = 0;
    uint8_t* data = nullptr;
};

// A clip: its frames, first decoded first.
using Clip = std::vector<tdFrame>;

enum ClipStateEnum { INIT = 0, LOADING = 1, LOADED = 2, NONE = 3 };

// The clip size rule: "480" gives 640 x 480 with a budget of 400 frames, any other value
// 320 x 240 with 1600 (the same memory either way).
struct ClipSize {
    int width;
    int height;
    int budget;
    static ClipSize FromSetting(const std::string& clipSize);
};

// The most clips a store holds.
constexpr int kMaxClips = 16;
// Characters of the load name that the menu shows.
constexpr int kLoadNameLength = 20;

class ClipStore {
public:
    // ---- filled by the loader while clipsLoading is 1
    std::vector<Clip> clips;                              // index = clip number
    FramePool pool;                                       // the frames' bytes
    std::unordered_map<std::string, int> clipReference;  // full path -> clip number

    // ---- single words, any thread
    std::atomic<int> clipCount{0};
    std::atomic<int> frameCount{0};
    std::atomic<int> checking{0};
    std::atomic<int> badSize{0};
    std::atomic<int> badColors{0};
    std::atomic<int> checkClipErrors{0};
    std::atomic<int> state{INIT};
    std::atomic<int> clipsLoading{1};
    // For the menu: the clip list's length during a load, the clip height and the budget.
    std::atomic<int> listFiles{0};
    std::atomic<int> shownHeight{240};
    std::atomic<int> shownBudget{1600};
    // Asks a running load to stop between two frames (shutdown, or a new load).
    std::atomic<int> stopRequested{0};

    // ---- loader thread only
    // The loader's own look before every frame (empty: none): true stops the load there, as
    // stopRequested does. The loader sets it for each file it reads: a file on the card is
    // read only while the card it was listed from stays in the slot.
    std::function<bool()> beforeFrame;
    // Whether the load is to stop before its next frame: the look above (which then sets
    // stopRequested), or stopRequested.
    bool StopAsked();

    // ---- fixed while a load runs; set on the main thread before a load starts
    int width = 320;
    int height = 240;
    int adjustedMaxFrames = 1600;
    int clipSkip = 1;  // keep every n-th decoded frame; values below 1 count as 1
    // The most frames one clip may keep (below 1: no limit); asked again before every frame.
    std::function<int()> maxClipLen = [] { return 0; };

    ClipStore();
    ClipStore(const ClipStore&) = delete;
    ClipStore& operator=(const ClipStore&) = delete;

    // Size and budget by the clip size rule.
    void ApplySize(const ClipSize& size);
    // Raises clipsLoading, then frees every clip (and the pool) and empties the index and the
    // problems; counters and `checking` to 0, state INIT. Size, budget, load name and the remembered path stay. Main thread, no
    // loader running.
    void Reset();

    // True when no load is running: the clips may be read (acquire).
    bool Loaded() const { return clipsLoading.load(std::memory_order_acquire) == 0; }
    // The loader's last step: publishes everything it wrote (release).
    void FinishLoad() { clipsLoading.store(0, std::memory_order_release); }
    // Frames of a clip; 0 for a number that is not a clip. Only while Loaded().
    int FramesOf(int clip) const;
    // Bytes of the decoded frames held (frameCount frames of the clip size); any thread the
    // size is fixed on, also while a load runs.
    size_t FrameBytes() const
    {
        return static_cast<size_t>(frameCount.load()) * static_cast<size_t>(width) * static_cast<size_t>(height) * 3u;
    }

    // The name of the file being loaded, cut to kLoadNameLength characters (blanks at first).
    void SetLoadName(const std::string& name);
    std::string LoadName() const;

    std::mutex holderMtx;
    std::string firstClipNameHolder;  // under holderMtx
    void SetFirstClipName(const std::string& path);
    std::string FirstClipName();

    // Files that gave no clip, with what the counters do not tell (file name, reason; the
    // wrong size found and the one needed for a file of the wrong resolution), one warning
    // each: the loader adds them, the menu takes them after the load (any thread, under
    // problemsMtx). Reset empties the list.
    struct Problem {
        std::string file;
        std::string why;
        std::string title = "Can't play clip";
    };
    void AddProblem(const std::string& file, const std::string& why, const std::string& title = "Can't play clip");
    std::vector<Problem> TakeProblems();

private:
    std::mutex problemsMtx;
    std::vector<Problem> problems;  // under problemsMtx

    mutable std::mutex loadNameMtx;
    char loadName[kLoadNameLength + 1];  // under loadNameMtx
};
