// The video output's display layers.
//
// On the Pi the output is a full-screen window on the VideoCore display: an opaque black
// background layer (layer 1) with the EGL window element on top (layer 2), whose source
// image is the output resolution scaled to the whole display. That backend is compiled
// only where the VideoCore host library exists (LUMAGEN_HAVE_BCM_HOST).
//
// Everywhere else (the simulator) there is no window: the display is a model of the same
// size as the output, and the EGL surface is an offscreen pbuffer created by the Display.
#pragma once

#include <EGL/egl.h>

#include <cstdint>
#include <string>

class DisplayStandIn {
public:
    // True when the simulated display is used (always, unless built with the VideoCore
    // host library and LUMAGEN_PLATFORM is not "sim").
    bool sim = true;

    // The display's own size (on the Pi: what the TV reports; in sim: the output size the
    // Display asks for, so the image is shown 1:1).
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;

    // Element handles of the two layers (0 = not created). In sim they are token values.
    uint32_t backgroundElement = 0;
    uint32_t windowElement = 0;

    DisplayStandIn();

    // Host library set-up. Returns "" or the words of the failure.
    std::string Init();
    // The opaque black background layer under the output.
    std::string AddBackgroundLayer();
    // The display's own size into displayWidth/displayHeight.
    std::string QueryDisplaySize();
    // The window element: source image srcW x srcH, scaled to the whole display.
    std::string AddWindowLayer(uint32_t srcW, uint32_t srcH);
    // The native window for eglCreateWindowSurface (only meaningful when !sim).
    EGLNativeWindowType NativeWindow();

private:
    uint32_t simWidth_ = 0;
    uint32_t simHeight_ = 0;

public:
    // In sim, the size QueryDisplaySize reports (set by the Display before bring-up).
    void SetSimDisplaySize(uint32_t w, uint32_t h) { simWidth_ = w; simHeight_ = h; }
};
