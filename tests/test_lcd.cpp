// The LCD: pixel conversion into the panel's order, the controller's start-up commands, the
// loading screen as the simulated panel shows it, and the two-buffer frame pool.
#include "support/BuildPaths.h"
#include "hardware/LCD.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/LCDControllerModel.h"
#include "hardware/sim/SimPanel.h"
#include "platform/Platform.h"
#include "platform/sim/SimDevices.h"
#include "platform/sim/SimPlatform.h"
#include "platform/Log.h"
#include "platform/SimScript.h"
#include "support/Progress.h"
#include "support/TempDir.h"
#include "ui/CairoDraw.h"
#include "support/SimPanelTest.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

uint16_t BufferPixel(const uint8_t* buf, size_t off)
{
    return static_cast<uint16_t>((buf[off] << 8) | buf[off + 1]);
}

// A Cairo ARGB32 pixel in memory order (blue, green, red, alpha) on this little-endian machine.
struct CairoPixel {
    uint8_t b, g, r, a;
};

TEST(LCDConversion, KnownColoursInPanelByteOrder)
{
    struct Case {
        const char* name;
        CairoPixel px;
        uint16_t expected;
    } cases[] = {
        {"red byte only", {0, 0, 255, 255}, 0x001F},
        {"green byte only", {0, 255, 0, 255}, 0x07E0},
        {"blue byte only", {255, 0, 0, 255}, 0xF800},
        {"white", {255, 255, 255, 255}, 0xFFFF},
        {"black", {0, 0, 0, 255}, 0x0000},
        {"alpha ignored", {0, 0, 0, 0x7F}, 0x0000},
        {"low bits dropped", {7, 3, 7, 255}, 0x0000},
    };
    std::vector<uint8_t> out(LCD_BUFFER_BYTES);
    for (const Case& c : cases) {
        std::vector<uint8_t> image(320 * 240 * 4, 0);
        std::memcpy(&image[0], &c.px, 4);
        ConvertImageToLCD(320, 240, image.data(), out.data());
        // Image pixel (0, 0) lands at ((319 - 0) * 240 + 0) * 2, high byte first.
        EXPECT_EQ(BufferPixel(out.data(), 153120), c.expected) << c.name;
        EXPECT_EQ(out[153120], c.expected >> 8) << c.name << ": the high byte comes first";
    }
}

TEST(LCDConversion, PixelPositionsFollowThePanelOrder)
{
    std::vector<uint8_t> image(320 * 240 * 4, 0);
    auto set = [&](int c, int r, CairoPixel px) { std::memcpy(&image[(r * 320 + c) * 4], &px, 4); };
    set(0, 0, {255, 255, 255, 255});
    set(319, 239, {0, 0, 255, 255});
    set(5, 7, {255, 0, 0, 255});
    std::vector<uint8_t> out(LCD_BUFFER_BYTES, 0xAA);
    ConvertImageToLCD(320, 240, image.data(), out.data());
    EXPECT_EQ(LCDPanelOffset(0, 0, 320), 153120u);
    EXPECT_EQ(LCDPanelOffset(319, 239, 320), 478u);
    EXPECT_EQ(BufferPixel(out.data(), 153120), 0xFFFF);
    EXPECT_EQ(BufferPixel(out.data(), 478), 0x001F);
    EXPECT_EQ(BufferPixel(out.data(), ((319 - 5) * 240 + 7) * 2), 0xF800);
    // Every byte of the buffer is written by a full image.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NE(out[i], 0xAA) << "byte " << i << " not written";
}

// A sim hardware object on a temporary installation, card and output folder.
class SimLCDTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<PanelHardware> hw;

    void SetUp() override
    {
        dir.PointPaths();
        RESET_SIM_PLATFORM();
        hw = std::make_unique<PanelHardware>();
        ASSERT_TRUE(hw->sim);
        hw->Init();
    }
    void TearDown() override { hw.reset(); }

    LCDControllerModel& Model() { return *hw->sim->lcd; }
};

TEST_F(SimLCDTest, StartUpSendsResetAndTheControllerCommandList)
{
    hw->InitLCD();
    EXPECT_EQ(hw->lcd.speed, LCD_SPI_SPEED) << "the speed read back after set-up";
    auto& gpio = SimPlatformOrNull()->gpio;
    EXPECT_EQ(gpio.OutputLevel(LCD_PIN_RESET), HIGH);
    EXPECT_EQ(gpio.OutputLevel(LCD_PIN_BACKLIGHT), LOW) << "dark until the backlight is set";
    EXPECT_EQ(gpio.Mode(LCD_PIN_TEAR), INPUT);

    const auto cmds = Model().Commands();
    const auto& list = LCDInitList();
    ASSERT_EQ(cmds.size(), list.size() + 3);
    EXPECT_EQ(cmds.front().cmd, 0x11);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(cmds[i + 1].cmd, list[i].cmd) << "command " << i;
        EXPECT_EQ(cmds[i + 1].data, list[i].data) << "data of command 0x" << std::hex << int(list[i].cmd);
    }
    EXPECT_EQ(cmds[cmds.size() - 2].cmd, 0x11);
    EXPECT_EQ(cmds.back().cmd, 0x29);
    EXPECT_EQ(Model().madctl, 0x48);
    EXPECT_EQ(Model().pixelFormat, 0x55);
    EXPECT_TRUE(Model().displayOn);
}

TEST_F(SimLCDTest, LoadingScreenShowsOnThePanelAndInTheDump)
{
    hw->InitLCD();
    hw->SetupLoadingScreen();
    hw->FreeLoadingScreen();
    EXPECT_EQ(Model().FramesCompleted(), 1);
    {
        std::lock_guard<std::mutex> lock(hw->lcd.THREAD_SYNC_LCD_BUF_FREE);
        EXPECT_EQ(hw->lcd.LCDBufPoolFree.size(), 2u) << "the loading screen bypasses the pool";
    }

    const std::vector<uint8_t> frame = Model().FrameRGBA();
    int textPixels = 0, strayPixels = 0, minX = 320, maxX = 0;
    for (int r = 0; r < 240; ++r) {
        for (int c = 0; c < 320; ++c) {
            const uint8_t* px = &frame[(r * 320 + c) * 4];
            ASSERT_TRUE(px[0] == px[1] || std::abs(px[0] - px[1]) < 12) << "grey text on black only";
            if (px[0] < 128)
                continue;
            if (r >= 8 && r <= 30) {
                ++textPixels;
                minX = std::min(minX, c);
                maxX = std::max(maxX, c);
            } else {
                ++strayPixels;
            }
        }
    }
    EXPECT_GT(textPixels, 150) << "the text is drawn near the top";
    EXPECT_EQ(strayPixels, 0);
    EXPECT_NEAR((minX + maxX) / 2.0, 160.0, 6.0) << "centred on x = 160";
    EXPECT_GT(maxX - minX, 100) << "fourteen characters wide";

    // The sim script's "dump lcd" writes what the panel shows.
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("0 dump lcd start.png\n"), 0);
    SIMSCRIPT().RunFrame(0);
    SIMSCRIPT().Clear();
    std::vector<unsigned char> png;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(png, w, h, dir.Sub("sim_out/start.png")), 0u);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    EXPECT_EQ(png, frame);
}

TEST_F(SimLCDTest, PanelShowsCairoColoursWithRedAndBlueExchanged)
{
    hw->InitLCD();
    hw->lcd.runFlag = nullptr;  // no worker threads here
    std::vector<uint8_t> image(320 * 240 * 4, 0);
    cairo_surface_t* s = cairo_image_surface_create_for_data(image.data(), CAIRO_FORMAT_ARGB32, 320, 240, 320 * 4);
    cairo_t* c = cairo_create(s);
    cairo_save(c);  // the save level the menu's screen clear opens
    cairo_set_source_rgb(c, 1, 0, 0);
    cairo_rectangle(c, 10, 20, 30, 40);
    cairo_fill(c);
    cairo_set_source_rgb(c, 0, 0, 1);
    cairo_rectangle(c, 200, 100, 10, 10);
    cairo_fill(c);
    ASSERT_TRUE(hw->TranslateCairoIntoLCDBuffer(c, image.data()));
    ASSERT_TRUE(hw->LCDRender());
    cairo_destroy(c);
    cairo_surface_destroy(s);

    const std::vector<uint8_t> frame = Model().FrameRGBA();
    auto at = [&](int x, int y) { return &frame[(y * 320 + x) * 4]; };
    // Drawn red shows blue on the panel, drawn blue shows red; positions are kept.
    EXPECT_EQ(at(10, 20)[2], 255);
    EXPECT_EQ(at(10, 20)[0], 0);
    EXPECT_EQ(at(39, 59)[2], 255);
    EXPECT_EQ(at(40, 60)[2], 0);
    EXPECT_EQ(at(205, 105)[0], 255);
    EXPECT_EQ(at(205, 105)[2], 0);
    EXPECT_EQ(at(0, 0)[0] + at(0, 0)[1] + at(0, 0)[2], 0);
}

// The real binary in the simulator: the panel shows the loading screen when the main loop
// starts, and later the menu's frames.
TEST_F(SimLCDTest, RealBinaryShowsTheLoadingScreenAtStart)
{
    // The loading screen as this build draws it, for comparison.
    hw->InitLCD();
    hw->SetupLoadingScreen();
    hw->FreeLoadingScreen();
    const std::vector<uint8_t> loading = Model().FrameRGBA();

    const std::string script = dir.Write("lcd.sim", "0 dump lcd start.png\n"
                                                    "50 dump lcd later.png\n"
                                                    "55 call SYSTEM_Firmware\n");
    std::filesystem::create_directories(dir.Sub("run_out"));
    std::filesystem::create_directories(dir.Sub("run_card"));
    // The installation is linked in, so the files kept beside it (seed, hide lists) land here.
    std::filesystem::create_symlink(LUMAGEN_BUNDLED_BASE, dir.Sub("run_base"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LUMAGEN_PLATFORM", "sim", 1);
        setenv("LUMAGEN_BASE", dir.Sub("run_base").c_str(), 1);
        setenv("LUMAGEN_SDCARD", dir.Sub("run_card").c_str(), 1);
        setenv("LUMAGEN_SIM_OUT", dir.Sub("run_out").c_str(), 1);
        setenv("LUMAGEN_SIM_SCRIPT", script.c_str(), 1);
        execl(LUMAGEN_BINARY, LUMAGEN_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0 && std::filesystem::is_empty(dir.Sub("run_out")))
        GTEST_SKIP() << "this lumagen does not start the instrument yet";
    EXPECT_EQ(WEXITSTATUS(status), 201);

    std::vector<unsigned char> start, later;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(start, w, h, dir.Sub("run_out/start.png")), 0u);
    EXPECT_EQ(start, loading) << "the panel shows the loading screen when the main loop starts";
    ASSERT_EQ(lodepng::decode(later, w, h, dir.Sub("run_out/later.png")), 0u);
    EXPECT_NE(later, loading) << "the menu's frames replace it";
}

// ------------------------------------------------------------------------------ spidev's buffer

// Passes every message on to the panel's own model and keeps the length of each.
class MessageLengths : public SPIModel {
public:
    explicit MessageLengths(std::shared_ptr<SPIModel> device) : device(std::move(device)) {}
    std::vector<size_t> lengths;

    int Transfer(uint8_t* data, size_t len) override
    {
        lengths.push_back(len);
        std::lock_guard<std::mutex> lock(device->mutex);
        return device->Transfer(data, len);
    }
    bool Arrived(size_t len) const { return std::count(lengths.begin(), lengths.end(), len) > 0; }

private:
    std::shared_ptr<SPIModel> device;
};

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// spidev copies each message through a buffer of its bufsiz, each transfer rounded up to 64
// bytes, and refuses a longer one. Each sender's message reaches the device whole when bufsiz
// allows it; when it does not, the sender's start says what the kernel command line needs
// (the LCD's, for its frames; the CV converter's eight 2-byte transfers need 512 bytes), and
// a refused frame is told once with its reason, not once a frame.
TEST_F(SimLCDTest, EverySenderFitsSpidevsBufferOrSaysWhatTheKernelNeeds)
{
    const auto lcdFrames = [](PanelHardware& hw) {
        hw.lcd.InitLCD();
        hw.lcd.LCDRender(0);
        hw.lcd.LCDRender(1);
    };
    const auto lcdStart = [](PanelHardware& hw) { hw.lcd.InitLCD(); };
    const auto cvBatch = [](PanelHardware& hw) {
        hw.InitADC_CV();
        hw.ReadADC_CV();
    };
    const char* const lcdWarning =
        "the LCD (/dev/spidev2.0) sends messages of 153600 bytes, but spidev takes at most ";
    const char* const lcdAdvice = "add spidev.bufsiz=153600 to the kernel command line";
    const char* const refusedFrame = "refused a frame of 153600 bytes: Message too long";
    const struct {
        const char* sender;
        const char* device;
        size_t bytes;  // the sender's message
        std::function<void(PanelHardware&)> send;
        size_t bufsiz;
        bool arrives;          // a message of `bytes` reaches the device
        long framesShown;      // by the panel
        const char* warning;   // said once at the start, nullptr for no word of spidev
        size_t refusedFramesTold;
    } cases[] = {
        {"LCD frame", LCD_DEVICE, LCD_BUFFER_BYTES, lcdFrames, 153600, true, 2, nullptr, 0},
        {"LCD frame", LCD_DEVICE, LCD_BUFFER_BYTES, lcdFrames, 4096, false, 0, lcdAdvice, 1},  // the kernel's default
        {"LCD command byte", LCD_DEVICE, 1, lcdStart, 64, true, 0, lcdAdvice, 0},
        {"LCD command byte", LCD_DEVICE, 1, lcdStart, 63, false, 0, lcdAdvice, 0},
        {"CV converter batch", "/dev/spidev0.0", 16, cvBatch, 512, true, 0, nullptr, 0},
        {"CV converter batch", "/dev/spidev0.0", 16, cvBatch, 511, false, 0,
         "the CV converter (/dev/spidev0.0) sends messages of 16 bytes (512 as spidev counts them, each transfer "
         "rounded up to 64 bytes), but spidev takes at most 511 (its bufsiz) and refuses the rest: "
         "add spidev.bufsiz=512 to the kernel command line",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " with bufsiz " + std::to_string(c.bufsiz));
        hw.reset();
        RESET_SIM_PLATFORM();
        SIMDEVICES().SetSpidevBufsiz(c.bufsiz);
        hw = std::make_unique<PanelHardware>();
        ASSERT_TRUE(hw->sim);
        hw->Init();
        auto lengths = std::make_shared<MessageLengths>(SIMDEVICES().FindSPI(c.device));
        SIMDEVICES().AttachSPI(c.device, lengths);
        ClearWarnings();

        c.send(*hw);
        const std::string warnings = LastWarnings();
        EXPECT_EQ(lengths->Arrived(c.bytes), c.arrives);
        EXPECT_EQ(Model().FramesCompleted(), c.framesShown);
        if (c.warning) {
            EXPECT_EQ(Occurrences(warnings, c.warning), 1u) << warnings;
        } else {
            EXPECT_EQ(warnings.find("spidev"), std::string::npos) << warnings;
        }
        if (c.bufsiz < LCD_BUFFER_BYTES && c.device == std::string(LCD_DEVICE)) {
            EXPECT_NE(warnings.find(lcdWarning + std::to_string(c.bufsiz) + " (its bufsiz)"), std::string::npos)
                << warnings;
        }
        EXPECT_EQ(Occurrences(warnings, refusedFrame), c.refusedFramesTold) << warnings;
    }
    RESET_SIM_PLATFORM();
    EXPECT_EQ(SIMDEVICES().SpidevBufsiz(), LCD_BUFFER_BYTES) << "the simulated image takes a frame";
}

// ------------------------------------------------------------------------------ frame pool

class FramePoolTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen-framepool"};  // the panel's GPIO log
    std::unique_ptr<LCD> lcd;
    std::atomic<int> run{1};
    std::vector<uint8_t> image = std::vector<uint8_t>(320 * 240 * 4, 0x40);

    void SetUp() override
    {
        dir.PointSimOut();
        lcd = std::make_unique<LCD>();
        lcd->runFlag = &run;
        lcd->waitSlice = 20ms;
    }
};

TEST_F(FramePoolTest, PumpNeverRunsMoreThanTwoFramesAheadOfASlowSender)
{
    constexpr int kFrames = 12;
    std::atomic<int> produced{0}, sent{0}, maxAhead{0};
    std::thread sender([&] {
        // The panel is slower than the pump: it starts once both buffers are full, however
        // slow the pump's conversion is on this machine.
        while (produced.load() < 2)
            std::this_thread::sleep_for(1ms);
        while (sent < kFrames) {
            std::this_thread::sleep_for(8ms);  // a slow panel
            if (lcd->LCDRender())
                ++sent;
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(lcd->RGBAToLCDBuffer(320, 240, image.data()));
        ++produced;
        // Frames the panel has been sent (counted before their buffer is free again).
        const int ahead = produced - static_cast<int>(lcd->framesSent.load());
        if (ahead > maxAhead)
            maxAhead = ahead;
    }
    sender.join();
    EXPECT_EQ(sent.load(), kFrames);
    EXPECT_LE(maxAhead.load(), 2);
    EXPECT_EQ(maxAhead.load(), 2) << "with a slow sender the pump does fill both buffers";
    EXPECT_EQ(lcd->framesSent.load(), kFrames);
}

TEST_F(FramePoolTest, StalledSenderBlocksThePumpAfterTwoFrames)
{
    std::atomic<int> produced{0};
    std::thread pump([&] {
        for (int i = 0; i < 3; ++i)
            if (lcd->RGBAToLCDBuffer(320, 240, image.data()))
                ++produced;
    });
    // The first two frames go into the two buffers; wait for them, then give the third the
    // time it would need to get through.
    WaitForOwnThreads([&] { return produced.load() >= 2; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(produced.load(), 2) << "both buffers queued, the third frame waits";
    EXPECT_TRUE(lcd->LCDRender());
    pump.join();
    EXPECT_EQ(produced.load(), 3);
}

TEST_F(FramePoolTest, ClearedRunFlagReleasesBothSides)
{
    lcd->waitSlice = 24h;  // only the wake-ups end the waits (without them the test hangs)
    // The sender waits for a frame.
    std::atomic<int> senderResult{-1};
    std::thread sender([&] { senderResult = lcd->LCDRender() ? 1 : 0; });
    // The pump fills both buffers and waits for a third.
    ASSERT_TRUE(lcd->RGBAToLCDBuffer(320, 240, image.data()));
    ASSERT_TRUE(lcd->RGBAToLCDBuffer(320, 240, image.data()));
    sender.join();  // it took the first frame
    EXPECT_EQ(senderResult.load(), 1);
    ASSERT_TRUE(lcd->RGBAToLCDBuffer(320, 240, image.data()));
    std::atomic<int> pumpResult{-1};
    std::thread pump([&] { pumpResult = lcd->RGBAToLCDBuffer(320, 240, image.data()) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pumpResult.load(), -1) << "no free buffer yet";

    run = 0;
    lcd->ReleaseWaiters();
    pump.join();
    EXPECT_EQ(pumpResult.load(), 0) << "leaves without a frame";

    // With the flag cleared, a sender with nothing to send returns at once.
    {
        std::lock_guard<std::mutex> lock(lcd->THREAD_SYNC_LCD_BUF_DONE);
        while (!lcd->LCDBufPoolDone.empty())
            lcd->LCDBufPoolDone.pop();
    }
    EXPECT_FALSE(lcd->LCDRender());
}

} // namespace
