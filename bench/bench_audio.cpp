// One audio block's analysis: a captured block of 1024 stereo frames through AudioAnalysis
// (images, vertices, FFT input, the transform, per-bin levels, bars, bands and holds) against
// FFTW's transform alone on the same 2048 points. Both run on the same plan in one process.
//
// Prints the time per block of each and their ratio (analysis / transform). The work around
// the transform (1023 logarithms and magnitudes, the image writes) costs several times the
// transform itself; both stay far below the 21.3 ms a block lasts.
#include "hardware/AudioAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Fixture {
    AudioAnalysis analysis;
    std::vector<int32_t> block = std::vector<int32_t>(2 * AudioAnalysis::kFrames);
    double fft_buffer[60] = {};
    double fft_buffer2[1440] = {};
    float vXYArray[4096] = {};
    std::vector<uint32_t> screen = std::vector<uint32_t>(720);
    std::vector<uint32_t> xy = std::vector<uint32_t>(256 * 256);
    int frames = 0;
    AudioResults results;

    Fixture()
    {
        for (int m = 0; m < AudioAnalysis::kFrames; ++m) {
            const double s = 0.5 * std::sin(2 * M_PI * 1031.25 * m / 48000.0) + 0.1 * std::sin(2 * M_PI * 90.0 * m / 48000.0);
            block[2 * m] = static_cast<int32_t>(s * 2147483647.0);
            block[2 * m + 1] = static_cast<int32_t>(-s * 2147483647.0);
        }
        results.fft_buffer = fft_buffer;
        results.fft_buffer2 = fft_buffer2;
        results.vXYArray = vXYArray;
        results.screen_dataA = screen.data();
        results.screenWidth = 720;
        results.screen_dataMemory = xy.data();
        results.sndFrameCnt = &frames;
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void BM_AnalyseBlock(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        f.analysis.Analyse(f.block.data(), f.results, 0.01f);
        benchmark::DoNotOptimize(f.fft_buffer[4]);
    }
}
BENCHMARK(BM_AnalyseBlock);

void BM_TransformOnly(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        f.analysis.ExecuteFFT();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TransformOnly);

// Keeps each benchmark's time per iteration, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                (r.benchmark_name().find("Analyse") != std::string::npos ? analyse : transform) = r.GetAdjustedRealTime();
    }
    double analyse = 0, transform = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.analyse > 0 && reporter.transform > 0)
        std::printf("audio block analysis / FFTW transform alone: %.2f\n", reporter.analyse / reporter.transform);
    benchmark::Shutdown();
    return 0;
}
