// Nodes: the built-in shader nodes' pixels (generator, effect bypass, mixer swap), shader
// loading with its fallbacks and messages, local time, textures, the settings record and the
// hand-over of file changes to the render thread.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "core/XMLParser.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// GEN1 (red) -> EFX1 (invert) -> MIX1 left half; GEN2 (green) -> MIX1 right half -> OUT.
const char* const kLayouts = R"(
<l name="A">
  <nc f="GEN1" t="EFX1">0</nc>
  <nc f="EFX1" t="MIX1">0</nc>
  <nc f="GEN2" t="MIX1">1</nc>
  <nc f="MIX1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

class NodesTest : public GraphTest {
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped())
            return;
        Build(kLayouts);
        SetColour("GEN1", 1, 0, 0);
        SetColour("GEN2", 0, 1, 0);
        ClearWarnings();
    }
    RGBA Pixel(const std::string& node, int x, int y)
    {
        nm->Render();
        return ReadPixel(nm->GetNode(node)->texture[0].framebufferId, x, y);
    }
    // MIX1's left half shows what EFX1 hands on, its right half what GEN2 hands on.
    RGBA Left() { return Pixel("MIX1", 100, 288); }
    RGBA Right() { return Pixel("MIX1", 600, 288); }
    std::string CurrentFile(const std::string& node) { return nm->GetNode(node)->GetFileListCurrentFileShortName(0); }
};

const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kCyan{0, 255, 255, 255}, kBlue{0, 0, 255, 255};

TEST_F(NodesTest, GeneratorDrawsItsParametersNamedByTheShader)
{
    SetColour("GEN1", 1.0f, 0.0f, 0.5f);
    EXPECT_TRUE(ColourNear(Pixel("GEN1", 360, 288), RGBA{255, 0, 128, 255}));
    EXPECT_TRUE(ColourNear(Pixel("GEN1", 0, 0), RGBA{255, 0, 128, 255}));
    Node* gen = nm->GetNode("GEN1");
    EXPECT_EQ(gen->fParamsNames, (std::vector<std::string>{"Red", "Green", "Blue"}));
    EXPECT_EQ(CurrentFile("GEN1"), "a_params");

    // The video output shows OUT, which shows MIX1: the inverted GEN1 and GEN2.
    nm->Render();
    EXPECT_TRUE(ColourNear(ReadPixel(0, 100, 288), RGBA{0, 255, 127, 255}));
    EXPECT_TRUE(ColourNear(ReadPixel(0, 600, 288), kGreen));
}

TEST_F(NodesTest, EffectBypassHandsOnItsInput)
{
    EXPECT_TRUE(ColourNear(Left(), kCyan));
    EVENTS.RunCommand("EFX1_BypassToggle");
    EXPECT_TRUE(ColourNear(Left(), kRed));
    EXPECT_EQ(nm->GetNode("EFX1")->Indicator(), 'D');
    EVENTS.RunCommand("EFX1_Bypass 1");  // held while toggled: not bypassed
    EXPECT_TRUE(ColourNear(Left(), kCyan));
    EVENTS.RunCommand("EFX1_Bypass 0");
    EXPECT_TRUE(ColourNear(Left(), kRed));
    // The bypassed effect still draws its own pass.
    EXPECT_TRUE(ColourNear(ReadPixel(nm->GetNode("EFX1")->texture[0].framebufferId, 10, 10), kCyan));

    // A node-set load undoes the toggle; the initial state "On" bypasses from the start.
    nm->LoadNodeSet(0);
    EXPECT_TRUE(ColourNear(Left(), kCyan));
    EVENTS.RunCommand("ISET_EFX1_0 1");
    EXPECT_TRUE(ColourNear(Left(), kRed));
    EXPECT_EQ(nm->GetNode("EFX1")->Indicator(), 'D');
}

TEST_F(NodesTest, ChainOfBypassedEffectsHandsOnTheFirstImage)
{
    inst.WriteLayouts(R"(<l name="B">
      <nc f="GEN1" t="EFX1">0</nc><nc f="EFX1" t="EFX2">0</nc><nc f="EFX2" t="EFX3">0</nc>
      <nc f="EFX3" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>)");
    nm = inst.MakeNodeMaster();
    SetColour("GEN1", 1, 0, 0);
    EVENTS.RunCommand("EFX2_BypassToggle");
    EVENTS.RunCommand("EFX3_BypassToggle");
    // EFX1 inverts, EFX2 and EFX3 hand EFX1's image on.
    EXPECT_TRUE(ColourNear(Pixel("OUT", 360, 288), kCyan));
}

TEST_F(NodesTest, MixerSwapExchangesItsInputs)
{
    EXPECT_TRUE(ColourNear(Left(), kCyan));
    EXPECT_TRUE(ColourNear(Right(), kGreen));
    Node* mix = nm->GetNode("MIX1");
    EXPECT_EQ(mix->Indicator(), 0);
    EXPECT_EQ(mix->GetEffectiveInput(0), nm->GetNode("EFX1"));

    EVENTS.RunCommand("MIX1_SwapToggle");
    EXPECT_TRUE(ColourNear(Left(), kGreen));
    EXPECT_TRUE(ColourNear(Right(), kCyan));
    EXPECT_EQ(mix->Indicator(), 'S');
    EXPECT_EQ(mix->GetEffectiveInput(0), nm->GetNode("GEN2"));
    EXPECT_EQ(mix->GetEffectiveInput(1), nm->GetNode("EFX1"));

    EVENTS.RunCommand("MIX1_Swap 1");  // held while toggled
    EXPECT_TRUE(ColourNear(Left(), kCyan));
    EVENTS.RunCommand("MIX1_Swap on");  // anything but "1" releases
    EXPECT_TRUE(ColourNear(Left(), kGreen));

    nm->LoadNodeSet(0);
    EVENTS.RunCommand("ISET_MIX1_0 1");  // "2:1"
    EXPECT_TRUE(ColourNear(Left(), kGreen));
    EXPECT_EQ(mix->Indicator(), 'S');
}

TEST_F(NodesTest, FileStepsWalkTheListAndBrokenShadersFallBack)
{
    EVENTS.RunCommand("GEN1_Next");
    EXPECT_EQ(CurrentFile("GEN1"), "b_time");
    EVENTS.RunCommand("GEN1_Last");
    EXPECT_EQ(CurrentFile("GEN1"), "a_params");
    EVENTS.RunCommand("GEN1_Last");
    EXPECT_EQ(CurrentFile("GEN1"), "b_time");
    EXPECT_EQ(LastWarnings(), "");

    // c_broken does not compile: the user is told which file, the node draws the default
    // shader and shows no current file.
    // stderr names the node, the file and the compiler's error (not the linker's).
    testing::internal::CaptureStderr();
    EVENTS.RunCommand("GEN1_Next");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(LastWarnings().find("SHADER problem / FRAG Compile error / c_broken.frag"), std::string::npos)
        << LastWarnings();
    const size_t line = err.find("GEN1: " + inst.Base("glsl/gen/c_broken.frag") + ": ");
    ASSERT_NE(line, std::string::npos) << err;
    const std::string logged = err.substr(line, err.find('\n', line) - line);
    EXPECT_NE(logged.find("error"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("link"), std::string::npos) << logged;
    EXPECT_EQ(CurrentFile("GEN1"), "");
    EXPECT_TRUE(ColourNear(Pixel("GEN1", 360, 288), kBlue));

    // Back to a good file, then a missing one.
    EVENTS.RunCommand("GEN1_Previous");
    EXPECT_EQ(CurrentFile("GEN1"), "b_time");
    ClearWarnings();
    nm->GetNode("GEN1")->LoadNewFragShaderi(0, inst.Base("glsl/gen/nothere.frag"));
    EXPECT_NE(LastWarnings().find("FRAG not found / nothere.frag"), std::string::npos) << LastWarnings();
    EXPECT_EQ(CurrentFile("GEN1"), "");
    EXPECT_TRUE(ColourNear(Pixel("GEN1", 360, 288), kBlue));
}

TEST_F(NodesTest, LoadingByNameSelectsOrClears)
{
    Node* gen = nm->GetNode("GEN1");
    EXPECT_EQ(gen->LoadByNameFromFile(0, "/some/where/b_time.frag"), 0);
    EXPECT_EQ(CurrentFile("GEN1"), "b_time");
    EXPECT_EQ(gen->LoadByName(0, "missing"), -1);
    EXPECT_EQ(CurrentFile("GEN1"), "");
    EXPECT_EQ(gen->fParamsNames[0], "None");  // names reset with the failed load
    // A set whose file type has no loader is left alone.
    FileList* fl = gen->FileSet(0);
    const std::string savedType = fl->ftype;
    fl->ftype = "OBJ";
    EXPECT_EQ(gen->LoadFileByFILEID(0, fl, &fl->fileList[0]), 0);
    fl->ftype = savedType;
}

TEST_F(NodesTest, StartUpFilesSelectOnlyWhatTheNodeLoads)
{
    // MIX's list is empty: the default file draws and nothing is selected.
    EXPECT_EQ(CurrentFile("MIX1"), "");
    EXPECT_TRUE(nm->GetNode("MIX1")->ProgramReady());

    // A set of a type the node has no loader for is left without a selection.
    Node* gen = nm->GetNode("GEN2");
    FileList* fl = gen->FileSet(0);
    const std::string savedType = fl->ftype;
    fl->SetCurrentFile("GEN2", std::string());
    fl->ftype = "OBJ";
    gen->InitDefaultFiles();
    fl->ftype = savedType;
    EXPECT_EQ(CurrentFile("GEN2"), "");
    gen->InitDefaultFiles();
    EXPECT_EQ(CurrentFile("GEN2"), "a_params");
}

TEST_F(NodesTest, RenderNodeCoversTheOutputWithTheLcdResolution)
{
    // RENDER always passes "tres" (320, 240), whatever the output size, over a full viewport.
    const std::string frag = inst.dir.Write(
        "base/glsl/fixed/render_tres.frag",
        "precision mediump float;\nuniform vec2 tres;\nvoid main()\n{\n"
        "    gl_FragColor = vec4(tres.x / 1000.0, tres.y / 1000.0, 0.0, 1.0);\n}\n");
    Node* render = nm->renderNode;
    ASSERT_EQ(render->LoadNewFragShader(frag), 1);
    nm->Render();
    const int w = nm->screenWidth, h = nm->screenHeight;
    EXPECT_TRUE(ColourNear(ReadPixel(0, w - 1, h - 1), RGBA{82, 61, 0, 255}, 2));
    EXPECT_TRUE(ColourNear(ReadPixel(0, 0, 0), RGBA{82, 61, 0, 255}, 2));
}

TEST_F(NodesTest, NamesFromStoredPaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/name.frag", "name"},   {"/a/b.d/name", "name"},   {"name.x.frag", "name.x"},
        {"plain", "plain"},           {"/a/.hidden", ""},        {"dir.v2/file", "file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Node::NameFromPath(c.first), c.second) << c.first;
}

TEST_F(NodesTest, LocalTimeFollowsScaleAndMode)
{
    struct Case {
        const char* scale;
        const char* mode;
        int whole;
        float frac;
        int iTime;
        float fTime;
    };
    const Case cases[] = {
        {"0", "0", 2, 0.5f, 0, 0.0f},
        {"-1", "0", 2, 0.5f, -2, -0.5f},
        {"2", "0", 1, 0.25f, 2, 0.5f},
        {"1", "1", 7, 0.5f, 0, 0.0f},  // decoupled: follows TIME ABS (held at 0 here)
    };
    Node* gen = nm->GetNode("GEN3");
    for (const Case& c : cases) {
        EVENTS.RunCommand(std::string("TSSET_GEN3 ") + c.scale);
        EVENTS.RunCommand(std::string("TSMODE_GEN3 ") + c.mode);
        SetTime(c.whole, c.frac);
        CellStore(MATRIX.GetIntPointer("TIME ABS"), 0);
        CellStore(MATRIX.GetModPointer("TIME ABS"), 0.0f);
        gen->GenerateLocalTime();
        EXPECT_EQ(gen->local_iTime, c.iTime) << c.scale << " " << c.mode;
        EXPECT_FLOAT_EQ(gen->local_fTime, c.fTime) << c.scale << " " << c.mode;
    }
    EVENTS.RunCommand("TSSET_GEN3 not-a-number");
    EXPECT_EQ(gen->timeScale.load(), 1.0f);

    // The accumulator: coupled follows the frame's time step, decoupled the fixed 0.005.
    const float savedStep = GLBTimeMod;
    GLBTimeMod = 0.05f;
    gen->accumulator = 0;
    gen->decoupleTime = 0;
    gen->GenerateLocalTime();
    EXPECT_FLOAT_EQ(gen->accumulator, 0.05f);
    gen->decoupleTime = 1;
    gen->GenerateLocalTime();
    EXPECT_FLOAT_EQ(gen->accumulator, 0.055f);
    gen->timeScale = 0;
    gen->GenerateLocalTime();
    EXPECT_FLOAT_EQ(gen->accumulator, 0.055f);
    GLBTimeMod = savedStep;
    SetTime(0, 0);
}

TEST_F(NodesTest, TimeReachesTheShader)
{
    EVENTS.RunCommand("GEN1_Next");  // b_time
    SetTime(3, 0.5f);
    EXPECT_TRUE(ColourNear(Pixel("GEN1", 5, 5), RGBA{128, 77, 0, 255}, 2));
    SetTime(0, 0);
}

TEST_F(NodesTest, NodeReachedTwiceDrawsOncePerFrame)
{
    // EFX1 is reached from MIX1 (through OUT and RENDER) and again by PREVIEW.
    Node* efx = nm->GetNode("EFX1");
    efx->accumulator = 0;
    GLBTimeMod = 0.005f;
    nm->Render();
    EXPECT_FLOAT_EQ(efx->accumulator, 0.005f);
    nm->Render();
    EXPECT_FLOAT_EQ(efx->accumulator, 0.01f);
}

TEST_F(NodesTest, ResetOutputTextureKeepsTheRecordedSizeTrue)
{
    Node* gen = nm->GetNode("GEN1");
    gen->ResetOutputTexture(320, 240);
    EXPECT_EQ(gen->texture[0].GetWidth(), 320);
    EXPECT_EQ(gen->texture[0].GetHeight(), 240);
    EXPECT_TRUE(ColourNear(Pixel("GEN1", 319, 239), kRed));
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(NodesTest, InputWalkIsPostOrderAndAlwaysEnds)
{
    EXPECT_EQ(nm->GetNode("GEN3")->GenNodeListVector(), std::vector<std::string>{"GEN3"});
    Node* mix = nm->GetNode("MIX2");
    mix->SetInputNode(0, nm->GetNode("GEN3"));
    mix->SetInputNode(1, nm->GetNode("GEN3"));
    EXPECT_EQ(mix->GenNodeListVector(), (std::vector<std::string>{"GEN3", "GEN3", "MIX2"}));
    EXPECT_FALSE(mix->SetInputNode(2, nm->GetNode("GEN3")));

    // A feedback node fed back through its recursive input by a node it feeds.
    nm->GetNode("FBK1")->SetInputNode(0, nm->GetNode("GEN3"));
    nm->GetNode("FBK1")->SetInputNode(1, nm->GetNode("EFX2"));
    nm->GetNode("EFX2")->SetInputNode(0, nm->GetNode("FBK1"));
    EXPECT_EQ(nm->GetNode("FBK1")->GenNodeListVector(), (std::vector<std::string>{"GEN3", "FBK1"}));
    EXPECT_EQ(nm->GetNode("EFX2")->GenNodeListVector(), (std::vector<std::string>{"GEN3", "FBK1", "EFX2"}));

    // A loop set by hand, not through a recursive input: the walk still ends.
    nm->GetNode("EFX2")->SetInputNode(0, nm->GetNode("EFX3"));
    nm->GetNode("EFX3")->SetInputNode(0, nm->GetNode("EFX2"));
    EXPECT_EQ(nm->GetNode("EFX3")->GenNodeListVector(), (std::vector<std::string>{"EFX2", "EFX3"}));
}

TEST_F(NodesTest, SettingsRecord)
{
    XMLParser X;
    nm->GetNode("GEN1")->WriteXMLNodeSettings(X);
    nm->GetNode("EFX1")->WriteXMLNodeSettings(X);
    pugi::xml_node gen = X.doc.first_child();
    EXPECT_STREQ(gen.name(), "n");
    EXPECT_STREQ(gen.attribute("name").as_string(), "GEN1");
    EXPECT_STREQ(gen.attribute("ts").as_string(), "1");
    EXPECT_EQ(XMLParser::ChildrenSize(gen, "nf"), 1);
    EXPECT_STREQ(gen.child("nf").attribute("n").as_string(), "a_params");
    EXPECT_EQ(XMLParser::ChildrenSize(gen, "f"), 3);
    EXPECT_EQ(XMLParser::ChildrenSize(gen, "i"), 0);
    pugi::xml_node f0 = gen.child("f");
    std::vector<std::string> attrs;
    for (pugi::xml_attribute a : f0.attributes())
        attrs.push_back(a.name());
    EXPECT_EQ(attrs, (std::vector<std::string>{"i", "c", "mn", "mx", "md", "m", "j", "fmap"}));
    EXPECT_STREQ(f0.attribute("c").as_string(), "1");
    EXPECT_STREQ(f0.attribute("m").as_string(), "None");
    // Child order: nf, then f, then i.
    pugi::xml_node efx = gen.next_sibling("n");
    EXPECT_STREQ(efx.last_child().name(), "i");
    EXPECT_STREQ(efx.first_child().name(), "nf");

    // One nf per file set, numbered from 0.
    nm->GetNode("IMG1")->WriteXMLNodeSettings(X);
    pugi::xml_node img = efx.next_sibling("n");
    std::vector<int> sets;
    for (pugi::xml_node nf : img.children("nf"))
        sets.push_back(nf.attribute("i").as_int());
    EXPECT_EQ(sets, (std::vector<int>{0, 1}));
}

TEST_F(NodesTest, FileStepsFromAnotherThreadRunOnTheRenderThread)
{
    std::thread other([] { EVENTS.callFunc("GEN1_Next"); });
    other.join();
    EXPECT_EQ(CurrentFile("GEN1"), "a_params");  // only queued
    G.Process();
    EXPECT_EQ(CurrentFile("GEN1"), "b_time");
}

}  // namespace
