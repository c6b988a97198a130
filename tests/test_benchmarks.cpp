// The benchmark programs, as far as they touch the machine: what they make they remove.
#include "support/BuildPaths.h"
#include "support/SysVObjectsOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/sem.h>
#include <sys/shm.h>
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

// Starts `argv` with `environment` added to ours and its output (standard output and error)
// into the file `output`; its pid, -1 when it could not start.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& output)
{
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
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
    close(out);
    return pid;
}

}  // namespace

// The menu benchmark makes its card and output folder under TMPDIR and removes it at the end
// of the run, and the System V objects of the companions' channels with it: a whole run, and
// one whose engine cannot start (it reports that, and runs on).
TEST(Benchmarks, TheMenuBenchmarkRemovesWhatItMakes)
{
    const std::string bench = std::string(LUMAGEN_BUILD_DIR) + "/bench/bench_menu";
    if (!fs::exists(bench))
        GTEST_SKIP() << "the benchmarks are not built here";
    const struct {
        const char* run;
        std::vector<std::string> environment;
        const char* said;
    } cases[] = {
        {"a whole run", {}, "BM_IdleWorkers"},
        // No EGL driver to be found: the display cannot be brought up.
        {"the engine cannot start", {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent"},
         "the display could not be brought up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        TempDir t;
        const std::string tmp = t.Sub("tmp");
        fs::create_directory(tmp);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_CREATE), 0);
        std::vector<std::string> environment = c.environment;
        environment.push_back("TMPDIR=" + tmp);
        const pid_t pid = Start({bench, "--benchmark_min_time=0.01"}, environment, t.Sub("output"));
        ASSERT_GT(pid, 0);
        // Ended, but not reaped: while its pid is taken, no start of the program takes its
        // objects for a dead run's and removes them.
        siginfo_t end {};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &end, WEXITED | WNOWAIT), 0);
        const int objectsLeft = SysVObjectsOf(pid);
        for (int id : SysVObjectsOf(pid, true))
            semctl(id, 0, IPC_RMID);
        for (int id : SysVObjectsOf(pid, false))
            shmctl(id, IPC_RMID, nullptr);
        int status = -1;
        waitpid(pid, &status, 0);
        const std::vector<std::string> made = FoldersMade(watch);
        close(watch);
        const std::string output = t.Read("output");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(objectsLeft, 0) << "the run left its companions' System V objects";
        ASSERT_EQ(made.size(), 1u) << "the run made its folder in its TMPDIR";
        EXPECT_EQ(made[0].rfind("lumagen-bench-menu-", 0), 0u) << made[0];
        EXPECT_TRUE(fs::is_empty(tmp)) << "the run left " << made[0];
    }
}
