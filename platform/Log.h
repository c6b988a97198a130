// One-line diagnostics on standard error, all prefixed "lumagen: ".
// Warnings are for things the user or developer should see (a refused command, a bad line
// in a sim script); the silent debug print of the program is `printd` below.
#pragma once

#include <string>

// "lumagen: warning: <text>"
void LogWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "lumagen: error: <text>"
void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The debug print: takes a printf format and arguments and prints nothing.
void printd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The warnings printed so far (newest last, at most the last 256), for tests.
std::string LastWarnings();
void ClearWarnings();
