// The base fixture of the menu page tests: every test starts and ends on the root page of
// the one menu rig (see MenuRig.h). A fixture that sets up more calls
// ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp()) first, so a rig that did not start stops the
// test before anything touches the engine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "support/MenuRig.h"
#include "ui/GUI.h"

class MenuPageTest : public ::testing::Test {
protected:
    MenuRig& rig = MenuRig::Get();

    void SetUp() override
    {
        ASSERT_EQ(rig.error, "");
        rig.Reset();
    }
    void TearDown() override { rig.Reset(); }

    // Runs a menu command and the frame that carries it out.
    void Do(const std::string& command)
    {
        rig.Call(command);
        rig.Frame();
    }

    // The open performance as if just saved: no change marked.
    static void ClearUnsaved()
    {
        if (auto p = G.PM->Current())
            p->unsavedChanges = 0;
    }
};
