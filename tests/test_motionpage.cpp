// The MOTION page through the menu rig: the values, counters and smoothing flag with nothing
// recorded, the curves' columns and the playhead of a long recording, and the edits that do
// nothing while a recording runs.
#include <gtest/gtest.h>

#include "core/EventSystem.h"
#include "core/MotionRecorder.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

class MotionPageTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        MOTION.Reset();
    }
    void TearDown() override
    {
        MOTION.Reset();
        rig.Reset();
    }
    // A recording of n samples, X rising from -1 to 1 and Y its negative.
    void Record(int n)
    {
        std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
        MOTION.StartRecording();
        for (int i = 0; i < n; ++i) {
            const float x = n > 1 ? -1 + 2.0f * i / (n - 1) : 0.5f;
            MOTION.Step(x, -x, nullptr, nullptr);
        }
        MOTION.StopRecording();
        MOTION.Step(0, 0, nullptr, nullptr);  // the rebuild of the playback curves
        MOTION.Stop();
    }
};

}  // namespace

TEST_F(MotionPageTest, NothingRecorded)
{
    Do("MOTION_Menu");
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "MOTION"}));
    EXPECT_EQ(rig.Encoder(), "/");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("X: +0.00"));
    EXPECT_TRUE(rig.Drawn("Y: +0.00"));
    EXPECT_TRUE(rig.Drawn("   0/0   "));
    EXPECT_TRUE(rig.Drawn("Smooth: OFF"));
    Do("MOTION_Smooth");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Smooth: ON"));
    Do("MOTION_Menu");
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN"}));
}

TEST_F(MotionPageTest, PlayheadColumns)
{
    struct Case {
        int position, count, column;
    } cases[] = {{500, 1000, 160}, {0, 1, 0}, {2, 5, 160}, {4, 5, 320}, {1, 321, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GUI::MotionColumn(c.position, c.count), c.column) << c.position << "/" << c.count;
}

TEST_F(MotionPageTest, LongRecordingDrawsCurvesAndThePlayhead)
{
    Record(1000);
    {
        std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
        MOTION.mot_cap_pointer_xy = 500;
    }
    Do("MOTION_Menu");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn(" 500/1000"));
    // The playhead: a white column at x 160 from y 88 down, away from both curves' rows.
    EXPECT_EQ(rig.Panel(160, 95) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_NE(rig.Panel(100, 95) & 0xFFFFFFu, 0xFFFFFFu);
    // X rises from -1 (y 152) at the left to +1 (y 88) at the right: yellow on the panel.
    auto yellowNear = [&](int x, int y) {
        for (int dy = -3; dy <= 3; ++dy)
            if ((rig.Panel(x, y + dy) & 0xFFFFFFu) == 0x00FFFFu)
                return true;
        return false;
    };
    EXPECT_TRUE(yellowNear(5, 151));
    EXPECT_TRUE(yellowNear(314, 89));
    EXPECT_FALSE(yellowNear(5, 89));
}

TEST_F(MotionPageTest, EditsDoNothingWhileRecording)
{
    Record(5);
    float y[5];
    for (int i = 0; i < 5; ++i)
        y[i] = MOTION.mot_cap_y_grab[i];
    Do("MOTION_Menu");
    Do("MOTION_Reverse 1");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(MOTION.mot_cap_y_grab[i], y[4 - i]) << i;
    Do("MOTION_Invert 0");
    Do("MOTION_Invert 0");
    EXPECT_FLOAT_EQ(MOTION.mot_cap_x_grab[0], -1.0f) << "twice restores";

    // A recording under way, three samples in: no edit or transport command touches the
    // samples taken, the pointer, the playback state or the smoothing.
    {
        std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
        MOTION.StartRecording();
        for (int i = 0; i < 3; ++i)
            MOTION.Step(0.25f * (i + 1), -0.5f + 0.1f * i, nullptr, nullptr);
    }
    auto state = [] {
        std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
        std::vector<float> s = {float(MOTION.mot_cap_pointer_xy), float(MOTION.mot_cap_max_xy),
                                float(MOTION.mot_cap_play_state), float(MOTION.mot_cap_smooth),
                                float(MOTION.mot_cap_apply_smooth)};
        for (int i = 0; i < MOTION.mot_cap_max_xy; ++i) {
            s.push_back(MOTION.mot_cap_x_grab[i]);
            s.push_back(MOTION.mot_cap_y_grab[i]);
        }
        return s;
    };
    const std::vector<float> recording = state();
    ASSERT_EQ(recording[0], 2.0f) << "the pointer is on the last sample taken";
    for (const char* cmd : {"MOTION_Invert 0", "MOTION_Invert 1", "MOTION_Swap", "MOTION_Reverse 0",
                            "MOTION_Reverse 1", "MOTION_Smooth", "MOTION_Pause", "MOTION_Restart", "MOTION_Start"}) {
        Do(cmd);
        EXPECT_EQ(state(), recording) << cmd;
    }
    MOTION.StopRecording();
    Do("MOTION_Restart");
    EXPECT_EQ(MOTION.mot_cap_play_state, 1);
    EXPECT_EQ(MOTION.mot_cap_pointer_xy, 0);
}
