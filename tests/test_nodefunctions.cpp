// Node-master panel functions: selection keys and locks, file steps of the selected nodes,
// cues, the effect exchange, the queries, randomisation with its undo, and every "NM_" name
// of the bundled event maps resolving to a registered function.
#include "support/BuildPaths.h"
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "core/FileList.h"
#include "core/XMLParser.h"
#include "platform/Log.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Nc(const std::string& from, const std::string& to, const std::string& slot = "0")
{
    return "<nc f=\"" + from + "\" t=\"" + to + "\">" + slot + "</nc>";
}

std::string Layout(const std::string& name, const std::string& body)
{
    return "<l name=\"" + name + "\">" + body + "<nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n";
}

// GEN1 -> EFX1 -> OUT, the three-entry list of the panel's key numbering.
const std::string kChain = Layout("CHAIN", Nc("GEN1", "EFX1") + Nc("EFX1", "OUT"));
// Three effects in a row, for the exchange.
const std::string kThreeEfx =
    Layout("EFX3", Nc("GEN1", "EFX1") + Nc("EFX1", "EFX2") + Nc("EFX2", "EFX3") + Nc("EFX3", "OUT"));
const std::string kTwoEfx = Layout("EFX2", Nc("GEN1", "EFX1") + Nc("EFX1", "EFX2") + Nc("EFX2", "OUT"));
const std::string kGenOnly = Layout("GEN", Nc("GEN2", "OUT"));

std::string Frag(const std::string& colour)
{
    return "precision mediump float;\nuniform vec4 fparams;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
           "void main()\n{\n    gl_FragColor = vec4(" +
           colour + ", 1.0);\n}\n";
}

class NodeFunctionsTest : public GraphTest {
protected:
    long clock = 1000;

    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped())
            return;
        // Only good shaders, several per set, so every random draw loads a working file.
        fs::remove(inst.Base("glsl/gen/c_broken.frag"));
        for (const char* name : {"c_red", "d_green", "e_grey"})
            inst.dir.Write(std::string("base/glsl/gen/") + name + ".frag", Frag("0.5, 0.2, 0.1"));
        for (const char* name : {"a_copy", "b_dark", "c_swap"})
            inst.dir.Write(std::string("base/glsl/fx/") + name + ".frag", Frag("texture2D(tex, uv).rgb * 0.5"));
        static const bool settings =
            EVENTS.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml");
        (void)settings;
        EVENTS.SetSettingBool("FADEFR", false);
        EVENTS.SetSettingBool("FADENS", false);
    }
    void TearDown() override
    {
        EVENTS.SetSettingInt("FADE", 25);
        GraphTest::TearDown();
    }
    void Start(const std::string& layouts)
    {
        Build(layouts);
        nm->wallSeconds = [this] { return clock; };
    }
    Node* N(const std::string& name) { return nm->GetNode(name); }
    std::string File(const std::string& node, int set = 0) { return N(node)->GetFileListCurrentFileShortName(set); }
    // The files of the active nodes, the float parameters and the node set.
    std::string State()
    {
        std::string s = nm->CurrentNodeSet();
        for (const std::string& name : nm->ReturnActiveNodes()) {
            Node* n = N(name);
            s += " " + name + ":";
            for (int i = 0; i < n->GetFileListCount(); ++i)
                s += File(name, i) + ",";
            for (int i = 0; i < n->fMaxParamsCount; ++i)
                s += std::to_string(n->fParamsLocalConstants[i]) + "/" + n->fParamsNames[i] + ",";
        }
        return s;
    }
};

TEST_F(NodeFunctionsTest, SelectionKeysFollowTheActiveList)
{
    Start(kChain);
    ASSERT_EQ(nm->ReturnActiveNodes(), (std::vector<std::string>{"GEN1", "EFX1", "OUT"}));
    const struct {
        const char* key;
        const char* toggled;  // nullptr: nothing happens
    } cases[] = {{"1", "GEN1"}, {"2", "EFX1"}, {"3", nullptr}, {"4", nullptr}, {"5", "OUT"},
                 {"0", nullptr}, {"-1", nullptr}, {"6", nullptr}, {"x", nullptr}, {"", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        nm->ClearSel();
        EVENTS.callFunc("NM_Select_Node", c.key);
        for (const char* name : {"GEN1", "EFX1", "OUT"}) {
            const bool toggled = c.toggled && std::string(c.toggled) == name;
            EXPECT_EQ(N(name)->selected.load(), toggled ? 1 : 0) << name;
            EXPECT_EQ(N(name)->startTime.load(), toggled ? clock : 0) << name;
            N(name)->startTime = 0;
        }
    }
    // A second press toggles back; the release clears the pending press.
    EVENTS.callFunc("NM_Select_Node", "1");
    EVENTS.callFunc("NM_Select_Node", "1");
    EXPECT_EQ(N("GEN1")->selected.load(), 0);
    EVENTS.callFunc("NM_Release_Node", "1");
    EXPECT_EQ(N("GEN1")->startTime.load(), 0);
}

TEST_F(NodeFunctionsTest, HoldLocksAndTheNextPressUnlocksKeepingTheSelection)
{
    Start(kChain);
    GUI gui;
    EventSystem ev;
    ev.G = &gui;
    gui.EVENTS = &ev;
    gui.NM = nm.get();
    Node* gen = N("GEN1");
    EVENTS.callFunc("NM_Select_Node", "1");
    ASSERT_EQ(gen->selected.load(), 1);
    clock += 2;  // held past the second wall-clock second
    gui.CheckHoldToLock(clock);
    EXPECT_EQ(gen->lock.load(), 1);
    EXPECT_EQ(gen->selected.load(), 0);

    // The press on a locked node unlocks it, leaves its selection and stamps no press, so
    // holding on does not lock it again.
    EVENTS.callFunc("NM_Select_Node", "1");
    EXPECT_EQ(gen->lock.load(), 0);
    EXPECT_EQ(gen->selected.load(), 0);
    EXPECT_EQ(gen->startTime.load(), 0);
    clock += 5;
    gui.CheckHoldToLock(clock);
    EXPECT_EQ(gen->lock.load(), 0);

    // A press released in time leaves the toggled selection.
    EVENTS.callFunc("NM_Select_Node", "2");
    EVENTS.callFunc("NM_Release_Node", "2");
    clock += 5;
    gui.CheckHoldToLock(clock);
    EXPECT_EQ(N("EFX1")->lock.load(), 0);
    EXPECT_EQ(N("EFX1")->selected.load(), 1);
}

TEST_F(NodeFunctionsTest, FileStepsActOnTheSelectedUnlockedNodes)
{
    Start(kChain);
    const struct {
        const char* name;
        int genSel, genLock, efxSel, efxLock;
        bool genSteps, efxSteps;
    } cases[] = {
        {"none selected: every unlocked node", 0, 0, 0, 0, true, true},
        {"none selected, one locked", 0, 1, 0, 0, false, true},
        {"one selected", 1, 0, 0, 0, true, false},
        {"the selected one locked", 1, 1, 0, 0, false, false},
    };
    for (const char* fn : {"NM_NextF", "NM_PrevF"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(fn) + ": " + c.name);
            N("GEN1")->selected = c.genSel;
            N("GEN1")->lock = c.genLock;
            N("EFX1")->selected = c.efxSel;
            N("EFX1")->lock = c.efxLock;
            const std::string gen = File("GEN1"), efx = File("EFX1");
            EVENTS.callFunc(fn);
            EXPECT_EQ(File("GEN1") != gen, c.genSteps) << gen << " -> " << File("GEN1");
            EXPECT_EQ(File("EFX1") != efx, c.efxSteps) << efx << " -> " << File("EFX1");
        }
    }
    // Stepping from another thread is queued for the render thread.
    N("GEN1")->lock = 0;
    N("GEN1")->selected = 0;
    N("EFX1")->lock = 0;
    const std::string gen = File("GEN1");
    std::thread([] { EVENTS.callFunc("NM_NextF"); }).join();
    EXPECT_EQ(File("GEN1"), gen);
    G.Process();
    EXPECT_NE(File("GEN1"), gen);
}

TEST_F(NodeFunctionsTest, CuesLoadIntoLockedNodesOnce)
{
    Start(kChain);
    Node* gen = N("GEN1");
    gen->lock = 1;
    FileList* fl = gen->FileSet(0);
    const int pos = fl->FindFILEIDOffset("d_green");
    ASSERT_GE(pos, 0);
    fl->CueFile("GEN1", pos);
    ASSERT_NE(File("GEN1"), "d_green");
    EVENTS.callFunc("NM_Load_Cue");
    EXPECT_EQ(File("GEN1"), "d_green");
    EXPECT_EQ(fl->GetCue("GEN1"), nullptr);

    EVENTS.callFunc("GEN1_Next");
    const std::string after = File("GEN1");
    EVENTS.callFunc("NM_Load_Cue");  // no cue left
    EXPECT_EQ(File("GEN1"), after);
    gen->lock = 0;
}

TEST_F(NodeFunctionsTest, EffectExchange)
{
    // Fewer than two effect nodes: nothing changes.
    Start(kChain);
    N("EFX1")->LoadByName(0, "b_dark");
    EVENTS.callFunc("NM_SwapEfx");
    EXPECT_EQ(File("EFX1"), "b_dark");

    Start(kTwoEfx);
    N("EFX1")->LoadByName(0, "a_copy");
    N("EFX2")->LoadByName(0, "b_dark");
    EVENTS.callFunc("NM_SwapEfx");
    EXPECT_EQ(File("EFX1"), "b_dark");
    EXPECT_EQ(File("EFX2"), "a_copy");

    Start(kThreeEfx);
    N("EFX1")->LoadByName(0, "a_copy");
    N("EFX2")->LoadByName(0, "b_dark");
    N("EFX3")->LoadByName(0, "c_swap");
    EVENTS.callFunc("NM_SwapEfx");
    EXPECT_EQ(File("EFX1"), "b_dark");
    EXPECT_EQ(File("EFX2"), "c_swap");
    EXPECT_EQ(File("EFX3"), "a_copy");

    // An effect without a current file hands on an empty path: that selection is cleared.
    N("EFX2")->FileSet(0)->SetCurrentFile("EFX2", std::string());
    EVENTS.callFunc("NM_SwapEfx");
    EXPECT_EQ(File("EFX1"), "");
    EXPECT_EQ(File("EFX2"), "a_copy");
    EXPECT_EQ(File("EFX3"), "b_dark");
}

TEST_F(NodeFunctionsTest, Queries)
{
    Start(kChain);
    EXPECT_EQ(nm->AllValidFiles(), 1);
    N("EFX1")->FileSet(0)->SetCurrentFile("EFX1", std::string());
    EXPECT_EQ(nm->AllValidFiles(), 0);

    const std::vector<std::string> names = nm->GetNonSpecialNodeNames();
    EXPECT_EQ(names.size(), nm->nodes.size() - 3);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* special : {"OUT", "RENDER", "PREVIEW"})
        EXPECT_EQ(std::count(names.begin(), names.end(), special), 0) << special;
}

// ------------------------------------------------------------------------ randomisation

TEST_F(NodeFunctionsTest, SelectiveAndFullRandomisationWithUndo)
{
    Start(kChain);
    std::srand(7);
    const struct {
        const char* name;
        const char* fn;
        int genSel, genLock, efxSel;
        bool genChanges, efxChanges;
    } cases[] = {
        {"random, nothing selected", "NM_Random", 0, 0, 0, true, true},
        {"random, EFX1 selected", "NM_Random", 0, 0, 1, false, true},
        {"random, GEN1 locked", "NM_Random", 0, 1, 0, false, true},
        {"full random, GEN1 selected", "NM_Full_Random", 1, 0, 0, true, true},
        {"full random, GEN1 locked", "NM_Full_Random", 0, 1, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        N("GEN1")->selected = c.genSel;
        N("GEN1")->lock = c.genLock;
        N("EFX1")->selected = c.efxSel;
        const std::string before = State();
        const std::string gen = File("GEN1"), efx = File("EFX1");
        EVENTS.callFunc(c.fn);
        EXPECT_EQ(File("GEN1") != gen, c.genChanges);
        EXPECT_EQ(File("EFX1") != efx, c.efxChanges);
        // Only the nodes concerned are recorded (the full one records locked nodes too).
        ASSERT_FALSE(nm->undoRandList.empty());
        for (const UndoRandItem& item : nm->undoRandList.back())
            EXPECT_NE(item.nodeName, "OUT");
        EVENTS.callFunc("NM_UnrandomOne");
        EXPECT_EQ(State(), before);
    }
    N("GEN1")->lock = 0;
    N("GEN1")->selected = 0;
    N("EFX1")->selected = 0;
}

TEST_F(NodeFunctionsTest, FiveUndosRestoreExactlyAndTheSixthDoesNothing)
{
    Start(kChain);
    std::srand(12345);
    EVENTS.RunCommand("FSET_GEN1_0 0.25");
    std::vector<std::string> states;
    for (int i = 0; i < 6; ++i) {
        states.push_back(State());
        EVENTS.callFunc("NM_Random");
        ASSERT_NE(State(), states.back()) << "randomisation " << i;
    }
    EXPECT_EQ(nm->undoRandList.size(), 5u);
    for (int i = 5; i >= 1; --i) {
        EVENTS.callFunc("NM_UnrandomOne");
        EXPECT_EQ(State(), states[static_cast<size_t>(i)]) << "undo to before randomisation " << i;
    }
    const std::string last = State();
    EVENTS.callFunc("NM_UnrandomOne");
    EXPECT_EQ(State(), last);
}

TEST_F(NodeFunctionsTest, SnapshotEdgeCases)
{
    Start(kChain + kGenOnly + kTwoEfx);
    // Every active node locked: nothing is recorded, but a full list still drops its oldest.
    for (int i = 0; i < 5; ++i)
        EVENTS.callFunc("NM_Random");
    ASSERT_EQ(nm->undoRandList.size(), 5u);
    const std::string secondOldest = nm->undoRandList[1][0].fileName;
    for (const char* name : {"GEN1", "EFX1", "OUT"})
        N(name)->lock = 1;
    const std::string before = State();
    EVENTS.callFunc("NM_Random");
    EXPECT_EQ(State(), before);
    ASSERT_EQ(nm->undoRandList.size(), 4u);
    EXPECT_EQ(nm->undoRandList[0][0].fileName, secondOldest);
    for (const char* name : {"GEN1", "EFX1", "OUT"})
        N(name)->lock = 0;

    // One node by position: no snapshot, selection and locks not consulted; past the list,
    // or at OUT (no "_Random"), nothing.
    N("GEN1")->lock = 1;
    const std::string gen = File("GEN1");
    EVENTS.callFunc("NM_Rand_Node_0");
    EXPECT_NE(File("GEN1"), gen);
    EXPECT_EQ(nm->undoRandList.size(), 4u);
    N("GEN1")->lock = 0;
    const std::string still = State();
    EVENTS.callFunc("NM_Rand_Node_2");
    EVENTS.callFunc("NM_Rand_Node_3");
    EXPECT_EQ(State(), still);

    // With three node sets and a filter that keeps only the current one, a random node set
    // does nothing, however often it is asked for.
    nm->GenNodesetActiveCache({}, {"GEN2", "EFX2"});
    ASSERT_EQ(nm->ActiveCacheCopy().size(), 1u);
    for (int i = 0; i < 8; ++i) {
        EVENTS.callFunc("NM_Rand_NodeSet");
        ASSERT_EQ(nm->CurrentNodeSet(), "CHAIN") << "call " << i + 1;
    }
}

// Stepping or randomising the node set clears the menu's mark of unsaved modulation edits.
TEST_F(NodeFunctionsTest, NodeSetStepsClearTheEditedMark)
{
    Start(kChain + kGenOnly);
    for (const char* fn : {"NM_Next_NodeSet1", "NM_Prev_NodeSet1", "NM_Rand_NodeSet"}) {
        SCOPED_TRACE(fn);
        G.modSourceChanged = 1;
        const std::string before = nm->CurrentNodeSet();
        EVENTS.callFunc(fn);
        EXPECT_NE(nm->CurrentNodeSet(), before);
        EXPECT_EQ(G.modSourceChanged.load(), 0);
    }
}

TEST_F(NodeFunctionsTest, RequestsWaitForTheFadeOnlyWhenAFadeRuns)
{
    Start(kChain);
    const struct {
        const char* fn;
        bool fadefr;
        int fade;
        bool runsNow;
    } cases[] = {
        {"NM_Random", true, 25, false},     {"NM_Random", true, 0, true},      {"NM_Random", false, 25, true},
        {"NM_Full_Random", true, 25, false}, {"NM_Full_Random", false, 25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " FADEFR " + std::to_string(c.fadefr) + " FADE " + std::to_string(c.fade));
        EVENTS.SetSettingBool("FADEFR", c.fadefr);
        EVENTS.SetSettingInt("FADE", c.fade);
        nm->fadeDir = 1;  // a fade asked for earlier in the frame
        const std::string gen = File("GEN1");
        EVENTS.callFunc(c.fn);
        EXPECT_EQ(File("GEN1") != gen, c.runsNow);
        EXPECT_EQ(nm->fadeDir.load(), c.runsNow ? 0 : 1);
        const bool full = std::string(c.fn) == "NM_Full_Random";
        EXPECT_EQ((full ? nm->fadeDoRandAll : nm->fadeDoRand).load(), c.runsNow ? 0 : 1);
        nm->fadeDoRand = 0;
        nm->fadeDoRandAll = 0;
        nm->fadeDir = 0;
    }
}

// ------------------------------------------------------------------------ registry

// Every "NM_" command the bundled event maps bind resolves to a registered function of the
// right form: with an argument the one-argument form, without one the plain form.
TEST_F(NodeFunctionsTest, BundledEventMapsNameRegisteredFunctions)
{
    Start(kChain);
    int checked = 0;
    for (const char* file : {"default_eventmap.xml", "system_eventmap.xml"}) {
        XMLParser X;
        const std::string path = std::string(LUMAGEN_BUNDLED_BASE) + "/config/" + file;
        ASSERT_EQ(X.LoadFile(path), 1) << path;
        for (pugi::xpath_node m : X.doc.select_nodes("//map")) {
            const std::string cmd = m.node().text().as_string();
            if (cmd.rfind("NM_", 0) != 0)
                continue;
            const size_t blank = cmd.find(' ');
            const std::string name = cmd.substr(0, blank);
            if (blank == std::string::npos)
                EXPECT_TRUE(EVENTS.HasFunc(name)) << file << ": " << cmd;
            else
                EXPECT_TRUE(EVENTS.HasFunc1Arg(name)) << file << ": " << cmd;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    // The panel's functions carry their descriptive entries.
    EXPECT_EQ(EVENTS.LongNameCmdToCatDesc("NM_Select_Node", 0), "NS:Toggle NODE Selection");
    EXPECT_EQ(EVENTS.LongNameCmdToASType("NM_Full_Random", 0), "ACTIONS");
}

}  // namespace
