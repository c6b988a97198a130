/*
 * Records joystick motion point by point and plays it back in a loop as an offset on the joystick
 * slots. Step does the per-frame work: it rebuilds the playback copy if asked, records or advances
 * one point, then adds the current point to the slots. The grab arrays keep the recording and the
 * store arrays what is played, so smoothing can be undone. The other methods change state under
 * the same lock and leave smoothing to the next Step through mot_cap_apply_smooth.
 */
#include "core/MotionRecorder.h"

#include "core/Cell.h"

#include <algorithm>

MotionRecorder MOTION;

using Lock = std::lock_guard<std::recursive_mutex>;

void MotionRecorder::Reset()
{
    Lock lock(mtx);
    std::fill(std::begin(mot_cap_x_grab), std::end(mot_cap_x_grab), 0.0f);
    std::fill(std::begin(mot_cap_y_grab), std::end(mot_cap_y_grab), 0.0f);
    std::fill(std::begin(mot_cap_x_store), std::end(mot_cap_x_store), 0.0f);
    std::fill(std::begin(mot_cap_y_store), std::end(mot_cap_y_store), 0.0f);
    mot_cap_x = mot_cap_x_store;
    mot_cap_y = mot_cap_y_store;
    mot_cap_pointer_xy = 0;
    mot_cap_max_xy = 0;
    mot_recording = 0;
    mot_cap_play_state = 0;
    mot_cap_smooth = 0;
    mot_cap_apply_smooth = 1;
}

void MotionRecorder::Rebuild()
{
    // Only the tail is written when smoothing, so the store must already hold the raw points. Nine
    // points or fewer are always played raw.
    const int n = mot_cap_max_xy;
    if (!mot_cap_smooth || n <= 9) {
        std::copy(mot_cap_x_grab, mot_cap_x_grab + n, mot_cap_x);
        std::copy(mot_cap_y_grab, mot_cap_y_grab + n, mot_cap_y);
        return;
    }
    // A straight ramp over the last `dist` points from the point before it back to the first
    // recorded point, so the loop closes without a jump.
    const int dist = n < 20 ? 5 : (n < 80 ? 10 : 20);
    const float* grab[2] = {mot_cap_x_grab, mot_cap_y_grab};
    float* store[2] = {mot_cap_x, mot_cap_y};
    for (int axis = 0; axis < 2; ++axis) {
        // With n = 10, dist is 5: the ramp starts from point 4 and fills points 5 to 9, the first
        // equal to point 4 and the last equal to point 0.
        const float start = grab[axis][n - dist - 1];
        const float target = grab[axis][0];
        for (int i = 0; i < dist; ++i)
            store[axis][n - dist + i] = start + static_cast<float>(i) * (target - start) / static_cast<float>(dist - 1);
    }
}

void MotionRecorder::Step(float joyX, float joyY, float* xSlot, float* ySlot, bool withinUnit)
{
    Lock lock(mtx);
    // Done before recording or playing, so the point added below already comes from the rebuilt
    // copy.
    if (mot_cap_apply_smooth) {
        mot_cap_apply_smooth = 0;
        Rebuild();
    }

    if (mot_recording == 1 && mot_cap_pointer_xy < mot_cap_max_range) {
        // One point per call. When the arrays are full, the pointer stays on the last point and
        // further input is not recorded, though mot_recording stays 1.
        if (mot_cap_max_xy < mot_cap_max_range - 1) {
            ++mot_cap_max_xy;
            mot_cap_pointer_xy = mot_cap_max_xy - 1;
            mot_cap_x_grab[mot_cap_pointer_xy] = joyX;
            mot_cap_y_grab[mot_cap_pointer_xy] = joyY;
        }
    } else if (mot_cap_play_state == 1) {
        // With 3 points the pointer runs 0, 1, 2, 0.
        if (mot_cap_pointer_xy < mot_cap_max_xy - 1)
            ++mot_cap_pointer_xy;
        else
            mot_cap_pointer_xy = 0;
    }

    const auto add = [withinUnit](float* slot, float offset) {
        // Adds to what the slot holds, so it needs a fresh joystick value before each call or the
        // offsets pile up. Within the unit range, 0.8 + 0.5 gives 1.0.
        const float v = CellLoad(slot) + offset;
        CellStore(slot, withinUnit ? std::clamp(v, -1.0f, 1.0f) : v);
    };
    if (xSlot)
        add(xSlot, mot_cap_x[mot_cap_pointer_xy]);
    if (ySlot)
        add(ySlot, mot_cap_y[mot_cap_pointer_xy]);
}

void MotionRecorder::StartRecording()
{
    Lock lock(mtx);
    // Clears the old playback while mot_cap_max_xy still holds its length, so the old motion is
    // not added to the slots during the new recording.
    std::fill(mot_cap_x, mot_cap_x + mot_cap_max_xy, 0.0f);
    std::fill(mot_cap_y, mot_cap_y + mot_cap_max_xy, 0.0f);
    mot_cap_pointer_xy = 0;
    mot_cap_max_xy = 0;
    mot_recording = 1;
    mot_cap_play_state = 0;
}

void MotionRecorder::StopRecording()
{
    Lock lock(mtx);
    mot_recording = 0;
    std::copy(mot_cap_x_grab, mot_cap_x_grab + mot_cap_max_xy, mot_cap_x);
    std::copy(mot_cap_y_grab, mot_cap_y_grab + mot_cap_max_xy, mot_cap_y);
    // The raw copy above comes first because the smoothing pass replaces only the tail.
    if (mot_cap_max_xy > 0)
        mot_cap_apply_smooth = 1;
    // The pointer is still on the last recorded point, so the next Step wraps to the first one.
    mot_cap_play_state = 1;
}

void MotionRecorder::Pause()
{
    Lock lock(mtx);
    // Pausing keeps the pointer, and Step goes on adding the point it rests on.
    if (!mot_recording)
        mot_cap_play_state = !mot_cap_play_state;
}

void MotionRecorder::Restart()
{
    Lock lock(mtx);
    if (mot_recording)
        return;
    mot_cap_pointer_xy = 0;
    mot_cap_play_state = 1;
}

void MotionRecorder::Stop()
{
    Lock lock(mtx);
    // Does not rewind: Start goes on from the same point, while Restart goes back to the first.
    if (!mot_recording)
        mot_cap_play_state = 0;
}

void MotionRecorder::Start()
{
    Lock lock(mtx);
    if (!mot_recording)
        mot_cap_play_state = 1;
}

void MotionRecorder::Smooth()
{
    Lock lock(mtx);
    if (mot_recording)
        return;
    mot_cap_smooth = !mot_cap_smooth;
    // The flag is needed both ways: switching off makes Rebuild copy the raw points back over the
    // ramp.
    mot_cap_apply_smooth = 1;
}

void MotionRecorder::Invert(const std::string_view axis)
{
    Lock lock(mtx);
    if (mot_recording)
        return;
    // "0" picks x; any other text picks y.
    float* grab = axis == "0" ? mot_cap_x_grab : mot_cap_y_grab;
    float* store = axis == "0" ? mot_cap_x : mot_cap_y;
    for (int i = 0; i < mot_cap_max_xy; ++i) {
        // Both copies are negated, so the ramp stays right without a rebuild.
        grab[i] = -grab[i];
        store[i] = -store[i];
    }
}

void MotionRecorder::Swap()
{
    Lock lock(mtx);
    if (mot_recording)
        return;
    for (int i = 0; i < mot_cap_max_xy; ++i) {
        std::swap(mot_cap_x_grab[i], mot_cap_y_grab[i]);
        std::swap(mot_cap_x[i], mot_cap_y[i]);
    }
}

void MotionRecorder::Reverse(const std::string_view axis)
{
    Lock lock(mtx);
    if (mot_recording)
        return;
    float* grab = axis == "0" ? mot_cap_x_grab : mot_cap_y_grab;
    float* store = axis == "0" ? mot_cap_x : mot_cap_y;
    std::reverse(grab, grab + mot_cap_max_xy);
    // Reversing moves the loop's ends, so the old ramp is overwritten with raw points and the next
    // Step builds a new one if smoothing is on.
    std::copy(grab, grab + mot_cap_max_xy, store);
    mot_cap_apply_smooth = 1;
}
