// The benchmark programs, as far as they touch the machine: each works in a folder of its own
// under the TMPDIR it is given and removes it, and what else it makes it removes too.
#include "support/BuildPaths.h"
#include "support/MadeIpcObjects.h"
#include "support/Processes.h"
#include "support/Progress.h"
#include "support/RunKeys.h"
#include "support/SysVObjectsOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The names of the folders made since `watch`, an inotify descriptor watching a folder for
// IN_CREATE, was set up.
std::vector<std::string> FoldersMade(int watch)
{
    std::vector<std::string> names;
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if ((e->mask & IN_ISDIR) && e->len > 0)
                names.emplace_back(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    return names;
}

// A file system of one page and a few inodes over a folder, in a mount namespace of its own
// held by a process of its own (the holder): the run is started in that namespace, and the
// test looks into it through /proc/<holder>/root, during the run and after it. Full (no file
// can be written, folders can still be made) or with one inode left (one folder can be made,
// nothing put into it) once Fill is called.
class FullFileSystem {
public:
    // Mounts it over `folder`; false when it cannot be had (no right to mount).
    bool Mount(const std::string& folder)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
            return false;
        holder = fork();
        if (holder == 0) {
            // Only system calls: a forked child of a process with threads.
            close(ready[0]);
            close(hold[1]);
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("lumagen-test-full", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=4k,nr_inodes=64,mode=0700") != 0)
                _exit(1);
            char go = 1;
            if (write(ready[1], &go, 1) != 1)
                _exit(1);
            while (read(hold[0], &go, 1) != 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char go = 0;
        const bool mounted = holder > 0 && read(ready[0], &go, 1) == 1;
        close(ready[0]);
        return mounted;
    }
    ~FullFileSystem()
    {
        close(hold[1]);
        if (holder > 0)
            waitpid(holder, nullptr, 0);
    }
    // `path` (absolute) as the run sees it.
    std::string View(const std::string& path) const { return "/proc/" + std::to_string(holder) + "/root" + path; }
    // The holder's mount namespace, for the run to enter.
    std::string Namespace() const { return "/proc/" + std::to_string(holder) + "/ns/mnt"; }
    // Fills the file system mounted over `folder` from "<folder>/filler": every page, and with
    // `oneInodeLeft` every inode but one.
    void Fill(const std::string& folder, bool oneInodeLeft) const
    {
        const std::string filler = View(folder) + "/filler";
        mkdir(filler.c_str(), 0700);
        std::ofstream fill(filler + "/pages", std::ios::binary);
        const std::string page(4096, '\0');
        for (int i = 0; i < 16 && fill; ++i)
            fill.write(page.data(), page.size()).flush();
        int made = 0;
        while (oneInodeLeft) {
            const int fd = open((filler + "/" + std::to_string(made)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                break;
            close(fd);
            ++made;
        }
        if (oneInodeLeft && made > 0)
            unlink((filler + "/" + std::to_string(made - 1)).c_str());
    }

private:
    pid_t holder = -1;
    int hold[2] = {-1, -1};
};

// How a run starts: as it is, in a process group of its own, or with a signal ignored.
struct StartAs {
    bool ownGroup = false;
    int ignored = 0;
    std::string mountNamespace;  // a mount namespace to start in (FullFileSystem)
};

// Starts `argv` in the folder `workDir` with `environment` added to ours and its output
// (standard output and error) into the file `output`; its pid, -1 when it could not start.
// `beforeStart` is called with the pid before the program starts.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& workDir, const std::string& output, const StartAs& as,
            const std::function<void(pid_t)>& beforeStart)
{
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int space = as.mountNamespace.empty() ? -1 : open(as.mountNamespace.c_str(), O_RDONLY | O_CLOEXEC);
    int gate[2];
    if (out < 0 || (!as.mountNamespace.empty() && space < 0) || pipe2(gate, O_CLOEXEC) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        char go;
        close(gate[1]);
        if (read(gate[0], &go, 1) != 0)
            _exit(127);
        if (space >= 0 && setns(space, CLONE_NEWNS) != 0)
            _exit(126);
        if (chdir(workDir.c_str()) != 0 || (as.ownGroup && setpgid(0, 0) != 0))
            _exit(127);
        if (as.ignored != 0)
            signal(as.ignored, SIG_IGN);
        for (const std::string& e : environment)
            putenv(const_cast<char*>(e.c_str()));
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(gate[0]);
    close(out);
    if (space >= 0)
        close(space);
    // In its own group before anything is sent to the group.
    if (pid > 0 && as.ownGroup)
        setpgid(pid, pid);
    if (pid > 0)
        beforeStart(pid);
    close(gate[1]);
    return pid;
}

// Every entry under `folder` (links not followed) but `skipped`, with its kind, and for a plain
// file its size and modification time, for a link its target.
std::map<std::string, std::string> TreeOf(const std::string& folder, const std::string& skipped)
{
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(folder, ec); !ec && e != fs::recursive_directory_iterator();
         e.increment(ec)) {
        const std::string name = fs::relative(e->path(), folder).string();
        if (name == skipped) {
            e.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        std::string entry = "gone";
        if (lstat(e->path().c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode))
                entry = "file " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
            else if (S_ISLNK(st.st_mode))
                entry = "link " + fs::read_symlink(e->path(), ec).string();
            else
                entry = S_ISDIR(st.st_mode) ? "folder" : "other";
        }
        entries[name] = entry;
    }
    return entries;
}

// Whether a file named `name` is anywhere under `folder`.
bool FileUnder(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(folder, ec); !ec && e != fs::recursive_directory_iterator();
         e.increment(ec))
        if (e->path().filename() == name)
            return true;
    return false;
}

// The names whose entries differ between `before` and `after` (added, removed or changed).
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after)
{
    std::vector<std::string> names;
    for (const auto& [name, entry] : after)
        if (!before.count(name) || before.at(name) != entry)
            names.push_back(name);
    for (const auto& [name, entry] : before)
        if (!after.count(name))
            names.push_back(name);
    return names;
}

// The programs in `ids` that still run.
std::vector<ProcessId> StillRunning(const std::vector<ProcessId>& ids)
{
    std::vector<ProcessId> running;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(running), StillRuns);
    return running;
}

// Whether one of `pids` runs the program `name`, by the name the kernel keeps for it (a
// script's own, not its interpreter's); with `name` empty, whether there is one.
bool OneIsNamed(const std::vector<pid_t>& pids, const std::string& name)
{
    if (name.empty())
        return !pids.empty();
    for (pid_t p : pids) {
        std::ifstream in("/proc/" + std::to_string(p) + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name)
            return true;
    }
    return false;
}

// Writes into `folder` a program named `name` that stands in for the real one found later in
// the PATH: once started it makes the file "said" beside itself, then waits, in the shell
// itself (no program of its own to outlive it), on a pipe nobody ever writes to, until it is
// ended. A run whose step waits for it is at work there for as long as the test needs, and
// the file tells that it runs. Its paths come from its own name, never from text put into it.
void MakeStandIn(const std::string& folder, const std::string& name)
{
    fs::create_directories(folder);
    mkfifo((folder + "/hold").c_str(), 0600);
    const std::string program = folder + "/" + name;
    std::ofstream(program) << "#!/bin/sh\n"
                              "here=${0%/*}\n"
                              ": > \"$here/said\"\n"
                              "read -r line < \"$here/hold\"\n";
    chmod(program.c_str(), 0700);
}

// The last line of `text` that is not blank.
std::string LastLine(const std::string& text)
{
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            last = line;
    return last;
}

// The names of what `folder` holds.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

// Each benchmark that makes a folder makes one, named after it, in the TMPDIR it is given,
// and removes it at its end, on its error exits too; a folder named after it and its pid is
// someone else's and stays as it is. Where it cannot make its folder it says which and why and
// ends with status 1, having written nothing anywhere; where its run cannot work (a display
// that cannot be brought up, a folder it can make but not write into, or not fill at all) it
// ends with status 1 and, last, one line of the step or file and the reason, and no figures,
// its folder gone too (looked at in the file system the run saw). Stopped by SIGINT, SIGTERM,
// SIGHUP or SIGQUIT, at work or at its start, sent to it alone, to its whole process group or
// by `timeout` (to it and then to its group), it ends what it started (its probes too),
// removes its folder and its companions' System V objects and ends by the signal; a stop
// signal ignored at its start stays ignored. At every end, its own too, nothing it started
// still runs, also a program that was stopped (SIGSTOP) then. It writes nothing in the build
// tree (the installation folder, and the folder above it, where the program keeps its seed
// file, among others) nor in the folder it was started in. Every set and block of our user
// under a key the run, or a program it started (each lumagen of bench_startup), held is
// counted as left, while a set of our user's under a key of the run's, which the run passes
// over, is neither counted as the run's nor removed. A row is one short run; the startup
// benchmark, timed by a fixed count of its own, and the clips benchmark, no Google Benchmark
// program, run whole (some 15 and 10 seconds) or until they are stopped.
TEST(Benchmarks, EachKeepsToAFolderOfItsOwnAndRemovesIt)
{
    // No EGL driver to be found: the display cannot be brought up.
    const std::string noDisplay = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent";
    const std::vector<std::string> shortRun = {"--benchmark_min_time=0.01"};
    // Where the stop's signal goes: to the run; to the run started with it ignored; to the
    // run's process group (the run started in a group of its own); to `timeout`, which the run
    // is started under and which passes it on to the run and then to the run's group; to the
    // programs the run started (SIGSTOP, the run going on to its own end).
    enum To { kRun, kRunIgnoringIt, kGroup, kTimeout, kStarted };
    // When a stopped run is sent `signal`. First the sign that the moment has come: its
    // output holds `line`, a file or folder `file` is anywhere in its TMPDIR, or the stand-in
    // (MakeStandIn) for the program `standIn`, first in its PATH, said it runs. Then, where
    // `starter` is given, a program it started of that name ("" for any) runs, read after the
    // sign (a program that made the sign's file may have ended by then: the look goes on until
    // one runs), and the signal goes right after that look.
    struct Stop {
        const char* line;
        const char* file;
        const char* standIn;
        int signal;
        const char* starter = nullptr;
        To to = kRun;
    };
    const Stop none = {nullptr, nullptr, nullptr, 0};
    // The TMPDIR given: there, not there, a full file system (folders can be made in it, no
    // file written), or one with one inode left (the run's folder can be made, nothing put in).
    enum Tmpdir { kThere, kMissing, kFull, kOneInode };
    const struct {
        const char* program;
        const char* run;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        Tmpdir tmpdir;
        Stop stop;
        int status;  // the exit status, or -1 for the end by the stop's signal
        const char* said;
        bool leftoverSet;
    } cases[] = {
        {"bench_menu", "a whole run", shortRun, {}, kThere, none, 0, "BM_IdleWorkers", false},
        // Its engine's companions stopped while it measures no more of the engine: its own end
        // ends them.
        {"bench_menu", "a whole run, its companions stopped", shortRun, {}, kThere,
         {"BM_BareCairoFrame", nullptr, nullptr, SIGSTOP, "", kStarted}, 0, "BM_IdleWorkers", false},
        {"bench_menu", "a whole run, SIGHUP ignored and sent", shortRun, {}, kThere,
         {"BM_MenuFrame", nullptr, nullptr, SIGHUP, nullptr, kRunIgnoringIt}, 0, "BM_IdleWorkers", false},
        {"bench_menu", "the engine cannot start", shortRun, {noDisplay}, kThere, none, 1,
         "the display could not be brought up", false},
        {"bench_menu", "beside a set of ours under its first key", shortRun, {}, kThere, none, 0, "BM_IdleWorkers",
         true},
        // Each of its measurements takes two seconds at least, and only the copy frames, some
        // fifteen, write a file (in the folder): the world is set up and taken down, nothing
        // timed.
        {"bench_render", "set up and taken down", {"--benchmark_filter=^$"}, {}, kThere, none, 0,
         "(median whole frames)", false},
        {"bench_render", "the set-up fails", {}, {noDisplay}, kThere, none, 1, "", false},
        {"bench_startup", "a whole run", {}, {}, kThere, none, 0, "first_frame_ratio", false},
        {"bench_clips", "a whole run", {}, {}, kThere, none, 0, "target ratio", false},
        {"bench_menu", "no folder can be made", shortRun, {}, kMissing, none, 1, "No such file or directory", false},
        {"bench_render", "no folder can be made", {}, {}, kMissing, none, 1, "No such file or directory", false},
        {"bench_startup", "no folder can be made", {}, {}, kMissing, none, 1, "No such file or directory", false},
        {"bench_clips", "no folder can be made", {}, {}, kMissing, none, 1, "No such file or directory", false},
        {"bench_menu", "its folder cannot be written into", shortRun, {}, kFull, none, 1, "No space left on device",
         false},
        {"bench_render", "its folder cannot be written into", {"--benchmark_filter=^$"}, {}, kFull, none, 1,
         "No space left on device", false},
        {"bench_startup", "its folder cannot be written into", {}, {}, kFull, none, 1, "No space left on device",
         false},
        {"bench_clips", "its folder cannot be written into", {}, {}, kFull, none, 1, "No space left on device",
         false},
        // The installation cannot be linked into its folder: the engine's paths never point
        // into it, and nothing of the engine is made.
        {"bench_render", "its folder can be made but not filled", {"--benchmark_filter=^$"}, {}, kOneInode, none, 1,
         "No space left on device", false},
        // Stopped with its engine up and its companions running, after its first measurement.
        {"bench_menu", "stopped by SIGTERM", shortRun, {}, kThere, {"BM_MenuFrame", nullptr, nullptr, SIGTERM}, -1,
         "BM_MenuFrame", false},
        {"bench_menu", "stopped by SIGHUP", shortRun, {}, kThere, {"BM_MenuFrame", nullptr, nullptr, SIGHUP}, -1,
         "BM_MenuFrame", false},
        // While the engine starts: it makes the card's folders.
        {"bench_menu", "stopped by SIGINT while its engine starts", shortRun, {}, kThere,
         {nullptr, "performances", nullptr, SIGINT}, -1, "", false},
        {"bench_render", "stopped by SIGTERM", {"--benchmark_filter=^frame/N[12]/"}, {}, kThere,
         {"frame/N1", nullptr, nullptr, SIGTERM}, -1, "frame/N1", false},
        {"bench_render", "stopped by SIGQUIT", {"--benchmark_filter=^frame/N[12]/"}, {}, kThere,
         {"frame/N1", nullptr, nullptr, SIGQUIT}, -1, "frame/N1", false},
        // While lumagen runs (its simulator counts frames) with its companions.
        {"bench_startup", "stopped by SIGTERM", {}, {}, kThere, {nullptr, "frame", nullptr, SIGTERM, "lumagen"}, -1, "",
         false},
        {"bench_startup", "stopped by SIGINT", {}, {}, kThere, {nullptr, "frame", nullptr, SIGINT, "lumagen"}, -1, "",
         false},
        {"bench_startup", "stopped by SIGHUP", {}, {}, kThere, {nullptr, "frame", nullptr, SIGHUP, "lumagen"}, -1, "",
         false},
        {"bench_startup", "stopped by SIGQUIT", {}, {}, kThere, {nullptr, "frame", nullptr, SIGQUIT, "lumagen"}, -1, "",
         false},
        {"bench_startup", "stopped by SIGTERM to its process group", {}, {}, kThere,
         {nullptr, "frame", nullptr, SIGTERM, "lumagen", kGroup}, -1, "", false},
        {"bench_startup", "stopped by timeout", {}, {}, kThere,
         {nullptr, "frame", nullptr, SIGTERM, "lumagen", kTimeout}, -1, "", false},
        // While ffmpeg makes a clip (the first, unless the test was held up past it).
        {"bench_clips", "stopped by SIGTERM", {}, {}, kThere, {nullptr, "m320x240.mov", nullptr, SIGTERM, "ffmpeg"},
         -1, "", false},
        {"bench_clips", "stopped by SIGHUP", {}, {}, kThere, {nullptr, "m320x240.mov", nullptr, SIGHUP, "ffmpeg"},
         -1, "", false},
        {"bench_clips", "stopped by timeout", {}, {}, kThere,
         {nullptr, "m320x240.mov", nullptr, SIGTERM, "ffmpeg", kTimeout}, -1, "", false},
        // While it looks for ffmpeg, before its folder is made: the ffmpeg it finds is the test's
        // stand-in, which lasts until it is ended.
        {"bench_clips", "stopped by SIGTERM while it probes", {}, {}, kThere,
         {nullptr, nullptr, "ffmpeg", SIGTERM, "ffmpeg"}, -1, "", false},
    };
    // What each prints once its run worked, which a run that failed never prints.
    const std::map<std::string, std::string> figures = {{"bench_menu", "BM_IdleWorkers"},
                                                        {"bench_render", "(median whole frames)"},
                                                        {"bench_startup", "first_frame_ratio"},
                                                        {"bench_clips", "target ratio"}};
    const std::string buildTree = LUMAGEN_BUILD_DIR;
    // CTest's own logs, which it writes while the tests run.
    const std::string ctestLogs = "Testing";
    const std::string timeoutProgram = "/usr/bin/timeout";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.run);
        const std::string bench = buildTree + "/bench/" + c.program;
        if (!fs::exists(bench))
            GTEST_SKIP() << "the benchmarks are not built here";
        const bool underTimeout = c.stop.to == kTimeout;
        if (underTimeout && !fs::exists(timeoutProgram)) {
            std::printf("[ SKIPPED  ] %s, %s: no %s here\n", c.program, c.run, timeoutProgram.c_str());
            continue;
        }
        TempDir t;
        const std::string tmp = t.Sub("tmp"), work = t.Sub("work");
        fs::create_directory(tmp);
        fs::create_directory(work);
        const bool full = c.tmpdir == kFull || c.tmpdir == kOneInode;
        FullFileSystem fullFs;
        if (full && !fullFs.Mount(tmp)) {
            std::printf("[ SKIPPED  ] %s, %s: no right to mount a file system here\n", c.program, c.run);
            continue;
        }
        // The TMPDIR as the run sees it.
        const std::string seen = full ? fullFs.View(tmp) : tmp;
        const std::string tmpdir = c.tmpdir == kMissing ? tmp + "/missing" : tmp;
        const auto built = TreeOf(buildTree, ctestLogs);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, seen.c_str(), IN_CREATE), 0);
        std::vector<std::string> environment = c.environment;
        environment.push_back("TMPDIR=" + tmpdir);
        const std::string standIns = t.Sub("stand-ins");
        if (c.stop.standIn) {
            MakeStandIn(standIns, c.stop.standIn);
            const char* path = std::getenv("PATH");
            environment.push_back("PATH=" + standIns + ":" + (path ? path : "/usr/bin:/bin"));
        }
        std::vector<std::string> argv = c.arguments;
        argv.insert(argv.begin(), bench);
        if (underTimeout)
            argv.insert(argv.begin(), {timeoutProgram, "3600"});
        const std::string name = c.program + 6;
        const std::string prefix = "lumagen-bench-" + name + "-";
        MadeIpcObjects planted;
        int leftover = -1;
        std::string namedAfterPid;
        std::vector<RunKeys> keys;
        StartAs as;
        as.ownGroup = c.stop.to == kGroup;
        as.ignored = c.stop.to == kRunIgnoringIt ? c.stop.signal : 0;
        as.mountNamespace = full ? fullFs.Namespace() : "";
        const pid_t pid = Start(argv, environment, work, t.Sub("output"), as, [&](pid_t child) {
            // Someone else's, as the folder of a run of theirs that had the pid.
            namedAfterPid = prefix + std::to_string(child);
            fs::create_directory(seen + "/" + namedAfterPid);
            std::ofstream(seen + "/" + namedAfterPid + "/theirs") << "theirs";
            if (full)
                fullFs.Fill(tmp, c.tmpdir == kOneInode);
            if (c.leftoverSet)
                leftover = planted.SetUnderAKeyOf(child);
            keys.emplace_back(child);
        });
        ASSERT_GT(pid, 0);
        if (c.leftoverSet) {
            EXPECT_GE(leftover, 0) << "no key of run " << pid << " is free";
        }
        // The benchmark itself: the program started, or the one `timeout` started.
        pid_t run = pid;
        if (underTimeout) {
            std::vector<pid_t> children;
            WaitWhileWorking(pid, [&] { return !(children = ChildrenOf(pid)).empty(); });
            ASSERT_EQ(children.size(), 1u) << "timeout started no benchmark";
            run = children[0];
        }
        // What it starts, as it comes, and the keys each of them holds: the lumagen runs of
        // bench_startup hold keys of their own.
        std::vector<ProcessId> started;
        const auto look = [&] {
            for (const ProcessId& p : DescendantIdsOf(pid)) {
                if (std::find(started.begin(), started.end(), p) == started.end()) {
                    started.push_back(p);
                    keys.emplace_back(p.pid);
                }
            }
            for (RunKeys& k : keys)
                k.Look();
        };
        if (c.stop.signal != 0) {
            const bool due = WaitWhileWorking(run, [&] {
                look();
                if (c.stop.line)
                    return t.Read("output").find(c.stop.line) != std::string::npos;
                if (c.stop.file)
                    return FileUnder(seen, c.stop.file);
                return fs::exists(standIns + "/said");
            });
            EXPECT_TRUE(due) << "it ended or sat idle before it was to be stopped\n" << t.Read("output");
            // What it started that runs now, read after the sign.
            std::vector<pid_t> children;
            if (due && c.stop.starter) {
                const bool ran = WaitWhileWorking(run, [&] {
                    look();
                    children = ChildrenOf(run);
                    return OneIsNamed(children, c.stop.starter);
                });
                EXPECT_TRUE(ran) << "nothing of what it started" << (*c.stop.starter ? " named " : "")
                                 << c.stop.starter << " ran once it was to be stopped\n"
                                 << t.Read("output");
            }
            if (c.stop.to == kGroup)
                kill(-pid, c.stop.signal);
            else if (c.stop.to == kStarted)
                for (pid_t p : children)
                    kill(p, c.stop.signal);
            else
                kill(pid, c.stop.signal);
            look();
        }
        // Ended, but not reaped: while its pid is taken, no start of the program takes its
        // objects (or the planted set) for a dead run's and removes them. Under `timeout` the
        // benchmark has ended once `timeout` has: it waits for it.
        siginfo_t end {};
        for (;;) {
            end.si_pid = 0;
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &end, WEXITED | WNOWAIT | WNOHANG), 0);
            if (end.si_pid == pid)
                break;
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::vector<ProcessId> running = StillRunning(started);
        int objectsLeft = 0;
        for (const RunKeys& k : keys) {
            objectsLeft += k.Left();
            k.RemoveLeft();
        }
        if (leftover >= 0) {
            EXPECT_TRUE(MadeIpcObjects::SemaphoresExist(leftover)) << "the planted set was removed";
        }
        int status = -1;
        waitpid(pid, &status, 0);
        std::vector<std::string> made = FoldersMade(watch);
        close(watch);
        made.erase(std::remove(made.begin(), made.end(), namedAfterPid), made.end());
        made.erase(std::remove(made.begin(), made.end(), "filler"), made.end());
        const std::string output = t.Read("output");
        if (c.status >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status << "\n" << output;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.stop.signal) << "status " << status << "\n"
                                                                                    << output;
        }
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        if (c.status > 0) {
            const std::string last = LastLine(output);
            EXPECT_EQ(last.rfind(std::string(c.program) + ": ", 0), 0u) << "its own line, last\n" << output;
            EXPECT_NE(last.find(c.said), std::string::npos) << "with the reason\n" << output;
            EXPECT_EQ(output.find(figures.at(c.program)), std::string::npos) << "printed figures\n" << output;
        }
        std::string runningPids;
        for (const ProcessId& p : running)
            runningPids += " " + std::to_string(p.pid);
        EXPECT_EQ(runningPids, "") << "what it started still runs";
        // Left stopped for good on a failure: ended here, told by pid and start time.
        for (const ProcessId& p : running)
            if (StillRuns(p))
                kill(p.pid, SIGKILL);
        EXPECT_EQ(objectsLeft, 0) << "the run left System V objects";
        if (c.tmpdir == kMissing) {
            EXPECT_NE(output.find(tmpdir + "/" + prefix), std::string::npos) << "names the folder\n" << output;
            EXPECT_EQ(made, std::vector<std::string>()) << "made a folder elsewhere";
        } else if (c.stop.standIn) {
            EXPECT_EQ(made, std::vector<std::string>()) << "made a folder while it probed";
        } else {
            EXPECT_EQ(made.size(), 1u) << "the run made one folder in its TMPDIR";
        }
        for (const std::string& folder : made)
            EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
        std::vector<std::string> kept = {namedAfterPid};
        if (full)
            kept.push_back("filler");
        std::vector<std::string> left = NamesIn(seen);
        std::sort(left.begin(), left.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(left, kept) << "left in its TMPDIR";
        std::ifstream theirs(seen + "/" + namedAfterPid + "/theirs");
        std::string word;
        EXPECT_TRUE(theirs >> word && word == "theirs") << "the folder named after its pid";
        EXPECT_EQ(NamesIn(work), std::vector<std::string>()) << "written where it was started";
        EXPECT_EQ(Changed(built, TreeOf(buildTree, ctestLogs)), std::vector<std::string>())
            << "written in the build tree";
    }
}
