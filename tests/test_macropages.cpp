// The macro pages in the menu rig: the slot cursor, the definition chooser with its rows,
// refusals and queued changes, and the source chooser with its unsaved marks.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Cell.h"
#include "core/EventSystem.h"
#include "core/Utils.h"
#include "graph/OutputNode.h"
#include "modulation/ModMatrix.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

// Every test starts with three empty macro slots, the cursor on slot 0 and no unsaved mark.
// Commands go in through Do, and the checks then read the rig's page stack, drawn texts and job
// count beside the fields of G and the output node.
class MacroPagesTest : public MenuPageTest {
protected:
    std::vector<std::string> names;
    void SetUp() override
    {
        // A fatal assertion leaves only the function it stands in, so without this wrapper a
        // failed base set-up would carry on into the lines below.
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        ASSERT_NE(G.outNode, nullptr);
        names = G.outNode->MacroNames();
        // The chooser lists the definitions in this order after "None", so names[i] stands in row
        // i + 1.
        std::sort(names.begin(), names.end());
        // The tests index this list directly, up to names[11].
        ASSERT_GE(names.size(), 13u);
        for (int s = 0; s < 3; ++s)
            G.outNode->ReplaceMacro(s, "None");
        G.macro_selection = 0;
        ClearUnsaved();
    }
    bool Marked() const { return G.PM->Current()->CheckChanged(PerfMacros); }
    // The command toggles the page, so this must be called while the page is closed.
    void OpenMacros()
    {
        Do("STATE_Macros");
        ASSERT_EQ(rig.Stack().back(), "MACROS");
    }
};

TEST_F(MacroPagesTest, SlotCursorStopsAtTheEnds)
{
    OpenMacros();
    for (const char* l : {"M1", "M2", "M3"})
        EXPECT_TRUE(rig.Drawn(l)) << l;
    Do("MACRO_Prev -1");
    EXPECT_EQ(G.macro_selection, 0);
    // Two steps reach slot 2 from slot 0; the other two push against the end.
    for (int i = 0; i < 4; ++i)
        Do("MACRO_Next 1");
    EXPECT_EQ(G.macro_selection, 2);
    Do("STATE_Macros");
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
}

TEST_F(MacroPagesTest, ADefinitionInAnotherSlotIsListedWithItsSlotAndRefused)
{
    G.outNode->ReplaceMacro(1, names[1]);
    OpenMacros();
    Do("MACRO_Edit");
    ASSERT_EQ(rig.Stack().back(), "MACROS/EDIT");
    EXPECT_TRUE(rig.Drawn("Select Macro for M1"));
    ASSERT_GE(G.macro_edit_list.size(), names.size() + 1);
    EXPECT_EQ(G.macro_edit_list[0].name, "None");
    EXPECT_EQ(G.macro_edit_list[0].assigned, 0) << "the empty slot marks None";
    EXPECT_EQ(G.macro_edit_selection, 0);
    // The name column is 23 characters wide: a longer name is cut and a shorter one filled with
    // blanks, so 12 letters get 11 blanks before the slot label.
    std::string padded = names[1].substr(0, 23);
    padded.resize(23, ' ');
    EXPECT_TRUE(rig.Drawn(padded + " M2"));
    // Two steps lead from row 0 to row 2, which holds names[1].
    Do("ME_Next 1");
    Do("ME_Next 1");
    Do("ME_Select");
    EXPECT_EQ(rig.Shown(), "Macro M2 already|mapped to function!");
    // A refusal keeps the chooser open, queues no job and sets no mark.
    EXPECT_EQ(rig.Stack().back(), "MACROS/EDIT");
    EXPECT_EQ(rig.Jobs(), 0u);
    EXPECT_FALSE(Marked());
}

TEST_F(MacroPagesTest, NoneOnAnEmptySlotClosesWithoutWork)
{
    OpenMacros();
    Do("MACRO_Edit");
    // The cursor opened on row 0, which is what the slot already holds.
    Do("ME_Select");
    EXPECT_EQ(rig.Stack().back(), "MACROS");
    EXPECT_EQ(rig.Encoder(), "MACRO_Next/MACRO_Prev");
    EXPECT_EQ(rig.Jobs(), 0u);
    EXPECT_FALSE(Marked());
}

TEST_F(MacroPagesTest, AChangeIsAJobCarryingItsSlotAndName)
{
    OpenMacros();
    Do("MACRO_Next 1");
    Do("MACRO_Edit");
    Do("ME_Next 1");
    Do("ME_Select");
    EXPECT_EQ(rig.Stack().back(), "MACROS");
    // The mark is set on selection, while the change itself still waits for rig.Main().
    EXPECT_TRUE(Marked());
    ASSERT_EQ(rig.Jobs(), 1u);
    G.macro_selection = 2;  // later moves do not change what the job applies
    rig.Main();
    ASSERT_NE(G.outNode->macro[1].load(), nullptr);
    EXPECT_EQ(G.outNode->macro[1].load()->name, names[0]);
    EXPECT_EQ(G.outNode->macro[2].load(), nullptr);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn(names[0]));

    // "None" on the occupied slot empties it.
    G.macro_selection = 1;
    // Cleared so that the mark checked below can only come from emptying the slot.
    ClearUnsaved();
    Do("MACRO_Edit");
    // The chooser opens on the slot's own definition, names[0] in row 1, so one step back reaches
    // "None".
    EXPECT_EQ(G.macro_edit_selection, 1);
    Do("ME_Prev -1");
    Do("ME_Select");
    EXPECT_TRUE(Marked());
    rig.Main();
    EXPECT_EQ(G.outNode->macro[1].load(), nullptr);
}

// "Time Control" reads -1 to 1 from its knob, with a blank in place of the sign from zero up;
// a knob a hair below its centre reads zero, not minus zero.
TEST_F(MacroPagesTest, TimeControlReadsFromMinusOneToOne)
{
    G.outNode->ReplaceMacro(0, "Time Control");
    float* knob = G.outNode->macroKnob[0];
    ASSERT_NE(knob, nullptr);
    const float before = CellLoad(knob);
    // A knob value v reads as 2v - 1. At 0.4981 that is -0.0038, which rounds to zero and loses
    // its sign; at 0.497 it is -0.006 and shows as -0.01.
    const struct {
        float v;
        const char* text;
    } cases[] = {{0.5f, " 0.00"}, {0.4999f, " 0.00"}, {0.4981f, " 0.00"}, {0.497f, "-0.01"},
                 {0.0f, "-1.00"}, {1.0f, " 1.00"}, {0.75f, " 0.50"}};
    OpenMacros();
    for (const auto& c : cases) {
        CellStore(knob, c.v);
        rig.Frame();
        // The value texts stand at x 275, slot M1's first.
        std::vector<std::string> values;
        for (const DrawnText& t : rig.Text())
            if (t.x == 275)
                values.push_back(t.text);
        // One value for each slot, which also makes values[0] valid to read.
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[0], c.text) << c.v;
    }
    CellStore(knob, before);
}

TEST_F(MacroPagesTest, ChooserOpensWithItsDefinitionInView)
{
    G.outNode->ReplaceMacro(0, names[11]);  // row 12
    OpenMacros();
    Do("MACRO_Edit");
    EXPECT_EQ(G.macro_edit_selection, 12);
    // Scrolled by 5, the list has row 12 seven rows below its top one.
    EXPECT_EQ(G.macro_offset, 5);
}

TEST_F(MacroPagesTest, SourceChooserMarksAndEdits)
{
    OpenMacros();
    Do("MACRO_Mod");
    ASSERT_EQ(rig.Stack().back(), "MACROS/MODSEL");
    EXPECT_TRUE(rig.Drawn("Select CV Source"));
    EXPECT_TRUE(rig.Drawn("Macro: None"));
    G.mod_selection = 0;
    G.mod_offset = 0;
    Do("MM_Prev -1");
    EXPECT_TRUE(Marked()) << "MM_Prev marks on every call";
    ClearUnsaved();
    // On the last row MM_Next has nowhere to go and, unlike MM_Prev at the top, sets no mark.
    G.mod_selection = static_cast<int>(G.MATRIX->modList.size()) - 1;
    Do("MM_Next 1");
    EXPECT_FALSE(Marked());
    Do("MM_Set");
    EXPECT_TRUE(Marked());
    EXPECT_EQ(G.outNode->fParamsModNames[0], G.MATRIX->modList.back());
    // The cases build on each other, so their order matters: the joystick setting runs 0, 1, 2, 0
    // and then the curve 0, 1, 2, 3, 0.
    struct Case {
        const char* command;
        int joy, curve;
    } cases[] = {{"MM_ToggleJoy", 1, 0}, {"MM_ToggleJoy", 2, 0}, {"MM_ToggleJoy", 0, 0},
                 {"MM_ValMap", 0, 1},    {"MM_ValMap", 0, 2},    {"MM_ValMap", 0, 3}, {"MM_ValMap", 0, 0}};
    for (const Case& c : cases) {
        Do(c.command);
        EXPECT_EQ(G.outNode->fParamsJoystickMap[0], c.joy) << c.command;
        EXPECT_EQ(G.outNode->fParams_curve[0], c.curve) << c.command;
    }
    Do("MM_Close");
    EXPECT_EQ(rig.Stack().back(), "MACROS");
    G.outNode->SetFModMap(0, "None");
}

} // namespace
