// The panel I/O of the hardware object on the simulated panel: the key expander's set-up and
// matrix scan with single edges, the extra key, the expander gates, the encoder push, the
// script's key changes and turns waiting for the threads that read them, the gate inputs on
// the pin bank (also when the GPIO block cannot be mapped), the backlight's PWM values, the
// fan and the temperature.
#include "core/EventSystem.h"
#include "core/MotionRecorder.h"
#include "app/WorkerThreads.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/KeyExpanderModel.h"
#include "hardware/sim/SimPanel.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimDevices.h"
#include "support/TempDir.h"
#include "ui/GUI.h"
#include "support/SimPanelTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int> Drain(InputQueue& q)
{
    std::vector<int> out;
    for (int v = q.pop(); v != -1; v = q.pop())
        out.push_back(v);
    return out;
}

class PanelTest : public SimPanelTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimPanelTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(LoadSettings(R"(<section name="Panel">
  <item name="SWAPEE" type="BOOL" default="0"/>
  <item name="FAN" type="BOOL" default="0"/>
</section>)"));
    }
    void TearDown() override
    {
        SimPanelTest::TearDown();
        SimPlatformOrNull()->gpio.mappable = true;
    }

    void Bring()
    {
        ASSERT_NO_FATAL_FAILURE(MakePanel());
        hw->Init();
        hw->InitIO();
    }
    void Scan(int times = 3)
    {
        for (int i = 0; i < times; ++i)
            hw->ScanPanel();
    }
    KeyExpanderModel& Expander() { return *hw->sim->expander; }
};

TEST_F(PanelTest, InitIOConfiguresTheExpanderInOrder)
{
    Bring();
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {0x01, 0x00}, {0x03, 0x00}, {0x1D, 0x00}, {0x1E, 0x00}, {0x1F, 0x00}, {0x20, 0x00}, {0x21, 0x00}, {0x0E, 0x00},
        {0x0F, 0x00}, {0x10, 0x00}, {0x02, 0xFF}, {0x18, 0x8F}, {0x19, 0x03}, {0x24, 0x8F}, {0x25, 0x03},
    };
    EXPECT_EQ(Expander().Writes(), expected);
    EXPECT_EQ(SimPlatformOrNull()->gpio.OutputLevel(PIN_FAN), LOW);
    EXPECT_TRUE(hw->gpio_map);

    // One scan strobes every column and then releases the strobes.
    Scan(1);
    auto writes = Expander().Writes();
    writes.erase(writes.begin(), writes.begin() + expected.size());
    const std::vector<std::pair<uint8_t, uint8_t>> scan = {
        {0x18, 0xFE}, {0x18, 0xFD}, {0x18, 0xFB}, {0x18, 0xF7}, {0x18, 0x7F},
        {0x18, 0xFF}, {0x19, 0xFE}, {0x19, 0xFD}, {0x19, 0xFF},
    };
    EXPECT_EQ(writes, scan);
}

// A panel device that cannot be opened is named with the system's reason, so a bus whose
// module or overlay is missing (no such file) reads otherwise than one the user may not open:
// the key expander and the video decoder stop the start with that one line, the LCD is said
// once and the panel stays dark.
TEST_F(PanelTest, APanelDeviceThatCannotBeOpenedIsNamedWithTheSystemsReason)
{
    const std::string noSuchFile = " cannot be opened (No such file or directory)";
    const struct {
        const char* device;
        std::function<void()> detach;
        std::function<std::string(PanelHardware&)> start;  // the start-up error, or the warnings
        std::string line;
    } cases[] = {
        {"key expander", [] { SIMDEVICES().DetachI2C(PANEL_I2C_BUS, KEY_EXPANDER_ADDRESS); },
         [](PanelHardware& panel) { return panel.InitIO(); },
         "the panel's key expander (/dev/i2c-0 address 0x34)" + noSuchFile},
        {"video decoder", [] { SIMDEVICES().DetachI2C(PANEL_I2C_BUS, 0x21); },
         [](PanelHardware& panel) { return panel.InitVideoIn(); },
         "the video decoder (/dev/i2c-0 address 0x21)" + noSuchFile},
        {"LCD", [] { SIMDEVICES().DetachSPI(LCD_DEVICE); },
         [](PanelHardware& panel) {
             ClearWarnings();
             panel.InitLCD();
             return LastWarnings();
         },
         "the LCD (/dev/spidev2.0)" + noSuchFile + "; the panel stays dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        RESET_SIM_PLATFORM();
        ASSERT_NO_FATAL_FAILURE(MakePanel());
        hw->Init();
        c.detach();
        const std::string said = c.start(*hw);
        EXPECT_NE(said.find(c.line), std::string::npos) << said;
        hw.reset();
    }
}

TEST_F(PanelTest, KeyPressReachesItsEventMapFunctionOncePerPress)
{
    Bring();
    int calls = 0;
    ev.AddFunc("TEST_Key13", [&] { ++calls; }, 0);
    ASSERT_TRUE(ev.LoadSettings(dir.Write("map.xml", R"(<event_map>
  <map type="hardware" index="13" detect="1" state="MAIN">TEST_Key13</map>
</event_map>)")));

    for (int press = 1; press <= 3; ++press) {
        ASSERT_TRUE(hw->sim->Key(13, true));
        Scan(5);  // held across many scans
        for (int k : Drain(ev.queue_hardwareDown))
            ev.hardware_event(k, 1);
        EXPECT_EQ(calls, press);
        ASSERT_TRUE(hw->sim->Key(13, false));
        Scan(5);
        EXPECT_EQ(Drain(ev.queue_hardwareUp), std::vector<int>{13});
    }
    EXPECT_EQ(calls, 3);
}

// Presses shorter than a scan (a sim script's one-frame presses on a loaded machine): each
// press and each release is read by a whole scan, once, in the order made.
TEST_F(PanelTest, PressesBetweenTwoScansAreEachSeenOnceInOrder)
{
    Bring();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(hw->sim->Key(13, true));
        ASSERT_TRUE(hw->sim->Key(13, false));
    }
    ASSERT_TRUE(hw->sim->Key(24, true));
    ASSERT_TRUE(hw->sim->Key(24, false));
    Scan(8);
    std::vector<std::pair<int, int>> events;
    int detect = 0;
    for (int k = ev.NextHardwareEvent(detect); k >= 0; k = ev.NextHardwareEvent(detect))
        events.emplace_back(k, detect);
    const std::vector<std::pair<int, int>> want = {{13, 1}, {13, 0}, {13, 1}, {13, 0}, {24, 1}, {24, 0}};
    EXPECT_EQ(events, want);
}

// A scripted key change or turn returns only once the panel's thread has read it, however
// long that thread is held up (on a loaded machine a GPIO-log write stalled by disk syncs held
// the pin bank, and with it the scan, for seconds). A key change the scan had not read would
// share its next scan with the script's next key, which the scan reads in its own order (the
// matrix, then the push); a turn not counted whole would leave a key of its frame acting on
// the row part of the turn left.
TEST_F(PanelTest, ScriptedInputWaitsForItsThreadHoweverLongItIsHeldUp)
{
    Bring();
    ResetEncoderState();
    // One pass of the converter thread: phase A is read first, which moves the shaft on.
    const auto readEncoder = [] {
        const int a = digitalRead(PIN_ENC_A);
        return EncoderStep(a, digitalRead(PIN_ENC_B));
    };
    readEncoder();  // the encoder at rest
    // Far longer than a pass of either thread takes (10 ms, 1 ms).
    constexpr auto kHeldUp = std::chrono::milliseconds(2500);
    std::atomic<int> counted{0};
    int countedAtReturn = -1;
    const struct {
        const char* what;
        std::atomic<bool>& running;
        std::function<void()> script;      // the actions, on the script's thread
        std::function<bool()> begun;       // the first change has been made
        std::function<void()> threadPass;  // one pass of the held-up thread
    } cases[] = {
        {"the push, then a soft key", hw->scanThreadRunning,
         [&] {
             hw->sim->Key(127, true);
             hw->sim->Key(3, true);
         },
         [&] { return Expander().LastTicket() > 0; }, [&] { hw->ScanPanel(); }},
        {"a turn of two detents", hw->encoderThreadRunning,
         [&] {
             hw->sim->Encoder(2);
             countedAtReturn = counted.load();
         },
         [&] { return hw->sim->PendingEncoderSteps() > 0; },
         [&] { counted += readEncoder(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.running = true;
        std::atomic<bool> done{false};
        std::thread script([&] {
            c.script();
            done = true;
        });
        while (!c.begun())
            std::this_thread::yield();
        std::this_thread::sleep_for(kHeldUp);
        while (!done) {
            c.threadPass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        script.join();
        c.running = false;
    }
    EXPECT_EQ(Drain(ev.queue_hardwareDown), (std::vector<int>{127, 3})) << "the keys in the order pressed";
    EXPECT_EQ(countedAtReturn, 2) << "the whole turn counted when its action returned";
    G.TakeDetents();
}

TEST_F(PanelTest, KeyNumbersOfEveryKeySource)
{
    Bring();
    // Two keys of one column come in row order; matrix, extra key and encoder push.
    for (int k : {33, 3, 50, 1, 10, 102, 127})
        ASSERT_TRUE(hw->sim->Key(k, true)) << k;
    Scan();
    EXPECT_EQ(Drain(ev.queue_hardwareDown), (std::vector<int>{1, 3, 33, 10, 50, 102, 127}));
    for (int k : {33, 3, 50, 1, 10, 102, 127})
        hw->sim->Key(k, false);
    Scan();
    EXPECT_EQ(Drain(ev.queue_hardwareUp), (std::vector<int>{1, 3, 33, 10, 50, 102, 127}));
    EXPECT_FALSE(hw->sim->Key(5, true)) << "column 4 has no keys";

    // The expander's gate keys arrive as gates, never as panel keys.
    hw->sim->Key(110, true);
    hw->sim->Key(111, true);
    Scan();
    EXPECT_EQ(Drain(ev.queue_gateDown), (std::vector<int>{1, 2}));
    EXPECT_TRUE(Drain(ev.queue_hardwareDown).empty());
    hw->sim->Key(110, false);
    Scan();
    EXPECT_EQ(Drain(ev.queue_gateUp), std::vector<int>{1});
}

TEST_F(PanelTest, SwapeeExchangesEncoderPushAndKey50)
{
    ev.SetSettingBool("SWAPEE", true);
    Bring();
    hw->sim->Key(127, true);
    Scan();
    EXPECT_EQ(Drain(ev.queue_hardwareDown), std::vector<int>{50});
    hw->sim->Key(50, true);
    Scan();
    EXPECT_EQ(Drain(ev.queue_hardwareDown), std::vector<int>{127});
    hw->sim->Key(127, false);
    Scan();
    EXPECT_EQ(Drain(ev.queue_hardwareUp), std::vector<int>{50});
    EXPECT_EQ(hw->keyArray[50], 0);
    EXPECT_EQ(hw->keyArray[127], 1);
}

TEST_F(PanelTest, GateInputGivesOneDownAndOneUpEvent)
{
    Bring();
    for (int gate = 0; gate < 3; ++gate) {
        ASSERT_TRUE(hw->sim->Gate(gate, true));
        for (int frame = 0; frame < 4; ++frame)
            hw->CaptureInputs();
        EXPECT_EQ(Drain(ev.queue_gateDown), std::vector<int>{gate});
        EXPECT_TRUE(Drain(ev.queue_gateUp).empty());
        ASSERT_TRUE(hw->sim->Gate(gate, false));
        for (int frame = 0; frame < 4; ++frame)
            hw->CaptureInputs();
        EXPECT_EQ(Drain(ev.queue_gateUp), std::vector<int>{gate});
        EXPECT_TRUE(Drain(ev.queue_gateDown).empty());
    }
    EXPECT_FALSE(hw->sim->Gate(3, true));

    // The main loop's dispatch maintains the gate state.
    hw->sim->Gate(1, true);
    hw->CaptureInputs();
    EXPECT_EQ(ev.GateDown(), 1);
    EXPECT_EQ(ev.gateState[1].load(), 1);
}

TEST_F(PanelTest, UnmappedGpioReadsGatesOffWithOneWarning)
{
    SimPlatformOrNull()->gpio.mappable = false;
    ClearWarnings();
    Bring();
    EXPECT_FALSE(hw->gpio_map);
    hw->sim->Gate(0, true);
    for (int frame = 0; frame < 3; ++frame)
        hw->CaptureInputs();
    EXPECT_TRUE(Drain(ev.queue_gateDown).empty());
    EXPECT_EQ(hw->gpioBank2, 0xFFFFFFFFu);
    const std::string warnings = LastWarnings();
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    EXPECT_NE(warnings.find("GPIO"), std::string::npos) << warnings;
}

TEST(Backlight, LevelsGiveTheirPwmValues)
{
    struct Case {
        int level;
        int pwm;
    } cases[] = {{0, 5}, {1, 5}, {8, 8}, {16, 68}, {24, 325}, {31, 897}};
    for (const Case& c : cases)
        EXPECT_EQ(PanelHardware::BacklightPwmValue(c.level), c.pwm) << "level " << c.level;
}

TEST_F(PanelTest, BacklightRunsPwmCommandsExceptAtFullLevel)
{
    Bring();
    SimPlatform& sim = *SimPlatformOrNull();
    hw->SetBacklight(16);
    EXPECT_EQ(sim.backlightPwm.load(), 68);
    EXPECT_TRUE(sim.backlightPwmMode.load());
    hw->SetBacklight(0);
    EXPECT_EQ(sim.backlightPwm.load(), 5) << "level 0 dims, it does not switch off";

    sim.ClearCommandLog();
    hw->SetBacklight(32);
    EXPECT_TRUE(sim.CommandLog().empty()) << "full level needs no command";
    EXPECT_EQ(sim.gpio.OutputLevel(12), HIGH);
    EXPECT_EQ(sim.gpio.Mode(12), OUTPUT);
}

TEST_F(PanelTest, FanFollowsItsSetting)
{
    Bring();
    ev.SetSettingBool("FAN", true);
    hw->FanControl();
    EXPECT_EQ(SimPlatformOrNull()->gpio.OutputLevel(PIN_FAN), HIGH);
    ev.SetSettingBool("FAN", false);
    hw->FanControl();
    EXPECT_EQ(SimPlatformOrNull()->gpio.OutputLevel(PIN_FAN), LOW);
}

TEST_F(PanelTest, RegisteredFunctionsReachTheHardware)
{
    Bring();
    hw->SetEventSystem(&ev);
    MOTION.Reset();
    ev.RunCommand("HW_MotionCap 1");
    EXPECT_EQ(MOTION.mot_recording, 1);
    ev.RunCommand("HW_MotionCap 0");
    EXPECT_EQ(MOTION.mot_recording, 0);
    EXPECT_EQ(MOTION.mot_cap_play_state, 1);
    MOTION.Reset();

    ev.RunCommand("HW_ToggleXYMode");
    EXPECT_EQ(hw->JSTICK_MODE, 1);
    ev.SetSettingBool("FAN", true);
    ev.RunCommand("SYSTEM_FanControl");
    EXPECT_EQ(SimPlatformOrNull()->gpio.OutputLevel(PIN_FAN), HIGH);
}

TEST_F(PanelTest, TemperatureFromTheThermalFile)
{
    Bring();
    EXPECT_FLOAT_EQ(hw->GetTemperature(), 45.0f) << "the sim's thermal file";
    dir.Write("sim_out/thermal_zone0_temp", "51234\n");
    EXPECT_FLOAT_EQ(hw->GetTemperature(), 51.234f);
    PATHS().thermalFile = dir.Sub("missing");
    EXPECT_FLOAT_EQ(hw->GetTemperature(), -100.0f);
}

} // namespace
