// Registry, command strings, deferral to the display thread, event maps, the panel-key rules,
// the input queues and the MIDI ring.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/EventSystem.h"
#include "core/SDCardSetup.h"
#include "core/Utils.h"
#include "hardware/PanelHardware.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "support/GraphFixture.h"
#include "support/SimPanelTest.h"
#include "support/TempDir.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

// A fresh event system wired to its own menu object, with a log of calls.
class EventsTest : public ::testing::Test {
protected:
    EventSystem ev;
    GUI gui;
    TempDir dir{"lumagen-events"};
    std::vector<std::string> calls;

    void SetUp() override
    {
        ev.G = &gui;
        gui.EVENTS = &ev;
        gui.Init();
    }

    // Registers `name` in both forms; each call appends "name" or "name(arg)" to `calls`.
    void Record(const std::string& name, int guiSync = 0)
    {
        ev.AddFunc(name, [this, name] { calls.push_back(name); }, guiSync);
        ev.AddFunc1Arg(name, [this, name](const std::string& a) { calls.push_back(name + "(" + a + ")"); }, guiSync);
    }

    void LoadMap(const std::string& body)
    {
        ASSERT_TRUE(ev.LoadSettings(dir.Write("map.xml", "<event_map>" + body + "</event_map>")));
    }

    void SetPage(const std::string& page)
    {
        std::lock_guard<std::mutex> lock(ev.STATE_MTX);
        ev.state = {"MAIN"};
        if (page != "MAIN")
            ev.state.push_back(page);
    }
};

// ------------------------------------------------------------------------ registry

TEST_F(EventsTest, CommandStringBlankRules)
{
    Record("A");
    struct Case {
        const char* cmd;
        std::vector<std::string> expect;
    } cases[] = {
        {"A", {"A"}},          // no blank: the form without argument
        {"A x", {"A(x)"}},     // one blank: name and argument
        {"A ", {"A()"}},       // one blank and nothing after it: empty argument
        {"A x y", {}},         // two blanks: not run
        {" A", {}},            // empty name is not registered
        {"Unknown", {}},       // unregistered names do nothing
        {"Unknown 3", {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        ev.RunCommand(c.cmd);
        EXPECT_EQ(calls, c.expect) << "command \"" << c.cmd << "\"";
    }
}

TEST_F(EventsTest, FormsAreSeparate)
{
    ev.AddFunc("OnlyPlain", [this] { calls.push_back("plain"); }, 0);
    ev.AddFunc1Arg("OnlyArg", [this](const std::string& a) { calls.push_back("arg " + a); }, 0);
    ev.callFunc("OnlyPlain", "1");
    ev.callFunc("OnlyArg");
    EXPECT_TRUE(calls.empty());
    ev.callFunc("OnlyPlain");
    ev.callFunc("OnlyArg", "1");
    EXPECT_EQ(calls, (std::vector<std::string>{"plain", "arg 1"}));
}

TEST_F(EventsTest, ReRegistrationReplacesAndFlagStays)
{
    ev.AddFunc("F", [this] { calls.push_back("first"); }, 1);
    ev.AddFunc("F", [this] { calls.push_back("second"); }, 0);
    EXPECT_TRUE(ev.IsGuiSync("F"));
    ev.callFunc("F");
    EXPECT_TRUE(calls.empty()) << "a flagged function must not run on the calling thread";
    gui.RunDeferred();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    // A deferred call looks the function up when it runs: it runs in the form registered last.
    calls.clear();
    ev.callFunc("F");
    ev.AddFunc("F", [this] { calls.push_back("third"); }, 0);
    gui.RunDeferred();
    EXPECT_EQ(calls, std::vector<std::string>{"third"});
}

TEST_F(EventsTest, DeferredFunctionsRunOnTheDisplayThread)
{
    std::thread::id ranOn, ranOn1;
    std::string arg;
    ev.AddFunc("Deferred", [&] { ranOn = std::this_thread::get_id(); }, 1);
    ev.AddFunc1Arg("Deferred1", [&](const std::string& a) { ranOn1 = std::this_thread::get_id(); arg = a; }, 1);
    ev.RunCommand("Deferred");
    ev.RunCommand("Deferred1 7");
    EXPECT_EQ(ranOn, std::thread::id());

    std::thread::id display;
    std::thread t([&] {
        display = std::this_thread::get_id();
        gui.RunDeferred();
    });
    t.join();
    EXPECT_EQ(ranOn, display);
    EXPECT_EQ(ranOn1, display);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(arg, "7");
}

TEST_F(EventsTest, DeferredCallThatDefersRunsInALaterFrame)
{
    Record("Inner", 1);
    ev.AddFunc("Outer", [this] { calls.push_back("Outer"); ev.callFunc("Inner"); }, 1);
    ev.callFunc("Outer");
    gui.RunDeferred();
    EXPECT_EQ(calls, std::vector<std::string>{"Outer"});
    gui.RunDeferred();
    EXPECT_EQ(calls, (std::vector<std::string>{"Outer", "Inner"}));
    gui.RunDeferred();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(EventsTest, RegistrationWhileOtherThreadsCall)
{
    // A performance load registers again while the display thread calls: must be race free.
    std::atomic<int> count{0};
    ev.AddFunc("Busy", [&] { ++count; }, 0);
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop)
            ev.RunCommand("Busy");
    });
    for (int i = 0; i < 500 || count < 100; ++i) {
        ev.AddFunc("Busy", [&] { ++count; }, 0);
        ev.addFuncInfo("ACTIONS", "PERF", "B", "Busy " + std::to_string(i), "busy");
    }
    stop = true;
    caller.join();
    EXPECT_GT(count.load(), 0);
}

TEST_F(EventsTest, DescriptiveEntries)
{
    ev.addFuncInfo("STATES", "EFX1", "Byp", "EFX1_Bypass", "Bypass Effect One Now");
    ev.addFuncInfo("ACTIONS", "PERF", "L3", "PRESET_Load 3", "Load Preset 3");
    ev.addFuncInfo("ACTIONS", "NODE SET", "NS1", "NM_NodeSet 1", "Node Set 1");
    ev.addFuncInfo("ACTIONS", "PERF", "L3", "PRESET_Load 3", "second registration");
    ev.addFuncInfo("SYSTEM", "OTHER", "x", "EFX1_Bypass", "another class");

    // A repeated registration changes nothing; a name under two classes is listed under both,
    // and the reverse lookup answers with the first.
    EXPECT_EQ(ev.FuncOrderOf("ACTIONS", "PERF"), std::vector<std::string>{"PRESET_Load 3"});
    EXPECT_EQ(ev.FuncOrderOf("SYSTEM", "OTHER"), std::vector<std::string>{"EFX1_Bypass"});
    EXPECT_EQ(ev.funcReverseLookup["EFX1_Bypass"]->cclass, "STATES");
    EXPECT_EQ(ev.funcInfo["ACTIONS"]["PERF"]["PRESET_Load 3"]->description, "Load Preset 3");

    struct Case {
        const char* cmd;
        int limit;
        const char* catDesc;
        const char* asType;
    } cases[] = {
        {"EFX1_Bypass 1", 0, "EFX1:Bypass Effect One Now", "STATES"},  // the press binding of a STATES function
        {"EFX1_Bypass", 0, "EFX1:Bypass Effect One Now", "STATES"},
        {"EFX1_Bypass 1", 21, "EFX1:Bypass Effect On", "STATES"},
        {"EFX1_Bypass", 3, "EFX", "STA"},
        {"PRESET_Load 3", 0, "PERF:Load Preset 3", ""},  // the long name carries the argument
        {"NM_NodeSet 1", 0, "NS:Node Set 1", ""},
        {"Nothing", 0, "", ""},
        {"Nothing 4", 0, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ev.LongNameCmdToCatDesc(c.cmd, c.limit), c.catDesc) << c.cmd;
        EXPECT_EQ(ev.LongNameCmdToASType(c.cmd, c.limit), c.asType) << c.cmd;
    }
}

TEST(EventSystemSplit, Pieces)
{
    struct Case {
        const char* s;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},
        {"a, b", {"a", " b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventSystem::split(c.s, ','), c.pieces) << "\"" << c.s << "\"";
}

// ------------------------------------------------------------------------ event maps

TEST_F(EventsTest, MidiNoteAndKeysReachTheirBindings)
{
    Record("NoteOn");
    Record("NoteOff");
    Record("First");
    Record("Second");
    Record("GateUp");
    LoadMap(R"(<map type="midi" index="60" detect="1">NoteOn</map>
               <map type="midi" index="60" detect="0">NoteOff</map>
               <map type="keyboard" index="97">First,Second 2</map>
               <map type="gate" index="2" detect="0">GateUp</map>)");

    EXPECT_EQ(ev.midi_event(60, 1), 1);
    EXPECT_EQ(ev.midi_event(60, 0), 1);
    EXPECT_EQ(ev.midi_event(61, 1), 0);
    EXPECT_EQ(ev.keyboard_event(ev.keyMap[30], 1), 1);  // key code 30 is the a key
    EXPECT_EQ(ev.gate_event(2, 0), 1);
    EXPECT_EQ(ev.gate_event(2, 1), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"NoteOn", "NoteOff", "First", "Second(2)", "GateUp"}));

    // Out-of-range inputs are ignored, never indexed.
    EXPECT_EQ(ev.midi_event(128, 1), 0);
    EXPECT_EQ(ev.keyboard_event(-1, 1), 0);
    EXPECT_EQ(ev.gate_event(3, 1), 0);
    EXPECT_EQ(ev.hardware_event(200, 1), 0);
}

TEST_F(EventsTest, MidiLearnTarget)
{
    LearnTarget learned{-1};
    ev.midiSend = &learned;
    ev.midi_event(42, 0);
    EXPECT_EQ(learned.load(), -1) << "a release is not learned";
    ev.midi_event(42, 1);
    EXPECT_EQ(learned.load(), 42);
}

TEST_F(EventsTest, InvalidMapElementsBindNothing)
{
    Record("X");
    LoadMap(R"(<map type="midi" index="5">X</map>
               <map type="midi" index="6" detect="2">X</map>
               <map type="midi" index="128">X</map>
               <map type="midi" index="-1">X</map>
               <map type="gate" index="3">X</map>
               <map type="other" index="1">X</map>
               <map>X</map>)");
    EXPECT_EQ(ev.midi_table[1][5], std::vector<std::string>{"X"}) << "no detect binds the press";
    EXPECT_TRUE(ev.midi_table[0][6].empty());
    EXPECT_TRUE(ev.midi_table[1][6].empty());
    for (int g = 0; g < 3; ++g)
        EXPECT_TRUE(ev.gate_table[1][g].empty());
}

TEST_F(EventsTest, BlankAfterCommaIsKeptWithAWarning)
{
    Record("A");
    Record("B");
    testing::internal::CaptureStderr();
    LoadMap(R"(<map type="midi" index="1">A, B</map>)");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ev.midi_table[1][1], (std::vector<std::string>{"A", " B"}));
    EXPECT_NE(err.find("\" B\""), std::string::npos) << err;
    ev.midi_event(1, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"A"}) << "\" B\" names the empty function";
}

TEST_F(EventsTest, BrokenMapAddsNothing)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ev.LoadSettings(dir.Write("bad.xml", R"(<event_map><map type="midi" index="1">A</map>)")));
    EXPECT_FALSE(ev.LoadSettings(dir.Sub("missing.xml")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad.xml"), std::string::npos);
    EXPECT_TRUE(ev.midi_table[1][1].empty());
}

TEST_F(EventsTest, UserMapReplacesMidiButNotPanelKeys)
{
    Record("DefaultNote");
    Record("UserNote");
    Record("PanelKey");
    LoadMap(R"(<map type="midi" index="10">DefaultNote</map>
               <map type="hardware" index="20" state="MAIN">PanelKey</map>)");
    ev.ClearUserSettings();
    LoadMap(R"(<map type="midi" index="11">UserNote</map>)");
    EXPECT_EQ(ev.midi_event(10, 1), 0);
    EXPECT_EQ(ev.midi_event(11, 1), 1);
    EXPECT_EQ(ev.hardware_event(20, 1), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"UserNote", "PanelKey"}));
}

TEST_F(EventsTest, CalledFunctionMayChangeTheRunningList)
{
    Record("After");
    ev.AddFunc("Clear", [this] { calls.push_back("Clear"); ev.ClearUserSettings(); }, 0);
    LoadMap(R"(<map type="gate" index="0">Clear,After</map>)");
    EXPECT_EQ(ev.gate_event(0, 1), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"Clear", "After"}));
    EXPECT_EQ(ev.gate_event(0, 1), 0);
}

TEST_F(EventsTest, KeyMap)
{
    struct Case {
        int code;
        int ch;
    } cases[] = {{1, 27}, {2, '1'}, {202, '!'}, {13, '='}, {213, '+'}, {14, 8}, {214, 8}, {16, 'q'}, {216, 'Q'},
                 {28, 13}, {30, 'a'}, {230, 'A'}, {40, '\''}, {240, '"'}, {43, '\\'}, {243, '|'}, {53, '/'},
                 {253, '?'}, {55, '*'}, {57, ' '}, {71, '7'}, {83, '.'}, {101, 10}, {103, 255}, {105, 254},
                 {106, 253}, {108, 252}, {29, -1}, {42, -1}, {54, -1}, {56, -1}, {255, -1}, {511, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(ev.keyMap[c.code], c.ch) << "key code " << c.code;
    int mapped = 0;
    for (int v : ev.keyMap)
        mapped += v != -1;
    EXPECT_EQ(static_cast<int>(ev.validKeys.size()), mapped);
    EXPECT_EQ(ev.validKeys.front(), 27);
}

// ------------------------------------------------------------------------ panel keys

class PanelKeyTest : public EventsTest {
protected:
    void SetUp() override
    {
        EventsTest::SetUp();
        for (const char* n : {"S0", "S1", "S2", "S3", "S4", "Hidden", "Quick", "Both", "Def", "Close", "Bound",
                              "Key10", "Main0", "Main4", "MainKey10", "QA", "QB", "QC"})
            Record(n);
        LoadMap(R"(
            <map type="menu" state="PARAMS" name="a">S0</map>
            <map type="menu" state="PARAMS" name="b">S1</map>
            <map type="menu" state="PARAMS" name="c" visible="0">Hidden</map>
            <map type="menu" state="PARAMS" name="d" quick="0">Quick</map>
            <map type="menu" state="PARAMS" name="e" both="1" def="1">Both</map>
            <map type="menu" state="PARAMS" name="f" close="1">Close 9</map>
            <map type="hardware" state="PARAMS" index="8">Bound</map>
            <map type="hardware" state="PARAMS" index="9">Bound</map>
            <map type="hardware" state="PARAMS" index="10">Key10</map>
            <map type="menu" state="MAIN" name="m0">Main0</map>
            <map type="menu" state="MAIN">Main1</map>
            <map type="menu" state="MAIN">Main2</map>
            <map type="menu" state="MAIN">Main3</map>
            <map type="menu" state="MAIN">Main4</map>
            <map type="hardware" state="MAIN" index="10">MainKey10</map>
            <map type="menu" state="PLAIN" def="0">S0</map>
            <map type="hardware" state="PLAIN" index="50">Bound</map>
            <map type="hardware" state="MAIN" index="19">S4</map>)");
        calls.clear();
    }

    void Press(int key) { ev.hardware_event(key, 1); }
    void Release(int key) { ev.hardware_event(key, 0); }
};

TEST_F(PanelKeyTest, QuestionTakesTheAnswerKeysOnly)
{
    gui.InvokeQuestion({"Sure?"}, "Yes", "No", "Later", "QA", "QB");
    SetPage("PARAMS");
    Press(3);
    Release(4);
    Press(14);
    EXPECT_TRUE(calls.empty());
    Press(4);
    Press(8);
    EXPECT_EQ(calls, (std::vector<std::string>{"QA", "QB"}));
    EXPECT_EQ(gui.currentQuestionActive.load(), 1);
    Press(9);  // empty third answer: closes the question, calls nothing
    EXPECT_EQ(gui.currentQuestionActive.load(), 0);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(PanelKeyTest, SoftKeysPagingAndEntryRules)
{
    SetPage("PARAMS");
    Press(3);
    Press(4);
    EXPECT_EQ(calls, (std::vector<std::string>{"S0", "S1"}));

    // Invisible and quick entries run nothing; the page's panel-key bindings decide.
    calls.clear();
    Press(8);
    Press(9);
    EXPECT_EQ(calls, (std::vector<std::string>{"Bound", "Bound"}));

    // Key 10 only pages, even with a binding for it on this page; it wraps after the last row.
    calls.clear();
    Press(10);
    EXPECT_EQ(gui.menu_offset.load(), 4);
    EXPECT_TRUE(calls.empty());
    Press(3);   // entry 4: "both" -> "1" on press, "0" on release
    Release(3);
    Press(4);   // entry 5: "Close 9" has a blank: name and argument
    Press(8);   // beyond the list: the page's bindings
    EXPECT_EQ(calls, (std::vector<std::string>{"Both(1)", "Both(0)", "Close(9)", "Bound"}));
    Press(10);
    EXPECT_EQ(gui.menu_offset.load(), 0);

    // A release of an entry without "both" goes on to the panel-key bindings.
    calls.clear();
    Release(3);
    EXPECT_TRUE(calls.empty());

    // Key 50 runs the first "def" entry, key 127 the first "close" entry.
    Press(50);
    Press(127);
    EXPECT_EQ(calls, (std::vector<std::string>{"Both(1)", "Close(9)"}));
}

TEST_F(PanelKeyTest, DefaultKeyWithoutDefEntryGoesToBindings)
{
    SetPage("PLAIN");
    EXPECT_EQ(ev.hardware_event(50, 1), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"Bound"});
}

TEST_F(PanelKeyTest, UnboundKeyLeavesThePage)
{
    struct Case {
        const char* page;
        int key;
        bool exits;
    } cases[] = {
        {"PARAMS", 14, true},       // no binding on the page or on MAIN
        {"PARAMS", 19, false},      // MAIN binds key 19
        {"PARAMS", 15, false},      // not one of the leaving keys
        {"PRESET_GRID", 14, false},
        {"FILTER_X", 14, false},
        {"HIDE_NODES", 14, false},
        {"MAIN", 14, false},
    };
    for (const Case& c : cases) {
        SetPage(c.page);
        ev.hardware_event(c.key, 1);
        gui.RunDeferred();  // Main_ExitTo runs on the display thread
        EXPECT_EQ(ev.CurrentPage(), c.exits ? "MAIN" : c.page) << c.page << " key " << c.key;
    }
}

TEST_F(PanelKeyTest, MainPageRowAndPaging)
{
    SetPage("MAIN");
    Press(3);
    EXPECT_EQ(calls, std::vector<std::string>{"Main0"});

    // Key 10 on the root page turns its own row and still runs the root page's binding.
    calls.clear();
    Press(10);
    EXPECT_EQ(gui.main_menu_offset.load(), 4);
    EXPECT_EQ(calls, std::vector<std::string>{"MainKey10"});
    calls.clear();
    Press(3);
    Press(4);  // beyond the row: root page bindings (none for key 4)
    EXPECT_EQ(calls, std::vector<std::string>{"Main4"});
    Press(10);
    EXPECT_EQ(gui.main_menu_offset.load(), 0);
}

TEST_F(PanelKeyTest, PageStackHooks)
{
    ev.AddFunc1Arg("ParamIncr", [this](const std::string& a) { calls.push_back("incr " + a); }, 0);
    ev.AddFunc1Arg("ParamDecr", [this](const std::string& a) { calls.push_back("decr " + a); }, 0);
    gui.menu_offset = 4;
    gui.PushPage("PARAMS", "ParamIncr", "ParamDecr");
    EXPECT_EQ(ev.CurrentPage(), "PARAMS");
    EXPECT_EQ(gui.menu_offset.load(), 0);
    EXPECT_EQ(gui.menu_selections.size(), 6u);

    gui.previewWaitLimit = std::chrono::milliseconds(0);
    gui.enc0Position = 3;
    gui.Render();
    gui.enc0Position = -2;
    gui.Render();
    EXPECT_EQ(calls, (std::vector<std::string>{"incr 3", "decr -2"}));

    gui.PushPage("PLAIN", "", "");
    gui.PopPage();
    EXPECT_EQ(ev.CurrentPage(), "PARAMS");
    std::string incr, decr;
    ev.GetEncoderFuncs(incr, decr);
    EXPECT_EQ(incr, "ParamIncr");

    ev.callFunc("Main_ExitTo");
    gui.RunDeferred();
    EXPECT_EQ(ev.PageStack(), std::vector<std::string>{"MAIN"});
    ev.GetEncoderFuncs(incr, decr);
    EXPECT_EQ(incr, "NM_Next_NodeSet");
    EXPECT_EQ(decr, "NM_Prev_NodeSet");
    gui.PopPage();
    EXPECT_EQ(ev.PageStack(), std::vector<std::string>{"MAIN"}) << "the root page stays";
}

// Holding a node's selection key on the root page locks the node after the second
// wall-clock second; on any other page, or released in time, it does not.
class HoldToLockTest : public GraphTest {};

TEST_F(HoldToLockTest, HeldKeyLocksItsNodeOnlyOnTheRootPage)
{
    Build("<l name=\"A\"><nc f=\"GEN1\" t=\"MIX1\">0</nc><nc f=\"GEN2\" t=\"MIX1\">1</nc>"
          "<nc f=\"MIX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>");
    ASSERT_TRUE(nm);
    EventSystem ev;
    GUI gui;
    ev.G = &gui;
    gui.EVENTS = &ev;
    gui.NM = nm.get();
    Node* gen1 = nm->GetNode("GEN1");
    Node* gen2 = nm->GetNode("GEN2");
    Node* mix1 = nm->GetNode("MIX1");
    ASSERT_TRUE(nm->NodeActive("GEN1") && nm->NodeActive("GEN2") && nm->NodeActive("MIX1"));

    const long now = 1000000;
    auto press = [](Node* n, long at) {
        n->selected = 1;
        n->lock = 0;
        n->startTime = at;
    };

    // Not on the root page: nothing locks.
    gui.PushPage("PARAMS", "", "");
    press(gen1, now - 5);
    gui.CheckHoldToLock(now);
    EXPECT_EQ(gen1->lock.load(), 0);
    EXPECT_EQ(gen1->startTime.load(), now - 5);

    gui.ExitToMain();
    press(gen2, now - 1);  // only one second: not yet
    mix1->lock = 1;        // already locked: left as it is
    mix1->selected = 1;
    mix1->startTime = now - 9;
    gui.CheckHoldToLock(now);
    EXPECT_EQ(gen1->lock.load(), 1);
    EXPECT_EQ(gen1->selected.load(), 0);
    EXPECT_EQ(gen1->startTime.load(), 0);
    EXPECT_EQ(gen2->lock.load(), 0);
    EXPECT_EQ(gen2->selected.load(), 1);
    EXPECT_EQ(mix1->selected.load(), 1);
    EXPECT_EQ(mix1->startTime.load(), now - 9);

    gui.CheckHoldToLock(now + 1);
    EXPECT_EQ(gen2->lock.load(), 1);
    for (Node* n : {gen1, gen2, mix1}) {
        n->lock = 0;
        n->selected = 0;
        n->startTime = 0;
    }
}

// ------------------------------------------------------------------------ queues, MIDI, menu queues

TEST_F(EventsTest, QueuesAreFifoAndAnswerMinusOneWhenEmpty)
{
    EXPECT_EQ(ev.HardwareDown(), -1);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            ev.queue_hardwareDown.push(i);
    });
    std::vector<int> got;
    while (got.size() < 1000) {
        int v = ev.HardwareDown();
        if (v >= 0)
            got.push_back(v);
    }
    producer.join();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(got[i], i);
    EXPECT_EQ(ev.HardwareDown(), -1);
}

TEST_F(EventsTest, KeyAndGatePopsServeLearnAndDisplay)
{
    LearnTarget key{-1}, gate{-1};
    ev.keyboardSend = &key;
    ev.gateSend = &gate;
    ev.queue_keyDown.push(27);
    ev.queue_gateDown.push(1);
    ev.queue_gateUp.push(1);
    EXPECT_EQ(ev.KeyDown(), 27);
    EXPECT_EQ(key.load(), 27);
    EXPECT_EQ(ev.DisplayText(ev.keyLastText), "ESC");
    EXPECT_EQ(ev.keyDispCnt.load(), 5);
    EXPECT_EQ(ev.GateDown(), 1);
    EXPECT_EQ(gate.load(), 1);
    EXPECT_EQ(ev.gateState[1].load(), 1);
    EXPECT_EQ(ev.DisplayText(ev.gateLastText), "G2");
    EXPECT_EQ(ev.GateUp(), 1);
    EXPECT_EQ(ev.gateState[1].load(), 0);
}

TEST_F(EventsTest, MidiRing)
{
    EXPECT_FALSE(ev.GetMidiWaitingData().has_value());
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i)
            ev.PutMidiEvent(midiEvent{9, 1, static_cast<uint8_t>(i), 100, 0});
    });
    int expected = 0;
    while (expected < 100) {
        if (auto e = ev.GetMidiWaitingData()) {
            ASSERT_EQ(e->data1, expected);
            ++expected;
        }
    }
    writer.join();

    // A full ring keeps the newest events instead of reading as empty.
    for (int i = 0; i < EventSystem::MIDI_RING_SIZE + 10; ++i)
        ev.PutMidiEvent(midiEvent{9, 1, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i & 0x7f), 0});
    int n = 0;
    std::optional<midiEvent> last;
    while (auto e = ev.GetMidiWaitingData()) {
        last = e;
        ++n;
    }
    EXPECT_EQ(n, EventSystem::MIDI_RING_SIZE - 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->data1, (EventSystem::MIDI_RING_SIZE + 9) % 128);
}

TEST_F(EventsTest, ResetMidiReleasesHeldNotesAndCCSlots)
{
    Record("Release36");
    Record("Release37");
    LoadMap(R"(<map type="midi" index="36" detect="0">Release36</map>
               <map type="midi" index="37" detect="0">Release37</map>)");
    bool ccReset = false;
    ev.resetMidiCCSlots = [&] { ccReset = true; };
    ev.SetNoteStatus(36, 1);
    ev.SetNoteStatus(37, 0);
    ev.callFunc("SYSTEM_ResetMIDI");
    EXPECT_TRUE(calls.empty()) << "ResetMIDI runs on the display thread";
    gui.RunDeferred();
    EXPECT_EQ(calls, std::vector<std::string>{"Release36"});
    EXPECT_TRUE(ccReset);
    calls.clear();
    ev.ResetMIDI();
    EXPECT_TRUE(calls.empty()) << "a released note is not released again";
}

TEST_F(EventsTest, CCValuesKeepTheLatestPerNumber)
{
    LearnTarget learned{-1};
    ev.midiCCSend = &learned;
    ev.SetCCValue(7, 10);
    ev.SetCCValue(7, 127);
    ev.SetCCValue(1, 5);
    EXPECT_EQ(learned.load(), 1);
    EXPECT_EQ(ev.DisplayText(ev.midiLastCCText), "  1");
    auto taken = ev.TakeCCValues();
    EXPECT_EQ(taken, (std::map<int, int>{{1, 5}, {7, 127}}));
    EXPECT_TRUE(ev.TakeCCValues().empty());
}

TEST(GUINames, MidiNotesAndKeys)
{
    EXPECT_EQ(GUI::GenMidiNoteName(0), "C-2");
    EXPECT_EQ(GUI::GenMidiNoteName(1), "C#-2");
    EXPECT_EQ(GUI::GenMidiNoteName(60), "C3");
    EXPECT_EQ(GUI::GenMidiNoteName(127), "G8");
    EXPECT_EQ(GUI::GenKeyboardKeyName(-1), "");
    EXPECT_EQ(GUI::GenKeyboardKeyName(13), "CR");
    EXPECT_EQ(GUI::GenKeyboardKeyName(255), "UP");
    EXPECT_EQ(GUI::GenKeyboardKeyName('x'), "x");
}

TEST_F(EventsTest, ProcessQueueRunsOnTheMainThreadInOrder)
{
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread menu([&] {
        for (int i = 0; i < 3; ++i)
            gui.PushProcess([&, i] { order.push_back(i); ranOn = std::this_thread::get_id(); });
    });
    menu.join();
    gui.Process();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    gui.Process();
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(EventsTest, MessagesShowOneAtATimeForTheirKind)
{
    std::chrono::system_clock::time_point t0 = std::chrono::system_clock::now(), now = t0;
    gui.clock = [&] { return now; };
    auto at = [&](double s) {
        now = t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s));
    };
    std::thread other([&] { gui.QueueMessage({"W"}, "warning"); });
    other.join();
    gui.QueueMessage({"I"}, "info");
    const int wait = gui.QueueMessage({"Please", "wait"}, "wait");
    gui.PleaseWait();
    gui.QueueMessage({"Last"}, "info");
    EXPECT_EQ(gui.pleaseWaitState.load(), 0) << "a queued message ends the please-wait animation";

    // One frame: the message on show is drawn and timed; without one, the oldest starts.
    auto frame = [&] {
        gui.DrawMessage("MAIN");
        GUIMessage shown;
        return gui.ShownMessage(&shown) ? shown.kind + ":" + shown.lines[0] : std::string("-");
    };
    EXPECT_EQ(frame(), "warning:W");
    at(1.9);
    EXPECT_EQ(frame(), "warning:W");
    at(2.1);
    EXPECT_EQ(frame(), "-") << "its last frame";
    EXPECT_EQ(frame(), "info:I");
    at(3.2);
    frame();
    EXPECT_EQ(frame(), "wait:Please");
    at(1000);
    EXPECT_EQ(frame(), "wait:Please") << "a wait message stays until its owner closes it";
    gui.CloseMessage(wait);
    EXPECT_EQ(frame(), "info:Last");
    at(1001.1);
    frame();
    EXPECT_EQ(frame(), "-");
    EXPECT_TRUE(gui.QueuedMessages().empty());
}

TEST_F(EventsTest, AWaitMessageClosedBeforeItsTurnIsDropped)
{
    gui.QueueMessage({"A"}, "info");
    const int wait = gui.QueueMessage({"Loading"}, "wait");
    gui.CloseMessage(wait);
    ASSERT_EQ(gui.QueuedMessages().size(), 1u);
    EXPECT_EQ(gui.QueuedMessages()[0].lines[0], "A");
}

// ------------------------------------------------------------------------ card functions

// The two card functions of the system page on the simulated card.
class CardFunctionsTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen-events"};
    SimPlatform* sim = nullptr;

    void SetUp() override
    {
        ::setenv("LUMAGEN_PLATFORM", "sim", 1);
        dir.KeepPaths();
        PATHS().sdcard = dir.Sub("sdcard");
        PATHS().simOut = dir.Sub("simout");
        sim = SimPlatformOrNull();
        if (!sim)
            GTEST_SKIP() << "needs the simulated platform";
        sim->Reset();
        ResetSDCardState();
        TakeMessages();
    }

    // Every message the global menu queued, oldest first, as "kind: line / line".
    static std::vector<std::string> TakeMessages()
    {
        std::vector<std::string> out;
        for (const GUIMessage& m : G.QueuedMessages()) {
            std::string text = m.kind + ":";
            for (const std::string& l : m.lines)
                text += " " + l;
            out.push_back(text);
        }
        G.ClearMessages();
        return out;
    }

    bool Logged(const std::string& prefix)
    {
        for (const std::string& line : sim->CommandLog())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::string Card(const std::string& rel) const { return PATHS().onCard(rel); }

    // A card the system does not recognise: in the slot, not mountable at first, so it never
    // got its performances folder; mountable again afterwards.
    void InsertUnknownCard()
    {
        sim->InsertCard();
        sim->failMount = true;
        ASSERT_EQ(SDCardExists(), 0);
        sim->failMount = false;
    }

    // The card commands of the log (mount, umount, mkdosfs), in order.
    std::vector<std::string> Commands()
    {
        std::vector<std::string> out;
        for (const std::string& line : sim->CommandLog())
            for (const char* prefix : {"sudo mount", "sudo umount", "sudo mkdosfs"})
                if (line.rfind(prefix, 0) == 0)
                    out.push_back(line);
        return out;
    }

    // The lines of the question on show.
    static std::vector<std::string> Question()
    {
        std::lock_guard<std::mutex> lock(G.QUESTION_MTX);
        return G.currentQuestionLines;
    }
};

TEST_F(CardFunctionsTest, WithoutACardNothingIsCreatedOrFormatted)
{
    EVENTS.callFunc("SYSTEM_SetupSDCard");
    EVENTS.callFunc("SYSTEM_FormatSDCard");
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{"warning: No SDCard Present!", "warning: SDCard not found cannot format!"}));
    EXPECT_FALSE(fs::exists(Card("")));
    EXPECT_FALSE(Logged("sudo mkdosfs"));
}

TEST_F(CardFunctionsTest, UsableCardGetsItsFoldersAndIsNeverFormatted)
{
    fs::create_directories(Card("/performances"));
    std::ofstream(Card("/performances/keep.txt")) << "x";
    EVENTS.callFunc("SYSTEM_SetupSDCard");
    EVENTS.callFunc("SYSTEM_FormatSDCard");
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{"info: Directories Created!", "warning: SDCard already correct format!"}));
    for (const std::string& f : StandardCardFolders())
        EXPECT_TRUE(fs::is_directory(Card(f))) << f;
    EXPECT_TRUE(fs::exists(Card("/performances/keep.txt")));
    EXPECT_FALSE(Logged("sudo mkdosfs"));
}

TEST_F(CardFunctionsTest, FormatAsksFirstThenRunsItsStepsInOrder)
{
    InsertUnknownCard();
    sim->ClearCommandLog();
    EVENTS.callFunc("SYSTEM_FormatSDCard");
    EXPECT_EQ(Question(), (std::vector<std::string>{"Format the SDCard?", "Everything on the card", "will be lost!"}));
    EXPECT_EQ(Commands(), std::vector<std::string>{}) << "nothing runs before the answer";

    // CANCEL (soft key 3 of the question) formats nothing.
    EVENTS.hardware_event(8, 1);
    EXPECT_EQ(G.currentQuestionActive.load(), 0);
    EXPECT_EQ(Commands(), std::vector<std::string>{});

    EVENTS.callFunc("SYSTEM_FormatSDCard");
    EVENTS.hardware_event(4, 1);  // FORMAT
    EXPECT_EQ(G.currentQuestionActive.load(), 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"info: Format & Dirs Created!"});
    EXPECT_EQ(Commands(), (std::vector<std::string>{"sudo umount -l " + PATHS().sdcard,
                                                    "sudo mkdosfs -I -n LUMAGEN_SD " + PATHS().sdBlockDevice,
                                                    "sudo mount " + PATHS().sdcard}));
    EXPECT_EQ(StandardCardFolders().size(), 25u);
    for (const std::string& f : StandardCardFolders())
        EXPECT_TRUE(fs::is_directory(Card(f))) << f;
    std::ifstream in(Card("/version"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\x03\0\0\0\0\0\0\0", 8));
}

TEST_F(CardFunctionsTest, FormattedCardMakesTheMenuAskForARestart)
{
    InsertUnknownCard();
    PanelHardware hw;
    hw.sdCardResetCancelled = 1;  // an earlier insertion question was cancelled
    G.HW = &hw;
    cardFormatted = [&hw] { hw.CardFormatted(); };  // as start-up links it
    EVENTS.callFunc("SYSTEM_FormatSDCard");
    EVENTS.callFunc("SYSTEM_FormatSDCard_Callback");
    TakeMessages();
    G.CheckSDCard();
    GUIQuestionCallbacks q = G.QuestionCallbacks();
    EXPECT_TRUE(G.currentQuestionActive.load() == 1);
    EXPECT_EQ(Question(), (std::vector<std::string>{"SDCard Inserted, restart", "required to rebuild files,",
                                                    "cancel will keep saving", "disabled."}));
    EXPECT_EQ(q.a, "SDCARD_Inserted_Rst_Callback");
    EXPECT_EQ(q.b, "") << "Cancel only closes the question";
    EXPECT_EQ(hw.sdCardChanged.load(), 0);
    EXPECT_EQ(hw.sdCardExists.load(), 0);
    EXPECT_EQ(hw.sdCardResetCancelled.load(), 1);

    // Cancel (soft key 3 of the question, key 8): the question closes; the card seen again
    // by the card poll is not asked about a second time.
    EVENTS.hardware_event(8, 1);
    EXPECT_EQ(G.currentQuestionActive.load(), 0);
    hw.sdCardExists = 1;
    hw.sdCardChanged = 1;
    G.CheckSDCard();
    EXPECT_EQ(G.currentQuestionActive.load(), 0);
    EXPECT_EQ(hw.sdCardChanged.load(), 1) << "the change stays marked, so saving stays off until the restart";
    EXPECT_EQ(G.IsSavingDisabled("nothing saved"), 1);
    TakeMessages();

    // A removed card is reported, as the card poll marks it.
    sim->RemoveCard();
    PollCardPresence(hw.sdCardExists, hw.sdCardChanged);
    G.CheckSDCard();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"warning: SDCard Removed SAVE disabled!"});
    EXPECT_EQ(hw.sdCardChanged.load(), 0);
    G.HW = nullptr;
    cardFormatted = nullptr;
    G.CloseQuestion();
}

// A failed step leaves the card mounted as it was, or says plainly that it is not and how to
// recover; once the card was erased, or may have been, both the panel and stderr say so
// first, and a card swapped in after the erase is left alone, with one message.
TEST_F(CardFunctionsTest, FailedStepIsAWarningAndLeavesTheCardFlags)
{
    // The simulated card, with hooks right after the format's unmount and after a mkdosfs
    // that worked.
    class HookedSim : public SimPlatform {
    public:
        std::function<void(HookedSim&)> afterUnmount, afterErase;
        bool UnmountCardLazy() override
        {
            const bool unmounted = SimPlatform::UnmountCardLazy();
            if (auto hook = std::exchange(afterUnmount, nullptr))
                hook(*this);
            return unmounted;
        }
        bool FormatCard(const std::string& label) override
        {
            const bool erased = SimPlatform::FormatCard(label);
            if (erased && afterErase)
                afterErase(*this);
            return erased;
        }
    };
    struct SimAgain {
        ~SimAgain() { SetPlatform(std::make_unique<SimPlatform>()); }
    } simAgain;
    const std::string other = dir.Sub("other-card");
    const std::string failed = "warning: SDCard format failed!";
    const std::string mayBeErased = "warning: SDCard format failed, it may be erased: format it again";
    const std::string erasedUnmounted = "warning: SDCard erased, but Card not mounted: reinsert it or restart";
    const std::string swapped = "warning: Erased card taken out! The card now in was left as it is";
    const std::string noFileSystem = "\"" + SimPlatform::MountFailedWithoutFileSystem() + "\"";
    const std::string dev = PATHS().sdBlockDevice, formatting = "formatting " + dev + " failed";
    const std::string refusedBySudo = "warning: SDCard not formatted: sudo refused mkdosfs, card left as it was";
    const std::string step12 =
        "the README's step 12 lets the program run \"sudo mkdosfs -I -n LUMAGEN_SD " + dev + "\" without a password";
    const std::string sudoWarning = "sudo: unable to resolve host cm3: Name or service not known";
    const std::string ioError = "mkdosfs: unable to open " + dev + ": Input/output error";
    // mkdosfs's words that say it never opened the card, and sudo's refusals in words of its own.
    const std::string leftAsItWas = "was not formatted, and was left as it was: ";
    const std::string cannotOpen = "warning: SDCard not formatted: mkdosfs can't open, card left as it was";
    const std::string inUse = "warning: SDCard not formatted: card device in use, card left as it was";
    const std::string step6 = "the README's step 6 says what the card's device " + dev + " needs";
    // A device mkdosfs could not read, and a mkdosfs sudo cannot find: neither touched the card.
    const std::string unreadable = "warning: SDCard not formatted: card unreadable, card left as it was";
    const std::string failing = "the card could not be read: a failing card or reader must be replaced";
    const std::string missing = "warning: SDCard not formatted: mkdosfs missing, card left as it was";
    const std::string step10 = "the README's step 10 installs it (the \"dosfstools\" package)";
    const std::string notFound = "sudo: mkdosfs: command not found";
    const std::string superblock = "mount: " + PATHS().sdcard + ": can't read superblock on " + dev + ".";
    const std::string step6InUse =
        "the README's step 6: nothing but the program may mount the card's device " + dev + " or hold it open";
    const std::string banner = "mkfs.fat 4.1 (2017-01-24)";
    const std::string noDevice = banner + "; mkdosfs: unable to open " + dev + ": No such file or directory";
    const std::string busy = "mkdosfs: unable to open " + dev + ": Device or resource busy";
    // mkdosfs says its errors under the name it was run by; under its other name they read the same.
    const std::string mountedFs = banner + "; mkfs.fat: " + dev + " contains a mounted filesystem.";
    const std::string readOnly = banner + "; mkdosfs: unable to open " + dev + ": Read-only file system";
    const std::string lockedCard = "warning: SDCard not formatted: card read-only, card left as it was";
    const std::string locked = "sudo: account validation failure, is your account locked?";
    const std::string pam = sudoWarning +
                            "; sudo: PAM account management error: "
                            "Authentication service cannot retrieve authentication info";
    const std::string changed = "warning: SDCard changed! Not formatted: ask to format again";
    struct Case {
        const char* step;
        bool mounted;  // the unknown card is mounted (without its performances folder), with a file
        std::function<void(HookedSim&)> fail;
        std::string message;
        std::string said;  // stderr's line, from "the SD card <device> "
        bool mountedAfter;
    } cases[] = {
        {"umount", true, [](HookedSim& s) { s.failUnmount = true; }, failed, "was not formatted: ", true},
        {"mkdosfs, mounted before", true, [](HookedSim& s) { s.failFormat = true; }, "warning: SDCard format failed!",
         "was not formatted: " + formatting + "; the card is mounted at " + PATHS().sdcard + " with its files", true},
        // Nothing tells what a card that did not mount before held.
        {"mkdosfs, not mounted before", false, [](HookedSim& s) { s.failFormat = true; }, mayBeErased,
         "may have been erased: " + formatting + ", and it is mounted at " + PATHS().sdcard, true},
        {"mkdosfs partway, mounted before", true,
         [](HookedSim& s) { s.FailCardCommand("mkdosfs", "partway"); }, mayBeErased,
         "may have been erased: " + formatting + ", and it is mounted at " + PATHS().sdcard +
             " without the files it held; format it again",
         true},
        {"mkdosfs partway, then no mount", true,
         [](HookedSim& s) {
             s.FailCardCommand("mkdosfs", "partway");
             s.failMount = true;
         },
         mayBeErased, "may have been erased: " + formatting + ", and it is not mounted at " + PATHS().sdcard + ": " +
                          noFileSystem + "; format it again",
         false},
        // mkdosfs's words decide; a warning of sudo's before them is no refusal. Words that say
        // it never opened the card leave the card as it was, whatever it held before.
        {"mkdosfs could not read it, after sudo's warning, mounted before", true,
         [words = sudoWarning + "; " + ioError](HookedSim& s) { s.FailCardCommand("mkdosfs", words); }, unreadable,
         leftAsItWas + "mkdosfs could not read it: \"" + sudoWarning + "; " + ioError + "\"; it is mounted at " +
             PATHS().sdcard + "; " + failing,
         true},
        // mount could not read it either: the same card or reader, not the device's set-up.
        {"mkdosfs could not read it, after mount could not", false,
         [ioError, superblock](HookedSim& s) {
             s.FailCardCommand("mkdosfs", ioError);
             s.FailCardCommand("mount", superblock);
         },
         unreadable,
         leftAsItWas + "mkdosfs could not read it: \"" + ioError + "\"; it is not mounted at " + PATHS().sdcard +
             ": \"" + superblock + "\"; " + failing,
         false},
        {"mkdosfs missing, mounted before", true, [notFound](HookedSim& s) { s.FailCardCommand("mkdosfs", notFound); },
         missing,
         leftAsItWas + "mkdosfs is not installed: \"" + notFound + "\"; it is mounted at " + PATHS().sdcard + "; " +
             step10,
         true},
        {"mkdosfs missing, after sudo's warning, not mounted before", false,
         [words = sudoWarning + "; " + notFound](HookedSim& s) { s.FailCardCommand("mkdosfs", words); }, missing,
         leftAsItWas + "mkdosfs is not installed: \"" + sudoWarning + "; " + notFound + "\"; it is mounted at " +
             PATHS().sdcard + "; " + step10,
         true},
        {"mkdosfs could not open it, not mounted before", false,
         [noDevice](HookedSim& s) {
             s.FailCardCommand("mkdosfs", noDevice);
             s.failMount = true;
         },
         cannotOpen,
         leftAsItWas + "mkdosfs could not open it: \"" + noDevice + "\"; it is not mounted at " + PATHS().sdcard +
             ": " + noFileSystem + "; " + step6,
         false},
        {"mkdosfs found the device busy, mounted before", true,
         [busy](HookedSim& s) { s.FailCardCommand("mkdosfs", busy); }, inUse,
         leftAsItWas + "mkdosfs found it in use: \"" + busy + "\"; it is mounted at " + PATHS().sdcard + "; " +
             step6InUse,
         true},
        // A card the kernel tells as read-only only as mkdosfs opens it: that is named, not the
        // device's set-up.
        {"mkdosfs could not open it read-only, mounted before", true,
         [readOnly](HookedSim& s) { s.FailCardCommand("mkdosfs", readOnly); }, lockedCard,
         leftAsItWas + "the kernel took it as read-only (its lock switch, on a slot that reads the switch; else the "
                       "card itself, which refuses writes): mkdosfs could not open it for writing: \"" + readOnly +
             "\"; it is mounted at " + PATHS().sdcard +
             "; on a slot that reads the lock switch, slide it off and put the card in again; else the card must be "
             "replaced",
         true},
        {"mkdosfs found it mounted, not mounted before", false,
         [mountedFs](HookedSim& s) { s.FailCardCommand("mkdosfs", mountedFs); }, inUse,
         leftAsItWas + "mkdosfs found it in use: \"" + mountedFs + "\"; it is mounted at " + PATHS().sdcard + "; " +
             step6InUse,
         true},
        {"sudo refused in other words, mounted before", true,
         [locked](HookedSim& s) { s.FailCardCommand("mkdosfs", locked); }, refusedBySudo,
         leftAsItWas + "sudo refused to run mkdosfs: \"" + locked + "\"; it is mounted at " + PATHS().sdcard + "; " +
             step12,
         true},
        {"sudo's warning, then its refusal in other words, not mounted before", false,
         [pam](HookedSim& s) { s.FailCardCommand("mkdosfs", pam); }, refusedBySudo,
         leftAsItWas + "sudo refused to run mkdosfs: \"" + pam + "\"; it is mounted at " + PATHS().sdcard + "; " +
             step12,
         true},
        // Refused by sudo, mkdosfs never ran: the card is as it was, and sudo's set-up is named.
        {"mkdosfs refused by sudo, mounted before", true,
         [](HookedSim& s) { s.FailCardCommand("mkdosfs", "sudo: a password is required"); }, refusedBySudo,
         "was not formatted, and was left as it was: sudo refused to run mkdosfs: \"sudo: a password is required\"; "
         "it is mounted at " + PATHS().sdcard + "; " + step12,
         true},
        {"mkdosfs refused by sudo, not mounted before", false,
         [](HookedSim& s) {
             s.FailCardCommand("mkdosfs", "sudo: a password is required");
             s.failMount = true;
         },
         refusedBySudo,
         "was not formatted, and was left as it was: sudo refused to run mkdosfs: \"sudo: a password is required\"; "
         "it is not mounted at " + PATHS().sdcard + ": " + noFileSystem + "; " + step12,
         false},
        {"mount", false, [](HookedSim& s) { s.failMount = true; }, erasedUnmounted,
         "was erased but not laid out: mounting " + PATHS().sdcard + " failed; the card is not mounted at " +
             PATHS().sdcard + ": " + noFileSystem,
         false},
        // Another card put in while the asked one was unmounted: not erased.
        {"swapped before the erase", true,
         [other](HookedSim& s) {
             s.afterUnmount = [other](HookedSim& h) {
                 h.RemoveCard();
                 ASSERT_TRUE(h.InsertCard(other));
             };
         },
         changed,
         "was not formatted: the card in the slot is not the one the format's question was asked about; ask for the "
         "format again",
         false},
        {"swapped after the erase", false,
         [other](HookedSim& s) {
             s.afterErase = [other](HookedSim& h) {
                 h.RemoveCard();
                 ASSERT_TRUE(h.InsertCard(other));
             };
         },
         swapped,
         "was erased, then taken out before it was laid out, and another card put in, which was left as it is; "
         "put the erased card back and format it again",
         false},
    };
    G.WatchCardWrites();  // a refusal of the gate would show on the panel
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        auto hooked = std::make_unique<HookedSim>();
        HookedSim& h = *hooked;
        SetPlatform(std::move(hooked));
        sim = &h;
        ResetSDCardState();
        fs::remove_all(Card(""));
        fs::remove_all(sim->EjectedPath());
        fs::remove_all(other);
        fs::create_directories(other);
        std::ofstream(other + "/KEEP.TXT") << "the other card's own";
        InsertUnknownCard();
        if (c.mounted) {
            ASSERT_TRUE(sim->MountCard());
            std::ofstream(Card("/NOTES.TXT")) << "the card's own";
        }
        ASSERT_EQ(SDCardExists(), 0);
        PanelHardware hw;
        hw.sdCardResetCancelled = 1;
        cardFormatted = [&hw] { hw.CardFormatted(); };
        c.fail(h);
        EVENTS.callFunc("SYSTEM_FormatSDCard");
        testing::internal::CaptureStderr();
        EVENTS.callFunc("SYSTEM_FormatSDCard_Callback");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the SD card " + dev + " " + c.said), std::string::npos) << err;
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.message});
        EXPECT_EQ(fs::is_directory(Card("")), c.mountedAfter);
        EXPECT_FALSE(fs::exists(Card("/version")));
        EXPECT_EQ(hw.sdCardChanged.load(), 0);
        EXPECT_EQ(hw.sdCardExists.load(), 0);
        EXPECT_EQ(hw.sdCardResetCancelled.load(), 1);
        // A card swapped in kept what it held, and was neither laid out nor given a version.
        if (!fs::exists(other + "/KEEP.TXT")) {
            EXPECT_TRUE(fs::exists(sim->EjectedPath() + "/KEEP.TXT"));
            EXPECT_FALSE(fs::exists(sim->EjectedPath() + "/glsl"));
        }
        cardFormatted = nullptr;
    }
    G.UnwatchCardWrites();
}

// Asked in the moment the system undoes the card's mount as it is made (a quick pull and
// put-back handled late), with the card in the slot all along: "Set up SD card" and the format
// mount the card again and go on as with the card mounted; where the system undoes every mount,
// they say the card is not mounted, never that it cannot be mounted or needs the machine's
// set-up, and nothing is erased.
TEST_F(CardFunctionsTest, ActsAskedWhileTheMountIsUndoneMountTheCardAgain)
{
    class UndoesEveryMount : public SimPlatform {
    public:
        bool MountCard() override
        {
            SystemUnmountsCard(true);
            return SimPlatform::MountCard();
        }
    };
    struct SimAgain {
        ~SimAgain() { SetPlatform(std::make_unique<SimPlatform>()); }
    } simAgain;
    const std::string notMounted = ": the SD card is not mounted (the system undid its mount as it was made); the "
                                   "program mounts it again at its next look at the slot, ask again then";
    const struct {
        const char* name;
        const char* call;
        bool everyMount;  // else only the next one
        std::string message;
        std::string said;  // stderr's line, from "the SD card <device> "; "" for none
    } cases[] = {
        {"Set up, the mount undone once", "SYSTEM_SetupSDCard", false, "info: Directories Created!", ""},
        {"the format, the mount undone once", "SYSTEM_FormatSDCard", false,
         "warning: SDCard already correct format!", ""},
        {"Set up, every mount undone", "SYSTEM_SetupSDCard", true,
         "warning: SDCard not mounted Directories not created!", "was not set up" + notMounted},
        {"the format, every mount undone", "SYSTEM_FormatSDCard", true, "warning: SDCard not mounted cannot format!",
         "is not formatted" + notMounted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SimPlatform> platform =
            c.everyMount ? std::make_unique<UndoesEveryMount>() : std::make_unique<SimPlatform>();
        sim = platform.get();
        SetPlatform(std::move(platform));
        sim->Reset();
        ResetSDCardState();
        fs::remove_all(Card(""));
        fs::create_directories(Card("/performances"));
        ASSERT_EQ(SDCardExists(), 1);
        sim->SystemUnmountsCard();
        sim->SystemUnmountsCard(true);
        testing::internal::CaptureStderr();
        EVENTS.callFunc(c.call);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.message});
        if (c.said.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find("the SD card " + PATHS().sdBlockDevice + " " + c.said), std::string::npos) << err;
        EXPECT_EQ(sim->IsCardMounted(), !c.everyMount);
        EXPECT_EQ(fs::is_directory(Card("/glsl/gen")), c.message == "info: Directories Created!");
        EXPECT_FALSE(Logged("sudo mkdosfs"));
        G.CloseQuestion();
    }
}

// Erased and mounted again, but its layout could not be made: the panel must not leave the
// player believing the card still holds anything, and tells what mends it.
TEST_F(CardFunctionsTest, AnErasedCardWithoutItsLayoutAsksForTheFormatAgain)
{
    // A card that comes back from its mount with a file where the performances folder goes.
    class SpoiledAtMount : public SimPlatform {
    public:
        bool MountCard() override
        {
            if (!SimPlatform::MountCard())
                return false;
            std::ofstream(PATHS().onCard("/performances")) << "not a folder";
            return true;
        }
    };
    struct SimAgain {
        ~SimAgain() { SetPlatform(std::make_unique<SimPlatform>()); }
    } simAgain;
    auto spoiled = std::make_unique<SpoiledAtMount>();
    sim = spoiled.get();
    SetPlatform(std::move(spoiled));
    InsertUnknownCard();
    PanelHardware hw;
    hw.sdCardResetCancelled = 1;
    cardFormatted = [&hw] { hw.CardFormatted(); };
    EVENTS.callFunc("SYSTEM_FormatSDCard");
    testing::internal::CaptureStderr();
    EVENTS.callFunc("SYSTEM_FormatSDCard_Callback");
    const std::string err = testing::internal::GetCapturedStderr();
    cardFormatted = nullptr;
    EXPECT_NE(err.find("the SD card " + PATHS().sdBlockDevice + " was erased but not laid out: creating " +
                       Card("/performances") + " failed; the card is mounted at " + PATHS().sdcard),
              std::string::npos)
        << err;
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"warning: SDCard erased, but not laid out: format it again"});
    EXPECT_TRUE(fs::is_directory(Card("")));
    EXPECT_FALSE(fs::exists(Card("/version")));
    EXPECT_EQ(hw.sdCardChanged.load(), 0);
    EXPECT_EQ(hw.sdCardResetCancelled.load(), 1);
}

TEST_F(CardFunctionsTest, CardInUseElsewhereOrHoldingTheSystemIsNeverFormatted)
{
    struct Case {
        const char* what;
        std::function<void(SimPlatform&)> set;
        const char* why;
    } cases[] = {
        {"mounted elsewhere", [](SimPlatform& s) { s.mountedElsewhere = "/media/pi/CARD"; }, "mounted at /media/pi/CARD"},
        {"system card", [](SimPlatform& s) { s.holdsSystem = true; }, "holds the running system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->Reset();
        ResetSDCardState();
        InsertUnknownCard();
        sim->ClearCommandLog();
        // The answer of a question shown before the card came into use checks again.
        EVENTS.callFunc("SYSTEM_FormatSDCard");
        ASSERT_EQ(G.currentQuestionActive.load(), 1);
        c.set(*sim);
        testing::internal::CaptureStderr();
        EVENTS.callFunc("SYSTEM_FormatSDCard_Callback");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"warning: SDCard in use cannot format!"});
        EXPECT_EQ(G.currentQuestionActive.load(), 0);
        testing::internal::CaptureStderr();
        EVENTS.callFunc("SYSTEM_FormatSDCard");
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"warning: SDCard in use cannot format!"});
        EXPECT_EQ(G.currentQuestionActive.load(), 0) << "no question for a card that must not be formatted";
        EXPECT_EQ(Commands(), std::vector<std::string>{});
    }
}

}  // namespace
