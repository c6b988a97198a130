// Start-up and memory of the real binary in the simulator, on the bundled installation and an
// empty card, against lumagen_bare_frame (headless EGL and one drawn frame, nothing else).
//
// BM_StartupAgainstBare, per iteration one run of each program:
//   bare_ms, first_frame_ms   launch to the moment each program's first frame is shown (the
//                             time each writes right after its swap: the bare program's
//                             argument, lumagen's sim action "shown")
//   first_frame_ratio         first_frame_ms over bare_ms; the target is at most 2
//   bare_rss_MB, rest_rss_MB  peak resident memory of the bare program, and of lumagen run
//                             for 100 frames (two seconds) with nobody at the panel
//   rss_ratio                 rest_rss_MB over bare_rss_MB
//   clip_pool_MB, textures_MB what lumagen held at rest in decoded clips (as the settings
//                             ask: CLIPSON, CLIPSIZE, the bundled clips) and in textures, as
//                             its sim action "memory" reports them
//   rss_goal_MB, rss_over_goal  1.5 x bare_rss_MB + clip_pool_MB, and rest_rss_MB over it;
//                             the target is at most 1
//
// Each run has a card, an output folder and the installation linked in, in a folder of its
// own inside the benchmark's folder under TMPDIR (RunFolder.h), removed at the end. Where that
// folder cannot be made the benchmark ends at once with status 1; where a step of a run fails
// (a file or folder that cannot be written, a program that does not end as asked, a figure
// not written) it says which and why on one line (a program's reason is its last line of
// output) and ends with status 1, printing no figures; stopped by Ctrl+C, SIGTERM, SIGHUP or
// SIGQUIT, it asks the lumagen or bare program running to end and waits for it, then removes
// the folder (RunStop.h).
#include "bench/RunFolder.h"
#include "platform/ChildStartScope.h"
#include "platform/Files.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

double Seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double NowSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Seconds(t);
}

struct Run {
    double startedAt = 0;  // CLOCK_REALTIME, the clock file times are written by
    double endedAt = 0;
    long peakRssKb = 0;
};

// Ends the benchmark on a run that failed, with the step and the reason on one line.
[[noreturn]] void Fail(const std::string& why)
{
    EndFailedRun("startup", why);
}

// The environment plus `extra`, as "NAME=value" strings.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos)
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& kv : extra)
        env[kv.first] = kv.second;
    std::vector<std::string> strings;
    for (const auto& kv : env)
        strings.push_back(kv.first + "=" + kv.second);
    return strings;
}

// Reads what the child writes into `fd` until it closes its end; the tail of it.
std::string Said(int fd)
{
    constexpr size_t kKept = 4096;
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        said.append(buf, static_cast<size_t>(n));
        if (said.size() > 2 * kKept)
            said.erase(0, said.size() - kKept);
    }
    return said;
}

// Runs `program` in `workDir` with the environment plus `extra` and waits for it; its output
// comes through a pipe, not a file in the folder, so that its last line tells why it failed
// also where nothing can be written. Ends the benchmark when it does not end with
// `expectedStatus`.
Run Spawn(const std::string& program, const std::map<std::string, std::string>& extra, const std::string& workDir,
          int expectedStatus, const std::string& argument = std::string())
{
    std::vector<std::string> envStrings = EnvironmentWith(extra);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = argument;
    char* argv[] = {arg0.data(), argument.empty() ? nullptr : arg1.data(), nullptr};
    const std::string name = fs::path(program).filename().string();

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        Fail("cannot start " + name + ": " + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    Run r;
    pid_t pid = 0;
    int rc = ECANCELED;
    {
        // No program starts after a stop: its clean-up closes the starts.
        const ChildStartScope start;
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        const sigset_t mask = start.ChildMask();
        posix_spawnattr_setsigmask(&attributes, &mask);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        r.startedAt = NowSeconds();
        if (start.Open())
            rc = posix_spawn(&pid, program.c_str(), &fa, &attributes, argv, envp.data());
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    const std::string said = rc == 0 ? Said(out[0]) : std::string();
    ::close(out[0]);
    if (rc != 0)
        Fail("cannot start " + name + ": " + std::strerror(rc));
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        Fail("cannot wait for " + name + ": " + std::strerror(errno));
    r.endedAt = NowSeconds();
    r.peakRssKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
        const std::string end = WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                                  : "died of signal " + std::to_string(WTERMSIG(status));
        const std::string last = LastLineOf(said);
        Fail(name + " " + end + ": " + (last.empty() ? "it said nothing" : last));
    }
    return r;
}

// Makes the folder `path` or ends the benchmark, saying why.
void MakeFolder(const std::string& path)
{
    std::error_code ec;
    fs::create_directory(path, ec);
    if (ec)
        Fail("cannot make the folder " + path + ": " + ec.message());
}

// A fresh card and output folder for one run, inside the run's folder; the installation
// folder is linked in, so the files the program keeps beside it land here. Where any of it
// cannot be made the benchmark ends, saying which and why.
struct Sandbox {
    std::string root;

    explicit Sandbox(const std::string& script)
    {
        // A stop holds this thread before its clean-up removes the folder; none is made after.
        const std::string folder = RunFolder();
        if (folder.empty())
            Fail("the run's folder is gone");
        std::string pattern = folder + "/run-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            Fail("cannot make the folder " + pattern + ": " + std::strerror(errno));
        root = pattern;
        std::error_code ec;
        fs::create_directory_symlink(LUMAGEN_BUNDLED_BASE, root + "/base", ec);
        if (ec)
            Fail("cannot link the installation folder into " + root + ": " + ec.message());
        MakeFolder(root + "/sdcard");
        MakeFolder(root + "/sim_out");
        std::string why;
        if (!WriteFileAtomic(root + "/script.sim", script, nullptr, &why))
            Fail("cannot write " + root + "/script.sim: " + why);
    }
    ~Sandbox()
    {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
    Run Lumagen() const
    {
        return Spawn(LUMAGEN_BINARY,
                     {{"LUMAGEN_PLATFORM", "sim"},
                      {"LUMAGEN_BASE", root + "/base"},
                      {"LUMAGEN_SDCARD", root + "/sdcard"},
                      {"LUMAGEN_SIM_OUT", root + "/sim_out"},
                      {"LUMAGEN_SIM_SCRIPT", root + "/script.sim"}},
                     root, 201);
    }
};

// The wall-clock time a program wrote when its first frame was shown; 0 when there is none.
double ReadShown(const std::string& path)
{
    std::ifstream in(path);
    double t = 0;
    return in >> t ? t : 0;
}

// The figures of the sim action "memory": name to bytes.
std::map<std::string, double> ReadMemoryFigures(const std::string& path)
{
    std::map<std::string, double> figures;
    std::ifstream in(path);
    std::string name;
    double bytes = 0;
    while (in >> name >> bytes)
        figures[name] = bytes;
    return figures;
}

void BM_StartupAgainstBare(benchmark::State& state)
{
    double bare = 0, first = 0, bareRss = 0, restRss = 0, clipPool = 0, textures = 0;
    for (auto _ : state) {
        Sandbox scratch("");
        const std::string bareShownFile = scratch.root + "/shown.txt";
        const Run b = Spawn(LUMAGEN_BARE_FRAME, {}, scratch.root, 0, bareShownFile);
        const double bareShown = ReadShown(bareShownFile);
        if (bareShown <= 0)
            Fail("lumagen_bare_frame wrote no time into " + bareShownFile);

        // The first pass shows frame 0.
        Sandbox start("0 shown first.txt\n2 exit 201\n");
        const Run s = start.Lumagen();
        const double shown = ReadShown(start.root + "/sim_out/first.txt");
        if (shown <= 0)
            Fail("lumagen wrote no time into " + start.root + "/sim_out/first.txt");

        Sandbox rest("100 memory memory.txt\n100 exit 201\n");
        const Run r = rest.Lumagen();
        std::map<std::string, double> figures = ReadMemoryFigures(rest.root + "/sim_out/memory.txt");
        if (!figures.count("clip_pool") || !figures.count("textures"))
            Fail("lumagen wrote no memory figures into " + rest.root + "/sim_out/memory.txt");
        clipPool += figures["clip_pool"] / (1024.0 * 1024.0);
        textures += figures["textures"] / (1024.0 * 1024.0);

        bare += (bareShown - b.startedAt) * 1e3;
        first += (shown - s.startedAt) * 1e3;
        bareRss += b.peakRssKb / 1024.0;
        restRss += r.peakRssKb / 1024.0;
        state.SetIterationTime(shown - s.startedAt);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare / n;
    state.counters["first_frame_ms"] = first / n;
    state.counters["first_frame_ratio"] = first / bare;
    state.counters["bare_rss_MB"] = bareRss / n;
    state.counters["rest_rss_MB"] = restRss / n;
    state.counters["rss_ratio"] = restRss / bareRss;
    state.counters["clip_pool_MB"] = clipPool / n;
    state.counters["textures_MB"] = textures / n;
    const double goal = 1.5 * bareRss / n + clipPool / n;
    state.counters["rss_goal_MB"] = goal;
    state.counters["rss_over_goal"] = restRss / n / goal;
}
BENCHMARK(BM_StartupAgainstBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MakeRunFolderOrExit("startup");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
