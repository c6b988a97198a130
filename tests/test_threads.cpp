// The worker threads and the shutdown: encoder decoding, the panel and encoder reaching the
// menu through the running threads, the SD-card poll of the LCD thread, and a bounded
// shutdown from every exit code - also while the LCD sender or the frame pump is blocked,
// and when a worker never ends.
#include "core/EventSystem.h"
#include "app/WorkerThreads.h"
#include "core/Utils.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/LCDControllerModel.h"
#include "hardware/sim/SimPanel.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "support/Progress.h"
#include "support/TempDir.h"
#include "ui/CairoDraw.h"
#include "ui/GUI.h"
#include "support/SimPanelTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool WaitFor(const std::function<bool()>& cond)
{
    return WaitForOwnThreads(cond);
}

TEST(Encoder, QuadratureSequencesGiveSignedDetents)
{
    struct Case {
        const char* name;
        std::vector<int> states;  // pin2 * 2 + pin1, starting from rest at 0
        int detents;
    } cases[] = {
        {"one cycle forward", {1, 3, 2, 0}, 2},
        {"one cycle backward", {2, 3, 1, 0}, -2},
        {"bounce", {1, 0, 1, 0}, 0},
        {"half a cycle forward", {1, 3}, 1},
        {"forward then back", {1, 3, 1, 0}, 0},
        {"two cycles backward", {2, 3, 1, 0, 2, 3, 1, 0}, -4},
    };
    for (const Case& c : cases) {
        ResetEncoderState();
        G.enc0Position = 0;
        for (int s : c.states)
            EncoderStep(s & 1, (s >> 1) & 1);
        EXPECT_EQ(G.enc0Position.load(), c.detents) << c.name;
    }
    G.enc0Position = 0;
}

class ThreadsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<PanelHardware> hw;
    std::atomic<int> encoderSum{0};
    std::function<void(int)> savedExit = shutdownExit;

    void SetUp() override
    {
        dir.PointPaths();
        std::filesystem::create_directories(PATHS().sdcard + "/performances");
        RESET_SIM_PLATFORM();
        ResetSDCardState();
        hw = std::make_unique<PanelHardware>();
        HW = hw.get();
        hw->Init();
        hw->InitIO();
        hw->InitLCD();
        hw->SetupLoadingScreen();
        hw->FreeLoadingScreen();
        G.MTX = &MTX;
        G.enc0Position = 0;
        if (!G.cr) {
            ASSERT_TRUE(G.OpenSurface(320, 240));
        }
        LinkMenuToWorkers();
        SetPreviewReady(true);
        EVENTS.AddFunc1Arg("NM_Next_NodeSet", [this](const std::string& n) { encoderSum += std::stoi(n); }, 0);
        EVENTS.AddFunc1Arg("NM_Prev_NodeSet", [this](const std::string& n) { encoderSum += std::stoi(n); }, 0);
    }

    void TearDown() override
    {
        if (WorkersAlive())
            ShutdownWorkerThreads(0, 5000);
        shutdownExit = savedExit;
        HW = nullptr;
        hw.reset();
        G.MTX = nullptr;
        G.lcdSink = nullptr;
        G.runFlag = nullptr;
        SetPreviewReady(true);
    }

    // The frame pump draws only once the main loop has finished a preview.
    void SetPreviewReady(bool ready)
    {
        G.copiedPreview = ready ? G.GetPreviewMode() : -1;
        G.renderedPreview = -1;
    }

    void StartAll()
    {
        ASSERT_EQ(StartWorkerThreads(), 5);
        ASSERT_TRUE(WaitFor([] { return RunningThreads().size() == 5; }));
        const auto names = RunningThreads();
        for (const char* n : {"checkAudio", "checkPanel", "checkCV", "threadUIDisplay", "threadUILCD"})
            EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }

    // Runs the shutdown and checks that every worker ended by itself: the shutdown never gave
    // up on one (its limit, a minute here, only ends a test whose worker hangs; how long the
    // workers take to end depends on the machine's load).
    void ShutdownAndCheck(int code)
    {
        const long framesBefore = hw->sim->lcd->FramesCompleted();
        int gaveUp = -1;
        shutdownExit = [&gaveUp](int c) { gaveUp = c; };
        EXPECT_EQ(ShutdownWorkerThreads(code, 60000), code);
        shutdownExit = savedExit;
        EXPECT_EQ(gaveUp, -1) << "the shutdown gave up on a worker, code " << code;
        EXPECT_FALSE(WorkersAlive()) << "code " << code;
        EXPECT_TRUE(RunningThreads().empty()) << "code " << code;
        EXPECT_EQ(threadRun.load(), 0);
        // The panel ends black.
        EXPECT_GT(hw->sim->lcd->FramesCompleted(), framesBefore);
        const auto frame = hw->sim->lcd->FrameRGBA();
        bool black = true;
        for (size_t i = 0; i < frame.size(); i += 4)
            black = black && frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0;
        EXPECT_TRUE(black) << "code " << code;
    }
};

TEST_F(ThreadsTest, PanelKeysAndEncoderReachTheMenuThroughTheThreads)
{
    while (EVENTS.HardwareDown() != -1) {
    }
    StartAll();
    // checkPanel scans the expander; the main loop would take the key from the queue.
    hw->sim->Key(24, true);
    int key = -1;
    EXPECT_TRUE(WaitFor([&] { return (key = EVENTS.HardwareDown()) != -1; })) << "key reached the queue";
    EXPECT_EQ(key, 24);
    hw->sim->Key(24, false);

    // checkCV decodes the encoder pins; the frame pump calls the page's encoder functions.
    hw->sim->Encoder(3);
    EXPECT_TRUE(WaitFor([&] { return encoderSum.load() == 3; })) << encoderSum.load();
    hw->sim->Encoder(-5);
    EXPECT_TRUE(WaitFor([&] { return encoderSum.load() == -2; })) << encoderSum.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(encoderSum.load(), -2) << "no extra detents";

    // Menu frames keep reaching the panel.
    const long frames = hw->sim->lcd->FramesCompleted();
    EXPECT_TRUE(WaitFor([&] { return hw->sim->lcd->FramesCompleted() >= frames + 3; }));
    ShutdownAndCheck(201);
}

TEST_F(ThreadsTest, ShutdownFromEveryExitCodeEndsAllWorkers)
{
    for (int code : {200, 201, 202, 203, 999}) {
        SimPlatformOrNull()->ClearCommandLog();
        StartAll();
        EXPECT_TRUE(WaitFor([] { return RunningThreads().size() == 5; })) << "every worker is running";
        ShutdownAndCheck(code);
        const auto log = SimPlatformOrNull()->CommandLog();
        const std::vector<std::string> reboot = {"sync", "tvservice -sdtvon=PAL 4:3", "tvservice -sdtvon=NTSC 4:3",
                                                 "sudo reboot now"};
        std::vector<std::string> tail;
        for (const auto& line : log)
            if (std::find(reboot.begin(), reboot.end(), line) != reboot.end())
                tail.push_back(line);
        if (code == 999)
            EXPECT_EQ(tail, reboot);
        else
            EXPECT_TRUE(tail.empty()) << "code " << code << " runs no reboot commands";
    }
}

TEST_F(ThreadsTest, ShutdownWhileTheLCDSenderWaitsForAFrame)
{
    SetPreviewReady(false);  // the frame pump never draws: the sender waits in the pool
    StartAll();
    EXPECT_TRUE(WaitFor([] { return RunningThreads().size() == 5; })) << "every worker is running";
    ShutdownAndCheck(202);
}

TEST_F(ThreadsTest, ShutdownWhileThePumpWaitsForAFreeBuffer)
{
    hw->sim->tearPeriodUs = 0;  // a stalled panel: no tearing edge, nothing is sent
    StartAll();
    // The pump fills both buffers and then waits.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(hw->lcd.THREAD_SYNC_LCD_BUF_DONE);
        return hw->lcd.LCDBufPoolDone.size() == 2;
    }));
    std::this_thread::sleep_for(30ms);
    ShutdownAndCheck(203);
}

TEST_F(ThreadsTest, StuckWorkerIsReportedAndTheProcessExits)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> exitCode{-1};
    shutdownExit = [&](int code) { exitCode = code; };
    std::promise<void> entered;
    std::future<void> inside = entered.get_future();
    StartAll();
    // The display thread never returns from this call; the test goes on once it is inside.
    G.PushDeferred([released, &entered] {
        entered.set_value();
        released.wait();
    });
    inside.wait();
    // It returns while the display thread is still held: it gave up on it.
    EXPECT_EQ(ShutdownWorkerThreads(200, 300), 200);
    EXPECT_EQ(exitCode.load(), 200) << "the shutdown gave up and exited";
    EXPECT_EQ(RunningThreads(), std::vector<std::string>{"threadUIDisplay"});

    release.set_value();
    EXPECT_EQ(ShutdownWorkerThreads(200, 3000), 200);
    EXPECT_FALSE(WorkersAlive());
}

TEST_F(ThreadsTest, LCDThreadFlagsACardPulledOut)
{
    ASSERT_EQ(hw->sdCardExists.load(), 1);
    StartAll();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(hw->sdCardChanged.load(), 0);
    SimPlatformOrNull()->RemoveCard();
    EXPECT_TRUE(WaitFor([&] { return hw->sdCardChanged.load() == 1; }));
    EXPECT_EQ(hw->sdCardExists.load(), 0);
    hw->sdCardChanged = 0;  // the menu reacted
    std::this_thread::sleep_for(400ms);  // more than 21 frames
    EXPECT_EQ(hw->sdCardChanged.load(), 0) << "no further change while the card stays out";
    ShutdownAndCheck(201);
}

} // namespace
