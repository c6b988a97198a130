// Node modulation sets: defaults refined by the user's file, the order commands are applied
// in, capturing a node set's settings, override sets switched on and off, saved and read back,
// and the user files kept safe when they cannot be read or written.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string kLayouts =
    "<l name=\"A\"><nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n"
    "<l name=\"B\"><nc f=\"GEN2\" t=\"FBK1\">0</nc><nc f=\"FBK1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n";

class NodeModSetsTest : public GraphTest {
protected:
    Node* N(const std::string& name) { return nm->GetNode(name); }
    float C(const std::string& node, int i) { return N(node)->fParamsLocalConstants[i]; }
    std::string UserFile(const std::string& name) { return inst.dir.Read("base/config/" + name); }
};

TEST_F(NodeModSetsTest, UserDefaultsRefineTheInstalledOnesCommandByCommand)
{
    inst.WriteModulators("<l name=\"B\"><n name=\"FBK\" ts=\"2\"><f i=\"0\" c=\"0.1\" mn=\"0\" mx=\"1\"/>"
                         "<f i=\"1\" c=\"0.2\"/></n><n name=\"GEN2\"/></l><n name=\"GEN2\" ts=\"9\"/>");
    inst.dir.Write("base/config/user_modulators.xml",
                   "<l name=\"B\"><n name=\"FBK1\" td=\"1\"><f i=\"1\" c=\"0.7\"/></n></l>");
    Build(kLayouts);
    const auto& fbk = nm->nodeSetModSets["default"]["B"]["FBK1"];
    EXPECT_EQ(fbk.at("FSET_FBK1_0"), "0.1");   // only in the installed file
    EXPECT_EQ(fbk.at("FSET_FBK1_1"), "0.7");   // the user's value wins
    EXPECT_EQ(fbk.at("TSSET_FBK1"), "2");
    EXPECT_EQ(fbk.at("TSMODE_FBK1"), "1");
    const auto& gen = nm->nodeSetModSets["default"]["B"]["GEN2"];
    EXPECT_EQ(gen.at("TSMODE_GEN2"), "0");     // no td: time mode 0
    EXPECT_EQ(gen.count("TSSET_GEN2"), 0u);    // no ts, and the root-level n is ignored
    EXPECT_EQ(nm->nodeSetModSets["default"].count(""), 0u);

    nm->LoadNodeSet("B");
    EXPECT_FLOAT_EQ(C("FBK1", 0), 0.1f);
    EXPECT_FLOAT_EQ(C("FBK1", 1), 0.7f);
    EXPECT_FLOAT_EQ(N("FBK1")->timeScale.load(), 2.0f);
    EXPECT_EQ(N("FBK1")->decoupleTime.load(), 1);
}

TEST_F(NodeModSetsTest, CommandsApplyInByteOrder)
{
    Build(kLayouts);
    std::vector<std::string> calls;
    const char* const names[] = {"TSSET_SPY", "FCURVE_SPY_0", "ISET_SPY_10", "ISET_SPY_2", "FMAX_SPY_0", "FSET_SPY_0"};
    for (const char* name : names) {
        const std::string n = name;
        EVENTS.AddFunc1Arg(n, [&calls, n](const std::string& v) { calls.push_back(n + "=" + v); }, 0);
    }
    auto& cmds = nm->nodeSetModSets["default"]["A"]["SPY"];
    for (const char* name : names)
        cmds[name] = "1";
    nm->LoadNodeMod("default", "A", "SPY");
    EXPECT_EQ(calls, (std::vector<std::string>{"FCURVE_SPY_0=1", "FMAX_SPY_0=1", "FSET_SPY_0=1", "ISET_SPY_10=1",
                                                "ISET_SPY_2=1", "TSSET_SPY=1"}));
    nm->LoadNodeMod("default", "A", "NOBODY");  // no entry: nothing
    nm->LoadNodeMod("nothing", "A", "SPY");
    EXPECT_EQ(calls.size(), 6u);
}

TEST_F(NodeModSetsTest, CaptureRoundTripsThroughTheFileAtFullPrecision)
{
    inst.dir.Write("base/config/user_modulators.xml",
                   "<?xml version=\"1.0\"?>\n<l name=\"A\"><n name=\"GEN1\"/></l><l name=\"Z\"/><l name=\"A\"><n name=\"old\"/></l>");
    Build(kLayouts);
    EVENTS.RunCommand("FSET_GEN1_0 0.0078125");
    EVENTS.callFunc("FMODSET_EFX1_1", "LFO 2");
    EVENTS.RunCommand("TSSET_GEN1 1.5");
    EVENTS.RunCommand("FSET_OUT_0 0.3");
    ASSERT_TRUE(nm->CaptureCurrentNodeModSet());
    ASSERT_TRUE(nm->CaptureCurrentNodeModSet());  // twice: still one new record

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(UserFile("user_modulators.xml").c_str()));
    std::vector<std::string> sets;
    for (pugi::xml_node l : doc.children("l"))
        sets.push_back(l.attribute("name").as_string());
    // The first "A" was replaced; the second one stays; the capture is last.
    EXPECT_EQ(sets, (std::vector<std::string>{"Z", "A", "A"}));
    pugi::xml_node captured = doc.last_child();
    std::vector<std::string> nodes;
    for (pugi::xml_node n : captured.children("n"))
        nodes.push_back(n.attribute("name").as_string());
    EXPECT_EQ(nodes, (std::vector<std::string>{"GEN1", "EFX1"}));  // never OUT
    pugi::xml_node f0 = captured.child("n").child("f");
    std::string attrs;
    for (pugi::xml_attribute a : f0.attributes())
        attrs += std::string(a.name()) + " ";
    EXPECT_EQ(attrs, "i m c mn mx md fmap j ");
    EXPECT_STREQ(f0.attribute("c").as_string(), "0.0078125");

    // In memory the same text as in the file: applied now and after the next start alike.
    EXPECT_EQ(nm->nodeSetModSets["default"]["A"]["GEN1"].at("FSET_GEN1_0"), "0.0078125");
    EVENTS.RunCommand("FSET_GEN1_0 0.9");
    EVENTS.callFunc("FMODSET_EFX1_1", "None");
    nm->LoadNodeSet("A");
    EXPECT_EQ(C("GEN1", 0), 0.0078125f);
    EXPECT_EQ(N("EFX1")->fParamsModNames[1], "LFO 2");
    EXPECT_FLOAT_EQ(N("GEN1")->timeScale.load(), 1.5f);

    EVENTS.RunCommand("FSET_GEN1_0 0.9");
    EVENTS.RunCommand("TSSET_GEN1 1");
    Build(kLayouts);
    EXPECT_EQ(C("GEN1", 0), 0.0078125f);
    EXPECT_FLOAT_EQ(N("GEN1")->timeScale.load(), 1.5f);
    EVENTS.callFunc("FMODSET_EFX1_1", "None");
}

TEST_F(NodeModSetsTest, OverrideSwitchesKeepTheSettingsOfEachSide)
{
    inst.WriteModulators("<l name=\"A\"><n name=\"GEN1\" ts=\"1\"><f i=\"0\" c=\"0.2\"/></n></l>");
    Build(kLayouts);
    Node* gen = N("GEN1");
    EXPECT_FLOAT_EQ(C("GEN1", 0), 0.2f);
    EXPECT_EQ(nm->OverrideSetExists(gen), 0);

    // On without a stored set: the current settings become it and stay.
    gen->globalOverride = 1;
    gen->LoadModulationSet();
    EXPECT_EQ(nm->OverrideSetExists(gen), 1);
    EXPECT_FLOAT_EQ(C("GEN1", 0), 0.2f);
    EVENTS.RunCommand("FSET_GEN1_0 0.8");
    EVENTS.RunCommand("TSSET_GEN1 3");
    EVENTS.callFunc("FMODSET_GEN1_0", "LFO 1");

    // Off: the node set's defaults come back; the time scale is theirs too.
    gen->globalOverride = 0;
    gen->LoadModulationSet();
    EXPECT_FLOAT_EQ(C("GEN1", 0), 0.2f);
    EXPECT_EQ(gen->fParamsModNames[0], "None");
    EXPECT_FLOAT_EQ(gen->timeScale.load(), 1.0f);

    // On again: the settings it had when it was switched off, except the time scale, which an
    // override set does not hold.
    EVENTS.RunCommand("TSSET_GEN1 4");
    gen->globalOverride = 1;
    nm->LoadOverrideNode(gen);
    EXPECT_FLOAT_EQ(C("GEN1", 0), 0.8f);
    EXPECT_EQ(gen->fParamsModNames[0], "LFO 1");
    EXPECT_FLOAT_EQ(gen->timeScale.load(), 4.0f);
    EXPECT_EQ(nm->nodeSetModSets["overrides"]["single_node"]["GEN1"].count("TSSET_GEN1"), 0u);

    // A node-set load leaves an overridden node alone.
    nm->LoadNodeSet("A");
    EXPECT_FLOAT_EQ(C("GEN1", 0), 0.8f);
    gen->globalOverride = 0;
    gen->LoadModulationSet();
}

TEST_F(NodeModSetsTest, SavedOverridesReplaceTheirRecordAndAreReadAtTheNextStart)
{
    inst.dir.Write("base/config/user_overrides.xml",
                   "<?xml version=\"1.0\"?>\n<n name=\"GEN1\"><f i=\"0\" c=\"0.1\"/></n><n name=\"FBK\"><f i=\"0\" c=\"0.3\"/></n>"
                   "<l name=\"A\"><n name=\"EFX1\"/></l>");
    Build(kLayouts);
    EXPECT_EQ(nm->nodeSetModSets["overrides"]["single_node"]["GEN1"].at("FSET_GEN1_0"), "0.1");
    EXPECT_EQ(nm->nodeSetModSets["overrides"]["single_node"].count("EFX1"), 0u);  // an l is ignored here

    EVENTS.RunCommand("FSET_GEN1_0 0.0078125");
    ASSERT_TRUE(nm->SaveOverrideNode(N("GEN1")));
    EVENTS.RunCommand("FSET_FBK1_0 0.6");
    ASSERT_TRUE(nm->SaveOverrideNode(N("FBK1")));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(UserFile("user_overrides.xml").c_str()));
    std::vector<std::string> names;
    for (pugi::xml_node n : doc.children())
        names.push_back(std::string(n.name()) + ":" + n.attribute("name").as_string());
    // GEN1's record replaced and moved to the end; "FBK" is not "FBK1", so both stay.
    EXPECT_EQ(names, (std::vector<std::string>{"n:FBK", "l:A", "n:GEN1", "n:FBK1"}));

    EVENTS.RunCommand("FSET_GEN1_0 0.9");
    EVENTS.RunCommand("FSET_FBK1_0 0.9");
    Build(kLayouts);
    for (const char* node : {"GEN1", "FBK1"}) {
        N(node)->globalOverride = 1;
        N(node)->LoadModulationSet();
    }
    EXPECT_EQ(C("GEN1", 0), 0.0078125f);
    EXPECT_FLOAT_EQ(C("FBK1", 0), 0.6f);  // the later record decides
    for (const char* node : {"GEN1", "FBK1"})
        N(node)->globalOverride = 0;
}

TEST_F(NodeModSetsTest, UnreadableFilesAreKeptAsideAndFailedSavesReported)
{
    for (const char* file : {"user_overrides.xml", "user_modulators.xml"}) {
        SCOPED_TRACE(file);
        const std::string broken = "<n name=\"GEN1\"><f i=\"0\" c=\"0.1\"/>";  // unclosed
        inst.dir.Write(std::string("base/config/") + file, broken);
        Build(kLayouts);
        const bool saved = std::string(file) == "user_overrides.xml" ? nm->SaveOverrideNode(N("GEN1"))
                                                                      : nm->CaptureCurrentNodeModSet();
        EXPECT_TRUE(saved);
        EXPECT_EQ(UserFile(std::string(file) + ".broken"), broken);
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(UserFile(file).c_str()));
        fs::remove(inst.Base(std::string("config/") + file + ".broken"));
    }

    // A save that cannot be written is reported, never announced as done.
    fs::remove(inst.Base("config/user_overrides.xml"));
    fs::create_directories(inst.Base("config/user_overrides.xml/blocked"));
    Build(kLayouts);
    ClearWarnings();
    EXPECT_FALSE(nm->SaveOverrideNode(N("GEN1")));
    EXPECT_NE(LastWarnings().find("OVERRIDE not saved"), std::string::npos) << LastWarnings();
    EXPECT_EQ(nm->OverrideSetExists(N("GEN1")), 1);  // memory updated all the same
}

}  // namespace
