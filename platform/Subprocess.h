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
