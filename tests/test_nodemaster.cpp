// Node master: layout checks, node-set switching and stepping, the active list and preview
// slots, the preview layouts of every mode and page, the lock order, switches asked for from
// another thread, and the bundled installation's start-up node set on the video output.
#include "support/BuildPaths.h"
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

std::string Layout(const std::string& name, const std::string& body)
{
    return "<l name=\"" + name + "\">" + body + "<nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n";
}

std::string Nc(const std::string& from, const std::string& to, const std::string& slot = "0")
{
    return "<nc f=\"" + from + "\" t=\"" + to + "\">" + slot + "</nc>";
}

const RGBA kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255};

class NodeMasterTest : public GraphTest {
protected:
    void TearDown() override
    {
        G.Process();
        G.ExitToMain();
        G.previewMode = 0;
        G.file_node_ref = nullptr;
        GraphTest::TearDown();
    }

    void Start(const std::string& layouts)
    {
        Build(layouts);
        SetColour("GEN1", 1, 0, 0);
        SetColour("GEN2", 0, 1, 0);
    }
    std::vector<std::string> Slots()
    {
        std::vector<std::string> out;
        for (Node* n : nm->previewNode->inputNodes)
            out.push_back(n ? n->nodeName : "-");
        return out;
    }
    std::string Input(const std::string& node, int slot)
    {
        Node* in = nm->GetNode(node)->GetInput(slot);
        return in ? in->nodeName : "-";
    }
};

// Three plain sets: A (GEN1), B (GEN2), C (GEN1 through EFX1).
const std::string kThreeSets = Layout("A", Nc("GEN1", "OUT")) + Layout("B", Nc("GEN2", "OUT")) +
                               Layout("C", Nc("GEN1", "EFX1") + Nc("EFX1", "OUT"));

TEST_F(NodeMasterTest, StartFilesOfNodesTheSetDoesNotDrawLoadAtTheirFirstFrame)
{
    // Built in start-up's order: node set A is loaded before the files, so the generators A
    // does not draw put off their shaders.
    inst.WriteLayouts(kThreeSets);
    nm = std::make_unique<NodeMaster>(&MATRIX, &EVENTS, nullptr, nullptr, &inst.fm, &G, &TestDisplay());
    nm->RegisterEvents();
    ASSERT_EQ(nm->Start(), "");
    nm->InitNodeFiles(true);
    SetColour("GEN1", 1, 0, 0);
    SetColour("GEN2", 0, 1, 0);
    Node* gen2 = nm->GetNode("GEN2");
    EXPECT_TRUE(nm->GetNode("GEN1")->ProgramReady());
    EXPECT_FALSE(gen2->ProgramReady());
    EXPECT_EQ(gen2->GetFileListCurrentFileShortName(0), "a_params");  // the menu names it already
    nm->LoadNodeSet("B");
    nm->Render();
    EXPECT_TRUE(gen2->ProgramReady());
    EXPECT_TRUE(ColourNear(ReadPixel(0, 10, 10), kGreen));

    // A file chosen before the node's first frame is loaded after its start files, not under
    // them: the list names it and the node draws it (b_time at time 0 is black, the start
    // file a_params would show GEN3's blue).
    Node* gen3 = nm->GetNode("GEN3");
    ASSERT_TRUE(gen3->HasDeferredFiles());
    ASSERT_EQ(gen3->LoadByName(0, "b_time"), 0);
    EXPECT_FALSE(gen3->HasDeferredFiles());
    EXPECT_EQ(gen3->GetFileListCurrentFileShortName(0), "b_time");
    SetColour("GEN3", 0, 0, 1);
    SetTime(0, 0.0f);
    ASSERT_TRUE(nm->Connect("GEN3", "OUT", 0));
    nm->Render();
    EXPECT_TRUE(ColourNear(ReadPixel(0, 10, 10), kBlack));
}

TEST_F(NodeMasterTest, BadConnectionsAreSkippedWithAMessage)
{
    struct Case {
        std::string nc;
        std::string message;
    };
    const Case cases[] = {
        {Nc("GEN9", "OUT"), "no node \"GEN9\""},
        {Nc("GEN1", "NOPE"), "no node \"NOPE\""},
        {Nc("GEN1", "GEN2"), "GEN2 has no input 0"},
        {Nc("GEN1", "MIX1", "2"), "MIX1 has no input 2"},
        {Nc("GEN1", "MIX1", "-1"), "MIX1 has no input -1"},
        {Nc("GEN1", "EFX1", "x1"), "input \"x1\" of EFX1 is not a number"},
        {Nc("EFX1", "EFX1"), "EFX1 -> EFX1 loops back"},
        {Nc("EFX2", "EFX3") + Nc("EFX3", "EFX2"), "EFX3 -> EFX2 loops back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nc);
        ClearWarnings();
        Start(Layout("BAD", c.nc + Nc("GEN1", "OUT")));
        EXPECT_NE(LastWarnings().find(c.message), std::string::npos) << LastWarnings();
        EXPECT_NE(LastWarnings().find("connection skipped"), std::string::npos);
        nm->Render();  // ends, and draws the good part
        EXPECT_TRUE(ColourNear(ReadPixel(0, 10, 10), kRed));
        EXPECT_EQ(nm->ReturnActiveNodes(), (std::vector<std::string>{"GEN1", "OUT"}));
    }
}

TEST_F(NodeMasterTest, LoopThroughARecursiveInputIsAllowed)
{
    Start(Layout("FB", Nc("GEN1", "FBK1") + Nc("FBK1", "EFX1") + Nc("EFX1", "FBK1", "1") + Nc("EFX1", "OUT")));
    EXPECT_EQ(LastWarnings(), "");
    EXPECT_EQ(nm->ReturnActiveNodes(), (std::vector<std::string>{"GEN1", "FBK1", "EFX1", "OUT"}));
    // FBK1 shows its fresh input on the left and the loop on the right; EFX1 inverts. So the
    // left of the output is GEN1's red inverted every frame, and the right half flips
    // between white and black as each frame's loop carries the one before.
    ASSERT_GE(nm->GetNode("EFX1")->LoadByName(0, "invert"), 0);
    const GLuint out = nm->GetNode("OUT")->GetOutputTexture().framebufferId;
    nm->Render();
    const RGBA first = ReadPixel(out, 600, 288);
    ASSERT_TRUE(ColourNear(first, {255, 255, 255, 255}) || ColourNear(first, kBlack)) << first[0];
    for (int frame = 2; frame <= 5; ++frame) {
        nm->Render();
        EXPECT_TRUE(ColourNear(ReadPixel(out, 100, 288), {0, 255, 255, 255})) << frame;
        const bool white = ColourNear(first, kBlack) == (frame % 2 == 0);
        EXPECT_TRUE(ColourNear(ReadPixel(out, 600, 288), white ? RGBA{255, 255, 255, 255} : kBlack)) << frame;
    }
}

TEST_F(NodeMasterTest, OnlyTheNodesASetDrawsHoldTextureMemory)
{
    // A draws GEN1 alone; D draws the feedback loop and the delay ring (21 frames) behind it.
    Start(Layout("A", Nc("GEN1", "OUT")) + Layout("D", Nc("GEN1", "FBK1") + Nc("FBK1", "DLY1") + Nc("DLY1", "OUT")));
    nm->Render();
    for (const char* drawn : {"GEN1", "OUT", "PREVIEW"})
        EXPECT_TRUE(nm->GetNode(drawn)->HasTextureStorage()) << drawn;
    for (const char* idle : {"GEN2", "FBK1", "DLY1", "3D", "IMG1", "VID"})
        EXPECT_FALSE(nm->GetNode(idle)->HasTextureStorage()) << idle;
    const size_t setA = nm->TextureBytes();
    const size_t frame = 720u * 576u * 4u;
    EXPECT_LT(setA, 8 * frame);

    nm->LoadNodeSet("D");
    nm->Render();
    EXPECT_TRUE(nm->GetNode("FBK1")->HasTextureStorage());
    EXPECT_EQ(nm->GetNode("DLY1")->TextureBytes(), 21 * frame);  // at the output size, no depth buffer
    EXPECT_FALSE(nm->GetNode("GEN2")->HasTextureStorage());
    // Back on A the textures stay: a set switched to again draws at once.
    nm->LoadNodeSet("A");
    nm->Render();
    EXPECT_EQ(nm->TextureBytes(), setA + nm->GetNode("FBK1")->TextureBytes() + 21 * frame);
}

TEST_F(NodeMasterTest, LoopWithAnInputKeptFromAnEarlierSetIsBroken)
{
    // A feeds EFX1 from EFX2; B then feeds EFX2 from EFX1 and does not rewire EFX1.
    Start(Layout("A", Nc("GEN1", "EFX2") + Nc("EFX2", "EFX1") + Nc("EFX1", "OUT")) +
          Layout("B", Nc("EFX1", "EFX2") + Nc("EFX2", "OUT")));
    ClearWarnings();
    nm->LoadNodeSet(1);
    EXPECT_NE(LastWarnings().find("EFX1 input 0 from EFX2 loops back"), std::string::npos) << LastWarnings();
    EXPECT_EQ(Input("EFX1", 0), "-");
    EXPECT_EQ(Input("EFX2", 0), "EFX1");
    EXPECT_EQ(nm->ReturnActiveNodes(), (std::vector<std::string>{"EFX1", "EFX2", "OUT"}));
    nm->Render();  // the emptied input draws black
    EXPECT_TRUE(ColourNear(ReadPixel(0, 10, 10), kBlack));
}

TEST_F(NodeMasterTest, StartIsRefusedWithAReason)
{
    std::string err;
    nm = inst.MakeNodeMaster(&err);  // no layouts file written
    EXPECT_NE(err.find("cannot read the node layouts file"), std::string::npos) << err;

    inst.WriteLayouts("<other/>");
    nm = inst.MakeNodeMaster(&err);
    EXPECT_EQ(err, "the node layouts file holds no node layouts");

    inst.WriteLayouts("<l name=\"first\">" + Nc("GEN1", "OUT") + "</l>" + Layout("second", Nc("GEN1", "OUT")));
    nm = inst.MakeNodeMaster(&err);
    EXPECT_EQ(err, "the first node layout \"first\" does not connect RENDER");

    // The default node modulation sets are required like the layouts: missing or broken, the
    // program cannot start.
    inst.WriteLayouts(Layout("A", Nc("GEN1", "OUT")));
    inst.WriteModulators("<l name=\"A\"><n name=\"GEN1\"></l>");
    nm = inst.MakeNodeMaster(&err);
    EXPECT_NE(err.find("cannot read the default node modulation file"), std::string::npos) << err;
    std::remove(inst.Base("config/default_modulators.xml").c_str());
    nm = inst.MakeNodeMaster(&err);
    EXPECT_NE(err.find("cannot read the default node modulation file"), std::string::npos) << err;
    inst.WriteModulators("<l name=\"A\"/>");
    nm = inst.MakeNodeMaster(&err);
    EXPECT_EQ(err, "");
}

TEST_F(NodeMasterTest, ActiveListAndPreviewSlots)
{
    const std::string chain = Nc("GEN1", "EFX1") + Nc("EFX1", "EFX2") + Nc("EFX2", "EFX3") + Nc("EFX3", "MIX1") +
                              Nc("GEN2", "MIX1", "1") + Nc("MIX1", "OUT");
    Start(Layout("TWICE", Nc("GEN1", "MIX1") + Nc("GEN1", "MIX1", "1") + Nc("MIX1", "OUT")) + Layout("LONG", chain));
    EXPECT_EQ(nm->ReturnActiveNodes(), (std::vector<std::string>{"GEN1", "MIX1", "OUT"}));
    EXPECT_EQ(Slots(), (std::vector<std::string>{"GEN1", "MIX1", "OUT", "-", "-"}));
    EXPECT_EQ(nm->CurrentNodeSet(), "TWICE");
    EXPECT_EQ(nm->NodeActive("MIX1"), 1);
    EXPECT_EQ(nm->NodeActive("GEN2"), 0);

    nm->LoadNodeSet("LONG");
    EXPECT_EQ(nm->ReturnActiveNodes(),
              (std::vector<std::string>{"GEN1", "EFX1", "EFX2", "EFX3", "GEN2", "MIX1", "OUT"}));
    EXPECT_EQ(Slots(), (std::vector<std::string>{"GEN1", "EFX1", "EFX2", "EFX3", "OUT"}));
    nm->Render();
    EXPECT_TRUE(ColourNear(ReadPixel(0, 600, 288), kGreen));

    // An unknown name changes nothing; an index outside the layouts keeps the set too.
    nm->LoadNodeSet("nothing");
    nm->LoadNodeSet(7);
    EXPECT_EQ(nm->CurrentNodeSet(), "LONG");
}

TEST_F(NodeMasterTest, SwitchResetsUnlockedNodesOnly)
{
    Start(kThreeSets);
    nm->LoadNodeSet("C");
    Node* efx = nm->GetNode("EFX1");
    Node* gen = nm->GetNode("GEN1");
    EVENTS.callFunc("FMODSET_EFX1_0", "LFO 1");
    EVENTS.callFunc("FMODSET_GEN1_0", "LFO 2");
    EVENTS.RunCommand("EFX1_BypassToggle");
    efx->lock = 1;
    gen->selected = 1;
    nm->LoadNodeSet("C");
    EXPECT_EQ(efx->fParamsModNames[0], "LFO 1");
    EXPECT_EQ(static_cast<EfxNode*>(efx)->bypassToggle.load(), 1);
    EXPECT_EQ(gen->fParamsModNames[0], "None");
    EXPECT_EQ(gen->selected.load(), 0);
    efx->lock = 0;
    nm->LoadNodeSet("C");
    EXPECT_EQ(efx->fParamsModNames[0], "None");
    EXPECT_EQ(static_cast<EfxNode*>(efx)->bypassToggle.load(), 0);
}

TEST_F(NodeMasterTest, NodeSetDefaultsAreAppliedOnLoad)
{
    inst.WriteModulators(R"(<l name="B"><n name="GEN2" ts="2"><f i="0" c="0.25" md="1"/></n></l>)");
    Start(kThreeSets);
    Node* gen = nm->GetNode("GEN2");
    nm->LoadNodeSet("B");
    EXPECT_FLOAT_EQ(gen->fParamsLocalConstants[0], 0.25f);
    EXPECT_EQ(gen->fParams_mode[0], 1);
    EXPECT_FLOAT_EQ(gen->timeScale.load(), 2.0f);

    gen->globalOverride = 1;  // an overridden node keeps its own settings
    EVENTS.RunCommand("FSET_GEN2_0 0.75");
    nm->LoadNodeSet("B");
    EXPECT_FLOAT_EQ(gen->fParamsLocalConstants[0], 0.75f);
    gen->globalOverride = 0;
}

TEST_F(NodeMasterTest, OutKeepsItsSourcesButTakesTheSetDefaults)
{
    inst.WriteModulators(R"(<l name="B"><n name="OUT"><f i="0" c="0.3"/></n></l>)");
    Start(kThreeSets);
    Node* out = nm->outNode;
    EVENTS.callFunc("FMODSET_OUT_0", "LFO 1");
    nm->LoadNodeSet("B");
    EXPECT_EQ(out->fParamsModNames[0], "LFO 1");
    EXPECT_FLOAT_EQ(out->fParamsLocalConstants[0], 0.3f);
    EVENTS.callFunc("FMODSET_OUT_0", "None");
}

TEST_F(NodeMasterTest, ResetTimeRestartsLocalTimeButNotTheAccumulator)
{
    Start(kThreeSets);
    Node* gen = nm->GetNode("GEN1");
    SetTime(5, 0.5f);
    gen->accumulator = 0.25f;
    const float savedStep = GLBTimeMod;
    GLBTimeMod = 0.0f;
    EVENTS.callFunc("SYSTEM_ResetTime");  // deferred to the display thread ...
    G.RunDeferred();
    G.Process();  // ... which hands the reset to the render thread
    gen->GenerateLocalTime();
    EXPECT_EQ(gen->local_iTime, 0);
    EXPECT_FLOAT_EQ(gen->local_fTime, 0.0f);
    EXPECT_FLOAT_EQ(gen->accumulator, 0.25f);
    GLBTimeMod = savedStep;
}

// The open performance's "Load Resets 3D autoRot": "On" restarts the 3D node's rotation with
// every set that holds 3D, and only then.
std::atomic<int> autoRotResets{0};

TEST_F(NodeMasterTest, LoadResets3DAutoRotWhenTheSetHoldsIt)
{
    Start(kThreeSets + Layout("D", Nc("GEN1", "3D") + Nc("GEN2", "3D", "1") + Nc("3D", "OUT")));
    EVENTS.AddFunc("3D_Reset_AutoRot", [] { ++autoRotResets; }, 0);
    PresetSystem ps("PERF001", inst.dir.Sub("performances"), nm.get(), &inst.fm, nullptr, &EVENTS, &MATRIX);
    autoRotResets = 0;
    nm->LoadNodeSet("D");
    EXPECT_EQ(autoRotResets.load(), 0);  // "Off"
    ASSERT_EQ(ps.P->GetIParamLabel(0), "Off");
    ps.P->SetIParam(0, 1);
    nm->LoadNodeSet("D");
    EXPECT_EQ(autoRotResets.load(), 1);
    nm->LoadNodeSet("A");
    EXPECT_EQ(autoRotResets.load(), 1);
}

TEST_F(NodeMasterTest, StepAndPickInTheFilteredList)
{
    Start(kThreeSets);
    EXPECT_EQ(nm->CurrentNodeSet(), "A");
    EVENTS.RunCommand("NM_Next_NodeSet1");
    EXPECT_EQ(nm->CurrentNodeSet(), "B");
    EVENTS.RunCommand("NM_Next_NodeSet 1");
    EXPECT_EQ(nm->CurrentNodeSet(), "C");
    EVENTS.RunCommand("NM_Next_NodeSet1");
    EXPECT_EQ(nm->CurrentNodeSet(), "A");
    EVENTS.RunCommand("NM_Prev_NodeSet1");
    EXPECT_EQ(nm->CurrentNodeSet(), "C");

    // The current set filtered out: the next step loads the first filtered set and stops.
    nm->GenNodesetActiveCache({"GEN2"}, {});
    EVENTS.RunCommand("NM_Next_NodeSet1");
    EXPECT_EQ(nm->CurrentNodeSet(), "B");
    EVENTS.RunCommand("NM_Rand_NodeSet");  // one set: nothing
    EXPECT_EQ(nm->CurrentNodeSet(), "B");

    nm->GenNodesetActiveCache({}, {"EFX1"});  // A and B
    for (int i = 0; i < 4; ++i) {
        const std::string before = nm->CurrentNodeSet();
        EVENTS.RunCommand("NM_Rand_NodeSet");
        EXPECT_NE(nm->CurrentNodeSet(), before);
    }

    nm->GenNodesetActiveCache({}, {"GEN1", "GEN2"});
    ClearWarnings();
    EVENTS.RunCommand("NM_Next_NodeSet1");
    EXPECT_NE(LastWarnings().find("No NODESETS / (FILTERED)"), std::string::npos);

    EVENTS.RunCommand("NM_Default_Nodeset");  // no set named "GEN" here
    EXPECT_NE(nm->CurrentNodeSet(), "GEN");
}

TEST_F(NodeMasterTest, SwitchAskedFromAnotherThreadWaitsForTheRenderThread)
{
    Start(kThreeSets);
    std::thread display([this] {
        EVENTS.callFunc("NM_Next_NodeSet", "1");
        nm->LoadNodeSet("C");
    });
    display.join();
    EXPECT_EQ(nm->CurrentNodeSet(), "A");
    nm->Render();
    EXPECT_EQ(nm->CurrentNodeSet(), "A");
    G.Process();  // the main loop's turn, between two render passes
    EXPECT_EQ(nm->CurrentNodeSet(), "C");
}

TEST_F(NodeMasterTest, CallerHoldingTheLayoutLocksSwitches)
{
    Start(kThreeSets);
    {
        NodeMaster::LayoutLock locks(*nm);
        nm->LoadNodeSet("B", NodeMaster::kLocksHeld);
        nm->LoadNodeSet(2, NodeMaster::kLocksHeld);
    }
    EXPECT_EQ(nm->CurrentNodeSet(), "C");
    {
        NodeMaster::LayoutLock locks(*nm);
        nm->LoadNodeSet("B");  // the holder's own switch needs no flag
        EVENTS.RunCommand("NM_Next_NodeSet1");
    }
    EXPECT_EQ(nm->CurrentNodeSet(), "C");
    nm->LoadNodeSet("A");  // and the locks are free again
    EXPECT_EQ(nm->CurrentNodeSet(), "A");
}

TEST_F(NodeMasterTest, HideListsShapeTheSelectableSets)
{
    inst.dir.Write("base/config/node_hide.xml", "<hn n=\"GEN2\"/>");
    inst.dir.Write("base/config/nodeset_hide.xml", "<hns ns=\"C\"/>");
    Start(kThreeSets);
    EXPECT_EQ(nm->ActiveNodesetCnt(), 1);
    EXPECT_EQ(nm->TotalNodesetCnt(), 3);
    EXPECT_EQ(nm->ActiveNodeCnt(), 27);
    nm->nodeHideList.clear();
    EXPECT_TRUE(nm->SaveNodeHideList(inst.Base("config/node_hide.xml")));
    nm->LoadNodeHideList(inst.Base("config/node_hide.xml"));
    EXPECT_EQ(nm->ActiveNodesetCnt(), 2);
    EXPECT_FALSE(nm->SaveNodeHideList(FileManager::kConfigNotFound));

    // A hide file that is there but unreadable hides nothing and is named in one warning;
    // a missing one is simply an empty list.
    // Random bytes without a "<" parse as a document with no elements, like an empty list's
    // file; only the declaration (what an empty list saves) is an empty list.
    inst.dir.Write("base/config/broken_hide.xml", "<hn n=");
    std::string noise;
    for (int i = 0; i < 512; ++i)
        noise += static_cast<char>((i * 37 + 11) % 251 == '<' ? 1 : (i * 37 + 11) % 251);
    inst.dir.Write("base/config/random_hide.xml", noise);
    inst.dir.Write("base/config/declared_hide.xml", "<?xml version=\"1.0\"?>\n");
    std::filesystem::create_directories(inst.Base("config/folder_hide.xml"));
    const struct {
        const char* file;
        bool warns;
    } cases[] = {{"broken_hide.xml", true},
                 {"random_hide.xml", true},
                 {"folder_hide.xml", true},
                 {"missing_hide.xml", false},
                 {"declared_hide.xml", false}};
    for (const auto& c : cases)
        for (bool sets : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (sets ? " as the node-set list" : " as the node list"));
            ClearWarnings();
            const std::string path = inst.Base(std::string("config/") + c.file);
            sets ? nm->LoadNodesetHideList(path) : nm->LoadNodeHideList(path);
            const std::string warnings = LastWarnings();
            EXPECT_EQ(warnings.find(c.file) != std::string::npos, c.warns) << warnings;
            EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), c.warns ? 1 : 0) << warnings;
            if (sets) {
                EXPECT_EQ(nm->ActiveNodesetCnt(), 3) << "nothing hidden";
            }
        }
}

// Sources: G (GEN1), GI (GEN1 and IMG1 through MIX1), I (IMG1), G2 (GEN2 through EFX1), and X
// (GEN1 to OUT, while GEN2 only feeds EFX2, which reaches nothing).
const std::string kFilterSets =
    Layout("G", Nc("GEN1", "OUT")) + Layout("GI", Nc("GEN1", "MIX1", "0") + Nc("IMG1", "MIX1", "1") + Nc("MIX1", "OUT")) +
    Layout("I", Nc("IMG1", "OUT")) + Layout("G2", Nc("GEN2", "EFX1") + Nc("EFX1", "OUT")) +
    Layout("X", Nc("GEN2", "EFX2") + Nc("GEN1", "OUT"));

std::vector<std::string> Names(const std::vector<NodesetItem>& cache)
{
    std::vector<std::string> out;
    for (const NodesetItem& i : cache)
        out.push_back(i.name);
    return out;
}

class NodeSetFilterTest : public NodeMasterTest {
protected:
    void SetUp() override
    {
        NodeMasterTest::SetUp();
        // The filter's one setting, declared once for the whole program's event system.
        static const bool declared = EVENTS.LoadSystemSettings(inst.dir.Write(
            "flogic.xml", "<section name=\"FILTER\"><item name=\"FLOGIC\" type=\"LIST\" default=\"AND\">AND,OR</item></section>"));
        ASSERT_TRUE(declared);
    }
    void TearDown() override
    {
        EVENTS.SetSettingList("FLOGIC", "AND");
        NodeMasterTest::TearDown();
    }
};

TEST_F(NodeSetFilterTest, FilterKeepsSetsByRequiredAndExcludedNodes)
{
    using Strings = std::vector<std::string>;
    Start(kFilterSets);
    struct Case {
        const char* logic;
        Strings required, excluded, kept;
    } cases[] = {
        {"OR", {"GEN1", "IMG1"}, {}, {"G", "GI", "I", "X"}},   // a set with only GEN1 stays
        {"AND", {"GEN1", "IMG1"}, {}, {"GI"}},                // it goes with any other value
        {"", {"GEN1", "IMG1"}, {}, {"GI"}},
        {"AND", {"GEN1", "GEN1"}, {}, {"G", "GI", "X"}},       // a repeated name counts once
        {"OR", {"GEN1"}, {"IMG1"}, {"G", "X"}},                // an excluded node always wins
        {"AND", {}, {"GEN2"}, {"G", "GI", "I"}},               // also where GEN2 reaches nothing
        {"AND", {}, {}, {"G", "GI", "I", "G2", "X"}},          // no filter keeps everything
        {"AND", {"OUT"}, {}, {}},                              // only sources count
        {"OR", {}, {"RENDER", "PREVIEW"}, {"G", "GI", "I", "G2", "X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.logic) + " " + ::testing::PrintToString(c.required) + " not " +
                     ::testing::PrintToString(c.excluded));
        EVENTS.SetSettingList("FLOGIC", c.logic);
        nm->GenNodesetActiveCache(c.required, c.excluded);
        EXPECT_EQ(Names(nm->ActiveCacheCopy()), c.kept);
        EXPECT_EQ(nm->LastAONodes, c.required);
        EXPECT_EQ(nm->LastNotNodes, c.excluded);
    }
    // Rebuilding the selectable sets drops the filter until it is applied again.
    nm->GenNodesetMasterCache({}, {});
    EXPECT_EQ(Names(nm->ActiveCacheCopy()), (Strings{"G", "GI", "I", "G2", "X"}));
}

TEST_F(NodeSetFilterTest, HiddenNodesAndSetsStayHiddenAfterARestart)
{
    using Strings = std::vector<std::string>;
    Start(kFilterSets);
    const std::string nodeFile = inst.Base("config/node_hide.xml");
    const std::string setFile = inst.Base("config/nodeset_hide.xml");
    nm->SetNodeHideList({"GEN2"});
    nm->SetNodesetHideList({"I"});
    nm->StoreHideLists();
    // Hiding GEN2 removes X too, where GEN2 feeds nothing that reaches OUT.
    EXPECT_EQ(Names(nm->MasterCacheCopy()), (Strings{"G", "GI"}));
    EXPECT_EQ(nm->ActiveNodesetCnt(), 2);
    EXPECT_EQ(nm->TotalNodesetCnt(), 5);
    EXPECT_EQ(nm->ActiveNodeCnt(), 27);
    EXPECT_EQ(nm->TotalNodeCnt(), 28);

    nm.reset();
    nm = inst.MakeNodeMaster();
    EXPECT_EQ(nm->NodeHideListCopy(), Strings{"GEN2"});
    EXPECT_EQ(nm->NodesetHideListCopy(), Strings{"I"});
    EXPECT_EQ(Names(nm->MasterCacheCopy()), (Strings{"G", "GI"}));

    // Showing everything again saves documents with no elements, which read back empty and
    // without a warning, and are replaced (not kept aside) by the next save.
    nm->SetNodeHideList({});
    nm->SetNodesetHideList({});
    nm->StoreHideLists();
    XMLParser X;
    X.LoadFile(nodeFile);
    EXPECT_TRUE(X.doc.children().begin() == X.doc.children().end());
    ClearWarnings();
    nm->LoadNodeHideList(nodeFile);
    nm->LoadNodesetHideList(setFile);
    EXPECT_EQ(LastWarnings(), "");
    EXPECT_TRUE(nm->NodeHideListCopy().empty());
    EXPECT_EQ(nm->ActiveNodesetCnt(), 5);
    nm->StoreHideLists();
    EXPECT_FALSE(std::filesystem::exists(nodeFile + ".broken"));

    // A list file that could not be read is kept aside by the next save, not written over.
    inst.dir.Write("base/config/nodeset_hide.xml", "<hns ns=");
    nm->LoadNodesetHideList(setFile);
    nm->StoreHideLists();
    EXPECT_EQ(inst.dir.Read("base/config/nodeset_hide.xml.broken"), "<hns ns=");
}

// A hide file that is there but cannot be opened hides nothing and says which file and why
// (a missing one is simply an empty list). The tests run as root, for whom permission bits do
// not stop a read: a folder and a link loop stand for a file that cannot be opened.
TEST_F(NodeSetFilterTest, AHideFileThatCannotBeOpenedIsReportedWithItsReason)
{
    Start(kFilterSets);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* reason;  // "" for no warning at all
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, ""},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory"},
        {"a link to itself", [](const std::string& p) { std::filesystem::create_symlink(p, p); },
         "Too many levels of symbolic links"},
    };
    for (const bool nodes : {true, false}) {
        const std::string file = inst.Base(nodes ? "config/node_hide.xml" : "config/nodeset_hide.xml");
        for (const Case& c : cases) {
            SCOPED_TRACE(file + ": " + c.what);
            std::filesystem::remove_all(file);
            c.make(file);
            ClearWarnings();
            if (nodes)
                nm->LoadNodeHideList(file);
            else
                nm->LoadNodesetHideList(file);
            EXPECT_TRUE((nodes ? nm->NodeHideListCopy() : nm->NodesetHideListCopy()).empty());
            const std::string reason = c.reason;
            EXPECT_EQ(LastWarnings(), reason.empty() ? "" : "Couldn't read / " + file + " / " + reason + "\n");
        }
        std::filesystem::remove_all(file);
    }
}

TEST_F(NodeSetFilterTest, EditsFromTheMenuThreadRunBetweenRenderPasses)
{
    using Strings = std::vector<std::string>;
    Start(kFilterSets);
    const std::string nodeFile = inst.Base("config/node_hide.xml");
    std::thread display([this, nodeFile] {
        nm->SetNodeHideList({"IMG1"});
        EXPECT_TRUE(nm->SaveNodeHideList(nodeFile));
        nm->GenNodesetMasterCache({"IMG1"}, {});
        nm->GenNodesetActiveCache({"GEN1"}, {});
    });
    display.join();
    // The filter is recorded at once; nothing else has changed before the main loop's turn.
    EXPECT_EQ(nm->LastAONodes, Strings{"GEN1"});
    EXPECT_TRUE(nm->NodeHideListCopy().empty());
    EXPECT_EQ(nm->ActiveNodesetCnt(), 5);
    EXPECT_FALSE(std::filesystem::exists(nodeFile));
    nm->Render();
    EXPECT_EQ(nm->ActiveNodesetCnt(), 5);

    G.Process();  // in call order: the list, its file, the selectable sets, the filter
    EXPECT_EQ(nm->NodeHideListCopy(), Strings{"IMG1"});
    EXPECT_NE(inst.dir.Read("base/config/node_hide.xml").find("<hn n=\"IMG1\""), std::string::npos);
    EXPECT_EQ(Names(nm->MasterCacheCopy()), (Strings{"G", "G2", "X"}));
    EXPECT_EQ(Names(nm->ActiveCacheCopy()), (Strings{"G", "X"}));
}

// ---------------------------------------------------------------- preview layouts

struct PreviewCase {
    std::string page;
    int mode;
    bool fileNode;  // GEN2 is the file page's node
    int layout;
    std::vector<std::pair<std::pair<int, int>, RGBA>> pixels;
};

TEST_F(NodeMasterTest, PreviewLayoutsOfEveryModeAndPage)
{
    // Active: GEN1 (red), GEN2 (green), MIX1 (red | green), OUT (as MIX1).
    Start(Layout("P", Nc("GEN1", "MIX1") + Nc("GEN2", "MIX1", "1") + Nc("MIX1", "OUT")));
    ASSERT_EQ(Slots(), (std::vector<std::string>{"GEN1", "GEN2", "MIX1", "OUT", "-"}));
    const std::vector<PreviewCase> cases = {
        {"MAIN", 0, false, 0, {{{30, 100}, kRed}, {{200, 100}, kGreen}, {{10, 222}, kRed}, {{10, 223}, kBlack},
                               {{242, 100}, kBlack}, {{10, 40}, kBlack}}},
        {"MAIN", 1, false, 1, {{{120, 150}, kRed}, {{230, 150}, kGreen}, {{108, 150}, kBlack}, {{30, 100}, kBlack}}},
        {"MAIN", 2, false, 2, {{{20, 200}, kRed}, {{20, 150}, kGreen}, {{10, 100}, kRed}, {{50, 100}, kGreen},
                               {{20, 50}, kBlack}, {{100, 200}, kBlack}}},
        {"MAIN", 3, false, 3, {{{20, 200}, kRed}, {{20, 150}, kGreen}, {{20, 50}, kBlack}}},
        {"FILE", 0, true, 4, {{{50, 160}, kGreen}, {{20, 80}, kRed}, {{90, 80}, kGreen}, {{150, 100}, kBlack}}},
        {"FILE/SET", 1, false, 4, {{{50, 160}, kBlack}, {{20, 80}, kRed}}},
        {"NODESET", 2, true, 5, {{{50, 160}, kBlack}, {{20, 80}, kRed}, {{90, 80}, kGreen}}},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.page + " mode " + std::to_string(c.mode));
        G.ExitToMain();
        if (c.page != "MAIN")
            G.PushPage(c.page, "", "");
        G.previewMode = c.mode;
        G.file_node_ref = c.fileNode ? nm->GetNode("GEN2") : nullptr;
        nm->Render();
        EXPECT_EQ(nm->syncBufferType.load(), c.layout);
        EXPECT_EQ(G.renderedPreview.load(), c.mode);
        for (const auto& p : c.pixels)
            EXPECT_TRUE(ColourNear(ReadPixel(nm->PreviewFramebuffer(), p.first.first, p.first.second), p.second))
                << "at " << p.first.first << "," << p.first.second;
    }
    // A mode outside 0..3 draws nothing and keeps the recorded layout.
    G.ExitToMain();
    G.previewMode = 7;
    nm->Render();
    EXPECT_EQ(nm->syncBufferType.load(), 5);
    EXPECT_TRUE(ColourNear(ReadPixel(nm->PreviewFramebuffer(), 30, 100), kBlack));

    // The read-back hooks: the preview block and the output pixel, also outside the texture.
    std::vector<uint8_t> block(320 * 240 * 4);
    G.previewMode = 0;
    nm->Render();
    nm->ReadPreview(block.data(), 0, 0, 320, 240);
    EXPECT_TRUE(ColourNear(PixelAt(block, 320, 30, 100), kRed));
    nm->PublishPreviewLayout();
    EXPECT_EQ(nm->activeBufferType.load(), 0);
    uint8_t pix[4];
    nm->ReadOutputPixel(320, 240, pix);
    EXPECT_TRUE(ColourNear(RGBA{pix[0], pix[1], pix[2], pix[3]}, kRed));
    nm->ReadOutputPixel(5000, 240, pix);
    EXPECT_TRUE(ColourNear(RGBA{pix[0], pix[1], pix[2], pix[3]}, kBlack));
}

// ---------------------------------------------------------------- the bundled installation

class BundledGraphTest : public GLTest {
protected:
    Paths saved;
    void SetUp() override
    {
        GLTest::SetUp();
        saved = PATHS();
        PATHS().base = LUMAGEN_BUNDLED_BASE;
        PATHS().sdcard = "/nonexistent-lumagen-card";
        G.Process();
        G.ExitToMain();
        G.previewMode = 0;
    }
    void TearDown() override
    {
        PATHS() = saved;
        SetTime(0, 0);
        GLTest::TearDown();
    }
};

struct FrameStats {
    double mean = 0;
    int maxRange = 0;
};

FrameStats Stats(const std::vector<uint8_t>& rgba)
{
    FrameStats s;
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4 * 7) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], rgba[i + c]);
            hi[c] = std::max<int>(hi[c], rgba[i + c]);
            sum += rgba[i + c];
        }
        ++n;
    }
    s.mean = sum / (3.0 * static_cast<double>(n));
    for (int c = 0; c < 3; ++c)
        s.maxRange = std::max(s.maxRange, hi[c] - lo[c]);
    return s;
}

TEST_F(BundledGraphTest, StartUpNodeSetMovesAndIsNeitherUniformNorBlack)
{
    FileManager fm;
    ASSERT_TRUE(fm.LoadFileConfig("[BASE]/config/file_reference.xml"));
    ClearWarnings();
    NodeMaster nm(&MATRIX, &EVENTS, nullptr, nullptr, &fm, &G, &TestDisplay());
    nm.RegisterEvents();
    nm.InitNodeFiles();
    ASSERT_EQ(nm.Start(), "");
    EXPECT_EQ(LastWarnings().find("NODE LAYOUT"), std::string::npos) << LastWarnings();
    EXPECT_EQ(LastWarnings().find("SHADER problem"), std::string::npos) << LastWarnings();

    const int w = nm.screenWidth, h = nm.screenHeight;
    SetTime(0, 0.25f);
    nm.Render();
    std::vector<uint8_t> first = ReadFramebufferRGBA(0, 0, 0, w, h);
    SetTime(3, 0.5f);
    nm.Render();
    std::vector<uint8_t> second = ReadFramebufferRGBA(0, 0, 0, w, h);

    for (const auto* frame : {&first, &second}) {
        FrameStats s = Stats(*frame);
        EXPECT_GT(s.mean, 8.0) << "black";
        EXPECT_GT(s.maxRange, 32) << "uniform";
    }
    long diff = 0;
    for (size_t i = 0; i < first.size(); i += 4)
        diff += std::abs(static_cast<int>(first[i]) - second[i]) + std::abs(static_cast<int>(first[i + 1]) - second[i + 1]) +
                std::abs(static_cast<int>(first[i + 2]) - second[i + 2]);
    EXPECT_GT(diff / static_cast<long>(w * h), 4) << "the two frames barely differ";

    // Every bundled node set loads and renders, its shaders taking the uniforms as the
    // nodes set them (a type mismatch would leave a GL error).
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int i = 0; i < nm.nodeSetCnt; ++i) {
        nm.LoadNodeSet(i);
        nm.Render();
        EXPECT_EQ(nm.CurrentNodeSet(), nm.nodeSetNames[i]);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << nm.nodeSetNames[i];
    }
    EXPECT_EQ(LastWarnings().find("NODE LAYOUT"), std::string::npos) << LastWarnings();
    G.Process();
}

}  // namespace
