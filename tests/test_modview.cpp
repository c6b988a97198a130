// The modulator view in the menu rig: opening and moving through the list, the row-kind
// pages, the jump chooser, the int steps and the editors, the previews and output bars, and
// the randomisation page.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/EventSystem.h"
#include "core/Utils.h"
#include "modulation/ModMatrix.h"
#include "modulation/MODS.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

// Puts the view's fields of the global G into one known state before each test: row 2 selected,
// window at the top, jump chooser closed, edited mark clear. Expected rows and offsets below are
// counted from there.
class ModViewTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns only from that function; the macro makes this
        // one return as well, before it touches G.
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        G.modview_selection = 2;
        G.modview_offset = 0;
        G.mvJumpActive = 0;
        G.lem_modSourceChanged = 0;
    }
    // STATE_ModView is a toggle, so call this only with the page closed; on an open page it would
    // close it and leave no second stack entry for at(1). The ASSERTs return from this helper
    // only, not from the calling test.
    void Open()
    {
        Do("STATE_ModView");
        ASSERT_EQ(rig.Stack().at(1), "MODVIEW");
        // The row numbers in the tests rest on this layout: eight LFO blocks of seven rows (header
        // plus six) fill rows 0 to 55, the envelopes rows 56 to 79 and the MATH blocks, six rows
        // each, rows 80 to 103.
        ASSERT_EQ(G.mlt.size(), 104u);
    }
    // The reference points into G.mlt and is good only until the list is rebuilt. A selection
    // outside the list throws from at() instead of reading past the end.
    const MListItem& Row() const { return G.mlt.at(static_cast<size_t>(G.modview_selection)); }
    // Selects row `i` and draws, so the row-kind page follows.
    void Select(int i)
    {
        // Written directly, not through MODVIEW_Next, so nothing skips a header and a test may
        // select one on purpose.
        G.modview_selection = i;
        // Keeps the row one line below the top of a ten-row window. Row 55 gives offset 54, row 0
        // gives 0, and row 99 gives 94, not 98, because 104 - 10 = 94 is the last full window.
        G.modview_offset = std::max(0, std::min(i - 1, 94));
        rig.Frame();
    }
};

TEST_F(ModViewTest, OpeningReturnsToTheRowLeftUnlessItNoLongerFits)
{
    // The second case is kept as it was left. The first falls back to row 2 with the window at the
    // top, and the third starts on row 0, LFO 1's header, and is moved to row 1, the first row
    // with a value.
    struct Case {
        int selection, offset, expectSel, expectOff;
    } cases[] = {{60, 55, 2, 0}, {30, 25, 30, 25}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        G.modview_selection = c.selection;
        G.modview_offset = c.offset;
        Open();
        EXPECT_EQ(G.modview_selection, c.expectSel) << c.selection;
        EXPECT_EQ(G.modview_offset, c.expectOff) << c.selection;
        // The same command closes the page again, so the next case opens it from MAIN and goes
        // through the opening logic anew.
        Do("STATE_ModView");
        EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    }
}

TEST_F(ModViewTest, RowKindPagesFollowTheSelection)
{
    Open();
    Select(6);  // LFO 1's last row, an int row
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/LFO{I}");
    Do("MODVIEW_Next 1");
    EXPECT_EQ(G.modview_selection, 8) << "past LFO 2's header";
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/LFO{I}");
    Do("MODVIEW_Next 1");
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/LFO{F}");
    Select(55);  // LFO 8's last row
    // Row 56 is ENV 1's header, so a single step goes from 55 to 57 and changes the row-kind page
    // from LFO to ENV.
    Do("MODVIEW_Next 1");
    EXPECT_EQ(G.modview_selection, 57);
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/ENV{F}");
    Select(81);  // MATH 1's first input
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/MATH{M}");
    // MAIN, MODVIEW and one page. Each move has to replace the row-kind page; pushing a new one
    // would make the stack grow with the moves made above.
    EXPECT_EQ(rig.Stack().size(), 3u) << "one row-kind page above MODVIEW";

    // Moving up from row 1 with the window at 1 shows the LFO 1 header.
    G.modview_selection = 1;
    G.modview_offset = 1;
    Do("MODVIEW_Prev -1");
    // Row 0 is a header and cannot take the selection, so the step scrolls the window from 1 to 0
    // and leaves the selection alone.
    EXPECT_EQ(G.modview_selection, 1);
    EXPECT_EQ(G.modview_offset, 0);
    EXPECT_TRUE(rig.Drawn("LFO 1"));
}

TEST_F(ModViewTest, JumpToTheLastCombinerShowsTheLastTenRows)
{
    Open();
    Do("MODVIEW_Jump 3");
    EXPECT_EQ(G.mvJumpActive, 1);
    EXPECT_EQ(rig.Encoder(), "MODVIEW_JumpNext/MODVIEW_JumpPrev");
    EXPECT_TRUE(rig.Drawn("Jump to Modulator"));
    // More steps than there are entries: the choice has to stop at 3, the last one. Wrapping over
    // four entries from 0 would give 5 % 4 = 1.
    for (int i = 0; i < 5; ++i)
        Do("MODVIEW_JumpNext 1");
    EXPECT_EQ(G.mvSelection, 3);
    Do("STATE_Return");
    EXPECT_NE(rig.Stack().size(), 1u) << "the return waits while the chooser holds the encoder";
    Do("MODVIEW_Jump 0");
    // The fourth MATH block has its header at 80 + 3 * 6 = 98, so its first row is 99. The window
    // is held at 94 so that it stays full.
    EXPECT_EQ(G.modview_selection, 99);
    EXPECT_EQ(G.modview_offset, 94);
    EXPECT_EQ(G.mvJumpActive, 0);
    EXPECT_EQ(rig.Encoder(), "MODVIEW_Next/MODVIEW_Prev");
}

// Through the panel: the chooser opened with the LFO key of the second soft-key page shows the
// keys that act on it, and GO, the fourth, takes the list to the chosen modulator.
TEST_F(ModViewTest, JumpChooserShowsTheKeysThatActOnIt)
{
    rig.Key(14);
    rig.Frame();
    ASSERT_EQ(rig.Stack().at(1), "MODVIEW");
    rig.Key(10);  // the second soft-key page
    rig.Key(3);   // LFO
    rig.Frame();
    ASSERT_EQ(G.mvJumpActive, 1);
    ASSERT_TRUE(rig.Drawn("Jump to Modulator"));
    for (const char* key : {"ENV", "MATH", "GO"})
        EXPECT_TRUE(rig.Drawn(key)) << key << " acts but is not drawn";
    rig.Turn(2);
    rig.Frame();
    rig.Key(9);  // GO
    rig.Frame();
    EXPECT_EQ(G.mvJumpActive, 0);
    // A jump lands on the first row below the header, so the row before the selection names the
    // modulator. Two detents from LFO 1 give LFO 3: header 14, selection 15.
    EXPECT_EQ(G.mlt.at(static_cast<size_t>(G.modview_selection) - 1).text, "LFO 3");
}

// The encoder's push (127, the page's way out) with the jump chooser open closes the chooser
// and keeps the page and its row; a second push leaves the page.
TEST_F(ModViewTest, PushClosesTheJumpChooserBeforeItLeavesThePage)
{
    rig.Key(14);
    rig.Frame();
    ASSERT_EQ(rig.Stack().at(1), "MODVIEW");
    // Kept to show that the turn below moves only the chooser's mark and that closing with the
    // push does not apply it.
    const int row = G.modview_selection;
    rig.Key(10);  // the second soft-key page
    rig.Key(3);   // LFO
    rig.Frame();
    ASSERT_EQ(G.mvJumpActive, 1);
    rig.Turn(2);
    rig.Frame();
    rig.Key(127);
    rig.Frame();
    EXPECT_EQ(G.mvJumpActive, 0);
    EXPECT_FALSE(rig.Drawn("Jump to Modulator"));
    ASSERT_GE(rig.Stack().size(), 2u);
    EXPECT_EQ(rig.Stack().at(1), "MODVIEW") << "the push left the page";
    EXPECT_EQ(G.modview_selection, row) << "the chooser jumped";
    EXPECT_EQ(rig.Encoder(), "MODVIEW_Next/MODVIEW_Prev");
    rig.Key(127);
    rig.Frame();
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
}

// A grey "None" row hides the keys that would act on it, never the way out: BACK (key 9) and
// the encoder's push leave the page from it.
TEST_F(ModViewTest, BackLeavesFromANoneRow)
{
    const auto isNone = [] {
        const MListItem& r = G.mlt.at(static_cast<size_t>(G.modview_selection));
        // Only float rows carry an input name. The null test has to come first, as params is
        // dereferenced just below.
        if (!r.params || r.type != isFParam)
            return false;
        const auto& names = r.params->fParamsNames;
        return static_cast<size_t>(r.index) < names.size() && names[static_cast<size_t>(r.index)] == "None";
    };
    for (int back : {9, 127}) {
        SCOPED_TRACE(back);
        rig.Key(14);
        rig.Frame();
        ASSERT_EQ(rig.Stack().at(1), "MODVIEW");
        // The bound makes a list without a reachable "None" row fail the assertion below instead
        // of turning forever.
        for (int i = 0; i < 40 && !isNone(); ++i) {
            rig.Turn(1);
            rig.Frame();
        }
        ASSERT_TRUE(isNone());
        EXPECT_EQ(rig.SoftKeys(), (std::vector<std::string>{"", "", "", "BACK"}));
        rig.Key(back);
        rig.Frame();
        EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
        rig.Reset();
        // The page reopens on the row it was left on, so without this the second pass could start
        // on the "None" row the first one found.
        G.modview_selection = 2;
        G.modview_offset = 0;
    }
}

TEST_F(ModViewTest, IntStepsAndTheEnumChooserWrap)
{
    Open();
    // MATH 2's header is at 80 + 6 = 86, and its operator is the fifth row below it: 91.
    Select(92 - 6 + 5);  // MATH 2's operator row (int row 0)
    ASSERT_EQ(Row().type, isIParam);
    ASSERT_EQ(Row().objType, isMATH);
    Parameters& p = *Row().params;
    const int n = static_cast<int>(p.iParamsEnums[0].size());
    ASSERT_EQ(n, 8);
    // Starts on the last choice, index 7, so that a single step forward has to wrap to 0. The
    // chooser then shows seven of the eight choices, which puts its window at 8 - 7 = 1.
    p.iParamsLocalConstants[0] = n - 1;
    Do("MODVIEW_Set");
    EXPECT_EQ(G.iedit_offset, 1) << "choices 2 to 8";
    EXPECT_TRUE(rig.Drawn("Change Setting"));
    Do("LEMIVAL_Next 1");
    EXPECT_EQ(p.iParamsLocalConstants[0], 0);
    EXPECT_EQ(G.iedit_offset, 0);
    EXPECT_EQ(G.lem_modSourceChanged, 1);
    Do("LEM_Close");
    EXPECT_EQ(rig.Encoder(), "MODVIEW_Next/MODVIEW_Prev");
    Do("MODVIEW_IPrev");
    EXPECT_EQ(p.iParamsLocalConstants[0], n - 1);
    Do("MODVIEW_INext");
    EXPECT_EQ(p.iParamsLocalConstants[0], 0);
}

TEST_F(ModViewTest, ValueMultiplierAndInputSteps)
{
    Open();
    Select(2);  // LFO 1's first float row
    Parameters& p = *Row().params;
    // Just below the upper limit: one step reaches 1.0 and the next must stay there, as float
    // values clamp where the int choices wrap.
    p.fParamsLocalConstants[0] = 0.98f;
    Do("MODVIEW_FSet");
    EXPECT_TRUE(rig.Drawn("Parameter Values"));
    EXPECT_TRUE(rig.Drawn("ENTER FINE"));
    Do("LEMFVAL_Next 1");
    EXPECT_FLOAT_EQ(p.fParamsLocalConstants[0], 1.0f);
    Do("LEMFVAL_Next 1");
    EXPECT_FLOAT_EQ(p.fParamsLocalConstants[0], 1.0f);
    // While key 10 is held the editor takes fine steps, here 1.0 to 0.99. It is released right
    // after the step so that later commands run without it.
    rig.KeyHold(10, true);
    Do("LEMFVAL_Prev -1");
    rig.KeyHold(10, false);
    EXPECT_NEAR(p.fParamsLocalConstants[0], 0.99f, 1e-5);
    Do("LEM_Close");

    Select(81);  // MATH 1's first input
    Parameters& m = *Row().params;
    m.fParams_max[0] = 0.02f;
    Do("MMOD_Mult");
    EXPECT_TRUE(rig.Drawn("CHANGE MULT"));
    Do("MMODMult_Prev -1");
    EXPECT_FLOAT_EQ(m.fParams_max[0], 0.0f);
    Do("MMOD_Close");
    const std::vector<std::string>& list = G.MATRIX->modList;
    // Starts from the last source so that one quick step forward wraps to the first and one back
    // returns to the last.
    m.SetFModMap(0, list.back());
    Do("MODVIEW_QuickChange 1");
    Do("MODVIEW_QuickNext 1");
    EXPECT_EQ(m.fParamsModNames[0], list.front());
    Do("MODVIEW_QuickPrev -1");
    EXPECT_EQ(m.fParamsModNames[0], list.back());
    Do("MODVIEW_QuickChange 0");
    Do("MODVIEW_MInput");
    EXPECT_TRUE(rig.Drawn("Select Input"));
    // With the last source selected the list shows its final six entries, hence size - 6.
    EXPECT_EQ(G.mod_offset, static_cast<int>(list.size()) - 6);
    EXPECT_EQ(rig.Encoder(), "PMOD_Next/PMOD_Prev");
    // The same command is sent four times and cycles through the mappings, so the labels must stay
    // in this order.
    for (const char* label : {"Invert Val", "UpDown Val", "DownUp Val", "1:1 Val"}) {
        Do("MMOD_ValMap");
        EXPECT_TRUE(rig.Drawn(label)) << label;
    }
    Do("MMOD_Close");
    m.SetFModMap(0, "None");
}

TEST_F(ModViewTest, OutputBarsSideTabsAndHeaders)
{
    Open();
    G.MODS->GetMOD("LFO 3")->globalOverride = 1;
    Do("STATE_ModView");
    Open();
    // The header text is made when the list is built on opening. The flag can therefore be cleared
    // here, before any check, and the header still reads OVERRIDE.
    G.MODS->GetMOD("LFO 3")->globalOverride = 0;
    Select(15);
    EXPECT_TRUE(rig.Drawn("LFO 3 (OVERRIDE)"));
    for (const char* tab : {"L", "E", "M"})
        EXPECT_TRUE(rig.Drawn(tab)) << tab;
    // Compares the low 24 bits with a reference pixel of the title bar at x 200; the mask and the
    // modulo both drop the top byte.
    auto titleRed = [&](int x) { return (rig.Panel(x, 8) & 0xFFFFFFu) == rig.Panel(200, 8) % 0x1000000u; };
    for (int x : {220, 234, 238, 244, 248, 254})
        EXPECT_FALSE(titleRed(x)) << x;
    // The gaps around the three side tabs: left of the first, between neighbours and right of the
    // last.
    for (int x : {218, 236, 246, 256})
        EXPECT_TRUE(titleRed(x)) << x;
}

TEST_F(ModViewTest, RandomPageLabelsFollowTheSelectionAndLeaveTheMarkAlone)
{
    Open();
    Select(64);  // ENV 2's first row
    Do("MODVIEW_Random");
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/RANDOM");
    auto keys = rig.SoftKeys();
    EXPECT_EQ(keys[0], "RAND ENV2");
    EXPECT_EQ(keys[1], "RAND ENVs");
    EXPECT_EQ(keys[2], "RAND ALL");
    // 64 + 17 is 81 before any header is skipped, and MATH 1's header at 80 is passed on the way,
    // so the walk ends beyond MATH 1's first row.
    for (int i = 0; i < 17; ++i)
        Do("MODVIEW_Next 1");
    EXPECT_EQ(Row().objType, isMATH);
    keys = rig.SoftKeys();
    EXPECT_EQ(keys[0], "RAND MATH1");
    EXPECT_EQ(keys[1], "RAND MATHs");
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/RANDOM") << "the page stays on top";

    std::vector<std::pair<int, int>> before;
    for (const std::string& name : G.MODS->GetMODNames()) {
        Mod* m = G.MODS->GetMOD(name);
        before.emplace_back(m->iParamsLocalConstants[0], static_cast<int>(m->fParamsLocalConstants[0] * 1000));
    }
    Do("MODVIEW_RandAll");
    // Randomising does not count as an edit, whereas a step in the int chooser sets this mark.
    EXPECT_EQ(G.lem_modSourceChanged, 0);
    int changed = 0;
    size_t k = 0;
    for (const std::string& name : G.MODS->GetMODNames()) {
        Mod* m = G.MODS->GetMOD(name);
        // Pairs by position, so GetMODNames must return the same order in both loops.
        changed += before[k++] != std::make_pair(m->iParamsLocalConstants[0],
                                                 static_cast<int>(m->fParamsLocalConstants[0] * 1000));
        if (name.rfind("LFO", 0) == 0) {
            EXPECT_LT(m->iParamsLocalConstants[0], 5) << name << ": never None";
        }
    }
    // Not every modulator is required to differ, because a random draw can hit the old value
    // again.
    EXPECT_GE(changed, 12);
    Do("MODVIEW_RandClose");
    rig.Frame();
    EXPECT_EQ(rig.Stack().back(), "MODVIEW/MATH{F}") << "the row-kind page of the row moved to";
    EXPECT_EQ(rig.Encoder(), "MODVIEW_Next/MODVIEW_Prev");
}

TEST_F(ModViewTest, ActionsListTheMotionEntriesInOrder)
{
    Do("STATE_Actions");
    const auto header = std::find_if(G.elt.begin(), G.elt.end(),
                                     [](const EListItem& r) { return r.isHeader && r.funcDesc == "MOTION"; });
    // Has to be fatal: without the header, the loop below would start past the end of the list.
    ASSERT_NE(header, G.elt.end());
    std::vector<std::string> ids;
    for (auto it = header + 1; it != G.elt.end() && !it->isHeader; ++it)
        ids.push_back(it->funcID);
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids.front(), "MOTION_Invert 0");
    EXPECT_EQ(ids.back(), "MOTION_Stop");
}

} // namespace

// An idle envelope's preview: an AD envelope rises over int(39 * rise) pixels to one dashed
// line at its peak; an AR envelope rises over int(27 * rise) pixels and holds a 23-pixel top
// between two dashed lines.
TEST_F(ModViewTest, EnvelopePreviewsPlaceTheirDashedLinesBySlope)
{
    Open();
    int header = -1;
    for (size_t i = 0; i < G.mlt.size(); ++i)
        if (G.mlt[i].type == isHeader && G.mlt[i].text == "ENV 1")
            header = static_cast<int>(i);
    ASSERT_GE(header, 0);
    ENV* env = G.MODS->GetENV(0);
    ASSERT_NE(env, nullptr);
    std::vector<float> savedF;
    std::vector<int> savedI;
    {
        // Copies the envelope's parameters before the first change. The fatal checks are all made
        // before that change too, so a failed one leaves nothing to restore.
        std::lock_guard<std::recursive_mutex> lock(env->paramsMtx);
        savedF = env->local_fParams;
        savedI = env->local_iParams;
        ASSERT_GE(savedF.size(), 2u);
        ASSERT_GE(savedI.size(), 1u);
    }
    // The largest of the three colour bytes, which makes the test independent of the line's colour
    // and of the byte order.
    auto bright = [&](int x, int y) {
        const uint32_t p = rig.Panel(x, y);
        return std::max({p & 0xFFu, (p >> 8) & 0xFFu, (p >> 16) & 0xFFu});
    };
    // The columns of the plot where a dashed line runs: lit, dark, lit down the dash pattern.
    auto dashColumns = [&](int type, float rise, float fall) {
        {
            std::lock_guard<std::recursive_mutex> lock(env->paramsMtx);
            env->local_iParams[0] = type;
            env->local_fParams[0] = rise;
            env->local_fParams[1] = fall;
            env->state = 0;
        }
        Select(header);
        double y = -1;
        for (const DrawnText& t : rig.Text())
            if (t.text == "ENV 1")
                y = t.y;
        std::vector<int> cols;
        // ASSERT macros need a void function and this lambda returns a vector, so the failure is
        // recorded by hand and an empty result returned.
        if (y < 0) {
            ADD_FAILURE() << "no ENV 1 header drawn";
            return cols;
        }
        const int t = static_cast<int>(y) + 10;
        // Samples two dashes and the gap between them. A solid vertical line fails at the dark
        // sample, and a curve crossing the column does not light both outer ones.
        for (int x = 222; x < 300; ++x)
            if (bright(x, t + 25) > 60 && bright(x, t + 28) < 30 && bright(x, t + 31) > 60)
                cols.push_back(x);
        return cols;
    };
    struct Case {
        int type;
        float rise;
        std::vector<std::vector<int>> lines;  // each dashed line's two columns
    } cases[] = {
        {0, 1.0f, {{259, 260}}},             // AD: peak after 39 pixels
        {0, 0.5f, {{239, 240}}},             // AD: after 19
        {1, 1.0f, {{248, 249}, {269, 270}}}, // AR: rise of 27, then the 23-pixel top
    };
    for (const Case& c : cases) {
        const std::vector<int> cols = dashColumns(c.type, c.rise, 1.0f);
        std::vector<int> allowed;
        // Checks both directions: each expected line must be found in at least one of its two
        // columns, and the loop after this one rejects a dashed column anywhere else.
        for (const auto& l : c.lines) {
            std::vector<int> part;
            for (int x : cols)
                if (std::find(l.begin(), l.end(), x) != l.end())
                    part.push_back(x);
            EXPECT_FALSE(part.empty()) << "type " << c.type << " rise " << c.rise << ": no dashed line at "
                                       << *l.begin();
            allowed.insert(allowed.end(), l.begin(), l.end());
        }
        for (int x : cols)
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), x), allowed.end())
                << "type " << c.type << " rise " << c.rise << ": a dashed line at " << x;
    }
    std::lock_guard<std::recursive_mutex> lock(env->paramsMtx);
    env->local_fParams = savedF;
    env->local_iParams = savedI;
}
