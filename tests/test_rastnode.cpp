// The raster lines node: strip counts from its hysteresis filters (held to 3 .. W), the
// strips' order and uniforms seen in read-back, line width, the matrix's scale, offsets and
// automatic rotation, and its twelve file steps.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "nodes/RastNode.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const char* const kLayouts = R"(<l name="R"><nc f="GEN1" t="RAST">0</nc><nc f="RAST" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>)";

// Strips at known pixels, one pixel wide at "line width" 0.2: horizontal strip s along row s
// (point k at column 5k); vertical strip s down column 300 + s from row 0 to rows 305, 310 ...
// Red: direction, green: lines, blue: points.
const char* const kPixelsVert = R"(attribute vec4 vertex;
uniform vec2 tres;
uniform ivec4 iparams;
uniform vec4 fparams;
varying vec4 col;
void main()
{
    float k = floor(vertex.x * tres.x + 0.5);
    float s = float(iparams.x);
    vec2 px = iparams.w == 0 ? vec2(k * 5.0, s) : vec2(s + 300.0, k == 0.0 ? 0.0 : k * 5.0 + 300.0);
    gl_Position = vec4((px + 0.5) / tres * 2.0 - 1.0, 0.0, 1.0);
    col = vec4(float(iparams.w), float(iparams.y) / 255.0, float(iparams.z) / 255.0, 1.0);
    col.g = fparams.z == float(iparams.y) && fparams.w == float(iparams.z) ? col.g : 1.0;
}
)";

// The raster through the node's matrix, as the bundled shaders place it: x, y in -1..1.
const char* const kMatrixVert = R"(attribute vec4 vertex;
uniform vec2 tres;
uniform ivec4 iparams;
uniform mat4 MVP;
varying vec4 col;
void main()
{
    float k = floor(vertex.x * tres.x + 0.5);
    float along = k / max(float(iparams.z) - 1.0, 1.0);
    float across = float(iparams.x) / max(float(iparams.y), 1.0);
    vec2 st = iparams.w == 0 ? vec2(along, across) : vec2(across, along);
    gl_Position = MVP * vec4(st * 2.0 - 1.0, 0.0, 1.0);
    col = vec4(1.0);
}
)";

const char* const kFrag = "precision mediump float;\nvarying vec4 col;\nvoid main()\n{\n    gl_FragColor = col;\n}\n";

class RastNodeTest : public GraphTest {
protected:
    RastNode* rast = nullptr;

    void Build()
    {
        inst.dir.Write("base/glsl/rast_vert/a_pixels.vert", "//f0:Lift:\n" + std::string(kPixelsVert));
        inst.dir.Write("base/glsl/rast_vert/b_matrix.vert", kMatrixVert);
        inst.dir.Write("base/glsl/rast/a_plain.frag", "//f1:Glow:\n" + std::string(kFrag));
        inst.dir.Write("base/glsl/rast/b_plain.frag", "//f1:Other:\n" + std::string(kFrag));
        inst.dir.Write("base/glsl/fixed/default_rast.vert", kPixelsVert);
        inst.dir.Write("base/glsl/fixed/default_rast.frag", kFrag);
        inst.SetTypeFiles("RAST", R"(
<f name="RAST" ID="0" location="[BASE]/glsl/rast" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_rast.frag"/>
<f name="RAST" ID="1" location="[BASE]/glsl/rast_vert" ext="vert" desc="VERT" default="[BASE]/glsl/fixed/default_rast.vert"/>)");
        GraphTest::Build(kLayouts);
        rast = dynamic_cast<RastNode*>(nm->GetNode("RAST"));
        ASSERT_NE(rast, nullptr);
        ASSERT_TRUE(rast->ProgramReady());
        ClearWarnings();
    }
    void Set(int param, double v) { EVENTS.RunCommand("FSET_RAST_" + std::to_string(param) + " " + std::to_string(v)); }
    void SetInt(int param, int v) { EVENTS.RunCommand("ISET_RAST_" + std::to_string(param) + " " + std::to_string(v)); }
    std::vector<uint8_t> Draw()
    {
        nm->Render();
        const GLTexture& t = rast->texture[0];
        return ReadFramebufferRGBA(t.framebufferId, 0, 0, t.width, t.height);
    }
    int Width() const { return rast->texture[0].width; }
    RGBA At(const std::vector<uint8_t>& img, int x, int y) { return PixelAt(img, Width(), x, y); }
    static bool Lit(const RGBA& p) { return p[2] > 0; }
    // Lit within two rows of (x, y).
    bool LitAround(const std::vector<uint8_t>& img, int x, int y)
    {
        for (int dy = -2; dy <= 2; ++dy)
            if (Lit(At(img, x, y + dy)))
                return true;
        return false;
    }
    // Lit rows of column x (horizontal strips), lit columns 300.. of row y (vertical strips).
    int RowsLit(const std::vector<uint8_t>& img, int x)
    {
        int n = 0;
        for (int y = 0; y < 290; ++y)
            n += Lit(At(img, x, y)) ? 1 : 0;
        return n;
    }
    int ColumnsLit(const std::vector<uint8_t>& img, int y)
    {
        int n = 0;
        for (int x = 300; x < Width(); ++x)
            n += Lit(At(img, x, y)) ? 1 : 0;
        return n;
    }
};

TEST_F(RastNodeTest, DefaultsDrawOneHundredTwentyOneStripsOfSixtyPoints)
{
    Build();
    EXPECT_EQ(rast->fParamsNames[RastNode::kLineSpacing], "line spacing");
    EXPECT_EQ(rast->fParamsNames[RastNode::kAutorot], "autorot");
    EXPECT_EQ(rast->fParamsNames[1], "Glow");  // key "1" is the shaders' to name
    Draw();
    EXPECT_EQ(rast->frame.lines, 120);
    EXPECT_EQ(rast->frame.points, 60);
    EXPECT_EQ(rast->frame.strips, 121);
    EXPECT_FLOAT_EQ(rast->frame.lineWidth, 2.5f);
    EXPECT_FLOAT_EQ(rast->frame.baseScale, 0.7f);
    EXPECT_FLOAT_EQ(rast->frame.scale, 0.7f);
    EXPECT_FLOAT_EQ(rast->arot_acc, 0.0f);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_FLOAT_EQ(width, 2.5f);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(RastNodeTest, StripsFollowSpacingPointsAndLineMode)
{
    Build();
    const struct {
        double spacing, points;
        int mode;
        int lines, pointsSeen, strips, rows, columns;
    } cases[] = {
        {0.0, 0.0, 0, 3, 3, 4, 4, 0},
        {0.5, 0.5, 1, 120, 60, 121, 0, 121},
        {1.0, 1.0, 2, 240, 120, 482, 241, 241},
    };
    Set(RastNode::kLineWidth, 0.2);  // one pixel
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strips);
        Set(RastNode::kLineSpacing, c.spacing);
        Set(RastNode::kLinePoints, c.points);
        SetInt(RastNode::kLineMode, c.mode);
        const auto img = Draw();
        EXPECT_EQ(rast->frame.lines, c.lines);
        EXPECT_EQ(rast->frame.points, c.pointsSeen);
        EXPECT_EQ(rast->frame.strips, c.strips);
        EXPECT_EQ(RowsLit(img, 2), c.rows);
        EXPECT_EQ(ColumnsLit(img, 302), c.columns);
        // Every strip got (lines, points) in both "iparams" and "fparams".
        const RGBA seen = At(img, c.mode == 1 ? 300 : 2, c.mode == 1 ? 302 : 1);
        EXPECT_EQ(seen[1], c.lines);
        EXPECT_EQ(seen[2], c.pointsSeen);
    }
    // "Both": the horizontal strips come first, and the depth test keeps what came first.
    const auto img = Draw();
    EXPECT_TRUE(Lit(At(img, 350, 100)));
    EXPECT_EQ(At(img, 350, 100)[0], 0);
    EXPECT_EQ(At(img, 350, 400)[0], 255);
}

TEST_F(RastNodeTest, HysteresisHoldsTheLineCount)
{
    Build();
    const struct {
        double spacing;
        int lines;
    } steps[] = {{0.5, 120}, {0.4970, 120}, {0.5030, 120}, {0.4970, 120}, {0.5032, 120}, {0.5042, 121}, {0.5035, 121},
                 {0.5, 120}, {0.4960, 119}};
    for (const auto& s : steps) {
        Set(RastNode::kLineSpacing, s.spacing);
        Draw();
        EXPECT_EQ(rast->frame.lines, s.lines) << s.spacing;
    }
}

TEST_F(RastNodeTest, CountsAndWidthStayDrawableOutsideTheParameterRange)
{
    Build();
    // A preset's range far beyond 1: never more strips or points than the buffer's columns.
    EVENTS.RunCommand("FMAX_RAST_3 1000000");
    EVENTS.RunCommand("FMAX_RAST_4 10");
    Set(RastNode::kLineSpacing, 1.0);
    Set(RastNode::kLinePoints, 1.0);
    Set(RastNode::kLineWidth, 0.0);
    SetInt(RastNode::kLineMode, 2);
    Draw();
    EXPECT_EQ(rast->frame.lines, Width());
    EXPECT_EQ(rast->frame.points, Width());
    EXPECT_EQ(rast->frame.strips, 2 * (Width() + 1));
    EXPECT_FLOAT_EQ(rast->frame.lineWidth, 1.0f);
    // Below 0: at least 3.
    EVENTS.RunCommand("FMIN_RAST_3 -5");
    EVENTS.RunCommand("FMAX_RAST_3 0");
    Set(RastNode::kLineSpacing, 0.5);
    Draw();
    EXPECT_EQ(rast->frame.lines, 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RastNodeTest, MatrixScalesAndPlacesTheRaster)
{
    Build();
    ASSERT_EQ(rast->LoadByName(1, "b_matrix"), 0);
    Set(RastNode::kLineWidth, 0.2);
    const int mid = rast->texture[0].height / 2;
    // Ortho, base scale 0.7: the raster spans the middle 70 % of the width.
    auto img = Draw();
    EXPECT_FALSE(LitAround(img, Width() * 10 / 100, mid));
    EXPECT_TRUE(LitAround(img, Width() * 20 / 100, mid));
    EXPECT_TRUE(LitAround(img, Width() * 80 / 100, mid));
    EXPECT_FALSE(LitAround(img, Width() * 90 / 100, mid));
    // "position x" 0.75 moves it right by 1: it spans 0.3 .. 1.7 of the -1 .. 1 view.
    Set(RastNode::kPositionX, 0.75);
    img = Draw();
    EXPECT_FALSE(LitAround(img, Width() * 20 / 100, mid));
    EXPECT_TRUE(LitAround(img, Width() * 95 / 100, mid));
    Set(RastNode::kPositionX, 0.5);

    // "scale" around the base.
    const struct {
        float base, k, s;
    } scales[] = {{0.7f, 0.5f, 0.7f}, {0.7f, 1.0f, 8.7f}, {0.7f, 0.0f, 0.14f}, {1.3f, 0.5f, 1.3f}, {1.3f, 0.75f, 5.3f}};
    for (const auto& c : scales)
        EXPECT_NEAR(RastNode::ScaleOf(c.base, c.k), c.s, 1e-5) << c.base << " " << c.k;

    // "Pers" at scale 0.5: base 1.3, the raster at z -0.5 in front of the eye at z 1.
    SetInt(RastNode::kPerspectiveMode, 1);
    img = Draw();
    EXPECT_FLOAT_EQ(rast->frame.scale, 1.3f);
    EXPECT_FLOAT_EQ(rast->frame.zOffset, -0.5f);
    const glm::vec4 centre = rast->frame.mvp * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(centre.w, 1.5f, 1e-5);  // the eye's distance
    EXPECT_TRUE(LitAround(img, Width() / 2, mid));
}

TEST_F(RastNodeTest, AutomaticRotationAdvancesPerDrawnFrame)
{
    Build();
    const struct {
        double autorot;
        float perFrame;
    } cases[] = {{1.0, 0.05f}, {0.0, -0.05f}, {0.505, 0.0f}};
    for (const auto& c : cases) {
        Set(RastNode::kAutorot, 0.5);
        Draw();
        ASSERT_FLOAT_EQ(rast->arot_acc, 0.0f);
        Set(RastNode::kAutorot, c.autorot);
        for (int f = 1; f <= 3; ++f) {
            Draw();
            EXPECT_NEAR(rast->arot_acc, c.perFrame * f, 1e-6) << c.autorot;
        }
    }
    // Inside the dead band the angle returns to 0 at once.
    Set(RastNode::kAutorot, 1.0);
    Draw();
    Set(RastNode::kAutorot, 0.495);
    Draw();
    EXPECT_FLOAT_EQ(rast->arot_acc, 0.0f);
}

TEST_F(RastNodeTest, TwelveStepsWalkTheirLists)
{
    Build();
    const std::vector<std::string> order = EVENTS.FuncOrderOf("ACTIONS", "RAST");
    const std::vector<std::string> expected = {
        "RAST_Previous",     "RAST_Next",     "RAST_Random",     "RAST_Last",     "RAST_FragPrevious", "RAST_FragNext",
        "RAST_FragRandom",   "RAST_FragLast", "RAST_VertPrevious", "RAST_VertNext", "RAST_VertRandom",  "RAST_VertLast"};
    EXPECT_EQ(order, expected);
    FileList* frag = rast->FileSet(0);
    FileList* vert = rast->FileSet(1);
    auto current = [&](FileList* fl) { return Node::NameFromPath(fl->GetCurrentFilePath("RAST")); };
    ASSERT_EQ(current(frag), "a_plain");
    ASSERT_EQ(current(vert), "a_pixels");
    EVENTS.RunCommand("RAST_FragNext");
    EXPECT_EQ(current(frag), "b_plain");
    EXPECT_EQ(current(vert), "a_pixels");
    EXPECT_EQ(rast->fParamsNames[1], "Other");
    EVENTS.RunCommand("RAST_VertNext");
    EXPECT_EQ(current(vert), "b_matrix");
    EXPECT_EQ(current(frag), "b_plain");
    EVENTS.RunCommand("RAST_Next");
    EXPECT_EQ(current(vert), "a_pixels");
    EXPECT_EQ(current(frag), "a_plain");
    EXPECT_EQ(rast->fParamsNames[0], "Lift");
    EXPECT_EQ(rast->fParamsNames[1], "Glow");
    EVENTS.RunCommand("RAST_Last");
    EXPECT_EQ(current(vert), "b_matrix");
    EXPECT_EQ(current(frag), "b_plain");
    EXPECT_TRUE(rast->ProgramReady());
    EXPECT_EQ(LastWarnings(), "");
}

}  // namespace
