// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a request to end: the handler only records the
// signal, and the main loop ends the program the way the menu's exit does (companions ended,
// the channel's objects removed, traces written). A closed terminal (SIGHUP) or Ctrl+Backslash
// (SIGQUIT) would otherwise end it on the spot and leave the channel's objects behind. One
// stop may come by two ways (see AsksToEndAtOnce); a second one asked for as such ends the
// process at once, for a shutdown that hangs: by the signal, with the channel's objects
// removed first and no core file. A signal ignored at the start (`nohup`, a script's
// background job) stays ignored.
#pragma once

#include <csignal>
#include <sys/types.h>

// Who sent a stop signal, from the handler's siginfo: its kind, whether a process sent it
// (kill, as a service manager, `timeout` or a parent does) or the kernel did (Ctrl+C at a
// terminal, a closed terminal), and the sending process.
struct StopSender {
    int sig = 0;
    bool byProcess = false;
    pid_t pid = 0;
};

// What an SA_SIGINFO handler got. Async-signal-safe.
StopSender StopSenderOf(int sig, const siginfo_t* info);

// Whether `again`, a stop that came after `first`, asks for the end at once (a second Ctrl+C
// for a shutdown that hangs) rather than being the same stop come by a second way: a stop sent
// to a whole process group reaches a program and its parent, which then asks its children to
// end as well; `timeout` sends SIGTERM to its program and then to the program's group. So a
// repeat of the same kind from the process that sent the first, or from `parent` (the
// process that started this one, passing the stop on), is the same stop, and so is a stop of
// another kind (the end already under way takes it); a repeat from the terminal or from
// another process asks for the end at once.
// Async-signal-safe.
bool AsksToEndAtOnce(const StopSender& first, const StopSender& again, pid_t parent);

// The four signals taken as a request to end.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// Them, as a set (a child started with them blocked, say).
sigset_t StopSignalSet();
// Installs `handler` (SA_SIGINFO, SA_RESTART) for the four, each blocked while it runs. One
// ignored at the start, by whoever started the process, stays ignored: the convention `nohup`
// and a script's background job rely on.
void HandleStopSignals(void (*handler)(int, siginfo_t*, void*));

// Installs the program's handlers (once, before the threads start).
void InstallStopSignals();
// The signal received (one of the four), 0 while none came.
int StopSignalReceived();
// Forgets a received signal. Tests only.
void ClearStopSignal();
