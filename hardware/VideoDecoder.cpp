/*
 * Programs the video decoder over I2C and switches its input. Program resets the chip, fills the
 * primary map, the second map and the rest of the primary map, then ends in SetInput. All writes
 * go through one handle to the slave selected last, so the order of selections decides which map a
 * register number means.
 */
#include "hardware/VideoDecoder.h"

#include "core/Utils.h"
#include "platform/Threads.h"

#include <cstdio>

std::string VideoDecoder::Open()
{
    if (!FD_VIDEOIN.Open(busPath, kAddress))
        return "the video decoder (" + busPath + " address 0x21) cannot be opened (" + FD_VIDEOIN.openFailure + ")";
    return std::string();
}

std::string VideoDecoder::SelectPrimary()
{
    if (!FD_VIDEOIN.SelectSlave(kAddress))
        return "the video decoder (" + busPath + " address 0x21) cannot be selected";
    return std::string();
}

// A failed write is counted and the sequence goes on, so the returned error strings cover only
// opening and selecting. The quiet flag drops the message, not the count.
void VideoDecoder::Write(int reg, int value, bool quiet)
{
    if (FD_VIDEOIN.WriteByteData(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)) >= 0)
        return;
    ++failedWrites;
    if (!quiet)
        printd("video decoder: write of register 0x%02x at 0x%02x failed\n", reg, FD_VIDEOIN.address);
}

std::string VideoDecoder::Program(int select)
{
    // Reset, then give the decoder time to come back.
    Write(0x0F, 0x80, true);
    delay(10);
    std::string err = SelectPrimary();
    if (!err.empty())
        return err;

    static const uint8_t primary[][2] = {{0x0F, 0x00}, {0x00, 0x0C}, {0x0E, 0x80}, {0x9C, 0x00},
                                         {0x9C, 0xFF}, {0x0E, 0x00}, {0xFD, 0x84}, {0xFE, 0x88}};
    for (const auto& w : primary)
        Write(w[0], w[1]);

    // The second map (its address 0x44 was just given to the decoder, shifted left, as 0x88).
    FD_VIDEOIN.SelectSlave(kSecondMap);
    static const uint8_t second[][2] = {{0xDE, 0x02}, {0xD2, 0xF7}, {0xD8, 0x65}, {0xE0, 0x09},
                                        {0x2C, 0x00}, {0x1F, 0x80}, {0x00, 0x00}};
    for (const auto& w : second)
        Write(w[0], w[1]);

    // The maps share register numbers: 0x2C gets 0x00 in the second map and 0x8C below, so the
    // primary slave must be selected again first.
    FD_VIDEOIN.SelectSlave(kAddress);
    static const uint8_t tail[][2] = {{0x02, 0x34}, {0x04, 0xB1}, {0x2C, 0x8C}, {0x2F, 0xF0},
                                      {0x30, 0x00}, {0x14, 0x14}, {0x17, 0x09}};
    for (const auto& w : tail)
        Write(w[0], w[1]);

    return SetInput(select);
}

std::string VideoDecoder::SetInput(int select)
{
    std::string err = SelectPrimary();
    if (!err.empty())
        return err;
    // Any value other than 1 selects input 2.
    Write(0x00, select == 1 ? 0x03 : 0x0C);
    Write(0x0E, 0x80);
    Write(0x9C, 0x00);
    Write(0x9C, 0xFF);
    Write(0x0E, 0x00);
    return std::string();
}
