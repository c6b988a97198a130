// The panel's 320 x 240 SPI LCD: controller bring-up, conversion of finished Cairo frames
// into the panel's 16-bit pixel order, and the two-buffer frame pool between the menu's
// frame pump (display thread) and the LCD sender (LCD thread).
//
// Panel order: the panel is addressed as 240 columns x 320 rows. Image pixel (column c,
// row r) goes to panel position x = r, y = w - 1 - c, i.e. byte offset ((w-1-c)*240 + r)*2.
// Pixel format: RGB565, high byte first, built from the image pixel's memory bytes
// b0 b1 b2 as (b0/8)<<11 | (b1/4)<<5 | b2>>3. In a Cairo ARGB32 image b0 is blue, so colours
// set directly in drawing code show on the panel with red and blue exchanged.
//
// Frame pool: buffer indices move from LCDBufPoolFree (under THREAD_SYNC_LCD_BUF_FREE,
// signalled by COND_BUF_FREE) to LCDBufPoolDone (under THREAD_SYNC_LCD_BUF_DONE, signalled
// by COND_BUF_DONE) and back. Neither side ever holds both locks. Every wait rechecks the
// run flag and is also timed, so a cleared run flag always ends it; ReleaseWaiters wakes
// both sides at shutdown.
#pragma once

#include "platform/SPIDevice.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

constexpr int LCD_IMAGE_WIDTH = 320;
constexpr int LCD_IMAGE_HEIGHT = 240;
constexpr int LCD_PANEL_COLUMNS = 240;
constexpr int LCD_PANEL_ROWS = 320;
constexpr size_t LCD_BUFFER_BYTES = 153600;  // 320 * 240 * 2
constexpr int LCD_TRANSFERS = 100;           // one frame message: 100 transfers of 1536 bytes
constexpr size_t LCD_TRANSFER_BYTES = LCD_BUFFER_BYTES / LCD_TRANSFERS;

constexpr int LCD_PIN_BACKLIGHT = 12;
constexpr int LCD_PIN_RESET = 31;
constexpr int LCD_PIN_SPARE = 43;
constexpr int LCD_PIN_TEAR = 44;
constexpr int LCD_PIN_DC = 45;

constexpr uint32_t LCD_SPI_SPEED = 60000000;
extern const char* const LCD_DEVICE;  // "/dev/spidev2.0"

// One controller command with its data bytes.
struct LCDCommand {
    uint8_t cmd;
    std::vector<uint8_t> data;
};

// The controller's initialisation list, sent after the reset and the first sleep-out.
const std::vector<LCDCommand>& LCDInitList();

// RGB565 value of one image pixel given as its four memory bytes (the fourth is ignored).
inline uint16_t LCDPixel565(const uint8_t* px)
{
    return static_cast<uint16_t>(((px[0] / 8) << 11) | ((px[1] / 4) << 5) | (px[2] >> 3));
}

// Byte offset in a frame buffer of image pixel (c, r) of an image `w` pixels wide.
inline size_t LCDPanelOffset(int c, int r, int w)
{
    return (static_cast<size_t>(w - 1 - c) * LCD_PANEL_COLUMNS + static_cast<size_t>(r)) * 2;
}

// Converts a w x h image of 4-byte pixels (rows top-down, stride w * 4) into `out`, a frame
// buffer of LCD_BUFFER_BYTES. Sizes beyond 320 x 240 are cut to it.
void ConvertImageToLCD(int w, int h, const uint8_t* pixels, uint8_t* out);

class LCD {
public:
    LCD();
    LCD(const LCD&) = delete;
    LCD& operator=(const LCD&) = delete;

    SPIDevice FD_LCD;
    uint32_t speed = 0;              // read back from the device after set-up
    std::atomic<int> LCDBufPtr{1};   // buffer being sent
    uint8_t LCD_sbuffer[2][LCD_BUFFER_BYTES];

    std::queue<int> LCDBufPoolFree;  // under THREAD_SYNC_LCD_BUF_FREE
    std::queue<int> LCDBufPoolDone;  // under THREAD_SYNC_LCD_BUF_DONE
    std::mutex THREAD_SYNC_LCD_BUF_DONE;
    std::mutex THREAD_SYNC_LCD_BUF_FREE;
    std::condition_variable COND_BUF_FREE;
    std::condition_variable COND_BUF_DONE;
    std::chrono::system_clock::time_point timeNow;
    std::chrono::system_clock::time_point timeLastRedraw;  // under THREAD_SYNC_LCD_BUF_FREE

    // The run flag both pool sides recheck (the worker threads' flag by default).
    const std::atomic<int>* runFlag;
    // Longest single sleep of a pool wait before the run flag is looked at again.
    std::chrono::milliseconds waitSlice{50};

    // Pins, device, reset and controller initialisation. False when the device cannot be
    // opened (one warning); the pool still works and sends go nowhere.
    bool InitLCD();
    void SendLCDCmd(uint8_t cmd);
    void SendLCDData(uint8_t data);
    void SetPosLCD(int x0, int y0, int x1, int y1);

    // Sends frame buffer `index` (0 or 1) to the panel.
    void LCDRender(int index);
    // LCD sender: sleeps until a finished frame waits to be sent, at most `limit`. True when
    // one waits (the next LCDRender takes it without waiting).
    bool WaitForFrame(std::chrono::milliseconds limit);
    // One step of the LCD sender: waits for a finished frame, sends it and returns the buffer
    // to the free queue. Returns false without sending when the run flag was cleared while
    // no frame was waiting.
    bool LCDRender();

    // Pump side: takes a free buffer (waiting for one), converts the image into it and queues
    // it as finished. Returns false, converting nothing, when the run flag is cleared while
    // it waits for a free buffer.
    bool RGBAToLCDBuffer(int width, int height, const uint8_t* pixels);
    // RGBAToLCDBuffer(320, 240, pixels), then closes the context's save level that the
    // menu's screen clear opened.
    bool TranslateCairoIntoLCDBuffer(cairo_t* cr, const uint8_t* pixels);
    // The same conversion straight into buffer `index`, bypassing the pool (loading screen).
    void RawCairoIntoLCDBuffer(cairo_t* cr, const uint8_t* pixels, int index);

    // 1 when the queue is not empty; called with that queue's lock held.
    int DonePoolBufferAvailable() const { return LCDBufPoolDone.empty() ? 0 : 1; }
    int FreePoolBufferAvailable() const { return LCDBufPoolFree.empty() ? 0 : 1; }

    // Wakes both pool waits so they see a cleared run flag. Never touches a lock another
    // thread holds beyond the usual lock-notify.
    void ReleaseWaiters();
    // Both frame buffers to 0 (black). Only while no pool side runs.
    void ClearBuffers();

    // Frames sent from the pool so far (for the display of the frame rate and for tests).
    std::atomic<long> framesSent{0};

private:
    bool Running() const { return runFlag == nullptr || runFlag->load() != 0; }
    void Write(uint8_t byte, int dc);

    // Serialises the byte sequences on the bus (commands, window, frame message).
    std::mutex busMutex;
    // Set once a failed frame has been reported (LCD thread, and the main thread at shutdown).
    std::atomic<int> frameFailureTold{0};
};
