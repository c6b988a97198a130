// The parameter pages in the menu rig: the list's row states and navigation, the editors'
// steps and limits, the CV source and setting choosers' windows, the file chooser with its
// load on the main thread and the live text question, and the edit marks the main page shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "modulation/ModMatrix.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "support/FakeFileSet.h"
#include "support/MenuRig.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

// Drives the parameter pages by command strings through one shared menu rig and checks the results
// in G, EVENTS, NM and the node's own arrays. Do runs a command without drawing, while a frame
// turns the plain PARAMS state into the state of the selected row. A test that acts on a row
// therefore goes Open, Select, then Do. The globals outlive a test, so SetUp puts the selection,
// the edit marks and the fine flags back to known values, and TearDown resets the rig again.
class ParamsTest : public ::testing::Test {
protected:
    MenuRig& rig = MenuRig::Get();
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a rig
        // that reported an error.
        ASSERT_EQ(rig.error, "");
        NM->LoadNodeSet("GEN");
        rig.Reset();
        ASSERT_EQ(NM->CurrentNodeSet(), "GEN");
        // Row 2 is the first one that can be selected: row 0 is the node's title and row 1 the
        // "Files" header.
        G.params_selection = 2;
        G.params_offset = 0;
        // Cleared here so that a 1 seen later comes from the test's own commands.
        G.modSourceChanged = 0;
        // Entry 10 makes the time scale steps fine and entry 50 those of the value editor. A 1
        // left in either would change the step sizes the cases count on.
        EVENTS.hardware_state[10] = 0;
        EVENTS.hardware_state[50] = 0;
        // The marks live on the performance, not in the rig, and there may be no current
        // performance.
        if (auto p = G.PM->Current())
            p->unsavedChanges = 0;
    }
    void TearDown() override
    {
        // Repeated here because a test that ends early does not reach its own line that clears the
        // flag.
        EVENTS.hardware_state[50] = 0;
        rig.Reset();
    }
    // Runs a menu command string now, as the next frame's deferred calls would.
    void Do(const std::string& command)
    {
        rig.Call(command);
        // No frame is drawn, so right after Do the stack still shows what the command itself left,
        // such as PARAMS before it becomes a row state.
        G.RunDeferred();
    }
    // Enters the list and draws its first frame.
    void Open()
    {
        Do("STATE_Params");
        // Without this frame the stack would still end in PARAMS, with no row state above it, and
        // a further STATE_Params would leave the list.
        rig.Frame();
    }
    // back() needs a stack that is not empty; MAIN is still there after the list is left.
    std::string Top() const { return rig.Stack().back(); }
    // Index of the first row of `type` in the list, of the node (or the performance: null).
    int RowOf(alistType type, const Node* node) const
    {
        // Both type and node must match, so a null node finds performance rows and skips a node's
        // rows of the same type.
        for (size_t i = 0; i < G.plt.size(); ++i)
            if (G.plt[i].type == type && G.plt[i].node == node)
                return static_cast<int>(i);
        // Select turns this -1 into a failed assertion before it is used as an index.
        return -1;
    }
    // Selects row `i` of the open list and lets a frame set its row state.
    void Select(int i)
    {
        // A fatal assertion leaves just this helper and the caller goes on with the old selection.
        // A test that must stop there checks the row itself first, as the time scale test does.
        ASSERT_GE(i, 0);
        G.params_selection = i;
        // Keeps the row at most five below the top of the window: row 8 gives offset 3, rows 0 to
        // 5 give 0.
        G.params_offset = std::max(0, i - 5);
        rig.Frame();
    }
    // Looked up on each call, so nothing holds a node pointer across a repeated SetUp.
    Node* Gen() const { return NM->GetNode("GEN1"); }
};

// ------------------------------------------------------------------------ list and states

TEST_F(ParamsTest, FirstFrameTurnsParamsIntoTheRowState)
{
    G.params_selection = 4;  // GEN1: title, "Files", its file set, "Controls", parameter 0
    Do("STATE_Params");
    EXPECT_EQ(Top(), "PARAMS");
    rig.Frame();
    // The row state goes on top of PARAMS and does not replace it. Its name follows the type of
    // the selected row: row 4 is a control, hence CTRLS.
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "PARAMS", "PARAMS/CTRLS"}));
    EXPECT_EQ(rig.Encoder(), "PARAMS_Next/PARAMS_Prev");
    EXPECT_EQ(rig.SoftKeys()[0], "SOURCE");
    // A second STATE_Params enters again above the row state; one before a frame leaves.
    Do("STATE_Params");
    EXPECT_EQ(Top(), "PARAMS");
    Do("STATE_Params");
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    // Leaving must also hand the encoder back, or turning it on the main page would still move the
    // hidden list.
    EXPECT_EQ(rig.Encoder(), "NM_Next_NodeSet/NM_Prev_NodeSet");
}

TEST_F(ParamsTest, TableListsTheNodesThenThePerformance)
{
    Open();
    // Guards the fixed indexes below.
    ASSERT_GE(G.plt.size(), 6u);
    EXPECT_EQ(G.plt[0].text, "GEN1");
    EXPECT_EQ(G.plt[1].text, "Files");
    EXPECT_EQ(Top(), "PARAMS/FILE");
    EXPECT_TRUE(rig.Drawn("GEN1"));
    // Found by its text because its position depends on how many rows the nodes have.
    const auto perf = std::find_if(G.plt.begin(), G.plt.end(), [](const PListItem& r) { return r.text == "PERFORMANCE"; });
    ASSERT_NE(perf, G.plt.end());
    // RowOf(type, nullptr) relies on this to reach the performance's rows.
    EXPECT_EQ(perf->node, nullptr);
    EXPECT_NE(G.plt.back().type, isHeader) << "the last row is a performance setting";
}

TEST_F(ParamsTest, NextMovesOneRowSkippingHeadersPrevAtTheTopOnlyScrolls)
{
    Open();
    ASSERT_EQ(G.params_selection, 2);
    // The number after the command is the count of encoder steps.
    Do("PARAMS_Next 1");
    EXPECT_EQ(G.params_selection, 4) << "one row, over the \"Controls\" header";
    rig.Frame();
    EXPECT_EQ(Top(), "PARAMS/CTRLS");
    Do("PARAMS_Prev -1");
    EXPECT_EQ(G.params_selection, 2);
    // No row above 2 can be selected, so each Prev moves the window instead: 2, 1, 0, then it
    // stays at 0. That is how the title and header above the first row come back into view.
    G.params_offset = 2;
    Do("PARAMS_Prev -1");
    EXPECT_EQ(G.params_selection, 2);
    EXPECT_EQ(G.params_offset, 1);
    Do("PARAMS_Prev -1");
    Do("PARAMS_Prev -1");
    EXPECT_EQ(G.params_offset, 0);
    EXPECT_EQ(G.params_selection, 2);
    // At the end of the table the selection stays on the last row.
    const int last = static_cast<int>(G.plt.size()) - 1;
    // The last row is a setting and not a header, so it is a valid place to stand on.
    G.params_selection = last;
    Do("PARAMS_Next 1");
    EXPECT_EQ(G.params_selection, last);
}

TEST_F(ParamsTest, KeptSelectionBeyondAShorterTableStartsOver)
{
    // A selection kept from a longer table. Both values go back to the starting ones; they are not
    // pulled in to the last row.
    G.params_selection = 500;
    G.params_offset = 495;
    Open();
    EXPECT_EQ(G.params_selection, 2);
    EXPECT_EQ(G.params_offset, 0);
}

TEST_F(ParamsTest, TwoValueSettingGetsTheToggleState)
{
    Open();
    // The performance's settings are Off/On switches.
    const int perfSetting = RowOf(isIParam, nullptr);
    Select(perfSetting);
    // The {T} in the state name marks a setting with two values, which gets the toggle version of
    // the page.
    EXPECT_EQ(Top(), "PARAMS/{T}SETTINGS");
    EXPECT_TRUE(rig.Drawn("PARAMS/SETTINGS")) << "the title drops the marker";
    const int timeRow = RowOf(isTimeScale, Gen());
    // The time scale part runs just when the node has such a row; TimeScaleStepsStopAt99_99
    // insists on one.
    if (timeRow >= 0) {
        Select(timeRow);
        EXPECT_EQ(Top(), "PARAMS/TIMESCALE");
    }
}

// ------------------------------------------------------------------------ editors

TEST_F(ParamsTest, ValueEditorStepsAndLimits)
{
    Open();
    Select(RowOf(isFParam, Gen()));
    // The cases keep pointers into this object's arrays, so the same node must stay in place
    // through the whole test.
    Parameters& p = *Gen();
    // The row's index counts within the parameter arrays, not within the list. Min, max, default,
    // mode, curve and source name share it.
    const int i = G.plt[static_cast<size_t>(G.params_selection)].index;
    Do("PARAM_ValRange");
    EXPECT_EQ(Top(), "PARAMS/CTRLS/VALSET");
    EXPECT_EQ(rig.Encoder(), "PVAL_Next/PVAL_Prev");
    // Mode 0 edits min, 1 max and 2 DEF. A plain step is 0.05 and a fine one 0.01: min 0.48 + 0.05
    // would be 0.53 and is held at the max of 0.50, while DEF goes from 0.9 to 0.95 although max
    // is 0.6.
    struct Case {
        const char* name;
        int mode;
        float min, max, def;
        const char* call;
        bool fine;
        float* field;
        float want;
    } cases[] = {
        {"min up to max", 0, 0.48f, 0.50f, 0.5f, "PVAL_Next 1", false, &p.fParams_min[i], 0.50f},
        {"min at max stays", 0, 0.50f, 0.50f, 0.5f, "PVAL_Next 1", false, &p.fParams_min[i], 0.50f},
        {"max down to min", 1, 0.48f, 0.50f, 0.5f, "PVAL_Prev -1", false, &p.fParams_max[i], 0.48f},
        {"min not below 0", 0, 0.02f, 0.50f, 0.5f, "PVAL_Prev -1", false, &p.fParams_min[i], 0.0f},
        {"max not above 1", 1, 0.0f, 0.98f, 0.5f, "PVAL_Next 1", false, &p.fParams_max[i], 1.0f},
        {"DEF up to 1", 2, 0.0f, 1.0f, 0.98f, "PVAL_Next 1", false, &p.fParamsLocalConstants[i], 1.0f},
        {"DEF fine step", 2, 0.0f, 1.0f, 0.98f, "PVAL_Next 1", true, &p.fParamsLocalConstants[i], 0.99f},
        {"DEF ignores the range", 2, 0.4f, 0.6f, 0.9f, "PVAL_Next 1", false, &p.fParamsLocalConstants[i], 0.95f},
    };
    for (const Case& c : cases) {
        G.pval_edit_mode = c.mode;
        // Each case writes all three values, so none depends on what the one before it left.
        p.fParams_min[i] = c.min;
        p.fParams_max[i] = c.max;
        p.fParamsLocalConstants[i] = c.def;
        EVENTS.hardware_state[50] = c.fine ? 1 : 0;
        // Cleared per case because even a step that changes nothing, such as min already at max,
        // has to set the mark.
        G.modSourceChanged = 0;
        Do(c.call);
        // Compared with a tolerance because the steps are float sums.
        EXPECT_NEAR(*c.field, c.want, 1e-5) << c.name;
        EXPECT_EQ(G.modSourceChanged.load(), 1) << c.name;
    }
    EVENTS.hardware_state[50] = 0;
    // MIN/MAX from DEF edits min, then max, then min; DEFAULT goes back to DEF.
    G.pval_edit_mode = 2;
    Do("PVAL_MinMax");
    EXPECT_EQ(G.pval_edit_mode, 0);
    Do("PVAL_MinMax");
    EXPECT_EQ(G.pval_edit_mode, 1);
    Do("PVAL_MinMax");
    EXPECT_EQ(G.pval_edit_mode, 0);
    Do("PVAL_SetDef");
    EXPECT_EQ(G.pval_edit_mode, 2);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Parameter Values"));
    EXPECT_TRUE(rig.Drawn("Set DEFAULT Value"));
    EXPECT_TRUE(rig.Drawn("ENTER FINE"));
    // DEF is being edited at this point, yet the reset covers min and max as well.
    Do("PVAL_Reset");
    EXPECT_EQ(p.fParams_min[i], 0.0f);
    EXPECT_EQ(p.fParams_max[i], 1.0f);
    EXPECT_EQ(p.fParamsLocalConstants[i], 0.5f);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("0.50"));
    // Closing drops VALSET back to the row state, and the encoder moves the list again.
    Do("PVAL_Close");
    EXPECT_EQ(Top(), "PARAMS/CTRLS");
    EXPECT_EQ(rig.Encoder(), "PARAMS_Next/PARAMS_Prev");
}

TEST_F(ParamsTest, QuickChangeStepsTheDefaultValue)
{
    Open();
    Select(RowOf(isFParam, Gen()));
    const int i = G.plt[static_cast<size_t>(G.params_selection)].index;
    Gen()->fParamsLocalConstants[i] = 0.2f;
    // Starts from min editing, to show that quick change itself switches to DEF.
    G.pval_edit_mode = 0;
    Do("PVAL_QuickChange 1");
    EXPECT_EQ(G.quickChange, 1);
    EXPECT_EQ(G.pval_edit_mode, 2);
    EXPECT_EQ(rig.Encoder(), "PVAL_QuickNext/PVAL_QuickPrev");
    // Goes through the encoder binding checked above instead of Do: 0.2 + 3 x 0.05 = 0.35.
    rig.Turn(3);
    rig.Frame();
    EXPECT_NEAR(Gen()->fParamsLocalConstants[i], 0.35f, 1e-5) << "one step per detent";
    EXPECT_TRUE(rig.Drawn("QUICK CHANGE 0.35"));
    Do("PVAL_QuickChange 0");
    EXPECT_EQ(G.quickChange, 0);
    EXPECT_EQ(rig.Encoder(), "PARAMS_Next/PARAMS_Prev");
}

TEST_F(ParamsTest, TimeScaleStepsStopAt99_99)
{
    Open();
    const int timeRow = RowOf(isTimeScale, Gen());
    // Stops the test here, since a missing row would leave the steps below working on another one.
    ASSERT_GE(timeRow, 0);
    Select(timeRow);
    // A plain step is 1 and a fine one 0.1: 99.5 + 1 is held at 99.99, -99.95 - 0.1 at -99.99, and
    // 1 - 1 gives 0, which is allowed.
    struct Case {
        float start;
        const char* call;
        bool fine;
        float want;
    } cases[] = {{99.5f, "TVAL_QuickNext 1", false, 99.99f},
                 {-99.95f, "TVAL_QuickPrev -1", true, -99.99f},
                 {1.0f, "TVAL_QuickNext 1", true, 1.1f},
                 {1.0f, "TVAL_QuickPrev -1", false, 0.0f}};
    for (const Case& c : cases) {
        Gen()->timeScale = c.start;
        // The fine flag here is entry 10, not entry 50 as in the value editor.
        EVENTS.hardware_state[10] = c.fine ? 1 : 0;
        Do(c.call);
        EXPECT_NEAR(Gen()->timeScale.load(), c.want, 1e-4) << c.start << " " << c.call;
    }
    EVENTS.hardware_state[10] = 0;
    Do("TVAL_Reset");
    EXPECT_EQ(Gen()->timeScale.load(), 1.0f);
    // Compared with the value found instead of a fixed one. Toggling twice also leaves the node as
    // it was.
    const int before = Gen()->decoupleTime.load();
    Do("TMODE_Toggle");
    EXPECT_NE(Gen()->decoupleTime.load(), before);
    Do("TMODE_Toggle");
    EXPECT_EQ(Gen()->decoupleTime.load(), before);
}

TEST_F(ParamsTest, ModeChooserStopsAtItsEndsAndStillMarks)
{
    Open();
    Select(RowOf(isFParam, Gen()));
    const int i = G.plt[static_cast<size_t>(G.params_selection)].index;
    Do("PARAM_ValMode");
    EXPECT_EQ(Top(), "PARAMS/CTRLS/MODE");
    // Mode 4 is the last one, so Next has nowhere to go but must still mark the edit.
    Gen()->fParams_mode[i] = 4;
    Do("PMODE_Next 1");
    EXPECT_EQ(Gen()->fParams_mode[i], 4);
    EXPECT_EQ(G.modSourceChanged.load(), 1);
    Do("PMODE_Prev -1");
    EXPECT_EQ(Gen()->fParams_mode[i], 3);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Set CV Mode"));
    EXPECT_TRUE(rig.Drawn("Use DEF-MOD"));
    // The mode was written straight into the node, so the test puts it back itself.
    Gen()->fParams_mode[i] = 0;
}

TEST_F(ParamsTest, SourceChooserWindowJoystickCurveAndAssignment)
{
    Open();
    Select(RowOf(isFParam, Gen()));
    const int i = G.plt[static_cast<size_t>(G.params_selection)].index;
    const std::vector<std::string>& list = MATRIX.modList;
    const int n = static_cast<int>(list.size());
    // Keeps the cases apart: the last full window starts at n - 6, and with more than 12 sources
    // that is above 6, so opening on source 6 is not limited by the end of the list.
    ASSERT_GT(n, 12);
    // The window holds six sources. Entries 0 to 5 open with offset 0; later ones open on the top
    // row, but not past n - 6. With 20 sources, 6 gives 6, while 17 and 19 both give 14. The last
    // case leaves source 0 assigned, so the chooser opened after the loop starts at the top.
    struct Case {
        int source, offset;
    } cases[] = {{n - 1, n - 6}, {5, 0}, {6, 6}, {n - 3, n - 6}, {0, 0}};
    for (const Case& c : cases) {
        // Assigned by name; opening the chooser has to find the list index from it.
        Gen()->SetFModMap(i, list[static_cast<size_t>(c.source)]);
        Do("PARAM_ModSelect");
        EXPECT_EQ(G.mod_selection, c.source);
        EXPECT_EQ(G.mod_offset, c.offset) << c.source;
        Do("PMOD_Close");
    }
    Do("PARAM_ModSelect");
    EXPECT_EQ(Top(), "PARAMS/CTRLS/MODSEL");
    // At the top with the window at 0: only the mark.
    G.modSourceChanged = 0;
    Do("PMOD_Prev -1");
    EXPECT_EQ(G.mod_selection, 0);
    EXPECT_EQ(G.modSourceChanged.load(), 1);
    // Stepping scrolls no further than needed: entry 7 becomes the bottom row of the six, so the
    // offset is 7 - 5 = 2. Opening, by contrast, puts a late entry on the top row.
    for (int k = 0; k < 7; ++k)
        Do("PMOD_Next 1");
    EXPECT_EQ(G.mod_selection, 7);
    EXPECT_EQ(G.mod_offset, 2);
    Do("PMOD_Set");
    EXPECT_EQ(Gen()->fParamsModNames[i], list[7]);
    // Joystick none -> X -> Y -> none; curve 3 -> 0.
    Gen()->fParamsJoystickMap[i] = 2;
    Do("PMOD_ToggleJoy");
    EXPECT_EQ(Gen()->fParamsJoystickMap[i], 0);
    Gen()->fParams_curve[i] = 3;
    Do("PMOD_ValMap");
    EXPECT_EQ(Gen()->fParams_curve[i], 0);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Select CV Source"));
    EXPECT_TRUE(rig.Drawn("JOY Not Mapped"));
    EXPECT_TRUE(rig.Drawn("1:1 Val"));
    // The page shows at most the first 15 characters of the name.
    EXPECT_TRUE(rig.Drawn("Param Name: " + Gen()->fParamsNames[static_cast<size_t>(i)].substr(0, 15)));
    // Takes the assignment off the node again, as the test made it directly.
    Gen()->SetFModMap(i, "None");
}

TEST_F(ParamsTest, SettingChooserAndWrappingSteps)
{
    Open();
    const int row = RowOf(isIParam, nullptr);
    Select(row);
    // Taken from the row because a performance row has no node to reach its parameters through.
    Parameters& perf = *G.plt[static_cast<size_t>(row)].params;
    const int j = G.plt[static_cast<size_t>(row)].index;
    // The checks below need exactly two values: one step from 1 must wrap to 0, and 1 must be the
    // chooser's end.
    ASSERT_EQ(perf.iParamsEnums[static_cast<size_t>(j)].size(), 2u);
    perf.iParamsLocalConstants[static_cast<size_t>(j)] = 1;  // "On"
    Do("PARAM_INext");
    EXPECT_EQ(perf.iParamsLocalConstants[static_cast<size_t>(j)], 0) << "wraps to Off";
    Do("PARAM_IPrev");
    EXPECT_EQ(perf.iParamsLocalConstants[static_cast<size_t>(j)], 1);
    Do("PARAM_ISetting");
    // The same step as PARAM_INext, but in the chooser it stops at the last value and does not
    // wrap.
    Do("PIVAL_Next 1");
    EXPECT_EQ(perf.iParamsLocalConstants[static_cast<size_t>(j)], 1) << "the chooser stops at the end";
    Do("PIVAL_Close");
    perf.iParamsLocalConstants[static_cast<size_t>(j)] = 0;
}

TEST_F(ParamsTest, PerformanceRowEditShowsPerfOnTheMainPage)
{
    Open();
    const int row = RowOf(isFParam, nullptr);
    ASSERT_GE(row, 0);
    Select(row);
    // Set beforehand to show that the edit adds its own mark and keeps those already there.
    G.PM->Current()->SetChanged(PerfMacros);
    Do("PARAM_ValRange");
    Do("PVAL_Next 1");
    EXPECT_TRUE(G.PM->Current()->CheckChanged(PerfEvents));
    EXPECT_TRUE(G.PM->Current()->CheckChanged(PerfMacros)) << "other marks stay";
    // The PERF mark is drawn on the main page, so the list has to be left before the frame.
    Do("STATE_Return");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("PERF"));
    Do("PVAL_Reset");
}

// ------------------------------------------------------------------------ file chooser

class FileChooserTest : public ParamsTest {
protected:
    // GEN1's shader set, replaced by `names` for the test and put back afterwards.
    std::unique_ptr<FakeFileSet> fake;
    // Belongs to the set the fake stands in for; tests that destroy the fake by hand clear it too.
    FileList* set = nullptr;
    void Fill(const std::vector<std::string>& names, int current)
    {
        fake.reset();  // the set as it was, before the next fake saves it
        fake = std::make_unique<FakeFileSet>(Gen(), 0, names, current);
        set = fake->set;
    }
    void TearDown() override
    {
        // Goes first, so the real file set is back in the node before the base class resets the
        // rig.
        fake.reset();
        // A question a test left unanswered would otherwise still be active in the next one.
        G.currentQuestionActive = 0;
        ParamsTest::TearDown();
    }
    // The chooser opens on the set's current file, so a test that calls Fill does so first.
    void OpenChooser()
    {
        Open();
        Select(RowOf(isFile, Gen()));
        Do("PARAM_FileSelect");
    }
};

TEST_F(FileChooserTest, OpeningWindowAndSteps)
{
    // The window holds seven files, so with 30 the last full one starts at 23. File 28 opens
    // there, 12 on the top row and 6 still fits at offset 0. A current index of -1, no file, opens
    // on entry 0.
    struct Case {
        int current, selection, offset;
    } cases[] = {{28, 28, 23}, {6, 6, 0}, {12, 12, 12}, {-1, 0, 0}};
    for (const Case& c : cases) {
        Fill(FakeFileNames(30), c.current);
        OpenChooser();
        EXPECT_EQ(Top(), "PARAMS/FILE/SELECT");
        EXPECT_EQ(rig.Encoder(), "PFILE_Next/PFILE_Prev");
        EXPECT_EQ(G.file_selection, c.selection) << c.current;
        EXPECT_EQ(G.file_offset, c.offset) << c.current;
        // Run by hand so that each case starts from the real file set and a freshly reset rig.
        TearDown();
        set = nullptr;
        SetUp();
    }
    Fill(FakeFileNames(30), 27);
    OpenChooser();
    // 27 + 5 = 32 is held at the last entry, 29.
    Do("PFILE_Next 5");
    EXPECT_EQ(G.file_selection, 29);
    EXPECT_EQ(G.file_offset, 23);
    Do("PFILE_Next 1");
    EXPECT_EQ(G.file_selection, 29);
    Do("PFILE_Prev -40");
    EXPECT_EQ(G.file_selection, 0);
    EXPECT_EQ(G.file_offset, 0);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Select " + G.file_type + " File"));
    Do("PFILE_Close");
    EXPECT_EQ(Top(), "PARAMS/FILE");
}

// The system's DejaVu font names, which differ in the middle and at the end, in the chooser's
// rows: each row fits the box, the selected one shows its whole name and no two read the same.
TEST_F(FileChooserTest, LongNamesStayApartInTheRows)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/fonts/truetype/dejavu"))
        if (e.path().extension() == ".ttf")
            names.push_back(e.path().stem().string());
    // Directory order is unspecified, and the checks compare rows with names by index.
    std::sort(names.begin(), names.end());
    // Ten names are more than the seven rows shown, so the walk has to scroll.
    ASSERT_GE(names.size(), 10u);
    Fill(names, 0);
    OpenChooser();
    // Keyed by list index, so a row drawn in several frames counts once.
    std::map<int, std::string> rows;  // list index -> text
    // The walk to the end and one step back, so the last row is seen unselected too.
    for (size_t step = 0; step <= names.size(); ++step) {
        rig.Frame();
        int k = 0;
        // Row texts start at x 105. The counter turns their drawing order into a list index, and
        // other texts are skipped.
        for (const DrawnText& t : rig.Text())
            if (t.x == 105) {
                const int index = G.file_offset + k++;
                EXPECT_LE(t.right, 295) << t.text << " runs past the row";
                if (index == G.file_selection)
                    EXPECT_EQ(t.text, names[static_cast<size_t>(index)]) << "the selected row's whole name";
                else
                    rows[index] = t.text;
            }
        // With 10 names, nine Next steps reach the last row, the tenth frame draws it selected,
        // and after one Prev the eleventh draws it unselected.
        Do(step + 1 < names.size() ? "PFILE_Next 1" : "PFILE_Prev -1");
    }
    // Each name must have been seen unselected, otherwise the search for equal rows would miss
    // some.
    ASSERT_EQ(rows.size(), names.size());
    std::set<std::string> seen;
    for (const auto& row : rows)
        EXPECT_TRUE(seen.insert(row.second).second) << names[static_cast<size_t>(row.first)] << " reads as another: "
                                                    << row.second;
}

TEST_F(FileChooserTest, LetterJumpMovesByFirstLetters)
{
    // Already sorted, with the first letters leaving gaps at B, C and D.
    Fill({"2d", "apple", "avocado", "echo", "edge", "fig"}, 0);
    OpenChooser();
    Do("PFILE_Jump 1");
    EXPECT_EQ(G.jumpActive, 1);
    EXPECT_EQ(G.jumpPointer, 0) << "a digit files under '#'";
    EXPECT_EQ(rig.Encoder(), "FILE_JumpNext/FILE_JumpPrev");
    Do("FILE_JumpNext 1");
    EXPECT_EQ(G.jumpChars[static_cast<size_t>(G.jumpPointer)], 'A');
    EXPECT_EQ(G.file_selection, 1);
    Do("FILE_JumpNext 1");
    EXPECT_EQ(G.jumpChars[static_cast<size_t>(G.jumpPointer)], 'B');
    EXPECT_EQ(G.file_selection, 1) << "no B file: the selection stays";
    // Three places on from 'B' is 'E'; the selection goes to the first of its two files, echo at
    // index 3.
    Do("FILE_JumpNext 3");
    EXPECT_EQ(G.file_selection, 3) << "'E'";
    // Held at 'Z', place 26 with '#' as place 0, so 22 steps back land on place 4, 'D'.
    Do("FILE_JumpNext 40");
    EXPECT_EQ(G.jumpChars[static_cast<size_t>(G.jumpPointer)], 'Z');
    Do("FILE_JumpPrev -22");  // 'D': the first letter from there with files is 'E'
    EXPECT_EQ(G.jumpChars[static_cast<size_t>(G.jumpPointer)], 'D');
    EXPECT_EQ(G.file_selection, 3);
    Do("PFILE_Jump 0");
    EXPECT_EQ(G.jumpActive, 0);
    EXPECT_EQ(rig.Encoder(), "PFILE_Next/PFILE_Prev");
}

TEST_F(FileChooserTest, LoadPrintsTheSelectionAndRunsOnTheMainThread)
{
    FileList* fl = Gen()->FileSet(0);
    // Runs on GEN1's real set, which needs four files for index 3 to exist.
    ASSERT_GE(fl->fileList.size(), 4u);
    // A known start: three steps from 0 give the 3 printed below.
    fl->SetCurrentFile("GEN1", 0);
    OpenChooser();
    Do("PFILE_Next 3");
    ::testing::internal::CaptureStdout();
    Do("PFILE_Load");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FILE SELECTION 3\n");
    EXPECT_EQ(rig.Jobs(), 1u);
    EXPECT_EQ(fl->GetCurrentIndex("GEN1"), 0) << "nothing loads before the main loop";
    // Runs the queued job, which makes the selection the current file.
    rig.Main();
    EXPECT_EQ(fl->GetCurrentIndex("GEN1"), 3);
    fl->SetCurrentFile("GEN1", 0);
}

TEST_F(FileChooserTest, LiveTextQuestionHasThreeAnswersForALiveEntry)
{
    // A selected entry beginning with L1; brings a third answer. A plain text or an empty set
    // gives two.
    struct Case {
        std::vector<std::string> names;
        int answers;
    } cases[] = {{{"L1;Hello", "poem"}, 3}, {{"poem", "story"}, 2}, {{}, 2}};
    for (const Case& c : cases) {
        Fill(c.names, c.names.empty() ? -1 : 0);
        OpenChooser();
        // Cleared so that the question checked below is the one this command asks.
        G.currentQuestionActive = 0;
        Do("PFILE_LiveSelect");
        ASSERT_EQ(rig.Question(), std::vector<std::string>{"Select Live Text Action"});
        int answers = 0;
        {
            // The answers are read under their mutex, and the block releases it before TearDown
            // runs.
            std::lock_guard<std::mutex> lock(G.QUESTION_MTX);
            for (const std::string& a : G.currentQuestionAnswers)
                answers += !a.empty();
            EXPECT_EQ(G.currentQuestionAnswers[0], "ADD LTEXT");
        }
        EXPECT_EQ(answers, c.answers) << (c.names.empty() ? "empty set" : c.names[0]);
        TearDown();
        set = nullptr;
        SetUp();
    }
}

}  // namespace
