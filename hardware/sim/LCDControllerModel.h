// Simulated LCD controller on the SPI bus (/dev/spidev2.0).
//
// Each byte sent is a command while the data/command pin (45) is low and data while it is
// high. The model follows the controller's commands: sleep out (0x11), display on (0x29) and
// off (0x28), column and page windows (0x2A, 0x2B, four data bytes each), memory write
// (0x2C, then RGB565 pixels, high byte first, filling the window column by column within
// each page, wrapping back to its start), and records every command with its data bytes
// except the pixel data. Its memory is 240 columns x 320 rows.
//
// When a memory write has filled the whole window the panel shows a new frame; FrameRGBA
// rebuilds it as the 320 x 240 image a person sees: image pixel (c, r) is panel position
// (x = r, y = 319 - c), and the 16-bit value's high 5 bits show as red, the middle 6 as
// green and the low 5 as blue. A panel that is asleep or switched off shows black.
#pragma once

#include "platform/sim/SimDevices.h"

#include <cstdint>
#include <functional>
#include <vector>

class LCDControllerModel : public SPIModel {
public:
    struct Command {
        uint8_t cmd;
        std::vector<uint8_t> data;
    };

    // Level of the data/command line at each byte (the pin bank's output, read by the bus call).
    std::function<int()> dcLevel;

    // ---- state (under `mutex`)
    std::vector<Command> commands;  // every command with its data, oldest first (capped)
    static constexpr size_t kMaxRecordedCommands = 4096;
    bool sleeping = true;
    bool displayOn = false;
    uint8_t madctl = 0;
    uint8_t pixelFormat = 0;
    int colStart = 0, colEnd = 239, pageStart = 0, pageEnd = 319;
    std::vector<uint16_t> memory;  // 240 x 320, index y * 240 + x
    std::vector<uint16_t> shown;   // the memory at the last completed frame
    long framesCompleted = 0;
    long bytesReceived = 0;

    LCDControllerModel();

    int Transfer(uint8_t* data, size_t len) override;

    // The current frame as a person sees it: 320 x 240 RGBA, rows top-down (takes the mutex).
    std::vector<uint8_t> FrameRGBA();
    long FramesCompleted();
    std::vector<Command> Commands();

private:
    void OnCommand(uint8_t cmd);
    void OnData(uint8_t byte);

    int current = -1;       // command whose data follows, -1 none
    std::vector<uint8_t> params;  // data bytes of the current command
    bool recorded = false;  // the current command is in `commands`
    bool writing = false;   // inside a memory write
    int x = 0, y = 0;       // memory write position
    int highByte = -1;      // first byte of a pixel, -1 none
};
