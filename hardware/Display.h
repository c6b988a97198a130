// The video output: EGL + OpenGL ES 2.0 bring-up, the shared unit quad and the frame
// boundaries of the main loop.
//
// On the Pi the surface is a full-screen window on the VideoCore display (see
// platform/DisplayLayers.h). In the simulator it is an offscreen pbuffer of the output size
// on Mesa's surfaceless platform (software rendering, no GPU or window system needed), and
// the frame swap is paced to the video frame rate like a real display.
//
// Everything here runs on the main thread, which holds the context after InitGraphics.
#pragma once

#include "platform/DisplayLayers.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Display {
public:
    // Output size in pixels (720 x 576, or 720 x 480 for NTSC) after InitGraphics.
    uint32_t GScreenWidth = 0;
    uint32_t GScreenHeight = 0;
    EGLDisplay GDisplay = EGL_NO_DISPLAY;
    EGLSurface GSurface = EGL_NO_SURFACE;
    EGLContext GContext = EGL_NO_CONTEXT;
    // The unit quad every node pass draws: four vertices (x, y, 1, 1) at (0,0), (1,0),
    // (0,1), (1,1), as a triangle strip, 16 bytes per vertex.
    GLuint GQuadVertexBuffer = 0;

    // The display's layers (made by InitGraphics for the platform in use, unless set before).
    std::unique_ptr<DisplayLayers> layers;
    // The display's own size; it only decides how far the output is scaled.
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
    // True when the surface is an offscreen pbuffer (the simulator).
    bool headless = false;
    // Minimum time between two EndFrame calls in microseconds when headless (a pbuffer swap
    // does not wait for a display). Set by InitGraphics to one PAL (50 Hz) or NTSC (60 Hz)
    // frame; 0 lets the loop run as fast as it can.
    unsigned frameIntervalUs = 0;

    // Brings up the display and the GL context for an output of width x height and leaves
    // the GL defaults every pass relies on (no depth test, no blending, no culling, no
    // array buffer bound). Returns "" on success, else one line saying what failed (and,
    // after the layers' Init, what to check: DisplayLayers::WhatToCheck); the program cannot
    // run without it. Calling it again after success does nothing.
    std::string InitGraphics(int width, int height);
    bool IsUp() const { return up_; }

    // The pending GL error (glGetError), 0 when none.
    int CheckGL();

    // Opens a frame: draws into the output surface, cleared to opaque black.
    void BeginFrame();
    // Closes the frame with the buffer swap (which paces the main loop).
    void EndFrame();

    // The displayed image, rows top-down, GScreenWidth x GScreenHeight RGBA bytes.
    bool ReadFrame(std::vector<uint8_t>& rgba);
    // Writes the displayed image as a PNG (through a temporary file). "" or the failure.
    std::string DumpPNG(const std::string& path);

private:
    bool up_ = false;
    std::chrono::steady_clock::time_point lastSwap_{};
    // The failure "display: <what>", as Ended makes it.
    std::string Fail(const std::string& what);
    // Ends the bring-up (the EGL objects made so far released) with `failure`, and with what
    // the layers say to check on the machine.
    std::string Ended(const std::string& failure);
};

// Writes a w x h RGBA image (rows top-down) as a PNG file, through a temporary file and a
// rename, so a failed write never leaves a broken file. Returns "" or the failure.
std::string WritePNG(const std::string& path, int w, int h, const uint8_t* rgba);
