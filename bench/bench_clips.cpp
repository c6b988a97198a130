// Clip reader speed: the reader's decode time per frame (ScanForJpeg and ReadJPEGAMovie over a
// whole clip, divided by its frames) against libjpeg's own command-line decoder, djpeg, on the
// same frames. djpeg decodes one file per run, so its time per frame is its run time less its
// start-up, timed on a 16 x 16 JPEG run right after (the median of these differences). Times
// are CPU times (the reader's thread, djpeg's as a reaped child), so a busy machine skews the
// ratio less.
//
// Clips are made here with ffmpeg's mandelbrot source (detail a real clip has; flat frames
// would time little but overhead), at 320 x 240 and 640 x 480. Prints both times and their
// ratio (reader / djpeg) per size; the target is at most 1.25. With --check the exit status is 1
// when it is missed.
//
// The clips and frames are made in a folder of the run's own under TMPDIR (RunFolder.h),
// removed at its end, also when the run is stopped by Ctrl+C, SIGTERM, SIGHUP or SIGQUIT
// (RunStop.h: ffmpeg and djpeg, the probes for them too, are ended first); where it cannot be
// made the run ends at once with status 1. A step that fails (ffmpeg or djpeg, the reader)
// ends the run with status 1 and one line, the step and its reason (the program's last line
// of output), before any figure is printed.

#include "nodes/ClipReader.h"
#include "nodes/ClipStore.h"
#include "platform/Subprocess.h"

#include "bench/RunFolder.h"
#include "bench/RunStop.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 40;
constexpr int kRepeats = 5;

double ThreadCpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double ChildrenCpu()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

constexpr int kStepTimeoutMs = 120000;

[[noreturn]] void Fail(const std::string& why)
{
    EndFailedRun("clips", why);
}

// Runs a step's program and waits for it; ends the run with the step and the program's reason
// when it fails.
void RunStep(const std::string& step, const std::vector<std::string>& argv)
{
    const ProcessResult r = RunProcessForWords(argv, kStepTimeoutMs);
    if (!r.ok()) {
        const std::string last = LastLineOf(r.output);
        Fail(step + ": " + (last.empty() ? FailureWords(r, argv, kStepTimeoutMs) : last));
    }
}

void Make(const fs::path& dir, int w, int h, fs::path& clip)
{
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    clip = dir / ("m" + size + ".mov");
    const std::vector<std::string> encode = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                             "-f", "lavfi", "-i", "mandelbrot=s=" + size + ":r=25",
                                             "-frames:v", std::to_string(kFrames), "-pix_fmt", "yuvj420p",
                                             "-c:v", "mjpeg", "-q:v", "3", clip.string()};
    const std::vector<std::string> split = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                            "-i", clip.string(), "-c:v", "copy", "-f", "image2",
                                            (dir / (size + "_%03d.jpg")).string()};
    RunStep("ffmpeg could not make " + clip.string(), encode);
    RunStep("ffmpeg could not split " + clip.string() + " into frames", split);
}

// Seconds per frame of the reader, best of kRepeats whole-clip reads.
double ReaderPerFrame(const fs::path& clip, int w, int h)
{
    double best = 1e9;
    for (int r = 0; r < kRepeats; ++r) {
        ClipStore store;
        store.ApplySize({w, h, 1600});
        FILE* f = std::fopen(clip.c_str(), "rb");
        if (!f)
            Fail("cannot open " + clip.string() + ": " + std::strerror(errno));
        const double t0 = ThreadCpu();
        uint64_t remaining = 0;
        if (ScanForJpeg(f, remaining))
            ReadJPEGAMovie(f, remaining, store);
        const double t = ThreadCpu() - t0;
        std::fclose(f);
        const int frames = store.frameCount.load();
        if (frames != kFrames)
            Fail("the reader kept " + std::to_string(frames) + " of " + std::to_string(kFrames) + " frames of " +
                 clip.string());
        best = std::min(best, t / frames);
    }
    return best;
}

double DjpegRun(const fs::path& jpeg)
{
    const double t0 = ChildrenCpu();
    RunStep("djpeg could not decode " + jpeg.string(), {"djpeg", "-outfile", "/dev/null", jpeg.string()});
    return ChildrenCpu() - t0;
}

// CPU seconds djpeg spends on one of the files beyond its start-up: each run is paired with a
// run on the 16 x 16 image right after it, and the median difference is taken, so drifts of a
// busy machine cancel out.
double DjpegPerFile(const std::vector<fs::path>& files, const fs::path& tiny)
{
    std::vector<double> diffs;
    for (int r = 0; r < kRepeats; ++r)
        for (const fs::path& f : files)
            diffs.push_back(DjpegRun(f) - DjpegRun(tiny));
    std::sort(diffs.begin(), diffs.end());
    return diffs[diffs.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    // Before the probes: a stop ends them too.
    EndRunCleanlyOnStop();
    if (!RunProcess({"djpeg", "-version"}).started || !RunProcess({"ffmpeg", "-version"}).ok()) {
        std::printf("bench_clips: needs ffmpeg and djpeg (scripts/install-deps.sh)\n");
        return check ? 1 : 0;
    }
    const fs::path dir = MakeRunFolderOrExit("clips");

    // djpeg's start-up: a 16 x 16 image.
    const fs::path tiny = dir / "tiny.jpg";
    RunStep("ffmpeg could not make " + tiny.string(),
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
             "color=c=gray:s=16x16", "-frames:v", "1", tiny.string()});
    std::vector<double> startRuns;
    for (int i = 0; i < kFrames; ++i)
        startRuns.push_back(DjpegRun(tiny));
    std::sort(startRuns.begin(), startRuns.end());
    const double startup = startRuns[startRuns.size() / 2];

    bool ok = true;
    // Printed once every size is measured: a step that fails prints none.
    std::vector<std::string> rows;
    for (const auto& sz : {std::pair<int, int>{320, 240}, std::pair<int, int>{640, 480}}) {
        fs::path clip;
        Make(dir, sz.first, sz.second, clip);
        const double reader = ReaderPerFrame(clip, sz.first, sz.second);
        const std::string size = std::to_string(sz.first) + "x" + std::to_string(sz.second);
        std::vector<fs::path> frames;
        for (int i = 1; i <= kFrames; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%03d.jpg", size.c_str(), i);
            frames.push_back(dir / name);
        }
        const double djpeg = std::max(DjpegPerFile(frames, tiny), 1e-6);
        const double ratio = reader / djpeg;
        char row[128];
        std::snprintf(row, sizeof row, "%-10s %14.3f %14.3f %8.2f\n", size.c_str(), reader * 1e3, djpeg * 1e3, ratio);
        rows.push_back(row);
        if (ratio > 1.25)
            ok = false;
    }
    std::printf("%-10s %14s %14s %8s\n", "size", "reader ms/fr", "djpeg ms/fr", "ratio");
    for (const std::string& row : rows)
        std::fputs(row.c_str(), stdout);
    std::printf("djpeg start-up %.3f ms; target ratio <= 1.25: %s\n", startup * 1e3, ok ? "met" : "missed");
    return check && !ok ? 1 : 0;
}
