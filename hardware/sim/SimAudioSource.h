// The simulator's audio input: a capture device that answers the capture thread's calls with
// a signal the sim script chooses, so the blocks go through the real capture loop and the real
// analysis.
//
//   audio silence                 all samples 0
//   audio sine <hz> <level>       the same sine on both channels, level 0..1 of full scale
//   audio wav <file.wav>          a PCM WAV file (8, 16, 24 or 32 bits, mono or stereo, any
//                                 rate), looped; a relative path is taken from the script's
//                                 folder. A file that cannot be used leaves the signal as it
//                                 was, with a warning.
//   audio unplug | plug           the device vanishes (reads fail, reopening fails) / returns
//
// Pacing: while `paced` is set (the running program), a block of 1024 frames becomes ready
// every 1024 / 48000 s of wall time, like the real device; tests clear it, and every wait then
// answers at once. A cleared pace never builds a backlog.
//
// Threads: the script's handlers run on the main thread and the capture calls on the audio
// thread; the signal and the device state are guarded by `mutex`.
#pragma once

#include "hardware/AudioCapture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class SimAudioSource : public AudioCapture {
public:
    SimAudioSource();
    ~SimAudioSource() override;

    // What the script's actions call.
    void SetSilence();
    void SetSine(double hz, double level);
    // "" when the file is in use, else why it is not.
    std::string SetWav(const std::string& path);
    void SetPlugged(bool plugged);
    // A DC offset on channel 0 (left) or 1 (right), so that the audio CV reads about
    // level * 4091 ("CV 1X" / "CV 2Y" about `level`); 0 gives no offset.
    void SetDC(int channel, float level);

    std::atomic<bool> paced{true};
    // A device that stays open but never delivers a frame.
    std::atomic<bool> stalled{false};
    // Reads that fail with -EIO before the source delivers again (a flaky device).
    std::atomic<int> failReads{0};
    // What the capture thread did to the model.
    std::atomic<int> opens{0};
    std::atomic<int> reads{0};
    std::atomic<int> recovers{0};
    std::string openedDevice();

    std::string Open(const std::string& device) override;
    void Close() override;
    bool IsOpen() const override;
    int Wait(int timeoutMs) override;
    long Read(int32_t* interleaved, long frames) override;
    long Avail() override;
    int Recover(int err) override;

private:
    enum class Signal { Silence, Sine, Wav };
    using Clock = std::chrono::steady_clock;

    long FramesDue();
    void Generate(int32_t* interleaved, long frames);

    mutable std::mutex mutex;
    Signal signal = Signal::Silence;
    double sineHz = 0.0, sineLevel = 0.0, phase = 0.0;
    std::vector<int32_t> wav;  // interleaved stereo frames
    double wavRate = 48000.0, wavPos = 0.0;
    bool plugged = true;
    int32_t dc[2] = {0, 0};
    bool open = false;
    std::string device;
    Clock::time_point start;
    long long framesRead = 0;
};
