// The analysis of one captured audio block: 1024 stereo frames of signed 32-bit samples in,
// the waveform row, the XY dot image, the XY vertices, the per-bin spectrum levels, nine
// peak-held bars and three peak-held bands out.
//
// Threads: one analysis belongs to the audio thread. Analyse writes the results it is handed;
// the caller holds wiringPi lock 1 around it, because the nodes and the menu read the same
// arrays under that lock. The FFT plan is made once by the constructor (FFTW's planner is not
// thread-safe; construct analyses on one thread at a time) and only executed per block, so a
// block allocates nothing.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <vector>

// Where one block's results go (the hardware object's shared arrays, or a benchmark's own).
struct AudioResults {
    double* fft_buffer = nullptr;         // [60]
    double* fft_buffer2 = nullptr;        // [1440]
    float* vXYArray = nullptr;            // [4096]
    uint32_t* screen_dataA = nullptr;     // [screenWidth], left channel
    uint32_t* screen_dataB = nullptr;     // [screenWidth], right channel (may be null)
    int screenWidth = 0;
    uint32_t* screen_dataMemory = nullptr;  // [256 * 256]
    int* sndFrameCnt = nullptr;
};

class AudioAnalysis {
public:
    static constexpr int kFrames = 1024;        // stereo frames per block
    static constexpr int kPoints = 2 * kFrames;  // FFT length
    static constexpr int kBars = 9;

    AudioAnalysis();
    ~AudioAnalysis();
    AudioAnalysis(const AudioAnalysis&) = delete;
    AudioAnalysis& operator=(const AudioAnalysis&) = delete;

    // Sample conversions. The offset of 2^31 is added in unsigned arithmetic: a signed sum
    // overflows for every non-negative sample.
    static uint8_t Sample8(int32_t s) { return static_cast<uint8_t>(Biased(s) >> 24); }
    static uint16_t Sample12(int32_t s) { return static_cast<uint16_t>(Biased(s) >> 20); }
    static double SampleUnit(int32_t s) { return static_cast<double>(Biased(s) >> 8) / 16777215.0; }
    // The audio CV of one sample: the 12-bit value less the converter's offset, scaled.
    static uint16_t AudioCV(int32_t s);

    // The bar boundaries (FFT bins), from eleven log-spaced frequencies.
    static std::vector<int> BuildBinDividers();

    // Analyses `block` (kFrames interleaved left/right frames) into `out`: clears the XY image
    // on the first block after its reader reset the count, then the images, the vertices and
    // the spectrum. `speed` is the fall of every peak-hold per block.
    void Analyse(const int32_t* block, const AudioResults& out, float speed);

    float smooth = 0.05f;
    int fftNewestHalf = 1;
    bool primed = false;  // a first block has filled both halves of fftArray
    double fftArray[kPoints] = {};
    float windowHanning[kPoints];
    std::vector<int> bin_dividers;
    int band_start[3] = {1, 12, 187};
    int band_end[3] = {11, 186, 933};

    // The FFT alone on the current input (the benchmark's reference).
    void ExecuteFFT() { fftw_execute(plan); }

private:
    static uint32_t Biased(int32_t s) { return static_cast<uint32_t>(s) + 0x80000000u; }
    void StoreFrames(const int32_t* block, const AudioResults& out);
    void PrepareInput();
    void Spectrum(const AudioResults& out, float speed);

    double* fft_in = nullptr;
    fftw_complex* fft_out = nullptr;
    fftw_plan plan = nullptr;
};
