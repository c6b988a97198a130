// The CV and joystick converter: its set-up and conversions against the simulated converter
// (warm-up, smoothing, slew, replies of unknown channels, failing transfers and their bounded
// recovery), and the hardware modulations the main loop takes from it (CV and macro scales,
// joystick calibration, position and velocity modes, smoothing).
#include "core/EventSystem.h"
#include "core/MotionRecorder.h"
#include "hardware/CVConverter.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/CVConverterModel.h"
#include "hardware/sim/SimAudioSource.h"
#include "hardware/sim/SimPanel.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/pi/PiPlatform.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "platform/SimScript.h"
#include "platform/sim/SimDevices.h"
#include "support/SimPanelTest.h"
#include "support/TempDir.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace {

const char* const kTestDevice = "/dev/spidev-test";

// A converter on its own simulated device.
class ConverterTest : public ::testing::Test {
protected:
    std::atomic<int> slewActive[5];
    std::atomic<float> slewAmount[5];
    std::shared_ptr<CVConverterModel> model = std::make_shared<CVConverterModel>();
    std::unique_ptr<CVConverter> cv;
    std::chrono::steady_clock::time_point now{};  // the converter's clock

    void SetUp() override
    {
        ASSERT_NE(SimPlatformOrNull(), nullptr) << "the tests run on the simulated platform";
        for (int i = 0; i < 5; ++i) {
            slewActive[i] = 0;
            slewAmount[i] = 0.0f;
        }
        SIMDEVICES().AttachSPI(kTestDevice, model);
        cv = std::make_unique<CVConverter>(slewActive, slewAmount);
        cv->devicePath = kTestDevice;
        cv->retryPause = std::chrono::milliseconds(1);
        cv->missingPace = std::chrono::microseconds(1);
        cv->clock = [this] { return now; };
        ClearWarnings();
    }
    void TearDown() override
    {
        cv.reset();
        SIMDEVICES().DetachSPI(kTestDevice);
    }
    void Reads(int n)
    {
        for (int i = 0; i < n; ++i)
            cv->Read();
    }
    // Conversions until the warm-up is over (the 32 priming conversions count).
    void PastWarmUp() { Reads(CVConverter::kWarmUp - CVConverter::kPrimingConversions); }
};

} // namespace

TEST_F(ConverterTest, SetUpSendsCommandWordsWithTheDeviceSettings)
{
    cv->Init();
    EXPECT_EQ(cv->FD_ADC_CV.speedHz, 5000000u);
    EXPECT_EQ(cv->FD_ADC_CV.mode, 1);
    EXPECT_EQ(cv->FD_ADC_CV.bitsPerWord, 16);
    EXPECT_EQ(cv->FD_ADC_CV.delayUsecs, 5);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(cv->ADC_CV_OUT[2 * c], 0x83 + 4 * c) << c;
        EXPECT_EQ(cv->ADC_CV_OUT[2 * c + 1], 0x10) << c;
    }
    EXPECT_EQ(model->dummyWords, 2);
    EXPECT_EQ(model->transfers, 2 + 32) << "two dummy words and 32 priming conversions";
    EXPECT_EQ(cv->ADC_CV_PTR, 0);
    EXPECT_EQ(cv->ADC_CV_HIST_PTR, 4);
    EXPECT_EQ(cv->wait, 32);
}

// Replies run one conversion behind their command: values go under the channel the reply
// names. During the warm-up the value is the raw reading.
TEST_F(ConverterTest, WarmUpPassesRawReadingsUnderTheRepliedChannel)
{
    for (int c = 0; c < 8; ++c)
        model->SetLevel(c, 100 * (c + 1));
    cv->Init();
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(cv->Get(c), 100 * (c + 1)) << c;
        EXPECT_EQ(cv->CURRENT_ADC_CV[c], 100 * (c + 1)) << c;
    }
    model->SetLevel(3, 4000);
    Reads(9);
    EXPECT_EQ(cv->Get(3), 4000);
    EXPECT_EQ(cv->Get(-1), 0);
    EXPECT_EQ(cv->Get(8), 0);
}

// After the warm-up each conversion moves an eighth of the way toward the mean of the last
// 16 readings, truncating, so a step settles just short of the new level.
TEST_F(ConverterTest, SmoothingFollowsTheHistoryMean)
{
    cv->Init();
    PastWarmUp();
    ASSERT_EQ(cv->wait, 0);
    ASSERT_EQ(cv->Get(4), 0);
    model->SetLevel(4, 4000);
    Reads(8);  // one conversion of channel 4 with the new level
    EXPECT_EQ(cv->CURRENT_ADC_CV[4], 4000);
    EXPECT_EQ(cv->Get(4), (4000 / 16) / 8) << "mean 250 of 15 zeros and one 4000, an eighth of it";
    int last = cv->Get(4);
    for (int i = 0; i < 400; ++i) {
        Reads(8);
        EXPECT_GE(cv->Get(4), last) << "a step up never moves back";
        last = cv->Get(4);
    }
    EXPECT_EQ(last, 4000 - 7) << "the eighth truncates once the distance is below 8";
}

TEST(ConverterSlew, FactorsAndSteps)
{
    const struct {
        float amount;
        float factor;
    } factors[] = {{0.0f, 0.0f}, {0.5f, 0.98816f}, {1.0f, 0.99845f}, {-0.3f, 0.0f}, {NAN, 0.0f}};
    for (const auto& f : factors) {
        const float s = CVConverter::SlewFactor(f.amount);
        EXPECT_NEAR(s, f.factor, 5e-5) << f.amount;
    }
    const struct {
        int current, next;
        float s;
        int result;
    } steps[] = {{100, 200, 0.0f, 200}, {100, 200, 0.5f, 150}, {0, 4000, 0.9882f, 47}, {4000, 0, 0.9882f, 3952}};
    for (const auto& c : steps)
        EXPECT_EQ(CVConverter::SlewCV(c.current, c.next, c.s), c.result) << c.current << "->" << c.next;
}

// Slew only on CV 3..5 (channels 2..4) while switched on; an amount of 0 is no slew. A slow
// slew still arrives, upward and downward alike.
TEST_F(ConverterTest, SlewAppliesToActiveCVInputsOnlyAndArrives)
{
    cv->Init();
    PastWarmUp();
    slewActive[2] = 1;
    slewAmount[2] = 1.0f;
    slewActive[3] = 1;
    slewAmount[3] = 0.0f;
    for (int c : {2, 3, 4})
        model->SetLevel(c, 4000);
    Reads(8 * 40);
    EXPECT_GT(cv->Get(2), 0) << "the slowest slew still moves up";
    EXPECT_LT(cv->Get(2), cv->Get(4) / 2) << "a slewed input lags far behind";
    EXPECT_EQ(cv->Get(3), cv->Get(4)) << "amount 0 behaves as no slew";
    slewAmount[2] = 0.5f;
    Reads(8 * 6000);
    EXPECT_GE(cv->Get(2), 4000 - 16);
    for (int c : {2, 3, 4})
        model->SetLevel(c, 0);
    Reads(8 * 6000);
    EXPECT_LE(cv->Get(2), 16);
}

// A converter whose replies name channels above 7 leaves the 8-channel tables alone.
TEST_F(ConverterTest, RepliesOfUnknownChannelsAreDropped)
{
    model->SetLevel(2, 1234);
    cv->Init();
    model->SetReplyChannel(12);
    model->SetLevel(2, 4000);
    const int before = cv->droppedReplies;
    Reads(16);
    EXPECT_EQ(cv->droppedReplies - before, 16);
    EXPECT_EQ(cv->Get(2), 1234);
    EXPECT_FALSE(cv->missing);
}

// The reading thread's pass: all eight channels in one bus message, each reply stored under
// the channel it names although every reply is one conversion behind its command.
TEST_F(ConverterTest, OnePassReadsEveryChannelInOneMessage)
{
    cv->Init();
    cv->Read();  // a pass may start at any channel
    for (int c = 0; c < 8; ++c)
        model->SetLevel(c, 100 + 400 * c);
    const long before = model->transfers;
    EXPECT_TRUE(cv->ReadAll()) << "the inputs moved";
    EXPECT_EQ(model->transfers - before, 1);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(cv->CURRENT_ADC_CV[c].load(), 100 + 400 * c) << c;
    EXPECT_EQ(cv->ADC_CV_PTR, 1);
    // Converter noise is no movement; a knob turned a little is.
    model->SetLevel(5, 100 + 400 * 5 + CVConverter::kQuietUnits);
    EXPECT_FALSE(cv->ReadAll());
    model->SetLevel(5, 100 + 400 * 5 - 1);
    EXPECT_TRUE(cv->ReadAll());

    model->failNext = 1;
    cv->ReadAll();
    EXPECT_EQ(cv->reopenings, 1);
    EXPECT_FALSE(cv->missing);
}

TEST_F(ConverterTest, AGlitchIsRecoveredByOneReopening)
{
    model->SetLevel(2, 500);
    cv->Init();
    model->failNext = 1;
    cv->Read();
    EXPECT_EQ(cv->reopenings, 1);
    EXPECT_FALSE(cv->missing);
    EXPECT_TRUE(cv->FD_ADC_CV.IsOpen());
    EXPECT_EQ(cv->Get(2), 500);
    EXPECT_EQ(LastWarnings().find("converter"), std::string::npos);
}

// A converter that stops answering: a bounded number of re-openings with a pause, one
// warning, the last values kept, and no more bus traffic afterwards.
TEST_F(ConverterTest, AFailingConverterIsGivenUpAfterBoundedRetries)
{
    model->SetLevel(2, 2000);
    cv->Init();
    model->SetFailing(true);
    cv->Read();
    EXPECT_TRUE(cv->missing);
    EXPECT_EQ(cv->reopenings, CVConverter::kMaxReopenings);
    EXPECT_FALSE(cv->FD_ADC_CV.IsOpen());
    const long failed = model->failedTransfers;
    Reads(100);
    EXPECT_EQ(model->failedTransfers, failed) << "a missing converter is left alone";
    EXPECT_EQ(cv->Get(2), 2000);
    const std::string w = LastWarnings();
    const size_t first = w.find("CV converter");
    ASSERT_NE(first, std::string::npos) << w;
    EXPECT_EQ(w.find("CV converter", first + 1), std::string::npos) << "said once";
}

// An outage longer than the quick re-openings: the converter is tried again every 500 ms of
// its clock until it answers, and the LCD says when it is lost and when it is back.
TEST_F(ConverterTest, AMissingConverterIsTriedAgainUntilItIsBack)
{
    model->SetLevel(2, 2000);
    cv->Init();
    model->SetFailing(true);
    cv->Read();
    ASSERT_TRUE(cv->missing);
    EXPECT_EQ(LastWarnings(), "CV converter lost / CV 3-5, joystick, knobs held\n");
    const struct {
        int advanceMs;
        bool works;
        bool tried, back;
    } steps[] = {
        {0, false, false, false},
        {499, false, false, false},
        {1, false, true, false},    // 500 ms: tried, still failing
        {250, true, false, false},  // works again, but the next try is not due
        {250, true, true, true},
    };
    for (const auto& s : steps) {
        now += std::chrono::milliseconds(s.advanceMs);
        model->SetFailing(!s.works);
        const int before = cv->reopenings;
        Reads(3);
        EXPECT_EQ(cv->reopenings - before, s.tried ? 1 : 0) << "after " << s.advanceMs << " ms more";
        EXPECT_EQ(cv->missing, !s.back) << "after " << s.advanceMs << " ms more";
    }
    model->SetLevel(2, 700);
    Reads(CVConverter::kChannels * 80);
    EXPECT_NEAR(cv->Get(2), 700, 20) << "the readings move again, from 2000";
    EXPECT_EQ(LastWarnings(), "CV converter lost / CV 3-5, joystick, knobs held\nCV converter back\n");
}

// Without any device (no model, as on a machine without the converter), start-up gives up the
// same way instead of recursing.
TEST_F(ConverterTest, AnAbsentDeviceIsGivenUpAtStart)
{
    cv->devicePath = "/dev/spidev-none";
    cv->Init();
    EXPECT_TRUE(cv->missing);
    EXPECT_EQ(cv->reopenings, CVConverter::kMaxReopenings);
}

// On the Pi backend every re-opening closes the descriptor it replaces.
TEST(ConverterOnPi, ReopeningsCloseTheirDescriptors)
{
    const auto openDescriptors = [] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++n;
        }
        return n;
    };
    SetPlatform(std::make_unique<PiPlatform>());
    std::atomic<int> active[5] = {};
    std::atomic<float> amount[5] = {};
    {
        CVConverter cv(active, amount);
        cv.devicePath = "/dev/null";  // opens, but every transfer fails
        cv.retryPause = std::chrono::milliseconds(1);
        const int before = openDescriptors();
        cv.Init();
        EXPECT_TRUE(cv.missing);
        EXPECT_EQ(cv.reopenings, CVConverter::kMaxReopenings);
        EXPECT_EQ(openDescriptors(), before) << "no descriptor left behind";
        EXPECT_FALSE(cv.FD_ADC_CV.IsOpen());
    }
    SetPlatform(std::make_unique<SimPlatform>());
}

// ------------------------------------------------------------------ hardware modulations

namespace {

class ModulationTest : public SimPanelTest {
protected:
    ModMatrix matrix;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimPanelTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(LoadSettings(R"(<section name="JOYSTICK">
  <item name="JMAX" type="INT" default="100"/>
  <item name="JSMOOTH" type="INT" default="0"/>
</section>)"));
        ASSERT_NO_FATAL_FAILURE(MakePanel());
        hw->SetModMatrix(&matrix);
        hw->cv.retryPause = std::chrono::milliseconds(1);
        Model().transferDelayUs = 0;
    }

    CVConverterModel& Model() { return *hw->sim->converter; }
    float Slot(const char* name) { return CellLoad(matrix.GetModPointer(name)); }
    void SetSlot(const char* name, float v) { CellStore(matrix.GetModPointer(name), v); }
    // New converter levels into the readings, unsmoothed (as during the warm-up).
    void Convert()
    {
        if (!hw->cv.FD_ADC_CV.IsOpen())
            hw->InitADC_CV();
        hw->cv.wait = CVConverter::kWarmUp;
        for (int pass = 0; pass < 2; ++pass)  // every channel twice, inside the warm-up
            hw->ReadADC_CV();
    }
};

} // namespace

TEST_F(ModulationTest, CVAndMacroScales)
{
    const struct {
        int raw;
        float cv, macro;
    } cases[] = {{0, 0.0f, 0.0f}, {12, 0.0f, 0.0f}, {4095, 1.0012f, 1.0f}, {4077, 0.99681f, 1.0f}, {2051, 0.5f, 0.50160f}};
    for (const auto& c : cases) {
        for (int ch = 2; ch < 8; ++ch)
            Model().SetLevel(ch, c.raw);
        Convert();
        hw->ProcessModulations();
        for (const char* slot : {"CV 3", "CV 4", "CV 5"})
            EXPECT_NEAR(Slot(slot), c.cv, 1e-4) << slot << " raw " << c.raw;
        for (const char* slot : {"MACRO 1", "MACRO 2", "MACRO 3"})
            EXPECT_NEAR(Slot(slot), c.macro, 1e-4) << slot << " raw " << c.raw;
    }
    hw->ADC_AUD[0] = 4091;
    hw->ADC_AUD[1] = 0;
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("CV 1X"), 1.0f);
    EXPECT_FLOAT_EQ(Slot("CV 2Y"), 0.0f);
}

// A knob turned to either end through the panel's converter, read with the smoothing that
// settles a few counts short of a steady level: the macro slot is exactly 1 or exactly 0,
// whichever way the knob came.
TEST_F(ModulationTest, KnobsAtTheirEndsGiveExactlyTheRangesEnds)
{
    SimScript& script = SIMSCRIPT();
    const auto settle = [&](const std::string& line) {
        script.Clear();
        ASSERT_EQ(script.Parse(line), 0);
        script.RunFrame(0);
        for (int i = 0; i < 8 * 400; ++i)  // every channel, long past the warm-up
            hw->ReadADC_CV();
        hw->ProcessModulations();
    };
    Convert();
    // From the middle up (the smoothed reading stays below full scale), down, up again.
    const struct {
        const char* script;
        float macro;
    } cases[] = {
        {"0 adc 6 2000\n", 0.48905f}, {"0 adc 6 4095\n", 1.0f}, {"0 adc 6 0\n", 0.0f},
        {"0 knob 2 1\n", 1.0f},       {"0 knob 2 0\n", 0.0f},   {"0 adc 6 4095\n", 1.0f},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(settle(c.script));
        if (c.macro == 0.0f || c.macro == 1.0f) {
            EXPECT_EQ(Slot("MACRO 2"), c.macro) << c.script;
        } else {
            EXPECT_NEAR(Slot("MACRO 2"), c.macro, 2e-3) << c.script;
        }
    }
    script.Clear();
}

TEST(JoystickValue, CalibrationCases)
{
    // Centre 2000, 1000..3000, dead zone 100 unless a case says otherwise.
    const struct {
        const char* what;
        int raw, centre, min, max, dead;
        float range, expected;
    } cases[] = {
        {"centre", 2000, 2000, 1000, 3000, 100, 1.0f, 0.0f},
        {"inside the dead zone above", 2099, 2000, 1000, 3000, 100, 1.0f, 0.0f},
        {"inside the dead zone below", 1901, 2000, 1000, 3000, 100, 1.0f, 0.0f},
        {"half way up", 2550, 2000, 1000, 3000, 100, 1.0f, 0.5f},
        {"half way down", 1450, 2000, 1000, 3000, 100, 1.0f, -0.5f},
        {"beyond the maximum", 4095, 2000, 1000, 3000, 100, 1.0f, 1.0f},
        {"beyond the minimum", 0, 2000, 1000, 3000, 100, 1.0f, -1.0f},
        {"JMAX 150", 4095, 2000, 1000, 3000, 100, 1.5f, 1.5f},
        {"JMAX 150 down", 0, 2000, 1000, 3000, 100, 1.5f, -1.5f},
        {"zero span above", 2500, 2000, 1000, 2000, 0, 1.0f, 0.0f},
        {"negative span below", 1500, 2000, 2500, 3000, 100, 1.0f, 0.0f},
        {"dead zone reaching the edge", 3000, 2000, 1000, 3000, 1000, 1.0f, 0.0f},
        {"dead zone past the edge", 0, 2000, 1000, 3000, 1500, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const float v = PanelHardware::JoystickValue(c.raw, c.centre, c.min, c.max, c.dead, c.range);
        EXPECT_TRUE(std::isfinite(v)) << c.what;
        EXPECT_NEAR(v, c.expected, 1e-6) << c.what;
    }
}

// Velocity mode under a motion playback: the playback's offset is added to the slots each
// frame after the stick's values, never integrated, and the sums stay within -1..1.
TEST_F(ModulationTest, VelocityModeUnderMotionPlaybackStaysWithinOne)
{
    MotionRecorder motion;
    motion.StartRecording();
    for (int i = 0; i < 4; ++i)
        motion.Step(0.37f, -0.37f, nullptr, nullptr);
    motion.StopRecording();
    float* x = matrix.GetModPointer("X JSTICK");
    float* y = matrix.GetModPointer("Y JSTICK");
    // The main loop's order: the hardware slots, then the playback.
    const auto frame = [&] {
        hw->ProcessModulations();
        motion.Step(Slot("X JSTICK"), Slot("Y JSTICK"), x, y, hw->JSTICK_MODE != 0);
    };
    hw->sim->Joystick(0.0f, 0.0f);
    Convert();
    frame();
    hw->ToggleXYMode();
    for (int f = 0; f < 10; ++f) {
        frame();
        EXPECT_FLOAT_EQ(Slot("X JSTICK"), 0.37f) << "frame " << f << ": a centred stick adds nothing";
        EXPECT_FLOAT_EQ(Slot("Y JSTICK"), -0.37f) << "frame " << f;
    }
    hw->sim->Joystick(1.0f, -1.0f);  // right and down: 1 and -1 plus the playback's 0.37 and -0.37
    Convert();
    for (int f = 0; f < 20; ++f) {
        frame();
        EXPECT_LE(std::fabs(Slot("X JSTICK")), 1.0f) << "frame " << f;
        EXPECT_LE(std::fabs(Slot("Y JSTICK")), 1.0f) << "frame " << f;
    }
    EXPECT_FLOAT_EQ(Slot("X JSTICK"), 1.0f);
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), -1.0f);
    hw->sim->Joystick(0.0f, 1.0f);
    Convert();
    for (int f = 0; f < 8; ++f)
        frame();
    EXPECT_NEAR(Slot("Y JSTICK"), -0.2f - 0.37f, 1e-5) << "eight frames up from -1, the playback not integrated";
}

// Full deflection with JMAX 150: position mode reaches 1.5, velocity mode climbs by 0.15 a
// frame and stops at 1, and stays there when the stick is let go. X reads inverted.
TEST_F(ModulationTest, PositionAndVelocityModes)
{
    ev.SetSettingInt("JMAX", 150);
    hw->sim->Joystick(1.0f, 1.0f);
    Convert();
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), 1.5f);
    EXPECT_FLOAT_EQ(Slot("X JSTICK"), 1.5f) << "right is positive after the inversion";

    // Velocity mode goes on from where the stick was: centred first.
    hw->sim->Joystick(0.0f, 0.0f);
    Convert();
    hw->ProcessModulations();
    hw->ToggleXYMode();
    hw->sim->Joystick(1.0f, 1.0f);
    Convert();
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), 0.15f);
    for (int i = 0; i < 20; ++i) {
        hw->ProcessModulations();
        EXPECT_LE(Slot("Y JSTICK"), 1.0f);
        EXPECT_LE(Slot("X JSTICK"), 1.0f);
    }
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), 1.0f);
    hw->sim->Joystick(0.0f, 0.0f);
    Convert();
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), 1.0f) << "a centred stick leaves the value";
}

TEST_F(ModulationTest, JoystickSmoothing)
{
    hw->sim->Joystick(0.0f, 1.0f);
    Convert();
    ev.SetSettingInt("JSMOOTH", 4);  // k = 0.5
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), 0.5f);
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), 0.75f);
    EXPECT_FLOAT_EQ(Slot("X JSTICK"), 0.0f) << "a centred axis inside the dead zone";

    ev.SetSettingInt("JSMOOTH", 0);
    hw->sim->Joystick(0.0f, -1.0f);
    Convert();
    hw->ProcessModulations();
    EXPECT_FLOAT_EQ(Slot("Y JSTICK"), -1.0f) << "no lag without smoothing";
}

// The sim script's converter actions go through the model and the real read path.
TEST_F(ModulationTest, SimActionsDriveTheConverterModel)
{
    SimScript& script = SIMSCRIPT();
    script.Clear();
    ASSERT_EQ(script.Parse("0 cv 3 0.25\n0 knob 2 1\n0 adc 7 12\n0 cv 1 0.5\n0 cv 6 0.5\n0 joystick 2 0\n"
                           "1 converter fail\n"),
              0);
    ClearWarnings();
    script.RunFrame(0);
    EXPECT_EQ(Model().Level(2), 1032);
    EXPECT_EQ(Model().Level(6), 4095) << "a knob at its end is at the rail";
    EXPECT_EQ(Model().Level(7), 12);
    EXPECT_NE(LastWarnings().find("cv 6 0.5"), std::string::npos) << LastWarnings();
    EXPECT_NE(LastWarnings().find("joystick 2 0"), std::string::npos) << LastWarnings();
    Convert();
    // CV 1 is the audio input's DC level: one captured block carries it into the audio CV.
    hw->sim->audio->paced = false;
    ASSERT_EQ(hw->InitADC_AUDIO(), "");
    for (int pass = 0; pass < 100 && hw->sndFrameCnt < 1; ++pass)
        hw->ThreadLoop();
    hw->ProcessModulations();
    EXPECT_NEAR(Slot("CV 3"), 0.25f, 5e-4);
    EXPECT_NEAR(Slot("MACRO 2"), 1.0f, 1e-4);
    EXPECT_NEAR(Slot("MACRO 3"), 0.0f, 1e-6);
    EXPECT_NEAR(Slot("CV 1X"), 0.5f, 1e-3);

    script.RunFrame(1);
    hw->ReadADC_CV();
    EXPECT_TRUE(hw->cv.missing);
    script.Clear();
}
