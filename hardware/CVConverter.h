// The panel's 8-channel, 12-bit SPI converter on /dev/spidev0.0: joystick Y and X (channels
// 0 and 1), CV inputs 3..5 (channels 2..4) and the three macro knobs (channels 5..7).
//
// Each conversion is one 2-byte full-duplex transfer: the command word 0x8310 | (c << 10),
// high byte first, asks for channel c; the reply carries a channel number in the upper four
// bits of its first byte and that channel's 12-bit value in the rest. The value is stored
// under the channel the reply names. Every channel keeps its last 16 raw readings; the
// smoothed value moves an eighth of the way toward their mean per conversion, with an
// optional slew on CV 3..5 (kept in fractions, so slow slews still arrive). The first 64 conversions after start pass the raw value, so the
// smoothed values start from real readings.
//
// A failed transfer closes the device, waits and opens it again, a few times with a growing
// pause; when it keeps failing the converter counts as missing: a warning on the LCD, the
// values keep their last readings, and Read paces its caller and tries the device again
// every missingRetry (as the audio input does), so an outage of any length ends by itself;
// the LCD says when the converter is back.
//
// Threads: Init runs once on the main thread before the worker threads exist; afterwards Read
// (and any recovery) runs on checkCV alone, which owns every field but the atomics. ADC_CV
// and CURRENT_ADC_CV are read by the main and display threads (16-bit atomics, no lock); the
// slew settings are the hardware object's atomics, written by the main thread.
#pragma once

#include "platform/SPIDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class CVConverter {
public:
    static constexpr int kChannels = 8;
    static constexpr int kHistory = 16;
    static constexpr int kWarmUp = 64;
    static constexpr int kPrimingConversions = 32;
    static constexpr uint32_t kSpeedHz = 5000000;
    static constexpr uint8_t kMode = 1;
    static constexpr uint8_t kBitsPerWord = 16;
    static constexpr uint16_t kDelayUsecs = 5;
    // Re-openings tried after a failed transfer before the converter counts as missing.
    static constexpr int kMaxReopenings = 3;

    std::string devicePath = "/dev/spidev0.0";
    // The first pause before re-opening; each further attempt waits one more of it.
    std::chrono::milliseconds retryPause{20};
    // How long Read waits once the converter is missing, so checkCV does not spin.
    std::chrono::microseconds missingPace{2000};
    // How often a missing converter is opened again.
    std::chrono::milliseconds missingRetry{500};
    // The clock the retries are timed by (tests replace it).
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

    SPIDevice FD_ADC_CV;
    uint8_t ADC_CV_OUT[2 * kChannels] = {};
    uint8_t ADC_CV_IN[2 * kChannels] = {};
    uint16_t RAW_ADC_CV[kChannels][kHistory] = {};
    std::atomic<uint16_t> ADC_CV[kChannels];
    uint16_t ADC_CV_LASTVAL[kChannels] = {};
    std::atomic<uint16_t> CURRENT_ADC_CV[kChannels];
    uint8_t ADC_CV_PTR = 0;
    uint8_t ADC_CV_HIST_PTR = 0;
    // Conversions still passed through raw; counts down to 0 and is never reset.
    uint16_t wait = kWarmUp;

    // Set while the converter does not answer (read from any thread).
    std::atomic<bool> missing{false};
    // Replies naming a channel above 7 (no working converter sends them); they are dropped.
    std::atomic<int> droppedReplies{0};
    // Re-openings made after failed transfers.
    std::atomic<int> reopenings{0};

    // `slewActive` and `slewAmount` are the five per-CV-input slew settings (entries 2..4
    // are used here); they must outlive the converter.
    CVConverter(const std::atomic<int>* slewActive, const std::atomic<float>* slewAmount);
    CVConverter(const CVConverter&) = delete;
    CVConverter& operator=(const CVConverter&) = delete;

    // Command words, opening and set-up (speed, 16-bit words, mode 1), two dummy words of
    // all ones, then 32 priming conversions. A converter that fails here is re-opened as
    // Read does.
    void Init();
    // One conversion of the next channel in turn.
    void Read();
    // One conversion of every channel, in turn from the next one, sent as one message: the
    // reading thread's pass. True when a channel moved by more than kQuietUnits since its
    // previous reading (a hand or a patched signal, not the converter's noise).
    bool ReadAll();
    static constexpr int kQuietUnits = 24;
    // The smoothed value of a channel (0 for a channel outside 0..7).
    int Get(int channel) const;

    // (1 - s) * next + current * s, truncated (computed in double from the inputs).
    static int SlewCV(int current, int next, float s);
    // The slew factor of an amount 0..1: (1 - 0.1 / ((2 * amount)^3 + 0.1))^0.125, in single
    // precision.
    static float SlewFactor(float amount);

private:
    const std::atomic<int>* slewActive;
    const std::atomic<float>* slewAmount;
    double slewed[kChannels] = {};  // the slew's fractional state per channel

    void OpenDevice();
    // One transfer and the storage of its reply; false when the transfer failed.
    bool Convert() { return ConvertWords(1); }
    // `count` conversions (1..8) of the channels in turn, as one message, and the storage of
    // their replies in order; false when the transfer failed.
    bool ConvertWords(int count);
    bool moved = false;  // set by ConvertWords, read and cleared by ReadAll
    // The priming conversions; false at the first failed transfer.
    bool Prime();
    // Re-opens the device until priming succeeds or the attempts run out (then: missing).
    void Recover();
    // While missing: one re-opening when missingRetry has passed since the last; true when
    // the converter answers again.
    bool RetryMissing();
    std::chrono::steady_clock::time_point lastRetry;
    void Store(int channel, int value);
};
