// The video output's display layers: where the rendered image is shown.
//
// On the Pi the output is a full-screen window on the VideoCore display: an opaque black
// background layer (layer 1) with the EGL window element on top (layer 2), whose source image
// is the output resolution scaled to the whole display (platform/pi/VideoCoreDisplayLayers.h,
// built only by a pi build, which requires the display library). In the simulator there is no
// window: the layers are recorded (platform/sim/SimDisplayLayers.h), the display is as large
// as the output, and the Display renders into an offscreen surface.
//
// All calls run on the main thread during start-up. Each returns "" or the words of the
// failure.
#pragma once

#include <EGL/egl.h>
// The VideoCore EGL headers bring in its OS layer, whose countof macro would rewrite glm's
// function of that name in every source that includes both; nothing here uses the macro.
#ifdef countof
#undef countof
#endif

#include <cstdint>
#include <memory>
#include <string>

class DisplayLayers {
public:
    virtual ~DisplayLayers() = default;

    // True when there is no window to draw into: the Display makes an offscreen surface.
    virtual bool Headless() const = 0;
    // bcm_host_init, once the firmware's device /dev/vchiq opens and the kernel's own display
    // driver is not loaded (the VideoCore libraries themselves would end the process).
    virtual std::string Init() = 0;
    // Layer 1: vc_dispmanx_display_open(0) and _display_get_info, a 1x1 RGBA32 resource
    // holding one black pixel (_resource_create, _resource_write_data), added with an update
    // (_update_start, _element_add with fixed opacity 255 over the whole display,
    // _update_submit_sync).
    virtual std::string AddBackgroundLayer() = 0;
    // graphics_get_display_size(0)
    virtual std::string QueryDisplaySize(uint32_t& width, uint32_t& height) = 0;
    // Layer 2: the window element on the background's display, source srcW x srcH (16.16
    // fixed point), destination (0, 0, dstW, dstH), no resource or transform, fixed opacity
    // 255 as the background (_update_start, _element_add, _update_submit_sync); it is the
    // native window EGL draws into.
    virtual std::string AddWindowLayer(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH) = 0;
    // The native window for eglCreateWindowSurface (after AddWindowLayer; unused when headless).
    virtual EGLNativeWindowType NativeWindow() = 0;
    // What to check on the machine when the display fails after Init (a layer call or EGL),
    // added to that failure's line; "" when nothing is to be said.
    virtual std::string WhatToCheck() const = 0;
};

// The layers of the platform in use: the VideoCore display on a pi build running as pi, else
// the simulated layers, whose display is outputWidth x outputHeight. A build without the
// display library running as pi says once that its output stays offscreen.
std::unique_ptr<DisplayLayers> MakeDisplayLayers(uint32_t outputWidth, uint32_t outputHeight);
