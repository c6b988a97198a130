/*
 * Turns the panel's keys, gates, joystick, knobs and audio input into events and modulation
 * values, and drives the fan, backlight and video input. ScanPanel and CaptureInputs compare each
 * reading with the one before and queue only changes in EVENTS. ThreadLoop gathers captured audio
 * into whole blocks, AnalyseBlock derives levels and bands from them, and ProcessModulations
 * writes the levels, together with the converter readings, into cells of MATRIX. Init must come
 * before the set-up calls that use pins, and no cell is written until SetModMatrix has looked them
 * up. Audio results are updated under PiLockGuard lock 1.
 */
#include "hardware/PanelHardware.h"

#include "core/EventSystem.h"
#include "core/MotionRecorder.h"
#include "core/Globals.h"
#include "core/Utils.h"
#include "hardware/sim/SimPanel.h"
#include "modulation/ModMatrix.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

PanelHardware* HW = nullptr;

const char* const PANEL_I2C_BUS = "/dev/i2c-0";

PanelHardware::PanelHardware() : EVENTS(&::EVENTS)
{
    for (int i = 0; i < 5; ++i) {
        slewActive[i] = 0;
        slewAmount[i] = 0.0f;
    }
    ADC_AUD[0] = 0;
    ADC_AUD[1] = 0;
    std::memset(keyArray, 0, sizeof(keyArray));
    // Entries are groups of four floats; the last two are fixed at 0 and 1 here, while the first
    // two are not set in this loop.
    for (int i = 0; i < 1024; ++i) {
        vXYArray[i * 4 + 2] = 0.0f;
        vXYArray[i * 4 + 3] = 1.0f;
    }
    // The start reads the card's files next: a mount the system undid as it was made is made
    // again now, not at the LCD thread's first poll. (The start's card step, which looks a few
    // times more, sets these flags to the card it read.)
    sdCardExists = SDCardExistsLookingAgain();
    sdCardChanged = 0;
    sdCardResetCancelled = 0;
    screen_dataMemory.assign(256 * 256, 0u);
    if (PLATFORM().IsSim())
        sim = std::make_unique<SimPanel>(*this);  // plugs in the simulated capture device
    else
        capture = std::make_shared<AlsaCapture>();
}

PanelHardware::~PanelHardware()
{
    // The models go first: their handlers point at this object.
    sim.reset();
    if (cr)
        FreeLoadingScreen();
}

// Leaves the flags as if a card had just been put in: present, changed, and with no cancelled
// reset left over.
void PanelHardware::CardFormatted()
{
    sdCardExists = 1;
    sdCardResetCancelled = 0;
    sdCardChanged = 1;
}

// ------------------------------------------------------------------------------ set-up

void PanelHardware::Init()
{
    // Selects the chip's own GPIO numbering, which the pin numbers in this class and in the LCD
    // code rely on, so it has to come before any pinMode.
    wiringPiSetupGpio();
    cv.ADC_CV_PTR = 0;
    cv.ADC_CV_HIST_PTR = 0;
    ADC_AUD_PTR = 0;
    ADC_AUD_HIST_PTR = 0;
}

// Only a key expander that cannot be opened is returned as a failure. A failed register write is
// just logged by WriteI2C8, and an unmapped GPIO block makes the gates read as idle.
std::string PanelHardware::InitIO()
{
    pinMode(PIN_ENC_A, INPUT);
    // On the Pi, alternate function 0 of GPIO 28 and 29 is the I2C bus 0 pair, so both are
    // switched before the bus is opened.
    pinModeAlt(28, 0);
    pinModeAlt(29, 0);
    pinMode(PIN_FAN, OUTPUT);
    digitalWrite(PIN_FAN, LOW);
    pinMode(30, INPUT);

    if (!FD_PANEL.Open(PANEL_I2C_BUS, KEY_EXPANDER_ADDRESS))
        return std::string("the panel's key expander (") + PANEL_I2C_BUS + " address 0x34) cannot be opened (" +
               FD_PANEL.openFailure + ")";

    // The expander's configuration, sent in full and in this order.
    static const uint8_t setup[][2] = {
        {0x01, 0x00}, {0x03, 0x00}, {0x1D, 0x00}, {0x1E, 0x00}, {0x1F, 0x00}, {0x20, 0x00},
        {0x21, 0x00}, {0x0E, 0x00}, {0x0F, 0x00}, {0x10, 0x00}, {0x02, 0xFF}, {0x18, 0x8F},
        {0x19, 0x03}, {0x24, 0x8F}, {0x25, 0x03},
    };
    for (const auto& w : setup)
        WriteI2C8(FD_PANEL, w[0], w[1]);

    std::memset(keyArray, 0, sizeof(keyArray));

    MapGPIO();

    for (int g = 0; g < 3; ++g)
        pinMode(PIN_GATE_IN[g], INPUT);
    // Both words start equal, so a gate that is already on at start-up queues no event.
    gpioBank2 = gpioLastBank2 = GpioReadBank2();

    pinMode(PIN_ENC_PUSH, INPUT);
    // Taken as the starting level, so the first scan reports the encoder's push switch only if it
    // has moved since.
    lastEncB = digitalRead(PIN_ENC_PUSH);
    return std::string();
}

// ------------------------------------------------------------------------------ panel I/O

void PanelHardware::ScanPanel()
{
    struct Strobe {
        int reg;
        int value;
        int column;
    };
    // Each strobe clears one bit to pull one column low, for example 0xFD for column 1. Writing
    // 0xFF releases the columns of a register before the other register is used, so two columns
    // are never low together and a row reading belongs to one column.
    static const Strobe strobes[] = {
        {0x18, 0xFE, 0}, {0x18, 0xFD, 1}, {0x18, 0xFB, 2}, {0x18, 0xF7, 3}, {0x18, 0x7F, 7},
        {0x18, 0xFF, -1},
        {0x19, 0xFE, 8}, {0x19, 0xFD, 9},
        {0x19, 0xFF, -1},
    };
    for (const Strobe& s : strobes) {
        WriteI2C8(FD_PANEL, s.reg, s.value);
        if (s.column < 0)
            continue;
        // A key pulls its row line low.
        const int rows = (~ReadI2C8(FD_PANEL, 0x14)) & 0xFF;
        ProcessRow(s.column, rows);
    }

    // With all columns released, bit 5 of the row register is a separate key, down when low. Bits
    // 4 to 6 of the next register are read the same way as three gate keys.
    const int extra = ReadI2C8(FD_PANEL, 0x14) & 0xFF;
    StoreKey((extra & (1 << 5)) == 0, KEY_EXTRA);

    const int gates = ReadI2C8(FD_PANEL, 0x15) & 0xFF;
    for (int i = 0; i < 3; ++i)
        StoreKey((gates & (1 << (4 + i))) == 0, KEY_GATE_FIRST + i);

    const int push = digitalRead(PIN_ENC_PUSH);
    if (push != lastEncB) {
        StoreKey(push == HIGH, KEY_ENCODER_PUSH);
        lastEncB = push;
    }
}

// Numbers the keys from 1, with the column as the units step and the row as the tens step: column
// 2, row 1 gives 2 + 10 + 1 = 13, and column 9, row 4 gives 50. Only the low five row bits count.
void PanelHardware::ProcessRow(int column, int rows)
{
    for (int i = 0; i < 5; ++i)
        StoreKey(rows & 0x1F & (1 << i), column + 10 * i + 1);
}

// Queues an event only when the state in keyArray changes, so a held key that is scanned again and
// again gives one down and one up. Gate keys go to the gate queues as 0 to 2, the others to the
// hardware queues by number.
void PanelHardware::StoreKey(int down, int key)
{
    // Exchanges key 50 and the encoder push before the state is looked up, so keyArray and the
    // queues both use the exchanged number.
    if (EVENTS->SettingBool("SWAPEE")) {
        if (key == 50)
            key = KEY_ENCODER_PUSH;
        else if (key == KEY_ENCODER_PUSH)
            key = 50;
    }
    if (key < 0 || key > 255)
        return;
    const bool gate = key >= KEY_GATE_FIRST && key <= KEY_GATE_FIRST + 2;
    if (down) {
        if (keyArray[key] == 1)
            return;
        keyArray[key] = 1;
        if (gate)
            EVENTS->queue_gateDown.push(key - KEY_GATE_FIRST);
        else
            EVENTS->queue_hardwareDown.push(key);
    } else {
        if (keyArray[key] == 0)
            return;
        keyArray[key] = 0;
        if (gate)
            EVENTS->queue_gateUp.push(key - KEY_GATE_FIRST);
        else
            EVENTS->queue_hardwareUp.push(key);
    }
}

void PanelHardware::CaptureInputs()
{
    // The previous word must be kept before the new one is read, as the gate edges come from
    // comparing the two.
    gpioLastBank2 = gpioBank2;
    gpioBank2 = GpioReadBank2();
    for (int g = 0; g < 3; ++g) {
        const int bit = GATE_BANK2_BIT[g];
        // With an onValue of 0, StateIO returns 1 for a low bit, so a gate counts as on while its
        // input is low.
        const int on = StateIO(0, bit, gpioBank2);
        const int wasOn = StateIO(0, bit, gpioLastBank2);
        if (on && !wasOn)
            EVENTS->queue_gateDown.push(g);
        else if (!on && wasOn)
            EVENTS->queue_gateUp.push(g);
    }
    // The new setting is stored whether or not SetInput succeeded, so a failing video chip is
    // tried once per switch movement and not on every call.
    const int select = digitalRead(PIN_VIDEO_SELECT);
    if (select != videoInputSetting) {
        SetInput(select);
        videoInputSetting = select;
    }
}

int PanelHardware::StateIO(int onValue, int pinBit, uint32_t bankWord)
{
    const int bit = (bankWord >> pinBit) & 1;
    return bit == (onValue ? 1 : 0) ? 1 : 0;
}

bool PanelHardware::MapGPIO()
{
    // The platform prints the one warning when the block cannot be mapped.
    gpio_map = PLATFORM().Gpio().Setup();
    return gpio_map;
}

// Without a mapped block the same idle word comes back each time, so CaptureInputs finds no edges.
uint32_t PanelHardware::GpioReadBank2()
{
    if (!gpio_map)
        return kIdleBank2;
    return PLATFORM().Gpio().ReadBank2();
}

int PanelHardware::WriteI2C8(I2CDevice& dev, int reg, int value)
{
    const int r = dev.WriteByteData(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    if (r < 0)
        printd("i2c write of register 0x%02x failed\n", reg);
    return r;
}

int PanelHardware::WriteI2C8Quiet(I2CDevice& dev, int reg, int value)
{
    return dev.WriteByteData(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

// Reads a 16-bit word whose low byte is the register asked for, so callers mask with 0xFF. A
// result of -1 masks to 0xFF, which reads as no key down because the lines are active low.
int PanelHardware::ReadI2C8(I2CDevice& dev, int reg)
{
    // A failed read gives a negative value whose low byte callers use unchanged.
    return dev.ReadWordData(static_cast<uint8_t>(reg));
}

// ------------------------------------------------------------------------------ fan, backlight, temperature

void PanelHardware::FanControl()
{
    digitalWrite(PIN_FAN, EVENTS->SettingBool("FAN") ? HIGH : LOW);
}

// A fourth-power curve, which spreads the dark levels finely: level 0 gives 5, level 16 gives
// 0.0625 * 1013 + 5 = 68 and level 32 would give 1018.
int PanelHardware::BacklightPwmValue(int level)
{
    const float p = std::pow(static_cast<float>(level) / 32.0f, 4.0f);
    return static_cast<int>(p * 1013.0f) + 5;
}

void PanelHardware::SetBacklight(int level)
{
    level = std::clamp(level, 0, 32);
    // Full brightness needs no PWM: the pin becomes a plain output held high. Any lower level
    // switches it back to PWM.
    if (level == 32) {
        digitalWrite(LCD_PIN_BACKLIGHT, HIGH);
        pinMode(LCD_PIN_BACKLIGHT, OUTPUT);
        return;
    }
    PLATFORM().BacklightPwm(BacklightPwmValue(level));
    PLATFORM().BacklightPwmMode();
}

// The file holds thousandths of a degree, so 48312 gives 48.312. A missing or unreadable value
// gives -100, which callers can tell from a real temperature.
float PanelHardware::GetTemperature()
{
    std::ifstream in(PATHS().thermalFile);
    if (!in)
        return -100.0f;
    double milli = 0;
    if (!(in >> milli))
        return -100.0f;
    return static_cast<float>(milli / 1000.0);
}

// ------------------------------------------------------------------------------ LCD

void PanelHardware::InitLCD()
{
    lcd.InitLCD();
}

// Draws into buffer 0 and sends it directly. The pool lists that buffer as free at the same time,
// so this must not overlap with the frame pump.
void PanelHardware::SetupLoadingScreen()
{
    if (!OpenSurface(LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT))
        return;
    ClearScreen();
    DrawCenteredText(160, 25, "LOADING ASSETS");
    RawCairoIntoLCDBuffer(cr, surfData, 0);
    LCDRender(0);
}

void PanelHardware::FreeLoadingScreen()
{
    CloseSurface();
}

// ------------------------------------------------------------------------------ CV converter and modulations

void PanelHardware::SetModMatrix(ModMatrix* matrix)
{
    MATRIX = matrix;
    // The order fixes the slot numbers used elsewhere: ProcessModulations writes 0 to 9, and
    // AnalyseBlock and SilenceBands write 10 to 12. Moving a name means changing those methods
    // too.
    static const char* const names[13] = {"CV 3", "CV 4", "CV 5", "X JSTICK", "Y JSTICK", "MACRO 1", "MACRO 2",
                                          "MACRO 3", "CV 1X", "CV 2Y", "FREQ L", "FREQ M", "FREQ H"};
    // The list gets its 13 entries even without a matrix; they are then null, and each store tests
    // its pointer first.
    CV_MOD_PTRS.assign(13, nullptr);
    if (!MATRIX)
        return;
    for (int i = 0; i < 13; ++i)
        CV_MOD_PTRS[i] = MATRIX->GetModPointer(names[i]);
}

// A null argument selects the global event system. The registered functions hold `this`, so the
// panel must outlive any call the event system makes to them.
void PanelHardware::SetEventSystem(EventSystem* events)
{
    EVENTS = events ? events : &::EVENTS;
    EVENTS->AddFunc1Arg("HW_MotionCap", [this](const std::string& a) { MotionCap(a); }, 0);
    EVENTS->AddFunc("HW_ToggleXYMode", [this]() { ToggleXYMode(); }, 0);
    EVENTS->AddFunc("SYSTEM_FanControl", [this]() { FanControl(); }, 0);
}

// Loads the joystick calibration that ProcessModulations reads: centre and both ends per axis, and
// one dead zone shared by the two axes.
void PanelHardware::SetModulatorReferences()
{
    JSTICK_CENTER_X = static_cast<uint16_t>(EVENTS->SettingInt("JOYXCNT", JSTICK_CENTER_X));
    JSTICK_CENTER_Y = static_cast<uint16_t>(EVENTS->SettingInt("JOYYCNT", JSTICK_CENTER_Y));
    JSTICK_DEADZONE = static_cast<uint16_t>(EVENTS->SettingInt("JOYDEAD", JSTICK_DEADZONE));
    JSTICK_X_MIN = static_cast<uint16_t>(EVENTS->SettingInt("JOYXMIN", JSTICK_X_MIN));
    JSTICK_X_MAX = static_cast<uint16_t>(EVENTS->SettingInt("JOYXMAX", JSTICK_X_MAX));
    JSTICK_Y_MIN = static_cast<uint16_t>(EVENTS->SettingInt("JOYYMIN", JSTICK_Y_MIN));
    JSTICK_Y_MAX = static_cast<uint16_t>(EVENTS->SettingInt("JOYYMAX", JSTICK_Y_MAX));
}

int PanelHardware::GetADC_AUD(int channel)
{
    return (channel == 0 || channel == 1) ? ADC_AUD[channel].load() : 0;
}

// Maps a raw reading to -range..range, with 0 inside the dead zone. Each side has its own span, so
// an off-centre stick still reaches both ends. With centre 2000, max 4000 and dead zone 100, a
// reading of 3000 gives 900 / 1900 = 0.47 before scaling by range. A span of 0 or less, from a bad
// calibration, gives 0 instead of a division by zero.
float PanelHardware::JoystickValue(int16_t raw, int16_t centre, int16_t min, int16_t max, int16_t deadZone,
                                   float range)
{
    const int16_t d = static_cast<int16_t>(raw - centre);
    float v = 0.0f;
    if (d > 0) {
        const int moved = d < deadZone ? 0 : d - deadZone;
        const int span = max - centre - deadZone;
        v = span > 0 ? std::min(static_cast<float>(moved) / static_cast<float>(span), 1.0f) : 0.0f;
    } else {
        const int moved = -d < deadZone ? 0 : d + deadZone;
        const int span = centre - min - deadZone;
        v = span > 0 ? std::max(static_cast<float>(moved) / static_cast<float>(span), -1.0f) : 0.0f;
    }
    return v * range;
}

float PanelHardware::GenJoystickVal(int16_t raw, int16_t centre, int16_t min, int16_t max, int16_t deadZone)
{
    // JMAX is a percentage: 50 limits the stick to -0.5..0.5.
    return JoystickValue(raw, centre, min, max, deadZone, static_cast<float>(EVENTS->SettingInt("JMAX")) / 100.0f);
}

void PanelHardware::ProcessModulations()
{
    if (CV_MOD_PTRS.size() < 10)
        return;
    // The lowest 12 counts are cut off so that noise at the bottom reads as exactly 0. With a full
    // scale of 4078, a reading of 2051 gives 2039 / 4078 = 0.5.
    const auto level = [this](int channel, float fullScale) {
        return static_cast<float>(std::max(cv.Get(channel), 12) - 12) / fullScale;
    };
    const auto store = [this](int slot, float v) {
        if (CV_MOD_PTRS[slot])
            CellStore(CV_MOD_PTRS[slot], v);
    };

    // Converter channels 2 to 4 feed slots 0 to 2; channels 0 and 1 are the joystick's Y and X.
    for (int c = 2; c <= 4; ++c)
        store(c - 2, level(c, 4078.0f));

    // JSMOOTH 0 follows the stick at once; a negative setting would make k blow up.
    const float k = 1.0f / (static_cast<float>(std::max(EVENTS->SettingInt("JSMOOTH"), 0)) * 0.25f + 1.0f);
    const auto cal = [](const std::atomic<uint16_t>& v) { return static_cast<int16_t>(v.load()); };
    const float y = GenJoystickVal(static_cast<int16_t>(cv.Get(0)), cal(JSTICK_CENTER_Y), cal(JSTICK_Y_MIN),
                                   cal(JSTICK_Y_MAX), cal(JSTICK_DEADZONE));
    // The X potentiometer is wired the other way round.
    const float x = -GenJoystickVal(static_cast<int16_t>(cv.Get(1)), cal(JSTICK_CENTER_X), cal(JSTICK_X_MIN),
                                    cal(JSTICK_X_MAX), cal(JSTICK_DEADZONE));
    // Index 0 of JVEL and JSAVE is Y and index 1 is X, while the slots run the other way, with X
    // in 3 and Y in 4. At full deflection, velocity mode adds a tenth per call when JMAX is 100,
    // so going from 0 to 1 takes ten calls.
    if (JSTICK_MODE) {
        // Velocity: the stick moves the values, which stay put when it is centred.
        JVEL[0] = std::clamp(JVEL[0] + y / 10.0f, -1.0f, 1.0f);
        JVEL[1] = std::clamp(JVEL[1] + x / 10.0f, -1.0f, 1.0f);
        store(4, JVEL[0]);
        store(3, JVEL[1]);
    } else {
        // One-pole smoothing per call. JSMOOTH 4 gives k = 0.5, so a step from 0 to 1 runs 0.5,
        // 0.75, 0.875 and so on; its speed therefore depends on how often this method is called.
        JSAVE[0] = y * k + JSAVE[0] * (1.0f - k);
        JSAVE[1] = x * k + JSAVE[1] * (1.0f - k);
        store(4, JSAVE[0]);
        store(3, JSAVE[1]);
        // Velocity mode goes on from where the stick last was.
        JVEL[0] = std::clamp(JSAVE[0], -1.0f, 1.0f);
        JVEL[1] = std::clamp(JSAVE[1], -1.0f, 1.0f);
    }

    // A knob turned to its end gives exactly 1: its span ends 11 counts below full scale, so
    // the smoothed reading, which settles up to 7 counts short of a steady level, still
    // reaches it (and the bottom's 12 counts swallow the same shortfall at 0).
    for (int c = 5; c <= 7; ++c)
        store(c, std::min(level(c, 4065.0f), 1.0f));
    // The audio levels come from AudioCV, already slewed, and have no bottom counts taken off;
    // 4091 gives 1.
    store(8, static_cast<float>(GetADC_AUD(0)) / 4091.0f);
    store(9, static_cast<float>(GetADC_AUD(1)) / 4091.0f);
}

void PanelHardware::ToggleXYMode()
{
    JSTICK_MODE = !JSTICK_MODE;
}

void PanelHardware::MotionCap(const std::string& arg)
{
    // "1" starts recording; anything else stops it and starts the playback.
    MOTION.MotionCap(arg);
}

// ------------------------------------------------------------------------------ audio

std::string PanelHardware::InitADC_AUDIO()
{
    static const int outputs[] = {PIN_GATE_OUT, 13, 14, 15, 16, 17, 21, 32};
    for (int pin : outputs)
        pinMode(pin, OUTPUT);
    digitalWrite(13, LOW);
    digitalWrite(14, HIGH);
    digitalWrite(15, LOW);
    digitalWrite(16, HIGH);
    digitalWrite(17, HIGH);
    digitalWrite(21, HIGH);
    digitalWrite(32, HIGH);
    delay(1);
    {
        // The line buffers are resized under the lock, because Results hands out raw pointers into
        // them. Their width follows the display, or 720 when it is not up yet.
        PiLockGuard lock(1);
        const int width = display.GScreenWidth ? static_cast<int>(display.GScreenWidth) : 720;
        screen_dataA.assign(width, 0xFF000000u);
        screen_dataB.assign(width, 0xFF000000u);
        screen_dataMemory.assign(256 * 256, 0u);
    }
    std::string listing;
    if (!PLATFORM().ListAudioDevices(listing))
        return "cannot run \"aplay -l\" to find the audio input";
    captureDevice = "hw:" + std::to_string(FindCaptureCard(listing)) + ",0";
    if (!capture)
        return "no audio capture device";
    return capture->Open(captureDevice);
}

// Finds the first line naming the sound card and takes the number between "card " and the colon:
// "card 1: ..." gives 1. A matching line without a clean number from 0 to 999, or no matching line
// at all, gives -1.
int PanelHardware::FindCaptureCard(const std::string& listing)
{
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("snd_rpi_simple_card") == std::string::npos)
            continue;
        const size_t colon = line.find(':');
        if (line.compare(0, 5, "card ") != 0 || colon == std::string::npos || colon <= 5)
            return -1;
        const std::string number = line.substr(5, colon - 5);
        char* end = nullptr;
        const long card = std::strtol(number.c_str(), &end, 10);
        return (*end == '\0' && card >= 0 && card < 1000) ? static_cast<int>(card) : -1;
    }
    return -1;
}

bool PanelHardware::CaptureRunning() const
{
    return threadRun && !captureStopped;
}

// Sleeps in 10 ms steps, so a stop request is noticed within about one step instead of after the
// whole pause.
void PanelHardware::CaptureSleep(int ms)
{
    for (int waited = 0; waited < ms && CaptureRunning(); waited += 10)
        delay(10);
}

// True only when there is an open device to read. When it has just been reopened, the error count
// and the partly filled block are reset, so frames from before and after the gap are never joined.
bool PanelHardware::CaptureReady()
{
    if (!capture) {
        CaptureSleep(kCaptureWaitMs);
        return false;
    }
    if (capture->IsOpen())
        return true;
    // No input, no level: the bands would otherwise hold their last values until it is back.
    SilenceBands();
    // A device that failed or vanished: try again after a pause, never in a tight loop.
    CaptureSleep(captureReopenMs);
    if (!CaptureRunning())
        return false;
    if (!capture->Open(captureDevice).empty())
        return false;
    ++captureReopens;
    captureErrors = 0;
    captureFill = 0;
    printd("the audio input %s is back\n", captureDevice.c_str());
    return true;
}

void PanelHardware::CaptureError(long err)
{
    // Frames were lost, so the partial block is dropped; continuing it would put a jump into the
    // analysed signal.
    captureFill = 0;
    // An overrun is an ordinary event of a busy system: recover and read fresh frames.
    const bool gone = err == -ENODEV || err == -EBADFD || err == -ENXIO;
    // Only an overrun that was recovered goes uncounted. Other errors add up until a successful
    // read clears the count, and at kCaptureMaxErrors the device is closed, which makes
    // CaptureReady reopen it.
    if (!gone && capture->Recover(static_cast<int>(err)) == 0 && err == -EPIPE)
        return;
    if (gone || ++captureErrors >= kCaptureMaxErrors) {
        LogWarning("the audio input %s failed (%s); reopening it", captureDevice.c_str(),
                   std::strerror(static_cast<int>(-err)));
        capture->Close();
        captureErrors = 0;
        SilenceBands();
    }
}

void PanelHardware::SilenceBands()
{
    PiLockGuard lock(1);
    for (int j = 0; j < 3; ++j) {
        fft_buffer[30 + j] = 0.0;
        if (CV_MOD_PTRS.size() == 13 && CV_MOD_PTRS[10 + j])
            CellStore(CV_MOD_PTRS[10 + j], 0.0f);
    }
}

// One step of the capture thread, meant to be called over and over. It returns early whenever
// there is not yet a full block, and captureFill carries the progress from call to call.
void PanelHardware::ThreadLoop()
{
    if (!CaptureReady())
        return;
    // Only 0 ends the step here; any other result goes on to the read, whose own return value
    // tells whether something is wrong.
    const int ready = capture->Wait(kCaptureWaitMs);
    if (!CaptureRunning() || ready == 0)
        return;
    // Each frame is a left and a right sample, hence the factor 2: with 100 frames stored, the
    // next goes to index 200. Only the missing frames are asked for, so the buffer cannot overrun.
    const long n = capture->Read(alsa_buffer + 2 * captureFill, AudioAnalysis::kFrames - captureFill);
    if (n == -EAGAIN)
        return;
    if (n < 0) {
        CaptureError(n);
        return;
    }
    captureErrors = 0;
    captureFill += static_cast<int>(n);
    if (captureFill < AudioAnalysis::kFrames)
        return;
    captureFill = 0;
    // Only the newest block is analysed: a backlog is read over, so the thread never lags. A
    // device ring holds a few blocks; the bound keeps a device that always has frames (a file
    // or null device) from holding the thread here.
    for (int i = 0; i < kCaptureMaxBacklog && capture->Avail() > AudioAnalysis::kFrames; ++i)
        if (capture->Read(alsa_buffer, AudioAnalysis::kFrames) != AudioAnalysis::kFrames)
            break;
    AnalyseBlock();
}

// The pointers lead into this object's own arrays and hold only until a buffer is resized, so the
// result is used under the lock and not kept. screen_dataB is left null when its size differs from
// screen_dataA.
AudioResults PanelHardware::Results()
{
    AudioResults r;
    r.fft_buffer = fft_buffer;
    r.fft_buffer2 = fft_buffer2;
    r.vXYArray = vXYArray;
    r.screen_dataA = screen_dataA.data();
    r.screen_dataB = screen_dataB.size() == screen_dataA.size() ? screen_dataB.data() : nullptr;
    r.screenWidth = static_cast<int>(screen_dataA.size());
    r.screen_dataMemory = screen_dataMemory.data();
    r.sndFrameCnt = &sndFrameCnt;
    return r;
}

void PanelHardware::AnalyseBlock()
{
    {
        PiLockGuard lock(1);
        if (screen_dataMemory.size() != 256u * 256u)
            screen_dataMemory.assign(256 * 256, 0u);
        // The first frame of the block alone sets the two input levels; the band analysis uses the
        // whole block.
        AudioCV(alsa_buffer[0], alsa_buffer[1]);
        audio.Analyse(alsa_buffer, Results(), speed);
    }
    for (int j = 0; j < 3; ++j)
        if (CV_MOD_PTRS.size() == 13 && CV_MOD_PTRS[10 + j])
            CellStore(CV_MOD_PTRS[10 + j], static_cast<float>(fft_buffer[30 + j]));
}

void PanelHardware::AudioCV(int32_t left, int32_t right)
{
    RAW_ADC_AUD[0] = AudioAnalysis::AudioCV(left);
    RAW_ADC_AUD[1] = AudioAnalysis::AudioCV(right);
    for (int i = 0; i < 2; ++i) {
        int r = RAW_ADC_AUD[i];
        if (slewActive[i]) {
            // The amount is taken as 0..1 (a performance may store any number; below 0 the
            // factor leaves 0..1 and the level runs away), and the slew runs on a fractional
            // state as CV 3..5 do: on whole units a rising level would stop short of its input.
            float amount = slewAmount[i].load();
            amount = std::isfinite(amount) ? std::fmin(std::fmax(amount, 0.0f), 1.0f) : 0.0f;
            const float x = 2.0f * amount;
            // Sets the share of the old level that is kept: amount 0 gives s = 0 and follows the
            // input at once, 0.5 gives about 0.91 and 1 about 0.988. It applies once per analysed
            // block.
            const double s = 1.0f - 0.1f / (x * x * x + 0.1f);
            audioSlewed[i] = (1.0 - s) * r + audioSlewed[i] * s;
            r = std::clamp(static_cast<int>(std::lround(audioSlewed[i])), 0, 4095);
        } else {
            // Keeps the slew state on the current level, so switching the slew on starts from
            // there without a jump.
            audioSlewed[i] = r;
        }
        ADC_AUD[i] = static_cast<uint16_t>(r);
        ADC_AUD_LASTVAL[i] = static_cast<uint16_t>(r);
    }
}


void PanelHardware::StopCapture()
{
    // Ends the pauses in CaptureSleep early and makes ThreadLoop return before its next read,
    // without touching threadRun.
    captureStopped = true;
}

// ------------------------------------------------------------------------------ video input

std::string PanelHardware::InitVideoIn()
{
    std::string err = videoIn.Open();
    if (!err.empty())
        return err;
    pinMode(PIN_VIDEO_SELECT, INPUT);
    // With the pull-up, an open switch reads high instead of floating; the short delay lets the
    // line settle before it is read.
    pullUpDnControl(PIN_VIDEO_SELECT, PUD_UP);
    delay(10);
    // Stored before programming, so CaptureInputs does not select the same input a second time.
    videoInputSetting = digitalRead(PIN_VIDEO_SELECT);
    return videoIn.Program(videoInputSetting);
}

void PanelHardware::SetInput(int input)
{
    if (!videoIn.FD_VIDEOIN.IsOpen())
        return;  // not programmed yet: InitVideoIn selects the input itself
    const std::string err = videoIn.SetInput(input);
    // Warns only about the first failure; later ones stay silent, so a chip that never answers
    // cannot flood the log.
    if (!err.empty() && !videoInWarned) {
        videoInWarned = true;
        LogWarning("%s; the video input stays as it was", err.c_str());
    }
}
