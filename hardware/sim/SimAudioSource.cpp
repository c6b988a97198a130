/*
 * Produces 48 kHz stereo blocks from a chosen signal and answers capture calls with counts or
 * negative errno values, as a sound device would. The setters store signal and device state under
 * the mutex, and Wait, Read and Avail look at that state afresh on every call. How much can be
 * read is the wall time since Open minus the frames already accounted for, which FramesDue works
 * out for all three. Read then has Generate fill the caller's buffer, adding a per-channel offset
 * to the signal. Open must succeed before frames can be read.
 */
#include "hardware/sim/SimAudioSource.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

constexpr double kRate = 48000.0;
constexpr double kSineTwoPi = 6.283185307179586;
// A WAV file larger than this is not a test signal.
constexpr std::uintmax_t kMaxWavBytes = 64u << 20;

// Little-endian. The top byte is widened before its shift because 0x80 or more moved up 24 bits
// does not fit a signed int.
uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One PCM sample of `bytes` bytes, left-justified into 32 bits (8-bit WAV samples are unsigned).
int32_t WavSample(const unsigned char* p, int bytes)
{
    // The first byte is the lowest one: 24-bit bytes 56 34 12 are shifted by 8, 16 and 24 and give
    // 0x12345600.
    uint32_t v = 0;
    if (bytes == 1)
        return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80u) << 24);
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * (4 - bytes + i));
    return static_cast<int32_t>(v);
}

// Reads a PCM WAV file into interleaved stereo frames. "" or what is wrong with it.
std::string ReadWav(const std::string& path, std::vector<int32_t>& frames, double& rate)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return "no such file";
    // When the size cannot be read, file_size returns the largest uintmax_t, so that failure ends
    // here as well.
    if (std::filesystem::file_size(path, ec) > kMaxWavBytes)
        return "the file is too large for a test signal";
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return "not a WAV file";
    int channels = 0, bits = 0;
    const unsigned char* data = nullptr;
    size_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t size = Le32(&d[at + 4]);
        const size_t body = at + 8;
        // Compared by subtraction, which cannot wrap because the loop condition keeps body within
        // d.size().
        if (size > d.size() - body)
            return "a chunk runs past the end of the file";
        // The fields read below reach up to byte 15 of the chunk, hence the minimum of 16.
        if (std::memcmp(&d[at], "fmt ", 4) == 0 && size >= 16) {
            const uint16_t format = Le16(&d[body]);
            if (format != 1 && format != 0xFFFE)
                return "not PCM";
            channels = Le16(&d[body + 2]);
            rate = Le32(&d[body + 4]);
            bits = Le16(&d[body + 14]);
        } else if (std::memcmp(&d[at], "data", 4) == 0) {
            // Only remembered here; samples are decoded after the loop, so "fmt " and "data" may
            // come in either order.
            data = &d[body];
            dataBytes = size;
        }
        // Chunks are padded to an even length: a 5-byte body is followed by one pad byte, so the
        // next header is 6 bytes on.
        at = body + size + (size & 1);
    }
    if (channels < 1 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) || rate < 1000 || rate > 384000)
        return "unsupported format (PCM 8, 16, 24 or 32 bits at 1000..384000 Hz)";
    const int bytes = bits / 8;
    const size_t frameBytes = static_cast<size_t>(bytes) * channels;
    // Whole frames only; the division drops a partial one at the end. 16-bit stereo has 4 bytes a
    // frame, so 1003 bytes give 250 frames.
    const size_t count = data ? dataBytes / frameBytes : 0;
    if (count == 0)
        return "no samples";
    frames.resize(count * 2);
    for (size_t f = 0; f < count; ++f) {
        const unsigned char* p = data + f * frameBytes;
        frames[2 * f] = WavSample(p, bytes);
        // Mono is copied to both sides. Channels past the second are skipped, since p advances by
        // the whole frame.
        frames[2 * f + 1] = channels > 1 ? WavSample(p + bytes, bytes) : frames[2 * f];
    }
    return std::string();
}

int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

SimAudioSource::SimAudioSource() = default;
SimAudioSource::~SimAudioSource() = default;

void SimAudioSource::SetSilence()
{
    std::lock_guard<std::mutex> lock(mutex);
    signal = Signal::Silence;
}

void SimAudioSource::SetSine(double hz, double level)
{
    std::lock_guard<std::mutex> lock(mutex);
    signal = Signal::Sine;
    sineHz = hz;
    sineLevel = std::clamp(level, 0.0, 1.0);
}

std::string SimAudioSource::SetWav(const std::string& path)
{
    // The file is read and decoded before the mutex is taken, so the audio thread does not wait
    // for the disk. An error returns before any member has changed.
    std::vector<int32_t> frames;
    double rate = kRate;
    const std::string err = ReadWav(path, frames, rate);
    if (!err.empty())
        return err;
    std::lock_guard<std::mutex> lock(mutex);
    wav = std::move(frames);
    wavRate = rate;
    wavPos = 0.0;
    signal = Signal::Wav;
    return std::string();
}

void SimAudioSource::SetPlugged(bool on)
{
    // `open` is left alone: an unplugged device still counts as open, Wait calls it ready, and
    // Read then delivers the -ENODEV.
    std::lock_guard<std::mutex> lock(mutex);
    plugged = on;
}

void SimAudioSource::SetDC(int channel, float level)
{
    if (channel < 0 || channel > 1)
        return;
    // The 12-bit value whose audio CV (v - 12) * 1.003 is level * 4091, at the middle of its step.
    const double cv = std::clamp(static_cast<double>(level), 0.0, 1.0) * 4091.0;
    // Level 0.5 gives cv 2045.5, which becomes 2040 + 12 = 2052; that is 4 steps of 2^20 above the
    // middle (2048), plus half a step: 4718592. Levels below about one half therefore give
    // negative offsets.
    const long v12 = std::clamp(std::lround(std::ceil(cv / 1.003)) + 12, 0L, 4095L);
    const int64_t sample = (static_cast<int64_t>(v12) << 20) - (int64_t(1) << 31) + (int64_t(1) << 19);
    std::lock_guard<std::mutex> lock(mutex);
    // Zero needs its own case: the formula would give step 12, an offset close to negative full
    // scale.
    dc[channel] = level == 0.0f ? 0 : static_cast<int32_t>(sample);
}

std::string SimAudioSource::openedDevice()
{
    std::lock_guard<std::mutex> lock(mutex);
    return device;
}

std::string SimAudioSource::Open(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++opens;
    // The simulated card is card 1, the one the card list names.
    if (!plugged || name != "hw:1,0")
        return "cannot open audio device " + name + " (No such device)";
    open = true;
    device = name;
    // Restarting the clock and the count together makes a reopened device begin without a backlog.
    start = Clock::now();
    framesRead = 0;
    return std::string();
}

void SimAudioSource::Close()
{
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
}

bool SimAudioSource::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return open;
}

long SimAudioSource::FramesDue()
{
    // The caller must hold the mutex, as this reads `start` and may move framesRead forward.
    if (stalled)
        return 0;
    if (!paced)
        return 1024;
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // If 10000 frames are due, 5904 are written off as read and 4096 remain.
    long long due = static_cast<long long>(secs * kRate) - framesRead;
    if (due > 4 * 1024) {
        // A capture thread that fell far behind finds the device overrun (a real ring holds
        // only a few blocks); the backlog beyond that is lost.
        framesRead += due - 4 * 1024;
        due = 4 * 1024;
    }
    // The difference can be negative, because reads made while `paced` was clear were counted too.
    return static_cast<long>(std::max<long long>(due, 0));
}

int SimAudioSource::Wait(int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Like a real capture device, the wait ends when a block is due rather than checking
        // every millisecond: one wake-up per block. Stalled or unpaced sources, and the
        // script's changes, are looked at again every few milliseconds.
        auto nap = std::chrono::microseconds(5000);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!open)
                return -EBADFD;
            const long due = FramesDue();
            // A missing or failing device also counts as ready, so that the caller goes on to Read
            // and gets the error there.
            if (!plugged || failReads > 0 || due >= 1024)
                return 1;
            // With 900 frames due, 124 are missing, which is 2583 us, so the nap is 2683 us. With
            // none due the 5000 us limit applies. The lock is released before sleeping, so setters
            // and Close can get in.
            if (paced && !stalled)
                nap = std::min(nap, std::chrono::microseconds(100 + static_cast<long long>((1024 - due) * 1e6 / kRate)));
        }
        const auto now = Clock::now();
        if (now >= until)
            return 0;
        std::this_thread::sleep_for(std::min<Clock::duration>(nap, until - now));
    }
}

long SimAudioSource::Read(int32_t* interleaved, long frames)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++reads;
    if (!open)
        return -EBADFD;
    if (!plugged)
        return -ENODEV;
    if (failReads > 0) {
        --failReads;
        return -EIO;
    }
    // May be less than a block: whatever is due is handed out, up to the caller's limit.
    const long n = std::min(frames, FramesDue());
    if (n <= 0)
        return -EAGAIN;
    Generate(interleaved, n);
    framesRead += n;
    return n;
}

long SimAudioSource::Avail()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!open)
        return -EBADFD;
    if (!plugged)
        return -ENODEV;
    return paced ? FramesDue() : 0;
}

int SimAudioSource::Recover(int err)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++recovers;
    return plugged && open ? 0 : err;
}

void SimAudioSource::Generate(int32_t* out, long frames)
{
    for (long f = 0; f < frames; ++f) {
        int32_t l = 0, r = 0;
        if (signal == Signal::Sine) {
            l = r = static_cast<int32_t>(std::lround(std::sin(phase) * sineLevel * 2147483647.0));
            // The phase carries over between calls, so consecutive blocks join without a jump. At
            // 1000 Hz a cycle takes 48 frames.
            phase = std::fmod(phase + kSineTwoPi * sineHz / kRate, kSineTwoPi);
        } else if (signal == Signal::Wav && !wav.empty()) {
            const size_t at = static_cast<size_t>(wavPos) % (wav.size() / 2);
            l = wav[2 * at];
            r = wav[2 * at + 1];
            // Resamples by stepping, without interpolation: a 24000 Hz file advances 0.5 and plays
            // each frame twice, a 96000 Hz file advances 2 and skips every second one.
            wavPos = std::fmod(wavPos + wavRate / kRate, static_cast<double>(wav.size() / 2));
        }
        // The offset is added to silence too. The sum is formed in 64 bits, since two 32-bit
        // values can overflow before they are clamped.
        out[2 * f] = Saturate(static_cast<int64_t>(l) + dc[0]);
        out[2 * f + 1] = Saturate(static_cast<int64_t>(r) + dc[1]);
    }
}
