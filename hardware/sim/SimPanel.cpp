#include "hardware/sim/SimPanel.h"

#include "core/XMLParser.h"
#include "hardware/Display.h"
#include "hardware/LCD.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/KeyExpanderModel.h"
#include "hardware/sim/LCDControllerModel.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

// The quadrature cycle of one full encoder period, turning forward: 0, 1, 3, 2.
constexpr int kQuadrature[4] = {0, 1, 3, 2};

const char* const kSimThermalName = "thermal_zone0_temp";

bool ParseInt(const std::string& s, int& out)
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

    if (gpio) {
        gpio->SetInputSource(LCD_PIN_TEAR, [this]() { return TearLevel(); });
        gpio->SetInputSource(PIN_ENC_A, [this]() { return EncoderPin(PIN_ENC_A); });
        gpio->SetInputSource(PIN_ENC_B, [this]() { return EncoderPin(PIN_ENC_B); });
        gpio->SetInput(PIN_ENC_PUSH, LOW);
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
        if (a.args.size() != 2 || (a.args[0] != "down" && a.args[0] != "up") || !ParseInt(a.args[1], key) ||
            !Key(key, a.args[0] == "down"))
            LogWarning("%s:%d: the panel has no key \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
    });
    script.On("gate", [this](const SimAction& a) {
        int gate = 0;
        if (a.args.size() != 2 || (a.args[0] != "down" && a.args[0] != "up") || !ParseInt(a.args[1], gate) ||
            !Gate(gate, a.args[0] == "down"))
            LogWarning("%s:%d: the panel has no gate \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
    });
    script.On("encoder", [this](const SimAction& a) {
        int detents = 0;
        if (a.args.size() != 1 || !ParseInt(a.args[0], detents) || detents < -1000 || detents > 1000) {
            LogWarning("%s:%d: bad encoder turn \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
            return;
        }
        Encoder(detents);
    });
    script.On("dump lcd", [this](const SimAction& a) {
        const std::string path = SimScript::ResolveOutputPath(a.args.size() >= 2 ? a.args[1] : std::string());
        const std::string err = DumpLCD(path);
        if (!err.empty())
            LogWarning("%s:%d: dump lcd: %s", SIMSCRIPT().source.c_str(), a.line, err.c_str());
    });
}

SimPanel::~SimPanel()
{
    SimScript& script = SIMSCRIPT();
    script.On("key", nullptr);
    script.On("gate", nullptr);
    script.On("encoder", nullptr);
    script.On("dump lcd", nullptr);
    if (gpio) {
        gpio->SetInputSource(LCD_PIN_TEAR, nullptr);
        gpio->SetInputSource(PIN_ENC_A, nullptr);
        gpio->SetInputSource(PIN_ENC_B, nullptr);
    }
    SIMDEVICES().DetachI2C(PANEL_I2C_BUS, KEY_EXPANDER_ADDRESS);
    SIMDEVICES().DetachSPI(LCD_DEVICE);
}

bool SimPanel::Key(int key, bool down)
{
    if (key == KEY_ENCODER_PUSH) {
        if (!gpio)
            return false;
        gpio->SetInput(PIN_ENC_PUSH, down ? HIGH : LOW);
        return true;
    }
    return down ? expander->Press(key) : expander->Release(key);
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
    std::lock_guard<std::mutex> lock(encoderMutex);
    const int step = detents > 0 ? 1 : -1;
    for (int i = 0; i < 2 * std::abs(detents); ++i)
        encoderSteps.push_back(step);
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
    // one quarter step, so every state is seen exactly once.
    if (pin == PIN_ENC_A && !encoderSteps.empty()) {
        encoderPhase = (encoderPhase + encoderSteps.front() + 4) % 4;
        encoderSteps.pop_front();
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
