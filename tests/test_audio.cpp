// The audio input: sample conversions, the bar boundaries, the analysis of silence and of a
// sine (through the simulated capture device and the real capture loop), peak-holds, WAV
// input, finding the card, and a capture device that fails or vanishes. One case runs the
// ALSA path itself against ALSA's "null" device.
#include "core/Globals.h"
#include "hardware/AudioAnalysis.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/SimAudioSource.h"
#include "hardware/sim/SimPanel.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "support/SimPanelTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

// The FFT bin width of the 48 kHz capture, and a frequency at the centre of one bin.
constexpr double kBinHz = 48000.0 / 2048.0;
double BinHz(int bin)
{
    return bin * kBinHz;
}

class AudioTest : public ::testing::Test {
protected:
    TempDir dir;
    ModMatrix matrix;
    std::unique_ptr<PanelHardware> hw;
    SimAudioSource* source = nullptr;

    void SetUp() override
    {
        dir.PointPaths();
        RESET_SIM_PLATFORM();
        threadRun = 1;
        hw = std::make_unique<PanelHardware>();
        ASSERT_TRUE(hw->sim);
        source = hw->sim->audio.get();
        source->paced = false;
        hw->SetModMatrix(&matrix);
        ASSERT_EQ(hw->InitADC_AUDIO(), "");
    }
    void TearDown() override { hw.reset(); }

    // Runs the capture loop until `n` more blocks were analysed.
    void Blocks(int n)
    {
        const int target = hw->sndFrameCnt + n;
        for (int pass = 0; hw->sndFrameCnt < target && pass < 100 * n; ++pass)
            hw->ThreadLoop();
        ASSERT_EQ(hw->sndFrameCnt, target);
    }
    float Slot(const char* name) { return CellLoad(matrix.GetModPointer(name)); }
    int LoudestBar() const { return static_cast<int>(std::max_element(hw->fft_buffer, hw->fft_buffer + 9) - hw->fft_buffer); }
};

// 16-bit stereo PCM WAV of a sine.
std::string SineWav(double hz, double level, int rate, int frames)
{
    std::string d;
    auto u32 = [&d](uint32_t v) { d.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&d](uint16_t v) { d.append(reinterpret_cast<const char*>(&v), 2); };
    d += "RIFF";
    u32(36 + frames * 4);
    d += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    d += "data";
    u32(frames * 4);
    for (int f = 0; f < frames; ++f) {
        const int16_t s = static_cast<int16_t>(std::lround(std::sin(2 * M_PI * hz * f / rate) * level * 32767));
        u16(static_cast<uint16_t>(s));
        u16(static_cast<uint16_t>(s));
    }
    return d;
}

} // namespace

TEST(AudioAnalysisTest, SampleConversionsAndBarBoundaries)
{
    struct Case {
        int32_t sample;
        int s8, s12;
        double unit;
        int cv;
    } cases[] = {
        {0, 128, 2048, 8388608.0 / 16777215.0, 2042},
        {INT32_MIN, 0, 0, 0.0, 0},
        {INT32_MAX, 255, 4095, 1.0, 4095},
        {-1, 127, 2047, 8388607.0 / 16777215.0, 2041},
        {0x00100000, 128, 2049, 8392704.0 / 16777215.0, 2043},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(AudioAnalysis::Sample8(c.sample), c.s8);
        EXPECT_EQ(AudioAnalysis::Sample12(c.sample), c.s12);
        EXPECT_DOUBLE_EQ(AudioAnalysis::SampleUnit(c.sample), c.unit);
        EXPECT_EQ(AudioAnalysis::AudioCV(c.sample), c.cv);
    }
    EXPECT_EQ(AudioAnalysis::BuildBinDividers(), (std::vector<int>{1, 3, 7, 14, 29, 58, 116, 233, 465, 928}));
}

// The audio CV slew of CV 1 and 2: whatever amount a performance stores, the level stays in
// range and arrives at its input, rising and falling, however slow the slew.
TEST_F(AudioTest, AudioCVSlewStaysInRangeAndArrives)
{
    const struct {
        float amount;
        int32_t from, to;
        int arrives;
    } cases[] = {
        {1.0f, INT32_MIN, INT32_MAX, 4095},
        {1.0f, INT32_MAX, INT32_MIN, 0},
        {0.3f, 0, INT32_MAX, 4095},
        {-0.5f, 0, INT32_MAX, 4095},   // taken as 0: no slew
        {-0.5f, 0, INT32_MIN, 0},
        {7.0f, INT32_MIN, INT32_MAX, 4095},  // taken as 1
        {std::numeric_limits<float>::quiet_NaN(), 0, INT32_MAX, 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " from " + std::to_string(c.from));
        hw->slewActive[0] = 0;
        hw->AudioCV(c.from, c.from);
        hw->slewActive[0] = 1;
        hw->slewAmount[0] = c.amount;
        int lowest = 4095, highest = 0;
        for (int i = 0; i < 3000; ++i) {
            hw->AudioCV(c.to, c.to);
            lowest = std::min<int>(lowest, hw->ADC_AUD[0]);
            highest = std::max<int>(highest, hw->ADC_AUD[0]);
        }
        EXPECT_EQ(hw->ADC_AUD[0], c.arrives);
        EXPECT_EQ(hw->ADC_AUD[1], 2042 + (c.to > 0 ? 2053 : c.to < 0 ? -2042 : 0)) << "CV 2 has no slew";
        EXPECT_LE(highest, 4095);
        EXPECT_GE(lowest, 0);
        EXPECT_EQ(c.to > 0 ? highest : lowest, c.arrives) << "never past the input";
    }
}

TEST_F(AudioTest, SilenceGivesTheMidCVAndAnEmptySpectrum)
{
    EXPECT_EQ(source->openedDevice(), "hw:1,0");
    Blocks(1);
    EXPECT_EQ(hw->RAW_ADC_AUD[0], 2042);
    EXPECT_EQ(hw->RAW_ADC_AUD[1], 2042);
    EXPECT_EQ(hw->GetADC_AUD(0), 2042);
    hw->ProcessModulations();
    EXPECT_NEAR(Slot("CV 1X"), 0.499, 0.001);
    EXPECT_NEAR(Slot("CV 2Y"), 0.499, 0.001);
    // From the first block on (no start-up burst: the first block fills both FFT halves).
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(hw->fft_buffer[i], 0.0) << "fft_buffer[" << i << "]";
    for (int i = 0; i < 1440; ++i)
        ASSERT_EQ(hw->fft_buffer2[i], 0.0) << "fft_buffer2[" << i << "]";
    EXPECT_EQ(Slot("FREQ L"), 0.0f);
    EXPECT_EQ(Slot("FREQ M"), 0.0f);
    // Every frame is the 8-bit value 128: one dot in the XY image, a flat waveform row.
    EXPECT_EQ(hw->screen_dataA[0], 0xFF000080u);
    EXPECT_EQ(hw->screen_dataA.back(), 0xFF000080u);
    EXPECT_EQ(hw->screen_dataMemory[128 * 256 + 128], 0xFF0000FFu);
    EXPECT_EQ(std::count(hw->screen_dataMemory.begin(), hw->screen_dataMemory.end(), 0xFF000000u), 256 * 256 - 1);
    EXPECT_FLOAT_EQ(hw->vXYArray[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(hw->vXYArray[3], 1.0f);
}

TEST_F(AudioTest, SineRaisesItsBarAndBandThenTheHoldsFall)
{
    // Bin 44 lies in bar 4 (bins 30..58) and in the middle band (12..186).
    Blocks(2);
    source->SetSine(BinHz(44), 0.5);
    Blocks(3);
    EXPECT_EQ(LoudestBar(), 4);
    EXPECT_GT(hw->fft_buffer[4], 0.5);
    EXPECT_LT(hw->fft_buffer[0], hw->fft_buffer[4] - 0.3);
    EXPECT_LT(hw->fft_buffer[8], hw->fft_buffer[4] - 0.3);
    EXPECT_EQ(hw->fft_buffer[9], 0.0);
    EXPECT_EQ(hw->fft_buffer[19], 0.0);
    EXPECT_DOUBLE_EQ(hw->fft_buffer[14], hw->fft_buffer[4]);
    EXPECT_GT(hw->fft_buffer2[44], 0.5);
    EXPECT_GT(hw->fft_buffer[21], 0.5);
    EXPECT_FLOAT_EQ(Slot("FREQ M"), static_cast<float>(hw->fft_buffer[31]));
    EXPECT_GT(Slot("FREQ M"), Slot("FREQ L") + 0.3f);
    EXPECT_GT(hw->fft_buffer[41], 0.0);

    // Back to silence: every hold falls by `speed` a block.
    source->SetSilence();
    Blocks(3);  // the sine leaves the FFT's older half
    const double barHold = hw->fft_buffer[14], bandHold = hw->fft_buffer[31];
    Blocks(1);
    EXPECT_EQ(hw->fft_buffer[4], 0.0);
    EXPECT_NEAR(hw->fft_buffer[14], barHold - 0.01, 1e-6);
    EXPECT_NEAR(hw->fft_buffer[31], bandHold - 0.01, 1e-6);
    Blocks(100);
    EXPECT_EQ(hw->fft_buffer[14], 0.0);
    EXPECT_EQ(Slot("FREQ M"), 0.0f);
}

TEST_F(AudioTest, WavFilePlaysThroughTheSameAnalysis)
{
    // 44.1 kHz file: the source steps through it at the file's own rate.
    const std::string wav = dir.Write("tone.wav", SineWav(BinHz(200), 0.7, 44100, 44100));
    EXPECT_EQ(hw->sim->Audio({"wav", wav}, ""), "");
    Blocks(3);
    EXPECT_EQ(LoudestBar(), 6);  // bar 6: bins 117..233

    // Files that cannot be used leave the signal as it was.
    const std::string notWav = dir.Write("noise.wav", "RIFF....WAVEjunk");
    EXPECT_NE(hw->sim->Audio({"wav", notWav}, ""), "");
    EXPECT_NE(hw->sim->Audio({"wav", dir.Sub("missing.wav")}, ""), "");
    std::string truncated = SineWav(440, 0.5, 48000, 100);
    truncated.resize(truncated.size() - 50);
    EXPECT_NE(hw->sim->Audio({"wav", dir.Write("cut.wav", truncated)}, ""), "");
    Blocks(1);
    EXPECT_EQ(LoudestBar(), 6);
    EXPECT_NE(hw->sim->Audio({"sine", "30000", "0.5"}, ""), "");
    EXPECT_NE(hw->sim->Audio({"sine", "440", "2"}, ""), "");
    EXPECT_NE(hw->sim->Audio({"hum"}, ""), "");
}

TEST_F(AudioTest, XYImageIsClearedOnlyAfterItsReaderTookIt)
{
    source->SetSine(BinHz(44), 0.5);
    Blocks(2);
    const auto lit = [this] { return std::count(hw->screen_dataMemory.begin(), hw->screen_dataMemory.end(), 0xFF0000FFu); };
    EXPECT_GT(lit(), 10);
    source->SetSilence();
    Blocks(1);
    EXPECT_GT(lit(), 10) << "the dots accumulate while nobody takes the image";
    hw->sndFrameCnt = 0;  // what the XY node does when it uploads the image
    Blocks(1);
    EXPECT_EQ(lit(), 1);
}

TEST(AudioCardTest, TheCardComesFromTheSimpleCardLine)
{
    struct Case {
        const char* listing;
        int card;
    } cases[] = {
        {"card 0: ALSA [bcm2835 ALSA], device 0: x\ncard 2: sndrpisimplecar [snd_rpi_simple_card], device 0\n", 2},
        {"card 0: ALSA [bcm2835 ALSA], device 0: x\n", -1},
        {"", -1},
        {"card x: sndrpisimplecar [snd_rpi_simple_card]\n", -1},
        {"  snd_rpi_simple_card without a card number\n", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanelHardware::FindCaptureCard(c.listing), c.card) << c.listing;
}

TEST(AudioCardTest, NoCaptureCardIsAStartUpError)
{
    TempDir dir;
    dir.PointPaths();
    RESET_SIM_PLATFORM();
    SimPlatform& sim = *SimPlatformOrNull();
    const std::string listing = sim.audioListing;
    sim.audioListing = "card 0: Sim [Simulated Audio], device 0: Sim Out [Simulated Output]\n";
    PanelHardware hw;
    const std::string err = hw.InitADC_AUDIO();
    sim.audioListing = listing;
    EXPECT_NE(err.find("hw:-1,0"), std::string::npos) << err;
}

// A device that errors is recovered; one that keeps failing or vanishes is closed and
// reopened after a pause; the loop never analyses a block it did not read.
TEST_F(AudioTest, FailingDeviceRecoversOrIsReopened)
{
    hw->captureReopenMs = 20;
    Blocks(1);
    source->failReads = 1;
    hw->ThreadLoop();
    EXPECT_EQ(hw->sndFrameCnt, 1) << "nothing was read, nothing is analysed";
    EXPECT_EQ(source->recovers.load(), 1);
    Blocks(1);
    EXPECT_EQ(hw->captureReopens.load(), 0);

    source->failReads = PanelHardware::kCaptureMaxErrors;
    for (int i = 0; i < PanelHardware::kCaptureMaxErrors; ++i)
        hw->ThreadLoop();
    EXPECT_FALSE(source->IsOpen());
    Blocks(1);
    EXPECT_EQ(hw->captureReopens.load(), 1);

    ClearWarnings();
    source->SetPlugged(false);
    hw->ThreadLoop();
    EXPECT_FALSE(source->IsOpen()) << "a vanished device is closed at once";
    EXPECT_NE(LastWarnings().find("audio input hw:1,0 failed"), std::string::npos);
    const int opens = source->opens;
    hw->ThreadLoop();
    hw->ThreadLoop();
    EXPECT_EQ(source->opens.load(), opens + 2) << "one reopen attempt per pass, each after a pause";
    source->SetPlugged(true);
    Blocks(1);
    EXPECT_EQ(hw->captureReopens.load(), 2);
}

// FREQ L, M and H fall to zero while the audio input is gone, and come back with it.
TEST_F(AudioTest, FrequencyBandsFallToZeroWhileTheInputIsGone)
{
    hw->captureReopenMs = 0;
    source->SetSine(BinHz(44), 0.5);
    Blocks(3);
    ASSERT_GT(Slot("FREQ M"), 0.3f);
    source->SetPlugged(false);
    hw->ThreadLoop();
    ASSERT_FALSE(source->IsOpen());
    for (const char* band : {"FREQ L", "FREQ M", "FREQ H"})
        EXPECT_EQ(Slot(band), 0.0f) << band;
    hw->ThreadLoop();  // a failed reopening
    EXPECT_EQ(Slot("FREQ M"), 0.0f);
    source->SetPlugged(true);
    Blocks(3);
    EXPECT_GT(Slot("FREQ M"), 0.3f) << "back with the input";
}

// The capture thread ends promptly when it is stopped, whether the device delivers, waits or
// has vanished.
TEST_F(AudioTest, StoppingEndsTheCaptureLoopInEveryDeviceState)
{
    for (const std::string state : {"delivering", "stalled", "unplugged"}) {
        SCOPED_TRACE(state);
        hw->captureStopped = false;
        source->stalled = state == "stalled";
        source->SetPlugged(state != "unplugged");
        std::promise<void> started;
        std::thread t([&] {
            started.set_value();
            while (!hw->captureStopped)
                hw->ThreadLoop();
        });
        started.get_future().wait();
        hw->captureStopped = true;
        auto done = std::async(std::launch::async, [&] { t.join(); });
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

// The ALSA capture itself, against ALSA's null device (silence).
TEST_F(AudioTest, AlsaNullDeviceDeliversSilence)
{
    auto alsa = std::make_shared<AlsaCapture>();
    const std::string err = alsa->Open("null");
    if (!err.empty())
        GTEST_SKIP() << "no ALSA null device here: " << err;
    hw->capture = alsa;
    Blocks(2);
    EXPECT_EQ(hw->RAW_ADC_AUD[0], 2042);
    EXPECT_EQ(hw->fft_buffer[4], 0.0);
}
