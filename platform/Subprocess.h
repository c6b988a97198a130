// Running external programs without a shell: the argument vector goes to the program as it
// is, so no text from a file, a setting or a device name can be read as shell syntax.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    bool started = false;   // the program could be started at all
    bool timedOut = false;  // ended by us after the time limit
    int status = -1;        // exit status; 128 + signal when it died from a signal
    std::string output;     // standard output, when captured

    bool ok() const { return started && !timedOut && status == 0; }
};

// Runs argv[0] (looked up in PATH when it has no '/') with the given arguments and waits for
// it. Standard input is /dev/null; standard output is captured into `output` when
// `captureOutput` is set, otherwise discarded; standard error is discarded unless
// `keepStderr` is set. A program still running after `timeoutMs` (0 = no limit) is killed.
ProcessResult RunProcess(const std::vector<std::string>& argv, bool captureOutput = false,
                         int timeoutMs = 60000, bool keepStderr = false);
// The same with standard output and standard error captured together into `output`, in the
// order the program wrote them, as a terminal shows them: for a program whose failure is to
// be told in its own words (mount, or sudo before it). It runs with LC_ALL=C, so the words
// are the untranslated ones a caller can read.
ProcessResult RunProcessForWords(const std::vector<std::string>& argv, int timeoutMs = 60000);
// Standard output captured, with LC_ALL=C: for a listing the caller parses ("aplay -l"
// translates its "card" lines).
ProcessResult RunListing(const std::vector<std::string>& argv, int timeoutMs = 60000);
// What a failed run of `argv` said, on one line for a log: its output's lines joined with
// "; ", cut at 300 bytes; where it said nothing, how it ended ("mount ended with status 32",
// "did not end within 60 s", "sudo could not be started"). A program run through sudo ends
// with its own status (sudo says its refusals in words), so the end is told of the program
// after "sudo"; what could not be started is argv[0] itself.
std::string FailureWords(const ProcessResult& r, const std::vector<std::string>& argv, int timeoutMs = 60000);

// Starts argv[0] as a child and returns its pid at once (-1 when it could not start).
// The caller reaps it (waitpid) or ends it. No descriptor above 2 reaches any child started
// here.
pid_t SpawnProcess(const std::vector<std::string>& argv);

// A child whose standard input is the read end of a pipe that only the caller holds open.
struct PipedChild {
    pid_t pid = -1;     // -1 when it did not start
    int stdinFd = -1;   // the write end (close-on-exec); closing it gives the child EOF
    int stderrFd = -1;  // the read end of the child's standard error (non-blocking)
    int error = 0;      // errno of a failed start (exec failures included)
    std::string name;   // the program's file name, before each line passed on
    std::string partial;     // the start of a line not ended yet
    size_t linesPassed = 0;  // lines passed on since the start
    bool dropping = false;   // past the line budget: the rest is read and dropped
};

// What a child's error output may put into ours: lines are cut at kMaxChildErrorLine bytes
// and after kMaxChildErrorLines lines one more says the rest is dropped.
constexpr size_t kMaxChildErrorLine = 300;
constexpr size_t kMaxChildErrorLines = 200;

// Starts `path` (no PATH lookup) with argv {path}, the caller's environment plus `extraEnv`
// ("NAME=value" entries, replacing the same names). Standard output goes to /dev/null,
// standard error into a pipe the caller passes on with ForwardChildStderr; no other
// descriptor of the caller reaches the child, however it was opened. The write end of the
// stdin pipe is never written: a child that watches its standard input sees EOF as soon as
// the caller closes it or ends, however the caller ends. The child starts with SIGTERM, SIGINT,
// SIGHUP and SIGQUIT blocked, and unblocks them once its own handlers are there: a stop that
// reaches it as it starts up (one sent to our whole process group) is held until then, rather
// than taking its default action (SIGQUIT's a core dump) or a language runtime's.
PipedChild SpawnWithStdinPipe(const std::string& path, const std::vector<std::string>& extraEnv);
// Passes on to our standard error what the child wrote to its own since the last call, each
// line as "<name>: <line>" within the bounds above; never waits. A child that writes faster
// than it is read waits on its full pipe, not us.
void ForwardChildStderr(PipedChild& child);
// Ends a child started that way: SIGKILL, waitpid, the last error output passed on, the
// pipes closed. Only that pid is touched.
void EndPipedChild(PipedChild& child);
