// Media nodes: the table every media node is built from (stand-ins included), the stand-ins'
// file steps, and the wipe node's pass.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "graph/MediaNode.h"
#include "platform/Log.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

namespace {

// In each row f is the feeding node, t the node it feeds, and the number the input slot: W puts
// GEN1, GEN2 and GEN3 on slots 0, 1 and 2 of WIPE. NoWipe leaves WIPE out, so frames can be
// rendered without drawing it.
const char* const kLayouts = R"(
<l name="W">
  <nc f="GEN1" t="WIPE">0</nc>
  <nc f="GEN2" t="WIPE">1</nc>
  <nc f="GEN3" t="WIPE">2</nc>
  <nc f="WIPE" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
<l name="NoWipe">
  <nc f="GEN1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

// Puts the "//f0:Name:" label lines ahead of the shader source. The header declares fparams, all
// three samplers and uv, so a body can use whichever it needs.
std::string WipeFrag(const std::string& body, const std::string& labels = std::string())
{
    return labels +
           "precision mediump float;\nuniform vec4 fparams;\nuniform sampler2D tex;\n"
           "uniform sampler2D tex2;\nuniform sampler2D tex3;\nvarying vec2 uv;\nvoid main()\n{\n" +
           body + "\n}\n";
}

// Build is called by each test rather than from SetUp, because a test may first have to write
// files and type rows of its own, as the TXT test does.
class MediaNodesTest : public GraphTest {
protected:
    void Build()
    {
        // The shaders and the WIPE rows must be in place before GraphTest::Build: tests expect
        // a_thirds to be the loaded shader as soon as Build returns.
        inst.dir.Write("base/glsl/fixed/default_wipe.frag", WipeFrag("gl_FragColor = texture2D(tex, uv);"));
        inst.dir.Write("base/glsl/wipe/a_thirds.frag",
                       WipeFrag("gl_FragColor = uv.x < 0.33 ? texture2D(tex, uv) : uv.x < 0.66 ? "
                                "texture2D(tex2, uv) : texture2D(tex3, uv);",
                                "//f0:Position:\n//f1:Softness:\n//f2:Angle:\n"));
        // Writes fparams.w out as the red level, which lets a test read the wipe's accumulator
        // back from a pixel. Only f0 is labelled, so stepping here from a_thirds shows what
        // happens to the names of f1 and f2.
        inst.dir.Write("base/glsl/wipe/b_edge.frag",
                       WipeFrag("gl_FragColor = vec4(fparams.w, 0.0, 0.0, 1.0);", "//f0:Edge:\n"));
        inst.SetTypeFiles("WIPE", R"(
<f name="WIPE" ID="0" location="[BASE]/glsl/wipe" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_wipe.frag"/>
<f name="WIPE" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>)");
        GraphTest::Build(kLayouts);
        // One pure primary per generator, so a pixel's colour tells which input it came from.
        SetColour("GEN1", 1, 0, 0);
        SetColour("GEN2", 0, 1, 0);
        SetColour("GEN3", 0, 0, 1);
        // From here on LastWarnings() reports only what the test itself causes.
        ClearWarnings();
    }
    // Renders a whole frame before reading, so every call also advances the accumulators of the
    // drawn nodes; three reads are three frames.
    RGBA Pixel(const std::string& node, int x, int y)
    {
        nm->Render();
        return ReadPixel(nm->GetNode(node)->texture[0].framebufferId, x, y);
    }
};

const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

TEST_F(MediaNodesTest, EveryMediaNodeIsBuiltFromItsRow)
{
    Build();
    const struct {
        const char* name;
        const char* type;
        // These columns are compared with inputNodeCount, recursiveInput, fMaxParamsCount,
        // fileSetCnt and fixedFileSetCnt. The recursive column is 1 for the two FBK nodes and -1
        // for the rest.
        int inputs, recursive, floats, sets, fixed;
    } rows[] = {
        {"VID", "VID", 0, -1, 3, 1, 1},   {"VXY", "VXY", 0, -1, 3, 1, 1},   {"FREQ", "FREQ", 0, -1, 4, 1, 1},
        {"IMG1", "IMG", 0, -1, 3, 2, 1},  {"IMG2", "IMG", 0, -1, 3, 2, 1},  {"CLIP", "CLIP", 0, -1, 2, 1, 2},
        {"3D", "3D", 2, -1, 17, 3, 0},    {"RAST", "RAST", 1, -1, 12, 2, 0}, {"FBK1", "FBK", 2, 1, 3, 1, 1},
        {"FBK2", "FBK", 2, 1, 3, 1, 1},   {"DLY1", "DLY", 1, -1, 3, 1, 3},  {"WIPE", "WIPE", 3, -1, 3, 1, 1},
        {"TXT", "TXT", 0, -1, 3, 3, 0},   {"2D", "2D", 0, -1, 3, 1, 0},
    };
    int media = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Node* n = nm->GetNode(r.name);
        ASSERT_NE(n, nullptr);
        EXPECT_NE(dynamic_cast<MediaNode*>(n), nullptr);
        EXPECT_EQ(n->nodeTypeName, r.type);
        EXPECT_EQ(n->inputNodeCount, r.inputs);
        EXPECT_EQ(n->recursiveInput, r.recursive);
        EXPECT_EQ(n->fMaxParamsCount, r.floats);
        EXPECT_EQ(n->fileSetCnt, r.sets);
        EXPECT_EQ(n->fixedFileSetCnt, r.fixed);
        // Every uniform name of the row is looked up at each link.
        for (const std::string& u : MediaNode::RowOf(r.name)->uniforms)
            EXPECT_EQ(n->uniformLoc_map.count(u), 1u) << u;
        // The quartet, in its order, with its short names, run on the caller's thread.
        const std::vector<std::string> quartet{std::string(r.name) + "_Previous", std::string(r.name) + "_Next",
                                               std::string(r.name) + "_Random", std::string(r.name) + "_Last"};
        const std::vector<std::string> order = EVENTS.FuncOrderOf("ACTIONS", r.name);
        // Guards the begin() + 4 below. Further actions may follow the quartet, so only the first
        // four are compared.
        ASSERT_GE(order.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4), quartet);
        const char* const shortNames[] = {"Prev", "Next", "Rand", "Last"};
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(EVENTS.HasFunc(quartet[k])) << quartet[k];
            EXPECT_FALSE(EVENTS.IsGuiSync(quartet[k])) << quartet[k];
            EXPECT_EQ(EVENTS.funcInfo["ACTIONS"][r.name][quartet[k]]->shortName, shortNames[k]);
        }
        ++media;
    }
    // The table holds exactly these nodes; nothing else is a media node.
    int rowsNames = 0;
    // A row can carry several names, so names are summed, not rows. A name added to the table
    // without an entry above makes the totals differ.
    for (const MediaNode::Row& row : MediaNode::Table())
        rowsNames += static_cast<int>(row.names.size());
    EXPECT_EQ(rowsNames, media);
    EXPECT_EQ(MediaNode::RowOf("GEN1"), nullptr);
    EXPECT_EQ(MediaNode::Create("GEN1", nm.get()), nullptr);
}

TEST_F(MediaNodesTest, StandInsStepOnlyTheirShaderSets)
{
    // A text list with a file in it: stepping the stand-in must not hand the text to the
    // shader compiler, whatever the step.
    inst.dir.Write("base/text/words.txt", std::string(4096, 'x'));
    inst.SetTypeFiles("TXT", R"(
<f name="TXT" ID="0" location="[BASE]/text" ext="txt" desc="TEXT"/>
<f name="TXT" ID="1" location="[BASE]/none" ext="none" desc="NONE"/>
<f name="TXT" ID="2" location="[BASE]/none" ext="none" desc="NONE"/>)");
    Build();
    Node* txt = nm->GetNode("TXT");
    // With an empty list the steps would have nothing to load and the test would prove nothing.
    ASSERT_EQ(txt->FileSet(0)->fileList.size(), 1u);
    // Taken before the steps, since the test asks only that they leave the program's state
    // unchanged, whichever it is.
    const bool ready = txt->ProgramReady();
    for (const char* step : {"_Next", "_Previous", "_Random", "_Last"})
        EVENTS.RunCommand(std::string("TXT") + step);
    EXPECT_EQ(LastWarnings(), "");
    EXPECT_EQ(txt->ProgramReady(), ready);
}

TEST_F(MediaNodesTest, WipeHandsItsThreeInputsToUnitsZeroToTwo)
{
    Build();
    Node* wipe = nm->GetNode("WIPE");
    ASSERT_EQ(wipe->LoadByName(0, "a_thirds"), 0);
    // The three x positions fall in the left, middle and right bands of a_thirds, which sample
    // tex, tex2 and tex3.
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 100, 288), kRed));
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 360, 288), kGreen));
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 620, 288), kBlue));
    // An empty slot draws black.
    wipe->SetInputNode(1, nullptr);
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 360, 288), RGBA{0, 0, 0, 255}));
}

TEST_F(MediaNodesTest, WipeAccumulatorAdvancesOnlyWhenDrawnAndWraps)
{
    Build();
    Node* wipe = nm->GetNode("WIPE");
    ASSERT_EQ(wipe->LoadByName(0, "b_edge"), 0);
    // Starting at 0 with a time scale of 1, each drawn frame adds GLBTimeMod, 0.25, to the
    // accumulator.
    wipe->accumulator = 0;
    wipe->timeScale = 1.0f;
    // GLBTimeMod is global and must be put back at the end. Only EXPECT checks follow, so a failed
    // one doesn't skip the restore.
    const float saved = GLBTimeMod;
    GLBTimeMod = 0.25f;
    // GEN1 feeds two inputs: it is still drawn once per frame.
    wipe->SetInputNode(1, nm->GetNode("GEN1"));
    Node* gen = nm->GetNode("GEN1");
    gen->accumulator = 0;
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 5, 5), RGBA{64, 0, 0, 255}, 2));
    // Drawing GEN1 once for each input it feeds would give 0.5 here.
    EXPECT_FLOAT_EQ(gen->accumulator, 0.25f);
    // The second frame reads 0.5 * 255, about 128, and the third 0.75 * 255, about 191. The first
    // already showed 64, so the step is added before the draw.
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 5, 5), RGBA{128, 0, 0, 255}, 2));
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 5, 5), RGBA{191, 0, 0, 255}, 2));

    // Frames without the wipe node leave its accumulator alone.
    nm->LoadNodeSet("NoWipe");
    nm->Render();
    nm->Render();
    EXPECT_FLOAT_EQ(wipe->accumulator, 0.75f);
    nm->LoadNodeSet("W");
    // 0.75 + 0.25 reaches exactly 1, which wraps to 0 and draws black.
    EXPECT_TRUE(ColourNear(Pixel("WIPE", 5, 5), RGBA{0, 0, 0, 255}, 2));  // wrapped to 0
    EXPECT_FLOAT_EQ(wipe->accumulator, 0.0f);
    GLBTimeMod = saved;
}

TEST_F(MediaNodesTest, WipeShaderStepRenamesOnlyAnnotatedParameters)
{
    Build();
    Node* wipe = nm->GetNode("WIPE");
    EXPECT_EQ(wipe->GetFileListCurrentFileShortName(0), "a_thirds");
    EXPECT_EQ(wipe->fParamsNames, (std::vector<std::string>{"Position", "Softness", "Angle"}));
    EVENTS.RunCommand("WIPE_Next");
    EXPECT_EQ(wipe->GetFileListCurrentFileShortName(0), "b_edge");
    // b_edge labels only f0, so "Position" becomes "Edge" while the other two names stay as
    // a_thirds set them.
    EXPECT_EQ(wipe->fParamsNames, (std::vector<std::string>{"Edge", "Softness", "Angle"}));
    EXPECT_EQ(LastWarnings(), "");
}

}  // namespace
