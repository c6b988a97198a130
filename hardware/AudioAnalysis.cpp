#include "hardware/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kTwoPiFloat = 6.2831853f;
// The bin width the bar boundaries were laid out with (a 44.1 kHz grid; the capture runs at
// 48 kHz, and the boundaries are kept as they are).
constexpr double kDividerBinWidth = 21.533203;

// A peak-hold's fall by one block's `speed`, never below 0.
double Fall(double hold, float speed)
{
    return hold < speed ? 0.0 : hold - speed;
}

} // namespace

AudioAnalysis::AudioAnalysis()
{
    for (int i = 0; i < kPoints; ++i) {
        const float angle = static_cast<float>(i) * kTwoPiFloat;
        windowHanning[i] = (1.0f - std::cos(angle / static_cast<float>(kPoints - 1))) / 2.0f;
    }
    bin_dividers = BuildBinDividers();
    fft_in = static_cast<double*>(fftw_malloc(sizeof(double) * kPoints));
    fft_out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * kPoints));
    // Planned by FFTW's estimate: measuring costs a fifth of a second of start-up for a
    // transform of 2048 points that either plan computes in microseconds.
    plan = fftw_plan_dft_r2c_1d(kPoints, fft_in, fft_out, FFTW_ESTIMATE);
    std::fill(fft_in, fft_in + kPoints, 0.0);
    std::memset(fft_out, 0, sizeof(fftw_complex) * kPoints);
}

AudioAnalysis::~AudioAnalysis()
{
    fftw_destroy_plan(plan);
    fftw_free(fft_out);
    fftw_free(fft_in);
}

uint16_t AudioAnalysis::AudioCV(int32_t s)
{
    int v = Sample12(s);
    v = std::max(v, 12) - 12;
    return static_cast<uint16_t>(static_cast<int>(v * 1.003));
}

std::vector<int> AudioAnalysis::BuildBinDividers()
{
    std::vector<int> dividers;
    int b = 0;
    for (int k = 0; k <= 10; ++k) {
        const float exponent = 1.0f + 3.0f * static_cast<float>(k) / 10.0f;
        const int f = static_cast<int>(2.0f * std::pow(10.0f, exponent));
        while ((b + 1) * kDividerBinWidth < f)
            ++b;
        if (b > 0)
            dividers.push_back(b++);
    }
    return dividers;
}

void AudioAnalysis::Analyse(const int32_t* block, const AudioResults& out, float speed)
{
    *out.sndFrameCnt += 1;
    if (*out.sndFrameCnt <= 1)
        std::fill(out.screen_dataMemory, out.screen_dataMemory + 256 * 256, 0xFF000000u);
    fftNewestHalf = fftNewestHalf ? 0 : 1;
    StoreFrames(block, out);
    if (!primed) {
        // The first block fills both halves: an empty older half would put a step from 0 to
        // the signal into the transform, a burst over the whole spectrum that the holds and
        // the FREQ slots would carry for seconds after start-up.
        const int newest = fftNewestHalf ? kFrames : 0;
        std::copy(fftArray + newest, fftArray + newest + kFrames, fftArray + (kFrames - newest));
        primed = true;
    }
    PrepareInput();
    fftw_execute(plan);
    Spectrum(out, speed);
}

void AudioAnalysis::StoreFrames(const int32_t* block, const AudioResults& out)
{
    const int newest = fftNewestHalf ? kFrames : 0;
    for (int m = 0; m < kFrames; ++m) {
        const int32_t L = block[2 * m];
        const int32_t R = block[2 * m + 1];
        const uint8_t l8 = Sample8(L);
        const uint8_t r8 = Sample8(R);
        out.vXYArray[4 * m] = static_cast<float>(l8) / 255.0f;
        out.vXYArray[4 * m + 1] = static_cast<float>(r8) / 255.0f;
        fftArray[newest + m] = SampleUnit(L);
        if (m < out.screenWidth) {
            out.screen_dataA[m] = 0xFF000000u | l8;
            if (out.screen_dataB)
                out.screen_dataB[m] = 0xFF000000u | r8;
        }
        out.screen_dataMemory[r8 * 256 + l8] = 0xFF0000FFu;
    }
}

void AudioAnalysis::PrepareInput()
{
    // Older half first, then the newer one: the transform sees two blocks in time order.
    const int older = fftNewestHalf ? 0 : kFrames;
    const int newer = fftNewestHalf ? kFrames : 0;
    std::copy(fftArray + older, fftArray + older + kFrames, fft_in);
    std::copy(fftArray + newer, fftArray + newer + kFrames, fft_in + kFrames);
    float sum = 0.0f;
    for (int i = 0; i < kPoints; ++i)
        sum += static_cast<float>(fft_in[i]);
    const float mean = sum / static_cast<float>(kPoints);
    for (int i = 0; i < kPoints; ++i)
        fft_in[i] = (fft_in[i] - mean) * windowHanning[i];
}

void AudioAnalysis::Spectrum(const AudioResults& out, float speed)
{
    double* fb = out.fft_buffer;
    double* fb2 = out.fft_buffer2;
    float barMax = 0.0f;
    int bar = 0;
    size_t d = 1;
    double bandMax[3] = {0.0, 0.0, 0.0};
    for (int b = 1; b < kFrames; ++b) {
        const double a = 2.0 * std::hypot(fft_out[b][0], fft_out[b][1]) / kPoints;
        double dB = a < 0.0001 ? -50.0 : 20.0 * std::log10(a);
        dB = std::clamp(dB, -50.0, 0.0);
        const double v = (dB + 50.0) / 50.0;
        if (b < 720) {
            fb2[b] = v;
            fb2[720 + b] = fb2[720 + b] * (1.0 - smooth) + smooth * v;
        }
        barMax = std::max(barMax, static_cast<float>(v));
        if (d < bin_dividers.size() && b == bin_dividers[d]) {
            fb[bar] = barMax;
            barMax = 0.0f;
            double& hold = fb[10 + bar];
            hold = fb[bar] >= hold - speed ? fb[bar] : Fall(hold, speed);
            ++bar;
            ++d;
        }
        for (int j = 0; j < 3; ++j)
            if (band_start[j] <= b && b <= band_end[j] && v > bandMax[j])
                bandMax[j] = v;
    }
    for (int j = 0; j < 3; ++j) {
        fb[20 + j] = bandMax[j];
        double& hold = fb[30 + j];
        hold = bandMax[j] > hold ? bandMax[j] : Fall(hold, speed);
        fb[40 + j] = fb[40 + j] * (1.0 - smooth) + fb[20 + j] * smooth;
    }
}
