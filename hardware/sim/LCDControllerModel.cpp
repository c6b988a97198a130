/*
 * Interprets the byte stream sent to the LCD and keeps the picture it produces. Transfer sorts
 * bytes into commands and data; OnCommand sets the state that tells OnData whether a byte is a
 * parameter or half a pixel. Pixels collect in one buffer and are copied to a second when the
 * window is full, so FrameRGBA never shows a half-written frame.
 */
#include "hardware/sim/LCDControllerModel.h"

#include <algorithm>

namespace {

constexpr int kColumns = 240;
constexpr int kRows = 320;

} // namespace

LCDControllerModel::LCDControllerModel() : memory(kColumns * kRows, 0), shown(kColumns * kRows, 0)
{
}

int LCDControllerModel::Transfer(uint8_t* data, size_t len)
{
    // Called under `mutex` by the SPI stand-in. Nothing is read back (all zero).
    const bool isData = dcLevel ? dcLevel() != 0 : true;
    // The line level was sampled once above, so a transfer is all commands or all data.
    for (size_t i = 0; i < len; ++i) {
        if (isData)
            OnData(data[i]);
        else
            OnCommand(data[i]);
        data[i] = 0;
    }
    bytesReceived += static_cast<long>(len);
    return 0;
}

void LCDControllerModel::OnCommand(uint8_t cmd)
{
    // Any command ends a running memory write and discards a pixel of which only the high byte has
    // arrived.
    writing = false;
    highByte = -1;
    current = cmd;
    params.clear();
    // Remembered so that, once the list is full, later data bytes are not appended to the last
    // stored command.
    recorded = commands.size() < kMaxRecordedCommands;
    if (recorded)
        commands.push_back(Command{cmd, {}});
    switch (cmd) {
    case 0x10: sleeping = true; break;
    case 0x11: sleeping = false; break;
    case 0x28: displayOn = false; break;
    case 0x29: displayOn = true; break;
    case 0x2C:
        writing = true;
        x = colStart;
        y = pageStart;
        break;
    default: break;
    }
}

void LCDControllerModel::OnData(uint8_t byte)
{
    if (writing) {
        if (highByte < 0) {
            highByte = byte;
            return;
        }
        const uint16_t v = static_cast<uint16_t>((highByte << 8) | byte);
        highByte = -1;
        if (x >= 0 && x < kColumns && y >= 0 && y < kRows)
            memory[static_cast<size_t>(y) * kColumns + x] = v;
        // The position after the last column goes to the next page, and after the last page back
        // to the start. The full window takes 240 * 320 = 76800 pixels, or 153600 bytes.
        if (++x > colEnd) {
            x = colStart;
            if (++y > pageEnd) {
                y = pageStart;
                // Copies the whole memory, so a smaller window updates its part and keeps the rest
                // of the picture.
                shown = memory;
                ++framesCompleted;
            }
        }
        return;
    }
    if (current < 0)
        return;
    params.push_back(byte);
    if (recorded)
        commands.back().data.push_back(byte);
    const std::vector<uint8_t>& d = params;
    // The window changes only when the fourth byte arrives. Bytes 0x00 0x00 0x00 0xEF give columns
    // 0 to 239, and larger values are clamped to the panel.
    if (current == 0x2A && d.size() == 4) {
        colStart = std::min((d[0] << 8) | d[1], kColumns - 1);
        colEnd = std::min((d[2] << 8) | d[3], kColumns - 1);
    } else if (current == 0x2B && d.size() == 4) {
        pageStart = std::min((d[0] << 8) | d[1], kRows - 1);
        pageEnd = std::min((d[2] << 8) | d[3], kRows - 1);
    } else if (current == 0x36 && d.size() == 1) {
        madctl = d[0];
    } else if (current == 0x3A && d.size() == 1) {
        pixelFormat = d[0];
    }
}

std::vector<uint8_t> LCDControllerModel::FrameRGBA()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> out(320 * 240 * 4, 0);
    const bool visible = displayOn && !sleeping;
    for (int r = 0; r < 240; ++r) {
        for (int c = 0; c < 320; ++c) {
            uint8_t* px = &out[(static_cast<size_t>(r) * 320 + c) * 4];
            px[3] = 255;
            if (!visible)
                continue;
            // Turns the upright panel into a landscape image: the top left pixel comes from column
            // 0 of row 319, index 76560.
            const uint16_t v = shown[static_cast<size_t>(319 - c) * kColumns + r];
            const int red = (v >> 11) & 0x1F;
            const int green = (v >> 5) & 0x3F;
            const int blue = v & 0x1F;
            // Scales to 0..255 with rounding by adding about half the divisor: red 31 gives 255
            // and red 16 gives 132.
            px[0] = static_cast<uint8_t>((red * 255 + 15) / 31);
            px[1] = static_cast<uint8_t>((green * 255 + 31) / 63);
            px[2] = static_cast<uint8_t>((blue * 255 + 15) / 31);
        }
    }
    return out;
}

long LCDControllerModel::FramesCompleted()
{
    std::lock_guard<std::mutex> lock(mutex);
    return framesCompleted;
}

std::vector<LCDControllerModel::Command> LCDControllerModel::Commands()
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
}
