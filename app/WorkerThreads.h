// The five worker threads beside the render loop, the run flag and thread list that end
// them, the locks of the application core, and the shutdown.
//
//   checkAudio       audio capture and analysis (raised priority)
//   checkPanel       key-matrix scan every 10 ms
//   checkCV          CV converter, keyboards and MIDI, rotary encoder
//   threadUIDisplay  the menu's frame pump
//   threadUILCD      sends finished menu frames on the LCD's tearing edge; every 21st frame
//                    it polls USB hot-plug and the SD card
//
// Every worker adds its name to `threadList` (under THREAD_SYNC_MTX) on entry, loops while
// `threadRun` is set and removes its name when it ends. Every wait a worker can block in is
// either timed or a condition-variable wait that rechecks `threadRun`, so clearing the flag
// and waking the waits always ends them; no thread ever unlocks a lock another one holds.
//
// The run flag, the thread list and the shared locks are in core/Globals.h (lock order there).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Globals.h"

// One decoding step of checkCV's encoder (hardware/EncoderDecoder.h) with the levels of
// pins 1 (phase A) and 2 (phase B): a full detent adds +1 or -1 to the menu's enc0Position.
// Returns the detent change of this step (-1, 0 or 1).
int EncoderStep(int pin1, int pin2);
void ResetEncoderState();

// Worker bodies (each registers itself in threadList and loops until threadRun is cleared).
void checkAudio();
void checkPanel();
void checkCV();
void threadUIDisplay();
void threadUILCD();

// threadUILCD's poll of the card into the hardware layer's card flags, which the menu watches
// (nothing before HW exists); in the simulator also the program's look at the slot between
// frames with card actions.
void PollSDCard();

// Points the menu at the workers' run flag and its finished frames at the panel's LCD.
void LinkMenuToWorkers();
// Main thread, simulator: returns once the menu has drawn a frame after every deferred call
// and encoder detent so far and the LCD thread has sent three frames begun after that (at most
// 5 s), so the LCD shows what the menu holds now.
void ShowMenuOnLCD();

// Sets threadRun and starts the five workers in the order above. Returns how many started.
// Needs HW (and the menu's links) set up.
int StartWorkerThreads();

// Names of the workers still in threadList.
std::vector<std::string> RunningThreads();
// True while any worker started by StartWorkerThreads has not yet ended its body.
bool WorkersAlive();

// Longest time the shutdown waits for the workers before it reports and exits.
constexpr int kShutdownTimeoutMs = 5000;

// Ends the workers and leaves the panel black, on the main thread after the last loop pass
// (the caller stops the companion nodes first and destroys the presets and modulators after):
//  1. clears threadRun, wakes the LCD pool's waits and stops the audio capture;
//  2. ends the companion programs;
//  3. waits until every worker has ended, sleeping between looks and waking the pool again,
//     at most `timeoutMs`;
//  4. clears both LCD frame buffers and sends buffer 0 (the panel goes black);
//  5. with code 999: sync, the two TV-mode commands, and the reboot.
// When the workers do not end in time, the stuck ones are named on stderr, step 5 still
// runs and the process exits at once with `code` through `shutdownExit` (the panel is not
// touched, a stuck sender may still be using the bus).
// Returns `code`.
int ShutdownWorkerThreads(int code, int timeoutMs = kShutdownTimeoutMs);

// How a shutdown that timed out ends the process: flushes the standard streams and calls
// _exit(code). Tests replace it to observe the timeout without exiting.
extern std::function<void(int)> shutdownExit;

// Hooks for the device code that is not wired yet (each called on its thread's loop).
// Keyboards and MIDI poll of checkCV (EventSystem::Process when it exists); thin: empty.
extern std::function<void()> pollInputDevices;
// USB hot-plug poll of the LCD thread (EventSystem::PollUSB); thin: empty.
extern std::function<void()> pollUSB;
