#include "hardware/sim/SimPanel.h"

#include "core/MenuState.h"
#include "core/XMLParser.h"
#include "hardware/Display.h"
#include "hardware/LCD.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/CVConverterModel.h"
#include "hardware/sim/KeyExpanderModel.h"
#include "hardware/sim/LCDControllerModel.h"
#include "hardware/sim/VideoDecoderModel.h"
#include "hardware/sim/SimAudioSource.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "platform/SimScript.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// The quadrature cycle of one full encoder period, turning forward: 0, 1, 3, 2.
constexpr int kQuadrature[4] = {0, 1, 3, 2};

const char* const kSimThermalName = "thermal_zone0_temp";

// When an action waiting for a panel thread looks again whether that thread still runs.
std::chrono::steady_clock::time_point NextThreadLook()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
}

bool ParsePanelInt(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -1000000 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool ParsePanelFloat(const std::string& s, float& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The converter's scale: raw = level * span + 12 gives `level` on the slot.
int RawLevel(float level, float span)
{
    return std::min(4095, static_cast<int>(std::lround(level * span + 12.0f)));
}

} // namespace

SimPanel::SimPanel(PanelHardware& hw) : hw(hw)
{
    SimPlatform* platform = SimPlatformOrNull();
    if (platform)
        gpio = &platform->gpio;

    expander = std::make_shared<KeyExpanderModel>();
    SIMDEVICES().AttachI2C(PANEL_I2C_BUS, KEY_EXPANDER_ADDRESS, expander);

    lcd = std::make_shared<LCDControllerModel>();
    if (gpio) {
        SimGpioBank* bank = gpio;
        lcd->dcLevel = [bank]() { return bank->OutputLevel(LCD_PIN_DC); };
    }
    SIMDEVICES().AttachSPI(LCD_DEVICE, lcd);

    // Its transfers take no time: the converter's thread paces itself.
    converter = std::make_shared<CVConverterModel>();
    SIMDEVICES().AttachSPI(hw.cv.devicePath, converter);

    videoDecoder = std::make_unique<VideoDecoderModel>(hw.videoIn.busPath);
    videoDecoder->Attach();
    audio = std::make_shared<SimAudioSource>();
    hw.capture = audio;

    if (gpio) {
        gpio->SetInputSource(LCD_PIN_TEAR, [this]() { return TearLevel(); });
        gpio->SetInputSource(PIN_ENC_A, [this]() { return EncoderPin(PIN_ENC_A); });
        gpio->SetInputSource(PIN_ENC_B, [this]() { return EncoderPin(PIN_ENC_B); });
        gpio->SetInputSource(PIN_ENC_PUSH, [this]() { return expander->Held(KEY_ENCODER_PUSH) ? HIGH : LOW; });
        for (int g = 0; g < 3; ++g)
            gpio->SetInput(PIN_GATE_IN[g], HIGH);
        gpio->SetInput(PIN_VIDEO_SELECT, HIGH);
    }

    // The processor temperature comes from a file under the sim output folder.
    if (PATHS().thermalFile == Paths().thermalFile) {
        PATHS().thermalFile = (std::filesystem::path(PATHS().simOut) / kSimThermalName).string();
        std::error_code ec;
        std::filesystem::create_directories(PATHS().simOut, ec);
        if (!std::filesystem::exists(PATHS().thermalFile, ec))
            WriteFileAtomic(PATHS().thermalFile, "45000\n");
    }

    SimScript& script = SIMSCRIPT();
    script.On("key", [this](const SimAction& a) {
        int key = 0;
        if (a.args.size() != 2 || (a.args[0] != "down" && a.args[0] != "up") || !ParsePanelInt(a.args[1], key) ||
            !Key(key, a.args[0] == "down"))
            LogWarning("%s:%d: the panel has no key \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
    });
    script.On("gate", [this](const SimAction& a) {
        int gate = 0;
        if (a.args.size() != 2 || (a.args[0] != "down" && a.args[0] != "up") || !ParsePanelInt(a.args[1], gate) ||
            !Gate(gate, a.args[0] == "down"))
            LogWarning("%s:%d: the panel has no gate \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
    });
    script.On("encoder", [this](const SimAction& a) {
        int detents = 0;
        if (a.args.size() != 1 || !ParsePanelInt(a.args[0], detents) || detents < -1000 || detents > 1000) {
            LogWarning("%s:%d: bad encoder turn \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
            return;
        }
        Encoder(detents);
    });
    script.On("audio", [this](const SimAction& a) {
        const std::string dir = std::filesystem::path(SIMSCRIPT().source).parent_path().string();
        const std::string err = Audio(a.args, dir);
        if (!err.empty())
            LogWarning("%s:%d: audio: %s", SIMSCRIPT().source.c_str(), a.line, err.c_str());
    });
    script.On("dump lcd", [this](const SimAction& a) {
        const std::string path = SimScript::ResolveOutputPath(a.args.size() >= 2 ? a.args[1] : std::string());
        if (takeLCDDump)
            return takeLCDDump(path);
        const std::string err = DumpLCD(path);
        if (!err.empty())
            LogWarning("%s:%d: dump lcd: %s", SIMSCRIPT().source.c_str(), a.line, err.c_str());
    });
    InstallInputActions();
}

void SimPanel::InstallInputActions()
{
    SimScript& script = SIMSCRIPT();
    const auto bad = [](const SimAction& a, const char* usage) {
        LogWarning("%s:%d: \"%s %s\": expected %s", SIMSCRIPT().source.c_str(), a.line, a.action.c_str(),
                   a.text.c_str(), usage);
    };
    script.On("cv", [this, bad](const SimAction& a) {
        int input = 0;
        float level = 0;
        if (a.args.size() != 2 || !ParsePanelInt(a.args[0], input) || !ParsePanelFloat(a.args[1], level) || !CV(input, level))
            bad(a, "cv <1..5> <0..1>");
    });
    script.On("joystick", [this, bad](const SimAction& a) {
        float x = 0, y = 0;
        if (a.args.size() != 2 || !ParsePanelFloat(a.args[0], x) || !ParsePanelFloat(a.args[1], y) || !Joystick(x, y))
            bad(a, "joystick <-1..1> <-1..1>");
    });
    script.On("knob", [this, bad](const SimAction& a) {
        int knob = 0;
        float level = 0;
        if (a.args.size() != 2 || !ParsePanelInt(a.args[0], knob) || !ParsePanelFloat(a.args[1], level) || !Knob(knob, level))
            bad(a, "knob <1..3> <0..1>");
    });
    script.On("adc", [this, bad](const SimAction& a) {
        int channel = 0, raw = 0;
        if (a.args.size() != 2 || !ParsePanelInt(a.args[0], channel) || !ParsePanelInt(a.args[1], raw) || raw < 0 ||
            raw > 4095 || !converter->SetLevel(channel, raw))
            bad(a, "adc <0..7> <0..4095>");
    });
    script.On("converter", [this, bad](const SimAction& a) {
        if (a.args.size() != 1 || (a.args[0] != "fail" && a.args[0] != "work"))
            return bad(a, "converter fail|work");
        converter->SetFailing(a.args[0] == "fail");
    });
    script.On("videoin", [this, bad](const SimAction& a) {
        if (a.args.size() != 1 || (a.args[0] != "1" && a.args[0] != "2") || !gpio)
            return bad(a, "videoin 1|2");
        gpio->SetInput(PIN_VIDEO_SELECT, a.args[0] == "1" ? HIGH : LOW);
    });
}

bool SimPanel::CV(int input, float level)
{
    if (!(level >= 0.0f && level <= 1.0f))
        return false;
    if (input == 1 || input == 2) {
        // The audio input's DC level: an offset on the simulated capture, read by the audio
        // thread into the audio CV like a real one.
        audio->SetDC(input - 1, level);
        return true;
    }
    return input >= 3 && input <= 5 && converter->SetLevel(input - 1, RawLevel(level, 4078.0f));
}

bool SimPanel::Joystick(float x, float y)
{
    if (!(x >= -1.0f && x <= 1.0f && y >= -1.0f && y <= 1.0f))
        return false;
    const int rest = CVConverterModel::kJoystickRest;
    converter->SetLevel(0, rest + static_cast<int>(std::lround(y * 2047.0f)));
    // The X potentiometer is wired the other way round: right lowers its reading.
    converter->SetLevel(1, rest - static_cast<int>(std::lround(x * 2047.0f)));
    return true;
}

bool SimPanel::Knob(int knob, float level)
{
    if (!(level >= 0.0f && level <= 1.0f && knob >= 1 && knob <= 3))
        return false;
    // A knob turned to an end takes its wiper to the converter's rail.
    const int raw = level == 0.0f ? 0 : level == 1.0f ? 4095 : RawLevel(level, 4065.0f);
    return converter->SetLevel(4 + knob, raw);
}

SimPanel::~SimPanel()
{
    SimScript& script = SIMSCRIPT();
    script.On("key", nullptr);
    script.On("gate", nullptr);
    script.On("encoder", nullptr);
    script.On("dump lcd", nullptr);
    for (const char* name : {"cv", "joystick", "knob", "adc", "converter", "videoin"})
        script.On(name, nullptr);
    script.On("audio", nullptr);
    if (gpio) {
        gpio->SetInputSource(LCD_PIN_TEAR, nullptr);
        gpio->SetInputSource(PIN_ENC_A, nullptr);
        gpio->SetInputSource(PIN_ENC_B, nullptr);
        gpio->SetInputSource(PIN_ENC_PUSH, nullptr);
    }
    SIMDEVICES().DetachI2C(PANEL_I2C_BUS, KEY_EXPANDER_ADDRESS);
    SIMDEVICES().DetachSPI(LCD_DEVICE);
    SIMDEVICES().DetachSPI(hw.cv.devicePath);
    videoDecoder.reset();
}

std::string SimPanel::Audio(const std::vector<std::string>& args, const std::string& scriptDir)
{
    const std::string what = args.empty() ? std::string() : args[0];
    if (what == "silence" && args.size() == 1) {
        audio->SetSilence();
    } else if (what == "sine" && args.size() == 3) {
        char* end1 = nullptr;
        char* end2 = nullptr;
        const double hz = std::strtod(args[1].c_str(), &end1);
        const double level = std::strtod(args[2].c_str(), &end2);
        if (*end1 != '\0' || *end2 != '\0' || !(hz > 0.0 && hz < 24000.0) || !(level >= 0.0 && level <= 1.0))
            return "a sine needs a frequency below 24000 Hz and a level of 0..1";
        audio->SetSine(hz, level);
    } else if (what == "wav" && args.size() == 2) {
        std::filesystem::path file(args[1]);
        if (file.is_relative() && !scriptDir.empty())
            file = std::filesystem::path(scriptDir) / file;
        const std::string err = audio->SetWav(file.string());
        if (!err.empty())
            return file.string() + ": " + err;
    } else if ((what == "plug" || what == "unplug") && args.size() == 1) {
        audio->SetPlugged(what == "plug");
    } else {
        return "expected silence, sine <hz> <level>, wav <file>, plug or unplug";
    }
    return std::string();
}

bool SimPanel::Key(int key, bool down)
{
    if (key == KEY_ENCODER_PUSH && !gpio)
        return false;
    if (!(down ? expander->Press(key) : expander->Release(key)))
        return false;
    // A script's key change reaches the key queue within the frame it is made in, so the same
    // script dispatches it in the same frame on every run; the encoder's push too, in the
    // order it was made among the keys. The scan is waited for however long it is held up (a
    // loaded machine, a log write stalled by disk syncs while it holds the pin bank): a change
    // it has not read yet would share its next scan with the script's next change, and a scan
    // reads the matrix before the push, whatever order they were made in. A stopped scan
    // thread is not waited for.
    const uint64_t ticket = expander->LastTicket();
    while (hw.scanThreadRunning.load() && !expander->WaitSeen(ticket, NextThreadLook())) {
    }
    return true;
}

bool SimPanel::Gate(int gate, bool down)
{
    if (gate < 0 || gate > 2 || !gpio)
        return false;
    gpio->SetInput(PIN_GATE_IN[gate], down ? LOW : HIGH);
    return true;
}

void SimPanel::Encoder(int detents)
{
    // The turn is counted detent by detent on the encoder's thread; the menu takes it once
    // the last detent is counted, whole, as it takes a turn made between two of its frames.
    struct Hold {
        Hold() { Menu().HoldDetents(true); }
        ~Hold() { Menu().HoldDetents(false); }
    } hold;
    std::unique_lock<std::mutex> lock(encoderMutex);
    const int step = detents > 0 ? 1 : -1;
    for (int i = 0; i < 2 * std::abs(detents); ++i)
        encoderSteps.push_back(step);
    // However long the converter thread is held up: a turn the menu took in parts would let
    // a key of the same frame act on the row part of the turn left. A stopped thread is not
    // waited for.
    while (hw.encoderThreadRunning.load() &&
           !encoderRead.wait_until(lock, NextThreadLook(), [&] { return encoderSteps.empty() && !decodingLastStep; })) {
    }
    decodingLastStep = false;
}

int SimPanel::PendingEncoderSteps()
{
    std::lock_guard<std::mutex> lock(encoderMutex);
    return static_cast<int>(encoderSteps.size());
}

int SimPanel::EncoderPin(int pin)
{
    std::lock_guard<std::mutex> lock(encoderMutex);
    // The decoder reads phase A first in each of its steps: that read moves the shaft on by
    // one quarter step, so every state is seen exactly once. The read after the last step's
    // comes once the decoder has counted that step.
    if (pin == PIN_ENC_A) {
        if (decodingLastStep) {
            decodingLastStep = false;
            encoderRead.notify_all();
        }
        if (!encoderSteps.empty()) {
            encoderPhase = (encoderPhase + encoderSteps.front() + 4) % 4;
            encoderSteps.pop_front();
            decodingLastStep = encoderSteps.empty();
        }
    }
    const int state = kQuadrature[encoderPhase];
    return pin == PIN_ENC_A ? (state & 1) : ((state >> 1) & 1);
}

int SimPanel::TearLevel()
{
    const int period = tearPeriodUs.load();
    if (period <= 0)
        return LOW;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return (us % period) < period / 2 ? HIGH : LOW;
}

std::string SimPanel::DumpLCD(const std::string& path)
{
    if (path.empty())
        return "no file name";
    const std::vector<uint8_t> rgba = lcd->FrameRGBA();
    return WritePNG(path, LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT, rgba.data());
}
