// Ctrl+C (SIGINT), SIGTERM, SIGHUP (a closed terminal) and SIGQUIT (Ctrl+\) end a benchmark run
// as its own end does: the run's other threads are held where they are, so nothing of the run
// starts or writes anything more, the programs it started are asked to end and waited for
// (lumagen then ends as the menu's exit does, removing its own companions' objects), its own
// companions' System V objects are removed (IpcCleanupTable), its folder goes (RunFolder.h),
// and it ends by that signal, as it would have without a handler (with no core file for
// SIGQUIT: a stop is no crash, also one that comes before the handlers are there). A handler may
// only do async-signal-safe work, so it writes the signal into a pipe, and a thread of its own
// reads it there and does the work.
//
// A stop sent to the whole process group (kill -TERM -<pgid>, a service manager or CI runner
// ending a job) reaches the run and the programs it started together; `timeout` sends SIGTERM
// to the run and then to its group. The run takes such a stop once, however many ways it
// comes; the programs it started take the run's own request to end as the same stop too. Only
// a second stop of the same kind from the terminal (a second Ctrl+C) or from another process
// ends the run at once, for a clean-up that hangs. A stop signal ignored when the run started
// (nohup, a background job of a script) stays ignored.
//
// Threads: installed once, by MakeRunFolder (or earlier, before a benchmark starts its first
// program), before the folder is made. A thread is held by a signal of its own whose handler
// never returns; the starts of programs are closed once the threads are held
// (ChildStartScope.h), so none starts after a stop.
#pragma once

// Installs the handlers and starts the thread (the first call only).
void EndRunCleanlyOnStop();

// Asks the programs the run started that still run to end (one that was stopped is let go on
// first), waits for them, and kills those that do not end within some seconds: at every end
// of the run, so that nothing of it runs once its status is there. Also called at exit.
void EndStartedPrograms();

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
