/*
 * Answers SPI transfers as the converter would, one conversion behind the command. The selected
 * channel carries over between words and transfers, while tests change levels and faults through
 * the locked setters.
 */
#include "hardware/sim/CVConverterModel.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

int CVConverterModel::Transfer(uint8_t* data, size_t len)
{
    if (transferDelayUs)
        std::this_thread::sleep_for(std::chrono::microseconds(transferDelayUs));
    // A failed transfer leaves the data and the selected channel untouched.
    if (failing || failNext > 0) {
        if (failNext > 0)
            --failNext;
        ++failedTransfers;
        return -1;
    }
    ++transfers;
    for (size_t at = 0; at + 1 < len; at += 2) {
        // The command is read first because the reply overwrites the same two bytes. Channel 2 at
        // level 2048 answers 0x28 0x00.
        const uint16_t word = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
        const int channel = replyChannel >= 0 ? replyChannel : selected;
        const uint16_t level = levels[selected];
        data[at] = static_cast<uint8_t>(((channel & 0x0F) << 4) | ((level >> 8) & 0x0F));
        data[at + 1] = static_cast<uint8_t>(level & 0xFF);
        if (word == 0xFFFF)
            ++dummyWords;
        // Selection follows the reply, which gives the one-word delay. A word of all ones selects
        // channel 7 too.
        if (word & 0x8000)
            selected = (word >> 10) & 0x07;
    }
    return 0;
}

bool CVConverterModel::SetLevel(int channel, int raw)
{
    if (channel < 0 || channel >= kChannels)
        return false;
    std::lock_guard<std::mutex> lk(mutex);
    levels[channel] = static_cast<uint16_t>(std::clamp(raw, 0, 4095));
    return true;
}

int CVConverterModel::Level(int channel)
{
    std::lock_guard<std::mutex> lk(mutex);
    return channel >= 0 && channel < kChannels ? levels[channel] : -1;
}

void CVConverterModel::SetFailing(bool fail)
{
    std::lock_guard<std::mutex> lk(mutex);
    failing = fail;
}

void CVConverterModel::SetReplyChannel(int channel)
{
    std::lock_guard<std::mutex> lk(mutex);
    replyChannel = channel;
}
