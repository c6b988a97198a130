// The menu's cost on the display and LCD side, in the simulator on the bundled installation.
//
// BM_MenuFrame: one full pass of the frame pump on the main page (preview copy, page, overlays,
// the conversion into the panel's 16-bit buffer) against BM_BareCairoFrame, Cairo alone doing
// comparable work on a surface of the same size (black, the 251 x 240 preview image, a dozen
// texts and boxes) and the same conversion. Each reports ms per frame; the target for the
// menu frame is under 3 ms.
//
// BM_IdleWorkers: the five worker threads run for two seconds while nobody touches the panel
// and the main loop draws nothing new; reports the process's CPU time over the wall time as
// `worker_cores` (the main thread sleeps meanwhile). The target is under 0.05.
//
// The card, the simulator's output and the installation folder (a link to the bundled one, so
// the seed file the engine writes beside it lands there too) are in the run's own folder under
// TMPDIR (RunFolder.h), removed at the end of the run, also when the engine cannot start or
// ends the program on a failure, or the run is stopped by Ctrl+C, SIGTERM, SIGHUP or SIGQUIT
// (RunStop.h); so are the System V objects of the companions' channels. Where the folder
// cannot be made the run ends at once with status 1; so it does, with one line of the step and
// its reason and no figures, where the engine cannot start or lays out no performance on the
// card (a card it cannot write).
#include "app/Startup.h"
#include "app/WorkerThreads.h"
#include "core/EventSystem.h"
#include "hardware/LCD.h"
#include "platform/IpcCleanupTable.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "ui/GUI.h"

#include "bench/RunFolder.h"
#include "bench/RunStop.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The engine started once on the bundled installation, linked into the run's folder, and a
// temporary card. Where it cannot start the run ends, saying why.
struct Engine {
    std::unique_ptr<Startup> startup;
    std::vector<uint8_t> lcd = std::vector<uint8_t>(320 * 240 * 2);

    Engine()
    {
        ::setenv("LUMAGEN_PLATFORM", "sim", 1);
        std::string error;
        const std::string root = MakeRunFolder("menu", error);
        const std::string base = root.empty() ? root : LinkInstallation(LUMAGEN_BUNDLED_BASE, error);
        if (base.empty())
            EndFailedRun("menu", error);
        MakeFolder(root + "/sdcard");
        MakeFolder(root + "/out");
        ::setenv("LUMAGEN_BASE", base.c_str(), 1);
        ::setenv("LUMAGEN_SDCARD", (root + "/sdcard").c_str(), 1);
        ::setenv("LUMAGEN_SIM_OUT", (root + "/out").c_str(), 1);
        PATHS().loadFromEnvironment();
        startup = std::make_unique<Startup>();
        startup->startWorkers = false;
        // The engine's first warning of the start is the reason of a start that failed.
        ClearWarnings();
        error = startup->Run();
        if (!error.empty())
            EndFailedRun("menu", "the engine could not start: " + error);
        // A card the engine could not write holds no performance: the menu would be measured on
        // an empty one.
        std::error_code ec;
        const std::string index = root + "/sdcard/performances/PERF001/performance.xml";
        const std::string warnings = LastWarnings();
        if (!fs::exists(index, ec))
            EndFailedRun("menu", "the engine laid out no performance on the card (no " + index +
                                     "): " + warnings.substr(0, warnings.find('\n')));
        G.previewWaitLimit = std::chrono::milliseconds(0);
        G.copiedPreview = G.GetPreviewMode();
    }

    static void MakeFolder(const std::string& path)
    {
        std::error_code ec;
        fs::create_directory(path, ec);
        if (ec)
            EndFailedRun("menu", "cannot make the folder " + path + ": " + ec.message());
    }
};

Engine& Shared()
{
    static Engine* e = new Engine();  // lives to the end, like the program's engine
    return *e;
}

void BM_MenuFrame(benchmark::State& state)
{
    Engine& e = Shared();
    const auto sink = G.lcdSink;
    G.lcdSink = [&e](cairo_t* c, const uint8_t* px) {
        cairo_surface_flush(cairo_get_target(c));
        ConvertImageToLCD(320, 240, px, e.lcd.data());
        cairo_restore(c);
    };
    const bool paced = G.paceFrames;
    G.paceFrames = false;
    for (auto _ : state) {
        G.Render();
        benchmark::DoNotOptimize(e.lcd[1000]);
    }
    G.paceFrames = paced;
    G.lcdSink = sink;
}

void BM_BareCairoFrame(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 240);
    cairo_surface_t* preview = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 251, 240);
    cairo_t* cr = cairo_create(surface);
    std::vector<uint8_t> lcd(320 * 240 * 2);
    for (auto _ : state) {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_surface(cr, preview, 69, 0);
        cairo_paint(cr);
        cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        for (int i = 0; i < 12; ++i) {
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
            cairo_rectangle(cr, 2, 2 + 18 * i, 64, 16);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_move_to(cr, 4, 14 + 18 * i);
            cairo_show_text(cr, "PARAMETER");
        }
        cairo_restore(cr);
        cairo_surface_flush(surface);
        ConvertImageToLCD(320, 240, cairo_image_surface_get_data(surface), lcd.data());
        benchmark::DoNotOptimize(lcd[1000]);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(preview);
    cairo_surface_destroy(surface);
}

// CPU seconds of each thread of the process by name, from /proc.
std::map<std::string, double> ThreadCpu()
{
    std::map<std::string, double> out;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm"), stat(task.path() / "stat");
        std::string name, line;
        std::getline(comm, name);
        std::getline(stat, line);
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int f = 3; f <= 15 && rest >> field; ++f) {
            if (f == 14)
                utime = std::stod(field);
            if (f == 15)
                stime = std::stod(field);
        }
        out[name] += (utime + stime) / tick;
    }
    return out;
}

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_IdleWorkers(benchmark::State& state)
{
    Shared();
    double cores = 0;
    for (auto _ : state) {
        StartWorkerThreads();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first frames
        const double cpu0 = CpuSeconds();
        const auto threads0 = ThreadCpu();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpu = CpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cores = cpu / wall;
        for (const auto& [name, seconds] : ThreadCpu()) {
            const auto before = threads0.find(name);
            const double used = seconds - (before == threads0.end() ? 0.0 : before->second);
            if (used > 0)
                state.counters[name] = used / wall;
        }
        ShutdownWorkerThreads(0);
    }
    state.counters["worker_cores"] = cores;
}

}  // namespace

BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCairoFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWorkers)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MakeRunFolderOrExit("menu");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    // The engine's globals are left as the program leaves them, and with them the handlers at
    // exit that would end its companions and remove their channels: both are done here, so
    // nothing of the run runs once its status is there.
    EndStartedPrograms();
    IpcCleanupTable::RemoveAllNow();
    RemoveRunFolder();
    HoldWhileStopping();
    std::_Exit(0);
}
