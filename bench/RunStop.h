// Ctrl+C (SIGINT), SIGTERM, SIGHUP (a closed terminal) and SIGQUIT (Ctrl+\) end a benchmark run
// as its own end does: the run's other threads are held where they are, so nothing of the run
// starts or writes anything more, the programs it started are asked to end and waited for
// (lumagen then ends as the menu's exit does, removing its own companions' objects), its own
// companions' System V objects are removed (IpcCleanupTable), its folder goes (RunFolder.h),
// and it ends by that signal, as it would have without a handler (with no core file for
// SIGQUIT: a stop is no crash). A handler may only do async-signal-safe work, so it writes the
// signal into a pipe, and a thread of its own reads it there and does the work. A second
// signal of the same kind ends the run at once, for a clean-up that hangs.
//
// Threads: installed once, by MakeRunFolder (or earlier, before a benchmark starts its first
// program), before the folder is made. A thread is held by a signal of its own whose handler
// never returns; threads that block every signal (a GL driver's) are not, as they write nothing
// of the run's.
#pragma once

// Installs the handlers and starts the thread (the first call only).
void EndRunCleanlyOnStop();

// Where the run is ending by itself (exit(), main's return, std::_Exit): while a stop's clean-up
// runs, waits for it to end the process by the signal, so that a run whose work the clean-up
// cut short does not end with a status of its own first. Returns at once otherwise.
void HoldWhileStopping();

// Keeps the calling thread from being held by a stop while it lives: a step that must not be
// cut in two (the folder made and recorded; a lock the clean-up takes as well). A stop that
// comes meanwhile holds the thread as this ends.
class UnheldStep {
public:
    UnheldStep();
    ~UnheldStep();
    UnheldStep(const UnheldStep&) = delete;
    UnheldStep& operator=(const UnheldStep&) = delete;
};
