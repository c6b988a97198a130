// The MOTION page: the replayed joystick values, the joystick, the counters and both recorded
// curves with the playhead, and the functions that edit the recording and control playback.
// The recorder is shared with the main loop, which records and replays every frame; every
// operation and this drawing hold its lock, and each operation does nothing while recording.
#include "ui/GUI.h"

#include "core/MotionRecorder.h"
#include "core/Utils.h"

#include <mutex>

namespace {

int CurveY(float v)
{
    return static_cast<int>(120 - 32 * v);
}

}  // namespace

void GUI::SetStateMotion()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage().compare(0, 6, "MOTION") == 0) {
        ExitToMain();
        CloseQuestion();
        quickChange = 0;
        return;
    }
    PushPage("MOTION", "", "");  // the encoder does nothing here
}

void GUI::MOTIONInvert(const std::string& arg)
{
    MOTION.Invert(arg);
}

void GUI::MOTIONSwap()
{
    MOTION.Swap();
}

void GUI::MOTIONReverse(const std::string& arg)
{
    MOTION.Reverse(arg);
}

void GUI::MOTIONSmooth()
{
    MOTION.Smooth();
}

void GUI::MOTIONPause()
{
    MOTION.Pause();
}

void GUI::MOTIONRestart()
{
    MOTION.Restart();
}

void GUI::MOTIONStop()
{
    MOTION.Stop();
}

void GUI::MOTIONStart()
{
    MOTION.Start();
}

int GUI::MotionColumn(int sample, int count)
{
    if (count <= 1)
        return 0;
    if (count <= 320)
        return static_cast<int>(sample * (320.0f / (count - 1)));
    return static_cast<int>(sample / (static_cast<float>(count) / 320));
}

void GUI::MOTIONDrawData()
{
    std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
    const int count = MOTION.mot_cap_max_xy;
    const int pos = MOTION.mot_cap_pointer_xy;
    const bool any = count > 0 && pos >= 0 && pos < MotionRecorder::mot_cap_max_range;
    SetFontSize(12);
    SetColor(0, 1, 1, 1);
    DrawText(10, 40, Format("X: %+5.2f", any ? MOTION.mot_cap_x[pos] : 0.0f));
    SetColor(1, 0, 1, 1);
    DrawText(10, 52, Format("Y: %+5.2f", any ? MOTION.mot_cap_y[pos] : 0.0f));
    DrawJoystick(282, 56, 25);
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawText(10, 184, Format("%4d/%-4d", pos, count));
    DrawText(230, 184, Format("Smooth: %s", MOTION.mot_cap_smooth ? "ON" : "OFF"));
    if (count < 1)
        return;

    auto curve = [&](const float* v) {
        if (count >= 2 && count <= 320) {
            const float step = 320.0f / (count - 1);
            for (int i = 0; i + 1 < count; ++i) {
                const int x = static_cast<int>(i * step);
                const int y0 = CurveY(v[i]);
                DrawLine(x, y0, static_cast<int>(step + 1), CurveY(v[i + 1]) - y0);
            }
        } else if (count > 320) {
            const float step = static_cast<float>(count) / 320;
            for (int i = 0; i < 319; ++i) {
                const int y0 = CurveY(v[static_cast<int>(i * step)]);
                DrawLine(i, y0, 1, CurveY(v[static_cast<int>((i + 1) * step)]) - y0);
            }
        }
    };
    if (MOTION.mot_cap_smooth) {
        SetColor(0.2f, 0.2f, 0.2f, 1);
        curve(MOTION.mot_cap_x);
        curve(MOTION.mot_cap_y);
    }
    SetColor(0, 1, 1, 1);
    curve(MOTION.mot_cap_x_grab);
    SetColor(1, 0, 1, 1);
    curve(MOTION.mot_cap_y_grab);
    SetColor(1, 1, 1, 1);
    DrawLine(MotionColumn(pos, count), 88, 0, 64);
}
