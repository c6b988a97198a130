// Test programs of a cross build run on this machine under qemu-user (CTest starts each one
// through the build's emulator). Two things differ there from a native run:
// - a child program built for the target cannot be started by exec (no binfmt_misc is
//   assumed): Runnable() gives a script that starts it under the same emulator;
// - the emulator runs a vfork as a fork, so posix_spawn reports no failed exec (it returns 0
//   and the child ends with 127), and gtest death tests, which start the test program again
//   by exec, cannot run: such cases skip under the emulator and still run natively.
#pragma once

#include <string>

// True when this process runs under a user-space emulator: found by starting a program that
// does not exist, which only a native posix_spawn reports as failed.
bool UnderEmulator();

// `program` itself natively; under the emulator of a cross build, a script that runs it there.
std::string Runnable(const std::string& program);
