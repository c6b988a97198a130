// The output node: shader composition from macros, system macros, macro settings files,
// the corner-mapping checks, and the rendered picture (knobs, fade, invert, freeze, mapping)
// read back from its texture.

#include "support/BuildPaths.h"
#include "support/GLContext.h"
#include "support/TempDir.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

const std::string kBase = LUMAGEN_BUNDLED_BASE;

// The generator feeding OUT: a solid colour while its parameter 0 is above 0.5, else four
// quadrants (red rises to the right, green to the top).
const char* const kSourceFrag =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform vec4 fparams;\n"
    "void main() {\n"
    "  if (fparams.x > 0.5) gl_FragColor = vec4(0.8, 0.4, 0.2, 1.0);\n"
    "  else gl_FragColor = vec4(step(0.5, uv.x), step(0.5, uv.y), 0.2, 1.0);\n"
    "}\n";

// One node master for the whole process, on the bundled installation (the GL context and
// the nodes live until the process ends, like the program's).
struct OutEnv {
    TempDir tmp{"lumagen-output"};
    NodeMaster* nm = nullptr;
    OutputNode* out = nullptr;
    Node* gen = nullptr;
};

OutEnv& Env()
{
    static OutEnv env;
    if (env.nm)
        return env;
    env.tmp.PointPaths(false);
    PATHS().base = kBase;
    FM.SyncPaths();
    FM.LoadFileConfig("[BASE]/config/file_reference.xml");
    EVENTS.LoadSystemSettings(kBase + "/config/system_settings.xml");

    env.nm = new NodeMaster(&MATRIX, &EVENTS, nullptr, nullptr, &FM, nullptr, &TestDisplay());
    env.out = dynamic_cast<OutputNode*>(env.nm->GetNode("OUT"));
    env.gen = env.nm->GetNode("GEN1");
    FM.LoadNodeFileSets(env.out->nodeFiles);
    env.out->InitDefaultFiles();
    env.out->RegisterEvents();
    env.gen->LoadNewVertAndFragShader(env.tmp.Write("src.vert", kTestVertexShader),
                                      env.tmp.Write("src.frag", kSourceFrag));
    env.nm->Connect("GEN1", "OUT", 0);
    env.out->LoadMacroDefinitions(kBase + "/config/macro_definitions.xml");
    return env;
}

class OutputNodeTest : public GLTest {
protected:
    OutputNode* out = nullptr;
    Node* gen = nullptr;

    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        OutEnv& env = Env();
        ASSERT_NE(env.out, nullptr) << "OUT is not an OutputNode";
        out = env.out;
        gen = env.gen;
        // Every test starts from the bundled template with empty slots, no fade, no
        // invert or freeze, the knobs and parameters at 0 and the unmapped quad.
        out->SetMacroTemplate(kBase + "/config/macro_template.frag");
        UseMacros("None", "None", "None");
        out->fadeCounter = nullptr;
        out->invert = 0;
        out->freeze = 0;
        for (int s = 0; s < 3; ++s) {
            out->FSetText(s, "0");
            CellStore(out->macroKnob[s], 0.0f);
        }
        ASSERT_EQ(out->setVertexPositions(0, 0, 1, 0, 0, 1, 1, 1), 1);
        out->loadNewVertexBuffer();
        SourceSolid(true);
    }

    void UseMacros(const std::string& a, const std::string& b, const std::string& c)
    {
        ClearWarnings();
        out->InitMacroTemplate();
        out->SetMacroSetting(0, a);
        out->SetMacroSetting(1, b);
        out->SetMacroSetting(2, c);
        out->FinalizeMacroSettings();
    }

    void SourceSolid(bool solid) { gen->FSetText(0, solid ? "1" : "0"); }

    // One frame of GEN1 and OUT.
    void RenderFrame()
    {
        gen->ResetRenderedFlag();
        out->ResetRenderedFlag();
        out->Render();
    }

    RGBA Pixel(int x, int y) { return ReadPixel(out->texture[0].framebufferId, x, y); }

    // Whether the last build used the composed shader: it linked, so no fallback to the
    // default shader was reported since the warnings were last cleared.
    bool ComposedShaderInUse() const
    {
        return out->ProgramReady() && LastWarnings().find("SHADER problem") == std::string::npos;
    }
};

// ---------------------------------------------------------------- composition

TEST_F(OutputNodeTest, ComposesFixtureMacrosLiterallyInSlotOrder)
{
    TempDir dir("lumagen-macros");
    const std::string defs = dir.Write("defs.xml",
        "<macro name=\"T Warp\" type=\"shader\" colorspace=\"prergb\">st += [FPARAM];</macro>\n"
        "<macro name=\"T Dollar\" type=\"shader\" colorspace=\"postrgb\">rgb = $1 + $&amp; + $$ + $`;</macro>\n"
        "<macro name=\"T Shift\" type=\"shader\" colorspace=\"prergb\">st *= [FPARAM] * [FPARAM];</macro>\n"
        "<macro name=\"T Hue\" type=\"shader\" colorspace=\"hsv\">h = [FPARAM];</macro>\n"
        "<macro name=\"T Nowhere\" type=\"shader\" colorspace=\"rgb\">lost();</macro>\n"
        "<macro name=\"T Bogus\" type=\"filter\" colorspace=\"hsv\">bogus();</macro>\n");
    out->LoadMacroDefinitions(defs);
    EXPECT_EQ(out->MacroNames().size(), out->macroPresets.size());
    macroPreset p;
    EXPECT_FALSE(out->GetMacroPreset("T Bogus", p)) << "a macro of unknown type is ignored";
    ASSERT_TRUE(out->GetMacroPreset("T Dollar", p));
    EXPECT_EQ(p.warnValue, -1.0f);

    struct Case {
        const char* tmpl;
        const char* slots[3];
        const char* expected;
    } cases[] = {
        // Two prergb macros chain at every [PRERGB] in slot order; "$" sequences stay text.
        {"A[PRERGB]B[POSTRGB]C[HSV]D[PRERGB]E",
         {"T Warp", "T Dollar", "T Shift"},
         "Ast += fparams[0];\nst *= fparams[2] * fparams[2];\nB"
         "rgb = $1 + $& + $$ + $`;\nCD"
         "st += fparams[0];\nst *= fparams[2] * fparams[2];\nE"},
        // No [HSV] in the template: the hsv macro goes nowhere; an unknown colour space too.
        {"A[PRERGB]B[POSTRGB]C", {"T Nowhere", "T Hue", "None"}, "ABC"},
        // The undefined "T Bogus" leaves slot 2 as it was (empty from the previous case).
        {"[HSV][HSV]", {"None", "T Hue", "T Bogus"}, "h = fparams[1];\nh = fparams[1];\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        out->SetMacroTemplate(dir.Write("t.frag", c.tmpl));
        UseMacros(c.slots[0], c.slots[1], c.slots[2]);
        EXPECT_EQ(out->macroTemplate, c.expected);
    }
    // The fixture template does not compile: the node falls back to its default shader, the
    // menu names the template and stderr gives the compiler's first error.
    EXPECT_TRUE(out->ProgramReady());
    EXPECT_FALSE(ComposedShaderInUse());
    testing::internal::CaptureStderr();
    UseMacros("None", "None", "None");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(LastWarnings().find("SHADER problem / FRAG Compile error / t.frag"), std::string::npos)
        << LastWarnings();
    const size_t line = err.find(dir.Sub("t.frag") + ": ");
    ASSERT_NE(line, std::string::npos) << err;
    const std::string logged = err.substr(line, err.find('\n', line) - line);
    EXPECT_NE(logged.find("error"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("link"), std::string::npos) << logged;
}

TEST_F(OutputNodeTest, BundledMacrosAllCompileAndDefaultsLoad)
{
    // The bundled definitions (other tests add their own fixtures to the node).
    XMLParser X;
    ASSERT_TRUE(X.LoadFile(kBase + "/config/macro_definitions.xml"));
    std::vector<std::string> shaderMacros;
    for (pugi::xml_node m = X.doc.child("macro"); m; m = m.next_sibling("macro")) {
        macroPreset p;
        ASSERT_TRUE(out->GetMacroPreset(m.attribute("name").value(), p));
        if (p.type == "shader")
            shaderMacros.push_back(p.name);
    }
    EXPECT_GE(shaderMacros.size(), 12u);
    macroPreset tc;
    ASSERT_TRUE(out->GetMacroPreset("Time Control", tc));
    EXPECT_EQ(tc.type, "system");

    // Each macro alone, and together with two others in the other slots (so names of two
    // macros in one colour space must not clash).
    for (size_t i = 0; i < shaderMacros.size(); ++i) {
        SCOPED_TRACE(shaderMacros[i]);
        UseMacros(shaderMacros[i], "None", "None");
        EXPECT_TRUE(ComposedShaderInUse());
        UseMacros(shaderMacros[i], shaderMacros[(i + 1) % shaderMacros.size()],
                  shaderMacros[(i + 5) % shaderMacros.size()]);
        EXPECT_TRUE(ComposedShaderInUse());
    }

    // Every bundled macro leaves the picture alone with its knob at 0 except "Level".
    ClearWarnings();
    out->LoadMacros(kBase + "/config/default_macros.xml");
    EXPECT_TRUE(ComposedShaderInUse());
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(360, 288), {204, 102, 51, 255}, 2));
}

TEST_F(OutputNodeTest, SystemMacroDrivesTheRegisteredCell)
{
    static float* timeMod = nullptr;
    out->RegisterSystemModulation(&timeMod, "Time Control");
    UseMacros("Zoom", "None", "Time Control");
    ASSERT_EQ(timeMod, &out->finalMacroValue[2]);
    CellStore(out->macroKnob[2], 0.3f);
    RenderFrame();
    EXPECT_FLOAT_EQ(*timeMod, 0.3f);

    out->ReplaceMacro(2, "Mono");
    EXPECT_EQ(timeMod, nullptr);
    EXPECT_EQ(out->MacroSlotName(2), "Mono");
    out->systemModPointers.erase("Time Control");
}

TEST_F(OutputNodeTest, SettingsFileSetsSlotsAndParameters)
{
    UseMacros("Zoom", "Mono", "Solarize");
    TempDir dir("lumagen-macros");
    const std::string settings = dir.Write("m.xml",
        "<macro_config index=\"1\" setting=\"None\"/>\n"
        "<macro_config index=\"0\" setting=\"No Such Macro\"/>\n"
        "<macro_config index=\"7\" setting=\"Mono\"/>\n"
        "<macro_config index=\"x\" setting=\"Mono\"/>\n"
        "<n name=\"OUT\">\n"
        "  <f i=\"0\" c=\"0.25\" m=\"LFO 1\" mx=\"0.5\" md=\"2\"/>\n"
        "  <f i=\"9\" c=\"0.9\"/>\n"
        "  <f i=\"2\" fmap=\"1\" j=\"1\" mn=\"0.1\"/>\n"
        "</n>\n");
    ClearWarnings();
    out->LoadMacros(settings);
    EXPECT_EQ(out->MacroSlotName(0), "Zoom");
    EXPECT_EQ(out->MacroSlotName(1), "None");
    EXPECT_EQ(out->MacroSlotName(2), "Solarize");
    EXPECT_TRUE(ComposedShaderInUse());
    {
        std::lock_guard<std::recursive_mutex> g(out->paramsMtx);
        EXPECT_FLOAT_EQ(out->fParamsLocalConstants[0], 0.25f);
        EXPECT_EQ(out->fParamsModNames[0], "LFO 1");
        EXPECT_FLOAT_EQ(out->fParams_max[0], 0.5f);
        EXPECT_EQ(out->fParams_mode[0], 2);
        EXPECT_FLOAT_EQ(out->fParamsLocalConstants[1], 0.0f);
        EXPECT_EQ(out->fParams_curve[2], 1);
        EXPECT_EQ(out->fParamsJoystickMap[2], 1);
        EXPECT_FLOAT_EQ(out->fParams_min[2], 0.1f);
    }
    out->SetFModMap(0, "None");
    out->FModeText(0, "0");
    out->FMaxText(0, "1");
    out->FCurveText(2, "0");
    out->JSetText(2, "0");
    out->FMinText(2, "0");

    // Broken or missing settings: nothing changes, not even the shader.
    const std::string before = out->macroTemplate;
    out->LoadMacros(dir.Write("broken.xml", "<macro_config index=\"0\" setting=\"Mono\""));
    out->LoadMacros(dir.Sub("missing.xml"));
    EXPECT_EQ(out->MacroSlotName(0), "Zoom");
    EXPECT_EQ(out->macroTemplate, before);

    // Unreadable template: ReplaceMacro does nothing; LoadMacros applies no slot and the
    // node draws with its default shader.
    out->SetMacroTemplate(dir.Sub("no-template.frag"));
    out->ReplaceMacro(0, "Mono");
    EXPECT_EQ(out->MacroSlotName(0), "Zoom");
    ClearWarnings();
    out->LoadMacros(dir.Write("m2.xml", "<macro_config index=\"0\" setting=\"Mono\"/>"));
    EXPECT_EQ(out->MacroSlotName(0), "Zoom");
    EXPECT_TRUE(out->ProgramReady());
    EXPECT_FALSE(ComposedShaderInUse());
}

// ---------------------------------------------------------------- corner mapping

TEST_F(OutputNodeTest, CornerValidationTable)
{
    struct Case {
        const char* what;
        float c[8];  // llx, lly, lrx, lry, ulx, uly, urx, ury
        int accepted;
    } cases[] = {
        {"unit square", {0, 0, 1, 0, 0, 1, 1, 1}, 1},
        {"trapezoid (top and bottom parallel)", {0, 0, 1, 0, 0.25f, 1, 0.75f, 1}, 1},
        {"keystone", {0.1f, 0.05f, 0.95f, 0.1f, 0.0f, 0.9f, 0.8f, 1.0f}, 1},
        {"inset square", {0.2f, 0.2f, 0.8f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f}, 1},
        {"llx = lrx", {0.5f, 0, 0.5f, 0, 0, 1, 1, 1}, 0},
        {"ulx > urx", {0, 0, 1, 0, 1, 1, 0, 1}, 0},
        {"upper edge below lower", {0, 1, 1, 1, 0, 0, 1, 0}, 0},
        {"lry = ury", {0, 0, 1, 0.5f, 0, 1, 1, 0.5f}, 0},
        {"concave (dart)", {0, 0, 1, 0, 0, 1, 0.2f, 0.2f}, 0},
        {"concave at lower right", {0, 0, 0.4f, 0.45f, 0, 1, 1, 1}, 0},
        // Passes the ordering and diagonal tests, but the upper edge crosses the lower one.
        {"bow-tie", {0.3f, 0.7f, 0.7f, 0.2f, 0.0f, 0.8f, 1.0f, 0.3f}, 0},
        {"three corners in line, diagonals meet at UR", {0, 0, 1, 0, 0, 1, 0.5f, 0.5f}, 0},
        {"three corners in line, diagonals meet at LR", {0, 0, 0.5f, 0.5f, 0, 1, 1, 1}, 0},
        {"not a number", {0, 0, 1, 0, 0, 1, 1, NAN}, 0},
        {"infinite corner", {-INFINITY, 0, 1, 0, 0, 1, 1, 1}, 0},
    };
    float pos0[24], uv0[24];
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(out->setVertexPositions(0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f), 1);
        out->GetQuad(pos0, uv0);
        const float* c = k.c;
        EXPECT_EQ(out->setVertexPositions(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]), k.accepted);
        float pos[24], uv[24];
        out->GetQuad(pos, uv);
        if (!k.accepted) {
            EXPECT_EQ(std::memcmp(pos, pos0, sizeof(pos)), 0) << "a rejected quad changed the positions";
            EXPECT_EQ(std::memcmp(uv, uv0, sizeof(uv)), 0) << "a rejected quad changed the weights";
        } else {
            // Corner order of the two triangles: LL, LR, UL, UL, LR, UR.
            const int corner[6] = {0, 1, 2, 2, 1, 3};
            for (int v = 0; v < 6; ++v) {
                EXPECT_FLOAT_EQ(pos[4 * v], c[2 * corner[v]]);
                EXPECT_FLOAT_EQ(pos[4 * v + 1], c[2 * corner[v] + 1]);
            }
        }
    }
}

TEST_F(OutputNodeTest, UnitSquareGivesWeightTwoAtEveryCorner)
{
    ASSERT_EQ(out->setVertexPositions(0, 0, 1, 0, 0, 1, 1, 1), 1);
    float pos[24], uv[24];
    out->GetQuad(pos, uv);
    const float expected[24] = {0, 2, 2, 0, 2, 2, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 2, 0, 2, 0, 2, 0};
    for (int i = 0; i < 24; ++i)
        EXPECT_FLOAT_EQ(uv[i], expected[i]) << "value " << i;
    const float a[2] = {0, 0}, b[2] = {0, 1}, c[2] = {1, 1};
    EXPECT_EQ(OutputNode::crossProduct(a, b, c), -1.0f);
}

TEST_F(OutputNodeTest, MappingSettingsAreAppliedInPercent)
{
    EVENTS.SetSettingInt("MAPLRX", 50);
    EVENTS.SetSettingInt("MAPURX", 50);
    EXPECT_EQ(out->ApplyMappingSettings(), 1);
    float pos[24], uv[24];
    out->GetQuad(pos, uv);
    EXPECT_FLOAT_EQ(pos[4], 0.5f);   // LR x
    EXPECT_FLOAT_EQ(pos[20], 0.5f);  // UR x
    EVENTS.SetSettingInt("MAPLRX", 0);  // LR onto LL: refused, the quad stays
    EXPECT_EQ(out->ApplyMappingSettings(), 0);
    EVENTS.SetSettingInt("MAPLRX", 100);
    EVENTS.SetSettingInt("MAPURX", 100);
}

TEST_F(OutputNodeTest, MappedQuadCarriesThePictureUpright)
{
    SourceSolid(false);
    // Left half of the output; the rest is cleared by the upload and stays black.
    ASSERT_EQ(out->setVertexPositions(0, 0, 0.5f, 0, 0, 1, 0.5f, 1), 1);
    out->loadNewVertexBuffer();
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(90, 100), {0, 0, 51, 255}, 2));      // source lower left
    EXPECT_TRUE(ColourNear(Pixel(270, 100), {255, 0, 51, 255}, 2));   // lower right
    EXPECT_TRUE(ColourNear(Pixel(90, 480), {0, 255, 51, 255}, 2));    // upper left
    EXPECT_TRUE(ColourNear(Pixel(270, 480), {255, 255, 51, 255}, 2)); // upper right
    EXPECT_TRUE(ColourNear(Pixel(540, 288), {0, 0, 0, 255}, 0));

    // A keystone keeps the corners of the picture at the corners of the quad.
    ASSERT_EQ(out->setVertexPositions(0.1f, 0.1f, 0.9f, 0.0f, 0.0f, 0.9f, 1.0f, 1.0f), 1);
    out->loadNewVertexBuffer();
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(90, 70), {0, 0, 51, 255}, 2));
    EXPECT_TRUE(ColourNear(Pixel(640, 30), {255, 0, 51, 255}, 2));
    EXPECT_TRUE(ColourNear(Pixel(30, 500), {0, 255, 51, 255}, 2));
    EXPECT_TRUE(ColourNear(Pixel(690, 560), {255, 255, 51, 255}, 2));
    EXPECT_TRUE(ColourNear(Pixel(20, 20), {0, 0, 0, 255}, 0));
}

// The menu moves the corners on its thread while the main thread uploads the quad: every quad
// the main thread takes must be one the menu wrote, never half of one and half of the next.
TEST_F(OutputNodeTest, CornersMayChangeOnAnotherThreadWhileTheMainThreadUploads)
{
    struct Quad {
        float pos[24], uv[24];
        bool operator==(const Quad& o) const
        {
            return std::equal(pos, pos + 24, o.pos) && std::equal(uv, uv + 24, o.uv);
        }
    } a, b, taken;
    const auto setA = [&] { return out->setVertexPositions(0, 0, 1, 0, 0, 1, 1, 1); };
    const auto setB = [&] { return out->setVertexPositions(0.2f, 0.1f, 0.9f, 0.05f, 0.1f, 0.8f, 0.95f, 0.9f); };
    ASSERT_EQ(setB(), 1);
    out->GetQuad(b.pos, b.uv);
    ASSERT_EQ(setA(), 1);
    out->GetQuad(a.pos, a.uv);
    ASSERT_FALSE(a == b);

    std::atomic<bool> stop{false};
    std::thread menu([&] {
        for (int i = 0; !stop.load(); ++i)
            i % 2 ? setA() : setB();
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        if (i % 10000 == 0)
            out->loadNewVertexBuffer();
        out->GetQuad(taken.pos, taken.uv);
        torn += !(taken == a || taken == b);
    }
    stop = true;
    menu.join();
    EXPECT_EQ(torn, 0);
}

// ---------------------------------------------------------------- rendering

TEST_F(OutputNodeTest, MacroValueIsParameterPlusKnobClamped)
{
    struct Case {
        const char* param;
        float knob;
        float expected;
    } cases[] = {{"0.8", 0.5f, 1.0f}, {"0.2", 0.3f, 0.5f}, {"0", 0.0f, 0.0f}, {"0", -0.4f, 0.0f}};
    for (const Case& c : cases) {
        out->FSetText(1, c.param);
        CellStore(out->macroKnob[1], c.knob);
        RenderFrame();
        EXPECT_FLOAT_EQ(out->MacroValue(1), c.expected) << c.param << " + " << c.knob;
    }
}

TEST_F(OutputNodeTest, FadeScalesThePictureAndNeverDividesByZero)
{
    int counter = 0;
    out->fadeCounter = [&counter] { return counter; };
    struct Case {
        int fadeLen;
        int counter;
        float factor;
        RGBA pixel;
    } cases[] = {
        {50, 0, 1.0f, {204, 102, 51, 255}},
        {50, 25, 0.5f, {102, 51, 26, 255}},
        {50, 50, 0.0f, {0, 0, 0, 255}},
        {50, 75, 0.0f, {0, 0, 0, 255}},   // past the fade length: clamped
        {0, 25, 1.0f, {204, 102, 51, 255}}, // fade length set to 0 during a fade
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "FADE " << c.fadeLen << " counter " << c.counter);
        EVENTS.SetSettingInt("FADE", c.fadeLen);
        counter = c.counter;
        RenderFrame();
        EXPECT_FLOAT_EQ(out->local_fade, c.factor);
        EXPECT_TRUE(ColourNear(Pixel(360, 288), c.pixel, 2));
    }
    EVENTS.SetSettingInt("FADE", 25);
}

TEST_F(OutputNodeTest, InvertThroughItsStateFunction)
{
    EVENTS.callFunc("OUT_Invert", "1");
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(100, 100), {51, 153, 204, 255}, 2));
    for (const char* off : {"0", "yes"}) {
        EVENTS.callFunc("OUT_Invert", "1");
        EVENTS.callFunc("OUT_Invert", off);
        EXPECT_EQ(out->invert.load(), 0) << off;
    }
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(100, 100), {204, 102, 51, 255}, 2));
}

TEST_F(OutputNodeTest, FreezeHoldsThePictureWhileTheInputGoesOn)
{
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(600, 500), {204, 102, 51, 255}, 2));
    EVENTS.callFunc("OUT_Freeze", "1");
    SourceSolid(false);
    RenderFrame();
    EXPECT_TRUE(gen->IsRendered()) << "the input renders while the output is frozen";
    EXPECT_TRUE(ColourNear(Pixel(600, 500), {204, 102, 51, 255}, 2));
    EVENTS.callFunc("OUT_Freeze", "0");
    RenderFrame();
    EXPECT_TRUE(ColourNear(Pixel(600, 500), {255, 255, 51, 255}, 2));
}

TEST_F(OutputNodeTest, EmptyInputDrawsBlack)
{
    out->SetInputNode(0, nullptr);
    out->ResetRenderedFlag();
    out->Render();
    EXPECT_TRUE(ColourNear(Pixel(360, 288), {0, 0, 0, 255}, 0));
    out->SetInputNode(0, gen);
}

}  // namespace
