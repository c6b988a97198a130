// The simulator's display layers: nothing is shown; what the Pi would put on its display is
// recorded, one line per layer, in `log`:
//   "layer 1: black 1x1, opacity 255, over the whole display"
//   "layer 2: window <srcW>x<srcH> scaled to <dstW>x<dstH>"
// The display reports the size it was made with (the output's, so the image is shown 1:1).
#pragma once

#include "platform/DisplayLayers.h"

#include <vector>

class SimDisplayLayers : public DisplayLayers {
public:
    std::vector<std::string> log;

    SimDisplayLayers(uint32_t width, uint32_t height) : width(width), height(height) {}

    bool Headless() const override { return true; }
    std::string Init() override;
    std::string AddBackgroundLayer() override;
    std::string QueryDisplaySize(uint32_t& w, uint32_t& h) override;
    std::string AddWindowLayer(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH) override;
    EGLNativeWindowType NativeWindow() override { return static_cast<EGLNativeWindowType>(0); }
    std::string WhatToCheck() const override { return std::string(); }

private:
    uint32_t width;
    uint32_t height;
};
