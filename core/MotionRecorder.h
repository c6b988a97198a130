// The motion recorder: captures the joystick's X and Y positions once per frame and replays
// them in an endless loop, adding the replayed values to the joystick slots, so a gesture
// drawn once keeps moving whatever the joystick drives.
//
// Recording starts and stops through the hardware layer's "HW_MotionCap" (StartRecording /
// StopRecording); the menu's motion page pauses, restarts, inverts, swaps, reverses and
// smooths the recording. The per-frame step runs in the main loop after the hardware layer
// has written the live joystick values and before anything reads the joystick slots.
//
// Threads: the step runs on the main thread, the page operations on the display thread and
// "HW_MotionCap" on whichever thread dispatched it. Every operation and the step hold `mtx`,
// so none interleaves with another. The menu's drawing reads the arrays under `mtx` too.
//
// Still thin: nothing; the menu page functions that call these operations come with the
// motion page.
#pragma once

#include <mutex>
#include <string_view>

class MotionRecorder {
public:
    static constexpr int mot_cap_max_range = 2000;

    // The recording: one joystick position per frame.
    float mot_cap_x_grab[mot_cap_max_range] = {};
    float mot_cap_y_grab[mot_cap_max_range] = {};
    // The playback curves: a copy of the recording, possibly with a smoothed seam.
    float mot_cap_x_store[mot_cap_max_range] = {};
    float mot_cap_y_store[mot_cap_max_range] = {};
    // Point at the playback curves; playback and the menu's drawing read through them.
    float* mot_cap_x = mot_cap_x_store;
    float* mot_cap_y = mot_cap_y_store;
    // While recording the last recorded point, while playing the point being replayed.
    int mot_cap_pointer_xy = 0;
    // Number of recorded points, at most mot_cap_max_range - 1.
    int mot_cap_max_xy = 0;
    int mot_recording = 0;
    int mot_cap_play_state = 0;
    int mot_cap_smooth = 0;
    // Asks the next step to rebuild the playback curves.
    int mot_cap_apply_smooth = 1;

    mutable std::recursive_mutex mtx;

    MotionRecorder() = default;
    MotionRecorder(const MotionRecorder&) = delete;
    MotionRecorder& operator=(const MotionRecorder&) = delete;

    // Back to the state at program start (nothing recorded, not playing).
    void Reset();

    // One frame: rebuild the playback curves when asked, record (joyX, joyY) or advance the
    // playback, then add the playback point to the joystick slots (either may be null).
    // `withinUnit` (the joystick's velocity mode) keeps the sums within -1..1.
    void Step(float joyX, float joyY, float* xSlot, float* ySlot, bool withinUnit = false);

    // "HW_MotionCap" with "1", and with anything else.
    void StartRecording();
    void StopRecording();
    void MotionCap(const std::string_view arg) { arg == "1" ? StartRecording() : StopRecording(); }

    // The motion page's operations; each does nothing while recording.
    void Pause();
    void Restart();
    void Stop();
    void Start();
    void Smooth();
    // axis "0" is X, anything else Y.
    void Invert(const std::string_view axis);
    void Swap();
    void Reverse(const std::string_view axis);

private:
    void Rebuild();
};

// The process's motion recorder.
extern MotionRecorder MOTION;
