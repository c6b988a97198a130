// The plain globals of the engine, in one leaf header that any layer may include. Each says
// which thread writes it and what guards it.
//
// Lock order: MTX is taken before GUI_SYNC_MTX and LAYOUT_MTX (the frame pump calls the
// encoder's page function under MTX); THREAD_SYNC_MTX, CC_MTX (modulation/ModMatrix.h) and
// the LCD pool's two locks are only ever taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// ---- threads
// The run flag of every worker loop: 1 while they run; only the main thread clears it
// (the shutdown). Atomic.
extern std::atomic<int> threadRun;
// Names of the running workers: each worker adds and removes its own, under THREAD_SYNC_MTX.
extern std::vector<std::string> threadList;

// ---- the shared locks
extern std::mutex THREAD_SYNC_MTX;
// Preview double buffer and its hand-off flags (main loop read-back against the frame pump).
extern std::mutex MTX;
// Node-set changes against menu drawing.
extern std::mutex LAYOUT_MTX;
// The received-CC table of the event system, the CC lists, the CC value items and the
// mod-matrix rows. The ModMatrix operations that change them take it themselves, so their
// callers must not hold it.
extern std::mutex CC_MTX;

// ---- slot pointers: set by start-up on the main thread before any worker starts, then only
// read. The cells they point at are shared (CellLoad / CellStore).
extern float* fTime;
extern int* iTime;
extern float* fTimeAbs;
extern int* iTimeAbs;
extern float* mmm[4];  // "MID C:A" .. "MID C:D"
extern float* joy_x_matrix;
extern float* joy_y_matrix;
extern float* cPixLum;

// ---- joystick: the joystick slots' values as the hardware layer left them this frame,
// before the motion recorder adds its playback. Written by the main loop; atomic.
extern std::atomic<float> JOY_X;
extern std::atomic<float> JOY_Y;

// ---- preview double buffer shared with the menu's frame pump: 320 x 240 RGBA, rows
// bottom-up. The main loop writes the buffer the menu's activeScreenBuffer names, the frame
// pump reads the other one; the swap happens under MTX.
constexpr int kPreviewBufferBytes = 320 * 240 * 4;
extern uint8_t screenBufferA[kPreviewBufferBytes];
extern uint8_t screenBufferB[kPreviewBufferBytes];

// ---- time: the per-frame step of the nodes' own time, written by the main loop before the
// nodes render on the same thread.
extern float GLBTimeMod;

// ---- the main loop's run flag and the exit status it collected: main thread only (other
// threads ask for an exit through the event system).
extern int run_loop;
extern int return_value;
