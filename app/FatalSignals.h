// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT: before the process dies, the System V
// objects it made (IpcCleanupTable) are removed, so a crash leaves none behind. The handler
// uses async-signal-safe calls only; then the signal takes its course as before: a handler
// that was there first (a sanitizer's, which prints its report) gets it, else the default
// action ends the process by that signal, with its core dump.
#pragma once

// Installs the handlers (once, before the threads start).
void InstallFatalSignals();
