// The clip node's play position without GL: the frames the nine play modes show frame after
// frame, reverse, triggers and one-shot runs, manual steps, random segments, wander and the
// frame limits that keep every shown frame inside the clip.
#include "nodes/ClipPlayer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

ClipPlaySettings Free(int mode, float control = 1.0f)
{
    ClipPlaySettings s;
    s.playMode = mode;
    s.manualStep = 1;  // "Off"
    s.control = control;
    return s;
}

// The frames shown in `count` rendered frames (-1 for black, -2 for nothing uploaded).
std::vector<int> Shown(ClipPlayer& p, int frames, const ClipPlaySettings& s, int count, int clip = 0)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        const ClipShow show = p.Advance(clip, frames, s);
        out.push_back(show.kind == ClipShow::Frame ? show.frame : show.kind == ClipShow::Black ? -1 : -2);
    }
    return out;
}

TEST(ClipPlayerTest, RunningModesShowTheseFrames)
{
    struct Case {
        const char* name;
        int mode;
        float speed;
        int frames;
        bool reverse;
        std::vector<int> shown;
    } cases[] = {
        {"-> at 0.5", kPlayForward, 0.5f, 10, false, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 0, 0}},
        {"<-> at 1 on 3", kPlayPingPong, 1.0f, 3, false, {0, 1, 2, 2, 1, 0, 0, 1, 2, 2}},
        {"<- at 1 from the last frame", kPlayBackward, 1.0f, 4, false, {3, 2, 1, 0, 3, 2}},
        {"-> reversed", kPlayForward, 1.0f, 4, true, {0, 3, 2, 1, 0, 3}},
        {"one frame", kPlayForward, 1.0f, 1, false, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipPlayer p;
        p.reverse = c.reverse ? 1 : 0;
        if (c.mode == kPlayBackward)
            p.ResetClipPlayback(0, c.frames, c.mode);
        EXPECT_EQ(Shown(p, c.frames, Free(c.mode, c.speed), static_cast<int>(c.shown.size())), c.shown);
    }
}

TEST(ClipPlayerTest, ResetStartsAtTheEndOfThePlayDirection)
{
    ClipPlayer p;
    p.ResetClipPlayback(2, 10, kPlayBackward);
    EXPECT_EQ(p.frameCounter[2], 9.0f);
    p.ResetClipPlayback(2, 10, kPlayForward);
    EXPECT_EQ(p.frameCounter[2], 0.0f);
    p.reverse = 1;
    p.ResetClipPlayback(2, 10, kPlayForward);
    EXPECT_EQ(p.frameCounter[2], 9.0f);
    p.ResetClipPlayback(2, 10, kPosition);  // counts as forward, here reversed
    EXPECT_EQ(p.frameCounter[2], 9.0f);
}

TEST(ClipPlayerTest, EachClipKeepsItsOwnPosition)
{
    ClipPlayer p;
    Shown(p, 10, Free(kPlayForward), 4, 0);
    Shown(p, 5, Free(kPlayForward), 2, 1);
    EXPECT_EQ(Shown(p, 10, Free(kPlayForward), 1, 0), std::vector<int>{4});
    EXPECT_EQ(Shown(p, 5, Free(kPlayForward), 1, 1), std::vector<int>{2});
}

TEST(ClipPlayerTest, PositionFollowsControlOneFrameLater)
{
    struct Case {
        float control;
        bool reverse;
        int frame;
    } cases[] = {{0.0f, false, 0}, {1.0f, false, 9}, {0.0f, true, 9}, {1.0f, true, 0}, {0.5f, false, 4}, {7.0f, false, 9}};
    for (const Case& c : cases) {
        ClipPlayer p;
        p.reverse = c.reverse ? 1 : 0;
        const std::vector<int> shown = Shown(p, 10, Free(kPosition, c.control), 2);
        EXPECT_EQ(shown[1], c.frame) << c.control << (c.reverse ? " reversed" : "");
    }
}

TEST(ClipPlayerTest, OneShotRunsOnceThenIdles)
{
    // "Clear Clip" "On" (0): black once the run ends; "Off": black only on the first idle frame
    // after a mode change, then the last image stays (nothing uploaded).
    for (int clear : {0, 1}) {
        SCOPED_TRACE(clear);
        ClipPlayer p;
        ClipPlaySettings s = Free(kOneForward);
        s.clearClip = clear;
        EXPECT_EQ(Shown(p, 3, s, 2), (std::vector<int>{-1, clear ? -2 : -1}));
        p.Trigger(0, 3, kOneForward);
        EXPECT_EQ(p.trigger, 1);
        EXPECT_EQ(Shown(p, 3, s, 6), (std::vector<int>{0, 1, 2, clear ? -2 : -1, clear ? -2 : -1, clear ? -2 : -1}));
    }
    // One <->: forward to the end, back to the start, then idle.
    ClipPlayer p;
    ClipPlaySettings s = Free(kOnePingPong);
    p.Trigger(0, 3, kOnePingPong);
    EXPECT_EQ(Shown(p, 3, s, 8), (std::vector<int>{0, 1, 2, 2, 1, 0, -1, -1}));
    // One <-: from the last frame down.
    p.Trigger(0, 3, kOneBackward);
    EXPECT_EQ(Shown(p, 3, Free(kOneBackward), 5), (std::vector<int>{2, 1, 0, -1, -1}));
}

TEST(ClipPlayerTest, TriggerInEachMode)
{
    struct Case {
        int mode;
        bool reverse;
        float position;
        int trigger;
    } cases[] = {
        {kPlayForward, false, 0, 0},  {kPlayForward, true, 9, 0},  {kPlayBackward, false, 9, 0},
        {kPlayBackward, true, 0, 0},  {kOneForward, false, 0, 1},  {kOneBackward, false, 9, 1},
        {kOnePingPong, true, 9, 1},   {kRandomSegments, false, 0, 0}, {kWander, false, 0, 0},
        {kPosition, false, 5, 0},  // "Pos": nothing
    };
    for (const Case& c : cases) {
        ClipPlayer p;
        p.frameCounter[0] = 5;
        p.frameDirection[0] = 1;
        p.reverse = c.reverse ? 1 : 0;
        p.Trigger(0, 10, c.mode);
        EXPECT_EQ(p.frameCounter[0], c.position) << c.mode;
        EXPECT_EQ(p.trigger, c.trigger) << c.mode;
    }
    ClipPlayer p;
    p.frameDirection[0] = 1;
    p.Trigger(0, 10, kPlayPingPong);
    EXPECT_EQ(p.frameDirection[0], 0);
}

TEST(ClipPlayerTest, ManualStepMovesOneFramePerStep)
{
    ClipPlayer p;
    ClipPlaySettings s = Free(kPlayForward, 0.1f);
    s.manualStep = 0;  // "On"
    EXPECT_EQ(Shown(p, 10, s, 3), (std::vector<int>{0, 0, 0}));
    for (int i = 0; i < 3; ++i) {
        p.step = 1;
        Shown(p, 10, s, 2);  // the first frame uses the step, the second waits
    }
    EXPECT_EQ(p.frameCounter[0], 3.0f);
}

TEST(ClipPlayerTest, RandomSegmentsJumpOnlyToSegmentStarts)
{
    ClipPlayer p;
    ClipPlaySettings s = Free(kRandomSegments);
    s.randSegments = 2;  // "4"
    const std::vector<int> shown = Shown(p, 100, s, 400);
    std::set<int> targets;
    int jumps = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] != shown[i - 1] + 1) {
            ++jumps;
            targets.insert(shown[i]);
            EXPECT_EQ(shown[i - 1] % 25, 23) << "jumped after frame " << shown[i - 1];
        }
    }
    EXPECT_GT(jumps, 10);
    for (int t : targets)
        EXPECT_TRUE(t == 0 || t == 25 || t == 50 || t == 75) << t;
    // More segments than frames: no jump, the position stays.
    ClipPlayer q;
    q.frameCounter[0] = 3;
    EXPECT_EQ(q.GenerateRandSegPos(0, true, 0, 10, 98), 3.0f);
}

TEST(ClipPlayerTest, RandomPositionStaysInTheClip)
{
    ClipPlayer p;
    ClipPlaySettings s = Free(kPlayForward);
    s.randQuantized = 1;  // "Off"
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        p.RandomPosition(0, 37, s);
        const float c = p.frameCounter[0];
        ASSERT_GE(c, 0.0f);
        ASSERT_LE(c, 36.0f);
        seen.insert(static_cast<int>(c));
    }
    EXPECT_EQ(seen.size(), 37u);
    // Quantized: a segment start (forward) or end (backward).
    s.randQuantized = 0;
    s.randSegments = 2;
    for (int i = 0; i < 50; ++i) {
        p.RandomPosition(0, 100, s);
        EXPECT_EQ(static_cast<int>(p.frameCounter[0]) % 25, 0);
    }
    s.playMode = kPlayBackward;
    p.RandomPosition(0, 100, s);
    EXPECT_EQ(static_cast<int>(p.frameCounter[0]) % 25, 24);
    // "Pos": nothing.
    p.frameCounter[0] = 5;
    s.playMode = kPosition;
    p.RandomPosition(0, 100, s);
    EXPECT_EQ(p.frameCounter[0], 5.0f);
}

TEST(ClipPlayerTest, WanderWalksWithinTheClip)
{
    ClipPlayer p;
    int r = 0;
    p.random = [&r] { return r++; };  // alternate directions
    ClipPlaySettings s = Free(kWander);
    s.wanderDistance = 2;
    const std::vector<int> shown = Shown(p, 5, s, 40);
    for (size_t i = 1; i < shown.size(); ++i) {
        ASSERT_GE(shown[i], 0);
        ASSERT_LE(shown[i], 4);
        EXPECT_LE(std::abs(shown[i] - shown[i - 1]), 1);
    }
    // Manual step on: no move without a step; with one, the speed scales the move.
    ClipPlayer q;
    q.random = [] { return 0; };
    s.manualStep = 0;
    s.control = 0.5f;
    EXPECT_EQ(Shown(q, 5, s, 2), (std::vector<int>{-2, -2}));
    q.step = 1;
    Shown(q, 5, s, 1);
    EXPECT_EQ(q.frameCounter[0], 0.5f);
}

TEST(ClipPlayerTest, PositionsOutsideTheClipShowItsEnds)
{
    ClipPlayer p;
    p.frameCounter[0] = 50.0f;  // left from a longer clip
    EXPECT_EQ(Shown(p, 10, Free(kPlayForward), 2), (std::vector<int>{9, 0}));
    p.frameCounter[0] = -3.0f;
    EXPECT_EQ(Shown(p, 10, Free(kPlayBackward), 2), (std::vector<int>{0, 9}));
    p.frameCounter[0] = 1e30f;
    EXPECT_EQ(Shown(p, 10, Free(kPlayForward), 1), std::vector<int>{9});
}

} // namespace
