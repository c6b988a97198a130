/*
 * Drives the SPI panel and passes frames from the drawing side to the sending side through two
 * buffers. A buffer index is popped from the free queue, filled by RGBAToLCDBuffer, queued as
 * done, sent by LCDRender and pushed back as free. While an index is in neither queue, the side
 * that popped it owns the buffer, so converting and sending need no queue lock. Bytes reach the
 * bus under busMutex together with the data/command pin. InitLCD must run before anything is sent.
 */
#include "hardware/LCD.h"

#include "core/Globals.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

const char* const LCD_DEVICE = "/dev/spidev2.0";

// The entries are sent in list order. The list is built on the first call and lives until the
// program ends, so the returned reference stays valid.
const std::vector<LCDCommand>& LCDInitList()
{
    static const std::vector<LCDCommand> list = {
        {0xCF, {0x00, 0xC3, 0x30}},
        {0xED, {0x64, 0x03, 0x12, 0x81}},
        {0xE8, {0x85, 0x10, 0x79}},
        {0xCB, {0x39, 0x2C, 0x00, 0x34, 0x02}},
        {0xF7, {0x20}},
        {0xEA, {0x00, 0x00}},
        {0xC0, {0x22}},
        {0xC1, {0x11}},
        {0xC5, {0x3D, 0x20}},
        {0xC7, {0xAA}},
        {0x44, {0x00, 0x00}},
        {0x35, {0x00}},
        {0x36, {0x48}},
        {0x3A, {0x55}},
        {0xB1, {0x00, 0x10}},
        {0xB6, {0x02, 0x82, 0x27}},
        {0xF2, {0x00}},
        {0x26, {0x01}},
        {0xE0, {0x0F, 0x31, 0x2B, 0x0C, 0x0E, 0x08, 0x4E, 0xF1, 0x37, 0x07, 0x10, 0x03, 0x0E, 0x09, 0x00}},
        {0xE1, {0x00, 0x0E, 0x14, 0x03, 0x11, 0x07, 0x31, 0xC1, 0x48, 0x08, 0x0F, 0x0C, 0x31, 0x36, 0x0F}},
    };
    return list;
}

// Turns the image by a quarter while packing it. For a 320 pixel wide image, pixel (319, 0) lands
// at byte 0 and pixel (0, 0) at 319 * 240 * 2 = 153120. An image smaller than the panel leaves the
// other bytes of `out` as they were.
void ConvertImageToLCD(int w, int h, const uint8_t* pixels, uint8_t* out)
{
    if (!pixels || !out || w <= 0 || h <= 0)
        return;
    // The stride follows the full width even when the columns are cut, otherwise the rows of a
    // wider image would shear.
    const int stride = w * 4;
    const int cw = std::min(w, LCD_IMAGE_WIDTH);
    const int ch = std::min(h, LCD_IMAGE_HEIGHT);
    for (int r = 0; r < ch; ++r) {
        const uint8_t* row = pixels + static_cast<size_t>(r) * stride;
        for (int c = 0; c < cw; ++c) {
            const uint16_t v = LCDPixel565(row + c * 4);
            const size_t off = LCDPanelOffset(c, r, cw);
            // Memory bytes 255, 0, 0 give 0xF800, stored as F8 then 00, because the buffer goes
            // out in memory order.
            out[off] = static_cast<uint8_t>(v >> 8);
            out[off + 1] = static_cast<uint8_t>(v & 0xFF);
        }
    }
}

// Both buffers start out free, so the drawing side can fill two frames before it has to wait for
// the sender.
LCD::LCD() : runFlag(&threadRun)
{
    std::memset(LCD_sbuffer, 0, sizeof(LCD_sbuffer));
    LCDBufPoolFree.push(0);
    LCDBufPoolFree.push(1);
    timeNow = std::chrono::system_clock::now();
    timeLastRedraw = timeNow;
}

// Runs the whole sequence even when the device did not open: Write then moves only the
// data/command pin, and the pool can be used as usual.
bool LCD::InitLCD()
{
    pinMode(LCD_PIN_SPARE, OUTPUT);
    digitalWrite(LCD_PIN_TEAR, HIGH);
    pinMode(LCD_PIN_DC, OUTPUT);
    digitalWrite(LCD_PIN_DC, HIGH);
    digitalWrite(LCD_PIN_RESET, LOW);
    pinMode(LCD_PIN_RESET, OUTPUT);
    digitalWrite(LCD_PIN_RESET, HIGH);
    pinMode(LCD_PIN_BACKLIGHT, OUTPUT);
    digitalWrite(LCD_PIN_BACKLIGHT, LOW);  // dark until the backlight is set
    pinMode(LCD_PIN_TEAR, INPUT);

    bool opened = FD_LCD.Open(LCD_DEVICE, LCD_SPI_SPEED, 0);
    if (!opened)
        LogWarning("the LCD (%s) cannot be opened (%s); the panel stays dark", LCD_DEVICE, FD_LCD.openFailure.c_str());
    else
        FD_LCD.CheckMessageSize(LCD_BUFFER_BYTES, LCD_TRANSFER_BYTES, "the LCD");  // a frame is one message
    speed = FD_LCD.speedHz;
    LCDBufPtr = 1;

    // The reset pulse: high, 10 ms low, then high again with a pause before the first command.
    digitalWrite(LCD_PIN_RESET, HIGH);
    delay(5);
    digitalWrite(LCD_PIN_RESET, LOW);
    delay(10);
    digitalWrite(LCD_PIN_RESET, HIGH);
    delay(10);

    SendLCDCmd(0x11);  // sleep out
    delay(10);
    for (const LCDCommand& c : LCDInitList()) {
        SendLCDCmd(c.cmd);
        // Each data byte is its own one-byte transfer with the data/command pin high.
        for (uint8_t d : c.data)
            SendLCDData(d);
    }
    SendLCDCmd(0x11);
    delay(10);
    SendLCDCmd(0x29);  // display on
    delay(10);
    return opened;
}

// The pin tells the controller whether the byte is a command (LOW) or data (HIGH). Pin and byte
// stay under one lock, so another thread cannot flip the pin between them.
void LCD::Write(uint8_t byte, int dc)
{
    std::lock_guard<std::mutex> lock(busMutex);
    digitalWrite(LCD_PIN_DC, dc);
    if (FD_LCD.IsOpen())
        FD_LCD.Transfer(&byte, 1);
}

void LCD::SendLCDCmd(uint8_t cmd)
{
    Write(cmd, LOW);
}

void LCD::SendLCDData(uint8_t data)
{
    Write(data, HIGH);
}

// Sets the column range, then the row range, both ends included and high byte first, and ends with
// the memory write command, after which data bytes are pixels. A last row of 319 is sent as 0x01,
// 0x3F.
void LCD::SetPosLCD(int x0, int y0, int x1, int y1)
{
    SendLCDCmd(0x2A);
    SendLCDData(static_cast<uint8_t>(x0 >> 8));
    SendLCDData(static_cast<uint8_t>(x0 & 0xFF));
    SendLCDData(static_cast<uint8_t>(x1 >> 8));
    SendLCDData(static_cast<uint8_t>(x1 & 0xFF));
    SendLCDCmd(0x2B);
    SendLCDData(static_cast<uint8_t>(y0 >> 8));
    SendLCDData(static_cast<uint8_t>(y0 & 0xFF));
    SendLCDData(static_cast<uint8_t>(y1 >> 8));
    SendLCDData(static_cast<uint8_t>(y1 & 0xFF));
    SendLCDCmd(0x2C);
}

void LCD::LCDRender(int index)
{
    if (index != 0 && index != 1)
        return;
    SetPosLCD(0, 0, LCD_PANEL_COLUMNS - 1, LCD_PANEL_ROWS - 1);
    // Taken only after SetPosLCD, whose writes lock busMutex themselves; the mutex is not
    // recursive, so holding it earlier would deadlock.
    std::lock_guard<std::mutex> lock(busMutex);
    digitalWrite(LCD_PIN_DC, HIGH);
    if (!FD_LCD.IsOpen())
        return;
    // One message of 100 transfers; a failed frame is not retried: the buffer goes back to the
    // pool as if sent. The first failure is told with its reason (a driver that refuses every
    // frame would otherwise leave the panel on its last picture without a word); the frames
    // after it fail the same way and are not.
    if (FD_LCD.Send(LCD_sbuffer[index], LCD_BUFFER_BYTES, LCD_TRANSFER_BYTES) < 0) {
        // Saved at once, before another call can change errno.
        const int error = errno;
        if (!frameFailureTold.exchange(1))
            LogWarning("the LCD (%s) refused a frame of %zu bytes: %s; later failed frames are not reported",
                       LCD_DEVICE, LCD_BUFFER_BYTES, std::strerror(error));
    }
}

// Only looks at the queue and pops nothing. A cleared run flag also ends the wait, and the result
// is then still true if a frame is queued.
bool LCD::WaitForFrame(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(THREAD_SYNC_LCD_BUF_DONE);
    COND_BUF_DONE.wait_for(lock, limit, [this] { return !LCDBufPoolDone.empty() || !Running(); });
    return !LCDBufPoolDone.empty();
}

// Frames leave in the order they were queued. A frame already waiting when the run flag is cleared
// is still sent; false comes only with an empty queue.
bool LCD::LCDRender()
{
    int index;
    {
        std::unique_lock<std::mutex> lock(THREAD_SYNC_LCD_BUF_DONE);
        while (LCDBufPoolDone.empty()) {
            if (!Running())
                return false;
            COND_BUF_DONE.wait_for(lock, waitSlice);
            if (!Running() && LCDBufPoolDone.empty())
                return false;
        }
        index = LCDBufPoolDone.front();
        LCDBufPoolDone.pop();
    }
    // The queue lock is released by now, so the drawing side can queue its next frame during the
    // slow transfer.
    LCDBufPtr = index;
    LCDRender(index);
    // Counted before the buffer is free again, so the pump is never seen more than two
    // frames ahead of this count.
    ++framesSent;
    {
        std::lock_guard<std::mutex> lock(THREAD_SYNC_LCD_BUF_FREE);
        LCDBufPoolFree.push(index);
        timeLastRedraw = std::chrono::system_clock::now();
    }
    COND_BUF_FREE.notify_all();
    return true;
}

bool LCD::RGBAToLCDBuffer(int width, int height, const uint8_t* pixels)
{
    int index;
    {
        std::unique_lock<std::mutex> lock(THREAD_SYNC_LCD_BUF_FREE);
        // Tested in a loop because a timed wait can end without a free buffer, by its time limit
        // or a spurious wake-up.
        while (LCDBufPoolFree.empty()) {
            if (!Running())
                return false;
            COND_BUF_FREE.wait_for(lock, waitSlice);
        }
        index = LCDBufPoolFree.front();
        LCDBufPoolFree.pop();
    }
    // Neither queue holds this buffer now, so it is converted without a lock.
    ConvertImageToLCD(width, height, pixels, LCD_sbuffer[index]);
    {
        std::lock_guard<std::mutex> lock(THREAD_SYNC_LCD_BUF_DONE);
        LCDBufPoolDone.push(index);
    }
    COND_BUF_DONE.notify_all();
    return true;
}

bool LCD::TranslateCairoIntoLCDBuffer(cairo_t* cr, const uint8_t* pixels)
{
    // Cairo may hold back drawing, so it is flushed before the pixels are read directly.
    if (cr)
        cairo_surface_flush(cairo_get_target(cr));
    bool queued = RGBAToLCDBuffer(LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT, pixels);
    // Restored even when no frame was queued, so the context's save levels stay balanced at
    // shutdown.
    if (cr)
        cairo_restore(cr);
    return queued;
}

// Takes no pool lock, so neither pool side may be using buffer `index` meanwhile. Any other index
// converts nothing but still restores the context.
void LCD::RawCairoIntoLCDBuffer(cairo_t* cr, const uint8_t* pixels, int index)
{
    if (cr)
        cairo_surface_flush(cairo_get_target(cr));
    if (index == 0 || index == 1)
        ConvertImageToLCD(LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT, pixels, LCD_sbuffer[index]);
    if (cr)
        cairo_restore(cr);
}

void LCD::ReleaseWaiters()
{
    // Taking each lock once before notifying makes sure a waiter that has just tested the
    // run flag is inside its wait when the signal comes, so the signal cannot be lost.
    { std::lock_guard<std::mutex> lock(THREAD_SYNC_LCD_BUF_DONE); }
    COND_BUF_DONE.notify_all();
    { std::lock_guard<std::mutex> lock(THREAD_SYNC_LCD_BUF_FREE); }
    COND_BUF_FREE.notify_all();
}

void LCD::ClearBuffers()
{
    std::memset(LCD_sbuffer, 0, sizeof(LCD_sbuffer));
}
