// The folder a benchmark run works in, and nothing outside it: made with a name of its own
// (mkdtemp) under TMPDIR, or /tmp when TMPDIR is unset or empty, so runs side by side, of one
// user or of several, never share one. It is removed with all it holds by the process that
// made it, at RemoveRunFolder or when that process ends through exit() (main's return, an
// error exit, the engine's end of the program on a failure), after the programs the run
// started are ended (RunStop.h); a forked child that exits leaves it to its parent. A stopped run removes it too (RunStop.h), and so does a run that cannot
// work (EndFailedRun).
#pragma once

#include <string>

// Makes "<TMPDIR>/lumagen-bench-<name>-XXXXXX" and returns its path; "" with `error` naming
// the folder and why when it cannot be made. A process has one: a later call returns the same
// folder.
std::string MakeRunFolder(const std::string& name, std::string& error);

// The same for a benchmark's start, before it makes or writes anything else: where the folder
// cannot be made, says so on stderr ("bench_<name>: cannot make the folder ...: <why>") and
// ends the process with status 1.
std::string MakeRunFolderOrExit(const std::string& name);

// Ends a run that cannot work: says on stderr, on one line, "bench_<name>: <why>" (the file
// that could not be written or the step that failed, and the reason), ends the programs it
// started and waits for them, removes the companions' System V objects and the folder, and
// ends the process with status 1, printing no figures.
[[noreturn]] void EndFailedRun(const std::string& name, const std::string& why);

// The last line of `text` that is not blank, "" when there is none: a child's reason for its
// failure.
std::string LastLineOf(const std::string& text);

// The folder made, "" before and after.
std::string RunFolder();

// Removes the folder now.
void RemoveRunFolder();

// Makes "<run folder>/base", a link to the installation folder `installation`, and returns
// its path ("" with `error` set when it cannot). The program keeps its seed file and hide
// lists in the folder above its installation folder: given this one, it writes them into the
// run's folder instead of beside the installation in the build tree.
std::string LinkInstallation(const std::string& installation, std::string& error);
