// The benchmark programs, as far as they touch the machine: each works in a folder of its own
// under the TMPDIR it is given and removes it, and what else it makes it removes too.
#include "support/BuildPaths.h"
#include "support/MadeIpcObjects.h"
#include "support/SysVObjectsOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <sys/inotify.h>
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

// Starts `argv` in the folder `workDir` with `environment` added to ours and its output
// (standard output and error) into the file `output`; its pid, -1 when it could not start.
// `beforeStart` is called with the pid before the program starts.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& workDir, const std::string& output, const std::function<void(pid_t)>& beforeStart)
{
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int gate[2];
    if (out < 0 || pipe2(gate, O_CLOEXEC) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        char go;
        close(gate[1]);
        if (read(gate[0], &go, 1) != 0 || chdir(workDir.c_str()) != 0)
            _exit(127);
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
    if (pid > 0)
        beforeStart(pid);
    close(gate[1]);
    return pid;
}

// Every file under `folder` (links not followed) with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string bytes;
        if (e.is_regular_file() && !e.is_symlink()) {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        files[fs::relative(e.path(), folder).string()] = bytes;
    }
    return files;
}

// The entries of `folder` itself, with the size and modification time of each plain file.
std::map<std::string, std::string> EntriesOf(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(folder)) {
        struct stat st {};
        std::string stamp;
        if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            stamp = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
        entries[e.path().filename().string()] = stamp;
    }
    return entries;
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
// someone else's and stays as it is. It writes nothing in the build tree (the installation
// folder, and the folder above it, where the program keeps its seed file) nor in the folder
// it was started in. The menu benchmark's companions' System V objects go with it, while a
// set of our user's under a key of the run's, which the run passes over, is neither counted
// as the run's nor removed. A row is one short run; the startup benchmark, timed by a fixed
// count of its own, and the clips benchmark, no Google Benchmark program, run whole (some 15
// and 10 seconds).
TEST(Benchmarks, EachKeepsToAFolderOfItsOwnAndRemovesIt)
{
    // No EGL driver to be found: the display cannot be brought up.
    const std::string noDisplay = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent";
    const struct {
        const char* program;
        const char* run;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        const char* said;
        bool leftoverSet;
    } cases[] = {
        {"bench_menu", "a whole run", {"--benchmark_min_time=0.01"}, {}, 0, "BM_IdleWorkers", false},
        {"bench_menu", "the engine cannot start", {"--benchmark_min_time=0.01"}, {noDisplay}, 0,
         "the display could not be brought up", false},
        {"bench_menu", "beside a set of ours under its first key", {"--benchmark_min_time=0.01"}, {}, 0,
         "BM_IdleWorkers", true},
        // Each of its measurements takes two seconds at least, and only the copy frames, some
        // fifteen, write a file (in the folder): the world is set up and taken down, nothing
        // timed.
        {"bench_render", "set up and taken down", {"--benchmark_filter=^$"}, {}, 0, "(median whole frames)", false},
        {"bench_render", "the set-up fails", {}, {noDisplay}, 1, "bench_render: ", false},
        {"bench_startup", "a whole run", {}, {}, 0, "first_frame_ratio", false},
        {"bench_clips", "a whole run", {}, {}, 0, "target ratio", false},
    };
    const std::string installation = LUMAGEN_BUNDLED_BASE;
    const std::string aboveInstallation = fs::path(installation).parent_path().string();
    const auto installed = FilesUnder(installation);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.run);
        const std::string bench = std::string(LUMAGEN_BUILD_DIR) + "/bench/" + c.program;
        if (!fs::exists(bench))
            GTEST_SKIP() << "the benchmarks are not built here";
        TempDir t;
        const std::string tmp = t.Sub("tmp"), work = t.Sub("work");
        fs::create_directory(tmp);
        fs::create_directory(work);
        const auto besideInstallation = EntriesOf(aboveInstallation);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_CREATE), 0);
        std::vector<std::string> environment = c.environment;
        environment.push_back("TMPDIR=" + tmp);
        std::vector<std::string> argv = c.arguments;
        argv.insert(argv.begin(), bench);
        const std::string prefix = std::string("lumagen-bench-") + (c.program + 6) + "-";
        MadeIpcObjects planted;
        int leftover = -1;
        std::string namedAfterPid;
        const pid_t pid = Start(argv, environment, work, t.Sub("output"), [&](pid_t child) {
            // Someone else's, as the folder of a run of theirs that had the pid.
            namedAfterPid = prefix + std::to_string(child);
            fs::create_directory(tmp + "/" + namedAfterPid);
            std::ofstream(tmp + "/" + namedAfterPid + "/theirs") << "theirs";
            if (c.leftoverSet)
                leftover = planted.SetUnderAKeyOf(child);
        });
        ASSERT_GT(pid, 0);
        if (c.leftoverSet) {
            EXPECT_GE(leftover, 0) << "no key of run " << pid << " is free";
        }
        // Ended, but not reaped: while its pid is taken, no start of the program takes its
        // objects (or the planted set) for a dead run's and removes them.
        siginfo_t end {};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &end, WEXITED | WNOWAIT), 0);
        const int objectsLeft = SysVObjectsOf(pid);
        for (int id : SysVObjectsOf(pid, true))
            semctl(id, 0, IPC_RMID);
        for (int id : SysVObjectsOf(pid, false))
            shmctl(id, IPC_RMID, nullptr);
        if (leftover >= 0) {
            EXPECT_TRUE(MadeIpcObjects::SemaphoresExist(leftover)) << "the planted set was removed";
        }
        int status = -1;
        waitpid(pid, &status, 0);
        std::vector<std::string> made = FoldersMade(watch);
        close(watch);
        made.erase(std::remove(made.begin(), made.end(), namedAfterPid), made.end());
        const std::string output = t.Read("output");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status << "\n" << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(objectsLeft, 0) << "the run left System V objects";
        EXPECT_EQ(made.size(), 1u) << "the run made one folder in its TMPDIR";
        for (const std::string& folder : made)
            EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
        EXPECT_EQ(NamesIn(tmp), std::vector<std::string>{namedAfterPid}) << "left in its TMPDIR";
        EXPECT_EQ(t.Read("tmp/" + namedAfterPid + "/theirs"), "theirs") << "the folder named after its pid";
        EXPECT_EQ(NamesIn(work), std::vector<std::string>()) << "written where it was started";
        EXPECT_EQ(Changed(installed, FilesUnder(installation)), std::vector<std::string>())
            << "written in the installation folder";
        EXPECT_EQ(Changed(besideInstallation, EntriesOf(aboveInstallation)), std::vector<std::string>())
            << "written beside the installation folder";
    }
}
