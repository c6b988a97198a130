// The vector XY node: the audio block's trace drawn as one line strip, its line settings in
// "iparams", and the "index" attribute.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "hardware/PanelHardware.h"
#include "nodes/VXYNode.h"
#include "platform/Log.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const char* const kLayouts = R"(<l name="V"><nc f="VXY" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>)";

// The samples straight onto the target (x, y 0..1 across it); "iparams" and the index reach
// the fragment shader.
const char* const kVert = R"(attribute vec4 vertex;
attribute float index;
uniform vec2 offset;
uniform vec2 scale;
uniform ivec4 iparams;
varying float vIndex;
varying vec2 vParams;
void main()
{
    vIndex = index / 1023.0;
    vParams = vec2(iparams.xy) / 255.0;
    gl_Position = vec4(vertex.xy * scale + offset, 0.0, 1.0);
}
)";

class VXYNodeTest : public GraphTest {
protected:
    std::unique_ptr<PanelHardware> hw;
    VXYNode* vxy = nullptr;

    void Build(const std::string& vert = kVert)
    {
        inst.dir.Write("base/glsl/fixed/vxy.vert", vert);
        // red: the line settings' labels, green: the sample's index, blue: lit.
        inst.dir.Write("base/glsl/fixed/default_vxy.frag",
                       "precision mediump float;\nvarying float vIndex;\nvarying vec2 vParams;\nvoid main()\n"
                       "{\n    gl_FragColor = vec4(vParams.x, vIndex, 1.0, 1.0);\n}\n");
        inst.SetTypeFiles("VXY", R"(
<f name="VXY" ID="0" location="[BASE]/glsl/none" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_vxy.frag"/>
<f name="VXY" FIXEDFILE="0" default="[BASE]/glsl/fixed/vxy.vert" desc="VERT"/>)");
        GraphTest::Build(kLayouts);
        hw = std::make_unique<PanelHardware>();
        nm->HW = hw.get();
        vxy = dynamic_cast<VXYNode*>(nm->GetNode("VXY"));
        ASSERT_NE(vxy, nullptr);
        ASSERT_TRUE(vxy->ProgramReady());
        ClearWarnings();
    }
    void TearDown() override
    {
        if (nm)
            nm->HW = nullptr;
        GraphTest::TearDown();
    }
    // The test array: sample i at (x(t), y(t)) with t = 2 pi i / 1023.
    void Trace(double (*x)(double), double (*y)(double))
    {
        PiLockGuard audio(1);
        for (int i = 0; i < VXYNode::kVertices; ++i) {
            const double t = 6.283185307179586 * i / (VXYNode::kVertices - 1);
            hw->vXYArray[4 * i + 0] = static_cast<float>(x(t));
            hw->vXYArray[4 * i + 1] = static_cast<float>(y(t));
            hw->vXYArray[4 * i + 2] = 0.0f;
            hw->vXYArray[4 * i + 3] = 1.0f;
        }
    }
    std::vector<uint8_t> Draw()
    {
        vxy->ResetRenderedFlag();
        vxy->Render();
        const GLTexture& t = vxy->texture[0];
        return ReadFramebufferRGBA(t.framebufferId, 0, 0, t.width, t.height);
    }
    RGBA At(const std::vector<uint8_t>& img, double x, double y)
    {
        const GLTexture& t = vxy->texture[0];
        return PixelAt(img, t.width, static_cast<int>(x * t.width), static_cast<int>(y * t.height));
    }
    // Lit pixels (blue) within a 3-pixel square around a point of the 0..1 range.
    bool LitNear(const std::vector<uint8_t>& img, double x, double y)
    {
        const GLTexture& t = vxy->texture[0];
        const int cx = static_cast<int>(x * t.width), cy = static_cast<int>(y * t.height);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (PixelAt(img, t.width, cx + dx, cy + dy)[2] > 128)
                    return true;
        return false;
    }
};

double Circle(double t) { return 0.5 + 0.4 * std::cos(t); }
double CircleY(double t) { return 0.5 + 0.4 * std::sin(t); }

TEST_F(VXYNodeTest, LineSettingsReachTheShaderAsLabels)
{
    Build();
    const struct {
        const char* width;
        const char* spread;
        int w, s;
    } cases[] = {{"0", "0", 2, 2}, {"8", "3", 10, 5}, {"3", "1", 5, 3}, {"40", "-2", 10, 2}};
    Trace(Circle, CircleY);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " " + c.spread);
        EVENTS.RunCommand(std::string("ISET_VXY_0 ") + c.width);
        EVENTS.RunCommand(std::string("ISET_VXY_1 ") + c.spread);
        const auto img = Draw();
        EXPECT_EQ(vxy->LineWidthLabel(), c.w);
        EXPECT_EQ(vxy->LineSpreadLabel(), c.s);
        EXPECT_NEAR(At(img, 0.9, 0.5)[0], c.w, 1);
        GLfloat width = 0;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_FLOAT_EQ(width, static_cast<float>(c.w));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VXYNodeTest, CircleInTheArrayReadsBackAsARing)
{
    Build();
    Trace(Circle, CircleY);
    const auto img = Draw();
    // Lit all around the circle, black inside and outside, and blending left off.
    for (int k = 0; k < 16; ++k) {
        const double a = 6.283185307179586 * k / 16;
        EXPECT_TRUE(LitNear(img, 0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a))) << k;
    }
    EXPECT_EQ(At(img, 0.5, 0.5), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(At(img, 0.05, 0.05), (RGBA{0, 0, 0, 255}));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // "index" runs along the trace: dark green at its start, bright at its end.
    EXPECT_LT(At(img, 0.9, 0.502)[1], 40);
    EXPECT_GT(At(img, 0.5 + 0.4 * std::cos(-0.3), 0.5 + 0.4 * std::sin(-0.3))[1], 200);

    // A new block replaces the whole trace.
    Trace([](double t) { return 0.3 + 0.4 * t / 6.283185307179586; }, [](double) { return 0.5; });
    const auto line = Draw();
    EXPECT_EQ(At(line, 0.9, 0.5), (RGBA{0, 0, 0, 255}));
    EXPECT_TRUE(LitNear(line, 0.5, 0.5));
}

TEST_F(VXYNodeTest, ShaderWithoutIndexStillDraws)
{
    Build(R"(attribute vec4 vertex;
uniform vec2 offset;
uniform vec2 scale;
uniform ivec4 iparams;
varying float vIndex;
varying vec2 vParams;
void main()
{
    vIndex = 1.0;
    vParams = vec2(iparams.xy) / 255.0;
    gl_Position = vec4(vertex.xy * scale + offset, 0.0, 1.0);
}
)");
    Trace(Circle, CircleY);
    const auto img = Draw();
    EXPECT_EQ(vxy->attribLoc_index, -1);
    EXPECT_TRUE(LitNear(img, 0.9, 0.5));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
