// The play position of the clip node: nine play modes moving a position through the current
// clip, one position and ping-pong direction per clip number, reverse, one-shot runs, manual
// steps, random segments and wander. Plain arithmetic with no GL and no store: each rendered
// frame the clip node asks Advance what to show and uploads it.
//
// Threads: the render (main) thread only, except `reverse`, which the "STATES" binding writes
// from the thread that dispatches it.
#pragma once

#include "nodes/ClipStore.h"

#include <atomic>
#include <functional>

enum ClipPlayMode {
    kPlayForward = 0,      // "->"
    kPlayBackward = 1,     // "<-"
    kPlayPingPong = 2,     // "<->"
    kOneForward = 3,       // "One ->"
    kOneBackward = 4,      // "One <-"
    kOnePingPong = 5,      // "One <->"
    kRandomSegments = 6,   // "Rnd Seg"
    kWander = 7,           // "Wander"
    kPosition = 8,         // "Pos"
    kPlayModeCount = 9
};

// The int settings as the node evaluated them this frame (positions of the choices).
struct ClipPlaySettings {
    int playMode = kPlayForward;
    int clearClip = 0;        // 0 "On": black when a one-shot run is idle
    int randSegments = 0;     // the segment count is this + 2
    int randQuantized = 0;    // 0 "On": "_RandP" jumps to a segment start
    int wanderDistance = 0;   // 0..14
    int manualStep = 0;       // 0 "On": the position moves only on a step
    float control = 0.5f;     // speed, or the position in "Pos"
};

// What the node shows this frame.
struct ClipShow {
    enum Kind { Nothing, Frame, Black } kind = Nothing;
    int frame = 0;
};

class ClipPlayer {
public:
    float frameCounter[kMaxClips] = {};
    int frameDirection[kMaxClips] = {};  // 0 forward, 1 backward, without the effect of reverse
    std::atomic<int> reverse{0};
    int trigger = 0;
    int step = 0;
    int lastPlayMode = 0;
    int wand_dir = 0;
    float wand_length = 0;
    // Random numbers (std::rand by default).
    std::function<int()> random;

    ClipPlayer();

    static bool OneShot(int mode) { return mode >= kOneForward && mode <= kOnePingPong; }
    static bool PingPong(int mode) { return mode == kPlayPingPong || mode == kOnePingPong; }

    // Clears reverse, trigger, the step request and the last play mode (a store reset).
    void ResetFlags();
    // 0 forward, 1 backward. "Wander" and "Pos" count as forward.
    int GenerateLocalDirection(int mode, int clip) const;
    // A new selection: the first frame, or the last when playing backward.
    void ResetClipPlayback(int clip, int frames, int mode);
    // "_Trigger": back to the start of the play direction; starts a one-shot run.
    void Trigger(int clip, int frames, int mode);
    // The segment start (forward) or end (backward) to jump to, or the position unchanged.
    float GenerateRandSegPos(int direction, bool forced, int clip, int frames, int randSegments);
    // "_RandP".
    void RandomPosition(int clip, int frames, const ClipPlaySettings& s);
    // One rendered frame: the frame to show (taken before the move), and the move towards
    // the next frame. `frames` is the clip's frame count (at least 1).
    ClipShow Advance(int clip, int frames, const ClipPlaySettings& s);
};
