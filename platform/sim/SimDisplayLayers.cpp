/*
 * Every method here returns an empty string whatever it is given; the two layer calls append to
 * `log` in call order, without checking that Init came first, and nothing here empties it.
 */
#include "platform/sim/SimDisplayLayers.h"

std::string SimDisplayLayers::Init()
{
    return std::string();
}

std::string SimDisplayLayers::AddBackgroundLayer()
{
    log.push_back("layer 1: black 1x1, opacity 255, over the whole display");
    return std::string();
}

std::string SimDisplayLayers::QueryDisplaySize(uint32_t& w, uint32_t& h)
{
    w = width;
    h = height;
    return std::string();
}

std::string SimDisplayLayers::AddWindowLayer(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH)
{
    log.push_back("layer 2: window " + std::to_string(srcW) + "x" + std::to_string(srcH) + " scaled to " +
                  std::to_string(dstW) + "x" + std::to_string(dstH));
    return std::string();
}
