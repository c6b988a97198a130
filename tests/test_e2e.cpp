// End-to-end runs of the real lumagen binary in the simulator: the bundled installation, a
// fresh temporary card and sim output folder, and a sim script that drives the run and ends
// it. Each run takes a few seconds (the simulated display runs at 50 frames per second).
#include "support/BuildPaths.h"
#include "support/RefusingFolder.h"
#include "support/HeldFiles.h"
#include "support/MadeIpcObjects.h"
#include "support/RunKeys.h"
#include "support/SysVObjectsOf.h"
#include "support/Processes.h"
#include "support/Progress.h"
#include "core/Utils.h"
#include "nodes/IpcDataObj.h"
#include "presets/Performance.h"
#include "platform/sim/SimPlatform.h"
#include "platform/Files.h"
#include "platform/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <lodepng.h>

#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The program under test is built with AddressSanitizer (and UndefinedBehaviorSanitizer).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string err;  // standard error
    std::string out;  // standard output
};

// One sandbox: "<dir>/base" links to the bundled installation (so the seed file and hide
// lists, which live next to the installation, land in the sandbox), "<dir>/sdcard" is the
// card and "<dir>/sim_out" the simulator's output.
class Sandbox {
public:
    TempDir dir{"lumagen-e2e"};
    // The program started (the build's, or an installed copy).
    std::string binary = LUMAGEN_BINARY;

    explicit Sandbox(bool withCard = true) : Sandbox(withCard, fs::temp_directory_path().string()) {}
    // A sandbox in `parent`: a folder another user than the test's can reach, for a run as that
    // user.
    Sandbox(bool withCard, const std::string& parent) : dir("lumagen-e2e", parent)
    {
        fs::create_symlink(LUMAGEN_BUNDLED_BASE, dir.Sub("base"));
        fs::create_directories(dir.Sub("sim_out"));
        if (withCard)
            fs::create_directories(dir.Sub("sdcard"));
    }

    std::string Out(const std::string& name) const { return dir.Sub("sim_out/" + name); }

    RunResult Run(const std::string& script, std::vector<std::string> args = {},
                  const std::string& base = std::string(), const std::map<std::string, std::string>& extra = {})
    {
        const pid_t pid = Spawn(script, args, base, extra);
        RunResult r;
        if (pid < 0)
            return r;
        return Wait(pid);
    }

    // Starts the run and returns its pid (-1 when it could not start); extra environment in
    // `extra`, where an empty value removes the variable.
    pid_t Spawn(const std::string& script, std::vector<std::string> args = {}, const std::string& base = std::string(),
                const std::map<std::string, std::string>& extra = {})
    {
        dir.Write("script.sim", script);
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const size_t eq = kv.find('=');
            if (eq != std::string::npos)
                env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        env["LUMAGEN_PLATFORM"] = "sim";
        env["LUMAGEN_BASE"] = base.empty() ? dir.Sub("base") : base;
        env["LUMAGEN_SDCARD"] = dir.Sub("sdcard");
        env["LUMAGEN_SIM_OUT"] = dir.Sub("sim_out");
        env["LUMAGEN_SIM_SCRIPT"] = dir.Sub("script.sim");
        for (const auto& kv : extra)
            if (kv.second.empty())
                env.erase(kv.first);
            else
                env[kv.first] = kv.second;
        std::vector<std::string> envStrings;
        for (const auto& kv : env)
            envStrings.push_back(kv.first + "=" + kv.second);
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        args.insert(args.begin(), binary);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string outPath = dir.Sub("stdout.txt"), errPath = dir.Sub("stderr.txt");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, dir.path.c_str());
        // The stop signals at their defaults, as from a terminal, whatever this test was started
        // with (a script's background job ignores SIGINT and SIGQUIT): the run keeps a signal
        // ignored at its start.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t stops;
        sigemptyset(&stops);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            sigaddset(&stops, sig);
        posix_spawnattr_setsigdefault(&attr, &stops);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, binary.c_str(), &fa, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(rc);
            return -1;
        }
        return pid;
    }

    // The last frame the run has finished (-1 before its first): the simulator writes its
    // number over "sim_out/frame" after each frame.
    long Frame() const
    {
        const std::string text = dir.Read("sim_out/frame");
        return text.empty() ? -1 : std::atol(text.c_str());
    }

    // Waits for a started run to end and collects its output. A run is ended as hung only
    // when its frames stop advancing (see Progress); a busy machine slows them, however long
    // the whole run then takes.
    RunResult Wait(pid_t pid)
    {
        RunResult r;
        Progress frames;
        int wstatus = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &wstatus, WNOHANG);
            if (done == pid)
                break;
            if (done < 0) {
                ADD_FAILURE() << "no run " << pid << " to wait for: " << std::strerror(errno);
                return r;
            }
            if (frames.Stalled(Frame())) {
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                ADD_FAILURE() << "lumagen hung: no frame after frame " << Frame() << " for " << Progress::kSpan.count()
                              << " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(wstatus))
            r.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus))
            r.signal = WTERMSIG(wstatus);
        r.out = dir.Read("stdout.txt");
        r.err = dir.Read("stderr.txt");
        return r;
    }

    // Waits while the run goes on until `done` holds. False, with a failure, when the run ends
    // or finishes frame `lastFrame` first, or hangs (then it is killed; Wait collects it).
    bool WaitUntil(pid_t pid, const std::function<bool()>& done, long lastFrame)
    {
        Progress frames;
        for (;;) {
            // The frame first: what frame `lastFrame` leaves is there when `done` looks.
            const long frame = Frame();
            if (done())
                return true;
            if (frame >= lastFrame) {
                ADD_FAILURE() << "not so by frame " << lastFrame;
                return false;
            }
            if (!Running(pid)) {  // ended (a zombie until Wait collects it)
                ADD_FAILURE() << "lumagen ended first";
                return false;
            }
            if (frames.Stalled(frame)) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "lumagen hung: no frame after frame " << frame << " for " << Progress::kSpan.count()
                              << " s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

// Runs each script in a sandbox of its own, side by side, never more at once than the cores
// this process may use (at least two, so that their timings differ): a sanitized run needs a
// core to keep its frames coming. Each run must end with `status`.
std::vector<std::unique_ptr<Sandbox>> RunSideBySide(const std::vector<std::string>& scripts, int status)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    const size_t atOnce = static_cast<size_t>(std::max(2, cores));
    std::vector<std::unique_ptr<Sandbox>> boxes;
    std::vector<pid_t> pids;
    for (size_t next = 0, waited = 0; waited < scripts.size(); ++waited) {
        for (; next < scripts.size() && next < waited + atOnce; ++next) {
            boxes.push_back(std::make_unique<Sandbox>());
            pids.push_back(boxes.back()->Spawn(scripts[next]));
            EXPECT_GT(pids.back(), 0);
        }
        if (pids[waited] > 0) {
            const RunResult r = boxes[waited]->Wait(pids[waited]);
            EXPECT_EQ(r.status, status) << "run " << waited << "\n" << r.err;
        }
    }
    return boxes;
}

struct Image {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
};

bool LoadPng(const std::string& path, Image& img)
{
    return lodepng::decode(img.rgba, img.w, img.h, path) == 0 && img.w > 0 && img.h > 0;
}

// Share of pixels whose colour differs by more than 24 levels (summed over the channels).
double DifferingShare(const Image& a, const Image& b)
{
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty())
        return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        if (std::abs(a.rgba[i] - b.rgba[i]) + std::abs(a.rgba[i + 1] - b.rgba[i + 1]) +
                std::abs(a.rgba[i + 2] - b.rgba[i + 2]) > 24)
            ++differing;
    return double(differing) / double(a.rgba.size() / 4);
}

// The bytes red, green, blue, alpha of pixel (x, y).
const unsigned char* Pixel(const Image& img, int x, int y)
{
    return &img.rgba[(static_cast<size_t>(y) * img.w + static_cast<size_t>(x)) * 4];
}

// Pixel (x, y) is within 24 levels of (r, g, b) in each channel.
bool Near(const Image& img, int x, int y, int r, int g, int b)
{
    const unsigned char* p = Pixel(img, x, y);
    return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
}

bool Lit(const Image& img, int x, int y)
{
    const unsigned char* p = Pixel(img, x, y);
    return p[0] + p[1] + p[2] > 60;
}

// True when one of the LCD dumps passes `test`.
template <class Test>
bool AnyDump(const Sandbox& box, const std::vector<std::string>& names, Test test)
{
    for (const std::string& n : names) {
        Image img;
        if (LoadPng(box.Out(n), img) && img.w == 320 && img.h == 240 && test(img))
            return true;
    }
    return false;
}

// Largest per-channel spread over the image's pixels, and the largest channel value.
void Spread(const Image& img, int& spread, int& brightest)
{
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (size_t i = 0; i < img.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], img.rgba[i + c]);
            hi[c] = std::max<int>(hi[c], img.rgba[i + c]);
        }
    spread = 0;
    brightest = 0;
    for (int c = 0; c < 3; ++c) {
        spread = std::max(spread, hi[c] - lo[c]);
        brightest = std::max(brightest, hi[c]);
    }
}

// A dumped output frame shows a picture: neither (nearly) uniform nor black.
void ExpectAPicture(const Image& img, const std::string& name)
{
    int spread = 0, brightest = 0;
    Spread(img, spread, brightest);
    EXPECT_GT(spread, 40) << name << ": the output image is (nearly) uniform";
    EXPECT_GT(brightest, 40) << name << ": the output image is black";
}

std::vector<std::pair<long, double>> ReadTrace(const std::string& path)
{
    std::vector<std::pair<long, double>> rows;
    std::ifstream in(path);
    long f;
    double v;
    while (in >> f >> v)
        rows.emplace_back(f, v);
    return rows;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Int32LE(int32_t v)
{
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}

// A 16-bit stereo PCM WAV file around the interleaved samples given.
std::string StereoWav(int rate, const std::string& data)
{
    std::string wav = "RIFF" + Int32LE(36 + static_cast<int32_t>(data.size())) + "WAVEfmt " + Int32LE(16);
    const int16_t fmt[] = {1, 2};
    wav.append(reinterpret_cast<const char*>(fmt), 4);
    wav += Int32LE(rate) + Int32LE(rate * 4);
    const int16_t align[] = {4, 16};
    wav.append(reinterpret_cast<const char*>(align), 4);
    wav += "data" + Int32LE(static_cast<int32_t>(data.size())) + data;
    return wav;
}

// The node sets of the installation at `base`, in the order the node-set steps go through.
std::vector<std::string> NodeSetNames(const std::string& base)
{
    const std::string layouts = ReadBytes(base + "/config/node_layouts.xml");
    std::vector<std::string> names;
    for (size_t p = layouts.find("<l name=\""); p != std::string::npos; p = layouts.find("<l name=\"", p + 1)) {
        const size_t start = p + 9;
        names.push_back(layouts.substr(start, layouts.find('"', start) - start));
    }
    return names;
}

// The place of node set `name` in that order: the steps from the first set; -1 for none.
int NodeSetIndex(const std::string& base, const std::string& name)
{
    const std::vector<std::string> names = NodeSetNames(base);
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// A settled LCD dump waits on the program's own signals (what start-up left pending, the
// overlays the clock times), not on a frame number: this bound only ends a run that never
// settles, a minute of frames at their fastest.
constexpr long kSettledByFrame = 3000;

// Runs `script` until its settled LCD dump `name` is there, then ends the run as SIGTERM
// does. False, with a failure, when the dump did not come or the run did not end so.
bool RunUntilSettledDump(Sandbox& box, const std::string& script, const std::string& name)
{
    const pid_t pid = box.Spawn(script);
    if (pid <= 0)
        return false;
    const bool dumped = box.WaitUntil(pid, [&] { return fs::exists(box.Out(name)); }, kSettledByFrame);
    kill(pid, SIGTERM);
    const RunResult r = box.Wait(pid);
    EXPECT_TRUE(dumped) << r.err;
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    return dumped && r.status == 128 + SIGTERM;
}

// Copies the files a failed comparison read out of their sandboxes, which go with the test,
// and names the copies for the failure message.
template <size_t N>
std::string KeptForInspection(const std::string (&files)[N])
{
    std::string folder = (fs::temp_directory_path() / "lumagen-e2e-kept-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return std::string("the files could not be kept: ") + std::strerror(errno);
    std::string kept = "kept:";
    for (size_t i = 0; i < N; ++i) {
        const std::string copy = folder + "/" + std::to_string(i + 1) + "-" + fs::path(files[i]).filename().string();
        std::error_code ec;
        fs::copy_file(files[i], copy, ec);
        kept += "\n  " + (ec ? files[i] + " not copied: " + ec.message() : copy);
    }
    return kept;
}

// `n` script lines `line`.
std::string Repeat(const std::string& line, int n)
{
    std::string lines;
    for (int i = 0; i < n; ++i)
        lines += line;
    return lines;
}

}  // namespace

// The first start on an empty card: the card gets its layout, version file and first
// performance; the seed moves on; node set 0 renders a moving picture; "SYSTEM_Firmware"
// ends the run with 201 once the frame it was called in is finished.
TEST(EndToEnd, FirstStartRendersAndEndsWithFirmwareCode)
{
    Sandbox box;
    box.dir.Write("tr_rand.txt", Int32LE(41));
    const RunResult r = box.Run(
        "0 trace clum.txt C LUM\n"
        "30 dump output early.png\n"
        "90 dump output late.png\n"
        "100 dump output last.png\n"
        "100 call SYSTEM_Firmware\n"
        "101 dump output after.png\n");
    ASSERT_EQ(r.status, 201) << r.err;

    // Card layout, version 3.0 and the first performance.
    for (const char* folder : {"glsl/gen", "glsl/vxy", "obj", "images", "config", "performances", "clips", "text",
                               "font", "performances/PERF001/images", "performances/PERF001/config"})
        EXPECT_TRUE(fs::is_directory(box.dir.Sub(std::string("sdcard/") + folder))) << folder;
    EXPECT_EQ(ReadBytes(box.dir.Sub("sdcard/version")), Int32LE(3) + Int32LE(0));
    EXPECT_TRUE(fs::exists(box.dir.Sub("sdcard/performances/PERF001/performance.xml")));
    EXPECT_EQ(ReadBytes(box.dir.Sub("tr_rand.txt")), Int32LE(42));
    EXPECT_NE(r.out.find("INFO: PERF001"), std::string::npos);

    // The frame of the exit request is still drawn, none after it.
    EXPECT_TRUE(fs::exists(box.Out("last.png")));
    EXPECT_FALSE(fs::exists(box.Out("after.png")));

    Image early, late;
    ASSERT_TRUE(LoadPng(box.Out("early.png"), early));
    ASSERT_TRUE(LoadPng(box.Out("late.png"), late));
    EXPECT_EQ(early.w, 720u);
    EXPECT_EQ(early.h, 576u);
    ExpectAPicture(early, "early.png");
    ExpectAPicture(late, "late.png");
    // "C LUM" follows the output's luminance: it leaves its start value and stays within 0..1.
    const auto clum = ReadTrace(box.Out("clum.txt"));
    ASSERT_EQ(clum.size(), 101u);
    EXPECT_NE(clum.front().second, clum.back().second);
    for (const auto& row : clum) {
        EXPECT_GE(row.second, 0.0);
        EXPECT_LE(row.second, 1.0);
    }

    ASSERT_EQ(early.rgba.size(), late.rgba.size());
    EXPECT_GT(DifferingShare(early, late), 0.1) << "the picture did not move between frames 30 and 90";
}

// The exit requests and the statuses a parent sees; the reboot runs its commands first.
// "-p" is accepted and ignored: that run starts normally.
TEST(EndToEnd, ExitCodes)
{
    const struct {
        const char* script;
        int status;
        std::vector<std::string> args;
    } cases[] = {
        {"5 call SYSTEM_Loader\n", 202, {"-p"}},
        {"5 call SYSTEM_ResetFactory\n", 203, {}},
        {"5 call SYSTEM_Restart\n", 200, {}},  // a menu function: runs on the display thread
        {"5 exit 999\n", 231, {}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const RunResult r = box.Run(c.script, c.args);
        EXPECT_EQ(r.status, c.status) << c.script << r.err;
        const std::string log = box.dir.Read("sim_out/commands.log");
        const size_t sync = log.find("\nsync\n");
        const size_t pal = log.find("tvservice -sdtvon=PAL 4:3");
        const size_t ntsc = log.find("tvservice -sdtvon=NTSC 4:3");
        const size_t reboot = log.find("sudo reboot now");
        if (c.status == 231) {
            ASSERT_NE(reboot, std::string::npos) << log;
            EXPECT_TRUE(sync < pal && pal < ntsc && ntsc < reboot) << log;
        } else {
            EXPECT_EQ(reboot, std::string::npos) << c.script << log;
        }
    }
}


// The node set that wipes between the two image nodes shows the bundled image, and stepping
// IMG1's image changes the picture far more than two frames of motion do.
TEST(EndToEnd, ImageNodeShowsTheBundledImages)
{
    // The bundled node sets in order: step from the first to the image wipe.
    const int steps = NodeSetIndex(LUMAGEN_BUNDLED_BASE, "IMG-WIPE");
    ASSERT_GE(steps, 0);
    std::string script = Repeat("5 call NM_Next_NodeSet1\n", steps);
    script +=
        "40 dump output first.png\n"
        "42 dump output still.png\n"
        "43 call IMG1_NextImg\n"
        "45 dump output next.png\n"
        "46 call SYSTEM_Firmware\n";
    Sandbox box;
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 201) << r.err;
    EXPECT_EQ(r.err.find("IMG Not Loadable"), std::string::npos) << r.err;

    Image first, still, next;
    ASSERT_TRUE(LoadPng(box.Out("first.png"), first));
    ASSERT_TRUE(LoadPng(box.Out("still.png"), still));
    ASSERT_TRUE(LoadPng(box.Out("next.png"), next));
    ExpectAPicture(first, "first.png");
    const double motion = DifferingShare(first, still);
    const double stepped = DifferingShare(still, next);
    EXPECT_GT(stepped, 0.2) << "the next image did not reach the output";
    EXPECT_GT(stepped, 2 * motion) << "motion alone changes the picture as much (" << motion << ")";
}

// The image nodes' start files wait for their first frame, and start-up rebuilds the image
// lists before it: a start file that then fails (a card shader that sorts first and does not
// compile, a photo too large) is reported, and the run goes on to its end.
TEST(EndToEnd, StartFilesThatFailAtTheNodesFirstFrameAreReported)
{
    struct Case {
        const char* file;
        std::string bytes;
        const char* set;
        const char* warning;
    };
    std::vector<unsigned char> raw(1600 * 1200 * 3, 128);
    std::vector<unsigned char> png;
    ASSERT_EQ(lodepng::encode(png, raw, 1600, 1200, LCT_RGB, 8), 0u);
    const Case cases[] = {
        {"glsl/img/Aaa.frag", "void main() { gl_FragColor = vec4(1.0) +; }\n", "IMG-FX", "SHADER problem"},
        {"images/Aaa.png", std::string(png.begin(), png.end()), "IMG-MIX", "IMG Not Loadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Sandbox box;
        box.dir.Write(std::string("sdcard/") + c.file, c.bytes);
        const RunResult r = box.Run(std::string("60 nodeset ") + c.set + "\n70 call SYSTEM_Firmware\n");
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 201) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// A start picture the image node cannot show (a photo too large, first in the card's images)
// gives way to the first picture that shows, at the node's first frame after start-up and
// after a performance switch: the output shows it, the passed one is named, and SAVE takes
// the preset (it refuses one naming no file).
TEST(EndToEnd, AStartPictureThatCannotBeShownGivesWayToTheFirstShowable)
{
    std::vector<unsigned char> raw(1600 * 1200 * 3, 128);
    std::vector<unsigned char> png;
    ASSERT_EQ(lodepng::encode(png, raw, 1600, 1200, LCT_RGB, 8), 0u);
    const struct {
        const char* what;
        std::string before;  // script lines before the node set is chosen
        int frame;           // the frame the node set is chosen in
        const char* set;
        const char* perf;    // the open performance, whose first slot SAVE fills
    } cases[] = {
        {"at start-up", "", 60, "IMG-FX", "PERF001"},
        {"after a performance switch", "40 call PERF_New_CB\n50 call PERF_Next 1\n60 call PERF_SaveLoad_CB\n", 100,
         "IMG-MIX", "PERF002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.dir.Write("sdcard/images/Aaa.png", std::string(png.begin(), png.end()));
        const int f = c.frame;
        const RunResult r = box.Run(c.before + std::to_string(f) + " nodeset " + c.set + "\n" +
                                    std::to_string(f + 30) + " dump output shown.png\n" + std::to_string(f + 31) +
                                    " call STATE_Save\n" + std::to_string(f + 32) + " call SAVE_Add_Preset\n" +
                                    std::to_string(f + 90) + " call SYSTEM_Firmware\n");
        ASSERT_EQ(r.status, 201) << r.err;
        EXPECT_NE(r.err.find("( 1600x1200 ) / Aaa.png"), std::string::npos) << r.err;
        // SAVE opens on the first empty slot, which ADD fills at once: the last one filled.
        const std::string perf = box.dir.Sub(std::string("sdcard/performances/") + c.perf + "/");
        pugi::xml_document index, preset;
        ASSERT_TRUE(index.load_file((perf + "performance.xml").c_str()));
        std::string saved;
        for (pugi::xml_node p : index.children("p"))
            if (*p.attribute("name").value())
                saved = p.attribute("name").value();
        ASSERT_TRUE(preset.load_file((perf + saved + ".xml").c_str())) << "not saved";
        EXPECT_EQ(std::string(preset.child("l").attribute("name").value()), c.set);
        const std::string image = preset.find_child_by_attribute("n", "name", "IMG1").child("nf").attribute("n").value();
        EXPECT_NE(image, "");
        EXPECT_NE(image, "Aaa");
        Image shown;
        ASSERT_TRUE(LoadPng(box.Out("shown.png"), shown));
        ExpectAPicture(shown, "shown.png");
    }
}

// A hide file that cannot be read is reported once in a run, though start-up and a
// performance switch scan its set again and again.
TEST(EndToEnd, AnUnreadableHideFileIsReportedOnceInARun)
{
    Sandbox box;
    box.dir.Write("node_IMG_IMG_hide.xml", "<f name=\"a\"/><f name=");
    const RunResult r = box.Run("40 call PERF_New_CB\n50 call PERF_Next 1\n60 call PERF_SaveLoad_CB\n100 exit 200\n");
    ASSERT_EQ(r.status, 200) << r.err;
    size_t told = 0;
    for (size_t at = r.err.find("node_IMG_IMG_hide.xml could not be read"); at != std::string::npos;
         at = r.err.find("node_IMG_IMG_hide.xml could not be read", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << r.err;
}

// An LFO assigned to a node parameter by a command: the node's parameter follows the LFO slot
// frame by frame, and the slot runs through a sine of the period its frequency gives.
TEST(EndToEnd, LfoDrivesNodeParameter)
{
    Sandbox box;
    box.dir.Write("sdcard/config/user_mod_modulators.xml",
                  "<?xml version=\"1.0\"?>\n"
                  "<mod name=\"LFO 1\">\n"
                  "\t<f i=\"0\" m=\"None\" c=\"0.8\" mn=\"0\" mx=\"1\" md=\"0\" fmap=\"0\" j=\"0\" />\n"
                  "\t<i i=\"0\" c=\"0\" />\n"
                  "</mod>\n");
    // No start preset: its modulator settings would replace the user's.
    box.dir.Write("sdcard/config/user_settings.xml",
                  "<?xml version=\"1.0\"?>\n<setting name=\"AUTOLOAD\" type=\"BOOL\" value=\"0\"/>\n");
    const RunResult r = box.Run(
        "0 call FMODSET_GEN1_0 LFO 1\n"
        "0 trace lfo.txt LFO 1\n"
        "0 trace rate.txt LFO 1:0\n"
        "0 trace gen.txt GEN1:0\n"
        "125 call SYSTEM_Firmware\n");
    ASSERT_EQ(r.status, 201) << r.err;

    const auto lfo = ReadTrace(box.Out("lfo.txt"));
    const auto gen = ReadTrace(box.Out("gen.txt"));
    const auto rate = ReadTrace(box.Out("rate.txt"));
    ASSERT_GE(lfo.size(), 120u);
    ASSERT_EQ(gen.size(), lfo.size());
    ASSERT_FALSE(rate.empty());
    EXPECT_NEAR(rate.front().second, 0.8, 1e-6) << "the user modulator file was not applied";

    for (size_t i = 0; i < lfo.size(); ++i) {
        EXPECT_EQ(lfo[i].first, static_cast<long>(i));
        EXPECT_NEAR(gen[i].second, lfo[i].second, 1e-5) << "frame " << i;
    }

    // Sine waveform, phase step per frame f^8 * 0.67 + 0.001 + f / 16 for the frequency f.
    const double f = rate.front().second;
    const double period = 2.0 * M_PI / (std::pow(f, 8.0) * 0.67 + 0.001 + f / 16.0);
    std::vector<double> rising;
    for (size_t i = 1; i < lfo.size(); ++i)
        if (lfo[i - 1].second < 0.5 && lfo[i].second >= 0.5)
            rising.push_back(i - 1 + (0.5 - lfo[i - 1].second) / (lfo[i].second - lfo[i - 1].second));
    ASSERT_GE(rising.size(), 3u);
    for (size_t i = 1; i < rising.size(); ++i)
        EXPECT_NEAR(rising[i] - rising[i - 1], period, 0.5);
    double lo = 1, hi = 0;
    for (const auto& row : lfo) {
        lo = std::min(lo, row.second);
        hi = std::max(hi, row.second);
    }
    EXPECT_LT(lo, 0.02);
    EXPECT_GT(hi, 0.98);
}

// The panel keys of the bundled map play the graph: node key 1 selects the first node of the
// start-up set and the next-files key steps only that node. The same frame of a run without
// the presses (the picture is otherwise the same from run to run) differs from it.
TEST(EndToEnd, PanelKeysSelectNodesAndStepTheirFiles)
{
    const char* const tail = "40 dump output frame.png\n41 call SYSTEM_Firmware\n";
    const std::string keys = "5 key down 1\n6 key up 1\n8 key down 22\n9 key up 22\n";
    Image img[3];
    const std::string scripts[3] = {tail, tail, keys + tail};
    for (int i = 0; i < 3; ++i) {
        Sandbox box;
        box.dir.Write("tr_rand.txt", Int32LE(7));
        const RunResult r = box.Run(scripts[i]);
        ASSERT_EQ(r.status, 201) << r.err;
        ASSERT_TRUE(LoadPng(box.Out("frame.png"), img[i]));
    }
    ASSERT_EQ(img[0].rgba.size(), img[2].rgba.size());
    EXPECT_LT(DifferingShare(img[0], img[1]), 0.01) << "runs without presses differ: the comparison says nothing";
    EXPECT_GT(DifferingShare(img[0], img[2]), 0.1) << "the key presses did not change the picture";
}

// The encoder's push is sequenced like every other key: pressed in one frame with a soft key
// after it, it leaves MODVIEW first (BACK), and the soft key then opens the preset grid from
// the root page, exactly the grid that the soft key alone opens. Each grid is dumped once the
// panel has settled, whatever start-up still had pending (the macro-knob popup start-up may
// leave is timed by the clock, the clips load on their own thread), and the run is ended once
// the dump is there. Comparing the two shows where the keys acted otherwise, and only there.
TEST(EndToEnd, EncoderPushTakesItsTurnAmongTheKeys)
{
    const std::string keys[2] = {
        "30 key down 14\n31 key up 14\n40 key down 127\n40 key down 3\n41 key up 127\n41 key up 3\n",
        "40 key down 3\n41 key up 3\n",
    };
    Sandbox boxes[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(RunUntilSettledDump(boxes[i], keys[i] + "41 settled lcd grid.png\n", "grid.png"));
    const std::string grids[2] = {boxes[0].Out("grid.png"), boxes[1].Out("grid.png")};
    ASSERT_FALSE(ReadBytes(grids[0]).empty());
    EXPECT_TRUE(ReadBytes(grids[0]) == ReadBytes(grids[1]))
        << "the push and the soft key did not act in the order pressed\n" << KeptForInspection(grids);
}

// A settled LCD dump waits out what start-up leaves on the panel for a time: without a card
// the menu's first frames show "SDCard Empty" for 2 s, and the preset grid opened at once is
// dumped without it.
TEST(EndToEnd, ASettledLCDDumpWaitsOutTheStartUpWarning)
{
    Sandbox box(false);
    ASSERT_TRUE(RunUntilSettledDump(box, "1 key down 3\n2 key up 3\n2 settled lcd grid.png\n", "grid.png"));
    Image img;
    ASSERT_TRUE(LoadPng(box.Out("grid.png"), img) && img.w == 320 && img.h == 240);
    // Points inside the warning's box, in its background colour when it is on show.
    for (const auto& p : {std::make_pair(60, 110), std::make_pair(160, 100), std::make_pair(280, 150)})
        EXPECT_FALSE(Near(img, p.first, p.second, 107, 16, 25))
            << "the warning still shows at (" << p.first << ", " << p.second << ")";
}

// A fast turn gives the menu several detents in one frame, read through the real encoder
// decoding: on the SYSTEM list, the SAVE slots and the ACTIONS list every detent counts once,
// so a turn of N in one frame shows what N turns of one, a frame apart, show; and the same
// script shows the same LCD on every run (runs side by side, so their timing differs).
TEST(EndToEnd, FastEncoderTurnsCountEveryDetentOnEveryRun)
{
    const int pages[][2] = {{41, 40}, {19, 11}, {33, 25}};  // key that opens the page, detents
    const auto script = [&](bool fast) {
        std::string s;
        int f = 30;
        const auto line = [&](int frame, const std::string& action) { s += std::to_string(frame) + " " + action + "\n"; };
        for (const auto& p : pages) {
            line(f, "key down " + std::to_string(p[0]));
            line(f + 1, "key up " + std::to_string(p[0]));
            f += 10;
            for (int i = 0; i < (fast ? 1 : p[1]); ++i, f += 2)
                line(f, "encoder " + std::to_string(fast ? p[1] : 1));
            line(f += 10, "dump lcd page" + std::to_string(p[0]) + ".png");
            line(f += 10, "key down 127");
            line(f + 1, "key up 127");
            f += 10;
        }
        line(f, "call SYSTEM_Firmware");
        return s;
    };
    // The first run turns a detent a frame. Under the sanitizers each script runs once: a
    // repeat only brings another timing, which the plain build's runs cover, and the
    // sanitizers find nothing in it that the first run did not show.
    constexpr int kRuns = kSanitized ? 2 : 6;
    std::vector<std::string> scripts;
    for (int run = 0; run < kRuns; ++run)
        scripts.push_back(script(run > 0));
    const std::vector<std::unique_ptr<Sandbox>> boxes = RunSideBySide(scripts, 201);
    for (const auto& p : pages) {
        const std::string name = "page" + std::to_string(p[0]) + ".png";
        const std::string stepped = ReadBytes(boxes[0]->Out(name));
        ASSERT_FALSE(stepped.empty()) << name;
        for (int run = 1; run < kRuns; ++run)
            EXPECT_TRUE(ReadBytes(boxes[run]->Out(name)) == stepped)
                << name << ", run " << run << ": a turn of " << p[1] << " detents in one frame moved otherwise";
    }
}

// A key pressed in the frame of a multi-detent turn acts after the whole turn, on the row
// the turn left (the turn first, then the keys), whichever of the two the script names first;
// the encoder's push too. Each page's LCD then shows what the same key shows pressed frames
// after the turn; the three orders run side by side, so their timings differ too (that every
// run of one script shows the same, FastEncoderTurnsCountEveryDetentOnEveryRun shows).
// The turns pass over rows whose key acts otherwise: PARAMS over Time Adj (whose key is
// RESET), SYSTEM over rows of other kinds, SAVE over filled slots, the gates' command list
// over a command row (whose key is DELETE), MODVIEW over another float row.
TEST(EndToEnd, KeyInTheFrameOfATurnActsAfterTheWholeTurn)
{
    struct Case {
        const char* name;
        std::vector<std::string> open;  // from the root page, a few frames apart
        int detents;
        int key;
    } const cases[] = {
        {"SYSTEM ADJUST", {"key 41"}, 4, 3},
        {"SYSTEM editor, the push", {"key 41", "key 3"}, 5, 127},
        {"PARAMS RANGE, not Time Adj's RESET", {"key 28", "encoder 5"}, -3, 4},
        {"SAVE ADD", {"key 19"}, -3, 3},
        {"MODMAT ADD", {"key 39", "key 4"}, 2, 3},
        {"MODVIEW SET", {"key 14"}, 2, 3},
    };
    enum Order { Apart, KeyFirst, TurnFirst };
    const auto script = [&](Order order) {
        std::string s;
        const auto line = [&](int frame, const std::string& action) { s += std::to_string(frame) + " " + action + "\n"; };
        const auto press = [&](int frame, int key) {
            line(frame, "key down " + std::to_string(key));
            line(frame + 1, "key up " + std::to_string(key));
        };
        int f = 30;
        for (size_t c = 0; c < std::size(cases); ++c) {
            const Case& k = cases[c];
            for (const std::string& a : k.open) {
                if (a.compare(0, 4, "key ") == 0)
                    press(f, std::stoi(a.substr(4)));
                else
                    line(f, a);
                f += 6;
            }
            const std::string turn = "encoder " + std::to_string(k.detents);
            if (order == KeyFirst)
                press(f, k.key);
            line(f, turn);
            if (order == TurnFirst)
                press(f, k.key);
            if (order == Apart)
                press(f + 4, k.key);
            line(f + 12, "dump lcd case" + std::to_string(c) + ".png");
            line(f + 14, "call STATE_Return");
            f += 20;
        }
        line(f, "call SYSTEM_Firmware");
        return s;
    };
    const Order orders[] = {Apart, KeyFirst, TurnFirst};
    std::vector<std::string> scripts;
    for (Order order : orders)
        scripts.push_back(script(order));
    const std::vector<std::unique_ptr<Sandbox>> boxes = RunSideBySide(scripts, 201);
    const char* const names[] = {"apart", "key first", "turn first"};
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        const std::string dump = "case" + std::to_string(c) + ".png";
        const std::string apart = ReadBytes(boxes[0]->Out(dump));
        ASSERT_FALSE(apart.empty()) << dump;
        for (size_t run = 1; run < boxes.size(); ++run)
            EXPECT_TRUE(ReadBytes(boxes[run]->Out(dump)) == apart)
                << dump << ", run " << run << " (" << names[orders[run]]
                << "): the key acted otherwise than after the whole turn";
    }
}

// A "dump lcd" in the frame of a key waits for what the key left: the page it opened.
TEST(EndToEnd, LcdDumpInTheFrameOfAKeyShowsWhatTheKeyLeft)
{
    Sandbox box;
    const RunResult r = box.Run("30 key down 19\n30 dump lcd same.png\n31 key up 19\n"
                                "40 dump lcd later.png\n50 call SYSTEM_Firmware\n");
    ASSERT_EQ(r.status, 201) << r.err;
    const std::string later = ReadBytes(box.Out("later.png"));
    ASSERT_FALSE(later.empty());
    EXPECT_TRUE(ReadBytes(box.Out("same.png")) == later) << "the dump showed the page before the key";
}

// Scripted CV levels reach their slots through the simulated converter and the real
// reading thread: a ramp moves "CV 3" step by step, never back and never past a level, and
// a knob its macro slot. When the converter then fails, the program runs on with the last
// values and says once that the converter is missing. The video decoder starts on input 1
// (the switch is up) after the pin set-up, and follows the switch down to input 2.
TEST(EndToEnd, CVRampThroughTheConverterAndAFailingConverter)
{
    Sandbox box;
    const RunResult r = box.Run(
        "0 trace cv3.txt CV 3\n"
        "0 trace knob.txt MACRO 1\n"
        "20 cv 3 0.2\n"
        "40 cv 3 0.4\n"
        "60 cv 3 0.6\n"
        "60 knob 1 0.5\n"
        "100 converter fail\n"
        "110 cv 3 1\n"
        "120 videoin 2\n"
        "150 call SYSTEM_Firmware\n");
    ASSERT_EQ(r.status, 201) << r.err;
    const auto cv = ReadTrace(box.Out("cv3.txt"));
    const auto knob = ReadTrace(box.Out("knob.txt"));
    ASSERT_EQ(cv.size(), 151u);
    ASSERT_EQ(knob.size(), 151u);
    for (int f = 0; f <= 20; ++f)
        EXPECT_LT(cv[f].second, 1e-3) << "frame " << f;
    for (int f = 21; f <= 100; ++f) {
        EXPECT_GE(cv[f].second, cv[f - 1].second - 1e-6) << "frame " << f;
        EXPECT_LE(cv[f].second, 0.6 + 1e-3) << "frame " << f;
    }
    EXPECT_NEAR(cv[39].second, 0.2, 5e-3);
    EXPECT_NEAR(cv[59].second, 0.4, 5e-3);
    EXPECT_NEAR(cv[99].second, 0.6, 5e-3);
    EXPECT_NEAR(knob[99].second, 0.5, 5e-3);
    for (int f = 100; f <= 150; ++f)
        EXPECT_NEAR(cv[f].second, cv[99].second, 1e-6) << "frame " << f << ": the last value is kept";
    const size_t said = r.err.find("CV converter");
    ASSERT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CV converter", said + 1), std::string::npos) << r.err;

    EXPECT_EQ(r.err.find("before wiringPiSetupGpio"), std::string::npos) << r.err;
    const std::string decoder = box.dir.Read("sim_out/videoin.log");
    const std::string toInput1 = "0x21 0x00=0x03\n0x21 0x0E=0x80\n0x21 0x9C=0x00\n0x21 0x9C=0xFF\n0x21 0x0E=0x00\n";
    const std::string toInput2 = "0x21 0x00=0x0C\n0x21 0x0E=0x80\n0x21 0x9C=0x00\n0x21 0x9C=0xFF\n0x21 0x0E=0x00\n";
    ASSERT_GT(decoder.size(), toInput1.size() + toInput2.size()) << decoder;
    EXPECT_EQ(decoder.substr(0, 15), "0x21 0x0F=0x80\n");
    EXPECT_EQ(decoder.substr(decoder.size() - toInput1.size() - toInput2.size()), toInput1 + toInput2) << decoder;
}

// Without its macro template the output falls back to its default shader with a warning
// naming the file; the instrument starts and draws.
TEST(EndToEnd, MissingMacroTemplateFallsBackToTheDefaultOutputShader)
{
    Sandbox box;
    const std::string base = box.dir.Sub("own_base");
    fs::copy(LUMAGEN_BUNDLED_BASE, base, fs::copy_options::recursive);
    fs::remove(base + "/config/macro_template.frag");
    const RunResult r = box.Run("20 dump output frame.png\n21 call SYSTEM_Firmware\n", {}, base);
    ASSERT_EQ(r.status, 201) << r.err;
    EXPECT_NE(r.err.find("macro_template.frag is missing; the output uses its default shader"), std::string::npos)
        << r.err;
    Image img;
    ASSERT_TRUE(LoadPng(box.Out("frame.png"), img));
    int spread = 0, brightest = 0;
    Spread(img, spread, brightest);
    EXPECT_GT(brightest, 40) << "the output image is black";
}

// An installation without its file reference, or with one of its required configuration
// files unreadable or over the size an XML file may have, cannot run: one line on stderr
// naming the file, status 1 (no abort on the way out, whatever start-up had built). A missing
// file reference also says where the folder came from, LUMAGEN_BASE.
TEST(EndToEnd, MissingOrBrokenInstallationFileEndsWithOneLineAndStatus1)
{
    const std::string oversize = "<x/>" + std::string((32u << 20) + 1, ' ');
    const struct {
        const char* file;
        const std::string& content;
    } cases[] = {
        {"", oversize},
        {"file_reference.xml", "<broken"},
        {"system_settings.xml", "<broken"},
        {"system_eventmap.xml", "<broken"},
        {"default_eventmap.xml", "<broken"},
        {"default_mod_modulators.xml", "<broken"},
        {"default_mod_modulators.xml", oversize},
        {"system_settings.xml", oversize},
    };
    for (const auto& c : cases) {
        const std::string broken = c.file;
        SCOPED_TRACE(broken + (c.content.size() > 100 ? " (too large)" : ""));
        Sandbox box;
        // A copy of the installation made of links, with the one file replaced.
        const std::string base = box.dir.Sub("bad_base");
        fs::create_directories(base + "/config");
        if (!broken.empty()) {
            for (const auto& e : fs::directory_iterator(LUMAGEN_BUNDLED_BASE))
                if (e.path().filename() != "config")
                    fs::create_symlink(e.path(), base + "/" + e.path().filename().string());
            for (const auto& e : fs::directory_iterator(std::string(LUMAGEN_BUNDLED_BASE) + "/config"))
                if (e.path().filename() != broken)
                    fs::create_symlink(e.path(), base + "/config/" + e.path().filename().string());
            box.dir.Write("bad_base/config/" + broken, c.content);
        }
        const RunResult r = box.Run("5 call SYSTEM_Firmware\n", {}, base);
        const std::string named = broken.empty() ? "file_reference.xml" : broken;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        if (broken.empty()) {
            EXPECT_NE(r.err.find("not found (the installation folder is taken from LUMAGEN_BASE)"), std::string::npos)
                << r.err;
        }
        if (c.content.size() > 100 && !broken.empty()) {
            EXPECT_NE(r.err.find("more than such a file can be"), std::string::npos) << r.err;
        }
    }
}

namespace {

// `cmake --install <build>` runs the build's install script and then writes the list of the
// files it installed into the build folder, which every run of the build shares. The same
// script is run here as `cmake --install` runs it, with that list written into `dir` instead;
// "" when the script does not write its list where CMake has always written it.
std::string InstallScriptListingInto(const TempDir& dir)
{
    std::ifstream in(std::string(LUMAGEN_BUILD_DIR) + "/cmake_install.cmake");
    std::ostringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    const std::string list = std::string(LUMAGEN_BUILD_DIR) + "/${CMAKE_INSTALL_MANIFEST}";
    const size_t at = script.find(list);
    if (at == std::string::npos)
        return "";
    script.replace(at, list.size(), dir.Sub("${CMAKE_INSTALL_MANIFEST}"));
    return dir.Write("cmake_install.cmake", script);
}

}  // namespace

// The installation as the README lays it out: `cmake --install` of the build into a prefix,
// and the installed binary started as a service starts it, with no LUMAGEN_BASE and from
// another folder. It finds the installation folder beside it (the seed file lands in the
// folder above that), runs the script and ends with the script's status. Moved away, the
// folder is missed with a message that names LUMAGEN_BASE.
TEST(EndToEnd, InstalledBinaryFindsItsFolderWithoutLumagenBase)
{
    Sandbox box;
    const std::string prefix = box.dir.Sub("prefix");
    const std::string script = InstallScriptListingInto(box.dir);
    ASSERT_NE(script, "") << "no list of installed files in " << LUMAGEN_BUILD_DIR << "/cmake_install.cmake";
    const ProcessResult install =
        RunProcess({LUMAGEN_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", script}, true, 240000, true);
    ASSERT_TRUE(install.ok()) << install.output;
    EXPECT_TRUE(fs::exists(box.dir.Sub("install_manifest.txt")));
    box.binary = prefix + "/bin/lumagen";
    const std::map<std::string, std::string> noBase = {{"LUMAGEN_BASE", ""}};

    const RunResult r = box.Run("20 dump output frame.png\n20 call SYSTEM_Firmware\n", {}, "", noBase);
    ASSERT_EQ(r.status, 201) << r.err;
    Image frame;
    ASSERT_TRUE(LoadPng(box.Out("frame.png"), frame));
    ExpectAPicture(frame, "frame.png");
    EXPECT_TRUE(fs::exists(prefix + "/share/tr_rand.txt"));
    EXPECT_TRUE(fs::exists(box.dir.Sub("sdcard/performances/PERF001/performance.xml")));

    if (fs::exists("/home/pi/lumagen/config/file_reference.xml"))
        GTEST_SKIP() << "the default that follows, /home/pi/lumagen, holds an installation on this machine";
    fs::rename(prefix + "/share/lumagen", prefix + "/share/moved");
    const RunResult missed = box.Run("20 call SYSTEM_Firmware\n", {}, "", noBase);
    EXPECT_EQ(missed.status, 1);
    EXPECT_NE(missed.err.find("file_reference.xml not found"), std::string::npos) << missed.err;
    EXPECT_NE(missed.err.find("set LUMAGEN_BASE to the installation folder"), std::string::npos) << missed.err;
}

TEST(EndToEnd, InformationalOptions)
{
    Sandbox box;
    const RunResult v = box.Run("", {"-v", "-c"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "v4.4\n");
    const RunResult c = box.Run("", {"-p", "-c"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "RELEASE\n");
    EXPECT_FALSE(fs::exists(box.dir.Sub("sdcard/version"))) << "an informational option touched the card";
}

namespace {

// True when one of the LCD dumps shows a box of the colour (r, g, b) (the bundled colour
// table's message or question background) at (30, 120), left of the preview.
bool AnyDumpShows(const Sandbox& box, const std::vector<std::string>& names, int r, int g, int b)
{
    return AnyDump(box, names, [&](const Image& img) { return Near(img, 30, 120, r, g, b); });
}

// The LCD dumps `prefix`-<frame>.png of the frames `first`, `first + step` ... `last`, as a
// script's lines and as the names they are written under.
std::string DumpWindow(const std::string& prefix, int first, int last, int step, std::vector<std::string>& names)
{
    std::string lines;
    for (int f = first; f <= last; f += step) {
        const std::string name = prefix + "-" + std::to_string(f) + ".png";
        lines += std::to_string(f) + " dump lcd " + name + "\n";
        names.push_back(name);
    }
    return lines;
}

double MeanBrightness(const Image& img)
{
    double sum = 0;
    for (size_t i = 0; i < img.rgba.size(); i += 4)
        sum += img.rgba[i] + img.rgba[i + 1] + img.rgba[i + 2];
    return sum / (img.rgba.size() / 4 * 3);
}

}  // namespace

// The menu on the LCD: a delete without a selected preset warns; a card pulled and put back
// asks for a restart, which soft key 2 answers with status 200.
TEST(EndToEnd, MenuWarnsAndAsksOnTheLCD)
{
    Sandbox box;
    // The LCD is drawn by its own thread and a message lasts a fixed time: the windows of
    // dumps are wide so a slow (sanitized, loaded) run still catches each one.
    // A grid delete with no preset of the shown bank selected warns.
    std::string script = "40 call PRESET_Grid 2\n41 call PRESET_Delete\n";
    std::vector<std::string> first, question;
    script += DumpWindow("w1", 44, 140, 6, first);
    // (Paging the soft keys to the grid's DELETE by the panel keys alone is played in the
    // menu rig, where the display thread's frames are in step with the keys.)
    script += "170 card remove\n210 card insert\n";
    script += DumpWindow("q", 240, 420, 10, question);
    script += "430 key down 4\n433 key up 4\n600 call SYSTEM_Firmware\n";
    const RunResult r = box.Run(script);
    EXPECT_EQ(r.status, 200) << r.err;
    // message_background (0.45, 0.08, 0.10, 0.95) and question_background (0.10, 0.12, 0.20, 0.95).
    EXPECT_TRUE(AnyDumpShows(box, first, 109, 19, 24)) << "no warning after a delete without a selection";
    EXPECT_TRUE(AnyDumpShows(box, question, 24, 29, 48)) << "no restart question after the card came back";
}

// The audio input in a sim run: silence until the script switches a sine on at the centre of
// spectrum bar 4, then the "FREQ M" slot rises; a MIDI interface plugged in mid-run is used.
TEST(EndToEnd, AudioSineRaisesTheMiddleBandSlot)
{
    Sandbox box;
    const RunResult r = box.Run(
        "0 trace freqm.txt FREQ M\n"
        "0 trace freql.txt FREQ L\n"
        "40 audio sine 1031.25 0.5\n"
        "50 usb add midi Test Synth\n"
        "200 call SYSTEM_Firmware\n");
    ASSERT_EQ(r.status, 201) << r.err;
    const auto m = ReadTrace(box.Out("freqm.txt"));
    const auto l = ReadTrace(box.Out("freql.txt"));
    ASSERT_GE(m.size(), 190u);
    double before = 0, after = 0, low = 0;
    for (const auto& row : m)
        (row.first < 40 ? before : after) = std::max(row.first < 40 ? before : after, row.second);
    for (const auto& row : l)
        low = std::max(low, row.second);
    EXPECT_EQ(before, 0.0) << "silence before the sine";
    EXPECT_GT(after, 0.5) << "the sine raised FREQ M";
    EXPECT_LT(low, 0.3) << "and not FREQ L";
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// A fresh card gets the bundled performance; the start preset is bright; "PRESET_Load 1"
// darkens the output to black about FADE (25) frames later and then shows the other preset.
// A restart with AUTOINDEX 2 shows that preset from the first frame on.
TEST(EndToEnd, BundledPerformanceLoadsPresetsWithAFade)
{
    Sandbox box;
    std::string script = "2 dump output start.png\n40 dump output before.png\n41 call PRESET_Load 1\n";
    // Three frames in a row have fade 24 or 25 (up to the top and one step down): every second
    // frame finds one of them.
    for (int f = 56; f <= 84; f += 2)
        script += std::to_string(f) + " dump output fade" + std::to_string(f) + ".png\n";
    script += "130 dump output after.png\n131 call SYSTEM_Firmware\n";
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 201) << r.err;

    const std::string bundle = std::string(LUMAGEN_BUNDLED_BASE) + "/performances/PERF001";
    int files = 0;
    for (const auto& e : fs::directory_iterator(bundle)) {
        ++files;
        EXPECT_EQ(ReadBytes(box.dir.Sub("sdcard/performances/PERF001/" + e.path().filename().string())),
                  ReadBytes(e.path().string()))
            << e.path();
    }
    EXPECT_GE(files, 9);  // the index and at least 8 presets

    Image start, before, after;
    ASSERT_TRUE(LoadPng(box.Out("start.png"), start));
    ASSERT_TRUE(LoadPng(box.Out("before.png"), before));
    ASSERT_TRUE(LoadPng(box.Out("after.png"), after));
    EXPECT_GT(MeanBrightness(start), 60.0) << "the first picture is dim";
    double darkest = 255;
    int darkestFrame = 0;
    for (int f = 56; f <= 84; f += 2) {
        Image img;
        ASSERT_TRUE(LoadPng(box.Out("fade" + std::to_string(f) + ".png"), img)) << f;
        if (MeanBrightness(img) < darkest) {
            darkest = MeanBrightness(img);
            darkestFrame = f;
        }
    }
    EXPECT_LT(darkest, 0.06 * MeanBrightness(before)) << "no black frame in the fade";
    EXPECT_GE(darkestFrame, 62);
    const double afterMean = MeanBrightness(after);
    EXPECT_GT(afterMean, 5.0);
    EXPECT_GT(std::abs(afterMean - MeanBrightness(before)), 20.0) << "the picture did not change with the preset";

    // The restart on the same card, starting with slot 2.
    box.dir.Write("sdcard/config/user_settings.xml",
                  "<?xml version=\"1.0\"?>\n<setting name=\"AUTOINDEX\" type=\"INT\" value=\"2\"/>\n"
                  "<setting name=\"AUTOLOAD\" type=\"BOOL\" value=\"1\"/>\n");
    const RunResult again = box.Run("2 dump output restart.png\n3 call SYSTEM_Firmware\n");
    ASSERT_EQ(again.status, 201) << again.err;
    Image restart;
    ASSERT_TRUE(LoadPng(box.Out("restart.png"), restart));
    EXPECT_LT(std::abs(MeanBrightness(restart) - afterMean), 15.0);
    EXPECT_GT(std::abs(MeanBrightness(restart) - MeanBrightness(start)), 20.0);
}

// A fresh card in node set "CLIP-FX": the installation's clips load in the background and the
// clip plays (ping-pong at half a frame per frame, as the node set's defaults say), so two
// dumps ten frames apart differ.
TEST(EndToEnd, BundledClipsPlayInClipFx)
{
    // Steps back from node set 0 to "CLIP-FX".
    const int sets = static_cast<int>(NodeSetNames(LUMAGEN_BUNDLED_BASE).size());
    const int at = NodeSetIndex(LUMAGEN_BUNDLED_BASE, "CLIP-FX");
    ASSERT_GE(at, 0);
    std::string script = Repeat("0 call NM_Prev_NodeSet\n", sets - at);
    script +=
        "150 dump output a.png\n"
        "160 dump output b.png\n"
        "161 exit 200\n";
    Sandbox box;
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(r.err.find("Video(s)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Wrong Resolution"), std::string::npos) << r.err;

    Image a, b;
    ASSERT_TRUE(LoadPng(box.Out("a.png"), a));
    ASSERT_TRUE(LoadPng(box.Out("b.png"), b));
    ExpectAPicture(a, "a.png");
    ExpectAPicture(b, "b.png");
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    EXPECT_GT(DifferingShare(a, b), 0.02) << "the clip did not move between frames 150 and 160";
}

// A FIFO and a 4 GiB media data atom of zeros among the card's clips hold up neither the
// clip after them nor the exit: the run ends when the script says (a loader that opened the
// FIFO would wait for a writer for ever, and the exit waits for the loader).
TEST(EndToEnd, AFifoAndAHugeFileAmongTheClipsHoldUpNothing)
{
    Sandbox box;
    fs::create_directories(box.dir.Sub("sdcard/clips"));
    ASSERT_EQ(::mkfifo(box.dir.Sub("sdcard/clips/a_fifo.mov").c_str(), 0600), 0);
    // A media data atom with a 64-bit size, its body a hole in the file.
    const std::string zeros = box.dir.Sub("sdcard/clips/b_zeros.mov");
    std::ofstream(zeros, std::ios::binary) << std::string("\0\0\0\x01mdat\0\0\0\x01\0\0\0\x10", 16);
    fs::resize_file(zeros, (uint64_t(4) << 30) + 16);
    fs::copy_file(std::string(LUMAGEN_BUNDLED_BASE) + "/clips/waves.mov", box.dir.Sub("sdcard/clips/c.mov"));
    const RunResult r = box.Run("100 exit 200\n");
    EXPECT_EQ(r.status, 200) << r.err;
}

// The bundled "3D" node set: the object turns over its background, drawn with the bundled
// object, shaders and background program.
TEST(EndToEnd, ThreeDNodeSetShowsATurningObject)
{
    const int steps = NodeSetIndex(LUMAGEN_SOURCE_BASE, "3D");
    ASSERT_GE(steps, 0);
    std::string script = Repeat("5 call NM_Next_NodeSet1\n", steps);
    script +=
        "60 dump output a.png\n"
        "75 dump output b.png\n"
        "76 exit 200\n";
    Sandbox box;
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(r.out.find("COULD NOT LOAD"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("3D Object"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SHADER problem"), std::string::npos) << r.err;

    Image a, b;
    ASSERT_TRUE(LoadPng(box.Out("a.png"), a));
    ASSERT_TRUE(LoadPng(box.Out("b.png"), b));
    ExpectAPicture(a, "a.png");
    ExpectAPicture(b, "b.png");
    EXPECT_GT(DifferingShare(a, b), 0.01) << "the picture did not move";
}

// Presets and performances through the menu calls: a save writes the preset with its thumbnail
// and the index, a new performance is made, the next one opened and saved into; with the card
// pulled a save writes nothing and says so on stderr.
TEST(EndToEnd, PresetsSaveAndPerformancesSwitchThroughTheMenu)
{
    Sandbox box;
    // The menu runs the calls on its own thread and hands the work back to the main loop, so
    // the steps are well apart. The card put back is mounted at the next card poll (every
    // 350 ms): the run goes on for 800 ms after it, so the card is in place when it ends.
    const RunResult r = box.Run("20 dump output saved.png\n21 call STATE_Save\n22 call SAVE_Replace_Preset_Callback\n"
                                "40 call PERF_New_CB\n50 call PERF_Next 1\n60 call PERF_SaveLoad_CB\n"
                                "119 call STATE_Save\n120 call SAVE_Replace_Preset_Callback\n220 card remove\n"
                                "250 call SAVE_Replace_Preset_Callback\n300 card insert\n340 call SYSTEM_Firmware\n");
    ASSERT_EQ(r.status, 201) << r.err;
    const std::string perfs = box.dir.Sub("sdcard/performances/");

    // PERF001: the first empty slot holds a new preset whose thumbnail is the picture.
    pugi::xml_document index;
    ASSERT_TRUE(index.load_file((perfs + "PERF001/performance.xml").c_str()));
    std::vector<std::string> slots;
    for (pugi::xml_node p : index.children("p"))
        slots.push_back(p.attribute("name").as_string());
    ASSERT_EQ(slots.size(), 64u);
    const auto firstEmpty = std::find(slots.begin(), slots.end(), std::string());
    ASSERT_NE(firstEmpty, slots.begin());
    const std::string saved = *(firstEmpty - 1);
    pugi::xml_document preset;
    ASSERT_TRUE(preset.load_file((perfs + "PERF001/" + saved + ".xml").c_str())) << saved;
    EXPECT_FALSE(fs::exists(box.dir.Sub("base/performances/PERF001/" + saved + ".xml"))) << "a new preset";
    const std::vector<uint8_t> thumb = Performance::base64_decode(preset.child("img").text().as_string());
    ASSERT_EQ(thumb.size(), 13824u);
    Image dump;
    ASSERT_TRUE(LoadPng(box.Out("saved.png"), dump));
    double thumbMean = 0;
    for (size_t i = 0; i < thumb.size(); i += 4)
        thumbMean += thumb[i] + thumb[i + 1] + thumb[i + 2];
    thumbMean /= thumb.size() / 4 * 3;
    EXPECT_GT(thumbMean, 20.0) << "the thumbnail is black";
    EXPECT_LT(std::abs(thumbMean - MeanBrightness(dump)), 0.5 * MeanBrightness(dump)) << "unlike the picture";

    // PERF002: new, opened, saved into once; the save without card wrote nothing.
    ASSERT_TRUE(index.load_file((perfs + "PERF002/performance.xml").c_str()));
    EXPECT_EQ(index.first_child().attribute("name").as_string(), std::string("PRESET1"));
    EXPECT_TRUE(fs::exists(perfs + "PERF002/PRESET1.xml"));
    EXPECT_FALSE(fs::exists(perfs + "PERF002/PRESET2.xml"));
    EXPECT_NE(r.err.find("no SD card: preset PRESET"), std::string::npos) << r.err;
}

// The root page on the LCD: the node graph of the start-up set (four boxes and OUT), the
// feedback line of the FEEDBACK set, and the MODULATORS panel after the preview key.
TEST(EndToEnd, MainPageGraphAndModulatorsOnTheLCD)
{
    Sandbox box;
    std::vector<std::string> chain, feedback, panel;
    std::string script = "30 call NM_Default_Nodeset\n40 call NM_Prev_NodeSet -1\n";  // GEN, then GEN-FX-MIX
    script += DumpWindow("chain", 60, 120, 6, chain);
    for (int f = 130; f < 137; ++f)
        script += std::to_string(f) + " call NM_Next_NodeSet 1\n";  // seven sets on: FEEDBACK
    script += DumpWindow("fb", 150, 210, 6, feedback);
    script += "220 call GUI_NextPreview\n";
    script += DumpWindow("mod", 240, 300, 6, panel);
    script += "310 call SYSTEM_Firmware\n";
    const RunResult r = box.Run(script);
    EXPECT_EQ(r.status, 201) << r.err;
    // Box outlines at the left edge of rows 0 to 4.
    EXPECT_TRUE(AnyDump(box, chain, [](const Image& img) {
        for (int y : {14, 67, 120, 173, 222})
            if (!Lit(img, 2, y))
                return false;
        return true;
    })) << "four boxes and OUT";
    EXPECT_TRUE(AnyDump(box, feedback, [](const Image& img) {
        auto green = [&](int y) {
            const unsigned char* p = Pixel(img, 55, y);
            return p[0] < 40 && p[1] > 200 && p[2] < 40;
        };
        return green(67) && green(120) && !Lit(img, 2, 173);
    })) << "green dots at x 55";
    // The joystick's square and the five CV boxes, grey outlines.
    EXPECT_TRUE(AnyDump(box, panel, [](const Image& img) {
        for (int r = 0; r < 5; ++r)
            if (!Lit(img, 74, 36 * r + 36))
                return false;
        return Lit(img, 236, 159);
    })) << "MODULATORS panel";
}

// Each set's two dumps <set>-a.png and <set>-b.png: the later one is a picture and differs
// from the earlier in more than one pixel of fifty (the first too is a picture when asked).
void ExpectEachSetMoves(const Sandbox& box, const std::vector<std::string>& sets, bool firstIsAPicture)
{
    for (const std::string& set : sets) {
        SCOPED_TRACE(set);
        Image a, b;
        ASSERT_TRUE(LoadPng(box.Out(set + "-a.png"), a));
        ASSERT_TRUE(LoadPng(box.Out(set + "-b.png"), b));
        if (firstIsAPicture)
            ExpectAPicture(a, set + "-a.png");
        ExpectAPicture(b, set + "-b.png");
        ASSERT_EQ(a.rgba.size(), b.rgba.size());
        EXPECT_GT(DifferingShare(a, b), 1.0 / 50) << "the picture did not move";
    }
}

// The node sets of the audio, raster, delay and feedback nodes, each visited in one run with a
// stereo WAV at the audio input (220 Hz left, 331 Hz right: a slowly turning 2:3 figure for
// the vector XY trace, two peaks in the spectrum): two dumps ten frames apart are neither black nor
// uniform and differ.
TEST(EndToEnd, MediaNodeSetsShowMovingPictures)
{
    const std::vector<std::string> names = NodeSetNames(LUMAGEN_SOURCE_BASE);
    const std::vector<std::string> sets = {"FEEDBACK", "FEEDBACK-MIX", "DELAY", "FREQ-MIX", "VXY-FEEDBACK", "RAST"};

    Sandbox box;
    {
        // 1 s of 16-bit stereo at 44100 Hz.
        const int rate = 44100, frames = rate;
        std::string data;
        for (int i = 0; i < frames; ++i)
            for (double hz : {220.0, 331.0}) {
                const auto s = static_cast<int16_t>(20000 * std::sin(2 * M_PI * hz * i / rate));
                data.append(reinterpret_cast<const char*>(&s), 2);
            }
        box.dir.Write("stereo.wav", StereoWav(rate, data));
    }
    std::string script = "0 audio wav stereo.wav\n";
    int current = 0, frame = 0;
    for (const std::string& set : sets) {
        const auto it = std::find(names.begin(), names.end(), set);
        ASSERT_NE(it, names.end()) << set;
        const int target = static_cast<int>(it - names.begin());
        for (; current != target; current = (current + 1) % static_cast<int>(names.size()))
            script += std::to_string(frame) + " call NM_Next_NodeSet1\n";
        script += std::to_string(frame + 60) + " dump output " + set + "-a.png\n";
        script += std::to_string(frame + 70) + " dump output " + set + "-b.png\n";
        frame += 71;
    }
    script += std::to_string(frame) + " exit 200\n";
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 200) << r.err;

    ExpectEachSetMoves(box, sets, true);
}

// Every bundled node set, stepped through in turn with silence at the audio input (as the
// simulator starts), shows a picture that moves within its first second: the audio-driven
// sets too, whose XY traces turn an idle figure until sound comes.
TEST(EndToEnd, EveryNodeSetMovesInItsFirstSecondWithSilence)
{
    const std::vector<std::string> sets = NodeSetNames(LUMAGEN_SOURCE_BASE);
    ASSERT_GE(sets.size(), 20u);
    Sandbox box;
    std::string script = "0 audio silence\n";
    int frame = 10;
    for (const std::string& set : sets) {
        script += std::to_string(frame) + " nodeset " + set + "\n";
        script += std::to_string(frame + 2) + " dump output " + set + "-a.png\n";
        script += std::to_string(frame + 19) + " dump output " + set + "-b.png\n";
        frame += 20;
    }
    script += std::to_string(frame) + " exit 200\n";
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 200) << r.err;
    ExpectEachSetMoves(box, sets, false);
}

// The two XY node sets at silence, as the simulator starts, read as a picture across a room:
// mean level above 20 of 255 over the whole frame (the figure lights about a fifth of it at
// half strength; the thin traces of before lit 2 to 5). A loud tone, the same on both channels,
// then takes over the picture: the XY trace of a mono source is one diagonal line, so the
// frame changes in most of the lit figure and the figure's light goes.
TEST(EndToEnd, XYNodeSetsShowABrightFigureWithSilenceThatGivesWayToSound)
{
    const std::vector<std::string> sets = {"XY-FX", "VXY-FEEDBACK"};
    Sandbox box;
    {
        // 2 s of 16-bit stereo at 44100 Hz, 220 Hz at 0.6 of full scale on both channels.
        const int rate = 44100, frames = 2 * rate;
        std::string data;
        for (int i = 0; i < frames; ++i) {
            const auto v = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 220.0 * i / rate));
            data.append(reinterpret_cast<const char*>(&v), 2);
            data.append(reinterpret_cast<const char*>(&v), 2);
        }
        box.dir.Write("mono.wav", StereoWav(rate, data));
    }
    std::string script;
    int frame = 10;
    for (const std::string& set : sets) {
        script += std::to_string(frame) + " audio silence\n";
        script += std::to_string(frame) + " nodeset " + set + "\n";
        script += std::to_string(frame + 30) + " dump output " + set + "-quiet.png\n";
        script += std::to_string(frame + 31) + " audio wav mono.wav\n";
        script += std::to_string(frame + 60) + " dump output " + set + "-sound.png\n";
        frame += 70;
    }
    script += std::to_string(frame) + " exit 200\n";
    const RunResult r = box.Run(script);
    ASSERT_EQ(r.status, 200) << r.err;
    for (const std::string& set : sets) {
        SCOPED_TRACE(set);
        Image quiet, sound;
        ASSERT_TRUE(LoadPng(box.Out(set + "-quiet.png"), quiet));
        ASSERT_TRUE(LoadPng(box.Out(set + "-sound.png"), sound));
        ExpectAPicture(quiet, set + "-quiet.png");
        EXPECT_GT(MeanBrightness(quiet), 20.0);
        ExpectAPicture(sound, set + "-sound.png");
        EXPECT_GT(DifferingShare(quiet, sound), 0.1) << "the sound did not take over the picture";
        EXPECT_LT(MeanBrightness(sound), 0.5 * MeanBrightness(quiet)) << "the quiet figure still shows over the sound";
    }
}

// The parameter list on the LCD: PARAMS from the panel, the encoder onto the first parameter,
// soft key 1 (SOURCE) opens the CV source chooser over the list.
TEST(EndToEnd, ParameterSourceChooserOnTheLCD)
{
    Sandbox box;
    std::vector<std::string> chooser;
    std::string script = "30 call NM_Default_Nodeset\n40 key down 28\n41 key up 28\n50 encoder 3\n"
                         "60 key down 3\n61 key up 3\n";
    script += DumpWindow("src", 80, 140, 6, chooser);
    script += "150 call SYSTEM_Firmware\n";
    const RunResult r = box.Run(script);
    EXPECT_EQ(r.status, 201) << r.err;
    // The chooser's title bar in question_background (0.10, 0.12, 0.20), the list's first
    // header (grey) still showing left of the box.
    EXPECT_TRUE(AnyDump(box, chooser, [](const Image& img) {
        return Near(img, 310, 33, 24, 29, 48) && Lit(img, 40, 40);
    })) << "Select CV Source over the list";
}

namespace {

// An installation of links to the bundled one whose node sets each show a flat colour of their
// own: RED (a red generator straight to the output) first, BLUE (the same generator through an
// effect that turns red into blue) second. The generators and effects have only these files.
std::string ProbeBase(const Sandbox& box)
{
    const std::string base = box.dir.Sub("probe_base");
    const std::string bundled = LUMAGEN_BUNDLED_BASE;
    auto linkAllBut = [](const std::string& from, const std::string& to, std::vector<std::string> own) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from))
            if (std::find(own.begin(), own.end(), e.path().filename().string()) == own.end())
                fs::create_symlink(e.path(), to + "/" + e.path().filename().string());
    };
    linkAllBut(bundled, base, {"config", "glsl"});
    linkAllBut(bundled + "/config", base + "/config", {"node_layouts.xml"});
    linkAllBut(bundled + "/glsl", base + "/glsl", {"gen", "fx"});
    box.dir.Write("probe_base/config/node_layouts.xml",
                  "<?xml version=\"1.0\"?>\n"
                  "<l name=\"RED\"><nc f=\"GEN1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n"
                  "<l name=\"BLUE\"><nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"OUT\">0</nc>"
                  "<nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n");
    box.dir.Write("probe_base/glsl/gen/red.frag",
                  "precision mediump float;\nvarying vec2 uv;\n"
                  "void main()\n{\n    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n");
    box.dir.Write("probe_base/glsl/fx/rotate.frag",
                  "precision mediump float;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
                  "void main()\n{\n    gl_FragColor = vec4(texture2D(tex, uv).gbr, 1.0);\n}\n");
    return base;
}

}  // namespace

// The system, node-set and motion pages in one sim run: the settings list on the LCD after
// panel key 41, a node set chosen on the NODESET page showing its own colour, and a recorded
// joystick gesture drawn as two curves on the MOTION page.
TEST(EndToEnd, SystemNodeSetAndMotionPagesOnTheLCD)
{
    Sandbox box;
    const std::string base = ProbeBase(box);
    // An empty performance: no preset chooses the node set at start.
    box.dir.Write("sdcard/performances/PERF001/performance.xml", "<?xml version=\"1.0\"?><empty/>\n");
    std::vector<std::string> sys, motion;
    std::string script = "30 key down 41\n31 key up 41\n";
    script += DumpWindow("sys", 50, 110, 6, sys);
    script += "120 call STATE_System\n130 dump output ns-a.png\n140 key down 30\n141 key up 30\n"
              "150 call NSET_Next 1\n160 key down 50\n161 key up 50\n200 dump output ns-b.png\n"
              "210 call STATE_NodeSet\n";
    script += "220 call HW_MotionCap 1\n225 joystick 0.8 0.8\n245 joystick -0.8 -0.8\n265 joystick 0.8 -0.5\n"
              "280 call HW_MotionCap 0\n290 call MOTION_Menu\n";
    script += DumpWindow("mot", 300, 360, 6, motion);
    script += "370 call SYSTEM_Firmware\n";
    const RunResult r = box.Run(script, {}, base);
    EXPECT_EQ(r.status, 201) << r.err;
    // The first section's header band (grey) and the first item's selection band (olive).
    EXPECT_TRUE(AnyDump(box, sys, [&](const Image& img) {
        return Near(img, 250, 38, 76, 76, 76) && Near(img, 250, 52, 127, 127, 0);
    })) << "the SYSTEM list";
    Image a, b;
    ASSERT_TRUE(LoadPng(box.Out("ns-a.png"), a));
    ASSERT_TRUE(LoadPng(box.Out("ns-b.png"), b));
    EXPECT_TRUE(Near(a, 360, 288, 255, 0, 0)) << "the first node set renders";
    EXPECT_TRUE(Near(b, 360, 288, 0, 0, 255)) << "the node set chosen on the page renders";
    // Both curves: yellow X and magenta Y pixels between y 85 and 155.
    EXPECT_TRUE(AnyDump(box, motion, [](const Image& img) {
        int yellow = 0, magenta = 0;
        for (int y = 85; y < 156; ++y)
            for (int x = 0; x < 320; ++x) {
                const unsigned char* p = Pixel(img, x, y);
                yellow += p[0] > 200 && p[1] > 200 && p[2] < 60;
                magenta += p[0] > 200 && p[1] < 60 && p[2] > 200;
            }
        return yellow > 20 && magenta > 20;
    })) << "the recorded curves";
}

// The mod matrix and the modulator view through the panel: the CC slot list, the CC editor
// learning a controller's CC, the performance saved with it, the modulator list with its
// previews and the reference sheet written to the card.
TEST(EndToEnd, ModMatrixLearnAndModulatorViewOnTheLCD)
{
    Sandbox box;
    std::vector<std::string> list, editor, mods;
    std::string script = "30 key down 39\n31 key up 39\n40 key down 3\n41 key up 3\n";
    script += DumpWindow("cc", 50, 80, 6, list);
    script += "90 key down 50\n91 key up 50\n100 midi b0 4a 40\n";
    script += DumpWindow("ed", 110, 150, 6, editor);
    // Saving the performance returns to the root page.
    script += "160 call PERF_SaveLoad\n180 key down 14\n181 key up 14\n";
    script += DumpWindow("mods", 190, 230, 6, mods);
    script += "240 call MODMAT_WriteSheet\n260 call SYSTEM_Firmware\n";
    const RunResult r = box.Run(script);
    EXPECT_EQ(r.status, 201) << r.err;
    // The selected first slot's bar ((0, .3, .3) in drawing code, red and blue exchanged on
    // the panel) and its grey name box.
    EXPECT_TRUE(AnyDump(box, list, [](const Image& img) {
        return Near(img, 200, 35, 77, 77, 0) && Near(img, 58, 35, 77, 77, 77);
    })) << "CC slot list";
    // The editor box's title bar in question_background (0.10, 0.12, 0.20).
    EXPECT_TRUE(AnyDump(box, editor, [](const Image& img) { return Near(img, 310, 33, 24, 29, 48); })) << "CC editor";
    // The side tab "L": translucent light blue on the panel over black.
    EXPECT_TRUE(AnyDump(box, mods, [](const Image& img) { return Near(img, 3, 45, 0, 64, 127); }))
        << "modulator list";
    std::string modmat;
    ASSERT_TRUE(ReadWholeFile(box.dir.Sub("sdcard/performances/PERF001/config/user_modmat.xml"), modmat));
    EXPECT_NE(modmat.find("currentValue=\"74\""), std::string::npos) << modmat.substr(0, 300);
    std::string sheet;
    ASSERT_TRUE(ReadWholeFile(box.dir.Sub("sdcard/Mods_PERF001_reference.txt"), sheet));
    EXPECT_EQ(sheet.rfind("Modulation Type: GATE\n   G1:\n", 0), 0u);
}

namespace {

// The text and 2D companions are there: started with their nodes, before the first frame.
bool BothCompanionsStarted(Sandbox& box, pid_t pid)
{
    return box.WaitUntil(pid, [pid] { return ChildrenOf(pid).size() >= 2; }, 0) && ChildrenOf(pid).size() == 2;
}

}  // namespace

// "TXT-MIX" shows the text companion's picture and "2D-MIX" the 2D companion's, which moves
// from frame to frame.
TEST(EndToEnd, TextAndScriptNodeSetsShowTheCompanionsPictures)
{
    Sandbox box;
    const std::string log = box.dir.Sub("companion.log");
    // In lockstep every frame has its companion's round, so the pictures do not depend on
    // how fast the machine runs the companions.
    const pid_t pid = box.Spawn(
        "0 companions lockstep\n"
        "5 nodeset TXT-MIX\n"
        "60 dump output txt.png\n"
        "65 nodeset 2D-MIX\n"
        "120 dump output g2d-a.png\n"
        "121 dump output g2d-b.png\n"
        "125 exit 200\n",
        {}, std::string(), {{"LUMAGEN_COMPANION_LOG", log}});
    ASSERT_GT(pid, 0);
    const RunResult r = box.Wait(pid);
    ASSERT_EQ(r.status, 200) << r.err;
    EXPECT_EQ(r.err.find("PGM failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not loadable"), std::string::npos) << r.err;

    const std::string rounds = box.dir.Read("companion.log");
    EXPECT_NE(rounds.find("text=" + box.dir.Sub("base") + "/text/"), std::string::npos) << "a text was sent";
    EXPECT_NE(rounds.find("sys=2"), std::string::npos) << "the text companion ran its rounds";
    EXPECT_NE(rounds.find("prog=" + box.dir.Sub("base") + "/G2D/programs/"), std::string::npos);

    Image txt, a, b;
    ASSERT_TRUE(LoadPng(box.Out("txt.png"), txt));
    ASSERT_TRUE(LoadPng(box.Out("g2d-a.png"), a));
    ASSERT_TRUE(LoadPng(box.Out("g2d-b.png"), b));
    int spread = 0, brightest = 0;
    Spread(txt, spread, brightest);
    EXPECT_GT(brightest, 60) << "the text shows";
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    EXPECT_GT(DifferingShare(a, b), 1.0 / 100) << "the 2D picture did not change from one frame to the next";
}

// A semaphore set and a block of another user under a key of run `pid` that held nothing, as
// a run of theirs that had the pid before would have left them: the run leaves them, and
// they are no objects of the run. Made by the test, as root (otherwise there are none), and
// removed at its end.
class AnotherUsersObjects {
public:
    explicit AnotherUsersObjects(pid_t pid)
    {
        if (geteuid() != 0)
            return;
        // From the key a run takes last down.
        for (int count = 63; count >= 0 && sem < 0; --count) {
            const int key = 0x40000000 | ((static_cast<int>(pid) & 0x7fffff) << 6) | count;
            if (MadeIpcObjects::KeyIsFree(key)) {
                sem = made.Semaphores(key, 2);
                mem = made.Block(key, kIpcBlockSize);
            }
        }
        EXPECT_TRUE(sem >= 0 && mem >= 0) << "no key of run " << pid << " is free";
        EXPECT_TRUE(MadeIpcObjects::HandToAnotherUser(sem, mem));
    }

    // Whether they are still there (true when there are none).
    bool Kept() const
    {
        return (sem < 0 || MadeIpcObjects::SemaphoresExist(sem)) && (mem < 0 || MadeIpcObjects::BlockExists(mem));
    }

private:
    MadeIpcObjects made;
    int sem = -1;
    int mem = -1;
};


// Removes the objects of a run killed outright, which only a later start would remove. Before
// the run is reaped: while it is a zombie no other process has its pid. Others' objects under
// its keys stay.
void RemoveSysVObjectsOf(pid_t pid)
{
    for (int id : SysVObjectsOf(pid, true))
        semctl(id, 0, IPC_RMID);
    for (int id : SysVObjectsOf(pid, false))
        shmctl(id, IPC_RMID, nullptr);
}

// Waits until run `pid` has ended without reaping it (the caller reaps it after). While it is
// a zombie its pid stays taken, so no other start on the machine takes it for a dead run and
// removes its objects: what SysVObjectsOf finds then is what the run itself left.
void WaitUntilEndedUnreaped(pid_t pid)
{
    EXPECT_TRUE(WaitUntilEnded({pid})) << "run " << pid << " sat idle instead of ending";
}

namespace {

// How a stop reaches a run in the table below.
enum class StopWay {
    // Sent to the run alone.
    ToTheRun,
    // Sent to the run's process group (the run and its companions, as a service manager or
    // `timeout` ends a job), then to the run by the test, its parent, passing it on as a
    // benchmark or a script does: one stop that comes by two ways.
    ToTheGroupThenByTheParent,
    // The run started with SIGHUP ignored (`nohup`): SIGHUP to its group leaves the run and its
    // companions running, and the stop, sent to the run after some frames, ends it.
    ToTheRunAfterAnIgnoredHangUp,
};

struct StopCase {
    const char* name;
    int sig;
    StopWay way;
};

// Lets the run and its companions dump a core as far as their hard limit allows (a shell's
// soft limit is often 0): a stop must not leave one.
void AllowCores(pid_t pid)
{
    std::vector<pid_t> all = ChildrenOf(pid);
    all.push_back(pid);
    for (const pid_t p : all) {
        struct rlimit core {};
        if (prlimit(p, RLIMIT_CORE, nullptr, &core) == 0) {
            core.rlim_cur = core.rlim_max;
            EXPECT_EQ(prlimit(p, RLIMIT_CORE, &core, nullptr), 0) << p;
        }
    }
}

// The core files a process of the run left in the folder it ran in, where the machine's
// core_pattern writes them there (a plain file name, not a handler's pipe or another folder):
// the entries named as the pattern begins.
std::vector<std::string> CoresLeftIn(const Sandbox& box)
{
    std::string pattern;
    std::ifstream("/proc/sys/kernel/core_pattern") >> pattern;
    const std::string prefix = pattern.substr(0, pattern.find('%'));
    std::vector<std::string> cores;
    if (prefix.empty() || prefix.find_first_of("|/") != std::string::npos)
        return cores;
    for (const auto& e : fs::directory_iterator(box.dir.path))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            cores.push_back(e.path().filename().string());
    return cores;
}

// Waits until the run has taken signal `sig` (it is no longer pending, its handler ran),
// so that a second one is a second delivery rather than merged into the first.
bool WaitUntilTaken(pid_t pid, int sig)
{
    const auto pending = [pid, sig] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool any = false;
        while (std::getline(in, line))
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                any = any || ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1);
        return any;
    };
    return WaitWhileWorking(pid, [&] { return !pending(); });
}

}  // namespace

// SIGTERM, SIGINT, SIGHUP and SIGQUIT end the program as the menu's exit does: status 128 +
// the signal, the companions ended and the channel's objects removed, while what else is
// under the run's keys (another user's objects, a set of ours the run did not make) stays; no
// process of the run dumps a core. A stop sent to the run's group reaches the companions too
// and then comes again from the parent: one stop. A signal ignored at the start stays ignored.
// A run killed outright leaves its objects, and a later start removes them (the next one here,
// or any other on the machine).
TEST(EndToEnd, StopSignalsEndTheProgramCleanly)
{
    auto startAndWaitForCompanions = [](Sandbox& box, const std::string& script) {
        const pid_t pid = box.Spawn(script);
        EXPECT_TRUE(pid > 0 && BothCompanionsStarted(box, pid));
        return pid;
    };
    const StopCase cases[] = {
        {"SIGTERM to the run", SIGTERM, StopWay::ToTheRun},
        {"SIGINT to the run", SIGINT, StopWay::ToTheRun},
        {"SIGHUP to the run", SIGHUP, StopWay::ToTheRun},
        {"SIGQUIT to the run", SIGQUIT, StopWay::ToTheRun},
        {"SIGTERM to the group, then by the parent", SIGTERM, StopWay::ToTheGroupThenByTheParent},
        {"SIGQUIT to the group, then by the parent", SIGQUIT, StopWay::ToTheGroupThenByTheParent},
        {"started under nohup: SIGHUP to the group, then SIGTERM", SIGTERM, StopWay::ToTheRunAfterAnIgnoredHangUp},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        std::vector<std::string> args;
        if (c.way != StopWay::ToTheRun) {
            // setsid: the run leads a process group of its own, its companions in it; nohup
            // starts it with SIGHUP ignored.
            box.binary = "/usr/bin/setsid";
            if (c.way == StopWay::ToTheRunAfterAnIgnoredHangUp)
                args.push_back("/usr/bin/nohup");
            args.push_back(LUMAGEN_BINARY);
        }
        const pid_t pid = box.Spawn("", args);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(BothCompanionsStarted(box, pid));
        if (c.way != StopWay::ToTheRun) {
            ASSERT_EQ(getpgid(pid), pid);
        }
        AllowCores(pid);
        const AnotherUsersObjects others(pid);
        // Ours, under a key of the run's that it did not take, as a run that had the pid
        // before would have left it.
        MadeIpcObjects ours;
        const int leftover = ours.SetUnderAKeyOf(pid);
        EXPECT_GE(leftover, 0) << "no key of run " << pid << " is free";
        RunKeys keys(pid);
        keys.Look();
        EXPECT_GT(SysVObjectsOf(pid), 0);
        const std::vector<ProcessId> companions = DescendantIdsOf(pid);
        if (c.way == StopWay::ToTheRunAfterAnIgnoredHangUp) {
            kill(-pid, SIGHUP);
            const long frame = box.Frame();
            EXPECT_TRUE(box.WaitUntil(pid, [&] { return box.Frame() >= frame + 10; }, LONG_MAX))
                << "a SIGHUP ignored at the start stopped the run";
            for (const ProcessId& id : companions)
                EXPECT_TRUE(StillRuns(id)) << "companion " << id.pid << " ended by the ignored SIGHUP";
        }
        if (c.way == StopWay::ToTheGroupThenByTheParent) {
            kill(-pid, c.sig);
            EXPECT_TRUE(WaitUntilTaken(pid, c.sig));
        }
        kill(pid, c.sig);
        WaitUntilEndedUnreaped(pid);
        EXPECT_EQ(keys.Left(), 0) << "the channel's objects are removed";
        for (const ProcessId& id : companions)
            EXPECT_FALSE(StillRuns(id)) << "companion " << id.pid << " still runs";
        EXPECT_TRUE(others.Kept()) << "another user's objects under the run's keys stay";
        EXPECT_TRUE(leftover < 0 || MadeIpcObjects::SemaphoresExist(leftover))
            << "a set of ours under the run's keys that the run did not make stays";
        const RunResult r = box.Wait(pid);
        EXPECT_EQ(r.signal, 0) << "ended at once by the signal\n" << r.err;
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
        EXPECT_EQ(r.err.find("lumagen: error"), std::string::npos) << r.err;
        EXPECT_EQ(CoresLeftIn(box), std::vector<std::string>{}) << "a stop is no crash";
        keys.RemoveLeft();
    }
    Sandbox box;
    const pid_t killed = startAndWaitForCompanions(box, "");
    ASSERT_GT(killed, 0);
    const AnotherUsersObjects others(killed);
    kill(killed, SIGKILL);
    WaitUntilEndedUnreaped(killed);
    EXPECT_GT(SysVObjectsOf(killed), 0);
    waitpid(killed, nullptr, 0);
    const pid_t next = box.Spawn("1 exit 200\n");
    ASSERT_GT(next, 0);
    EXPECT_EQ(box.Wait(next).status, 200);
    EXPECT_EQ(SysVObjectsOf(killed), 0) << "the killed run's objects are removed once it is gone";
    EXPECT_TRUE(others.Kept()) << "another user's objects under the killed run's keys stay";
}

// Ctrl+C on run.sh's demo reaches the program once, and it ends as the menu's exit does: the
// terminal signals its foreground process group (here the group the run leads), and the
// program, in a session of its own, gets the signal only as timeout passes it on. Given it
// twice, the program would end at once by the signal's default action.
TEST(EndToEnd, CtrlCOnTheDemoEndsTheProgramInOrder)
{
    Sandbox box;
    // setsid: the run leads a process group of its own, as a shell's job does.
    box.binary = "/usr/bin/setsid";
    const pid_t pid = box.Spawn("", {"bash", std::string(LUMAGEN_TEST_SOURCE_DIR) + "/../scripts/run-limited.sh",
                                     "600", LUMAGEN_BINARY});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitUntil(pid, [&] { return box.Frame() >= 5; }, 100000));
    ASSERT_EQ(getpgid(pid), pid);
    kill(-pid, SIGINT);
    const RunResult r = box.Wait(pid);
    EXPECT_EQ(r.signal, 0) << "ended by a second SIGINT\n" << r.err;
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.err.find("lumagen: error"), std::string::npos) << r.err;
}

// The names of the presets the card's PERF001 index holds now in slots where the bundled
// performance has another (none when the index cannot be read).
std::vector<std::string> AddedPresets(const Sandbox& box)
{
    pugi::xml_document bundled, index;
    std::vector<std::string> added;
    if (!bundled.load_file((std::string(LUMAGEN_BUNDLED_BASE) + "/performances/PERF001/performance.xml").c_str()) ||
        !index.load_file(box.dir.Sub("sdcard/performances/PERF001/performance.xml").c_str()))
        return added;
    pugi::xml_node b = bundled.first_child();
    for (pugi::xml_node p = index.first_child(); p; p = p.next_sibling(), b = b.next_sibling())
        if (std::string(p.attribute("name").value()) != b.attribute("name").value())
            added.push_back(p.attribute("name").value());
    return added;
}

// The 3D node's object in a preset of PERF001 (empty when there is none).
std::string ObjectInPreset(const Sandbox& box, const std::string& preset)
{
    pugi::xml_document doc;
    if (!doc.load_file(box.dir.Sub("sdcard/performances/PERF001/" + preset + ".xml").c_str()))
        return std::string();
    return doc.find_child_by_attribute("n", "name", "3D").find_child_by_attribute("nf", "i", "2").attribute("n").value();
}

// A save pressed while the 3D node still reads its object (the script holds the read) is
// written when the program ends in order 50 frames later, by the menu's exit or by SIGTERM:
// the new preset is the state the player saved, naming the 3D set and its object.
TEST(EndToEnd, ASaveWaitingForAnObjectIsWrittenAtAnOrderlyEnd)
{
    // Keys 19 (SAVE) and 3 (ADD): the page opens on the first empty slot, which is saved.
    const std::string press =
        "0 objects hold\n1 nodeset 3D\n10 call 3D_ShapeNext\n20 key down 19\n21 key up 19\n23 key down 3\n24 key up 3\n";
    struct Case {
        const char* name;
        std::string tail;
        int signal;
    };
    for (const Case& c : {Case{"menu exit", "73 exit 200\n", 0}, Case{"SIGTERM", "73 dump output pressed.png\n", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const pid_t pid = box.Spawn(press + c.tail);
        ASSERT_GT(pid, 0);
        if (c.signal) {
            // Frame 73 has run (its dump is written): the save was pressed 50 frames before.
            box.WaitUntil(pid, [&] { return fs::exists(box.Out("pressed.png")); }, 73);
            kill(pid, c.signal);
        }
        const RunResult r = box.Wait(pid);
        EXPECT_EQ(r.status, c.signal ? 128 + c.signal : 200) << r.err;

        const std::vector<std::string> added = AddedPresets(box);
        if (added.size() != 1u) {
            ADD_FAILURE() << "not one new preset in the first empty slot but " << added.size() << "\n" << r.err;
            continue;
        }
        pugi::xml_document preset;
        ASSERT_TRUE(preset.load_file(box.dir.Sub("sdcard/performances/PERF001/" + added[0] + ".xml").c_str()))
            << added[0];
        EXPECT_STREQ(preset.child("l").attribute("name").value(), "3D");
        EXPECT_NE(ObjectInPreset(box, added[0]), "") << "the object";
    }
}

// `objects hold` keeps the 3D node's object loading however its read began: the node's start
// object, read at start-up before the hold, is not handed over when a node-set switch draws
// the node, so a save pressed then stays unwritten until `objects release` (or the orderly
// end) lets it go.
TEST(EndToEnd, AHeldObjectKeepsASaveWaitingAfterANodeSetSwitch)
{
    const std::string press =
        "0 objects hold\n1 nodeset 3D\n20 key down 19\n21 key up 19\n23 key down 3\n24 key up 3\n";
    struct Case {
        const char* name;
        const char* tail;
        bool released;
    };
    for (const Case& c : {Case{"held", "60 dump output held.png\n", false}, Case{"released", "60 objects release\n", true}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const pid_t pid = box.Spawn(press + c.tail);
        ASSERT_GT(pid, 0);
        // Held: frame 60 has run, 36 frames after the press. Released: the save is written.
        auto reached = [&] { return c.released ? !AddedPresets(box).empty() : fs::exists(box.Out("held.png")); };
        EXPECT_TRUE(box.WaitUntil(pid, reached, 100000)) << box.dir.Read("stderr.txt");
        if (!c.released) {
            EXPECT_TRUE(AddedPresets(box).empty()) << "written while its object was held";
        }
        kill(pid, SIGTERM);
        const RunResult r = box.Wait(pid);
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
        const std::vector<std::string> added = AddedPresets(box);
        ASSERT_EQ(added.size(), 1u) << r.err;
        EXPECT_NE(ObjectInPreset(box, added[0]), "") << "the object";
    }
}

namespace {

// Every regular file below `folder`, by its relative path, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files[fs::relative(it->path(), folder).string()] = ReadBytes(it->path().string());
    return files;
}

// The simulator's mount table of the card folder holding one mount, of `device`.
std::string CardFolderMount(const Sandbox& box, uint64_t device)
{
    return "40 1 " + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " / " +
           box.dir.Sub("sdcard") + " rw,relatime - vfat /dev/mmcblk1 rw\n";
}

// Where the card pulled out last or put in last is: mounted, or waiting to be.
std::string CardFolder(const Sandbox& box)
{
    return fs::exists(box.dir.Sub("sdcard")) ? box.dir.Sub("sdcard") : box.dir.Sub("sdcard.ejected");
}

// What happens to the card after the saves were pressed: pulled and left out, another card put
// in ("card insert <folder>": the two cards trade places), or the same card put back.
struct CardSwap {
    const char* name;
    const char* insert;  // the script's line after the pull ("" for none)
    const char* said = "";  // a line stderr must hold
};

void PrintTo(const CardSwap& swap, std::ostream* out)
{
    *out << swap.name;
}

class CardPulledUnderWaitingSaves : public testing::TestWithParam<CardSwap> {};

}  // namespace

// A replace of slot 1-1 and an add into 1-12, both waiting for the object the script holds,
// then the card pulled: nothing of them is written onto any card, however the run goes on (the
// object shows, the card question's Restart, the menu's exit). The first card keeps the bundled
// presets and index, another card put in stays byte for byte as it was, and a warning names
// each preset not saved. The card goes in again 40 frames after the pull and the run goes on 40
// more, so the card poll (every 350 ms) sees it out and in, as a player's swap is seen; what is
// written does not depend on it.
TEST_P(CardPulledUnderWaitingSaves, NothingOfThemIsWrittenOntoAnyCard)
{
    const CardSwap swap = GetParam();
    const std::string press =
        "0 objects hold\n1 nodeset 3D\n10 call 3D_ShapeNext\n"
        // REPLACE PRESET on 1-1, YES
        "20 call STATE_Save\n21 call SAVE_BankSelect 0\n22 call SAVE_Add_Preset\n23 key down 4\n24 key up 4\n"
        // SAVE opens on the first empty slot, 1-12: ADD PRESET
        "30 key down 19\n31 key up 19\n33 key down 3\n34 key up 3\n"
        "50 card remove\n" + std::string(swap.insert);
    struct Finish {
        const char* name;
        const char* script;
        int status;
    };
    const Finish finishes[] = {{"the object shows", "130 objects release\n230 exit 201\n", 201},
                               {"Restart", "130 call SDCARD_Inserted_Rst_Callback\n", 200},
                               {"the menu's exit", "130 exit 201\n", 201}};
    const std::string bundled = std::string(LUMAGEN_BUNDLED_BASE) + "/performances/PERF001";
    for (const Finish& f : finishes) {
        SCOPED_TRACE(f.name);
        Sandbox box;
        box.dir.Write("other/version", Int32LE(3) + Int32LE(0));
        box.dir.Write("other/performances/PERF001/performance.xml",
                      "<?xml version=\"1.0\"?>\n<p name=\"PRESET1\" />\n<p name=\"PRESET2\" />\n");
        box.dir.Write("other/performances/PERF001/PRESET1.xml", "<preset name=\"PRESET1\" />\n<l name=\"theirs\" />\n");
        box.dir.Write("other/performances/PERF001/PRESET2.xml", "<preset name=\"PRESET2\" />\n");
        const auto otherBefore = FilesBelow(box.dir.Sub("other"));
        const RunResult r = box.Run(press + f.script);
        EXPECT_EQ(r.status, f.status) << r.err;

        const bool otherIn = std::string(swap.insert).find("other") != std::string::npos;
        const std::string first = otherIn ? box.dir.Sub("other") : CardFolder(box);
        std::map<std::string, std::string> presets;
        for (const auto& file : FilesBelow(first + "/performances/PERF001"))
            if (file.first.find('/') == std::string::npos)
                presets.insert(file);
        EXPECT_TRUE(presets == FilesBelow(bundled)) << "the first card's presets and index changed\n" << r.err;
        if (otherIn) {
            EXPECT_TRUE(FilesBelow(CardFolder(box)) == otherBefore) << "the other card changed\n" << r.err;
        }
        EXPECT_NE(r.err.find("(slot 1) not saved"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(slot 12) not saved"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(swap.said), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CardPulledUnderWaitingSaves,
                         testing::Values(CardSwap{"Pulled", ""}, CardSwap{"AnotherCardIn", "90 card insert other\n"},
                                         CardSwap{"PutBack", "90 card insert\n"},
                                         // Within one of the kernel's polls, a file on the card
                                         // held open: its mount stays, dead, and the card put in
                                         // is the card's device under another number.
                                         CardSwap{"AnotherCardInAtOnceOverADeadMount",
                                                  "49 card busy\n50 card insert other\n"}),
                         [](const testing::TestParamInfo<CardSwap>& info) { return std::string(info.param.name); });

// Two cards pulled in one run, each with a file on it held open, each put in again frames
// later: the system cannot unmount a busy card at the pull, so its mount stays at the card
// folder, dead; the program's first look that finds the card gone lets it go, so every card
// put in is mounted alone at the card folder, the second card too. The player's "Setup SD Card"
// after each insert looks at the card on the main thread, so each is mounted before it is
// pulled however the LCD thread's looks fall (whichever look comes first mounts or unmounts,
// once).
TEST(EndToEnd, EveryPulledCardIsUnmountedAndTheNextMountedAlone)
{
    Sandbox box;
    box.dir.Write("B/DCIM/IMG_0001.JPG", "a photo");
    const RunResult r = box.Run("25 card busy\n30 card remove\n60 card insert\n70 call SYSTEM_SetupSDCard\n"
                                "85 card busy\n90 card remove\n120 card insert B\n130 call SYSTEM_SetupSDCard\n"
                                "180 exit 201\n");
    ASSERT_EQ(r.status, 201) << r.err;
    std::vector<std::string> card;
    std::istringstream log(box.dir.Read("sim_out/commands.log"));
    for (std::string line; std::getline(log, line);)
        if (line.rfind("card ", 0) == 0 || line.rfind("sudo umount", 0) == 0 || line.rfind("sudo mount", 0) == 0)
            card.push_back(line.substr(0, line.find(" /")));
    // The start's mount of its card, then each pull's unmount before the next card goes in.
    const std::vector<std::string> want = {"card busy", "card remove", "sudo umount -l", "card insert", "sudo mount",
                                           "card busy", "card remove", "sudo umount -l", "card insert", "sudo mount"};
    ASSERT_GE(card.size(), want.size()) << r.err;
    EXPECT_EQ(std::vector<std::string>(card.end() - want.size(), card.end()), want) << box.dir.Read("sim_out/commands.log");
    EXPECT_TRUE(fs::exists(box.dir.Sub("sdcard/DCIM/IMG_0001.JPG"))) << "the second card mounted";
    EXPECT_EQ(box.dir.Read("sim_out/mountinfo"), CardFolderMount(box, SimPlatform::CardNumber(0)));
}

namespace {

// A card back in the slot between two of the program's looks (the kernel pulls and inserts
// in one pass of its own once-a-second look, or the program was stopped): the same card or
// another, the card's mount gone (the system unmounted it at the pull) or dead (a file on it
// held open kept it: the card back then has another device number).
struct CardBack {
    const char* name;
    const char* swap;      // the script's card lines
    bool dead;             // a dead mount left at the card folder
    bool sameInsertion;    // the card the program read, written as ever; else a card inserted
    unsigned number;       // the card's device number then: the sim's CardNumber(<number>)
};

void PrintTo(const CardBack& back, std::ostream* out)
{
    *out << back.name;
}

class CardBackBetweenTwoLooks : public testing::TestWithParam<CardBack> {};

}  // namespace

// Each is let go of where it is dead and mounted by its own device, one mount left at the card
// folder, its own; no format is offered or run for it. The very card with its number is the
// card the program read and is written as any (a screen capture onto it; "Setup SD Card" finds
// its folders); any other is a card inserted, whose question the panel's key answers with the
// restart. A look at the slot after the swap ("40 card work") comes before what follows.
TEST_P(CardBackBetweenTwoLooks, IsMountedByItsOwnDeviceAndReadAsAny)
{
    const CardBack back = GetParam();
    Sandbox box;
    box.dir.Write("other/performances/PERF001/performance.xml", "<?xml version=\"1.0\"?>\n<p name=\"\" />\n");
    const std::string after = back.sameInsertion ? "60 call SYSTEM_SetupSDCard\n70 call SYSTEM_ScreenCap\n"
                                                 : "100 key down 4\n101 key up 4\n";
    const RunResult r = box.Run(std::string(back.swap) + "50 card work\n" + after + "160 exit 201\n");
    EXPECT_EQ(r.status, back.sameInsertion ? 201 : 200) << "the restart answered for a card inserted\n" << r.err;

    std::vector<std::string> commands;
    std::istringstream log(box.dir.Read("sim_out/commands.log"));
    for (std::string line; std::getline(log, line);)
        if (line.rfind("card ", 0) == 0 || line.rfind("sudo ", 0) == 0)
            commands.push_back(line.substr(0, line.find(" /")));
    const auto swapped = std::find_if(commands.rbegin(), commands.rend(), [](const std::string& c) {
        return c.rfind("card insert", 0) == 0 || c == "card unmount";
    });
    ASSERT_NE(swapped, commands.rend()) << box.dir.Read("sim_out/commands.log");
    const std::vector<std::string> since(swapped.base(), commands.end());
    std::vector<std::string> want;
    if (back.dead)
        want.push_back("sudo umount -l");
    want.push_back("sudo mount");
    EXPECT_EQ(since, want) << "the dead mount let go before the card's own, once\n"
                           << box.dir.Read("sim_out/commands.log");
    EXPECT_EQ(box.dir.Read("sim_out/mountinfo"), CardFolderMount(box, SimPlatform::CardNumber(back.number)))
        << "one mount at the card folder, the card's";
    for (const char* said : {"cannot be used", "not proper", "not mountable", "not formatted", "not set up",
                             " not written: "})
        EXPECT_EQ(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(box.dir.Sub("sdcard/SCREENCAP0001.png")), back.sameInsertion) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CardBackBetweenTwoLooks,
    testing::Values(CardBack{"TheSameCardItsMountGone", "40 card remove\n40 card insert\n", false, true, 0},
                    CardBack{"TheSameCardItsMountDead", "40 card busy\n40 card remove\n40 card insert\n", true, false,
                             1},
                    CardBack{"AnotherCardTheMountGone", "40 card remove\n40 card insert other\n", false, false, 0},
                    CardBack{"AnotherCardTheMountDead", "40 card busy\n40 card remove\n40 card insert other\n", true,
                             false, 1},
                    // Swapped while the program was stopped, the last run's mount left dead.
                    CardBack{"AtTheStartOverADeadMount", "0 card busy\n0 card remove\n0 card insert other\n", true,
                             true, 1},
                    // The system undid the program's mount: mounted again at the next look, once.
                    CardBack{"ItsMountUndoneByTheSystem", "40 card unmount\n", false, true, 0}),
    [](const testing::TestParamInfo<CardBack>& info) { return std::string(info.param.name); });

namespace {

// The card's mount lost in the very frame the writers that look at the card before they write
// write in, before the program's next look at the slot: the system undoing the mount, the card
// pulled and put back (the same card, or a busy one whose mount stays dead: the card back under
// another number), a mount the system undoes as it is made, a mount that fails.
struct MountLoss {
    const char* name;
    const char* lines;  // the script's card lines of the writers' frame
    int lands;          // 1: every write lands on the card; 0: every one is refused; -1: either
    int number;         // the card's device number at the end, the sim's CardNumber(<number>); -1: not mounted
    // What a refusal gives as its cause: the card's mount missing, unless the card back is
    // another insertion. `orElse`, where not null, is a cause also given: the LCD thread's poll
    // (three times a second) may look before the writers do, and find what the writers' own
    // look would.
    const char* why = "the SD card is not mounted";
    const char* orElse = nullptr;
    // The write after the program's next look: 1 lands, with nothing said of saving disabled
    // anywhere in the run; 0 refused; -1 either.
    int later = 1;
};

void PrintTo(const MountLoss& loss, std::ostream* out)
{
    *out << loss.name;
}

class WritersBetweenAMountLossAndALook : public testing::TestWithParam<MountLoss> {};

// The card the writers meet: files they must not take for free names or readable ones.
const std::string kEarlierCapture = "an earlier capture";
const std::string kUnslottedPreset = "<preset name=\"PRESET12\" />\n<l name=\"mine\" />\n";
const std::string kUnreadableSettings = "<setting name=";
const std::string kCopiedNotes = "PERF002's own notes\n";

void LayOutTheWritersCard(Sandbox& box)
{
    box.dir.Write("sdcard/version", Int32LE(3) + Int32LE(0));
    const std::string perf = box.dir.Sub("sdcard/performances/PERF001");
    fs::create_directories(perf);
    fs::copy(std::string(LUMAGEN_BUNDLED_BASE) + "/performances/PERF001", perf, fs::copy_options::recursive);
    // In no slot of the index, as a save cut between its file and the index leaves it.
    box.dir.Write("sdcard/performances/PERF001/PRESET12.xml", kUnslottedPreset);
    for (const char* other : {"PERF002", "PERF003"})
        box.dir.Write(std::string("sdcard/performances/") + other + "/performance.xml",
                      "<?xml version=\"1.0\"?>\n<p name=\"\" />\n");
    box.dir.Write("sdcard/performances/PERF002/config/notes.txt", kCopiedNotes);
    box.dir.Write("sdcard/SCREENCAP0001.png", kEarlierCapture);
    box.dir.Write("sdcard/config/user_settings.xml", kUnreadableSettings);
}

// One writer of the loss frame: whether it landed on the card as it ended, and the starts of
// the lines that refuse it.
struct LossWriter {
    const char* name;
    std::function<bool(const std::map<std::string, std::string>& card)> landed;
    std::vector<std::string> refusals;
};

const std::vector<LossWriter>& LossWriters()
{
    using Card = std::map<std::string, std::string>;
    static const std::vector<LossWriter> writers = {
        {"the capture, the number after the card's",
         [](const Card& card) { return card.count("SCREENCAP0002.png") != 0; },
         {"/SCREENCAP*.png not written: ", "/SCREENCAP0002.png not written: "}},
        // Into slot 12, the first empty one: PRESET12.xml is the card's already.
        {"a new preset, the stem after the card's",
         [](const Card& card) {
             const auto index = card.find("performances/PERF001/performance.xml");
             return card.count("performances/PERF001/PRESET13.xml") && index != card.end() &&
                    index->second.find("\"PRESET13\"") != std::string::npos;
         },
         {"of PERF001 (slot 12) not saved", "/PERF001/PRESET12.xml not written: ", "/PERF001/PRESET13.xml not written: ",
          "/PERF001/performance.xml not written: "}},
        {"the settings, the unreadable file kept aside",
         [](const Card& card) {
             const auto kept = card.find("config/user_settings.xml.broken");
             return card.count("config/user_settings.xml") && kept != card.end() && kept->second == kUnreadableSettings;
         },
         {"/config/user_settings.xml not written: "}},
        {"the modulator sheet", [](const Card& card) { return card.count("Mods_PERF001_reference.txt") != 0; },
         {"/Mods_PERF001_reference.txt not written: ", "the modulator reference sheet not written"}},
        {"PERF002's settings copied into PERF001",
         [](const Card& card) {
             const auto notes = card.find("performances/PERF001/config/notes.txt");
             return notes != card.end() && notes->second == kCopiedNotes;
         },
         {"/performances/PERF001/config not written: "}},
        {"PERF003 deleted",
         [](const Card& card) { return card.count("performances/PERF003/performance.xml") == 0; },
         {"/performances/PERF003 not removed: ", "no performance deleted"}},
    };
    return writers;
}

// The line of `err` that holds `said`, or "".
std::string LineWith(const std::string& err, const std::string& said)
{
    const size_t at = err.find(said);
    if (at == std::string::npos)
        return std::string();
    const size_t from = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    return err.substr(from, err.find('\n', at) - from);
}

}  // namespace

// On a card that holds a capture, a preset file no slot names and an unreadable settings file,
// each writer decides on the card itself, its mount made sure first: it lands on the card or is
// refused with a line naming it and why, and nothing is written beside the card. The card's
// earlier files stay as they were (the unreadable one only kept aside), and where the card
// mounts and stays the insertion the program read, a write after the program's next look
// lands and nothing says saving is disabled. Where the card mounts, it is mounted at the end,
// its own mount alone at the card folder.
TEST_P(WritersBetweenAMountLossAndALook, DecideOnTheCardAndLandOnItOrAreRefused)
{
    const MountLoss loss = GetParam();
    Sandbox box;
    LayOutTheWritersCard(box);
    const RunResult r = box.Run(
        // The SAVE page on slot 12, the PERF page on PERF002 asking to copy its settings.
        std::string("30 call STATE_Save\n31 call STATE_Perf\n32 call PERF_Next 1\n33 call PERF_CopySettings\n") +
        loss.lines +
        "40 call SYSTEM_ScreenCap\n40 call SAVE_Replace_Preset_Callback\n40 call DISPLAY_ResetMapping\n"
        "40 call MODMAT_WriteSheet\n40 call PERF_CopySettings_CB\n40 call PERF_Next 1\n40 call PERF_Delete\n"
        "40 call PERF_Delete_CB\n"
        "60 card work\n80 call MODSRC_Save_LEMSet_Callback\n100 exit 201\n");
    ASSERT_EQ(r.status, 201) << r.err;
    const std::string card = box.dir.Sub(loss.number >= 0 ? "sdcard" : "sdcard.ejected");
    const auto files = FilesBelow(card);
    const auto file = [&files](const char* name) {
        const auto at = files.find(name);
        return at == files.end() ? std::string("(none)") : at->second;
    };
    EXPECT_TRUE(file("SCREENCAP0001.png") == kEarlierCapture) << "the earlier capture replaced";
    EXPECT_EQ(file("performances/PERF001/PRESET12.xml"), kUnslottedPreset);
    EXPECT_TRUE(file("config/user_settings.xml") == kUnreadableSettings ||
                file("config/user_settings.xml.broken") == kUnreadableSettings)
        << "the unreadable settings kept";

    // A refusal's cause, as the row allows it.
    const auto refusedFor = [&loss](const std::string& line) {
        return line.find(loss.why) != std::string::npos || (loss.orElse && line.find(loss.orElse) != std::string::npos);
    };
    for (const LossWriter& w : LossWriters()) {
        SCOPED_TRACE(w.name);
        std::string refusal;
        for (const std::string& said : w.refusals)
            if (refusal.empty())
                refusal = LineWith(r.err, said);
        const bool landed = refusal.empty() && w.landed(files);
        EXPECT_TRUE(landed || !refusal.empty()) << r.err;
        if (!refusal.empty()) {
            EXPECT_TRUE(refusedFor(refusal)) << refusal;
        }
        if (loss.lands >= 0) {
            EXPECT_EQ(landed, loss.lands == 1) << r.err;
        }
    }
    EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" not copied"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" not deleted"), std::string::npos) << r.err;

    // The write after the look.
    const bool laterLanded = files.count("config/user_mod_modulators.xml") != 0;
    EXPECT_TRUE(laterLanded || !LineWith(r.err, "/config/user_mod_modulators.xml not written: ").empty()) << r.err;
    if (loss.later >= 0) {
        EXPECT_EQ(laterLanded, loss.later == 1) << r.err;
    }
    if (loss.later == 1) {
        EXPECT_EQ(r.err.find("saving is disabled"), std::string::npos) << r.err;
    }

    // Nothing beside the card.
    std::vector<std::string> beside;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(box.dir.path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (path == card || path == box.dir.Sub("base") || path == box.dir.Sub("sim_out")) {
            it.disable_recursion_pending();
            continue;
        }
        // The run's own files (its script, its output) stand at the top; a write under the card
        // folder never does.
        if (it->is_regular_file(ec) && it.depth() > 0)
            beside.push_back(path);
    }
    EXPECT_EQ(beside, std::vector<std::string>()) << r.err;
    const std::string mounts = box.dir.Read("sim_out/mountinfo");
    if (loss.number >= 0) {
        EXPECT_EQ(mounts, CardFolderMount(box, SimPlatform::CardNumber(loss.number))) << box.dir.Read("sim_out/commands.log");
    } else {
        EXPECT_EQ(mounts, "") << "not mounted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, WritersBetweenAMountLossAndALook,
    testing::Values(MountLoss{"TheSystemUndoesTheMount", "40 card unmount\n", 1, 0},
                    MountLoss{"TheSameCardPutBack", "40 card remove\n40 card insert\n", 1, 0},
                    // Its mount stays, dead: the card back is another insertion, not written.
                    MountLoss{"ABusyCardPutBack", "40 card busy\n40 card remove\n40 card insert\n", 0, 1,
                              "the SD card was changed since its files were read",
                              "the SD card was pulled since PERF001 was read", 0},
                    // The writers may come before the look's mount, which the system undoes, or
                    // after it; the next look mounts the card again. A look that meets the undone
                    // mount leaves it pending: nothing disables saving, and the write after the
                    // next look lands.
                    MountLoss{"AMountUndoneAsItIsMade", "40 card unmount\n40 card unmount next-mount\n", -1, 0},
                    // No writer in that frame: the program's own look meets the mount undone (the
                    // card action of frame 36 has a look before it). The card stayed in: its mount
                    // is pending, nothing is said and saving stays on; the next look mounts it.
                    MountLoss{"AMountUndoneAsItIsMadeMetByTheLook",
                              "35 card unmount\n35 card unmount next-mount\n36 card work\n", 1, 0},
                    // The same met by the start's first look: mounted again at the next.
                    MountLoss{"AMountUndoneAsItIsMadeAtTheStart", "0 card unmount\n0 card unmount next-mount\n", 1,
                              0},
                    // The LCD thread's poll may find the failed mount before the writers do, and
                    // disable saving for the card that does not mount.
                    MountLoss{"AMountThatFails", "40 card fail mount\n40 card unmount\n", 0, -1,
                              "the SD card is not mounted", "saving is disabled", 0}),
    [](const testing::TestParamInfo<MountLoss>& info) { return std::string(info.param.name); });

// The program's look at the slot between frames of card actions is start-up's own: a pull and
// an insert of the very card one frame apart always have it between them, so the card is seen
// out and in again (a card inserted, asked about) however the LCD thread's looks fall. The log
// names the first look after a frame's card actions before what it does, whichever thread
// looked (the script's, the LCD thread's poll in a wider gap, or a writer that has the card
// mounted again), so a script gives the same log at every run: a script whose writer races the
// LCD thread's poll runs many times side by side.
TEST(EndToEnd, TheProgramLooksAtTheSlotBetweenFramesOfCardActions)
{
    const std::string look = "(the program looks at the slot)";
    const struct {
        const char* name;
        std::string script;
        int status;
        std::vector<std::string> want;  // the card's lines from the first card action on
        size_t runs;
    } cases[] = {
        // The card inserted asked about, the restart answered.
        {"card insert at frame 41", "40 card remove\n41 card insert\n160 key down 4\n161 key up 4\n220 exit 201\n", 200,
         {"card remove", look, "sudo umount -l", "card insert", look, "sudo mount"}, 1},
        {"card insert at frame 100", "40 card remove\n100 card insert\n160 key down 4\n161 key up 4\n220 exit 201\n",
         200, {"card remove", look, "sudo umount -l", "card insert", look, "sudo mount"}, 1},
        // Writers in the frame the mount goes: the first to look, a writer or the poll, mounts.
        {"writers in the frame the system unmounts the card",
         "40 card unmount\n40 call SYSTEM_ScreenCap\n40 call MODMAT_WriteSheet\n70 exit 201\n", 201,
         {"card unmount", look, "sudo mount"}, 10},
        {"a writer in the frame the card is pulled and put back",
         "40 card remove\n40 card insert\n40 call SYSTEM_ScreenCap\n70 exit 201\n", 201,
         {"card remove", "card insert", look, "sudo mount"}, 10},
        // Every card check is a look: those that act for the player, whose card check mounts
        // the card again itself, are logged as the writers' are.
        {"a preset saved in the frame the system unmounts the card",
         "30 call STATE_Save\n40 card unmount\n40 call SAVE_Add_Preset\n70 exit 201\n", 201,
         {"card unmount", look, "sudo mount"}, 10},
        {"a new performance in the frame the system unmounts the card",
         "40 card unmount\n40 call PERF_New_CB\n70 exit 201\n", 201, {"card unmount", look, "sudo mount"}, 10},
        {"a performance saved in the frame the system unmounts the card",
         "40 card unmount\n40 call PERF_SaveLoad\n70 exit 201\n", 201, {"card unmount", look, "sudo mount"}, 10},
        {"\"Set up SD card\" in the frame the system unmounts the card",
         "40 card unmount\n40 call SYSTEM_SetupSDCard\n70 exit 201\n", 201, {"card unmount", look, "sudo mount"}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boxes = RunSideBySide(std::vector<std::string>(c.runs, c.script), c.status);
        for (const auto& box : boxes) {
            const std::string log = box->dir.Read("sim_out/commands.log");
            std::vector<std::string> lines;
            std::istringstream in(log);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("card ", 0) == 0 || line.rfind("sudo ", 0) == 0 || line.rfind("(", 0) == 0)
                    lines.push_back(line.substr(0, line.find(" /")));
            const auto first = std::find_if(lines.begin(), lines.end(),
                                            [](const std::string& l) { return l.rfind("card ", 0) == 0; });
            EXPECT_EQ(std::vector<std::string>(first, lines.end()), c.want) << log;
        }
    }
}

// The card pulled, another card put in and the card question answered Cancel: the hide lists,
// the SYSTEM settings and the override list, written from what the program read off the first
// card, reach none of the other card's files; each is named on stderr. The question's Restart
// (the program started again, on the other card) writes them as usual, from that card's own
// values.
TEST(EndToEnd, CardFilesAreNotWrittenOntoAnotherCardAfterCancel)
{
    Sandbox box;
    box.dir.Write("other/version", Int32LE(3) + Int32LE(0));
    box.dir.Write("other/config/user_settings.xml",
                  "<?xml version=\"1.0\"?>\n<setting name=\"AUTOLOAD\" type=\"BOOL\" value=\"0\"/>\n"
                  "<setting name=\"FADE\" type=\"INT\" value=\"7\"/>\n");
    box.dir.Write("other/config/active_overrides.xml", "<?xml version=\"1.0\"?>\n<n name=\"GEN1\" active=\"1\" />\n");
    box.dir.Write("other/config/node_hide.xml", "<?xml version=\"1.0\"?>\n<hn n=\"GEN2\" />\n");
    box.dir.Write("other/config/nodeset_hide.xml", "<?xml version=\"1.0\"?>\n<hns ns=\"GEN-FX-MIX\" />\n");
    box.dir.Write("other/performances/PERF001/performance.xml", "<?xml version=\"1.0\"?>\n<p name=\"\" />\n");
    const auto otherBefore = FilesBelow(box.dir.Sub("other"));
    // The writers, one frame each from `frame` on.
    const auto writes = [](int frame) {
        std::string lines;
        for (const char* call : {"DISPLAY_ResetMapping", "STATE_NodeSet", "NSET_Hide", "HIDE_Node", "HIDEN_Back",
                                 "HIDE_NodeSet", "HIDENS_Back", "STATE_Return", "STATE_ModSrc", "MODSRC_Override",
                                 "MODSRC_Toggle", "STATE_Return"})
            lines += std::to_string(frame++) + " call " + call + "\n";
        return lines;
    };
    const RunResult r = box.Run("50 card remove\n100 card insert other\n200 key down 8\n201 key up 8\n" + writes(250) +
                                "320 exit 201\n");
    ASSERT_EQ(r.status, 201) << r.err;
    ASSERT_TRUE(fs::is_directory(box.dir.Sub("sdcard"))) << "the other card is in";
    EXPECT_TRUE(FilesBelow(box.dir.Sub("sdcard")) == otherBefore) << "the other card changed\n" << r.err;
    for (const char* file : {"user_settings.xml", "node_hide.xml", "nodeset_hide.xml", "active_overrides.xml"})
        EXPECT_NE(r.err.find("/sdcard/config/" + std::string(file) + " not written: the SD card was changed"),
                  std::string::npos)
            << file << "\n" << r.err;

    // The restart: the program reads the other card and writes onto it.
    const RunResult again = box.Run(writes(50) + "120 exit 201\n");
    ASSERT_EQ(again.status, 201) << again.err;
    EXPECT_EQ(again.err.find(" not written: "), std::string::npos) << again.err;
    const auto after = FilesBelow(box.dir.Sub("sdcard"));
    for (const char* file : {"config/user_settings.xml", "config/active_overrides.xml"}) {
        ASSERT_TRUE(after.count(file)) << file;
        EXPECT_NE(after.at(file), otherBefore.at(file)) << file << " written after the restart";
    }
    EXPECT_NE(after.at("config/user_settings.xml").find("name=\"FADE\" type=\"INT\" value=\"7\""), std::string::npos)
        << "the other card's own settings\n" << after.at("config/user_settings.xml");
}

namespace {

// The user a test that runs as root drops to, to be a user the card's folders refuse.
constexpr uid_t kOtherUser = 65534;

// Whether `user` may run the program: the binary and the folders to it searchable by that user.
bool UserMayRun(uid_t user)
{
    const pid_t child = ::fork();
    if (child == 0)
        _exit(::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 &&
                      ::access(LUMAGEN_BINARY, X_OK) == 0
                  ? 0
                  : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every file below the card folder but in its performances folder, with its bytes.
std::map<std::string, std::string> CardFilesBesidePerformances(const std::string& card)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(card, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "performances" && it.depth() == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec))
            files[fs::relative(it->path(), card).string()] = ReadBytes(it->path().string());
    }
    return files;
}

}  // namespace

// A start on a card whose performances folder the program cannot search: its user left out
// (the folder's mode 0 for a user that is not its owner: the test, as root, runs the program as
// another user), or a failing card that answers every lookup there with an I/O error. The
// start goes on to its frames and to the script's end, without a performance it cannot make;
// one line names the folder and why in the system's words; saving is disabled as for any card
// the program cannot use; nothing is written on the card.
TEST(EndToEnd, AStartOnACardWhosePerformancesCannotBeSearchedReachesItsFramesAndWritesNothing)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        const char* words;
        bool damaged;  // a failing card's folder, else one that refuses the program's user
    } cases[] = {
        {"its user left out", "Permission denied", false},
        {"a lookup there failing with an I/O error", "Input/output error", true},
    };
    int ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropped to another user, the run needs a sandbox that user can reach.
        const bool asOther = !c.damaged && root;
        if (asOther && !UserMayRun(kOtherUser)) {
            std::printf("skipped \"%s\": user %d cannot run %s\n", c.name, static_cast<int>(kOtherUser),
                        LUMAGEN_BINARY);
            continue;
        }
        Sandbox box(true, asOther ? "/dev/shm" : fs::temp_directory_path().string());
        box.dir.Write("sdcard/version", Int32LE(3) + Int32LE(0));
        box.dir.Write("sdcard/config/user_settings.xml", "<?xml version=\"1.0\"?>\n");
        const std::string performances = box.dir.Sub("sdcard/performances");
        std::unique_ptr<RefusingFolder> damaged;
        std::map<std::string, std::string> extra;
        if (c.damaged) {
            fs::create_directories(performances);
            damaged = std::make_unique<RefusingFolder>(performances, EIO);
            if (!damaged->Refusing()) {
                std::printf("skipped \"%s\": %s\n", c.name, damaged->Why().c_str());
                continue;
            }
        } else {
            box.dir.Write("sdcard/performances/PERF001/performance.xml", "<?xml version=\"1.0\"?>\n<p name=\"\" />\n");
            fs::permissions(performances, fs::perms::none);
        }
        if (asOther) {
            // The run writes its output and the seed file beside the installation, which it
            // reads from a copy of its own.
            fs::remove(box.dir.Sub("base"));
            fs::copy(LUMAGEN_BUNDLED_BASE, box.dir.Sub("base"), fs::copy_options::recursive);
            for (const auto& e : fs::recursive_directory_iterator(box.dir.path))
                ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0) << e.path();
            ASSERT_EQ(::chown(box.dir.path.c_str(), kOtherUser, kOtherUser), 0);
            box.binary = "/usr/bin/setpriv";
            extra["HOME"] = box.dir.path;
        }
        const auto before = CardFilesBesidePerformances(box.dir.Sub("sdcard"));
        std::vector<std::string> args;
        if (asOther)
            args = {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser), "--clear-groups",
                    "--", LUMAGEN_BINARY};
        const RunResult r = box.Run("30 call DISPLAY_ResetMapping\n60 exit 201\n", args, std::string(), extra);
        ++ran;
        EXPECT_EQ(r.status, 201) << r.err;
        std::vector<std::string> naming;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.find(performances) != std::string::npos)
                naming.push_back(line);
        EXPECT_EQ(naming.size(), 1u) << r.err;
        for (const std::string& line : naming) {
            EXPECT_NE(line.find(performances + " cannot be read: " + c.words), std::string::npos) << line;
            EXPECT_NE(line.find("saving is disabled"), std::string::npos) << line;
        }
        EXPECT_NE(r.err.find(box.dir.Sub("sdcard/config/user_settings.xml") + " not written: saving is disabled"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(CardFilesBesidePerformances(box.dir.Sub("sdcard")) == before) << "nothing written on the card";
        if (damaged) {
            EXPECT_GT(damaged->Looks(), 0) << "the start looked into the folder";
            EXPECT_EQ(damaged->Changes(), 0) << "nothing made in it";
            damaged.reset();
        } else {
            fs::permissions(performances, fs::perms::owner_all);
            EXPECT_TRUE(FilesBelow(performances) ==
                        (std::map<std::string, std::string>{
                            {"PERF001/performance.xml", "<?xml version=\"1.0\"?>\n<p name=\"\" />\n"}}))
                << "nothing made in it";
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "no row could run here";
}

// A start on a card the program cannot use (its performances folder is a file), then a good
// card put in and the card question answered Cancel: nothing reaches that card, and the
// refusals say that it was put in after the start, whose card gave it nothing.
TEST(EndToEnd, ACardPutInAfterAStartOnOneItCouldNotUseIsNotWritten)
{
    Sandbox box;
    box.dir.Write("sdcard/performances", "not a folder\n");
    box.dir.Write("other/version", Int32LE(3) + Int32LE(0));
    box.dir.Write("other/performances/PERF001/performance.xml", "<?xml version=\"1.0\"?>\n<p name=\"\" />\n");
    const auto otherBefore = FilesBelow(box.dir.Sub("other"));
    const RunResult r = box.Run("50 card remove\n100 card insert other\n200 key down 8\n201 key up 8\n"
                                "250 call DISPLAY_ResetMapping\n260 call STATE_Save\n261 call SAVE_Replace_Preset_Callback\n"
                                "320 exit 201\n");
    ASSERT_EQ(r.status, 201) << r.err;
    ASSERT_TRUE(fs::is_directory(box.dir.Sub("sdcard/performances"))) << "the other card is in";
    EXPECT_TRUE(FilesBelow(box.dir.Sub("sdcard")) == otherBefore) << "the other card changed\n" << r.err;
    EXPECT_NE(r.err.find("/sdcard/config/user_settings.xml not written: the SD card was put in after the start, "
                         "whose card could not be used"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the SD card was put in after PERF001 was read: preset "), std::string::npos) << r.err;
}

// A card the program cannot use (its performances folder is a file) formatted from the
// SYSTEM page: the card is erased and laid out again with its version file, nothing of it is
// refused, and the menu asks for the restart, whose answer ends the run with 200.
TEST(EndToEnd, AFormattedCardIsLaidOutAndTheRestartAsked)
{
    Sandbox box;
    for (const std::string& f : StandardCardFolders())
        if (f != "/performances")
            fs::create_directories(box.dir.Sub("sdcard" + f));
    box.dir.Write("sdcard/version", Int32LE(3) + Int32LE(0));
    box.dir.Write("sdcard/performances", "not a folder\n");
    box.dir.Write("sdcard/glsl/gen/mine.frag", "void main() {}\n");
    // FORMAT, then Restart on the question that follows; without it the menu's exit ends the run.
    const RunResult r =
        box.Run("20 call SYSTEM_FormatSDCard\n30 key down 4\n31 key up 4\n80 key down 4\n81 key up 4\n200 exit 201\n");
    EXPECT_EQ(r.status, 200) << "the restart answered\n" << r.err;
    EXPECT_EQ(r.err.find(" not created: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("was not formatted"), std::string::npos) << r.err;
    // The start named the card's fault in the journal, once, with what mends it.
    const std::string unusable = "cannot be used, saving is disabled: " + box.dir.Sub("sdcard") +
                                 "/performances is not a folder; the SYSTEM page's \"Format SD Card\" mends it";
    const size_t said = r.err.find(unusable);
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot be used, saving is disabled", said + 1), std::string::npos) << r.err;
    for (const std::string& f : StandardCardFolders())
        EXPECT_TRUE(fs::is_directory(box.dir.Sub("sdcard" + f))) << f;
    const auto files = FilesBelow(box.dir.Sub("sdcard"));
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"version", Int32LE(3) + Int32LE(0)}}));
}

// Files on the card whose names a cut write gives them ("<file>.tmp<pid>_<n>").
std::vector<std::string> TemporaryFilesOn(const Sandbox& box)
{
    std::vector<std::string> found;
    for (const auto& [name, bytes] : FilesBelow(box.dir.Sub("sdcard")))
        if (fs::path(name).filename().string().find(".tmp") != std::string::npos)
            found.push_back(name);
    return found;
}

// Kills of a run in a write onto the card, at the write's rename (strace delivers the SIGKILL
// as the call begins), with the killed run not yet collected by its parent, as a harness that
// starts the next run at once leaves it: the next start removes what the write left, the
// first time. A process that has ended but whose parent has not collected it (a zombie)
// writes nothing, though its number is still taken and its name is still the program's.
TEST(EndToEnd, AWriteKilledOnTheCardLeavesNoTemporaryFileAfterTheNextStart)
{
    ASSERT_EQ(::access("/usr/bin/strace", X_OK), 0) << "strace is needed (scripts/install-deps.sh installs it)";
    const struct {
        const char* name;
        std::string script;  // the run killed
        const char* file;    // the write killed, on the card
    } cases[] = {
        // A card the program cannot use (its performances folder is a file), formatted from
        // the SYSTEM page (FORMAT answered): killed in its last step.
        {"the format's version file", "20 call SYSTEM_FormatSDCard\n30 key down 4\n31 key up 4\n200 exit 201\n",
         "version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.dir.Write("sdcard/version", Int32LE(3) + Int32LE(0));
        box.dir.Write("sdcard/performances", "not a folder\n");
        std::map<std::string, std::string> env;
        // LeakSanitizer stops the threads with ptrace at the end, which a traced process cannot.
        if (kSanitized)
            env["ASAN_OPTIONS"] = std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                  ":detect_leaks=0";
        // The run stops itself before the program starts, so strace follows it from its start;
        // it stays this test's child, which collects it only after the next start.
        box.binary = "/bin/sh";
        const pid_t killed = box.Spawn(c.script, {"-c", "kill -STOP $$; exec \"$0\"", LUMAGEN_BINARY}, "", env);
        ASSERT_GT(killed, 0);
        // A step that fails ends what the test started; until collected, no other process has
        // its number.
        struct Collected {
            pid_t pid;
            ~Collected()
            {
                if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        } run{killed}, tracing{-1};
        int status = 0;
        ASSERT_EQ(waitpid(killed, &status, WUNTRACED), killed);
        ASSERT_TRUE(WIFSTOPPED(status));
        // strace's path filter takes rename(2) by its first path, the temporary file's, whose
        // count in the run the test does not know: each of the first 256 is named. The write
        // renames within the folder it opened, by the bare name (which the filter matches as
        // given), so both forms are named.
        std::vector<std::string> strace = {"/usr/bin/strace", "-qq", "-f", "-p", std::to_string(killed),
                                           "-e", "trace=rename,renameat,renameat2", "-e",
                                           "inject=rename,renameat,renameat2:signal=SIGKILL", "-o",
                                           box.dir.Sub("trace.txt")};
        for (int n = 0; n < 256; ++n) {
            const std::string name = c.file + (".tmp" + std::to_string(killed) + "_" + std::to_string(n));
            for (const std::string& path : {box.dir.Sub("sdcard/") + name, name}) {
                strace.push_back("-P");
                strace.push_back(path);
            }
        }
        const pid_t tracer = SpawnProcess(strace);
        ASSERT_GT(tracer, 0);
        tracing.pid = tracer;
        const auto traced = [killed] {
            std::string status;
            ReadWholeFile("/proc/" + std::to_string(killed) + "/status", status);
            const size_t at = status.find("\nTracerPid:\t");
            return at != std::string::npos && std::atol(status.c_str() + at + 12) != 0;
        };
        ASSERT_TRUE(WaitWhileWorking(tracer, traced)) << "strace did not attach";
        kill(killed, SIGCONT);
        WaitUntilEndedUnreaped(killed);
        waitpid(tracer, nullptr, 0);
        const std::vector<std::string> left = TemporaryFilesOn(box);
        const std::string cut = std::string(c.file) + ".tmp" + std::to_string(killed) + "_";
        EXPECT_TRUE(left.size() == 1u && left[0].rfind(cut, 0) == 0)
            << "not killed in the write of " << c.file << "\n" << box.dir.Read("stderr.txt");

        box.binary = LUMAGEN_BINARY;
        const pid_t next = box.Spawn("5 exit 201\n");
        ASSERT_GT(next, 0);
        const RunResult r = box.Wait(next);
        EXPECT_EQ(r.status, 201) << r.err;
        EXPECT_EQ(TemporaryFilesOn(box), std::vector<std::string>{}) << r.err;
        EXPECT_NE(r.err.find(", left by a save that was cut short"), std::string::npos) << r.err;
        waitpid(killed, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

// A laid-out card that does not mount for a reason of the machine's (no line in /etc/fstab,
// a line naming a partition the card does not have), from the first frame on: the start says
// so once in mount's own words with the step that sets it up, a warning of sudo's before them
// changing nothing, and the format, which could not make it mount, is refused and erases
// nothing.
TEST(EndToEnd, ACardThatDoesNotMountIsToldInMountsWordsAndNotFormatted)
{
    for (const char* fault : {"can't find in /etc/fstab.", "special device /dev/mmcblk1p1 does not exist.", "warned"}) {
        SCOPED_TRACE(fault);
        Sandbox box(false);
        const std::string held = box.dir.Sub("sdcard.ejected");  // the card in the slot, not mounted
        box.dir.Write("sdcard.ejected/version", Int32LE(3) + Int32LE(0));
        box.dir.Write("sdcard.ejected/performances/PERF001/performance.xml",
                      "<?xml version=\"1.0\"?>\n<p name=\"PRESET1\" />\n");
        box.dir.Write("sdcard.ejected/performances/PERF001/PRESET1.xml", "<?xml version=\"1.0\"?>\n<preset/>\n");
        const auto before = FilesBelow(held);
        const std::string mount = "mount: " + box.dir.Sub("sdcard") + ": ";
        // The two lines of a sudo that warns, as the pi platform joins them.
        const std::string words = std::string(fault) == "warned"
                                      ? "sudo: unable to resolve host cm3: Name or service not known; " + mount +
                                            "can't find in /etc/fstab."
                                      : mount + fault;
        // FORMAT answered, had the question come.
        const RunResult r = box.Run("0 card fail mount " + words + "\n20 call SYSTEM_FormatSDCard\n30 key down 4\n"
                                    "31 key up 4\n80 exit 201\n");
        ASSERT_EQ(r.status, 201) << r.err;
        const std::string start = "the SD card /dev/mmcblk1 cannot be used, saving is disabled: it cannot be mounted at " +
                                  box.dir.Sub("sdcard") + ": \"" + words + "\"; the README's step 13 sets up " +
                                  box.dir.Sub("sdcard") + " and its line in /etc/fstab\n";
        const size_t said = r.err.find(start);
        EXPECT_NE(said, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot be used, saving is disabled", said + start.size()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the SD card /dev/mmcblk1 is not formatted: it cannot be mounted at " +
                             box.dir.Sub("sdcard") + ": \"" + words + "\", which a format would not change"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(box.dir.Read("sim_out/commands.log").find("sudo mkdosfs"), std::string::npos) << "nothing was erased";
        EXPECT_TRUE(FilesBelow(held) == before) << "the card kept its performance";
    }
}

// A card pulled while the text node draws in a font of the card and a clip of the card is
// loading: neither the program nor its companions hold any file of the card after it, open or
// mapped, so the system's unmount at the pull finds the card free. The clip load stops (it
// waits at the hold, its file open, when the card goes) and says so; the text companion
// holds its fonts in memory. The card's files are known by their inodes too, so the check
// holds wherever the pulled card's folder went. Pulled and put back within one frame, the clip
// still open at the pull, the card's mount stays, dead, as systemd's unmount fails on a file
// the program holds: the card comes back under another number, another insertion, so the load
// stops all the same, and the program's look lets the dead mount go before it mounts the card.
TEST(EndToEnd, NoFileOfAPulledCardIsHeldByTheProgramOrItsCompanions)
{
    const struct {
        const char* name;
        const char* pull;
        bool putBack;
    } rows[] = {
        {"pulled", "100 card remove\n", false},
        {"pulled and put back in one frame", "100 card remove\n100 card insert\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box;
        const std::string card = box.dir.Sub("sdcard");
        // The card's font hides the DejaVu font of the same name: it is the text node's first.
        fs::create_directories(card + "/font");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", card + "/font/DejaVuSans.ttf");
        fs::create_directories(card + "/clips");
        fs::copy_file(std::string(LUMAGEN_BUNDLED_BASE) + "/clips/waves.mov", card + "/clips/waves.mov");
        const std::set<FileIdentity> cardFiles = IdentitiesBelow(card);
        ASSERT_EQ(cardFiles.size(), 2u);
        const std::vector<std::string> folders = {card, card + ".ejected"};
        const std::string log = box.dir.Sub("companion.log");
        const std::string font = card + "/font/DejaVuSans.ttf";

        const pid_t pid = box.Spawn(std::string("0 clips hold\n0 companions lockstep\n1 nodeset TXT-MIX\n") + row.pull +
                                        "400 exit 200\n",
                                    {}, std::string(), {{"LUMAGEN_COMPANION_LOG", log}});
        ASSERT_GT(pid, 0);
        const auto held = [&] {
            std::vector<std::string> all = FilesHeld(pid, cardFiles, folders);
            for (pid_t child : ChildrenOf(pid))
                for (const std::string& h : FilesHeld(child, cardFiles, folders))
                    all.push_back(h);
            return all;
        };
        const auto joined = [](const std::vector<std::string>& lines) {
            std::string text;
            for (const std::string& l : lines)
                text += l + "\n";
            return text;
        };
        // Before the pull: the clip is open (the hold keeps it so from the start), and the text
        // companion has been given the card's font and drawn with it.
        const auto fontDrawn = [&] {
            const std::string rounds = box.dir.Read("companion.log");
            const size_t chosen = rounds.find("sys=2 fp=");
            const size_t named = rounds.find(" font=" + font + " ", chosen == std::string::npos ? 0 : chosen);
            // A text round after it: the one naming the font has been drawn.
            return chosen != std::string::npos && named != std::string::npos &&
                   rounds.find(" sys=2 fp=", rounds.find('\n', named)) != std::string::npos;
        };
        EXPECT_TRUE(box.WaitUntil(pid, fontDrawn, 99)) << box.dir.Read("companion.log");
        const auto clipOpen = [&] {
            for (const std::string& h : FilesHeld(pid, cardFiles, folders))
                if (h.find(" fd ") != std::string::npos && h.find("/clips/waves.mov") != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(box.WaitUntil(pid, clipOpen, 99)) << joined(held());

        // The pull: the load stops and says so once its file is closed.
        const auto stopped = [&] {
            return box.dir.Read("stderr.txt").find("the clip load stopped at waves.mov: the SD card was pulled") !=
                   std::string::npos;
        };
        EXPECT_TRUE(box.WaitUntil(pid, stopped, 399)) << box.dir.Read("stderr.txt");
        // The card back is mounted again, where the program may open its files anew.
        if (!row.putBack)
            EXPECT_EQ(joined(held()), "") << "held after the pull";

        const RunResult r = box.Wait(pid);
        EXPECT_EQ(r.status, 200) << r.err;
        EXPECT_EQ(r.err.find("Can't play clip"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not loadable"), std::string::npos) << r.err;
        if (!row.putBack)
            continue;
        // The dead mount held the pulled card's number, let go before the card's own mount.
        std::vector<std::string> commands;
        std::istringstream lines(box.dir.Read("sim_out/commands.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("card ", 0) == 0 || line.rfind("sudo ", 0) == 0)
                commands.push_back(line.substr(0, line.find(" /")));
        const auto pulled = std::find(commands.begin(), commands.end(), "card remove");
        EXPECT_EQ(std::vector<std::string>(pulled, commands.end()),
                  (std::vector<std::string>{"card remove", "card insert", "sudo umount -l", "sudo mount"}))
            << box.dir.Read("sim_out/commands.log");
        EXPECT_EQ(box.dir.Read("sim_out/mountinfo"), CardFolderMount(box, SimPlatform::CardNumber(1)))
            << "one mount at the card folder, the card's, under the number the dead mount left it";
    }
}

// A crash (SIGSEGV, SIGABRT) removes the channel's objects before the process dies, and it
// still dies by that signal. Under AddressSanitizer its report comes first and ends the
// process its own way.
TEST(EndToEnd, FatalSignalsLeaveNoChannelObjects)
{
    // No core files from these deliberate crashes (the limit is inherited by the run).
    struct NoCoreFiles {
        struct rlimit was {};
        NoCoreFiles()
        {
            getrlimit(RLIMIT_CORE, &was);
            const struct rlimit none = {0, was.rlim_max};
            setrlimit(RLIMIT_CORE, &none);
        }
        ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &was); }
    } noCores;
    for (const int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        const pid_t pid = box.Spawn("");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(BothCompanionsStarted(box, pid));
        ASSERT_GT(SysVObjectsOf(pid), 0);
        RunKeys keys(pid);
        keys.Look();
        kill(pid, sig);
        WaitUntilEndedUnreaped(pid);
        EXPECT_EQ(keys.Left(), 0) << "the channel's objects are removed";
        const RunResult r = box.Wait(pid);
        if (kSanitized && sig == SIGSEGV)
            EXPECT_NE(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.signal, sig) << "status " << r.status << "\n" << r.err;
    }
}

// Companions end with the program, however it ends; their System V objects go at a normal
// end.
TEST(EndToEnd, NoCompanionOutlivesTheProgram)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "SIGKILL" : "exit");
        Sandbox box;
        const pid_t pid = box.Spawn(killed ? "" : "100 exit 200\n");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(BothCompanionsStarted(box, pid));
        const std::vector<pid_t> companions = ChildrenOf(pid);
        const AnotherUsersObjects others(pid);
        if (killed) {
            kill(pid, SIGKILL);
            WaitUntilEndedUnreaped(pid);
            RemoveSysVObjectsOf(pid);
            EXPECT_EQ(SysVObjectsOf(pid), 0);
            int status = 0;
            waitpid(pid, &status, 0);
        } else {
            const RunResult r = box.Wait(pid);
            EXPECT_EQ(r.status, 200) << r.err;
            EXPECT_EQ(r.err.find("lumagen: error"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(others.Kept()) << "another user's objects under the run's keys stay";
        // The program's end closed their input: each ends, unless it sits idle past it.
        WaitUntilEnded(companions);
        for (pid_t c : companions)
            EXPECT_FALSE(Running(c)) << "companion " << c << " still runs, idle " << Progress::kSpan.count()
                                     << " s after the program ended";
    }
}

namespace {

// One system call of a traced run as strace shows it (with -y a descriptor shows its path):
// the thread, the call, its arguments and its result, in the order the calls were made. A
// call another thread's interrupted ("<unfinished ...>") is joined with its end.
struct TracedCall {
    std::string thread, call, args;
    long result = -1;
};

std::vector<TracedCall> ReadSystemCalls(const std::string& file)
{
    std::vector<TracedCall> calls;
    std::map<std::string, size_t> unfinished;  // thread -> its call not ended yet
    auto finish = [](TracedCall& c, const std::string& tail) {
        // strace pads the result to a column: ")      = 0".
        const size_t eq = tail.rfind(" = ");
        if (eq != std::string::npos)
            c.result = std::atol(tail.c_str() + eq + 3);
    };
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string thread = line.substr(0, space);
        const std::string rest = line.substr(line.find_first_not_of(' ', space));
        if (rest.rfind("<... ", 0) == 0) {
            const auto it = unfinished.find(thread);
            if (it != unfinished.end()) {
                finish(calls[it->second], rest);
                unfinished.erase(it);
            }
            continue;
        }
        const size_t paren = rest.find('(');
        if (paren == std::string::npos || rest[0] == '-' || rest[0] == '+')
            continue;
        TracedCall c{thread, rest.substr(0, paren), rest.substr(paren + 1)};
        const size_t cut = c.args.find(" <unfinished ...>");
        if (cut != std::string::npos) {
            c.args.erase(cut);
            unfinished[thread] = calls.size();
        } else {
            finish(c, c.args);
        }
        calls.push_back(c);
    }
    return calls;
}

// The paths in a call's arguments, in order: a name given relative to a folder's descriptor
// (the *at calls, shown with -y as "5</card/config>, \"name\"") joined to that folder's path.
std::vector<std::string> PathsIn(const std::string& args)
{
    std::vector<std::string> paths;
    std::string folder;  // of the descriptor just before
    for (size_t at = 0; at < args.size(); ++at) {
        const char c = args[at];
        if (c != '<' && c != '"')
            continue;
        const size_t close = args.find(c == '<' ? '>' : '"', at + 1);
        if (close == std::string::npos)
            break;
        std::string text = args.substr(at + 1, close - at - 1);
        at = close;
        if (c == '<') {
            folder = text;
            continue;
        }
        if (!text.empty() && text[0] != '/' && !folder.empty())
            text = folder + "/" + text;
        paths.push_back(text);
        folder.clear();
    }
    return paths;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// What the panel calls saved survives a power cut: the real program, traced while it saves a
// preset (its file and the index), then the user settings (over a broken file, which is kept
// aside by a rename first). Every rename onto the card and every folder made there is
// followed, in the same thread and before its next rename or folder, by a sync of the folder
// holding the new entry, and the saves' syncs come before the LCD dump that shows the
// "saved" message (the dump's own rename into sim_out marks the moment).
TEST(EndToEnd, EverySaveSyncsItsFolderBeforeThePanelCallsItSaved)
{
    ASSERT_EQ(::access("/usr/bin/strace", X_OK), 0) << "strace is needed (scripts/install-deps.sh installs it)";
    Sandbox box;
    box.dir.Write("sdcard/config/user_settings.xml", "<setting name=\"FADE\" value=");
    const std::string trace = box.dir.Sub("trace.txt");
    std::map<std::string, std::string> env;
    // LeakSanitizer stops the threads with ptrace at the end, which a traced process cannot.
    if (kSanitized)
        env["ASAN_OPTIONS"] = std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                              ":detect_leaks=0";
    box.binary = "/usr/bin/strace";
    // Keys 19 (SAVE) and 3 (ADD): the page opens on the first empty slot, which is saved.
    const RunResult r = box.Run("20 key down 19\n21 key up 19\n23 key down 3\n24 key up 3\n30 dump lcd added.png\n"
                                "40 call DISPLAY_ResetMapping\n50 dump lcd settings.png\n60 exit 201\n",
                                {"-f", "-y", "--seccomp-bpf", "-e",
                                 "trace=rename,renameat,renameat2,mkdir,mkdirat,fsync", "-o", trace, LUMAGEN_BINARY},
                                std::string(), env);
    ASSERT_EQ(r.status, 201) << r.err;
    const std::vector<std::string> added = AddedPresets(box);
    ASSERT_EQ(added.size(), 1u) << r.err;

    const std::vector<TracedCall> calls = ReadSystemCalls(trace);
    const std::string card = box.dir.Sub("sdcard") + "/";
    // Where each file was renamed into place (its call's position) and where its folder's
    // sync came.
    std::map<std::string, std::pair<size_t, size_t>> placed;
    std::map<std::string, size_t> marks;
    size_t checked = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& c = calls[i];
        const std::vector<std::string> paths = PathsIn(c.args);
        const bool rename = StartsWith(c.call, "rename");
        if (c.result != 0 || paths.size() < (rename ? 2u : 1u) || (!rename && !StartsWith(c.call, "mkdir")))
            continue;
        const std::string entry = rename ? paths[1] : paths[0];
        if (rename && StartsWith(entry, box.Out("")))
            marks[fs::path(entry).filename().string()] = i;
        if (!StartsWith(entry, card))
            continue;
        ++checked;
        const std::string folder = fs::path(entry).parent_path().string();
        size_t synced = 0;
        for (size_t j = i + 1; j < calls.size() && !synced; ++j) {
            const TracedCall& n = calls[j];
            if (n.thread != c.thread)
                continue;
            // "fsync(5</card/folder>)": the descriptor and, with -y, its path.
            const std::string fd = std::to_string(std::atoi(n.args.c_str()));
            if (n.call == "fsync" && n.result == 0 && StartsWith(n.args, fd + "<" + folder + ">"))
                synced = j;
            else if (StartsWith(n.call, "rename") || StartsWith(n.call, "mkdir"))
                break;
        }
        EXPECT_NE(synced, 0u) << c.call << "(" << c.args << ": no sync of " << folder << " after it";
        placed[entry.substr(card.size())] = {i, synced};
    }
    ASSERT_EQ(marks.count("added.png"), 1u);
    ASSERT_EQ(marks.count("settings.png"), 1u);
    const struct {
        std::string file, mark;
    } saves[] = {
        {"performances/PERF001/" + added[0] + ".xml", "added.png"},
        {"performances/PERF001/performance.xml", "added.png"},
        {"config/user_settings.xml", "settings.png"},
    };
    for (const auto& s : saves) {
        const auto it = placed.find(s.file);
        if (it == placed.end()) {
            ADD_FAILURE() << s.file << " was not renamed into place";
            continue;
        }
        EXPECT_LT(it->second.second, marks[s.mark]) << s.file << ": synced after the panel called it saved";
    }
    // The broken settings were kept aside by a rename, synced as well (checked above).
    EXPECT_TRUE(std::any_of(placed.begin(), placed.end(),
                            [](const auto& p) { return StartsWith(p.first, "config/user_settings.xml.") &&
                                                       p.first != "config/user_settings.xml"; }))
        << r.err;
    EXPECT_GT(checked, 3u);
}
