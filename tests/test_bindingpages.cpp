// The action and state binding pages in the menu rig: the lists with their badges, running a
// function, removing one binding or all, and the add page with its source capture.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/EventSystem.h"
#include "modulation/MODS.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

// Do runs a menu command, G holds the page's selection and EVENTS the bindings. Both are globals,
// so SetUp clears the bindings and sets the same starting row for each test.
class BindingPagesTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        EVENTS.ClearUserSettings();
        // Row 0 of a function list is a category header; row 1 is the first that can be selected.
        G.actions_selection = 1;
        G.actions_offset = 0;
        G.states_selection = 1;
        G.states_offset = 0;
        // Comes after the bindings are cleared, so that a later Unsaved() answers for the test's
        // own edits.
        ClearUnsaved();
    }
    // Opens a list page with the selection on the function `id`.
    void OpenOn(const std::string& page, const std::string& id)
    {
        // The same command closes the page when it is already open, so a test leaves the page
        // before it opens it this way again.
        Do(page == "ACTIONS" ? "STATE_Actions" : "STATE_States");
        ASSERT_EQ(rig.Stack().back(), page);
        const auto it = std::find_if(G.elt.begin(), G.elt.end(), [&](const EListItem& r) { return r.funcID == id; });
        // A missing function must stop here, as the iterator becomes the selected row. The offset
        // then leaves at most five rows above it: row 12 gives offset 7, row 3 gives 0.
        ASSERT_NE(it, G.elt.end()) << id;
        *G.as_selection = static_cast<int>(it - G.elt.begin());
        *G.as_offset = std::max(0, *G.as_selection - 5);
        rig.Frame();
    }
    // Reads the open page's list anew on each call, so call it again after an edit instead of
    // keeping the reference.
    const EListItem& Row() const { return G.elt.at(static_cast<size_t>(*G.as_selection)); }
    // Tries the codes 0 to 255 and returns the first with this name, or -1, which is no valid
    // input number.
    static int KeyCode(const std::string& name)
    {
        for (int c = 0; c < 256; ++c)
            if (GUI::GenKeyboardKeyName(c) == name)
                return c;
        return -1;
    }
    double TextX(const std::string& text) const
    {
        for (const DrawnText& t : rig.Text())
            if (t.text == text)
                return t.x;
        return -1;
    }
    bool Unsaved() const { return G.PM->Current()->CheckChanged(PerfEvents); }
};

TEST_F(BindingPagesTest, BadgesReadGatesKeysNotesAndTheFrameRemovesTheOneItSurrounds)
{
    const int a = KeyCode("a");
    ASSERT_GE(a, 0);
    EVENTS.TableAddMap("ACTIONS", "gate", 0, "LFO_Reset 0");
    EVENTS.TableAddMap("ACTIONS", "keyboard", a, "LFO_Reset 0");
    EVENTS.TableAddMap("ACTIONS", "midi", 60, "LFO_Reset 0");
    OpenOn("ACTIONS", "LFO_Reset 0");
    EXPECT_TRUE(rig.Drawn("LFO")) << "the category is the title's extra text";
    ASSERT_GT(TextX("C3"), 0);
    EXPECT_LT(TextX("G1"), TextX("a"));
    EXPECT_LT(TextX("a"), TextX("C3"));

    Do("AS_Remove");
    ASSERT_EQ(rig.Stack().back(), "ACTIONS/REMOVE");
    // Three steps over three badges go 0, 1, 2, 2. One step back leaves the frame on badge 1, the
    // key, which is what OK then removes.
    Do("AS_RM_Next 1");
    Do("AS_RM_Next 1");
    Do("AS_RM_Next 1");
    EXPECT_EQ(G.as_rm_selection, 2) << "stops on the last badge";
    Do("AS_RM_Prev -1");
    Do("AS_RM_Ok");
    EXPECT_EQ(rig.Stack().back(), "ACTIONS");
    EXPECT_EQ(Row().gate, std::vector<int>{0});
    EXPECT_TRUE(Row().keyboard.empty());
    EXPECT_EQ(Row().midi, std::vector<int>{60});
    EXPECT_TRUE(Unsaved());

    Do("AS_Remove");
    Do("AS_RM_All");
    EXPECT_EQ(Row().mapCnt, 0);
    Do("AS_Remove");
    EXPECT_EQ(rig.Shown(), "No mappings to remove!");
    EXPECT_EQ(rig.Stack().back(), "ACTIONS");
}

TEST_F(BindingPagesTest, RemovingAStateGateTakesPressAndRelease)
{
    EVENTS.TableAddMap("STATES", "gate", 1, "ENV_Trigger_1");
    OpenOn("STATES", "ENV_Trigger_1");
    Do("AS_Remove");
    Do("AS_RM_Ok");
    // Locked only after the last page command: std::mutex is not recursive, so a command that took
    // it on this thread would hang.
    std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
    EXPECT_TRUE(EVENTS.gate_table[1][1].empty());
    EXPECT_TRUE(EVENTS.gate_table[0][1].empty());
}

TEST_F(BindingPagesTest, PressingAGateChoosesItAndOkBindsIt)
{
    OpenOn("ACTIONS", "LFO_Reset 0");
    Do("AS_ADD_Gate");
    ASSERT_EQ(rig.Stack().back(), "ACTIONS/ADD");
    EXPECT_TRUE(rig.Drawn("Add GATE Mapping"));
    EXPECT_TRUE(rig.Drawn("Select or Press on Device"));
    // Acts as a press on the device: Main takes it from the queue and Frame redraws the choice.
    // Gate 2 is shown as G3, since the names count from 1.
    EVENTS.queue_gateDown.push(2);
    rig.Main();
    rig.Frame();
    EXPECT_TRUE(rig.Drawn(" G3"));
    Do("AS_ADD_Ok");
    EXPECT_EQ(rig.Stack().back(), "ACTIONS");
    // Leaving the page must end its capture, or later presses would still go to it.
    EXPECT_EQ(EVENTS.gateSend.load(), nullptr);
    EXPECT_EQ(Row().gate, std::vector<int>{2});
    EXPECT_TRUE(Unsaved());

    // The same source again: the box says so and OK does nothing.
    Do("AS_ADD_Gate");
    EXPECT_TRUE(rig.Drawn("Already"));
    EXPECT_TRUE(rig.Drawn("Here"));
    Do("AS_ADD_Ok");
    EXPECT_EQ(rig.Stack().back(), "ACTIONS/ADD");
    Do("AS_ADD_Next 5");
    EXPECT_EQ(G.as_add_ptr["gate"].load(), 2) << "the gate maximum";
    Do("AS_ADD_Cancel");
    EXPECT_EQ(rig.Stack().back(), "ACTIONS");
}

TEST_F(BindingPagesTest, ChosenNumbersStopAtTheirEnds)
{
    OpenOn("STATES", "ENV_Trigger_1");
    Do("AS_ADD_KB");
    EXPECT_EQ(G.as_add_ptr["keyboard"].load(), 43);
    Do("AS_ADD_Cancel");
    Do("AS_ADD_MIDI");
    G.as_add_ptr["midi"] = 127;
    // 127 + 3 stays at 127 and, further down, 0 - 3 stays at 0: a step is cut at the end of the
    // note range, not wrapped.
    Do("AS_ADD_Next 3");
    EXPECT_EQ(G.as_add_ptr["midi"].load(), 127);
    G.as_add_ptr["midi"] = 0;
    Do("AS_ADD_Prev -3");
    EXPECT_EQ(G.as_add_ptr["midi"].load(), 0);
    // A state on note 36: press " 1", release " 0".
    G.as_add_ptr["midi"] = 36;
    Do("AS_ADD_Ok");
    std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
    EXPECT_EQ(EVENTS.midi_table[1][36], (EventSystem::CommandList{"ENV_Trigger_1 1"}));
    EXPECT_EQ(EVENTS.midi_table[0][36], (EventSystem::CommandList{"ENV_Trigger_1 0"}));
}

TEST_F(BindingPagesTest, AFifthBindingIsRefused)
{
    for (int g = 0; g < 3; ++g)
        EVENTS.TableAddMap("ACTIONS", "gate", g, "LFO_Reset 0");
    EVENTS.TableAddMap("ACTIONS", "midi", 10, "LFO_Reset 0");
    OpenOn("ACTIONS", "LFO_Reset 0");
    // Three gates and one note make four: the limit counts all input types together, and it
    // applies before the add page opens.
    Do("AS_ADD_MIDI");
    EXPECT_EQ(rig.Shown(), "Max of 4 mappings per|command allowed!");
    EXPECT_EQ(rig.Stack().back(), "ACTIONS");
}

// The selected function runs when the main loop takes its queue, not on the display thread:
// an LFO's reset from ACTIONS, an envelope's gate pressed and released from STATES.
TEST_F(BindingPagesTest, PerformRunsOnTheMainThread)
{
    LFO* lfo = G.MODS->GetLFO(0);
    ENV* env = G.MODS->GetENV(0);
    ASSERT_TRUE(lfo && env);
    lfo->accum = 0.5;
    OpenOn("ACTIONS", "LFO_Reset 0");
    Do("AS_Perform");
    EXPECT_EQ(lfo->accum, 0.5) << "ran on the display thread";
    rig.Process();
    EXPECT_EQ(lfo->accum, 0.0) << "the reset did not run";
    Do("STATE_Actions");

    OpenOn("STATES", "ENV_Trigger_1");
    for (const char* level : {"1", "0"}) {
        const int gate = *level == '1';
        Do(std::string("AS_PerformState ") + level);
        // The gate still has the opposite value here, 0 for the press and 1 for the release, until
        // Process runs the command.
        EXPECT_EQ(env->gate, 1 - gate) << level << ": ran on the display thread";
        rig.Process();
        EXPECT_EQ(env->gate, gate) << level << ": the gate did not follow";
    }
    Do("STATE_States");
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
}

TEST_F(BindingPagesTest, EachPageKeepsItsPlaceBetweenVisits)
{
    Do("STATE_Actions");
    const int rows = static_cast<int>(G.elt.size());
    // Twelve steps from row 1 lead to row 13 or beyond, as headers are skipped, so the list has to
    // be longer than that.
    ASSERT_GT(rows, 14);
    for (int i = 0; i < 12; ++i)
        Do("AS_Next 1");
    const int kept = G.actions_selection;
    EXPECT_GT(kept, 11);
    EXPECT_FALSE(G.elt[static_cast<size_t>(kept)].isHeader);
    EXPECT_LE(kept, G.actions_offset + 9);
    Do("STATE_Actions");
    Do("STATE_States");
    EXPECT_EQ(G.states_selection, 1) << "each page has its own place";
    Do("STATE_States");
    Do("STATE_Actions");
    EXPECT_EQ(G.actions_selection, kept);
    Do("STATE_Actions");
    G.actions_selection = rows + 3;  // more than the list holds now
    Do("STATE_Actions");
    EXPECT_EQ(G.actions_selection, 1);
    // Row 1 is the first function, so the step back is refused and the header in row 0 is not
    // selected.
    Do("AS_Prev -1");
    EXPECT_EQ(G.actions_selection, 1);
}

} // namespace
