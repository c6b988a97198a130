// The NODESET and FILTER pages through the menu rig on the bundled installation (25 node sets,
// 25 nodes that are not OUT, PREVIEW or RENDER): the window placed on the set in use, the
// cursor, switching sets on the main loop's thread, the filter grid with its three states and
// its page counter.
#include <gtest/gtest.h>

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "support/TextLayout.h"
#include "ui/GUI.h"

namespace {

// The filter settings, the hide list and the cursor belong to the program's shared objects, not to
// this fixture, so they are put back both before and after each test. A test may therefore change
// them freely.
class NodeSetPageTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base set-up only returns from that function. This macro also
        // ends this one, so Clean does not run on a rig that failed to start.
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        Clean();
    }
    void TearDown() override
    {
        rig.Reset();
        Clean();
        ShowSet(0);
    }
    // The two locks sit in separate scopes, so the mutexes are never held together here and both
    // are free again before the cache is rebuilt.
    void Clean()
    {
        {
            std::lock_guard<std::mutex> lock(G.FILTER_MTX);
            G.filter_settings.clear();
        }
        {
            std::lock_guard<std::mutex> lock(NM->stateMtx);
            NM->nodeHideList.clear();
        }
        // Clearing the settings does not by itself change the list already built from them, so it
        // is generated again from empty arguments.
        NM->GenNodesetMasterCache({}, {});
        G.isFiltered = 0;
        G.filter_page_offset = 0;
        G.nset_selection = 0;
        G.nset_offset = 0;
        ClearUnsaved();
    }
    // The index goes into nodeSetNames unchecked, so it must be from 0 to the number of sets less
    // one. The main loop's pass follows so that callers see the finished switch.
    void ShowSet(int index)
    {
        NM->LoadNodeSet(NM->nodeSetNames[static_cast<size_t>(index)]);
        rig.Main();
    }
    int Filtered() const
    {
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        return static_cast<int>(NM->nodesetActiveCache.size());
    }
    // Counts listings, not sets: a set naming the node twice would add two. The filter test
    // compares the result with a number of sets, so it relies on each set naming a node once.
    int Using(const std::string& node) const
    {
        int n = 0;
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        for (const NodesetItem& s : NM->nodesetMasterCache)
            for (const std::string& name : s.nodeNames)
                n += name == node;
        return n;
    }
};

}  // namespace

TEST_F(NodeSetPageTest, WindowOpensOnTheSetInUse)
{
    ASSERT_EQ(NM->nodeSetCnt, 25);
    // Ten rows are visible, so with 25 sets the offset can reach 25 - 10 = 15. Sets 20 and 24 stop
    // there, while set 3 can still be the top row.
    struct Case {
        int current;
        int selection, offset;
    } cases[] = {{20, 20, 15}, {3, 3, 3}, {24, 24, 15}, {0, 0, 0}};
    for (const Case& c : cases) {
        G.nset_selection = -1;  // differs from every index, so the window moves
        ShowSet(c.current);
        Do("STATE_NodeSet");
        EXPECT_EQ(rig.Stack().back(), "NODESET");
        EXPECT_EQ(rig.Encoder(), "NSET_Next/NSET_Prev");
        EXPECT_EQ(G.nset_selection, c.selection) << c.current;
        EXPECT_EQ(G.nset_offset, c.offset) << c.current;
        // The second call closes the page, so the next case opens it anew from MAIN.
        Do("STATE_NodeSet");
        EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN"}));
    }
    // 20 in use: rows 15 to 24, the cursor bar on the sixth row (olive in the image).
    G.nset_selection = 0;
    ShowSet(20);
    Do("STATE_NodeSet");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("ALL"));
    EXPECT_TRUE(rig.Drawn("25/25"));
    EXPECT_TRUE(rig.Drawn("OUT"));
    // Set 20 with offset 15 is row 5 counted from 0, hence 15 * 5; the sampled y is 44 + 75 - 12 =
    // 107. The mask drops the top byte, and 0.4 * 255 = 102 is 0x66.
    EXPECT_EQ(rig.Panel(200, 44 + 15 * 5 - 12) & 0xFFFFFFu, 0x006666u) << "(0, 0.4, 0.4) bar";
}

TEST_F(NodeSetPageTest, SetFilteredOutStartsAtTheTop)
{
    ShowSet(0);  // GEN-FX-MIX uses MIX1
    {
        std::lock_guard<std::mutex> lock(G.FILTER_MTX);
        // State 2 leaves out the sets that use the node, so the set in use is no longer in the
        // list and the page has no row to open on.
        G.filter_settings["MIX1"] = 2;
    }
    G.FILTERRebuild();
    // Both start away from 0, so the zeros below must come from opening the page and not from
    // Clean.
    G.nset_selection = 7;
    G.nset_offset = 5;
    Do("STATE_NodeSet");
    EXPECT_EQ(G.nset_selection, 0);
    EXPECT_EQ(G.nset_offset, 0);
}

TEST_F(NodeSetPageTest, CursorStopsAtTheEndsAndTheWindowFollows)
{
    ShowSet(0);
    Do("STATE_NodeSet");
    // The step is added to the selection and held within 0 to 24; the window then moves only as
    // far as needed. From 9, a step of 5 gives 14, and the last of ten rows is 14 when the offset
    // is 5. From 12 to 13 the cursor is still inside rows 5 to 14, so the offset stays. From 22,
    // 27 is cut to 24.
    struct Case {
        int selection, offset;
        const char* call;
        int wantSelection, wantOffset;
    } cases[] = {{24, 15, "NSET_Next 1", 24, 15}, {0, 0, "NSET_Prev -1", 0, 0}, {9, 0, "NSET_Next 5", 14, 5},
                 {10, 10, "NSET_Prev -3", 7, 7}, {12, 5, "NSET_Next 1", 13, 5}, {22, 13, "NSET_Next 5", 24, 15}};
    for (const Case& c : cases) {
        G.nset_selection = c.selection;
        G.nset_offset = c.offset;
        Do(c.call);
        EXPECT_EQ(G.nset_selection, c.wantSelection) << c.call << " from " << c.selection;
        EXPECT_EQ(G.nset_offset, c.wantOffset) << c.call << " from " << c.selection;
    }
}

TEST_F(NodeSetPageTest, SelectSwitchesOnTheMainLoopsPass)
{
    ShowSet(0);
    Do("STATE_NodeSet");
    Do("NSET_Next 1");
    Do("NSET_Select");
    // The switch is carried out in the main loop's pass, so the current set is checked only after
    // it.
    rig.Main();
    EXPECT_EQ(NM->CurrentNodeSet(), NM->nodeSetNames[1]);
    EXPECT_EQ(rig.Stack().back(), "NODESET") << "the page stays";
}

TEST_F(NodeSetPageTest, FilterCellCyclesThroughItsThreeStates)
{
    ShowSet(0);
    Do("STATE_NodeSet");
    Do("NSET_Filter");
    EXPECT_EQ(rig.Stack().back(), "FILTER");
    EXPECT_EQ(rig.Encoder(), "/") << "the encoder does nothing on the grid";
    const std::string name = NM->GetActiveNodeNames()[5];
    const int users = Using(name);
    // With no users, state 1 would give an empty list and state 2 the full one, and the steps
    // would prove little.
    ASSERT_GT(users, 0);
    // State 1 keeps only the sets using the node, state 2 only those without it, so the two counts
    // add up to 25. State 0 lifts the filter.
    struct Step {
        int state, filtered;
    } steps[] = {{1, users}, {2, 25 - users}, {0, 25}};
    Performance& P = *G.PM->Current();
    for (const Step& s : steps) {
        // Cleared before each press, so the filter mark checked below was set by this very press.
        P.unsavedChanges = 0;
        Do("FILTER_Select 5");
        EXPECT_EQ(G.FilterState(name), s.state);
        EXPECT_EQ(Filtered(), s.filtered) << s.state;
        EXPECT_TRUE(P.CheckChanged(PerfFilter)) << s.state;
    }
    // A cell beyond the names only rebuilds.
    Do("FILTER_NextPage");
    // The third page starts at name 24, the last of 25, so cells 9 and 15 have no name behind
    // them.
    Do("FILTER_NextPage");
    P.unsavedChanges = 0;
    Do("FILTER_Select 9");
    Do("FILTER_Select 15");
    EXPECT_TRUE(P.CheckChanged(PerfFilter));
    EXPECT_EQ(Filtered(), 25);
}

TEST_F(NodeSetPageTest, PageCounterFollowsTheNumberOfNames)
{
    const std::vector<std::string> all = NM->GetNodeNames();
    ASSERT_EQ(all.size(), 25u);
    // A page holds 12 names and the count is rounded up: 25 - 13 = 12 names fill one page, 13 need
    // two and 25 need three.
    struct Case {
        int hidden;
        const char* counter;
        int pages;
    } cases[] = {{13, "PAGE:1/1", 1}, {12, "PAGE:1/2", 2}, {0, "PAGE:1/3", 3}};
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(NM->stateMtx);
            NM->nodeHideList.assign(all.begin(), all.begin() + c.hidden);
        }
        rig.Reset();
        G.filter_page_offset = 0;
        Do("STATE_NodeSet");
        Do("NSET_Filter");
        rig.Frame();
        EXPECT_TRUE(rig.Drawn(c.counter)) << c.hidden;
        EXPECT_TRUE(rig.Drawn("NODESETS"));
        // Three steps are more than even three pages allow, so this also checks that the offset
        // stops at the last page; the steps back check the same at 0.
        for (int i = 0; i < 3; ++i)
            Do("FILTER_NextPage");
        EXPECT_EQ(G.filter_page_offset, c.pages - 1) << c.hidden;
        // The names left are 12 to 24. The first page takes 12 to 23, so the second shows name 24
        // alone and no longer name 12.
        if (c.hidden == 12) {
            rig.Frame();
            EXPECT_TRUE(rig.Drawn(all.back())) << "the second page holds the last name";
            EXPECT_FALSE(rig.Drawn(all[12]));
        }
        for (int i = 0; i < 3; ++i)
            Do("FILTER_PrevPage");
        EXPECT_EQ(G.filter_page_offset, 0);
    }
}

// The filter page reached through the panel: RESET is drawn once, on the soft key that acts,
// and no label runs into another.
TEST_F(NodeSetPageTest, FilterPageDrawsEachKeyOnceAndNoLabelsTouch)
{
    rig.Key(30);  // node sets
    ASSERT_EQ(rig.Stack().back(), "NODESET");
    rig.Key(4);  // FILTER
    ASSERT_EQ(rig.Stack().back(), "FILTER");
    rig.Frame();
    int resets = 0;
    for (const DrawnText& t : rig.Text())
        resets += t.text == "RESET";
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(rig.SoftKeys().at(2), "RESET");
    EXPECT_EQ(TouchingTexts(rig.Text()), std::vector<std::string>{});
    rig.Key(8);  // RESET
    EXPECT_EQ(G.isFiltered, 0);
}

TEST_F(NodeSetPageTest, BackShowsFilteredAndResetClearsIt)
{
    ShowSet(0);
    Do("STATE_NodeSet");
    // A cursor away from 0 makes the 0 expected after FILTER_Back a real change.
    G.nset_selection = 4;
    Do("NSET_Filter");
    // One press puts the first cell into state 1, which is enough for the page to show FILTERED.
    Do("FILTER_Select 0");
    Do("FILTER_Back");
    EXPECT_EQ(rig.Stack().back(), "NODESET");
    EXPECT_EQ(rig.Encoder(), "NSET_Next/NSET_Prev");
    EXPECT_EQ(G.nset_selection, 0);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("FILTERED"));
    Do("NSET_Filter");
    Do("FILTER_Reset");
    EXPECT_EQ(G.isFiltered, 0);
    EXPECT_EQ(Filtered(), 25);
    // STATE_NodeSet on the grid opens a further NODESET page; a second one returns to the root.
    Do("STATE_NodeSet");
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "NODESET", "FILTER", "NODESET"}));
    Do("STATE_NodeSet");
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN"}));
}
