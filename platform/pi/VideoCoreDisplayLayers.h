// The Pi's display layers on the VideoCore display (dispmanx), display 0. Built only by a pi
// build (CMake requires the display library there and defines LUMAGEN_HAVE_BCM_HOST).
//
// The handles and the native window outlive the EGL surface made on them: they stay until
// the process ends, as the display's own teardown does at exit.
#pragma once

#include "platform/DisplayLayers.h"

#include <bcm_host.h>

class VideoCoreDisplayLayers : public DisplayLayers {
public:
    bool Headless() const override { return false; }
    std::string Init() override;
    std::string AddBackgroundLayer() override;
    std::string QueryDisplaySize(uint32_t& width, uint32_t& height) override;
    std::string AddWindowLayer(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH) override;
    EGLNativeWindowType NativeWindow() override;
    // Where the display fails after Init (a dispmanx call or the VideoCore EGL) the likeliest
    // cause is an image whose kernel drives the display; Init names its driver when loaded.
    std::string WhatToCheck() const override;

private:
    DISPMANX_DISPLAY_HANDLE_T display = 0;
    DISPMANX_ELEMENT_HANDLE_T background = 0;
    EGL_DISPMANX_WINDOW_T window = {};
};
