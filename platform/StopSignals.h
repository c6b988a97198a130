// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a request to end: the handler only records the
// signal, and the main loop ends the program the way the menu's exit does (companions ended,
// the channel's objects removed, traces written). A closed terminal (SIGHUP) or Ctrl+Backslash
// (SIGQUIT) would otherwise end it on the spot and leave the channel's objects behind. A
// second signal of the same kind ends the process at once, for a shutdown that hangs.
#pragma once

// Installs the handlers (once, before the threads start).
void InstallStopSignals();
// The signal received (one of the four), 0 while none came.
int StopSignalReceived();
// Forgets a received signal. Tests only.
void ClearStopSignal();
