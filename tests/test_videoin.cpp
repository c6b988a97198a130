// The video-input decoder against the simulated decoder's register log: the start-up
// programming in order, the input chosen from the switch on pin 34, the writes when the
// switch changes and none while it stays, the pin set-up order, and a decoder that is absent.
#include "core/EventSystem.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/SimPanel.h"
#include "hardware/sim/VideoDecoderModel.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "platform/SimScript.h"
#include "platform/sim/SimDevices.h"
#include "support/SimPanelTest.h"
#include "support/TempDir.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Write = VideoDecoderModel::Write;

// The input switch's tail: input 1 or 2, then the four writes that follow every switch.
std::vector<Write> Select(int input)
{
    return {{0x21, 0x00, input == 1 ? 0x03 : 0x0C}, {0x21, 0x0E, 0x80}, {0x21, 0x9C, 0x00}, {0x21, 0x9C, 0xFF},
            {0x21, 0x0E, 0x00}};
}

std::vector<Write> StartSequence(int input)
{
    std::vector<Write> w = {
        {0x21, 0x0F, 0x80},
        {0x21, 0x0F, 0x00}, {0x21, 0x00, 0x0C}, {0x21, 0x0E, 0x80}, {0x21, 0x9C, 0x00},
        {0x21, 0x9C, 0xFF}, {0x21, 0x0E, 0x00}, {0x21, 0xFD, 0x84}, {0x21, 0xFE, 0x88},
        {0x44, 0xDE, 0x02}, {0x44, 0xD2, 0xF7}, {0x44, 0xD8, 0x65}, {0x44, 0xE0, 0x09},
        {0x44, 0x2C, 0x00}, {0x44, 0x1F, 0x80}, {0x44, 0x00, 0x00},
        {0x21, 0x02, 0x34}, {0x21, 0x04, 0xB1}, {0x21, 0x2C, 0x8C}, {0x21, 0x2F, 0xF0},
        {0x21, 0x30, 0x00}, {0x21, 0x14, 0x14}, {0x21, 0x17, 0x09},
    };
    for (const Write& s : Select(input))
        w.push_back(s);
    return w;
}

class VideoInTest : public SimPanelTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimPanelTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(MakePanel());
    }

    VideoDecoderModel& Decoder() { return *hw->sim->videoDecoder; }
    SimGpioBank& Pins() { return SimPlatformOrNull()->gpio; }
    // The start-up order: the pin library first, then the decoder.
    void Start(int pin34)
    {
        Pins().SetInput(PIN_VIDEO_SELECT, pin34);
        hw->Init();
        ASSERT_EQ(hw->InitVideoIn(), "");
    }
};

} // namespace

TEST_F(VideoInTest, StartUpProgramsTheDecoderForTheSwitchedInput)
{
    for (int level : {HIGH, LOW}) {
        Decoder().ClearWrites();
        Start(level);
        EXPECT_EQ(Decoder().Writes(), StartSequence(level == HIGH ? 1 : 2)) << "pin 34 " << level;
        EXPECT_EQ(Decoder().SelectedInput(), level == HIGH ? 1 : 2);
        EXPECT_EQ(hw->videoInputSetting, level);
        EXPECT_EQ(Pins().earlyUses, 0);
        EXPECT_EQ(hw->videoIn.failedWrites, 0);
    }
    EXPECT_NE(dir.Read("sim_out/videoin.log").find("0x21 0x00=0x03\n"), std::string::npos);
}

// Only a change of the switch reaches the decoder: low to high selects input 1, back selects
// input 2, and frames with the same level send nothing.
TEST_F(VideoInTest, SwitchChangesSelectTheInputAndSteadyLevelsSendNothing)
{
    Start(LOW);
    Decoder().ClearWrites();
    for (int frame = 0; frame < 50; ++frame)
        hw->CaptureInputs();
    EXPECT_TRUE(Decoder().Writes().empty());

    Pins().SetInput(PIN_VIDEO_SELECT, HIGH);
    for (int frame = 0; frame < 50; ++frame)
        hw->CaptureInputs();
    EXPECT_EQ(Decoder().Writes(), Select(1));

    Decoder().ClearWrites();
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("0 videoin 2\n"), 0);
    SIMSCRIPT().RunFrame(0);
    hw->CaptureInputs();
    hw->CaptureInputs();
    EXPECT_EQ(Decoder().Writes(), Select(2));
    EXPECT_EQ(Decoder().SelectedInput(), 2);
    SIMSCRIPT().Clear();
}

// Reading the switch before the pin library is set up is what the instrument's library
// does not allow; the simulated pins notice it.
TEST_F(VideoInTest, TheSwitchReadBeforeThePinSetUpIsCaught)
{
    ClearWarnings();
    ASSERT_EQ(hw->InitVideoIn(), "");
    EXPECT_GT(Pins().earlyUses, 0);
    EXPECT_NE(LastWarnings().find("before wiringPiSetupGpio"), std::string::npos);
}

TEST_F(VideoInTest, AnAbsentDecoderStopsTheStartAndALostOneIsWarnedOnce)
{
    Decoder().Detach();
    hw->Init();
    const std::string err = hw->InitVideoIn();
    EXPECT_NE(err.find("video decoder"), std::string::npos) << err;

    Decoder().Attach();
    ASSERT_EQ(hw->InitVideoIn(), "");
    Decoder().Detach();
    ClearWarnings();
    hw->SetInput(1);
    hw->SetInput(0);
    const std::string w = LastWarnings();
    const size_t first = w.find("video decoder");
    ASSERT_NE(first, std::string::npos) << w;
    EXPECT_EQ(w.find("video decoder", first + 1), std::string::npos) << "warned once";
}
