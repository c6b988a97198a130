// Ctrl+C (SIGINT) and SIGTERM end a benchmark run as its own end does: the programs it started
// are asked to end and waited for (lumagen then ends as the menu's exit does, removing its own
// companions' objects), its own companions' System V objects are removed (IpcCleanupTable), its
// folder goes (RunFolder.h), and it ends by that signal, as it would have without a handler. A
// handler may only do async-signal-safe work, so it writes the signal into a pipe, and a thread
// of its own reads it there and does the work. A second signal of the same kind ends the run
// at once, for a clean-up that hangs.
//
// Threads: installed once, by MakeRunFolder, before the folder is made; the clean-up runs on
// its own thread while the run's threads go on, so it ends what they start meanwhile too.
#pragma once

// Installs the handlers and starts the thread (the first call only).
void EndRunCleanlyOnStop();

// Where the run is ending by itself (exit(), main's return, std::_Exit): while a stop's clean-up
// runs, waits for it to end the process by the signal, so that a run whose work the clean-up
// cut short does not end with a status of its own first. Returns at once otherwise.
void HoldWhileStopping();
