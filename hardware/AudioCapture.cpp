#include "hardware/AudioCapture.h"

#include <alsa/asoundlib.h>

#include <cerrno>

AlsaCapture::~AlsaCapture()
{
    Close();
}

std::string AlsaCapture::Open(const std::string& device)
{
    Close();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: the capture thread waits with a timeout, so a silent or vanished device
    // never holds it past a cleared run flag.
    int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0)
        return "cannot open audio device " + device + " (" + snd_strerror(err) + ")";
    snd_pcm_hw_params_t* hw_params = nullptr;
    snd_pcm_hw_params_alloca(&hw_params);
    snd_pcm_hw_params_any(pcm, hw_params);
    snd_pcm_hw_params_set_access(pcm, hw_params, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw_params, SND_PCM_FORMAT_S32_LE);
    snd_pcm_hw_params_set_rate(pcm, hw_params, 48000, 0);
    snd_pcm_hw_params_set_channels(pcm, hw_params, 2);
    if ((err = snd_pcm_hw_params(pcm, hw_params)) < 0 || (err = snd_pcm_prepare(pcm)) < 0 ||
        (err = snd_pcm_start(pcm)) < 0) {
        snd_pcm_close(pcm);
        return "cannot start audio device " + device + " (" + snd_strerror(err) + ")";
    }
    capture_handle = pcm;
    return std::string();
}

void AlsaCapture::Close()
{
    if (capture_handle)
        snd_pcm_close(capture_handle);
    capture_handle = nullptr;
}

int AlsaCapture::Wait(int timeoutMs)
{
    return capture_handle ? snd_pcm_wait(capture_handle, timeoutMs) : -EBADFD;
}

long AlsaCapture::Read(int32_t* interleaved, long frames)
{
    return capture_handle ? static_cast<long>(snd_pcm_readi(capture_handle, interleaved, frames)) : -EBADFD;
}

long AlsaCapture::Avail()
{
    return capture_handle ? static_cast<long>(snd_pcm_avail(capture_handle)) : -EBADFD;
}

int AlsaCapture::Recover(int err)
{
    if (!capture_handle)
        return err;
    const int r = snd_pcm_recover(capture_handle, err, 1);
    // A recovered stream is prepared but not running; capture restarts it on the next read,
    // but only when it is started explicitly in non-blocking mode.
    if (r == 0 && snd_pcm_state(capture_handle) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(capture_handle);
    return r;
}
