// The feedback nodes: the recursive input that closes a loop, and the one-frame clear flag.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "nodes/FBNode.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

namespace {

const char* const kLayouts = R"(
<l name="Loop">
  <nc f="GEN1" t="FBK1">0</nc>
  <nc f="FBK1" t="EFX1">0</nc>
  <nc f="EFX1" t="FBK1">1</nc>
  <nc f="EFX1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
<l name="Self">
  <nc f="GEN1" t="FBK1">0</nc>
  <nc f="FBK1" t="FBK1">1</nc>
  <nc f="FBK1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
<l name="NoFeedback">
  <nc f="GEN1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

class FBNodeTest : public GraphTest {
protected:
    FBNode* fbk = nullptr;

    void Build()
    {
        // Fresh red into red, the loop's red into green, the clear flag into blue.
        inst.dir.Write("base/glsl/fixed/default_fb.frag",
                       "precision mediump float;\nuniform sampler2D tex;\nuniform sampler2D tex2;\n"
                       "uniform ivec4 iparams;\nvarying vec2 uv;\nvoid main()\n{\n"
                       "    gl_FragColor = vec4(texture2D(tex, uv).r, texture2D(tex2, uv).r, float(iparams.x), 1.0);\n}\n");
        inst.SetTypeFiles("FBK", R"(
<f name="FBK" ID="0" location="[BASE]/glsl/none" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_fb.frag"/>
<f name="FBK" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>)");
        GraphTest::Build(kLayouts);
        fbk = dynamic_cast<FBNode*>(nm->GetNode("FBK1"));
        ASSERT_NE(fbk, nullptr);
        ASSERT_TRUE(fbk->ProgramReady());
        ASSERT_EQ(nm->GetNode("GEN1")->LoadByName(0, "a_params"), 0);
        ClearWarnings();
    }
    void Frame(int k)
    {
        SetColour("GEN1", static_cast<float>(k * 10) / 255.0f, 0, 0);
        nm->Render();
    }
    RGBA Out() { return ReadPixel(fbk->GetOutputTexture().framebufferId, 30, 30); }
    int ClearSeen() { return Out()[2] / 255; }
};

TEST_F(FBNodeTest, ClearIsTakenByExactlyOnePass)
{
    Build();
    Node* fbk2 = nm->GetNode("FBK2");
    // Loading the first node set asked for a clear.
    Frame(1);
    EXPECT_EQ(ClearSeen(), 1);
    Frame(2);
    EXPECT_EQ(ClearSeen(), 0);
    // Twice before a pass: still one pass.
    EVENTS.RunCommand("FBK1_Clear");
    EVENTS.RunCommand("FBK1_Clear");
    EXPECT_EQ(dynamic_cast<FBNode*>(fbk2)->clearFeedback.load(), 0);
    Frame(3);
    EXPECT_EQ(ClearSeen(), 1);
    Frame(4);
    EXPECT_EQ(ClearSeen(), 0);
    // A clear while the node is left out waits for its next pass.
    nm->LoadNodeSet("NoFeedback");
    fbk->clearFeedback = 0;
    EVENTS.RunCommand("FBK1_Clear");
    nm->Render();
    EXPECT_EQ(fbk->clearFeedback.load(), 1);
    // A locked node keeps its loop across node-set changes.
    fbk->clearFeedback = 0;
    fbk->lock = 1;
    nm->LoadNodeSet("Loop");
    EXPECT_EQ(fbk->clearFeedback.load(), 0);
    fbk->lock = 0;
    nm->LoadNodeSet("Loop");
    EXPECT_EQ(fbk->clearFeedback.load(), 1);
}

TEST_F(FBNodeTest, LoopShowsThePreviousFrame)
{
    Build();
    const struct {
        const char* set;
        bool bypass;
        bool inverted;  // the loop passes EFX1's shader (which inverts)
    } cases[] = {{"Loop", false, true}, {"Loop", true, false}, {"Self", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set) + (c.bypass ? " bypassed" : ""));
        nm->LoadNodeSet(c.set);
        auto* efx = dynamic_cast<EfxNode*>(nm->GetNode("EFX1"));
        ASSERT_NE(efx, nullptr);
        efx->bypassState = c.bypass ? 1 : 0;
        Frame(0);
        for (int k = 1; k <= 4; ++k) {
            Frame(k);
            const RGBA p = Out();
            EXPECT_NEAR(p[0], k * 10, 1) << k;
            // Frame n mixes the fresh input with the loop's frame n - 1 (whose fresh red was
            // the input of frame n - 1).
            EXPECT_NEAR(p[1], c.inverted ? 255 - (k - 1) * 10 : (k - 1) * 10, 1) << k;
        }
        efx->bypassState = 0;
    }
}

}  // namespace
