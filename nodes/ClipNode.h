// The clip node "CLIP": plays video clips decoded in advance (nodes/ClipStore.h, filled in the
// background by nodes/ClipLoader.h from the clip list, file set 0) into its output texture.
// It runs no shader: each rendered frame the play position moves by one of nine play modes
// (nodes/ClipPlayer.h) and the frame it shows, or black, is uploaded whole into texture 0,
// which keeps the clip size (320 x 240, or 640 x 480 when CLIPSIZE is "480") and RGB storage
// (OpenGL ES 2.0 takes RGB uploads only into RGB storage).
//
// Threads and locks:
// - Main (render) thread: construction, Render, every node function (they hand their work to
//   the main thread through NodeMaster::RunOnMain), ReloadClips and the store's reset. The
//   reset and the start of a load are one main-thread job, which first stops the running
//   loader and waits for it, so frames are never freed under an upload or under the loader.
//   ReloadClips runs inside NodeMaster::LayoutLock: it replaces the clip file set, which the
//   menu reads on the display thread under LAYOUT_MTX.
// - Loader thread: fills the store while `clipsLoading` is 1; its last step selects the
//   remembered clip under the store's holderMtx (SelectAtEnd) and then hands the store over.
// - Display thread: "CLIPS_SystemChanged" (deferred), which only decides and queues the
//   reload job; and the menu's reads, which use the atomics published here and the store's
//   counters, never the clips themselves.
// - `reverse` is an atomic written by the "STATES" binding.
#pragma once

#include "graph/MediaNode.h"
#include "nodes/ClipLoader.h"
#include "nodes/ClipPlayer.h"
#include "nodes/ClipStore.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class ClipNode : public MediaNode {
public:
    // Int settings, by index.
    enum Setting { kPlayMode = 0, kClearClip, kRandSegments, kRandQuantized, kWanderDistance, kManualStep };

    ClipStore store;
    ClipPlayer player;
    std::atomic<int> currentClip{0};

    // Published for the display thread after every rendered frame and every reset.
    std::atomic<int> shownFrames{0};        // frame count of the current clip (0: none)
    std::atomic<float> shownPosition{0.0f}; // its play position

    ClipNode(const std::string& name, NodeMaster* master);
    ~ClipNode() override;

    void Render() override;
    void RegisterEvents() override;
    void NodeSetChangeInit() override {}

    // ---- node functions (any thread; the work runs on the main thread)
    void Previous();
    void Next();
    void Random();
    void Last();
    void RandomPosition();
    void Trigger();
    void Step();
    void RevDir(const std::string& state);
    void LoadClip(const std::string& number);

    // ---- the store (main thread unless said otherwise)
    // Stops a running load, frees every clip, clip 0 current, playback flags cleared,
    // clipsLoading 1. Size, budget, list and load name stay.
    void ResetClipSystem();
    // Starts the loader on file set 0 and returns at once.
    void InitiateClipsLoad();
    // Makes the clip of that path current (1), or remembers it for the end of the load (0).
    // The loader of file type "CLIP". Any thread.
    int SelectClip(const std::string& path);
    // "CLIPS_SystemChanged" (display thread): a clip setting changed.
    void SystemClipCallback();
    // The reload a settings change or an opened performance asks for: with CLIPSON on,
    // rescan the clip lists, reset, size by CLIPSIZE, black, start a load; with it off,
    // reset, empty the list, state NONE, black.
    void ReloadClips();
    // Stops a running load (shutdown).
    void StopLoading() { loader.Stop(); }
    // Waits for a running load to end by itself.
    void WaitForLoad() { loader.Wait(); }
    // Size and budget by CLIPSIZE, and texture 0 at that size.
    void ApplyClipSize();
    // Fills texture 0 with black.
    void FillBlack();

    // For the menu (display thread), which calls it only when it shows what it returns: when
    // the loader raised checkClipErrors, clears it and returns the warnings' lines ("",
    // "%d Video(s)" and "Wrong Color Format", clearing the counters it
    // reports; then for each file that gave no clip otherwise "Can't play clip", the file name
    // and the reason, or "Wrong Resolution", the file name and its size against the clip size).
    std::vector<std::vector<std::string>> TakeClipErrors();
    // Whether TakeClipErrors has something to take; takes nothing (any thread).
    bool ClipErrorsWaiting() const;

private:
    ClipLoader loader;
    std::atomic<int> resetPending{0};  // a selection waits for its playback reset

    FileList* ClipList() const { return FileSet(0); }
    ClipPlaySettings Settings() const;
    void WithCurrentClip(std::function<void(int clip, int frames)> act);
    // The selection steps with the holder's lock held; `ignoreLoad` for the loader's end.
    int SelectLocked(const std::string& path, std::string& holder);
    void SelectAtEnd(std::string& holder);
    void CreateClipTexture(int w, int h);
    void Upload(const void* pixels);
    void Publish();
    // Steps the clip list and selects the result, unless a load runs.
    void StepList(std::string (FileList::*step)(const std::string&));
};

// The one clip node, set by its constructor (null when none exists).
extern ClipNode* GLB_CLIP_NODE;
