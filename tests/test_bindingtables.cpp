// The binding editor tables: the function lists with their bindings, adding and removing
// bindings, the per-input lists and their capture, natural order and the add list, the
// parameter list, and edits racing the main thread's dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "support/GraphFixture.h"

namespace {

using Strings = std::vector<std::string>;

// A private event system with a few registered functions and a fake graph.
class BindingTablesTest : public ::testing::Test {
protected:
    EventSystem ev;
    TableGraph graph;
    std::vector<std::string> calls;

    void SetUp() override
    {
        Fn("STATES", "GEN1", "GEN1_Hold", "Hold");
        Fn("ACTIONS", "GEN1", "GEN1_Next", "Next File");
        Fn("ACTIONS", "GEN2", "GEN2_Next", "Next File");
        Fn("ACTIONS", "IMG1", "IMG1_Next", "Next File");
        Fn("ACTIONS", "OUT", "OUT_Flip", "Flip");
        Fn("ACTIONS", "PERF", "PRESET_Load 3", "Load PRESET 3");
        Fn("ACTIONS", "NODE SET", "NM_Next_NodeSet", "Next Node Set");
        // The source returns a copy of graph as it is when a table asks for it, so a test may
        // change graph at any point after SetUp. The first argument names the owner.
        ev.SetGraphSource(this, [this] { return graph; });
    }

    void Fn(const std::string& cls, const std::string& cat, const std::string& name, const std::string& desc)
    {
        ev.addFuncInfo(cls, cat, name, name, desc);
        // The info entry keeps the whole name, the callable only the part before the blank:
        // PRESET_Load 3 is registered as PRESET_Load. Without a blank, find returns npos and
        // substr keeps everything.
        const std::string fn = name.substr(0, name.find(' '));
        ev.AddFunc(fn, [this, fn] { calls.push_back(fn); }, 0);
        ev.AddFunc1Arg(fn, [this, fn](const std::string& a) { calls.push_back(fn + "(" + a + ")"); }, 0);
    }

    // The same four nodes exist in each graph and active picks from them, so IMG1 can exist
    // without being active. A selected name counts only if it is active too.
    void Graph(const Strings& active, const Strings& selected = {})
    {
        graph = TableGraph();
        graph.nodeNames = {"GEN1", "GEN2", "IMG1", "OUT"};
        for (const std::string& n : active) {
            TableNode t;
            t.name = n;
            t.selected = std::find(selected.begin(), selected.end(), n) != selected.end();
            graph.active.push_back(t);
        }
    }

    // The first index is the level, 1 for press and 0 for release; the second is the input. Both
    // helpers return the live list without a lock, so use them only while no other thread works on
    // the tables.
    Strings& Press(EventSystem::BindingTable& t, int i) { return t[1][i]; }
    Strings& Release(EventSystem::BindingTable& t, int i) { return t[0][i]; }

    // The titles of the headers and the function names of a function list, in order.
    static Strings Rows(const EListTable& t)
    {
        Strings out;
        for (const EListItem& r : t)
            out.push_back(r.isHeader ? "[" + r.funcDesc + "]" : r.funcID);
        return out;
    }
    // The result points into t, so the caller has to keep the table in a variable for as long as
    // it uses the row; nullptr means no such function.
    static const EListItem* Row(const EListTable& t, const std::string& funcID)
    {
        for (const EListItem& r : t)
            if (!r.isHeader && r.funcID == funcID)
                return &r;
        return nullptr;
    }
};

// ------------------------------------------------------------------------ add and remove

TEST_F(BindingTablesTest, StateBindingAddsPressAndReleaseOnceAndRemovesBoth)
{
    Graph({"GEN1", "OUT"});
    ev.TableAddMap("STATES", "gate", 1, "GEN1_Hold");
    // Adding the same binding twice leaves one entry in each list. The name is given without a
    // level; the table appends 1 for the press and 0 for the release.
    ev.TableAddMap("STATES", "gate", 1, "GEN1_Hold");
    EXPECT_EQ(Press(ev.gate_table, 1), Strings{"GEN1_Hold 1"});
    EXPECT_EQ(Release(ev.gate_table, 1), Strings{"GEN1_Hold 0"});

    // The binding reaches the function both ways through the gate.
    ev.gate_event(1, 1);
    ev.gate_event(1, 0);
    EXPECT_EQ(calls, (Strings{"GEN1_Hold(1)", "GEN1_Hold(0)"}));

    EListTable t = ev.GetASTable("STATES");
    const EListItem* row = Row(t, "GEN1_Hold");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->gate, std::vector<int>{1});
    EXPECT_EQ(row->mapCnt, 1);

    // The 0 is a position in row->gate, not a gate number: row->gate[0] is 1, so gate 1 loses its
    // binding.
    ev.TableRemoveMap("STATES", "gate", 0, *row);
    EXPECT_TRUE(Press(ev.gate_table, 1).empty());
    EXPECT_TRUE(Release(ev.gate_table, 1).empty());
}

TEST_F(BindingTablesTest, ActionBindingsAndTheirRemoval)
{
    Graph({"GEN1", "OUT"});
    ev.TableAddMap("ACTIONS", "midi", 60, "GEN1_Next");
    ev.TableAddMap("ACTIONS", "keyboard", 'a', "GEN1_Next");
    ev.TableAddMap("ACTIONS", "gate", 0, "GEN1_Next");
    ev.TableAddMap("ACTIONS", "midi", 60, "OUT_Flip");
    // Unknown types and inputs outside a table change nothing.
    ev.TableAddMap("ACTIONS", "pedal", 0, "GEN1_Next");
    ev.TableAddMap("ACTIONS", "gate", 3, "GEN1_Next");
    ev.TableAddMap("ACTIONS", "midi", -1, "GEN1_Next");
    EXPECT_EQ(Press(ev.midi_table, 60), (Strings{"GEN1_Next", "OUT_Flip"}));
    EXPECT_TRUE(Release(ev.midi_table, 60).empty()) << "an action has no release binding";

    EListTable t = ev.GetASTable("ACTIONS");
    const EListItem* row = Row(t, "GEN1_Next");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->midi, std::vector<int>{60});
    EXPECT_EQ(row->keyboard, std::vector<int>{'a'});
    EXPECT_EQ(row->gate, std::vector<int>{0});
    EXPECT_EQ(row->mapCnt, 3);

    // A stale position or another class removes nothing.
    ev.TableRemoveMap("ACTIONS", "midi", 1, *row);
    ev.TableRemoveMap("SYSTEM", "midi", 0, *row);
    EXPECT_EQ(Press(ev.midi_table, 60).size(), 2u);

    ev.TableRemoveAllMaps("ACTIONS", *row);
    EXPECT_EQ(Press(ev.midi_table, 60), Strings{"OUT_Flip"});
    EXPECT_TRUE(Press(ev.keyboard_table, 'a').empty());
    EXPECT_TRUE(Press(ev.gate_table, 0).empty());
}

TEST_F(BindingTablesTest, RowsCountEveryMatchingEntryAndIgnoreReleaseLists)
{
    Graph({"GEN1", "OUT"});
    // An entry matches if it is the function's name, alone or followed by a blank and an argument.
    // GEN1_Next and GEN1_Next 5 both count for gate 2, GEN1_NextX does not. The release entry on
    // gate 1 would add a 1 to row->gate if it were counted.
    ev.gate_table[1][2] = {"GEN1_Next", "GEN1_Next 5", "GEN1_NextX"};
    ev.gate_table[0][1] = {"GEN1_Next"};
    EListTable t = ev.GetASTable("ACTIONS");
    const EListItem* row = Row(t, "GEN1_Next");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->gate, (std::vector<int>{2, 2}));
    EXPECT_EQ(row->mapCnt, 2);
}

// ------------------------------------------------------------------------ function list order

TEST_F(BindingTablesTest, FunctionListFollowsTheGraphAndSelection)
{
    struct Case {
        Strings active, selected;
        Strings rows;
    } cases[] = {
        // Active nodes in name order, OUT after them, then the categories that are no node.
        {{"GEN2", "GEN1", "OUT"},
         {},
         {"[NODE: GEN1]", "GEN1_Next", "[NODE: GEN2]", "GEN2_Next", "[NODE: OUT]", "OUT_Flip", "[NODE SET]",
          "NM_Next_NodeSet", "[PERF]", "PRESET_Load 3"}},
        // A selection keeps only the selected nodes; OUT stays.
        {{"GEN1", "GEN2", "OUT"},
         {"GEN2"},
         {"[NODE: GEN2]", "GEN2_Next", "[NODE: OUT]", "OUT_Flip", "[NODE SET]", "NM_Next_NodeSet", "[PERF]",
          "PRESET_Load 3"}},
        // IMG1 exists but is not active: left out, never listed as a plain category.
        {{"OUT"}, {}, {"[NODE: OUT]", "OUT_Flip", "[NODE SET]", "NM_Next_NodeSet", "[PERF]", "PRESET_Load 3"}},
    };
    for (const Case& c : cases) {
        Graph(c.active, c.selected);
        EXPECT_EQ(Rows(ev.GetASTable("ACTIONS")), c.rows);
    }
    EXPECT_TRUE(ev.GetASTable("NOCLASS").empty());
}

// ------------------------------------------------------------------------ per-input lists

TEST_F(BindingTablesTest, PerInputListsShowEveryInputAndLabelledCommands)
{
    ev.AddFunc("Bare", [] {}, 0);  // registered without a descriptive entry
    ev.TableAddMap("STATES", "midi", 61, "GEN1_Hold");
    ev.TableAddMap("ACTIONS", "midi", 61, "Bare");
    ev.TableAddMap("ACTIONS", "midi", 61, "PRESET_Load 3");

    MMListTable t = ev.GetMMTable("MIDI");
    int headers = 0;
    std::vector<const MMListItem*> items;
    for (const MMListItem& r : t) {
        if (r.type == isHeaderMM)
            ++headers;
        else
            items.push_back(&r);
    }
    EXPECT_EQ(headers, 128);
    ASSERT_EQ(items.size(), 2u) << "the command without a descriptive entry is not listed";
    EXPECT_EQ(items[0]->index, 61);
    EXPECT_EQ(items[0]->isState, 1);
    EXPECT_EQ(items[0]->group, "GEN1");
    EXPECT_EQ(items[0]->desc, "Hold");
    // A state is listed by its press command only; the release has no row of its own, and a
    // capture derives it from isState.
    EXPECT_EQ(items[0]->command, "GEN1_Hold 1");
    EXPECT_EQ(items[1]->isState, 0);
    EXPECT_EQ(items[1]->command, "PRESET_Load 3");
    // Row number and note agree only up to the first bound note: notes 0 to 60 have one header
    // each, so t[61] is the header of note 61. After it the two items shift the rows.
    EXPECT_EQ(t[61].group, "C#3");

    // Capturing the list unchanged keeps every listed binding, the STATES release included,
    // and removes the one it did not list.
    ev.CaptureMMTable("MIDI", t);
    EXPECT_EQ(Press(ev.midi_table, 61), (Strings{"GEN1_Hold 1", "PRESET_Load 3"}));
    EXPECT_EQ(Release(ev.midi_table, 61), Strings{"GEN1_Hold 0"});
}

TEST_F(BindingTablesTest, InputNamesOfGatesAndKeys)
{
    MMListTable gates = ev.GetMMTable("GATE");
    ASSERT_EQ(gates.size(), 3u);
    EXPECT_EQ(gates[0].group, "G1");
    EXPECT_EQ(gates[2].group, "G3");

    // Keys: the character codes of the key map only, each once, ascending.
    MMListTable keys = ev.GetMMTable("KB");
    std::vector<int> codes;
    for (const MMListItem& r : keys)
        codes.push_back(r.index);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 'A'), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0), codes.end());
    for (const MMListItem& r : keys) {
        if (r.index == 27) {
            EXPECT_EQ(r.group, "ESC");
        }
    }

    // The per-input lists take the type as GATE, KB or MIDI, while TableAddMap takes gate,
    // keyboard or midi. The wrong set of names gives an empty list here.
    EXPECT_TRUE(ev.GetMMTable("gate").empty());
}

TEST_F(BindingTablesTest, CaptureRewritesTheTableFromTheEditedList)
{
    ev.gate_table[1][0] = {"GEN1_Next"};
    ev.gate_table[0][0] = {"OUT_Flip"};  // a release entry of no STATES function
    // Gate 2 gets no header in the edited list. A capture replaces the whole table, so this
    // binding has to go too.
    ev.gate_table[1][2] = {"GEN2_Next"};
    MMListTable edited;
    auto header = [](int i) {
        MMListItem h;
        h.type = isHeaderMM;
        h.index = i;
        return h;
    };
    // Sets no index, as a capture places an item by the last header above it.
    auto item = [](const std::string& cmd, int isState) {
        MMListItem r;
        r.type = isItemMM;
        r.command = cmd;
        r.isState = isState;
        return r;
    };
    edited.push_back(item("OUT_Flip", 0));  // before any header: goes nowhere
    edited.push_back(header(0));
    edited.push_back(header(1));
    // Only the press command is in the list; isState 1 makes the capture write GEN1_Hold 0 into
    // the release list of gate 1 as well.
    edited.push_back(item("GEN1_Hold 1", 1));
    edited.push_back(item("GEN2_Next", 0));
    edited.push_back(header(7));  // not an input of the table
    // Dropped, not added to gate 1: a header outside the table also ends the group before it.
    edited.push_back(item("GEN1_Next", 0));
    ev.CaptureMMTable("GATE", edited);

    EXPECT_TRUE(Press(ev.gate_table, 0).empty());
    EXPECT_TRUE(Release(ev.gate_table, 0).empty()) << "release entries of actions are gone after a capture";
    EXPECT_EQ(Press(ev.gate_table, 1), (Strings{"GEN1_Hold 1", "GEN2_Next"}));
    EXPECT_EQ(Release(ev.gate_table, 1), Strings{"GEN1_Hold 0"});
    EXPECT_TRUE(Press(ev.gate_table, 2).empty());

    ev.CaptureMMTable("NONE", edited);  // an unknown type changes nothing
    EXPECT_EQ(Press(ev.gate_table, 1).size(), 2u);
}

// ------------------------------------------------------------------------ natural order and add list

TEST(CompareNat, NaturalOrder)
{
    // compareNat returns 1 if its first argument sorts before the second and 0 otherwise. Each
    // pair is tried both ways round; 0 both ways means equal rank, while 1 both ways would break a
    // sort. LFO 2 comes before LFO 10 because 2 < 10, where plain text order would compare the
    // characters 2 and 1.
    struct Case {
        const char *a, *b;
        int aFirst, bFirst;
    } cases[] = {
        {"LFO 2", "LFO 10", 1, 0},
        {"9x", "a", 1, 0},
        {"abc", "ABD", 1, 0},
        {"ab", "abc", 1, 0},
        {"a", "B", 1, 0},
        {"abc", "abc", 0, 0},
        {"", "", 0, 0},
        {"", "a", 1, 0},
        {"x007", "x7", 0, 0},   // equal numbers, equal rests
        {"x07b", "x7a", 0, 1},  // equal numbers: the rests decide
        {"n99999999999999999999999", "n100000000000000000000000", 1, 0},  // longer than any integer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventSystem::compareNat(c.a, c.b), c.aFirst) << c.a << " / " << c.b;
        EXPECT_EQ(EventSystem::compareNat(c.b, c.a), c.bFirst) << c.b << " / " << c.a;
    }
}

TEST(AddList, DisplayLines)
{
    // 30 characters: the first 24, "...", the class letter.
    EXPECT_EQ(EventSystem::AddListLine("CATEGORY", "twenty-one characters", false), "CATEGORY:twenty-one char...A");
    // 10 characters: padded with 17 blanks.
    EXPECT_EQ(EventSystem::AddListLine("GEN1", "Hold!", true), "GEN1:Hold!" + std::string(17, ' ') + "S");
    EXPECT_EQ(EventSystem::AddListLine("NODE SET", "Next", false).substr(0, 8), "NS:Next ");
    for (const char* desc : {"", "x", "exactly nineteen ch", "exactly nineteen chr", "much longer than the limit here"})
        EXPECT_EQ(EventSystem::AddListLine("CAT", desc, false).size(), 28u) << desc;
}

TEST_F(BindingTablesTest, AddListIsSortedJumpIndexedAndShared)
{
    Fn("ACTIONS", "LFO 10", "LFO10_Go", "Go");
    Fn("ACTIONS", "LFO 2", "LFO2_Go", "Go");
    Fn("ACTIONS", "3D", "3D_Spin", "Spin");
    Fn("STATES", "GEN1", "GEN1_Freeze", "Freeze");
    Fn("SYSTEM", "GEN1", "GEN1_Hidden", "not offered");

    // The first call builds the list, so the functions have to be registered by now. Held by
    // reference, because the address is compared further down.
    const MMListTable& list = ev.GetASList();
    Strings lines;
    // Cuts the padding and the class letter off the end by dropping blanks, A, S and dots. A
    // description that itself ends in one of these would be shortened too.
    for (const MMListItem& r : list)
        lines.push_back(r.desc2.substr(0, r.desc2.find_last_not_of(" AS.") + 1));
    EXPECT_EQ(lines, (Strings{"3D:Spin", "GEN1:Freeze", "GEN1:Hold", "GEN1:Next File", "GEN2:Next File",
                              "IMG1:Next File", "LFO 2:Go", "LFO 10:Go", "NS:Next Node Set", "OUT:Flip",
                              "PERF:Load PRESET 3"}));
    EXPECT_EQ(list[1].command, "GEN1_Freeze 1");
    EXPECT_EQ(list[1].isState, 1);
    EXPECT_EQ(list[3].command, "GEN1_Next");
    EXPECT_EQ(ev.mmjumpIndex, (std::map<char, int>{{'#', 0}, {'G', 1}, {'I', 5}, {'L', 6}, {'N', 8}, {'O', 9}, {'P', 10}}));

    // Built once: a later registration does not change the shared list.
    Fn("ACTIONS", "AAA", "AAA_Go", "Go");
    EXPECT_EQ(&ev.GetASList(), &list);
    EXPECT_EQ(list.size(), lines.size());
}

// ------------------------------------------------------------------------ parameter list

TEST_F(BindingTablesTest, ParameterListRowsOfANodeAndThePerformance)
{
    // Only its address matters: it is both the owner that DropPerformanceSource asks for and the
    // params pointer the rows must carry. There is no Parameters object behind it, so nothing may
    // read through that pointer.
    int perfTables = 0;
    auto perf = std::make_shared<int>(0);
    graph = TableGraph();
    TableNode gen;
    gen.name = "GEN1";
    gen.fileSetCnt = 2;
    gen.fParamCount = 3;
    gen.iParamCount = 1;
    gen.globalOverride = 1;
    gen.usesTimeScale = 1;
    TableNode out;
    out.name = "OUT";
    TableNode mix;
    mix.name = "MIX1";
    graph.active = {gen, mix, out};
    // Captures by reference, so the source itself holds no share of perf. The count checked below
    // is the test's own share plus one for each of the six performance rows, 14 to 19.
    ev.SetPerformanceSource(&perfTables, [&] {
        TablePerformance t;
        t.hold = perf;
        t.params = reinterpret_cast<Parameters*>(&perfTables);
        t.fParamCount = 1;
        t.iParamCount = 2;
        return t;
    });

    PListTable t = ev.GetParamsTable();
    Strings rows;
    // Each row becomes type:index:isOverride, plus its text if it has one. fParamCount 3 gives
    // 2:0:1 to 2:2:1 under GEN1, and iParamCount 2 gives 3:0:0 and 3:1:0 under PERFORMANCE.
    for (const PListItem& r : t)
        rows.push_back(std::to_string(r.type) + ":" + std::to_string(r.index) + ":" + std::to_string(r.isOverride) +
                       (r.text.empty() ? "" : ":" + r.text));
    EXPECT_EQ(rows, (Strings{"0:0:0:GEN1", "0:1:0:Files", "1:0:0", "1:1:0", "0:1:1:Controls (OVERRIDE)", "2:0:1",
                             "2:1:1", "2:2:1", "0:1:0:Settings", "3:0:0", "4:0:0", "5:0:0",
                             "0:0:0:MIX1", "0:1:0:Settings",
                             "0:0:0:PERFORMANCE", "0:1:0:Controls", "2:0:0", "0:1:0:Settings", "3:0:0", "3:1:0"}));
    EXPECT_EQ(t[14].params, nullptr);
    EXPECT_EQ(t[16].params, reinterpret_cast<Parameters*>(&perfTables));
    EXPECT_EQ(t[16].node, nullptr);
    // The rows keep the performance alive while the list exists.
    EXPECT_EQ(perf.use_count(), 1 + 6);

    // Only the owner drops a source.
    ev.DropPerformanceSource(this);
    EXPECT_EQ(ev.GetParamsTable().size(), t.size());
    ev.DropPerformanceSource(&perfTables);
    // The title PERFORMANCE stays without its source: 14 node rows + 1 = 15.
    EXPECT_EQ(ev.GetParamsTable().size(), 15u);
}

class ParamsTableGraphTest : public GraphTest {};

TEST_F(ParamsTableGraphTest, NodeMasterListsActiveOrSelectedNodes)
{
    Build("<l name=\"A\"><nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"OUT\">0</nc>"
          "<nc f=\"OUT\" t=\"RENDER\">0</nc></l>");
    // Keeps the titles, which have index 0, and skips section headers such as Settings, which have
    // index 1. It reads the global EVENTS, where the node master offers its graph.
    auto nodeHeaders = [] {
        Strings out;
        for (const PListItem& r : EVENTS.GetParamsTable())
            if (r.type == isHeader && r.index == 0)
                out.push_back(r.text);
        return out;
    };
    EXPECT_EQ(nodeHeaders(), (Strings{"GEN1", "EFX1", "PERFORMANCE"}));
    nm->GetNode("EFX1")->selected = 1;
    EXPECT_EQ(nodeHeaders(), (Strings{"EFX1", "PERFORMANCE"}));
    for (const PListItem& r : EVENTS.GetParamsTable())
        if (r.node) {
            EXPECT_EQ(r.node, nm->GetNode("EFX1"));
            // The cast to the base class can change the address, so params is compared with the
            // converted pointer and not with the node's own.
            EXPECT_EQ(r.params, static_cast<Parameters*>(nm->GetNode("EFX1")));
        }
    nm->GetNode("EFX1")->selected = 0;

    // Gone with its node master.
    nm.reset();
    // The node master has to withdraw its source from EVENTS when it is destroyed; otherwise this
    // call would go into a dead object.
    EXPECT_EQ(nodeHeaders(), Strings{"PERFORMANCE"});
}

// ------------------------------------------------------------------------ edits against dispatch

TEST_F(BindingTablesTest, BindingRemovedWhileItsListRunsFinishesTheList)
{
    Graph({"GEN1", "GEN2", "OUT"});
    // The first function of the gate's list unbinds everything on the gate, the way the
    // binding page does while the main loop dispatches that gate.
    ev.AddFunc("Unbind", [this] {
        calls.push_back("Unbind");
        MMListTable none;
        // Runs inside gate_event, on the same thread, and clears the very list being run. Dispatch
        // therefore has to work from a copy and must not hold a non-recursive table lock while a
        // function runs.
        ev.CaptureMMTable("GATE", none);
    }, 0);
    ev.gate_table[1][0] = {"Unbind", "GEN1_Next", "GEN2_Next"};
    ev.gate_event(0, 1);
    EXPECT_EQ(calls, (Strings{"Unbind", "GEN1_Next", "GEN2_Next"}));
    EXPECT_TRUE(Press(ev.gate_table, 0).empty());
}

TEST_F(BindingTablesTest, EditsRaceDispatchSafely)
{
    Graph({"GEN1", "OUT"});
    std::atomic<bool> stop{false};
    std::atomic<int> dispatched{0};
    // Dispatches without pause while this thread edits. Destroying a std::thread before join ends
    // the program, so no fatal assertion may return from the test between here and join().
    std::thread mainLoop([&] {
        while (!stop) {
            ev.gate_event(0, 1);
            ev.gate_event(0, 0);
            ev.midi_event(60, 1);
            ++dispatched;
        }
    });
    std::atomic<int> ran{0};
    ev.AddFunc1Arg("GEN1_Hold", [&](const std::string&) { ++ran; }, 0);
    ev.AddFunc("GEN1_Next", [&] { ++ran; }, 0);
    // Goes on until both hold, 300 rounds done and 50 dispatches made, so the two threads overlap
    // even if the other one starts late.
    for (int i = 0; i < 300 || dispatched < 50; ++i) {
        ev.TableAddMap("STATES", "gate", 0, "GEN1_Hold");
        ev.TableAddMap("ACTIONS", "midi", 60, "GEN1_Next");
        EListTable t = ev.GetASTable("STATES");
        if (const EListItem* row = Row(t, "GEN1_Hold"))
            ev.TableRemoveAllMaps("STATES", *row);
        ev.CaptureMMTable("MIDI", ev.GetMMTable("MIDI"));
        // Clears the notes in rounds 0, 3, 6 and so on; the rounds between leave GEN1_Next bound,
        // so that the other thread also has something to run.
        if (i % 3 == 0)
            ev.CaptureMMTable("MIDI", {});
    }
    stop = true;
    mainLoop.join();
    EXPECT_GT(dispatched.load(), 0);
}

}  // namespace
