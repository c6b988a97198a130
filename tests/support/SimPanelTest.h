// Shared pieces of the tests that run the panel hardware on the simulated platform.
#pragma once

#include "platform/sim/SimDevices.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "ui/CairoDraw.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

// The simulated platform as a fresh instrument would find it: models reset, GPIO mappable.
// Fails the calling test (fatally) when the tests do not run on the simulated platform.
#define RESET_SIM_PLATFORM()                                                                   \
    do {                                                                                       \
        ASSERT_NE(SimPlatformOrNull(), nullptr) << "the tests run on the simulated platform"; \
        SimPlatformOrNull()->Reset();                                                          \
        SimPlatformOrNull()->gpio.mappable = true;                                             \
    } while (0)

// Font caches of the drawing library go at the end of the test program (after the menu's own
// drawing objects), so the leak check sees none. Include this header in one test file of a
// program that draws with Cairo.
class DrawingCachesEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        G.CloseDrawing();
        ReleaseDrawingCaches();
    }
};
inline ::testing::Environment* const kDrawingCaches =
    ::testing::AddGlobalTestEnvironment(new DrawingCachesEnvironment);
