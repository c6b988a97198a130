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

// Starts argv[0] as a child and returns its pid at once (-1 when it could not start).
// The caller reaps it (waitpid) or ends it.
pid_t SpawnProcess(const std::vector<std::string>& argv);

// A child whose standard input is the read end of a pipe that only the caller holds open.
struct PipedChild {
    pid_t pid = -1;     // -1 when it did not start
    int stdinFd = -1;   // the write end (close-on-exec); closing it gives the child EOF
    int error = 0;      // errno of a failed start (exec failures included)
};

// Starts `path` (no PATH lookup) with argv {path}, the caller's environment plus `extraEnv`
// ("NAME=value" entries, replacing the same names), standard output and error inherited.
// The write end of the pipe is never written: a child that watches its standard input sees
// EOF as soon as the caller closes it or ends, however the caller ends.
PipedChild SpawnWithStdinPipe(const std::string& path, const std::vector<std::string>& extraEnv);
// Ends a child started that way: SIGKILL, waitpid, close the pipe. Only that pid is touched.
void EndPipedChild(PipedChild& child);
