// The delay node: its ring of 20 images, the taps that choose two of them, and the copy
// program that fills the ring.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "nodes/DlyNode.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// "NoDelay" takes DLY1 out of the path, so a test can render a frame in which the delay node has
// no pass.
const char* const kLayouts = R"(
<l name="D">
  <nc f="GEN1" t="DLY1">0</nc>
  <nc f="DLY1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
<l name="NoDelay">
  <nc f="GEN1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

// The labels go ahead of everything else so that the "//f0:" lines head the shader file. In the
// bodies, "tex2" is the image chosen by parameter 1 and "tex3" the one chosen by parameter 2.
std::string DlyFrag(const std::string& body, const std::string& labels = std::string())
{
    return labels +
           "precision mediump float;\nuniform vec4 fparams;\nuniform ivec4 iparams;\nuniform sampler2D tex;\n"
           "uniform sampler2D tex2;\nuniform sampler2D tex3;\nvarying vec2 uv;\nvoid main()\n{\n" +
           body + "\n}\n";
}

class DlyNodeTest : public GraphTest {
protected:
    DlyNode* dly = nullptr;

    // The shader files have to exist before GraphTest::Build sets up the graph, since the copy
    // program is already compiled there. A test passes its own copyFrag to break that program
    // alone. GEN1 gets "a_params" so that its output follows the colour Frame() sets.
    void Build(const std::string& copyFrag = "precision mediump float;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
                                             "void main() { gl_FragColor = texture2D(tex, uv); }\n")
    {
        inst.dir.Write("base/glsl/fixed/copy.vert", kTestVertexShader);
        inst.dir.Write("base/glsl/fixed/copy.frag", copyFrag);
        inst.dir.Write("base/glsl/fixed/default_dly.frag", DlyFrag("gl_FragColor = texture2D(tex, uv);"));
        inst.dir.Write("base/glsl/dly/a_tap1.frag", DlyFrag("gl_FragColor = texture2D(tex2, uv);", "//f0:Echo:\n"));
        inst.dir.Write("base/glsl/dly/c_iparams.frag",
                       DlyFrag("gl_FragColor = vec4(iparams) / 255.0;", "//f0:Nothing:\n"));
        inst.dir.Write("base/glsl/dly/b_tap2.frag",
                       DlyFrag("gl_FragColor = texture2D(tex3, uv);", "//f0:Gain:\n//f1:One:\n//f2:Two:\n"));
        inst.SetTypeFiles("DLY", R"(
<f name="DLY" ID="0" location="[BASE]/glsl/dly" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_dly.frag"/>
<f name="DLY" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="DLY" FIXEDFILE="1" default="[BASE]/glsl/fixed/copy.vert" desc="CVERT"/>
<f name="DLY" FIXEDFILE="2" default="[BASE]/glsl/fixed/copy.frag" desc="CFRAG"/>)");
        GraphTest::Build(kLayouts);
        dly = dynamic_cast<DlyNode*>(nm->GetNode("DLY1"));
        ASSERT_NE(dly, nullptr);
        ASSERT_EQ(nm->GetNode("GEN1")->LoadByName(0, "a_params"), 0);
        ClearWarnings();
    }
    // One frame with GEN1 showing red = 10 * k.
    void Frame(int k)
    {
        // Dividing by 255 makes the red byte read back as 10 * k, which holds up to k = 25.
        SetColour("GEN1", static_cast<float>(k * 10) / 255.0f, 0, 0);
        nm->Render();
    }
    // "iparams" as the c_iparams shader shows it.
    std::array<int, 4> IParams()
    {
        // The shader divides by 255 and the read-back is in bytes, so each integer from 0 to 255
        // returns unchanged: tap 1, tap 2, ring position, filled depth.
        const RGBA p = ReadPixel(dly->texture[0].framebufferId, 20, 20);
        return {p[0], p[1], p[2], p[3]};
    }
    int Red() { return ReadPixel(dly->texture[0].framebufferId, 20, 20)[0]; }
};

TEST(DlyTaps, ParameterBecomesAClampedTapAndARingTexture)
{
    // The expected tap is value * 20, truncated and held to 0..20: 0.0499 gives 0.998, so 0. NaN
    // counts as 0, and huge or infinite values end at the limits.
    const struct {
        float value;
        int tap;
    } taps[] = {{0.05f, 1}, {1.0f, 20}, {0.0499f, 0}, {0.5f, 10}, {0.0f, 0}, {-1.0f, 0},
                {1.5f, 20}, {1e30f, 20}, {std::numeric_limits<float>::quiet_NaN(), 0},
                {std::numeric_limits<float>::infinity(), 20}, {-std::numeric_limits<float>::infinity(), 0}};
    for (const auto& t : taps)
        EXPECT_EQ(DlyNode::TapOf(t.value), t.tap) << t.value;
    // tap 1 is the slot written last; tap 20 the oldest; tap 0 is slot 0 whatever it holds.
    EXPECT_EQ(DlyNode::RingTexture(1, 5), 6);
    // Textures sit one above their slots, as texture 0 is the node's output. Tap 20 with slot 5
    // written last: 5 - 19 = -14, wrapped by 20 to slot 6, texture 7.
    EXPECT_EQ(DlyNode::RingTexture(20, 5), 7);
    EXPECT_EQ(DlyNode::RingTexture(20, 19), 1);
    EXPECT_EQ(DlyNode::RingTexture(6, 5), 1);
    EXPECT_EQ(DlyNode::RingTexture(7, 5), 20);
    EXPECT_EQ(DlyNode::RingTexture(0, 12), 1);
}

TEST_F(DlyNodeTest, CountersAndTapsReachTheShader)
{
    Build();
    ASSERT_EQ(dly->LoadByName(0, "c_iparams"), 0);
    SetColour("DLY1", 0.5f, 0.05f, 1.0f);
    Frame(0);
    // The first pass writes slot 1, not slot 0, so the position equals the number of passes modulo
    // 20.
    EXPECT_EQ(IParams(), (std::array<int, 4>{1, 20, 1, 1}));
    for (int k = 1; k < 19; ++k)
        Frame(k);
    EXPECT_EQ(dly->frameDepth, 19);
    Frame(19);
    // The 20th pass wraps the position to 0 while the depth reaches 20, where it stays.
    EXPECT_EQ(IParams(), (std::array<int, 4>{1, 20, 0, 20}));
    Frame(20);
    EXPECT_EQ(IParams(), (std::array<int, 4>{1, 20, 1, 20}));

    // Frames without the node freeze the ring; a node-set change keeps it.
    nm->LoadNodeSet("NoDelay");
    nm->Render();
    nm->LoadNodeSet("D");
    Frame(21);
    // 22 passes of the node modulo 20 give 2. Had the frame without it counted, this would be 3; a
    // ring made anew would give 1 and a depth of 1.
    EXPECT_EQ(dly->currentFrame, 2);
    EXPECT_EQ(dly->frameDepth, 20);
}

TEST_F(DlyNodeTest, TapsShowTheInputOfEarlierPasses)
{
    Build();
    ASSERT_EQ(dly->LoadByName(0, "a_tap1"), 0);
    // The ring is made at the node's first frame, black where nothing was written yet.
    SetColour("DLY1", 0.5f, 1.0f, 0.0f);
    Frame(0);
    // Texture 5 is slot 4, which is not written until the fourth pass.
    EXPECT_EQ(ReadPixel(dly->texture[5].framebufferId, 3, 3)[0], 0);
    for (int k = 1; k < 25; ++k)
        Frame(k);
    // Tap 20: the input 19 passes before this one.
    EXPECT_NEAR(Red(), (24 - 19) * 10, 1);
    SetColour("DLY1", 0.5f, 0.05f, 0.0f);
    Frame(25);
    // Tap 1 already holds this frame's input because the copy into the ring comes before the main
    // pass.
    EXPECT_NEAR(Red(), 250, 1);  // this frame's input
    // Just below 0.05: ring slot 0, last written by the 20th pass (k = 19).
    SetColour("DLY1", 0.5f, 0.049f, 0.0f);
    Frame(26);
    // The pass for k = 26 wrote slot 7, so slot 0 still holds 19 * 10 = 190.
    EXPECT_NEAR(Red(), 190, 1);
    // "Tap 2" on "tex3".
    ASSERT_EQ(dly->LoadByName(0, "b_tap2"), 0);
    SetColour("DLY1", 0.5f, 0.0f, 0.1f);
    Frame(3);
    Frame(2);
    EXPECT_NEAR(Red(), 30, 1);  // tap 2: the input of the pass before
}

TEST_F(DlyNodeTest, ShaderStepRenamesOnlyParameterZero)
{
    Build();
    ASSERT_EQ(dly->LoadByName(0, "b_tap2"), 0);
    // The file's own labels "One" and "Two" lose to the fixed tap names; only "Gain" is taken from
    // it.
    EXPECT_EQ(dly->fParamsNames, (std::vector<std::string>{"Gain", "Tap 1", "Tap 2"}));
    EVENTS.RunCommand("DLY1_Previous");
    // The files were written in the order a, c, b, so stepping back from b to a shows that the
    // list goes by name.
    EXPECT_EQ(dly->GetFileListCurrentFileShortName(0), "a_tap1");
    EXPECT_EQ(dly->fParamsNames, (std::vector<std::string>{"Echo", "Tap 1", "Tap 2"}));
}

TEST_F(DlyNodeTest, BrokenCopyProgramIsReportedAndTheRingStaysBlack)
{
    // Capturing has to start before Build(), which is where the copy program's error is printed.
    testing::internal::CaptureStderr();
    Build("precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0) +; }\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DLY1: copy program"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    ASSERT_EQ(dly->LoadByName(0, "a_tap1"), 0);
    SetColour("DLY1", 0.5f, 0.05f, 0.0f);
    Frame(20);
    // With a working copy, tap 1 would show this frame's red of 200, so 0 means nothing reached
    // the ring.
    EXPECT_EQ(Red(), 0);
    // The main pass still draws.
    ASSERT_EQ(dly->LoadByName(0, "b_tap2"), 0);
    EXPECT_TRUE(dly->ProgramReady());
}

}  // namespace
