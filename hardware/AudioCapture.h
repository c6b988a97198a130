// The audio input's capture device: the ALSA PCM calls the capture thread makes, as one
// interface. `AlsaCapture` makes them (on the Pi, and here against any ALSA device such as
// "null"); the simulator's source (hardware/sim/SimAudioSource.h) produces the same blocks
// from a script-chosen signal, so both reach the same analysis.
//
// Threads: Open and Close run on the start-up thread before the capture thread starts, or
// on the capture thread itself (reopening); every other call belongs to the capture thread.
#pragma once

#include <cstdint>
#include <string>

struct _snd_pcm;

class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    // snd_pcm_open(device, capture, non-blocking), then the hardware parameters: any
    // configuration, RW interleaved, S32_LE, 48000 Hz exactly, 2 channels; prepare; start.
    // "" on success, else what failed.
    virtual std::string Open(const std::string& device) = 0;
    // snd_pcm_close.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // snd_pcm_wait(timeoutMs): > 0 when frames (or an error) are waiting, 0 on timeout,
    // negative errno on failure.
    virtual int Wait(int timeoutMs) = 0;
    // snd_pcm_readi, non-blocking: frames read (up to `frames` stereo frames into
    // `interleaved`), or a negative errno: -EAGAIN nothing yet, -EPIPE an overrun,
    // -ENODEV / -EBADFD the device is gone.
    virtual long Read(int32_t* interleaved, long frames) = 0;
    // snd_pcm_avail: frames waiting, or a negative errno.
    virtual long Avail() = 0;
    // snd_pcm_recover(err, silent): 0 when the stream runs again.
    virtual int Recover(int err) = 0;
};

class AlsaCapture : public AudioCapture {
public:
    ~AlsaCapture() override;
    std::string Open(const std::string& device) override;
    void Close() override;
    bool IsOpen() const override { return capture_handle != nullptr; }
    int Wait(int timeoutMs) override;
    long Read(int32_t* interleaved, long frames) override;
    long Avail() override;
    int Recover(int err) override;

private:
    _snd_pcm* capture_handle = nullptr;
};
