// Shared pieces of the tests that run the panel hardware on the simulated platform.
#pragma once

#include "core/EventSystem.h"
#include "hardware/PanelHardware.h"
#include "platform/sim/SimDevices.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "TempDir.h"
#include "ui/CairoDraw.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The simulated platform as a fresh instrument would find it: models reset, GPIO mappable.
// Fails the calling test (fatally) when the tests do not run on the simulated platform.
#define RESET_SIM_PLATFORM()                                                                   \
    do {                                                                                       \
        ASSERT_NE(SimPlatformOrNull(), nullptr) << "the tests run on the simulated platform"; \
        SimPlatformOrNull()->Reset();                                                          \
        SimPlatformOrNull()->gpio.mappable = true;                                             \
    } while (0)

// The base fixture of the panel tests: the paths in a temporary folder, the simulated
// platform reset, an event system with its own menu, and the panel once MakePanel made it
// (dropped again in TearDown). A fixture that sets up more calls
// ASSERT_NO_FATAL_FAILURE(SimPanelTest::SetUp()) first.
class SimPanelTest : public ::testing::Test {
protected:
    TempDir dir;
    EventSystem ev;
    GUI gui;
    std::unique_ptr<PanelHardware> hw;

    void SetUp() override
    {
        dir.PointPaths();
        RESET_SIM_PLATFORM();
        ev.G = &gui;
    }
    void TearDown() override { hw.reset(); }

    // Loads `sections` as the system settings.
    void LoadSettings(const std::string& sections)
    {
        ASSERT_TRUE(ev.LoadSystemSettings(dir.Write("settings.xml", sections)));
    }
    // The simulated panel, its events going to `ev`.
    void MakePanel()
    {
        hw = std::make_unique<PanelHardware>();
        ASSERT_TRUE(hw->sim);
        hw->EVENTS = &ev;
    }
};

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
