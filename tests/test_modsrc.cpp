// The modulation-source override pages in the menu rig: the status page, the node and
// modulator lists with their switches, saves and loads, the save and revert questions, and
// the active override lists as start-up reads them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/Startup.h"
#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "graph/Nodes.h"
#include "modulation/MODS.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

// Every test starts and ends with all node and modulator overrides off. The switches sit on
// objects reached through the globals NM and G.MODS, not in the fixture, so one left on would show
// up in the next test's list file.
class ModSrcTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        // A fatal assertion only leaves the function it is in. The macro makes a failed base
        // set-up end this one too, before the globals below are touched.
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        AllOff();
        // The tests count their steps from here: one "MODSRC_Next 1" has to land on index 1.
        G.modsrc_selection = G.modsrc_offset = 0;
        G.modsrclem_selection = G.modsrclem_offset = 0;
        G.modSourceChanged = 0;
        G.lem_modSourceChanged = 0;
        G.overrideChanged = 0;
        G.lem_overrideChanged = 0;
    }
    void TearDown() override
    {
        rig.Reset();
        AllOff();
        rig.Main();
    }
    // Stores the flags directly instead of going through the toggle commands, so clearing them
    // does not depend on the pages under test.
    void AllOff()
    {
        for (const std::string& name : NM->GetNodeNames())
            NM->GetNode(name)->globalOverride = 0;
        for (const std::string& name : G.MODS->GetMODNames())
            G.MODS->GetMOD(name)->globalOverride = 0;
    }
    void OpenNodes()
    {
        Do("STATE_ModSrc");
        Do("MODSRC_Override");
        ASSERT_EQ(rig.Stack().back(), "MODSRC/OVERRIDE");
    }
    // name -> active of one list file.
    std::vector<std::pair<std::string, int>> List(const std::string& config, const char* element) const
    {
        XMLParser X;
        std::vector<std::pair<std::string, int>> out;
        // A file that does not load gives an empty list, the same as a file without such elements.
        if (!X.LoadFile(FM.GetConfigFullPath(config)))
            return out;
        // The entries are top-level elements without a common root, and they come out in file
        // order. A missing active attribute reads as -1, so it cannot pass for 0 or 1.
        for (pugi::xml_node n : X.doc.children(element))
            out.emplace_back(n.attribute("name").as_string(), n.attribute("active").as_int(-1));
        return out;
    }
};

TEST_F(ModSrcTest, OneSwitchWritesEveryNodeWithOnlyThatOneActive)
{
    OpenNodes();
    ASSERT_FALSE(G.modsrc_nodenames.empty());
    for (const char* special : {"OUT", "PREVIEW", "RENDER"})
        EXPECT_EQ(std::count(G.modsrc_nodenames.begin(), G.modsrc_nodenames.end(), special), 0) << special;
    EXPECT_TRUE(std::is_sorted(G.modsrc_nodenames.begin(), G.modsrc_nodenames.end()));
    // Index 1 is where the single step from 0 lands.
    const std::string chosen = G.modsrc_nodenames[1];
    Do("MODSRC_Next 1");
    Do("MODSRC_Toggle");
    rig.Main();
    EXPECT_TRUE(rig.Drawn("Override Modulators"));
    // Every node of the node master in byte order of the names, the special ones too.
    const std::vector<std::string> every = {
        "2D",   "3D",   "AUD",  "AUFX", "CLIP", "DLY1", "EFX1",    "EFX2", "EFX3",   "FBK1", "FBK2", "FREQ", "GEN1", "GEN2",
        "GEN3", "IMG1", "IMG2", "MIX1", "MIX2", "OUT",  "PREVIEW", "RAST", "RENDER", "TXT",  "VID",  "VXY",  "WIPE", "XY"};
    const auto list = List("active_overrides", "n");
    std::vector<std::string> written;
    for (const auto& [name, active] : list) {
        written.push_back(name);
        EXPECT_EQ(active, name == chosen ? 1 : 0) << name;
    }
    // Comparing the whole vector catches a missing, doubled or misplaced name at once.
    EXPECT_EQ(written, every);

    // Start-up with the list restores the switch; other values than 1 do not switch.
    NM->GetNode(chosen)->globalOverride = 0;
    // The live switch has just been cleared, so the 1 expected below can only come from the file.
    Startup restart;
    restart.ApplyActiveOverrides();
    EXPECT_EQ(NM->GetNode(chosen)->globalOverride.load(), 1);
    XMLParser X;
    const std::string other = G.modsrc_nodenames[2];
    // "2" is a number but not 1, and "yes" is no number at all. Reading any non-zero value as on
    // would fail at "2".
    for (const char* value : {"2", "yes"}) {
        // Without the reset, the second pass would append its element after the first one's.
        X.doc.reset();
        pugi::xml_node e = X.doc.append_child("n");
        e.append_attribute("name") = other.c_str();
        e.append_attribute("active") = value;
        ASSERT_TRUE(X.SaveFile(FM.GetConfigFullPath("active_overrides")));
        restart.ApplyActiveOverrides();
        EXPECT_EQ(NM->GetNode(other)->globalOverride.load(), 0) << value;
    }
}

// Node 3 is on while the selected node 0 is off. Flipping each node by itself would turn node 3
// off; following the selection turns all on, and the second call, with node 0 now on, turns all
// off.
TEST_F(ModSrcTest, SwitchingAllFollowsTheSelectedNode)
{
    OpenNodes();
    NM->GetNode(G.modsrc_nodenames[3])->globalOverride = 1;
    Do("MODSRC_ToggleAll");  // the selected one is off: all on
    for (const std::string& name : G.modsrc_nodenames)
        EXPECT_EQ(NM->GetNode(name)->globalOverride.load(), 1) << name;
    Do("MODSRC_ToggleAll");
    for (const std::string& name : G.modsrc_nodenames)
        EXPECT_EQ(NM->GetNode(name)->globalOverride.load(), 0) << name;
    rig.Main();
}

// Two switches of one node before the main loop takes its queue (off, on, off): each applies
// the state it switched to, in order, so the node's saved override set survives them.
TEST_F(ModSrcTest, TwoSwitchesInOneFrameKeepTheOverrideSet)
{
    OpenNodes();
    const std::string name = NM->ReturnActiveNodes().front();
    const auto at = std::find(G.modsrc_nodenames.begin(), G.modsrc_nodenames.end(), name);
    ASSERT_NE(at, G.modsrc_nodenames.end()) << name;
    // Takes as many steps as the node's index, starting from selection 0; the assertion after the
    // loop confirms where they ended.
    for (auto i = G.modsrc_nodenames.begin(); i != at; ++i)
        Do("MODSRC_Next 1");
    ASSERT_EQ(G.modsrc_nodenames[static_cast<size_t>(G.modsrc_selection)], name);
    Node* n = NM->GetNode(name);
    ASSERT_GT(n->fMaxParamsCount, 0);
    // Reads parameter 0 under the node's lock and hands back a copy, so no lock is held while the
    // values are compared.
    auto param = [n] {
        std::lock_guard<std::recursive_mutex> lock(n->paramsMtx);
        return n->fParamsLocalConstants[0];
    };

    Do("MODSRC_Toggle");
    rig.Main();
    // Picks a value at least about 0.4 from the current one: 0.2 gives 0.9, and 0.7 gives 0.1.
    const float overridden = param() < 0.5f ? 0.9f : 0.1f;
    {
        std::lock_guard<std::recursive_mutex> lock(n->paramsMtx);
        n->fParamsLocalConstants[0] = overridden;
    }
    Do("MODSRC_Save");
    rig.Main();
    Do("MODSRC_Toggle");
    rig.Main();
    const float defaults = param();
    // If both sets held the same number, the checks below could not tell which one is loaded.
    ASSERT_NE(defaults, overridden) << "the node set's defaults are back";

    // From the display thread, as the panel runs them: both switches wait for the main loop.
    std::thread display([this] {
        Do("MODSRC_Toggle");
        Do("MODSRC_Toggle");
    });
    display.join();
    // Two jobs show that the switches were neither run on the display thread nor merged into one.
    // The join comes first so that both are queued before the count.
    ASSERT_EQ(rig.Jobs(), 2u);
    rig.Main();
    EXPECT_EQ(n->globalOverride.load(), 0);
    EXPECT_EQ(param(), defaults);
    // The node is off with its defaults at this point, which would also be true if the saved set
    // had been overwritten. Only switching on once more reveals what was saved.
    Do("MODSRC_Toggle");
    rig.Main();
    EXPECT_EQ(param(), overridden) << "the saved override set was replaced";
}

TEST_F(ModSrcTest, SavingAChangedOverrideLowersTheCountByOne)
{
    OpenNodes();
    Node* n = NM->GetNode(G.modsrc_nodenames[0]);
    // The node is still off, so saving is refused with a message.
    Do("MODSRC_Save");
    EXPECT_EQ(rig.Shown(), "Override not active on NODE|" + n->nodeName + "|nothing to save!");
    rig.Advance(std::chrono::seconds(3));
    Do("MODSRC_Load");
    rig.Advance(std::chrono::seconds(3));
    Do("MODSRC_Toggle");
    rig.Main();
    // The count is set by hand to 2, so a drop by one (to 1) differs from a reset to 0. The first
    // save leaves it at 2 because the node's own flag is not raised.
    G.overrideChanged = 2;
    Do("MODSRC_Save");
    rig.Main();
    EXPECT_EQ(G.overrideChanged.load(), 2) << "no unsaved change on this node";
    n->overrideChanged = 1;
    Do("MODSRC_Save");
    rig.Main();
    EXPECT_EQ(G.overrideChanged.load(), 1);
    EXPECT_EQ(n->overrideChanged.load(), 0);
    rig.Frame();
    Do("MODSRC_Back");
    EXPECT_EQ(rig.Stack().back(), "MODSRC");
    EXPECT_TRUE(rig.Drawn("UNSAVED OVERRIDE CHANGES: "));
    EXPECT_TRUE(rig.Drawn("NODE"));
    // The 1 is the single node switched on above. The width of three pads it, so a list of 25
    // names would read "NODES:   1/25".
    EXPECT_TRUE(rig.Drawn(Format("NODES: %3d/%d", 1, static_cast<int>(G.modsrc_nodenames.size()))));
}

TEST_F(ModSrcTest, QuestionsAndWarningsOfTheSharedSets)
{
    Do("STATE_ModSrc");
    const std::string set = NM->CurrentNodeSet();
    // The flag is copied into both change flags. The lines are either the rows of the question or
    // the parts of the message, depending on the last field.
    struct Case {
        const char* command;
        bool flag;
        std::vector<std::string> lines;
        bool question;
    } cases[] = {
        {"MODSRC_Save_ModSet", true,
         {"This action will save the", "current NODSET modulations for", set, "as default, continue?"}, true},
        {"MODSRC_Revert_ModSet", true,
         {"This action will revert the", "current NODSET modulations for", set, "to default, continue?"}, true},
        {"MODSRC_Save_LEMSet", true,
         {"This action will save the", "current LFO/ENV/MATH settings", "as default, continue?"}, true},
        {"MODSRC_Save_ModSet", false, {"Modulators in NODESET ", set, "unchanged, nothing to save!"}, false},
        {"MODSRC_Revert_ModSet", false, {"Modulators in NODESET ", set, "unchanged, nothing to revert!"}, false},
        {"MODSRC_Save_LEMSet", false, {"LFO/ENV/MATH", "unchanged, nothing to save!"}, false},
    };
    for (const Case& c : cases) {
        G.modSourceChanged = c.flag ? 1 : 0;
        G.lem_modSourceChanged = c.flag ? 1 : 0;
        // Drops the question left by the previous case, so each case is judged on what its own
        // command raises.
        G.currentQuestionActive = 0;
        G.ClearMessages();
        Do(c.command);
        if (c.question) {
            EXPECT_EQ(rig.Question(), c.lines) << c.command;
        } else {
            EXPECT_TRUE(rig.Question().empty()) << c.command;
            // A message is shown as one string with its lines joined by "|", for example
            // "LFO/ENV/MATH|unchanged, nothing to save!".
            std::string joined;
            for (const std::string& l : c.lines)
                joined += (joined.empty() ? "" : "|") + l;
            EXPECT_EQ(rig.Shown(), joined) << c.command;
        }
    }
    // The revert's answer: the flag goes, the switch runs, then the message.
    G.modSourceChanged = 1;
    G.ClearMessages();
    Do("MODSRC_Revert_ModSet_Callback");
    // Checked before the main loop runs, so the flag has to fall within the command itself; the
    // message is looked for only after a loop and a frame.
    EXPECT_EQ(G.modSourceChanged.load(), 0);
    rig.Main();
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "Modulators in NODESET |" + set + "|reverted!");
    rig.Frame();
    EXPECT_FALSE(rig.Drawn("MOD SET DIFFERENT THAN DEFAULT"));
}

TEST_F(ModSrcTest, ModulatorListSwitchesAndWritesItsFile)
{
    Do("STATE_ModSrc");
    Do("MODSRC_LEMOverride");
    ASSERT_EQ(G.modsrclem_names.size(), 16u);
    Do("MODSRC_LEMNext 1");
    Do("MODSRC_LEMToggle");
    EXPECT_TRUE(rig.Drawn("LFO 2"));
    // No rig.Main stands between the toggle and this read, so the file must be complete when the
    // command returns.
    const auto list = List("active_mod_overrides", "mod");
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[0].first, "LFO 1");
    EXPECT_EQ(list[15].first, "MATH 4");
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].second, i == 1 ? 1 : 0) << list[i].first;
    Do("MODSRC_LEMSave");
    // The modulator's flag and the global count are raised together, as for one unsaved change;
    // loading has to bring the count from 1 back to 0.
    G.MODS->GetMOD("LFO 2")->overrideChanged = 1;
    G.lem_overrideChanged = 1;
    Do("MODSRC_LEMLoad");
    EXPECT_EQ(G.lem_overrideChanged.load(), 0);
    // The argument is a signed step: -1 moves from LFO 2 to LFO 1, which is off, so the save is
    // refused.
    Do("MODSRC_LEMPrev -1");
    Do("MODSRC_LEMSave");
    EXPECT_EQ(rig.Shown(), "Override not active on |LFO 1|nothing to save!");
}

TEST_F(ModSrcTest, LeavingThroughTheReturnWritesTheNodeList)
{
    Do("STATE_ModSrc");
    // Setting the flag directly writes no list, which leaves the two ways out of the page as the
    // only things that could.
    NM->GetNode(NM->GetNonSpecialNodeNames().front())->globalOverride = 1;
    Do("STATE_ModSrc");
    // Adds up the active values, which counts the nodes that are on as long as the entries hold 0
    // or 1.
    auto active = [&] {
        int on = 0;
        for (const auto& e : List("active_overrides", "n"))
            on += e.second;
        return on;
    };
    // An absent file also sums to 0, so this holds whether or not a list already exists.
    EXPECT_EQ(active(), 0) << "the toggle leaves it unwritten";
    Do("STATE_ModSrc");
    Do("STATE_Return");
    EXPECT_EQ(active(), 1);
}

} // namespace
