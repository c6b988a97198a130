// The main loop's passes without a display: time slots, the gate output pulse, input events
// and MIDI through the event maps and channel filters, CC values into their slots, the exit
// request, the preset fade, the motion recorder, the sim script's loop actions, and deferred
// menu functions running on the display thread.
#include "support/BuildPaths.h"
#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "app/MainLoop.h"
#include "core/MotionRecorder.h"
#include "app/Startup.h"
#include "app/WorkerThreads.h"
#include "graph/NodeMaster.h"
#include "graph/Nodes.h"
#include "hardware/MidiParser.h"
#include "modulation/ModMatrix.h"
#include "modulation/Parameters.h"
#include "platform/Gpio.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "presets/PresetSystem.h"
#include "support/GraphFixture.h"
#include "support/Progress.h"
#include "support/TempDir.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <functional>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Calls of the test functions the event maps below bind.
std::atomic<int> noteOnCalls{0}, noteOffCalls{0}, keyCalls{0};

void InstallOnce()
{
    static bool done = [] {
        EVENTS.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml");
        EVENTS.AddFunc("TEST_NoteOn", [] { ++noteOnCalls; }, 0);
        EVENTS.AddFunc("TEST_NoteOff", [] { ++noteOffCalls; }, 0);
        EVENTS.AddFunc("TEST_Key", [] { ++keyCalls; }, 0);
        TempDir d("lumagen-map");
        const std::string map = d.Write("map.xml",
                                        "<event_map>"
                                        "<map type=\"midi\" index=\"70\" detect=\"1\">TEST_NoteOn</map>"
                                        "<map type=\"midi\" index=\"70\" detect=\"0\">TEST_NoteOff</map>"
                                        "<map type=\"hardware\" state=\"MAIN\" index=\"77\" detect=\"1\">TEST_Key</map>"
                                        "</event_map>");
        return EVENTS.LoadSettings(map);
    }();
    ASSERT_TRUE(done);
}

class LoopTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen-loop"};  // the passes' frame file, GPIO and command logs
    MotionRecorder motion;
    std::unique_ptr<MainLoop> loop;

    void SetUp() override
    {
        dir.PointSimOut();
        InstallOnce();
        Startup::BindTimeSlots();
        joy_x_matrix = MATRIX.GetModPointer("X JSTICK");
        joy_y_matrix = MATRIX.GetModPointer("Y JSTICK");
        run_loop = 1;
        return_value = 0;
        EVENTS.returnCode = 0;
        SIMSCRIPT().Clear();
        loop = std::make_unique<MainLoop>(&EVENTS, &MATRIX, nullptr, nullptr, nullptr, nullptr, &G, &motion);
        noteOnCalls = noteOffCalls = keyCalls = 0;
        while (EVENTS.GetMidiWaitingData()) {
        }
        EVENTS.TakeCCValues();
    }
    void TearDown() override
    {
        loop.reset();
        SIMSCRIPT().Clear();
        for (const char* s : {"MIDIG", "MIDI2", "MIDIM0", "MIDIM1", "MIDIM2", "MIDIM3", "MIDIC", "GATEOUTMODE"})
            EVENTS.SetSettingInt(s, 0);
        EVENTS.returnCode = 0;
        run_loop = 1;
    }

    void Midi(std::initializer_list<uint8_t> bytes)
    {
        std::vector<uint8_t> b(bytes);
        ParseMidiInput(EVENTS, b.data(), static_cast<int>(b.size()));
    }
    float Slot(const char* name) { return CellLoad(MATRIX.GetModPointer(name)); }
};

// A performance "PERF001" of one preset in a temporary folder, opened with its start-up
// lines kept off the test's output.
struct OnePresetPerformance {
    TempDir dir{"lumagen-fade"};
    FileManager fm;
    std::unique_ptr<PresetSystem> ps;

    OnePresetPerformance()
    {
        dir.Write("performances/PERF001/performance.xml", "<p name=\"PRESET1\"/>");
        testing::internal::CaptureStdout();
        ps = std::make_unique<PresetSystem>("PERF001", dir.Sub("performances"), nullptr, &fm, nullptr);
        testing::internal::GetCapturedStdout();
    }
};

}  // namespace

TEST_F(LoopTest, TimeAdvancesAndTurnsOverAfterAbout200Passes)
{
    loop->StepTime();
    EXPECT_NEAR(*fTime, 0.005f, 1e-6);
    EXPECT_NEAR(*fTimeAbs, 0.005f, 1e-6);
    int passes = 1;
    while (*iTime == 0 && passes < 400) {
        loop->StepTime();
        ++passes;
    }
    EXPECT_GE(passes, 199);
    EXPECT_LE(passes, 201);
    EXPECT_EQ(*iTimeAbs, 1);
    EXPECT_NEAR(*fTime, *fTimeAbs, 1e-4);
}

TEST_F(LoopTest, TimeControlKnobStepsTimeBothWays)
{
    float knob = 0.25f;
    float* knobPtr = &knob;
    loop->timeModVal = &knobPtr;
    *fTime = 0.02f;
    loop->StepTime();
    EXPECT_EQ(*iTime, 0);
    EXPECT_NEAR(*fTime, -0.03f, 1e-6) << "truncation toward zero, fraction with the sum's sign";
    EXPECT_NEAR(GLBTimeMod, -0.05f, 1e-7);
    EXPECT_NEAR(*fTimeAbs, 0.005f, 1e-6) << "TIME ABS ignores the knob";

    knob = 0.5f;
    const float before = *fTime;
    loop->StepTime();
    EXPECT_EQ(*fTime, before);

    knob = 1.0f;
    *iTime = 3;
    *fTime = 0.95f;
    loop->StepTime();
    EXPECT_EQ(*iTime, 4);
    EXPECT_NEAR(*fTime, 0.05f, 1e-5);

    knobPtr = nullptr;  // no Time Control macro assigned
    loop->StepTime();
    EXPECT_NEAR(GLBTimeMod, 0.005f, 1e-7);
}

// The gate output stays high for exactly 4 passes from each change of TIME's whole part, and
// a change during a pulse restarts it.
TEST_F(LoopTest, GateOutputPulsesFourPassesOnEachTimeChange)
{
    pinMode(4, OUTPUT);  // the gate output (start-up's audio set-up makes it one)
    *iTime = 0;
    *fTime = 0.998f;
    std::vector<int> levels;
    for (int i = 0; i < 8; ++i) {
        loop->Pass();
        levels.push_back(EVENTS.gateState[3].load());
        EXPECT_EQ(digitalRead(4), levels.back());
    }
    EXPECT_EQ(levels, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(loop->lastGateOut, 1);

    // Clock mode: a pulse once more than GATEOUTMODE seconds have passed.
    EVENTS.SetSettingInt("GATEOUTMODE", 2);
    loop->snapSecs = 1000;
    loop->StepGateOut(1002);
    EXPECT_EQ(EVENTS.gateState[3].load(), 0);
    loop->StepGateOut(1003);
    EXPECT_EQ(EVENTS.gateState[3].load(), 1);
    EXPECT_EQ(loop->snapSecs, 1003u);
    EXPECT_EQ(loop->gateOutCnt, 4);
}

TEST_F(LoopTest, PanelKeysOnePerPassThroughTheEventMap)
{
    EVENTS.queue_hardwareDown.push(77);
    EVENTS.queue_hardwareDown.push(77);
    loop->StepInputs();
    EXPECT_EQ(keyCalls.load(), 1);
    loop->StepInputs();
    EXPECT_EQ(keyCalls.load(), 2);
    loop->StepInputs();
    EXPECT_EQ(keyCalls.load(), 2);
}

TEST_F(LoopTest, MidiNotesThroughChannelFiltersAndPitchSlots)
{
    EVENTS.SetSettingInt("MIDIM0", 3);
    EVENTS.SetSettingInt("MIDIM1", 4);
    CellStore(MATRIX.GetModPointer("MID C:A"), 0.5f);
    CellStore(MATRIX.GetModPointer("MID C:B"), 0.5f);

    Midi({0x92, 61, 100});  // note-on 61, channel 3
    loop->StepMidi();
    EXPECT_FLOAT_EQ(Slot("MID C:A"), 1.0f / 12.0f);
    EXPECT_FLOAT_EQ(Slot("MID C:B"), 0.5f);

    Midi({0x90, 70, 90});  // bound note, channel 1
    loop->StepMidi();
    EXPECT_EQ(noteOnCalls.load(), 1);
    EXPECT_FLOAT_EQ(Slot("MID C:A"), 1.0f / 12.0f) << "channel 1 does not pass MIDIM0 = 3";

    Midi({0x92, 70, 0});  // velocity 0: a release; pitch slots unchanged
    loop->StepMidi();
    EXPECT_EQ(noteOffCalls.load(), 1);
    EXPECT_EQ(noteOnCalls.load(), 1);
    EXPECT_FLOAT_EQ(Slot("MID C:A"), 1.0f / 12.0f);

    // MIDIG 2: channel 5 reaches no binding, but the pitch slots whose filter is 0 or 5.
    EVENTS.SetSettingInt("MIDIG", 2);
    EVENTS.SetSettingInt("MIDIM1", 5);
    Midi({0x94, 70, 90});
    loop->StepMidi();
    EXPECT_EQ(noteOnCalls.load(), 1);
    EXPECT_FLOAT_EQ(Slot("MID C:B"), 10.0f / 12.0f);
    EXPECT_FLOAT_EQ(Slot("MID C:C"), 10.0f / 12.0f);
    EXPECT_FLOAT_EQ(Slot("MID C:A"), 1.0f / 12.0f);
}

// The poll's parsing: whole 3-byte messages only, no running status, CCs filtered by MIDIC.
TEST_F(LoopTest, MidiInputParsing)
{
    EVENTS.SetSettingInt("MIDIC", 2);
    Midi({0x90, 60, 100, 62, 100, 0x80, 60, 64, 0xB0, 7, 1, 0xB1, 8, 99, 0x91, 61});
    std::vector<std::pair<int, int>> notes;
    while (auto e = EVENTS.GetMidiWaitingData()) {
        EXPECT_EQ(e->type, 9);
        notes.emplace_back(e->data1, e->data2);
    }
    EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{60, 100}, {60, 0}}));
    EXPECT_EQ(EVENTS.TakeCCValues(), (std::map<int, int>{{8, 99}}));
}

TEST_F(LoopTest, CCValuesReachEveryAssignedSlot)
{
    const int old1 = MATRIX.GetCCAssignment("CC S#1"), old2 = MATRIX.GetCCAssignment("CC S#2");
    ASSERT_TRUE(MATRIX.SetCCAssignment("CC S#1", 7));
    ASSERT_TRUE(MATRIX.SetCCAssignment("CC S#2", 7));
    CellStore(MATRIX.GetModPointer("CC S#1"), 0.0f);
    CellStore(MATRIX.GetModPointer("CC S#2"), 0.0f);

    Midi({0xB0, 7, 127, 0xB0, 126, 5});  // CC 126 has no slot
    loop->StepCC();
    EXPECT_FLOAT_EQ(Slot("CC S#1"), 1.0f);
    EXPECT_FLOAT_EQ(Slot("CC S#2"), 1.0f);
    EXPECT_TRUE(EVENTS.TakeCCValues().empty());

    Midi({0xB0, 7, 0, 0xB0, 7, 64});  // the later value wins
    loop->StepCC();
    EXPECT_FLOAT_EQ(Slot("CC S#1"), 64.0f / 127.0f);

    MATRIX.SetCCAssignment("CC S#1", old1);
    MATRIX.SetCCAssignment("CC S#2", old2);
}

TEST_F(LoopTest, ExitRequestEndsTheLoopAfterThePass)
{
    EXPECT_TRUE(loop->Pass());
    EVENTS.returnCode = 201;
    EXPECT_FALSE(loop->Pass());
    EXPECT_EQ(return_value, 201);
    EXPECT_EQ(loop->frame, 2);
}

// The fade climbs to FADE, applies the preset at the top (taking the first step down in the
// same pass) and falls back to 0.
TEST_F(LoopTest, PresetFadeClimbsAppliesAndFalls)
{
    OnePresetPerformance perf;
    loop->presets = perf.ps.get();
    Performance& P = *perf.ps->P;
    P.fadeSkip = 0;
    EVENTS.SetSettingInt("FADE", 3);
    EVENTS.SetSettingBool("FADEP", true);
    P.LoadPreset(0);

    std::vector<int> fades, dirs, pending;
    for (int i = 0; i < 7; ++i) {
        loop->StepFade();
        fades.push_back(P.fade);
        dirs.push_back(P.fadeDir);
        pending.push_back(P.fadeP);
    }
    EXPECT_EQ(fades, (std::vector<int>{1, 2, 3, 2, 1, 0, 0}));
    EXPECT_EQ(dirs, (std::vector<int>{1, 1, 1, -1, -1, -1, 0}));
    EXPECT_EQ(pending, (std::vector<int>{0, 0, 0, -1, -1, -1, -1}));

    // FADE set to 0 in the middle of a rise: the midpoint comes at once, and the picture with it.
    P.LoadPreset(0);
    loop->StepFade();
    EVENTS.SetSettingInt("FADE", 0);
    loop->StepFade();
    EXPECT_EQ(P.fadeDir.load(), 0);
    EXPECT_EQ(P.fadeP.load(), -1);
    EXPECT_EQ(P.fade.load(), 0);
    EVENTS.SetSettingInt("FADE", 25);
}

// A random node set asked for with a fade: the performance's fade takes the request over and
// the set changes in the pass where the fade reaches FADE; with FADE 0 in the first pass that
// sees the request, and the fade stays 0.
class LoopGraphTest : public GraphTest {};

TEST_F(LoopGraphTest, RandomNodeSetWaitsForTheFadeMidpoint)
{
    InstallOnce();
    Build("<l name=\"A\"><nc f=\"GEN1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n"
          "<l name=\"B\"><nc f=\"GEN2\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n");
    OnePresetPerformance perf;
    MainLoop loop(&EVENTS, &MATRIX, nullptr, nm.get(), perf.ps.get(), nullptr, &G, nullptr);
    Performance& P = *perf.ps->P;
    EVENTS.SetSettingBool("FADENS", true);

    const struct {
        int fadeFrames;
        std::vector<int> fades;  // P's fade after each pass up to the switch
    } cases[] = {{2, {1, 2, 1}}, {0, {0}}};
    for (const auto& c : cases) {
        EVENTS.SetSettingInt("FADE", 2);
        nm->RandNodeSet();  // recorded, not run: a fade is asked for
        ASSERT_EQ(nm->fadeDoRandNS.load(), 1);
        EVENTS.SetSettingInt("FADE", c.fadeFrames);
        const std::string before = nm->CurrentNodeSet();
        std::vector<int> fades;
        for (int pass = 0; pass < 10 && nm->CurrentNodeSet() == before; ++pass) {
            loop.StepFade();
            fades.push_back(P.fade.load());
        }
        EXPECT_NE(nm->CurrentNodeSet(), before) << "FADE " << c.fadeFrames;
        EXPECT_EQ(fades, c.fades) << "FADE " << c.fadeFrames;
        EXPECT_EQ(nm->fadeDoRandNS.load(), 0);
        EXPECT_EQ(nm->fadeDir.load(), 0);
        for (int pass = 0; pass < 4; ++pass)
            loop.StepFade();
        EXPECT_EQ(P.fade.load(), 0);
        EXPECT_EQ(P.fadeDir.load(), 0);
    }
    EVENTS.SetSettingInt("FADE", 25);
}

// A node randomisation asked for with FADEFR on waits the same way: it runs (and records its
// undo snapshot) in the pass where the fade reaches FADE; with FADE 0 at once.
TEST_F(LoopGraphTest, NodeRandomisationWaitsForTheFadeMidpoint)
{
    InstallOnce();
    Build("<l name=\"A\"><nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"OUT\">0</nc>"
          "<nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n");
    OnePresetPerformance perf;
    MainLoop loop(&EVENTS, &MATRIX, nullptr, nm.get(), perf.ps.get(), nullptr, &G, nullptr);
    Performance& P = *perf.ps->P;
    EVENTS.SetSettingBool("FADEFR", true);

    const struct {
        const char* fn;
        int fadeFrames;
    } cases[] = {{"NM_Random", 3}, {"NM_Full_Random", 2}, {"NM_Random", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " FADE " + std::to_string(c.fadeFrames));
        EVENTS.SetSettingInt("FADE", c.fadeFrames);
        const size_t snapshots = nm->undoRandList.size();
        EVENTS.callFunc(c.fn);
        if (c.fadeFrames == 0) {
            EXPECT_EQ(nm->undoRandList.size(), snapshots + 1);
            continue;
        }
        EXPECT_EQ(nm->undoRandList.size(), snapshots);
        for (int pass = 0; pass < c.fadeFrames; ++pass) {  // the climb leaves the files alone
            loop.StepFade();
            EXPECT_EQ(nm->undoRandList.size(), snapshots) << "pass " << pass;
        }
        loop.StepFade();
        EXPECT_EQ(P.fade.load(), c.fadeFrames - 1);  // ran at the top, which also takes the first step down
        EXPECT_EQ(nm->undoRandList.size(), snapshots + 1);
        EXPECT_EQ(nm->fadeDoRand.load() + nm->fadeDoRandAll.load(), 0);
        for (int pass = 0; pass < 5; ++pass)
            loop.StepFade();
        EXPECT_EQ(P.fade.load(), 0);
    }
    EVENTS.SetSettingBool("FADEFR", false);
    EVENTS.SetSettingInt("FADE", 25);
}

// The sim script's loop actions: a call whose argument holds a blank, an exit code. (The CV
// actions belong to the simulated panel's converter: tests/test_cv.cpp.)
TEST_F(LoopTest, SimScriptLoopActions)
{
    ASSERT_TRUE(PLATFORM().IsSim());
    Parameters owner(&MATRIX);
    owner.E = &EVENTS;
    owner.InitFParams(1, "LOOPTEST");
    SIMSCRIPT().Parse("0 call FMODSET_LOOPTEST_0 LFO 2\n"
                      "1 exit 42\n"
                      "2 exit 202\n");
    loop->Pass();
    EXPECT_EQ(owner.fParamsModNames[0], "LFO 2");
    EXPECT_EQ(owner.fParams[0], MATRIX.GetModPointer("LFO 2"));
    EXPECT_TRUE(loop->Pass()) << "42 is not an exit code";
    EXPECT_FALSE(loop->Pass());
    EXPECT_EQ(return_value, 202);
    EVENTS.AddFunc1Arg("FMODSET_LOOPTEST_0", nullptr, 0);
    for (const char* p : {"FSET_", "FMIN_", "FMAX_", "FMODE_", "FCURVE_", "JSET_"})
        EVENTS.AddFunc1Arg(std::string(p) + "LOOPTEST_0", nullptr, 0);
}

// A menu function called from the main thread runs later on the display thread.
TEST_F(LoopTest, DeferredFunctionsRunOnTheDisplayThread)
{
    std::atomic<int> ran{0};
    std::string threadName;
    EVENTS.AddFunc("TEST_Deferred", [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        ++ran;
    }, 1);
    EVENTS.RunCommand("TEST_Deferred");
    EXPECT_EQ(ran.load(), 0) << "a menu function ran on the calling thread";

    G.copiedPreview = G.GetPreviewMode();  // the frame pump waits for a copied preview
    StartWorkerThreads();
    WaitForOwnThreads([&] { return ran.load() != 0; });
    ShutdownWorkerThreads(0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(threadName, "threadUIDisplay");
    EVENTS.AddFunc("TEST_Deferred", nullptr, 1);
}

// ------------------------------------------------------------------ motion recorder

namespace {

void Record(MotionRecorder& m, int frames, float* xs = nullptr, float* ys = nullptr)
{
    m.StartRecording();
    for (int i = 0; i < frames; ++i)
        m.Step(static_cast<float>(i) * 0.01f, -static_cast<float>(i) * 0.01f, xs, ys);
    m.StopRecording();
}

}  // namespace

TEST(MotionRecorder, SeamRampLengthFollowsTheRecording)
{
    const struct {
        int frames;
        int ramp;  // 0: none
    } cases[] = {{9, 0}, {12, 5}, {50, 10}, {100, 20}};
    for (const auto& c : cases) {
        MotionRecorder m;
        m.mot_cap_smooth = 1;
        Record(m, c.frames);
        m.Step(0, 0, nullptr, nullptr);  // rebuilds the playback curves
        const int n = c.frames;
        for (int i = 0; i < n - c.ramp; ++i)
            EXPECT_FLOAT_EQ(m.mot_cap_x[i], m.mot_cap_x_grab[i]) << n << " point " << i;
        if (c.ramp) {
            const float start = m.mot_cap_x_grab[n - c.ramp - 1];
            for (int i = 0; i < c.ramp; ++i)
                EXPECT_NEAR(m.mot_cap_x[n - c.ramp + i], start + i * (0.0f - start) / (c.ramp - 1), 1e-6)
                    << n << " ramp " << i;
            EXPECT_FLOAT_EQ(m.mot_cap_y[n - 1], m.mot_cap_y_grab[0]);
        }
    }
}

TEST(MotionRecorder, RecordsAtMost1999PointsAndLoopsOverThem)
{
    MotionRecorder m;
    Record(m, 2500);
    EXPECT_EQ(m.mot_cap_max_xy, 1999);
    float x = 0, y = 0;
    m.Step(0, 0, &x, &y);  // playback starts at point 0
    EXPECT_EQ(m.mot_cap_pointer_xy, 0);
    EXPECT_FLOAT_EQ(x, 0.0f);
    for (int i = 1; i < 1999; ++i)
        m.Step(0, 0, nullptr, nullptr);
    EXPECT_EQ(m.mot_cap_pointer_xy, 1998);
    x = 0;
    m.Step(0, 0, &x, nullptr);
    EXPECT_EQ(m.mot_cap_pointer_xy, 0);
}

TEST(MotionRecorder, PlaybackAddsToTheJoystickSlotsAndEmptyLoopsStay)
{
    MotionRecorder m;
    Record(m, 0);
    float x = 0.3f, y = -0.2f;
    m.Step(0, 0, &x, &y);
    EXPECT_EQ(m.mot_cap_pointer_xy, 0);
    EXPECT_FLOAT_EQ(x, 0.3f);
    EXPECT_FLOAT_EQ(y, -0.2f);

    Record(m, 5);
    x = y = 0.5f;
    m.Step(0, 0, &x, &y);  // point 0
    m.Step(0, 0, &x, &y);  // point 1: 0.01, -0.01
    EXPECT_FLOAT_EQ(x, 0.51f);
    EXPECT_FLOAT_EQ(y, 0.49f);
    m.Pause();
    m.Step(0, 0, &x, &y);  // paused: the same point is added again
    EXPECT_EQ(m.mot_cap_pointer_xy, 1);
    EXPECT_FLOAT_EQ(x, 0.52f);
}

TEST(MotionRecorder, PageOperationsWaitWhileRecording)
{
    MotionRecorder m;
    Record(m, 4);
    m.StartRecording();
    m.Step(0.5f, 0.5f, nullptr, nullptr);
    const int play = m.mot_cap_play_state, smooth = m.mot_cap_smooth;
    m.Pause();
    m.Start();
    m.Smooth();
    m.Invert("0");
    m.Swap();
    m.Reverse("1");
    m.Restart();
    EXPECT_EQ(m.mot_cap_play_state, play);
    EXPECT_EQ(m.mot_cap_smooth, smooth);
    EXPECT_FLOAT_EQ(m.mot_cap_x_grab[0], 0.5f);
    EXPECT_EQ(m.mot_recording, 1);

    m.StopRecording();
    m.Invert("0");
    m.Reverse("1");
    EXPECT_FLOAT_EQ(m.mot_cap_x_grab[0], -0.5f);
    EXPECT_FLOAT_EQ(m.mot_cap_x[0], -0.5f);
    m.Swap();
    EXPECT_FLOAT_EQ(m.mot_cap_y_grab[0], -0.5f);
}

// The motion page's edits act on the recording and the playback curve alike; a reversed
// axis asks for the playback curves to be rebuilt, the others do not.
TEST(MotionRecorder, InvertSwapAndReverse)
{
    const auto X = [](int i) { return 0.01f * static_cast<float>(i); };
    const auto Y = [](int i) { return -0.01f * static_cast<float>(i); };
    const struct {
        const char* what;
        std::function<void(MotionRecorder&)> op;
        std::function<float(int)> x, y;  // expected point i of each axis
        int rebuild;
    } cases[] = {
        {"invert X", [](MotionRecorder& m) { m.Invert("0"); }, [&](int i) { return -X(i); }, Y, 0},
        {"invert Y", [](MotionRecorder& m) { m.Invert("1"); }, X, [&](int i) { return -Y(i); }, 0},
        {"swap", [](MotionRecorder& m) { m.Swap(); }, Y, X, 0},
        {"reverse X", [](MotionRecorder& m) { m.Reverse("0"); }, [&](int i) { return X(4 - i); }, Y, 1},
        {"reverse Y", [](MotionRecorder& m) { m.Reverse("1"); }, X, [&](int i) { return Y(4 - i); }, 1},
    };
    for (const auto& c : cases) {
        MotionRecorder m;
        Record(m, 5);
        m.Step(0, 0, nullptr, nullptr);  // the rebuild asked for by the stop
        ASSERT_EQ(m.mot_cap_apply_smooth, 0);
        c.op(m);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FLOAT_EQ(m.mot_cap_x_grab[i], c.x(i)) << c.what << " recording x " << i;
            EXPECT_FLOAT_EQ(m.mot_cap_y_grab[i], c.y(i)) << c.what << " recording y " << i;
            EXPECT_FLOAT_EQ(m.mot_cap_x[i], c.x(i)) << c.what << " playback x " << i;
            EXPECT_FLOAT_EQ(m.mot_cap_y[i], c.y(i)) << c.what << " playback y " << i;
        }
        EXPECT_FLOAT_EQ(m.mot_cap_x[5], 0.0f) << c.what << ": nothing beyond the recording";
        EXPECT_EQ(m.mot_cap_apply_smooth, c.rebuild) << c.what;
    }
}
