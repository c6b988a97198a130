/*
 * Defines the state shared across the program and its starting values: thread control, locks, time
 * and joystick values, preview buffers.
 */
#include "core/Globals.h"

std::atomic<int> threadRun{1};
std::vector<std::string> threadList;

std::mutex THREAD_SYNC_MTX;
std::mutex MTX;
std::mutex LAYOUT_MTX;
std::mutex CC_MTX;

// These pointers start null and must be aimed at storage before being read through.
float* fTime = nullptr;
int* iTime = nullptr;
float* fTimeAbs = nullptr;
int* iTimeAbs = nullptr;
float* mmm[4] = {nullptr, nullptr, nullptr, nullptr};
float* joy_x_matrix = nullptr;
float* joy_y_matrix = nullptr;
float* cPixLum = nullptr;

std::atomic<float> JOY_X{0.0f};
std::atomic<float> JOY_Y{0.0f};
uint8_t screenBufferA[kPreviewBufferBytes];
uint8_t screenBufferB[kPreviewBufferBytes];

float GLBTimeMod = 0.005f;

int run_loop = 1;
int return_value = 0;
