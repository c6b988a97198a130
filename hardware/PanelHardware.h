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
// The CV converter (`cv`, hardware/CVConverter.h) is read on checkCV; ProcessModulations turns
// its readings into the hardware modulation slots on the main thread. The joystick
// calibration is written by start-up and the display thread (calibration save) and read by
// the main thread: 16-bit atomics, no lock. JSTICK_MODE, JSAVE and JVEL belong to the main thread.
// The video-input decoder (`videoIn`, hardware/VideoDecoder.h) is programmed at start-up and
// follows the switch on pin 34, which CaptureInputs samples every frame.
//
// Audio input: the checkAudio thread owns the capture device (`capture`: ALSA on the Pi, the
// script-fed SimAudioSource in the simulator), `alsa_buffer`, `RAW_ADC_AUD` and the analysis
// state; it writes the result arrays (fft_buffer, fft_buffer2, vXYArray, screen_dataA,
// screen_dataMemory, sndFrameCnt) only while it holds wiringPi lock 1, and readers take that
// lock for a consistent copy. ADC_AUD and the FREQ slots are single values read without it.
#pragma once

#include "hardware/AudioAnalysis.h"
#include "hardware/AudioCapture.h"

#include "hardware/CVConverter.h"
#include "hardware/Display.h"
#include "hardware/LCD.h"
#include "hardware/VideoDecoder.h"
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
    // True while the panel thread scans the keys (the simulator's scripted key changes then
    // wait until a scan has read them).
    std::atomic<bool> scanThreadRunning{false};
    // True while the converter thread reads the encoder's pins (the simulator's scripted turns
    // then wait until every step has been read).
    std::atomic<bool> encoderThreadRunning{false};

    // ------------------------------------------------ LCD
    LCD lcd;

    // ------------------------------------------------ CV converter and joystick
    CVConverter cv{slewActive, slewAmount};
    std::atomic<uint16_t> ADC_AUD[2];
    uint8_t ADC_AUD_PTR = 0, ADC_AUD_HIST_PTR = 0;
    std::atomic<uint16_t> JSTICK_CENTER_X{2094}, JSTICK_CENTER_Y{2171}, JSTICK_DEADZONE{300};
    std::atomic<uint16_t> JSTICK_X_MIN{842}, JSTICK_X_MAX{3270}, JSTICK_Y_MIN{830}, JSTICK_Y_MAX{3314};
    uint16_t JSTICK_MODE = 0;  // 0 position, else velocity
    float JSAVE[2] = {0, 0};   // smoothed joystick position: [0] Y, [1] X
    // Velocity mode's own values, [0] Y, [1] X: the slots also carry the motion playback's
    // offset, which read back would be integrated frame after frame.
    float JVEL[2] = {0, 0};
    // The 13 hardware slots, after SetModMatrix: "CV 3".."CV 5", "X JSTICK", "Y JSTICK",
    // "MACRO 1".."MACRO 3", "CV 1X", "CV 2Y", "FREQ L", "FREQ M", "FREQ H".
    std::vector<float*> CV_MOD_PTRS;

    // ------------------------------------------------ audio capture (checkAudio thread)
    std::shared_ptr<AudioCapture> capture;
    std::string captureDevice;  // "hw:<card>,0", found by InitADC_AUDIO
    int32_t alsa_buffer[2 * AudioAnalysis::kFrames] = {};
    int captureFill = 0;        // frames of the block read so far
    int captureErrors = 0;      // failed reads in a row
    std::atomic<int> captureReopens{0};
    int captureReopenMs = 500;  // pause before each reopening
    uint16_t RAW_ADC_AUD[2] = {0, 0};
    uint16_t ADC_AUD_LASTVAL[2] = {0, 0};
    double audioSlewed[2] = {0, 0};  // the audio CV slew's fractional state (capture thread)
    AudioAnalysis audio;

    // ------------------------------------------------ audio analysis results (written under
    // wiringPi lock 1 by the capture thread)
    int sndFrameCnt = 0;
    double fft_buffer[60] = {};
    double fft_buffer2[1440] = {};
    float vXYArray[4096] = {};
    std::vector<uint32_t> screen_dataA;       // GScreenWidth pixels, opaque black: left channel
    std::vector<uint32_t> screen_dataB;       // the same for the right channel
    std::vector<uint32_t> screen_dataMemory;  // 256 x 256
    std::atomic<float> speed{0.01f};
    float smooth = 0.05f;

    // ------------------------------------------------ video input
    VideoDecoder videoIn;
    int videoInputSetting = -1;  // the last level of pin 34: 1 selects input 1, 0 input 2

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
    // Pin modes, the key expander, the GPIO map, the gate and encoder-push levels. "" when
    // done; a key expander that cannot be reached stops it with the line saying so (start-up
    // prints it and the program ends with status 1).
    std::string InitIO();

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

    // ================================================ screen capture request
    // The menu's request for a capture of its screen: the file name, and 1 until the frame
    // pump has written the next menu frame there. Both belong to the display thread.
    std::string screenCapName;
    int capScreen = 0;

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
    bool WaitForLCDFrame(std::chrono::milliseconds limit) { return lcd.WaitForFrame(limit); }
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

    // ================================================ CV converter and modulations
    void SetModMatrix(ModMatrix* matrix);
    void SetEventSystem(EventSystem* events);
    // The joystick calibration from the system settings JOYXCNT, JOYYCNT, JOYDEAD, JOYXMIN,
    // JOYXMAX, JOYYMIN, JOYYMAX.
    void SetModulatorReferences();
    void InitADC_CV() { cv.Init(); }
    // One conversion of each of the eight channels, as one bus message (checkCV's pass);
    // true when an input moved.
    bool ReadADC_CV() { return cv.ReadAll(); }
    int GetADC_CV(int channel) { return cv.Get(channel); }
    int GetADC_AUD(int channel);
    // Writes slots 0..9 of CV_MOD_PTRS from the converter and the audio CV (main loop, first
    // in every pass).
    void ProcessModulations();
    // A joystick reading as -J..J (J = JMAX / 100), 0 inside the dead zone around the centre.
    // A side whose span (max - centre or centre - min, less the dead zone) is not positive
    // cannot be calibrated: it reads 0.
    float GenJoystickVal(int16_t raw, int16_t centre, int16_t min, int16_t max, int16_t deadZone);
    static float JoystickValue(int16_t raw, int16_t centre, int16_t min, int16_t max, int16_t deadZone, float range);
    static int SlewCV(int current, int next, float s) { return CVConverter::SlewCV(current, next, s); }
    void ToggleXYMode();
    void MotionCap(const std::string& arg);

    // ================================================ audio
    // Board control lines, the image buffers, and the capture device of the card that
    // "aplay -l" lists as snd_rpi_simple_card. "" or the failure (the program ends).
    std::string InitADC_AUDIO();
    // The card number of the first snd_rpi_simple_card line of an "aplay -l" listing, or -1.
    static int FindCaptureCard(const std::string& listing);
    // One pass of the capture thread: waits at most kCaptureWaitMs for frames, reads them and,
    // once a whole block is in, analyses the newest block. A failing device is recovered; after
    // kCaptureMaxErrors failures in a row it is closed and reopened after captureReopenMs.
    // Returns early once the run flag is cleared or the capture is stopped.
    void ThreadLoop();
    static constexpr int kCaptureWaitMs = 50;
    static constexpr int kCaptureMaxErrors = 5;
    static constexpr int kCaptureMaxBacklog = 16;  // blocks read over at most per pass
    // Steps of one block (under lock 1): the audio CV, the images and the spectrum; then the
    // FREQ slots. Tests feed blocks through it directly.
    void AnalyseBlock();
    // The audio CV of the block's first frame, slewed like CV 1 and 2.
    void AudioCV(int32_t left, int32_t right);
    // FREQ L, M and H (and their bands) to 0 while the audio input is gone (capture thread).
    void SilenceBands();
    // Ends a capture read that is waiting, so the audio thread can see the cleared run flag.
    void StopCapture();

    // ================================================ video input
    // Opens the decoder's bus, reads the switch on pin 34 (pulled up) and programs the decoder
    // with the matching input. Needs the GPIO set-up (Init) first. "" or the failure (the
    // program cannot run without the decoder).
    std::string InitVideoIn();
    // Input 1 when `input` is 1, else input 2. A decoder that cannot be reached any more is
    // warned about once and the input stays as it was.
    void SetInput(int input);

    // Set by StopCapture, cleared when the workers start again.
    std::atomic<bool> captureStopped{false};

private:
    bool videoInWarned = false;
    AudioResults Results();
    bool CaptureRunning() const;
    // Sleeps up to `ms`, ending early when the capture stops.
    void CaptureSleep(int ms);
    bool CaptureReady();
    void CaptureError(long err);
};

// The process-wide hardware object (created by start-up).
extern PanelHardware* HW;
