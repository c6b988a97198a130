// The hardware object `HW`: the one owner of the instrument's panel and board hardware -
// GPIO, the I2C key-matrix expander, the CV converter, the audio input and its analysis, the
// SPI LCD with its frame pool, the video output (Display), backlight, fan and temperature.
//
// Threads: ScanPanel and keyArray/lastEncB belong to checkPanel; CaptureInputs, FanControl,
// gpioBank2/gpioLastBank2/videoInputSetting to the main thread; the key and gate queues are
// the event system's thread-safe queues; the SD-card flags are atomics written by the LCD
// thread and read and cleared by the display thread.
//
// In the simulator the constructor plugs device models into the platform's stand-ins (key
// expander on the I2C bus, LCD controller on the SPI bus, gate/encoder/tearing inputs on the
// pin bank, a thermal file under the sim output folder) - see hardware/sim/SimPanel.h.
//
// Still thin (later work fills them under the same names): the CV converter reading and the
// hardware modulations (InitADC_CV, ReadADC_CV, ProcessModulations), the audio
// capture and analysis (InitADC_AUDIO's capture device, ThreadLoop, StopCapture) and the
// video-input decoder (InitVideoIn, SetInput).
#pragma once

#include "hardware/Display.h"
#include "hardware/LCD.h"
#include "platform/I2CDevice.h"
#include "ui/CairoDraw.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ModMatrix;
class EventSystem;
class SimPanel;

// GPIO pins of the hardware layer (BCM numbers).
constexpr int PIN_FAN = 0;
constexpr int PIN_ENC_A = 1;
constexpr int PIN_ENC_B = 2;
constexpr int PIN_ENC_PUSH = 3;
constexpr int PIN_GATE_OUT = 4;
constexpr int PIN_VIDEO_SELECT = 34;
// Gate inputs 0, 1, 2 (active low) and their bits in the bank-2 level word.
constexpr int PIN_GATE_IN[3] = {38, 33, 39};
constexpr int GATE_BANK2_BIT[3] = {6, 1, 7};

constexpr int KEY_EXPANDER_ADDRESS = 0x34;
extern const char* const PANEL_I2C_BUS;  // "/dev/i2c-0"
constexpr int KEY_ENCODER_PUSH = 127;
constexpr int KEY_EXTRA = 102;
constexpr int KEY_GATE_FIRST = 109;  // expander keys 109..111 are gates 0..2

class PanelHardware : public CairoDraw {
public:
    PanelHardware();
    ~PanelHardware() override;
    PanelHardware(const PanelHardware&) = delete;
    PanelHardware& operator=(const PanelHardware&) = delete;

    // ------------------------------------------------ modulation links (CV converter)
    ModMatrix* MATRIX = nullptr;
    EventSystem* EVENTS;  // the global event system until SetEventSystem
    // Per CV input 1..5: slew on and amount; written by the main loop, read by the readers.
    std::atomic<int> slewActive[5];
    std::atomic<float> slewAmount[5];

    // ------------------------------------------------ panel I/O
    I2CDevice FD_PANEL;           // the key expander
    uint32_t gpioBank2 = 0xFFFFFFFFu;
    uint32_t gpioLastBank2 = 0xFFFFFFFFu;
    // Whether the GPIO register block is mapped. While it is not, gates read as off and the
    // block is never read.
    bool gpio_map = false;
    char keyArray[256];
    int lastEncB = 0;

    // ------------------------------------------------ LCD
    LCD lcd;

    // ------------------------------------------------ CV converter (thin)
    std::atomic<uint16_t> ADC_CV[8];
    std::atomic<uint16_t> CURRENT_ADC_CV[8];
    std::atomic<uint16_t> ADC_AUD[2];
    uint8_t ADC_CV_PTR = 0, ADC_CV_HIST_PTR = 0, ADC_AUD_PTR = 0, ADC_AUD_HIST_PTR = 0;
    std::atomic<uint16_t> JSTICK_CENTER_X{2094}, JSTICK_CENTER_Y{2171}, JSTICK_DEADZONE{300};
    std::atomic<uint16_t> JSTICK_X_MIN{842}, JSTICK_X_MAX{3270}, JSTICK_Y_MIN{830}, JSTICK_Y_MAX{3314};
    uint16_t JSTICK_MODE = 0;
    float JSAVE[2] = {0, 0};
    std::vector<float*> CV_MOD_PTRS;  // the 13 hardware slots, after SetModMatrix

    // ------------------------------------------------ audio analysis results (written under
    // wiringPi lock 1 by the capture thread; thin: they keep their start values)
    int sndFrameCnt = 0;
    double fft_buffer[60] = {};
    double fft_buffer2[1440] = {};
    float vXYArray[4096] = {};
    std::vector<uint32_t> screen_dataA;       // GScreenWidth pixels, opaque black
    std::vector<uint32_t> screen_dataMemory;  // 256 x 256
    std::atomic<float> speed{0.01f};
    float smooth = 0.05f;

    // ------------------------------------------------ video input (thin)
    int videoInputSetting = -1;

    // ------------------------------------------------ video output
    Display display;

    // ------------------------------------------------ SD-card flags (LCD thread -> menu)
    std::atomic<int> sdCardExists{0};
    std::atomic<int> sdCardChanged{0};
    std::atomic<int> sdCardResetCancelled{0};
    // A card was just formatted: the menu reacts as to a newly inserted one and asks for a
    // restart. The flag the menu watches is raised last, so the display thread never sees it
    // with stale companions (and takes the new card for a removed one).
    void CardFormatted();

    // The simulator's device models (null on the Pi).
    std::unique_ptr<SimPanel> sim;

    // ================================================ set-up
    // wiringPi set-up (BCM numbering) and the converter ring positions.
    void Init();
    // Pin modes, the key expander, the GPIO map, the gate and encoder-push levels. A key
    // expander that cannot be reached ends the program (one line on stderr, status 1).
    void InitIO();

    // ================================================ panel I/O
    // One scan of the matrix, the extra key, the expander gates and the encoder push.
    void ScanPanel();
    // Edge filter and queueing of one key (down != 0: pressed).
    void StoreKey(int down, int key);
    void ProcessRow(int column, int rows);
    // Samples the gate inputs and the video-input switch (main loop, once per pass).
    void CaptureInputs();
    // 1 when the bank word's bit equals `onValue` taken as a bit.
    static int StateIO(int onValue, int pinBit, uint32_t bankWord);
    bool MapGPIO();
    // The bank-2 level word; all bits set (gates off) while the block is not mapped.
    uint32_t GpioReadBank2();
    int WriteI2C8(I2CDevice& dev, int reg, int value);
    int WriteI2C8Quiet(I2CDevice& dev, int reg, int value);
    int ReadI2C8(I2CDevice& dev, int reg);

    // ================================================ fan, backlight, temperature
    void FanControl();
    // Level 0..32: 32 is full brightness without PWM; others give the PWM value
    // int((level/32)^4 * 1013) + 5.
    void SetBacklight(int level);
    static int BacklightPwmValue(int level);
    // Degrees Celsius from the thermal file, -100 when it cannot be read.
    float GetTemperature();

    // ================================================ LCD (forwarded to `lcd`)
    void InitLCD();
    void LCDRender(int index) { lcd.LCDRender(index); }
    bool LCDRender() { return lcd.LCDRender(); }
    bool RGBAToLCDBuffer(int w, int h, const uint8_t* px) { return lcd.RGBAToLCDBuffer(w, h, px); }
    bool TranslateCairoIntoLCDBuffer(cairo_t* c, const uint8_t* px) { return lcd.TranslateCairoIntoLCDBuffer(c, px); }
    void RawCairoIntoLCDBuffer(cairo_t* c, const uint8_t* px, int index) { lcd.RawCairoIntoLCDBuffer(c, px, index); }
    // Draws "LOADING ASSETS" on the object's own drawing base and sends it from buffer 0.
    void SetupLoadingScreen();
    void FreeLoadingScreen();

    // ================================================ video output (forwarded to `display`)
    std::string InitGraphics(int width, int height) { return display.InitGraphics(width, height); }
    void BeginFrame() { display.BeginFrame(); }
    void EndFrame() { display.EndFrame(); }

    // ================================================ CV converter and modulations (thin)
    void SetModMatrix(ModMatrix* matrix);
    void SetEventSystem(EventSystem* events);
    void SetModulatorReferences();
    void InitADC_CV();
    // One conversion (checkCV calls it twice per pass). Thin: waits about one transfer time.
    void ReadADC_CV();
    int GetADC_CV(int channel);
    int GetADC_AUD(int channel);
    // Writes the hardware modulation slots. Thin: leaves them as they are.
    void ProcessModulations();
    void ToggleXYMode();
    void MotionCap(const std::string& arg);

    // ================================================ audio (thin)
    // Board control lines and the image buffers; thin: no capture device is opened.
    void InitADC_AUDIO();
    // One capture and analysis cycle. Thin: waits one block time (about 21 ms), returning
    // early once the run flag is cleared or the capture is stopped.
    void ThreadLoop();
    // Ends a capture read that is waiting, so the audio thread can see the cleared run flag.
    void StopCapture();

    // ================================================ video input (thin)
    void InitVideoIn();
    void SetInput(int input);

    // Set by StopCapture, cleared when the workers start again.
    std::atomic<bool> captureStopped{false};
};

// The process-wide hardware object (created by start-up).
extern PanelHardware* HW;
