// The mod matrix pages in the menu rig: the page tree, the CC change with its limits and its
// routing, MIDI learn in the CC editor, the input monitor, the command lists of the gates,
// notes and keys with delete, move and add, and the reference sheet on the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/EventSystem.h"
#include "core/Utils.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "platform/Paths.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "support/TextLayout.h"
#include "ui/GUI.h"

namespace {

// Fixture for the mod matrix pages. Tests run menu commands by name with Do, then compare what the
// rig drew with the state in G and EVENTS, both of which live outside the fixture and so are put
// in a known state before each test.
class ModMatTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        // Stops here if the base set-up failed, so the lines below do not run on a half-built rig.
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        EVENTS.ClearUserSettings();
        EVENTS.midiCCSend = nullptr;
        G.modmat_listen_midi = 1;
        // Comes last, so a flag seen later by Unsaved was raised by the test and not by the
        // set-up.
        ClearUnsaved();
    }
    void TearDown() override
    {
        // Runs after a failed test too, so an editor left open does not leave its learn target to
        // the next test.
        EVENTS.midiCCSend = nullptr;
        rig.Reset();
    }
    // The number as the row shows it, which is kept apart from the one the matrix stores. A row
    // outside the list throws.
    int CCOfRow(int row) const { return G.CCRows().at(static_cast<size_t>(row)).currentValue; }
    std::string SlotOfRow(int row) const { return G.CCRows().at(static_cast<size_t>(row)).modName; }
    // Goes to the matrix by slot name, past the menu, and so does not raise the unsaved flag.
    void SetRowCC(int row, int cc) { G.MATRIX->SetCCAssignment(SlotOfRow(row), cc); }
    // Without a current performance the answer is false.
    bool Unsaved(PerfChangedFlag flag) const
    {
        auto p = G.PM->Current();
        return p && p->CheckChanged(flag);
    }
    // Call it from outside the mod matrix pages: STATE_ModMat opens the tree from the root but
    // closes it when already inside.
    void OpenCC()
    {
        Do("STATE_ModMat");
        Do("MODMAT_SelectCCMatrix");
        ASSERT_EQ(rig.Stack().back(), "MODMAT/CC");
    }
    // Has the same precondition as OpenCC. It ends on the list of gates with the first header, G1,
    // selected.
    void OpenGates()
    {
        Do("STATE_ModMat");
        Do("MODMAT_SelectGMatrix");
    }
};

TEST_F(ModMatTest, LeavingFromAnyPageOfTheTreeReturnsToTheRoot)
{
    for (const char* sub : {"MODMAT_SelectCCMatrix", "MODMAT_SelectGMatrix"}) {
        Do("STATE_ModMat");
        Do(sub);
        // Goes one page deeper on the CC side, so leaving is tried from the editor as well as from
        // a list.
        if (std::string(sub) == "MODMAT_SelectCCMatrix")
            Do("MODMAT_ModParamSelect");
        // More than two means the root, the monitor page and at least one page above it.
        ASSERT_GT(rig.Stack().size(), 2u) << sub;
        Do("STATE_ModMat");
        EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"}) << sub;
        EXPECT_EQ(rig.Encoder(), "NM_Next_NodeSet/NM_Prev_NodeSet") << sub;
    }
    // One level back from the slot list shows the monitor without an encoder.
    OpenCC();
    Do("MODMAT_Back");
    EXPECT_EQ(rig.Stack().back(), "MODMAT");
    // The rig joins the two encoder commands with a slash, so a slash alone means both are empty.
    EXPECT_EQ(rig.Encoder(), "/");
    EXPECT_TRUE(rig.Drawn("GATE Monitor:"));
    EXPECT_TRUE(rig.Drawn("  CC Monitor:"));
}

TEST_F(ModMatTest, CCChangeHoldsBothEndsOfTheRange)
{
    // The sign of the argument sets the direction and both limits hold for either command: 125 + 5
    // = 130 is held at 127, and QuickNext with -4 from 1 gives -3, held at 0. An argument that is
    // no number changes nothing.
    struct Case {
        int from;
        const char* command;
        int to;
    } cases[] = {
        {125, "MODMAT_QuickNext 5", 127}, {2, "MODMAT_QuickPrev -5", 0},  {10, "MODMAT_QuickNext 3", 13},
        {10, "MODMAT_QuickPrev -3", 7},   {1, "MODMAT_QuickNext -4", 0},  {126, "MODMAT_QuickPrev 9", 127},
        {10, "MODMATCC_Next 2", 12},      {10, "MODMAT_QuickNext x", 10},
    };
    OpenCC();
    for (const Case& c : cases) {
        // Each case sets its own start, so none depends on the result of the one before.
        SetRowCC(0, c.from);
        Do(c.command);
        EXPECT_EQ(CCOfRow(0), c.to) << c.command << " from " << c.from;
        EXPECT_EQ(G.MATRIX->GetCCAssignment(SlotOfRow(0)), c.to) << "stored VAL follows";
    }
}

TEST_F(ModMatTest, ACCChangeMovesTheRoutingAndMarksTheModMatrix)
{
    OpenCC();
    SetRowCC(0, 4);
    // Keeps the second row clear of 4 and 9, the two numbers sent below.
    SetRowCC(1, 60);
    Do("MODMAT_QuickNext 5");
    EXPECT_EQ(CCOfRow(0), 9);
    EXPECT_TRUE(Unsaved(PerfModMatrix));
    float* cell = G.MATRIX->GetModPointer(SlotOfRow(0));
    // The half is a marker: had CC 4 still been routed here, its 127 would have turned the cell
    // into 1.0, as CC 9 does afterwards.
    CellStore(cell, 0.5f);
    rig.CC(4, 127);
    EXPECT_FLOAT_EQ(CellLoad(cell), 0.5f) << "the old number no longer drives the slot";
    rig.CC(9, 127);
    EXPECT_FLOAT_EQ(CellLoad(cell), 1.0f);
}

TEST_F(ModMatTest, IncPrevNumbersFromTheRowAbove)
{
    OpenCC();
    // The row above plus one is 128, past the range, and the expected result for the second row is
    // 0: this command wraps round where the encoder stops at 127.
    SetRowCC(0, 127);
    SetRowCC(1, 30);
    Do("MODMAT_IncPrev");
    EXPECT_EQ(CCOfRow(0), 127) << "nothing on the first row";
    EXPECT_FALSE(Unsaved(PerfModMatrix));
    Do("MODMAT_Next 1");
    Do("MODMAT_IncPrev");
    EXPECT_EQ(CCOfRow(1), 0);
    EXPECT_TRUE(Unsaved(PerfModMatrix));
}

TEST_F(ModMatTest, SlotListWindowFollowsTheSelection)
{
    OpenCC();
    // Ten rows fit. Row 12 with offset 3 is the tenth of them, so a step to 13 has to pull the
    // offset to 4.
    G.modmat_selection = 12;
    G.modmat_offset = 3;
    Do("MODMAT_Next 1");
    EXPECT_EQ(G.modmat_selection, 13);
    EXPECT_EQ(G.modmat_offset, 4);
    G.modmat_selection = 0;
    G.modmat_offset = 0;
    Do("MODMAT_Prev -1");
    EXPECT_EQ(G.modmat_selection, 0);
    EXPECT_EQ(G.modmat_offset, 0);
    // Row 31 is the last slot, and 22 + 9 = 31 puts it at the bottom of the window; one more step
    // must not leave the list.
    G.modmat_selection = 31;
    G.modmat_offset = 22;
    Do("MODMAT_Next 1");
    EXPECT_EQ(G.modmat_selection, 31);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn(SlotOfRow(31)));
}

TEST_F(ModMatTest, EditorLearnsTheNextControlChangeWithinAFrame)
{
    OpenCC();
    SetRowCC(0, 10);
    Do("MODMAT_ModParamSelect");
    ASSERT_EQ(rig.Stack().back(), "MODMAT/CC CHANGE");
    EXPECT_EQ(rig.Encoder(), "MODMATCC_Next/MODMATCC_Prev");
    EXPECT_TRUE(rig.Drawn("Set MIDI Slot CC"));
    EXPECT_TRUE(rig.Drawn("Using MIDI Detect"));
    EXPECT_TRUE(rig.Drawn("10"));
    // The controller number, 74, is what gets learned, not its value of 64.
    rig.CC(74, 64);
    rig.Frame();
    EXPECT_EQ(CCOfRow(0), 74);
    // The slot is checked after one frame and the drawn text after a second, so the frame that
    // takes the number in need not be the one that shows it.
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("74"));

    // Learning off: the encoder moves the slot, received numbers wait for learning to return.
    Do("MODMAT_CCIgnoreMidi");
    EXPECT_TRUE(rig.Drawn("Ignoring MIDI Detect"));
    Do("MODMATCC_Prev -3");
    EXPECT_EQ(CCOfRow(0), 71);
    // Not applied while learning is off, yet not lost: once learning is back on, the next frame
    // takes 20 without it being sent again.
    rig.CC(20, 1);
    rig.Frame();
    EXPECT_EQ(CCOfRow(0), 71);
    Do("MODMAT_CCListenMidi");
    rig.Frame();
    EXPECT_EQ(CCOfRow(0), 20);

    Do("MODMAT_ParamClose");
    EXPECT_EQ(rig.Stack().back(), "MODMAT/CC");
    // Closing the editor clears the learn target, which is why the CC 5 sent next changes no slot.
    EXPECT_EQ(EVENTS.midiCCSend.load(), nullptr);
    rig.CC(5, 1);
    rig.Frame();
    EXPECT_EQ(CCOfRow(0), 20) << "closed: nothing learns";
}

TEST_F(ModMatTest, MonitorHighlightsANewEventForFiveFrames)
{
    EVENTS.queue_gateDown.push(0);  // pressed while another page is shown
    // Three frames pass on the root page first; they must not use up the highlight before the
    // monitor is on show.
    rig.Main();
    rig.Frame(3);
    Do("STATE_ModMat");
    // Looks for G1 at the x of the monitor's values, where cyan marks a new event. A missing text
    // is reported as a failure, so it cannot pass for a plain colour.
    auto highlighted = [&] {
        for (const DrawnText& t : rig.Text())
            if (t.text == "G1" && t.x == 130)
                return t.r == 0 && t.g == 1 && t.b == 1;
        ADD_FAILURE() << "no gate value drawn";
        return false;
    };
    int frames = 0;
    // Looks before it draws, so the first look is at what opening the page drew. Eight looks are
    // more than five, so a highlight that never ended would count 8 and fail.
    for (int f = 0; f < 8; ++f, rig.Frame())
        frames += highlighted();
    EXPECT_EQ(frames, 5);
}

TEST_F(ModMatTest, GateListWithoutBindingsShowsTheThreeControls)
{
    // The headers come from the controls, not from the bindings, so an empty table still leaves
    // rows to add commands to.
    OpenGates();
    rig.Frame();
    EXPECT_EQ(rig.Stack().back(), "MODMAT/CONTROL");
    for (const char* g : {"G1", "G2", "G3"})
        EXPECT_TRUE(rig.Drawn(g)) << g;
    EXPECT_EQ(rig.Encoder(), "MODMAT_MMNext/MODMAT_MMPrev");
}

// The gate list with an envelope trigger, reached through the panel: the longest category,
// "ENVELOPE", stays inside its box and keeps its distance from the description, and no label
// touches another.
TEST_F(ModMatTest, CommandListLabelsKeepApart)
{
    // A state is given without a value and stored as a pair: "ENV_Trigger_1 1" for the press and
    // "ENV_Trigger_1 0" for the release. An action is given whole and stored for the press alone.
    EVENTS.TableAddMap("STATES", "gate", 0, "ENV_Trigger_1");
    EVENTS.TableAddMap("ACTIONS", "gate", 0, "LFO_Reset 0");
    rig.Key(39);  // mod matrix
    ASSERT_EQ(rig.Stack().back(), "MODMAT");
    rig.Key(4);  // GATES
    rig.Frame();
    const DrawnText* envelope = nullptr;
    for (const DrawnText& t : rig.Text())
        if (t.text == "ENVELOPE")
            envelope = &t;
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(TouchingTexts(rig.Text()), std::vector<std::string>{});
    // The category's box reaches past the end of the word.
    const int end = static_cast<int>(envelope->x + envelope->w);
    // Reads the pixel two to the right of the word's end and five above its text position. The
    // mask drops the top byte, so just the colour counts, and anything but black is the box.
    EXPECT_NE(rig.Panel(end + 2, static_cast<int>(envelope->y) - 5) & 0xFFFFFFu, 0u);
}

// The add chooser, opened through the panel and walked with the encoder: each row shows its
// whole "<category>:<description>" where it fits and otherwise its start and end around the
// ellipsis (the selected one all of it), never the padding of the list's fixed-width line;
// its type letter stands in a column of its own, clear of the row.
TEST_F(ModMatTest, AddChooserRowsKeepTheirDescriptionAndTypeLetterApart)
{
    rig.Key(39);  // mod matrix
    rig.Key(4);   // GATES
    rig.Key(3);   // ADD
    ASSERT_EQ(rig.Stack().back(), "MODMAT/COMMAND/ADD");
    const MMListTable& list = EVENTS.GetASList();
    ASSERT_GT(list.size(), 8u);
    // The ellipsis in UTF-8 is three bytes long, so the tail of a shortened name starts
    // mark.size() bytes after the place where it was found.
    const std::string mark = "\xE2\x80\xA6";
    size_t seen = 0, cut = 0;
    // The step equals the turn of the encoder at the end of the loop, so step and selection go
    // down the list together.
    for (size_t step = 0; step < list.size(); step += 7) {
        rig.Frame();
        std::vector<DrawnText> rows, letters;
        for (const DrawnText& t : rig.Text()) {
            // Rows are told from letters by position alone: rows start at x 105, and letters stand
            // right of 200 and below the heading.
            if (t.x == 105)
                rows.push_back(t);
            else if (t.x > 200 && t.y > 47 && (t.text == "A" || t.text == "S"))
                letters.push_back(t);
        }
        ASSERT_FALSE(rows.empty());
        // Equal counts are needed before letters[k] is read as the partner of rows[k].
        ASSERT_EQ(letters.size(), rows.size()) << "one type letter a row";
        for (size_t k = 0; k < rows.size(); ++k) {
            const DrawnText& r = rows[k];
            // The k-th row drawn is entry mm_offset + k of the list, since the window starts at
            // the offset.
            const MMListItem& e = list.at(static_cast<size_t>(G.mm_offset) + k);
            const std::string whole = EventSystem::AddListName(e.group, e.desc);
            SCOPED_TRACE(whole + " drawn as " + r.text);
            const size_t at = r.text.find(mark);
            if (static_cast<int>(G.mm_offset + k) == G.mm_selection) {
                EXPECT_EQ(r.text, whole) << "the selected row's whole name";
            } else if (at == std::string::npos) {
                EXPECT_EQ(r.text, whole);
            } else {
                ++cut;
                const std::string head = r.text.substr(0, at), tail = r.text.substr(at + mark.size());
                EXPECT_EQ(whole.compare(0, head.size(), head), 0);
                // Fatal because the subtraction on the next line is unsigned and would wrap if the
                // tail were the longer one.
                ASSERT_LE(tail.size(), whole.size());
                EXPECT_EQ(whole.compare(whole.size() - tail.size(), tail.size(), tail), 0);
                // The last visible character before the ellipsis must lie past the colon. In a
                // name starting "ENVELOPE:" the colon is at index 8, so the head has to reach
                // index 9 or more.
                EXPECT_GT(head.find_last_not_of(' '), whole.find(':')) << "some of the description";
            }
            EXPECT_EQ(letters[k].text, e.isState ? "S" : "A");
            EXPECT_EQ(letters[k].y, r.y);
            // The gap is at least half the text size: a row ending at x 180 in size 16 allows its
            // letter from 188 on.
            EXPECT_GE(letters[k].x, r.right + 0.5 * r.size) << "the letter runs into the row";
            ++seen;
        }
        rig.Turn(7);
    }
    // Counts rows drawn, repeats included, so it is a lower bound on coverage and not a count of
    // different entries.
    EXPECT_GE(seen, list.size());
    // Makes sure the branch for shortened names ran at all.
    EXPECT_GT(cut, 0u) << "the bundled list has names too long for the row";
}

TEST_F(ModMatTest, AddingAStateWritesPressAndRelease)
{
    OpenGates();
    Do("MMODMAT_Add");
    ASSERT_EQ(rig.Stack().back(), "MODMAT/COMMAND/ADD");
    EXPECT_TRUE(rig.Drawn("Add Command"));
    const MMListTable& list = EVENTS.GetASList();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [](const MMListItem& r) { return r.command == "ENV_Trigger_1 1"; });
    ASSERT_NE(it, list.end());
    // Selects the entry directly in place of turning the encoder to it.
    G.mm_selection = static_cast<int>(it - list.begin());
    Do("MMODMAT_AddOk");
    {
        // The first index of the table is 1 for press and 0 for release, the second is the gate.
        // The inner block frees the mutex before the next command runs.
        std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
        EXPECT_EQ(EVENTS.gate_table[1][0], (EventSystem::CommandList{"ENV_Trigger_1 1"}));
        EXPECT_EQ(EVENTS.gate_table[0][0], (EventSystem::CommandList{"ENV_Trigger_1 0"}));
    }
    EXPECT_TRUE(Unsaved(PerfEvents));
    // Three headers and one command make four, although the table now holds two commands for this
    // gate.
    EXPECT_EQ(G.mmlt.size(), 4u) << "a state is listed once";
    EXPECT_EQ(G.mmlt[1].isState, 1);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("S"));

    // The same function twice on one control is refused; on another control it is added.
    Do("MMODMAT_Add");
    // The chooser still stands on the entry picked before, so OK tries the same function again.
    Do("MMODMAT_AddOk");
    EXPECT_EQ(rig.Shown(), "Command Already In List!");
    EXPECT_EQ(rig.Stack().back(), "MODMAT/COMMAND/ADD");
    Do("MMODMAT_AddCancel");
    // Gate 1 takes up two rows, its header and the state, so two steps down land on another
    // control.
    Do("MODMAT_MMNext 1");
    Do("MODMAT_MMNext 1");
    Do("MMODMAT_Add");
    Do("MMODMAT_AddOk");
    EXPECT_EQ(G.mmlt.size(), 5u);
}

TEST_F(ModMatTest, MovingTheOnlyCommandDownBindsItToTheNextGate)
{
    EVENTS.TableAddMap("ACTIONS", "gate", 0, "LFO_Reset 0");
    // Returns a copy made while the lock is held, so the comparison can run without it.
    auto gatePress = [](int g) {
        std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
        return EVENTS.gate_table[1][static_cast<size_t>(g)];
    };
    // Two rows down puts it under G3; cancelling writes nothing.
    OpenGates();
    Do("MODMAT_MMNext 1");
    // The page on top follows the kind of row selected: CONTROL for a header, COMMAND for a
    // command.
    ASSERT_EQ(rig.Stack().back(), "MODMAT/COMMAND");
    Do("MMODMAT_Move");
    EXPECT_TRUE(rig.Drawn("Move Command:"));
    // The list goes from G1, command, G2, G3 to G1, G2, G3, command, which puts the command at
    // index 3.
    Do("MMODMAT_MoveNext 2");
    EXPECT_EQ(rig.Stack().back(), "MODMAT/COMMAND/MOVE") << "the move page stays on top";
    EXPECT_EQ(G.modmat_selection, 3);
    EXPECT_EQ(G.mmlt.back().command, "LFO_Reset 0");
    // Moves change just the list on screen; the table is written by OK, so after a cancel gate 1
    // has its binding as before.
    Do("MMODMAT_AddCancel");
    EXPECT_EQ(gatePress(0), (EventSystem::CommandList{"LFO_Reset 0"}));

    // One row down and OK: gate 2 only.
    Do("STATE_ModMat");
    OpenGates();
    Do("MODMAT_MMNext 1");
    Do("MMODMAT_Move");
    Do("MMODMAT_MovePrev -3");
    // Row 0 has to stay the G1 header: a command above it would belong to no control.
    EXPECT_EQ(G.modmat_selection, 1) << "nothing moves above the first header";
    Do("MMODMAT_MoveNext 1");
    // One row down gave G1, G2, command, G3. A command belongs to the nearest header above it, so
    // OK binds it to gate 2.
    Do("MMODMAT_MoveOk");
    EXPECT_TRUE(gatePress(0).empty());
    EXPECT_EQ(gatePress(1), (EventSystem::CommandList{"LFO_Reset 0"}));
    EXPECT_TRUE(Unsaved(PerfEvents));
}

// Headers never move: MOVE on a control row, by name as any binding may call it, does
// nothing, and the row under it keeps its commands; gate 1 still gates envelope 1.
TEST_F(ModMatTest, MoveOnAControlRowMovesNothing)
{
    EVENTS.TableAddMap("STATES", "gate", 0, "ENV_Trigger_1");
    EVENTS.TableAddMap("ACTIONS", "gate", 1, "LFO_Reset 0");
    rig.Key(39);  // the mod matrix, from the root page
    rig.Frame();
    rig.Key(4);  // its second soft key: the gate list
    rig.Frame();
    ASSERT_EQ(rig.Stack().back(), "MODMAT/CONTROL");
    ASSERT_EQ(G.modmat_selection, 0);
    // Flattens the list for comparison, headers by name and commands indented below them.
    auto rows = [] {
        std::vector<std::string> r;
        for (const MMListItem& row : G.mmlt)
            r.push_back(row.type == isHeaderMM ? row.group : "  " + row.command);
        return r;
    };
    const std::vector<std::string> listed = {"G1", "  ENV_Trigger_1 1", "G2", "  LFO_Reset 0", "G3"};
    ASSERT_EQ(rows(), listed);
    // Move is refused on a header, so the later steps run with no move under way and must leave
    // the list alone as well.
    for (const char* step : {"MMODMAT_Move", "MMODMAT_MoveNext 1", "MMODMAT_MoveNext 3", "MMODMAT_MoveOk"})
        Do(step);
    EXPECT_EQ(rows(), listed);
    EXPECT_EQ(G.modmat_selection, 0);
    {
        std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
        EXPECT_EQ(EVENTS.gate_table[1][0], (EventSystem::CommandList{"ENV_Trigger_1 1"}));
        EXPECT_EQ(EVENTS.gate_table[0][0], (EventSystem::CommandList{"ENV_Trigger_1 0"}));
        EXPECT_EQ(EVENTS.gate_table[1][1], (EventSystem::CommandList{"LFO_Reset 0"}));
    }
    ENV* env = G.MODS->GetENV(0);
    ASSERT_NE(env, nullptr);
    // Checks the binding in use and not just in the table: without its release half the envelope
    // would stay gated.
    rig.Gate(0, true);
    EXPECT_EQ(env->gate, 1);
    rig.Gate(0, false);
    EXPECT_EQ(env->gate, 0);
    EXPECT_EQ(rig.Stack().back(), "MODMAT/CONTROL") << "an OK with no move page open closes nothing";
}

TEST_F(ModMatTest, DeletingTheLastRowKeepsTheSelectionOnTheList)
{
    EVENTS.TableAddMap("ACTIONS", "gate", 2, "LFO_Reset 0");
    OpenGates();
    ASSERT_EQ(G.mmlt.size(), 4u);
    // The list is G1, G2, G3, command, so index 3 is the last row and is past the end once the
    // command is gone.
    G.modmat_selection = 3;
    rig.Frame();
    Do("MMODMAT_Del");
    EXPECT_EQ(rig.Question(), (std::vector<std::string>{"Are you sure you want", "to delete this command?"}));
    // The delete command only asks; this one is the confirmed answer and does the deleting.
    Do("MMODMAT_Del_CB");
    EXPECT_EQ(G.mmlt.size(), 3u);
    EXPECT_EQ(G.modmat_selection, 2);
    {
        std::lock_guard<std::mutex> lock(EVENTS.TABLE_MTX);
        EXPECT_TRUE(EVENTS.gate_table[1][2].empty());
    }
    // The selection is now on the G3 header, where the same command asks about all commands of the
    // control.
    Do("MMODMAT_Del");
    EXPECT_EQ(rig.Question(),
              (std::vector<std::string>{"Are you sure you want", "to delete all commands off", "this control?"}));
    Do("MMODMAT_Del_CB");
    EXPECT_EQ(G.mmlt.size(), 3u) << "a header without commands stays";
}

TEST_F(ModMatTest, SheetListsEveryControlAndTheBindings)
{
    EVENTS.TableAddMap("STATES", "gate", 0, "ENV_Trigger_1");
    OpenGates();
    const int before = G.modmat_selection;
    Do("MODMAT_WriteSheet");
    EXPECT_EQ(G.modmat_type, "GATE") << "the list on show is left alone";
    EXPECT_EQ(G.modmat_selection, before);
    const std::string name = "Mods_" + G.PM->Current()->name + "_reference.txt";
    EXPECT_EQ(rig.Shown(), "Modulator reference:|" + name + "|Saved to SDCard!");
    const std::string sheet = rig.File(name);
    std::istringstream in(sheet);
    std::string line;
    int headings = 0, controls = 0;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
        headings += line.rfind("Modulation Type: ", 0) == 0;
        // Controls are indented by three blanks and commands by six. A command line passes the
        // first test too, so the second has to rule it out.
        controls += line.rfind("   ", 0) == 0 && line.rfind("      ", 0) != 0;
    }
    EXPECT_EQ(headings, 3);
    const std::set<int> keys(EVENTS.validKeys.begin(), EVENTS.validKeys.end());
    // Three gates, 128 notes and each different key. The set drops repeated keys, which would make
    // the expected total too high.
    EXPECT_EQ(controls, 3 + 128 + static_cast<int>(keys.size()));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Modulation Type: GATE");
    EXPECT_EQ(lines[1], "   G1:");
    EXPECT_EQ(lines[2], "      ENVELOPE " + std::string(30, ' ') + "ENV 1 Gate STATE");
    EXPECT_EQ(lines[3], "   G2:") << "the release command has no line";
}

TEST_F(ModMatTest, SheetThatCannotBeWrittenKeepsTheOldOneAndWarns)
{
    const std::string name = "Mods_" + G.PM->Current()->name + "_reference.txt";
    const std::string path = PATHS().onCard(name);
    std::filesystem::remove_all(path);
    // Opening a folder as a file for writing fails whatever the user's rights, which a read-only
    // file would not ensure.
    std::filesystem::create_directories(path);  // a folder where the sheet goes
    testing::internal::CaptureStderr();
    Do("MODMAT_WriteSheet");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(rig.Shown().find("Save failed!"), std::string::npos) << rig.Shown();
    EXPECT_NE(err.find("lumagen: warning: cannot write the modulator reference sheet " + path + "\n"),
              std::string::npos)
        << err;
    // The failed write must not have removed or replaced what stood at that path.
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Clears the path again, since another test writes a sheet whose name is made the same way.
    std::filesystem::remove_all(path);
}

} // namespace
