// The panel keys through the bundled event maps in the menu rig: keys in quick succession act
// on the page the keys before them left, the soft keys act as they are drawn, the soft-key
// page follows the entries, a held quick change keeps its release and its fine step, ENTER
// is the editors' fine modifier, the FILTER grid stays above the soft keys, and the binding
// lists keep their cursor when they shorten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "support/MenuPageTest.h"

namespace {

class PanelKeysTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        NM->LoadNodeSet("GEN");
        rig.Reset();
        G.params_selection = 0;
        G.params_offset = 0;
    }
    void TearDown() override
    {
        for (int k : {9, 10, 50})
            if (EVENTS.hardware_state[k].load())
                rig.KeyHold(k, false);
        MenuPageTest::TearDown();
    }

    // A press and release and the frame that shows what it did.
    void Press(int key)
    {
        rig.Key(key);
        rig.Frame();
    }
    void Hold(int key, bool down)
    {
        rig.KeyHold(key, down);
        rig.Frame();
    }
    void Turn(int detents)
    {
        rig.Turn(detents);
        rig.Frame();
    }
    std::string Top() const { return rig.Stack().back(); }
    // Turns the encoder one detent at a time until `done` (at most `limit` detents).
    bool TurnUntil(const std::function<bool()>& done, int limit = 400)
    {
        for (int i = 0; i < limit && !done(); ++i)
            Turn(1);
        return done();
    }
    const PListItem* ParamsRow() const
    {
        const size_t i = static_cast<size_t>(G.params_selection);
        return i < G.plt.size() ? &G.plt[i] : nullptr;
    }
    bool OnRow(alistType type) const { return ParamsRow() && ParamsRow()->type == type; }
    // The default value of the selected float row.
    float& RowValue() const { return ParamsRow()->params->fParamsLocalConstants[static_cast<size_t>(ParamsRow()->index)]; }
    // Opens the parameter list (key 28) on its first float row.
    void OpenOnFloatRow()
    {
        Press(28);
        ASSERT_TRUE(TurnUntil([&] { return OnRow(isFParam); }));
        ASSERT_EQ(Top(), "PARAMS/CTRLS");
    }
    std::vector<const DrawnText*> DrawnNames(const std::vector<std::string>& names) const
    {
        std::vector<const DrawnText*> out;
        for (const DrawnText& t : rig.Text())
            if (std::find(names.begin(), names.end(), t.text) != names.end())
                out.push_back(&t);
        return out;
    }
};

// ------------------------------------------------------------------------ quick succession

// The display thread runs the page changes later than the main loop dispatches keys (a loaded
// machine): the keys queued behind a page change wait for it, and each acts on its page.
TEST_F(PanelKeysTest, KeysQueuedBehindAPageChangeActOnTheNewPage)
{
    const int preview = G.previewMode.load();
    // SAVE (19), its close key (127: BACK), then the modulator view (14), pressed at once.
    for (int key : {19, 127, 14}) {
        EVENTS.queue_hardwareDown.push(key);
        EVENTS.queue_hardwareUp.push(key);
    }
    for (int round = 0; round < 6; ++round) {
        rig.Main(4);
        rig.Frame();
    }
    const std::vector<std::string> stack = rig.Stack();
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(stack.size() > 1 ? stack[1] : "", "MODVIEW") << "SAVE left open, or the view opened over it";
    EXPECT_EQ(G.previewMode.load(), preview) << "127 acted as the root page's preview key";
    EXPECT_EQ(EVENTS.queue_hardwareDown.size() + EVENTS.queue_hardwareUp.size(), 0u) << "a press was lost";
}

// ------------------------------------------------------------------------ encoder

// A fast turn brings several detents into one menu frame: each counts once, on lists and on
// values alike, so one frame of N detents leaves the page as N frames of one detent do. Each
// page starts where it opens (the root page on the node set GEN).
TEST_F(PanelKeysTest, EveryDetentOfAFastTurnCountsOnce)
{
    const auto systemNumberEditor = [&] {
        Press(41);
        ASSERT_TRUE(TurnUntil([&] { return Top() == "SYSTEM/INT"; }));
        Press(50);  // ADJUST
        ASSERT_EQ(Top(), "SYSTEM/INT/EDIT");
    };
    const auto page = [&](int key) { return [this, key] { Press(key); }; };
    const auto drawn = [&] {
        std::vector<std::string> texts;
        for (const DrawnText& t : rig.Text())
            texts.push_back(t.text + "@" + std::to_string(int(t.x)) + "," + std::to_string(int(t.y)));
        return rig.Stack().back() + ": " + ::testing::PrintToString(texts);
    };
    const auto nodeSet = [&] {
        rig.Main(2);  // the root page's switch runs on the main loop
        return NM->currentNodeSet;
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<std::string()> shown;
        int detents;
    } cases[] = {
        {"SYSTEM list", page(41), drawn, 9},
        {"SAVE slots", page(19), drawn, 11},
        {"SAVE slots back", page(19), drawn, -6},
        {"SYSTEM number editor", systemNumberEditor, drawn, 4},
        {"root page node sets", [] {}, nodeSet, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.open());
        const std::string before = c.shown();
        for (int i = 0; i < std::abs(c.detents); ++i)
            Turn(c.detents > 0 ? 1 : -1);
        const std::string stepped = c.shown();
        EXPECT_NE(stepped, before) << "the turn moved nothing";

        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_NO_FATAL_FAILURE(c.open());
        Turn(c.detents);
        EXPECT_EQ(c.shown(), stepped);
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
}

// ------------------------------------------------------------------------ drawn is what acts

TEST_F(PanelKeysTest, HiddenSaveKeysOnAnEmptySlotDoNothing)
{
    Press(19);
    ASSERT_EQ(Top(), "SAVE");
    ASSERT_EQ(rig.SoftKeys(), (std::vector<std::string>{"ADD PRESET", "", "", ""})) << "an empty slot is chosen";
    Press(9);  // MOVE
    EXPECT_EQ(G.preset_move_mode, 0);
    Press(4);  // INSERT
    Press(8);  // DELETE
    EXPECT_EQ(Top(), "SAVE");
    EXPECT_EQ(rig.Jobs(), 0u);
    EXPECT_TRUE(rig.Question().empty());
}

TEST_F(PanelKeysTest, SaveSlotStepsLeaveAnotherPagesKeysAlone)
{
    Press(30);
    ASSERT_EQ(Top(), "NODESET");
    const std::vector<std::string> keys = rig.SoftKeys();
    ASSERT_EQ(keys, (std::vector<std::string>{"SELECT", "FILTER", "HIDE", "BACK"}));
    for (const char* call : {"SAVE_BankSelect 1", "SAVE_NextPreset 1", "SAVE_PrevPreset -1"}) {
        Do(call);
        EXPECT_EQ(rig.SoftKeys(), keys) << call;
    }
}

TEST_F(PanelKeysTest, FileSetKeyOpensTheSetChooser)
{
    NM->LoadNodeSet("IMG-FX");
    rig.Reset();
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    const size_t img = std::find(active.begin(), active.end(), "IMG1") - active.begin();
    ASSERT_LT(img, 4u);
    ASSERT_GT(NM->GetNode("IMG1")->GetFileListCount(), 1);
    const int selectKeys[] = {1, 2, 11, 12};
    Press(selectKeys[img]);
    Press(29);
    ASSERT_EQ(Top(), "FILE");
    ASSERT_EQ(rig.SoftKeys()[1], "SET");
    Press(4);
    EXPECT_EQ(Top(), "FILE/SET");
    Press(127);
    Press(29);
    Press(selectKeys[img]);
}

// ------------------------------------------------------------------------ soft-key page

TEST_F(PanelKeysTest, SoftKeyPageGoesBackWhenTheEntriesNoLongerReachIt)
{
    // The parameter list: the second page of a float row's keys, then a file row.
    NM->LoadNodeSet("IMG-FX");
    rig.Reset();
    OpenOnFloatRow();
    Press(10);
    ASSERT_EQ(rig.SoftKeys()[0], "BACK");
    ASSERT_TRUE(TurnUntil([&] { return OnRow(isFile); }));
    EXPECT_EQ(Top(), "PARAMS/FILE");
    EXPECT_EQ(rig.SoftKeys(), (std::vector<std::string>{"FILES", "BACK", "", ""}));
    EXPECT_TRUE(rig.Drawn("(1/1)"));
    Press(127);

    // The file hiding pages: NEXT HID on the second page of keys, then BACK.
    Press(30);
    Press(8);   // HIDE
    Press(8);   // FILES
    Press(3);   // a node type
    Press(3);   // a file set
    ASSERT_EQ(Top(), "HIDE/FILE");
    Press(10);
    ASSERT_EQ(rig.SoftKeys()[0], "NEXT HID");
    Press(3);
    Press(127);
    EXPECT_EQ(Top(), "HIDE/FILE/SET");
    EXPECT_EQ(rig.SoftKeys(), (std::vector<std::string>{"SELECT", "BACK", "", ""}));
    EXPECT_TRUE(rig.Drawn("(1/1)"));
}

// ------------------------------------------------------------------------ held keys

// The quick bar's fine step: key 10 held with QUICK; QUICK's release ends the quick change.
TEST_F(PanelKeysTest, QuickChangeTakesTheFineKeyAndEndsOnItsRelease)
{
    OpenOnFloatRow();
    float& value = RowValue();
    value = 0.5f;
    Hold(9, true);
    ASSERT_EQ(G.quickChange, 1);
    Turn(1);
    EXPECT_NEAR(value, 0.55f, 1e-5);
    Hold(10, true);
    EXPECT_EQ(G.menu_offset.load(), 0) << "key 10 paged the soft keys under the held QUICK";
    Turn(1);
    EXPECT_NEAR(value, 0.56f, 1e-5) << "the fine step";
    Hold(10, false);
    Hold(9, false);
    EXPECT_EQ(G.quickChange, 0);
    EXPECT_EQ(rig.Encoder(), "PARAMS_Next/PARAMS_Prev");
    Turn(1);
    EXPECT_NEAR(value, 0.56f, 1e-5) << "the encoder still changed the value";
}

// ENTER held in the editors that draw "ENTER FINE" steps finely and keeps them open.
TEST_F(PanelKeysTest, EnterIsTheFineModifierOfTheValueEditors)
{
    struct Case {
        int key;
        const char* page;
    } cases[] = {{4, "PARAMS/CTRLS/VALSET"}, {8, "PARAMS/CTRLS/MODE"}};
    for (const Case& c : cases) {
        OpenOnFloatRow();
        Press(c.key);
        ASSERT_EQ(Top(), c.page);
        if (c.key == 4)
            G.pval_edit_mode = 2;  // the default value
        RowValue() = 0.5f;
        Hold(50, true);
        EXPECT_EQ(Top(), c.page) << "ENTER closed the editor";
        if (c.key == 4) {
            Turn(1);
            EXPECT_NEAR(RowValue(), 0.51f, 1e-5);
        }
        Hold(50, false);
        EXPECT_EQ(Top(), c.page);
        rig.Reset();
    }
}

// ------------------------------------------------------------------------ FILTER

TEST_F(PanelKeysTest, FilterGridStaysAboveTheSoftKeysAndCountsItsPages)
{
    const std::vector<std::string> names = NM->GetActiveNodeNames();
    ASSERT_GT(names.size(), 16u);
    Press(30);
    Press(4);
    ASSERT_EQ(Top(), "FILTER");
    EXPECT_TRUE(rig.Drawn("(1/1)")) << "key 10 does not page on FILTER";
    const int keysTop = 240 - G.bHeight - G.bOffset;
    std::vector<std::string> seen;
    for (int page = 0; page * 12 < static_cast<int>(names.size()); ++page) {
        for (const DrawnText* t : DrawnNames(names)) {
            if (t->x > 110) {  // the grid, right of the side buttons
                EXPECT_LT(t->y, keysTop) << t->text << " under the soft keys";
                seen.push_back(t->text);
            }
        }
        Press(29);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> all = names;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all) << "every name on one page";
    // The fourth row of keys selects nothing.
    Press(41);
    for (const std::string& n : names)
        EXPECT_EQ(G.FilterState(n), 0) << n;
}

// ------------------------------------------------------------------------ binding lists

TEST_F(PanelKeysTest, BindingListKeepsItsCursorWhenItShortens)
{
    // A node set whose next one has fewer functions.
    for (int i = 0; i < 30; ++i) {
        const size_t here = EVENTS.GetASTable("ACTIONS").size();
        rig.Call("NM_Next_NodeSet1");
        rig.Main();
        if (EVENTS.GetASTable("ACTIONS").size() < here) {
            rig.Call("NM_Prev_NodeSet1");
            rig.Main();
            break;
        }
    }
    G.actions_selection = 1;
    G.actions_offset = 0;
    Press(33);
    ASSERT_EQ(Top(), "ACTIONS");
    // The last function of the list.
    int last = -1;
    ASSERT_TRUE(TurnUntil([&] {
        const int s = *G.as_selection;
        const bool end = s == last;
        last = s;
        return end;
    }));
    const size_t rows = G.elt.size();
    Press(4);  // ADD GATE
    ASSERT_EQ(Top(), "ACTIONS/ADD");
    // Gate 3 is pressed to choose it; the bundled map also steps the node set on it.
    EVENTS.queue_gateDown.push(2);
    rig.Main();
    EVENTS.queue_gateUp.push(2);
    rig.Main();
    rig.Frame();
    Press(50);  // OK
    ASSERT_EQ(Top(), "ACTIONS");
    ASSERT_LT(G.elt.size(), rows) << "the new node set has fewer functions";
    const EListItem* f = G.SelectedBinding();
    ASSERT_NE(f, nullptr) << "no function row selected";
    EXPECT_GE(*G.as_selection, *G.as_offset);
    EXPECT_LE(*G.as_selection, *G.as_offset + 9);
    // REMOVE acts on the selected row.
    const bool bound = !f->gate.empty() || !f->keyboard.empty() || !f->midi.empty();
    Press(9);
    EXPECT_EQ(Top(), bound ? "ACTIONS/REMOVE" : "ACTIONS");
}

}  // namespace
