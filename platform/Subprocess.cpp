/*
 * Starts other programs through StartChild and looks after them in two ways. Run starts a program,
 * collects its output if asked, waits within a time limit and reports how it ended; the public Run
 * functions differ only in the streams and locale they choose, and FailureWords turns such a
 * result into one line. A long-lived child instead keeps its state in a PipedChild:
 * SpawnWithStdinPipe fills it, ForwardChildStderr is called again and again to drain its error
 * pipe, and EndPipedChild must come last to reap it and close the pipes.
 */
#include "platform/Subprocess.h"

#include "platform/ChildStart.h"
#include "platform/StopSignals.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers borrow the strings of `argv`, so that vector must stay alive and unchanged until
// the child is started. The closing null is what exec takes as the end of the list; environments
// are built the same way.
std::vector<char*> CArgv(const std::vector<std::string>& argv)
{
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Folds both kinds of end into one number as shells do: exit(3) gives 3, death by SIGKILL (9)
// gives 128 + 9 = 137.
int DecodeStatus(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// Where a child's standard error goes.
enum class ErrorOutput { Discarded, Ours, WithOutput };

// Our environment with LC_ALL=C: a program's messages in its own words, not translated, where
// they are read rather than only shown.
std::vector<std::string> CLocaleEnvironment()
{
    std::vector<std::string> env;
    // An inherited LC_ALL is left out rather than followed by a second one, since which of two
    // equal names a program reads is up to its lookup.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    return env;
}

// Builds the child's descriptors 0, 1 and 2: a source of -1 stands for the null device, opened
// with the given flags. Standard error gets no entry when it stays ours, which is also what
// WithOutput comes to when there is no descriptor to share. Returns -1 for an empty command.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, ErrorOutput errors, bool cLocale = false)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<ChildFd> fds = {{0, -1, O_RDONLY}};
    fds.push_back(stdoutFd >= 0 ? ChildFd{1, stdoutFd} : ChildFd{1, -1, O_WRONLY});
    if (errors == ErrorOutput::Discarded)
        fds.push_back({2, -1, O_WRONLY});
    else if (errors == ErrorOutput::WithOutput && stdoutFd >= 0)
        fds.push_back({2, stdoutFd});
    std::vector<char*> args = CArgv(argv);
    int error = 0;
    if (!cLocale)
        return StartChild(args[0], true, args.data(), environ, fds, error);
    // Held in a local because `envp` points into its strings until StartChild returns.
    const std::vector<std::string> env = CLocaleEnvironment();
    std::vector<char*> envp = CArgv(env);
    return StartChild(args[0], true, args.data(), envp.data(), fds, error);
}

// Reads the output to its end first and only then waits for the exit: a child that fills the pipe
// blocks until someone reads, so waiting first could last forever. One deadline covers both
// phases.
ProcessResult Run(const std::vector<std::string>& argv, bool captureOutput, int timeoutMs, ErrorOutput errors,
                  bool cLocale = false)
{
    using Clock = std::chrono::steady_clock;
    ProcessResult r;
    int fds[2] = {-1, -1};
    if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0)
        return r;
    pid_t pid = Spawn(argv, captureOutput ? fds[1] : -1, errors, cLocale);
    // Our copy of the write end has to go, or the read below would never see end of file after the
    // child's exit.
    if (captureOutput)
        ::close(fds[1]);
    if (pid < 0) {
        if (captureOutput)
            ::close(fds[0]);
        return r;
    }
    r.started = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Waits in slices of at most 100 ms: with 250 ms left it gives 100, with 40 left 40, past the
    // deadline 0. Without a limit it gives 100 each time.
    auto remainingMs = [&]() -> int {
        if (timeoutMs <= 0)
            return 100;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left < 0 ? 0 : static_cast<int>(left < 100 ? left : 100);
    };
    auto expired = [&]() { return timeoutMs > 0 && Clock::now() >= deadline; };

    // Read the output until the child closes it (or the time runs out).
    bool pipeOpen = captureOutput;
    while (pipeOpen) {
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, remainingMs());
        if (n < 0 && errno != EINTR)
            break;
        // A hang-up wakes the poll too; read then returns 0, which ends the loop once the
        // remaining output has been taken.
        if (n > 0) {
            char buf[4096];
            ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got > 0)
                r.output.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                pipeOpen = false;
        }
        if (pipeOpen && expired())
            break;
    }
    if (captureOutput)
        ::close(fds[0]);

    int wstatus = 0;
    for (;;) {
        // Asked without blocking, every 2 ms, so that the deadline can be watched. The exit is
        // looked at before the deadline, so a child that has already ended keeps its real status
        // and is not reported as timed out.
        pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
        if (w == pid)
            break;
        // No status can be had, for example because the child was already reaped elsewhere. The
        // result has `started` set but status -1, so ok() is false.
        if (w < 0 && errno != EINTR) {
            r.status = -1;
            return r;
        }
        if (expired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            r.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.status = DecodeStatus(wstatus);
    return r;
}

} // namespace

// Standard output is discarded and standard error stays ours.
pid_t SpawnProcess(const std::vector<std::string>& argv)
{
    return Spawn(argv, -1, ErrorOutput::Ours);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, bool captureOutput, int timeoutMs, bool keepStderr)
{
    return Run(argv, captureOutput, timeoutMs, keepStderr ? ErrorOutput::Ours : ErrorOutput::Discarded);
}

ProcessResult RunProcessForWords(const std::vector<std::string>& argv, int timeoutMs)
{
    return Run(argv, true, timeoutMs, ErrorOutput::WithOutput, true);
}

ProcessResult RunListing(const std::vector<std::string>& argv, int timeoutMs)
{
    return Run(argv, true, timeoutMs, ErrorOutput::Discarded, true);
}

// The program's own words win over everything else, even after a timeout. Trailing white space and
// blank lines go, so "a \n\nb\n" becomes "a; b".
std::string FailureWords(const ProcessResult& r, const std::vector<std::string>& argv, int timeoutMs)
{
    std::string words;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        if (end == std::string::npos)
            end = r.output.size();
        std::string line = r.output.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (!line.empty())
            words += (words.empty() ? "" : "; ") + line;
        start = end + 1;
    }
    constexpr size_t kMaxWords = 300;
    // The dots come on top of the limit, so the result can reach 303 bytes.
    if (words.size() > kMaxWords)
        words = words.substr(0, kMaxWords) + "...";
    if (!words.empty())
        return words;
    const std::string started = argv.empty() ? std::string() : argv[0];
    if (!r.started)
        return started + " could not be started";
    const std::string program = started == "sudo" && argv.size() > 1 ? argv[1] : started;
    // Whole seconds, rounded down: 1500 ms is told as 1 s.
    if (r.timedOut)
        return program + " did not end within " + std::to_string(timeoutMs / 1000) + " s";
    return program + " ended with status " + std::to_string(r.status);
}

// On failure `pid` stays -1, `error` holds the errno and both pipes are closed again, so there is
// nothing for the caller to release.
PipedChild SpawnWithStdinPipe(const std::string& path, const std::vector<std::string>& extraEnv)
{
    PipedChild child;
    int fds[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        child.error = errno;
        return child;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        child.error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return child;
    }
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& x : extraEnv) {
            const size_t eq = x.find('=');
            // The comparison includes the '=', so "PATH=x" replaces "PATH=..." but leaves
            // "PATHEXT=..." alone. An extra entry without '=' replaces nothing.
            if (eq != std::string::npos && entry.compare(0, eq + 1, x, 0, eq + 1) == 0)
                replaced = true;
        }
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> cenv = CArgv(env);
    const std::vector<std::string> args = {path};
    std::vector<char*> cargv = CArgv(args);

    // The read end becomes standard input (dup2 clears close-on-exec on the copy); both
    // originals close at exec.
    int error = 0;
    const sigset_t stops = StopSignalSet();
    const pid_t pid = StartChild(path.c_str(), false, cargv.data(), cenv.data(),
                                 {{0, fds[0]}, {1, -1, O_WRONLY}, {2, err[1]}}, error, &stops);
    ::close(fds[0]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(fds[1]);
        ::close(err[0]);
        child.error = error;
        return child;
    }
    // From here the pid and both descriptors belong to the PipedChild, and EndPipedChild gives
    // them back.
    child.pid = pid;
    child.stdinFd = fds[1];
    child.stderrFd = err[0];
    const size_t slash = path.find_last_of('/');
    child.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return child;
}

namespace {

// Spends the line budget: calls 1 to 200 print their line, call 201 prints the notice and sets
// `dropping`, later ones print nothing.
void PassLine(PipedChild& child, const std::string& line)
{
    if (child.dropping)
        return;
    if (child.linesPassed >= kMaxChildErrorLines) {
        child.dropping = true;
        std::fprintf(stderr, "%s: (further error output dropped)\n", child.name.c_str());
        return;
    }
    ++child.linesPassed;
    if (line.size() > kMaxChildErrorLine)
        std::fprintf(stderr, "%s: %.*s ...\n", child.name.c_str(), static_cast<int>(kMaxChildErrorLine), line.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", child.name.c_str(), line.c_str());
}

}  // namespace

// Reads until the pipe is empty (EAGAIN) or closed. An unfinished line waits in `partial` for a
// later call: "ab\ncd" passes on "ab" and keeps "cd".
void ForwardChildStderr(PipedChild& child)
{
    if (child.stderrFd < 0)
        return;
    char buf[4096];
    while (true) {
        const ssize_t got = ::read(child.stderrFd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] == '\n') {
                PassLine(child, child.partial);
                child.partial.clear();
            } else if (child.partial.size() <= kMaxChildErrorLine) {
                // One byte past the cut is kept, to know the line was cut.
                child.partial.push_back(buf[i]);
            }
        }
    }
}

// The child is killed and reaped before the last read, so whatever it managed to write is already
// in the pipe.
void EndPipedChild(PipedChild& child)
{
    // The test matters: kill with -1 would signal every process we may signal, and with 0 our own
    // group.
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (child.stdinFd >= 0)
        ::close(child.stdinFd);
    ForwardChildStderr(child);
    if (!child.partial.empty())
        PassLine(child, child.partial);
    if (child.stderrFd >= 0)
        ::close(child.stderrFd);
    // Back to pid and descriptors of -1, so a second call does nothing and cannot close a reused
    // descriptor number.
    child = PipedChild();
}
