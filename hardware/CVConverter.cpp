/*
 * Turns SPI replies into smoothed channel values that other threads can read. Init prepares the
 * command words, opens the device and primes it, and has to come before reading, since conversions
 * send those words. Read and ReadAll then go through ConvertWords, which decodes the replies and
 * hands them to Store, and Store publishes the values that Get returns. A failed transfer leads to
 * Recover; once that gives up, the missing flag diverts reads to RetryMissing until the device
 * answers.
 */
#include "hardware/CVConverter.h"

#include "core/UserWarning.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

CVConverter::CVConverter(const std::atomic<int>* slewActive, const std::atomic<float>* slewAmount)
    : slewActive(slewActive), slewAmount(slewAmount)
{
    // Before C++20 a default-constructed atomic holds no defined value, so these stores make Get
    // return 0 until a reading arrives.
    for (int c = 0; c < kChannels; ++c) {
        ADC_CV[c] = 0;
        CURRENT_ADC_CV[c] = 0;
    }
}

void CVConverter::Init()
{
    for (int c = 0; c < kChannels; ++c) {
        // The channel fills bits 10 to 12, which are zero in 0x8310: channel 5 gives 0x9710, sent
        // as 0x97 then 0x10.
        const uint16_t word = static_cast<uint16_t>(0x8310 | (c << 10));
        ADC_CV_OUT[2 * c] = static_cast<uint8_t>(word >> 8);
        ADC_CV_OUT[2 * c + 1] = static_cast<uint8_t>(word & 0xFF);
    }
    OpenDevice();
    // ReadAll sends all eight words as one message.
    if (FD_ADC_CV.IsOpen())
        FD_ADC_CV.CheckMessageSize(2 * kChannels, 2, "the CV converter");
    if (!Prime())
        Recover();
}

void CVConverter::OpenDevice()
{
    // The set-up results are not needed: a device that does not work fails its transfers.
    FD_ADC_CV.Open(devicePath, kSpeedHz, kMode, kBitsPerWord);
    FD_ADC_CV.delayUsecs = kDelayUsecs;
    static const uint8_t ones[2] = {0xFF, 0xFF};
    FD_ADC_CV.Send(ones, 2, 2);
    FD_ADC_CV.Send(ones, 2, 2);
}

// Runs four rounds of eight channels, one word per transfer. At first start this uses 32 of the 64
// raw conversions; after a later re-opening wait is not refilled.
bool CVConverter::Prime()
{
    for (int i = 0; i < kPrimingConversions; ++i)
        if (!Convert())
            return false;
    return true;
}

void CVConverter::Read()
{
    if (missing && !RetryMissing()) {
        std::this_thread::sleep_for(missingPace);
        return;
    }
    if (!Convert())
        Recover();
}

bool CVConverter::ReadAll()
{
    if (missing && !RetryMissing()) {
        std::this_thread::sleep_for(missingPace);
        return false;
    }
    // Cleared after the retry, because its priming conversions can set the flag too.
    moved = false;
    if (!ConvertWords(kChannels))
        Recover();
    return moved;
}

// With the default pause the attempts wait 20, 40 and 60 ms, so the calling thread is held at
// least 120 ms before the converter counts as missing.
void CVConverter::Recover()
{
    // Iterative, never recursive: each attempt closes the old descriptor before opening anew.
    for (int attempt = 1; attempt <= kMaxReopenings; ++attempt) {
        FD_ADC_CV.Close();
        std::this_thread::sleep_for(retryPause * attempt);
        ++reopenings;
        OpenDevice();
        if (Prime())
            return;
    }
    FD_ADC_CV.Close();
    missing = true;
    lastRetry = clock();
    UserWarning({"CV converter lost", "CV 3-5, joystick, knobs held"});
}

bool CVConverter::RetryMissing()
{
    const auto now = clock();
    if (now - lastRetry < missingRetry)
        return false;
    // Stamped before the attempt, so a failed one also waits out the full interval.
    lastRetry = now;
    ++reopenings;
    OpenDevice();
    if (!Prime()) {
        FD_ADC_CV.Close();
        return false;
    }
    missing = false;
    UserWarning({"CV converter back"});
    return true;
}

bool CVConverter::ConvertWords(int count)
{
    count = std::clamp(count, 1, kChannels);
    uint8_t message[2 * kChannels];
    for (int i = 0; i < count; ++i) {
        // Only looks ahead: ADC_CV_PTR advances after a successful transfer, so a failed message
        // is asked again from the same channel.
        const int p = (ADC_CV_PTR + i) % kChannels;
        message[2 * i] = ADC_CV_OUT[2 * p];
        message[2 * i + 1] = ADC_CV_OUT[2 * p + 1];
    }
    if (FD_ADC_CV.TransferWords(message, 2 * static_cast<size_t>(count), 2) < 0)
        return false;

    for (int i = 0; i < count; ++i) {
        const int p = ADC_CV_PTR;
        uint8_t* reply = &ADC_CV_IN[2 * p];
        reply[0] = message[2 * i];
        reply[1] = message[2 * i + 1];
        // Reply bytes 0x2A 0xBC mean channel 2, value 0xABC = 2748.
        const int channel = reply[0] >> 4;
        const int value = ((reply[0] & 0x0F) << 8) | reply[1];
        if (channel < kChannels) {
            // Must come before Store, which overwrites the previous reading compared here.
            moved = moved || std::abs(value - CURRENT_ADC_CV[channel].load()) > kQuietUnits;
            Store(channel, value);
        } else
            ++droppedReplies;

        // A round of eight commands shares one history column, so the column advances only after
        // the last channel.
        if (p == kChannels - 1) {
            ADC_CV_PTR = 0;
            ADC_CV_HIST_PTR = static_cast<uint8_t>((ADC_CV_HIST_PTR + 1) % kHistory);
        } else {
            ADC_CV_PTR = static_cast<uint8_t>(p + 1);
        }
    }
    return true;
}

void CVConverter::Store(int c, int v)
{
    CURRENT_ADC_CV[c] = static_cast<uint16_t>(v);
    RAW_ADC_CV[c][ADC_CV_HIST_PTR] = static_cast<uint16_t>(v);

    int r = v;
    if (wait != 0) {
        --wait;
        slewed[c] = r;
    } else {
        int sum = 0;
        for (int i = 0; i < kHistory; ++i)
            sum += RAW_ADC_CV[c][i];
        const int mean = sum / kHistory;
        const int last = ADC_CV_LASTVAL[c];
        // From 1000 toward a mean of 1800 the step is 100; integer division makes a gap under 8 no
        // step.
        r = last + (mean - last) / 8;
        if (c >= 2 && c <= 4 && slewActive[c].load() != 0) {
            // The slew runs on a fractional state: on whole units its small steps would
            // truncate to nothing and the value would stop short of the input (or, at the
            // larger amounts, never move upward at all).
            const double s = SlewFactor(slewAmount[c].load());
            slewed[c] = (1.0 - s) * r + slewed[c] * s;
            r = static_cast<int>(slewed[c]);
        } else {
            // Keeps the state level with the output, so a slew switched on later starts from the
            // current value.
            slewed[c] = r;
        }
    }
    ADC_CV[c] = static_cast<uint16_t>(r);
    ADC_CV_LASTVAL[c] = static_cast<uint16_t>(r);
}

int CVConverter::Get(int channel) const
{
    return channel >= 0 && channel < kChannels ? ADC_CV[channel].load() : 0;
}

// SlewCV(1000, 2000, 0.75) gives 500 + 750 = 1250; s = 0 returns next, s = 1 current.
int CVConverter::SlewCV(int current, int next, float s)
{
    const double sd = s;
    return static_cast<int>((1.0 - sd) * static_cast<double>(next) + static_cast<double>(current) * sd);
}

float CVConverter::SlewFactor(float amount)
{
    // Outside 0..1 the power would be of a negative number.
    amount = std::isfinite(amount) ? std::fmin(std::fmax(amount, 0.0f), 1.0f) : 0.0f;
    // Amount 0 gives factor 0, no slew; 0.5 gives about 0.988 and 1 about 0.998, so the input
    // keeps some weight.
    const float cube = std::pow(2.0f * amount, 3.0f);
    return std::pow(1.0f - 0.1f / (cube + 0.1f), 0.125f);
}
