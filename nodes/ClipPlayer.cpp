/*
 * Keeps a fractional play position for each clip; Advance picks what to show from it and then
 * moves it by the play mode. Direction 0 is forward and 1 backward, and `reverse` is applied when
 * a direction is read, so the stored directions are those without it. ResetClipPlayback, Trigger
 * and RandomPosition place the position between two calls of Advance. `trigger` stays set while a
 * one-shot runs, and Advance clears it at the end. A position may overshoot the clip, so FrameAt
 * clamps it whenever a frame index is needed.
 */
#include "nodes/ClipPlayer.h"

#include <cmath>
#include <cstdlib>

namespace {

bool ValidClip(int clip)
{
    return clip >= 0 && clip < kMaxClips;
}

// The frame a position shows: its integer part, kept inside the clip.
int FrameAt(float position, int frames)
{
    if (!(position > 0.0f))  // negative or not a number
        return 0;
    // For 10 frames, 7.9 shows frame 7, and 9.5 shows frame 9.
    if (position >= static_cast<float>(frames - 1))
        return frames - 1;
    return static_cast<int>(position);
}

int NonNegative(int r)
{
    // Maps -1 to 0 and INT_MIN to INT_MAX; a plain negation would overflow on INT_MIN.
    return r < 0 ? -(r + 1) : r;
}

} // namespace

ClipPlayer::ClipPlayer() : random([] { return std::rand(); }) {}

void ClipPlayer::ResetFlags()
{
    reverse = 0;
    trigger = 0;
    step = 0;
    lastPlayMode = 0;
}

int ClipPlayer::GenerateLocalDirection(int mode, int clip) const
{
    int d = 0;
    if (mode == kPlayBackward || mode == kOneBackward)
        d = 1;
    else if (PingPong(mode) && ValidClip(clip))
        d = frameDirection[clip] ? 1 : 0;
    return reverse.load() ? 1 - d : d;
}

void ClipPlayer::ResetClipPlayback(int clip, int frames, int mode)
{
    if (!ValidClip(clip) || frames < 1)
        return;
    frameCounter[clip] = GenerateLocalDirection(mode, clip) ? static_cast<float>(frames - 1) : 0.0f;
}

void ClipPlayer::Trigger(int clip, int frames, int mode)
{
    if (mode == kPosition || !ValidClip(clip) || frames < 1)
        return;
    const float first = 0.0f;
    const float last = static_cast<float>(frames - 1);
    const bool rev = reverse.load() != 0;
    if (mode == kPlayBackward || mode == kOneBackward) {
        frameCounter[clip] = rev ? first : last;
    } else {
        // Ping-pong also restarts its stored direction; with `reverse` on, that 0 reads as
        // backward, which fits the start at the last frame.
        frameCounter[clip] = rev ? last : first;
        if (PingPong(mode))
            frameDirection[clip] = 0;
    }
    trigger = OneShot(mode) ? 1 : 0;
}

float ClipPlayer::GenerateRandSegPos(int direction, bool forced, int clip, int frames, int randSegments)
{
    // The index is not checked here; callers must have validated `clip`.
    const float c = frameCounter[clip];
    // The setting counts from 0 for 2 segments. With 100 frames and a setting of 8, k is 10 and
    // each segment 10 frames long. Forward, position 19 is the end of its segment, and a random 23
    // leads to 30; backward, position 20 leads to 39. A clip with fewer frames than segments keeps
    // its position.
    const int k = randSegments + 2;
    const int length = k > 0 ? frames / k : 0;
    if (length <= 0)
        return c;
    const int p = FrameAt(c, frames) % length;
    if (direction == 0) {
        if (p >= length - 1 || forced)
            return static_cast<float>(length * (NonNegative(random()) % k));
    } else if (p == 0 || forced) {
        return static_cast<float>(length * (NonNegative(random()) % k) + length - 1);
    }
    return c;
}

void ClipPlayer::RandomPosition(int clip, int frames, const ClipPlaySettings& s)
{
    if (s.playMode == kPosition || !ValidClip(clip) || frames < 1)
        return;
    if (s.randQuantized == 0)
        frameCounter[clip] =
            GenerateRandSegPos(GenerateLocalDirection(s.playMode, clip), true, clip, frames, s.randSegments);
    else
        frameCounter[clip] = static_cast<float>(NonNegative(random()) % frames);
}

ClipShow ClipPlayer::Advance(int clip, int frames, const ClipPlaySettings& s)
{
    ClipShow show;
    if (!ValidClip(clip) || frames < 1)
        return show;
    const int mode = s.playMode;
    const bool manual = s.manualStep == 0;
    bool play = true;
    if (manual) {
        // A step is used up by one call; without one, the running modes show their frame again and
        // stand still.
        play = step != 0;
        step = 0;
    }
    float& c = frameCounter[clip];
    // NaN would survive every addition below and freeze the clip, so it restarts at 0.
    if (!std::isfinite(c))
        c = 0.0f;
    // Taken before the move, so a clip that was just reset shows its starting frame first.
    const int shown = FrameAt(c, frames);
    const float last = static_cast<float>(frames - 1);
    const float move = manual ? 1.0f : s.control;

    const bool running = mode == kPlayForward || mode == kPlayBackward || mode == kPlayPingPong ||
                         mode == kRandomSegments || trigger;
    if (running) {
        int d = GenerateLocalDirection(mode, clip);
        show = {ClipShow::Frame, shown};
        if (play) {
            const float whole = std::trunc(c);
            if (d == 0) {
                if (whole >= last) {
                    // Ping-pong only turns here without moving, so at speed 1 the end frame is
                    // shown twice.
                    if (PingPong(mode)) {
                        d = 1;
                    } else {
                        c = 0.0f;
                        trigger = 0;
                    }
                } else {
                    c += move;
                }
            } else {
                if (whole <= 0.0f) {
                    if (PingPong(mode))
                        d = 0;
                    else
                        c = last;
                    // The last frame merely turns a ping-pong round, so a one-shot one ends here,
                    // at frame 0.
                    trigger = 0;
                } else {
                    c -= move;
                }
            }
            if (mode == kRandomSegments)
                c = GenerateRandSegPos(d, false, clip, frames, s.randSegments);
        }
        // `d` already includes `reverse`; it is taken out again, or ping-pong would flip direction
        // on every call while reversed.
        frameDirection[clip] = reverse.load() ? 1 - d : d;
    } else if (mode == kWander) {
        if (play) {
            // With a distance of 5, five moves of one frame pass before a new direction is drawn.
            if (wand_length >= static_cast<float>(s.wanderDistance)) {
                wand_dir = NonNegative(random()) % 2;
                wand_length = 0.0f;
            }
            float m = wand_dir == 1 ? -1.0f : 1.0f;
            if (manual)
                m *= s.control;
            wand_length += std::fabs(m);
            c += m;
            if (c >= static_cast<float>(frames)) {
                c = last;
                wand_dir = 1;
            } else if (c < 0.0f) {
                c = 0.0f;
                wand_dir = 0;
            }
            show = {ClipShow::Frame, shown};
        }
    } else if (mode == kPosition) {
        const double p = static_cast<double>(s.control);
        // A control of 0.25 on 101 frames gives position 25, or 75 when reversed.
        c = static_cast<float>((reverse.load() ? 1.0 - p : p) * static_cast<double>(frames - 1));
        show = {ClipShow::Frame, shown};
    } else if (OneShot(mode)) {
        // An idle one-shot goes black once when its mode is new here, or on every call with
        // clearing on.
        if (mode != lastPlayMode || s.clearClip == 0)
            show = {ClipShow::Black, 0};
        lastPlayMode = mode;
    }
    return show;
}
