// OpenGL ES wrappers and the headless display, on a real (software) Mesa context.

#include "platform/sim/SimDisplayLayers.h"
#include "support/GLContext.h"
#include "support/PngFiles.h"
#include "support/TempDir.h"

#include <lodepng.h>

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class GLFiles : public GLTest {
protected:
    // Declared before dir because members are built in declaration order and dir reads tmp.path.
    // With the two swapped, dir would be initialized from an object that does not exist yet.
    TempDir tmp{"lumagen-gl"};
    const std::string dir = tmp.path;

    std::string Path(const std::string& name) const { return dir + "/" + name; }
};

// Binary mode keeps every byte as given, which the damaged PNG cases depend on, and trunc lets one
// name be rewritten with shorter content. Nothing is reported from here, so a failed write shows
// up only in the test that reads the file.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------------------
// Display

class DisplayTest : public GLFiles {};

// These defaults are context state rather than properties of the Display object, so they are read
// back from GL. A draw that relies on them would be affected by whatever an earlier call left
// enabled or bound.
TEST_F(DisplayTest, BringUpLeavesTheDefaultsNodePassesRelyOn)
{
    Display& d = TestDisplay();
    EXPECT_EQ(d.GScreenWidth, 720u);
    EXPECT_EQ(d.GScreenHeight, 576u);
    EXPECT_TRUE(d.headless);
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);

    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    // Starts at -1 so that a query which writes nothing cannot pass for the expected binding of 0.
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    glBindBuffer(GL_ARRAY_BUFFER, d.GQuadVertexBuffer);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    // Puts back the unbound state that was checked above, since the binding outlives this test in
    // the context.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 64);

    // A second bring-up changes nothing.
    EXPECT_EQ(d.InitGraphics(720, 480), "");
    // The second call asked for 480 lines and returned no error, so a height of 576 shows that the
    // request was ignored and not applied.
    EXPECT_EQ(d.GScreenHeight, 576u);
}

// Draws uv as colour into a texture whose sides differ, 64 by 32, so that swapped axes or a
// flipped quad would give wrong corner values.
TEST_F(DisplayTest, UnitQuadCoversTheViewportWithUvFromLowerLeft)
{
    GLShader vs, fs;
    GLProgram prog;
    ASSERT_TRUE(BuildProgram(vs, fs, prog,
                             "precision mediump float;\nvarying vec2 uv;\n"
                             "void main() { gl_FragColor = vec4(uv.x, uv.y, 0.0, 1.0); }\n"));
    GLTexture target;
    target.CreateRGBA(64, 32);
    ASSERT_TRUE(target.GenerateFrameBuffer(64, 32));
    ASSERT_TRUE(DrawQuad(prog, target.GetFramebufferId(), 64, 32));

    // uv runs 0..1 from the lower-left corner, so the quad's vertices are (0,0)..(1,1).
    EXPECT_TRUE(ColourNear(ReadPixel(target.GetFramebufferId(), 0, 0), {2, 4, 0, 255}, 2));
    // Fragments are shaded at pixel centres, so the corners never reach exactly 0 or 255. Here x
    // is 63.5/64, which times 255 is 253, and y is 0.5/32, which gives 4. At the opposite ends
    // 0.5/64 gives 2 and 31.5/32 gives 251. The tolerance of 2 covers rounding.
    EXPECT_TRUE(ColourNear(ReadPixel(target.GetFramebufferId(), 63, 0), {253, 4, 0, 255}, 2));
    EXPECT_TRUE(ColourNear(ReadPixel(target.GetFramebufferId(), 0, 31), {2, 251, 0, 255}, 2));
    EXPECT_TRUE(ColourNear(ReadPixel(target.GetFramebufferId(), 63, 31), {253, 251, 0, 255}, 2));
}

TEST_F(DisplayTest, BeginFrameClearsToBlackAndDumpIsTopDown)
{
    Display& d = TestDisplay();
    d.BeginFrame();
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(ColourNear(ReadPixel(0, 360, 288), {0, 0, 0, 255}, 0));

    // Paint the lower 100 rows red; in the dumped file they must be the last rows.
    glEnable(GL_SCISSOR_TEST);
    // glClear honours the scissor box, so only GL rows 0 to 99, counted from the bottom, turn red.
    glScissor(0, 0, 720, 100);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The clear colour stays in the context until it is set again, so it goes back to black along
    // with the scissor test being switched off.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    d.EndFrame();

    const std::string png = Path("out.png");
    ASSERT_EQ(d.DumpPNG(png), "");
    std::vector<unsigned char> img;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(img, w, h, png), 0u);
    ASSERT_EQ(w, 720u);
    ASSERT_EQ(h, 576u);
    EXPECT_TRUE(ColourNear(PixelAt(img, 720, 5, 0), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(ColourNear(PixelAt(img, 720, 5, 575), {255, 0, 0, 255}, 0));
    // GL row 99, the highest red one, lands in file row 575 - 99 = 476. That row must be red and
    // row 475 black, which pins the flip to the exact row.
    EXPECT_TRUE(ColourNear(PixelAt(img, 720, 5, 476), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(ColourNear(PixelAt(img, 720, 5, 475), {0, 0, 0, 255}, 0));
}

TEST_F(DisplayTest, HeadlessSwapKeepsToTheFrameRate)
{
    Display& d = TestDisplay();
    // 20000 microseconds is 20 ms, so the two intervals guaranteed below come to 40 ms.
    d.frameIntervalUs = 20000;
    // Each swap returns no earlier than one interval after the previous one's slot, so
    // three swaps from here span at least two intervals however the process is scheduled.
    const auto start = std::chrono::steady_clock::now();
    d.EndFrame();
    d.EndFrame();
    d.EndFrame();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Reset before the check, so the 20 ms interval does not stay on the display that
    // TestDisplay() hands to other tests, whether or not the check passes.
    d.frameIntervalUs = 0;
    // One millisecond below the nominal 40 ms as slack. There is no upper bound, because a busy
    // machine may delay the process by any amount.
    EXPECT_GE(elapsed, std::chrono::milliseconds(39));
}

TEST_F(DisplayTest, NtscOutputIs720x480)
{
    // A second display in this process, made current only for this test.
    Display& main = TestDisplay();
    Display ntsc;
    ASSERT_EQ(ntsc.InitGraphics(720, 480), "");
    EXPECT_EQ(ntsc.GScreenWidth, 720u);
    EXPECT_EQ(ntsc.GScreenHeight, 480u);
    // NTSC runs at 60000/1001 frames a second, so one frame lasts 1001/60000 s, or 16683.33
    // microseconds, cut to a whole number.
    EXPECT_EQ(ntsc.frameIntervalUs, 16683u);
    // The layers the Pi would show: black under everything, the output scaled to the display.
    auto* layers = dynamic_cast<SimDisplayLayers*>(ntsc.layers.get());
    // Must stop the test on null, because the next check reads log through this pointer.
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->log, (std::vector<std::string>{"layer 1: black 1x1, opacity 255, over the whole display",
                                                     "layer 2: window 720x480 scaled to 720x480"}));
    ntsc.BeginFrame();
    std::vector<uint8_t> frame;
    EXPECT_TRUE(ntsc.ReadFrame(frame));
    // Four bytes per pixel with no row padding: 720 * 480 * 4 = 1382400.
    EXPECT_EQ(frame.size(), 720u * 480u * 4u);
    // The context is released first because EGL only marks a surface or context for deletion while
    // it is current. The main context is then made current again, since GL calls go to whichever
    // context is current and later tests expect that one.
    eglMakeCurrent(ntsc.GDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(ntsc.GDisplay, ntsc.GSurface);
    eglDestroyContext(ntsc.GDisplay, ntsc.GContext);
    ASSERT_TRUE(eglMakeCurrent(main.GDisplay, main.GSurface, main.GSurface, main.GContext));
}

// Layers that fail at one step and say what to check, as the Pi's do where /dev/vchiq opens
// and the display or EGL fails after it (the Pi's own cases run in the ARM stage).
class FailingLayers : public DisplayLayers {
public:
    // Names the bring-up step that fails. Init and AddBackgroundLayer return an error text for
    // their own step and an empty string otherwise, while kEgl lets both succeed so that bring-up
    // gets as far as EGL.
    enum Step { kInit, kBackground, kEgl };
    explicit FailingLayers(Step step) : step(step) {}
    // False only for kEgl, which makes that case ask for a real window, using the null handle from
    // NativeWindow. The other two cases end earlier with their own error text.
    bool Headless() const override { return step != kEgl; }
    std::string Init() override { return step == kInit ? "display: /dev/vchiq cannot be opened (x)" : ""; }
    std::string AddBackgroundLayer() override { return step == kBackground ? "display: cannot open display 0" : ""; }
    // Reports the same 720x576 that the test asks for, so the display size gives bring-up no
    // reason of its own to fail.
    std::string QueryDisplaySize(uint32_t& w, uint32_t& h) override
    {
        w = 720;
        h = 576;
        return "";
    }
    std::string AddWindowLayer(uint32_t, uint32_t, uint32_t, uint32_t) override { return ""; }
    EGLNativeWindowType NativeWindow() override { return static_cast<EGLNativeWindowType>(0); }
    // The test expects this text in parentheses at the end of the failure line, so the wording
    // here and the suffix it compares against must change together.
    std::string WhatToCheck() const override { return "check the display stack"; }

private:
    Step step;
};

// A failure after the layers' Init says what to check, on the one line start-up prints; Init's
// own failure says its cause alone. (A window on this machine's default EGL display fails:
// no window system, or no such native window.)
TEST_F(DisplayTest, AFailureAfterTheLayersStartSaysWhatToCheck)
{
    const struct {
        FailingLayers::Step step;
        std::string start;  // of the line
        bool check;
    } cases[] = {
        {FailingLayers::kInit, "display: /dev/vchiq cannot be opened (x)", false},
        {FailingLayers::kBackground, "display: cannot open display 0", true},
        {FailingLayers::kEgl, "display: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Display d;
        // Installed before InitGraphics, which then works with these layers. The expected messages
        // can come only from them.
        d.layers = std::make_unique<FailingLayers>(c.step);
        const std::string failure = d.InitGraphics(720, 576);
        EXPECT_FALSE(d.IsUp());
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // EGL case fixes just "display: ", because the rest of its text depends on the machine.
        EXPECT_EQ(failure.rfind(c.start, 0), 0u) << failure;
        EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
        const std::string check = " (check the display stack)";
        // A suffix test. The size comparison comes first because size() is unsigned: for a line
        // shorter than the suffix the subtraction would wrap to a huge offset and compare would
        // throw. Being strictly greater also demands some cause in front of the advice.
        const bool checked = failure.size() > check.size() && failure.compare(failure.size() - check.size(), check.size(), check) == 0;
        EXPECT_EQ(checked, c.check) << failure;
    }
    // A bring-up attempt can change which context is current, so the shared one is bound again for
    // the tests that follow.
    ASSERT_TRUE(eglMakeCurrent(TestDisplay().GDisplay, TestDisplay().GSurface, TestDisplay().GSurface,
                               TestDisplay().GContext));
}

TEST_F(DisplayTest, InvalidSizeIsRefusedWithText)
{
    Display d;
    EXPECT_NE(d.InitGraphics(0, 576), "");
    EXPECT_FALSE(d.IsUp());
}

TEST_F(DisplayTest, WritePNGFailureLeavesTheOldFile)
{
    // Two RGBA pixels side by side. Every colour byte differs, so the decoded copy shows both
    // channel order and pixel order.
    const std::vector<uint8_t> px = {1, 2, 3, 255, 4, 5, 6, 255};
    const std::string file = Path("lcd.png");
    ASSERT_EQ(WritePNG(file, 2, 1, px.data()), "");
    std::vector<unsigned char> img;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(img, w, h, file), 0u);
    EXPECT_EQ(img, std::vector<unsigned char>(px.begin(), px.end()));

    EXPECT_NE(WritePNG(Path("missing/folder/x.png"), 2, 1, px.data()), "");
    // This refusal aims at the file that already exists, unlike the one above, whose folder is
    // missing. Decoding it again with width 2 shows that a refused write must not truncate or
    // replace what is there.
    EXPECT_NE(WritePNG(file, 0, 1, px.data()), "");
    ASSERT_EQ(lodepng::decode(img, w, h, file), 0u);
    EXPECT_EQ(w, 2u);
}

// ---------------------------------------------------------------------------------------
// Shaders and programs

class ShaderTest : public GLFiles {};

// Follows a shader from disk to pixels. The annotation yields the label, both stages link, and the
// drawn result shows that gl_FragCoord counts pixels of the output texture. The constants 360 and
// 432 in the source fit only a 720x576 target, half its width and three quarters of its height.
TEST_F(ShaderTest, FragmentShaderFromFileRendersIntoOutputSizedTexture)
{
    WriteTextFile(Path("split.frag"),
                  "precision mediump float;\n"
                  "//f0:Blue:\n"
                  "uniform vec4 fparams;\n"
                  "void main() {\n"
                  "  float left = gl_FragCoord.x < 360.0 ? 1.0 : 0.0;\n"
                  "  float top = gl_FragCoord.y >= 432.0 ? fparams.x : 0.0;\n"
                  "  gl_FragColor = vec4(left, 1.0 - left, top, 1.0);\n"
                  "}\n");
    WriteTextFile(Path("node.vert"), kTestVertexShader);

    GLShader vs, fs;
    ShaderLabels labels;
    ASSERT_EQ(vs.LoadVertexShader(Path("node.vert")), "");
    ASSERT_EQ(fs.LoadFragmentShader(Path("split.frag"), &labels), "");
    EXPECT_EQ(fs.glShaderType, static_cast<GLenum>(GL_FRAGMENT_SHADER));
    EXPECT_EQ(labels, (ShaderLabels{{"0", "Blue"}}));
    GLProgram prog;
    ASSERT_EQ(prog.Create(vs, fs), "") << prog.infoLog;

    GLTexture out;
    out.CreateRGBA(720, 576);
    ASSERT_TRUE(out.GenerateFrameBuffer(720, 576));
    // glUniform4f writes to the program in use, so this has to come first. The value is stored in
    // the program and is still there when DrawQuad draws with it.
    glUseProgram(prog.GetId());
    glUniform4f(glGetUniformLocation(prog.GetId(), "fparams"), 0.5f, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(DrawQuad(prog, out.GetFramebufferId(), 720, 576));

    const GLuint fbo = out.GetFramebufferId();
    // The samples sit on both sides of each edge. Column 359 has its centre at 359.5, below 360,
    // and is red; column 360 is at 360.5 and is green. Row 431 is at 431.5 and gets no blue, while
    // row 432 gets fparams.x = 0.5, about 128 of 255.
    EXPECT_TRUE(ColourNear(ReadPixel(fbo, 0, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(ColourNear(ReadPixel(fbo, 359, 431), {255, 0, 0, 255}));
    EXPECT_TRUE(ColourNear(ReadPixel(fbo, 360, 0), {0, 255, 0, 255}));
    EXPECT_TRUE(ColourNear(ReadPixel(fbo, 719, 575), {0, 255, 128, 255}));
    EXPECT_TRUE(ColourNear(ReadPixel(fbo, 0, 432), {255, 0, 128, 255}));
}

// The cases spell out the annotation rule. A line must begin, without indent, with //f, one id
// character and a colon; the label runs to the next colon and the rest of the line is ignored,
// including a carriage return. Without the closing colon there is no entry. An empty label is
// kept, the id may be a letter, and a repeated id takes the last label.
TEST(ShaderLabels, AnnotationLines)
{
    struct Case {
        const char* source;
        ShaderLabels expected;
    };
    const Case cases[] = {
        {"//f0:Speed:\n//f1:Amount:rest\n", {{"0", "Speed"}, {"1", "Amount"}}},
        {"//f2:NoEnd\n", {}},
        {"  //f3:Indented:\n\t//f4:Tab:\n", {}},
        {"//f0:Old:\nvoid main(){}\n//f0:New:\n", {{"0", "New"}}},
        {"//fa:Letters ok:\n\n\n//f5::\n", {{"a", "Letters ok"}, {"5", ""}}},
        {"//f6 Speed:\n//g7:Nope:\n/f8:Nope:\n", {}},
        {"//f9:Last line without newline:", {{"9", "Last line without newline"}}},
        {"//f1:Crlf:\r\n//f2:X:", {{"1", "Crlf"}, {"2", "X"}}},
    };
    for (const Case& c : cases) {
        ShaderLabels labels{{"stale", "entry"}};
        // Emptying the map is done here, ahead of CollectLabels. That the file and text loaders
        // clear it themselves is checked in the next test.
        labels.clear();
        GLBase::CollectLabels(c.source, labels);
        EXPECT_EQ(labels, c.expected) << c.source;
    }
}

TEST_F(ShaderTest, LoadersClearTheMapAndReadLabelsFromFileAndText)
{
    // Only the first two annotations are well formed, so two entries must come back, with the
    // stale one gone.
    WriteTextFile(Path("labels.frag"), "//f0:Speed:\n//f1:Amount:rest\n//f2:NoEnd\n  //f3:Indented:\n"
                                      "precision mediump float;\nvoid main(){ gl_FragColor = vec4(1.0); }\n");
    GLShader fs;
    ShaderLabels labels{{"x", "stale"}};
    ASSERT_EQ(fs.LoadFragmentShader(Path("labels.frag"), &labels), "");
    EXPECT_EQ(labels, (ShaderLabels{{"0", "Speed"}, {"1", "Amount"}}));

    // A missing file returns its short name, clears the map and leaves no source.
    EXPECT_EQ(fs.LoadFragmentShader(Path("nope.frag"), &labels), "nope.frag");
    EXPECT_TRUE(labels.empty());
    EXPECT_FALSE(fs.HasSource());
    // Only '/' separates folders in a shader path; a backslash belongs to the name.
    EXPECT_EQ(fs.LoadVertexShader(Path("odd\\name.vert")), "odd\\name.vert");

    labels = {{"x", "stale"}};
    EXPECT_EQ(fs.LoadFragmentShaderFromString("//f7:Text:\nvoid main(){}\n", labels), "");
    EXPECT_EQ(labels, (ShaderLabels{{"7", "Text"}}));
    // Has to stop the test on failure, because src is dereferenced next.
    ASSERT_TRUE(fs.HasSource());
    EXPECT_EQ(*fs.src, "");
}

TEST_F(ShaderTest, ProgramKeepsPreviousWhenAShaderHasNoSource)
{
    GLShader vs, fs;
    GLProgram prog;
    ASSERT_TRUE(BuildProgram(vs, fs, prog, "precision mediump float;\nvoid main(){ gl_FragColor = vec4(1.0); }\n"));
    const GLuint linked = prog.GetId();

    EXPECT_EQ(fs.LoadFragmentShader(Path("missing.frag")), "missing.frag");
    // An empty result here does not mean a new link took place. With a shader that has no source,
    // Create leaves the earlier program and its id in use, so a failed reload does not take away
    // the running effect.
    EXPECT_EQ(prog.Create(vs, fs), "");
    EXPECT_EQ(prog.GetId(), linked);
    EXPECT_TRUE(prog.Linked());

    // A shader that was never loaded counts the same as one whose load failed.
    GLShader never;
    EXPECT_EQ(prog.Create(never, fs), "");
    EXPECT_EQ(prog.GetId(), linked);
}

// The result is one of three fixed texts chosen by which stage is at fault. The fragment stage has
// precedence: it wins when both shaders fail and when the log names both stages. A log that names
// neither gives the unknown text.
TEST_F(ShaderTest, LinkFailuresAreClassifiedByStage)
{
    const std::string goodVert = kTestVertexShader;
    const std::string goodFrag = "precision mediump float;\nvarying vec2 uv;\n"
                                 "void main(){ gl_FragColor = vec4(uv, 0.0, 1.0); }\n";
    struct Case {
        const char* what;
        std::string vert;
        std::string frag;
        const char* expected;
    };
    const Case cases[] = {
        {"fragment does not compile", goodVert, "precision mediump float;\nvoid main(){ gl_FragColor = nonsense; }\n",
         "FRAG Compile error"},
        {"vertex does not compile", "attribute vec4 vertex;\nvoid main(){ gl_Position = oops; }\n", goodFrag,
         "VERT Compile error"},
        {"both fail: fragment wins", "void main(){ x; }\n", "void main(){ y; }\n", "FRAG Compile error"},
        // The log names both stages: a varying whose type differs between them.
        {"varying type mismatch",
         "attribute vec4 vertex;\nvarying vec2 v;\nvoid main(){ v = vertex.xy; gl_Position = vertex; }\n",
         "precision mediump float;\nvarying vec3 v;\nvoid main(){ gl_FragColor = vec4(v, 1.0); }\n",
         "FRAG Compile error"},
        {"neither stage named", "attribute vec4 vertex;\nuniform float u;\nvoid main(){ gl_Position = vertex * u; }\n",
         "precision mediump float;\nuniform vec2 u;\nvoid main(){ gl_FragColor = vec4(u, 0.0, 1.0); }\n",
         "Unknown Compile error"},
        {"fine", goodVert, goodFrag, ""},
    };
    for (const Case& c : cases) {
        WriteTextFile(Path("v.vert"), c.vert);
        WriteTextFile(Path("f.frag"), c.frag);
        // The program stores the addresses of these two shaders, as the pointer checks below show.
        // Declaring it after them means it is destroyed before them.
        GLShader vs, fs;
        // Loading returns an empty string even for source that does not compile. Such errors come
        // out only when Create is called.
        ASSERT_EQ(vs.LoadVertexShader(Path("v.vert")), "");
        ASSERT_EQ(fs.LoadFragmentShader(Path("f.frag")), "");
        GLProgram prog;
        EXPECT_EQ(prog.Create(vs, fs), c.expected) << c.what << "\n" << prog.infoLog;
        // Checks the premise of this case. Precedence is only being exercised if the driver's log
        // really mentions both stages, and that wording belongs to the driver.
        if (std::string(c.what) == "varying type mismatch") {
            EXPECT_NE(prog.infoLog.find("vertex"), std::string::npos) << prog.infoLog;
            EXPECT_NE(prog.infoLog.find("fragment"), std::string::npos) << prog.infoLog;
        }
        // The id is set even after a failed link, so having an id does not prove that the program
        // can draw. Linked() is the separate question.
        EXPECT_EQ(prog.GetId() != kNoGLObject, true) << c.what;
        EXPECT_EQ(prog.vertexShader, &vs);
        EXPECT_EQ(prog.fragmentShader, &fs);
    }
}

TEST_F(ShaderTest, ReloadingAndDestroyingFreeTheGLObjects)
{
    WriteTextFile(Path("a.frag"), "precision mediump float;\nvoid main(){ gl_FragColor = vec4(1.0); }\n");
    GLuint first = 0;
    {
        GLShader fs;
        ASSERT_EQ(fs.LoadFragmentShader(Path("a.frag")), "");
        first = fs.GetId();
        ASSERT_TRUE(glIsShader(first));
        ASSERT_EQ(fs.LoadFragmentShader(Path("a.frag")), "");
        // The old name must be dead after a reload. This also means the new shader did not receive
        // the same name, which would make glIsShader true again.
        EXPECT_FALSE(glIsShader(first));
        first = fs.GetId();
        // A failed reload frees the old shader and forgets its name.
        EXPECT_NE(fs.LoadFragmentShader(Path("gone.frag")), "");
        EXPECT_FALSE(glIsShader(first));
        EXPECT_EQ(fs.GetId(), kNoGLObject);
        ASSERT_EQ(fs.LoadFragmentShader(Path("a.frag")), "");
        first = fs.GetId();
    }
    EXPECT_FALSE(glIsShader(first));

    GLuint tex = 0, fbo = 0, prog = 0;
    // Everything made in the body is destroyed at the end of each pass. The ids copied out are
    // therefore names of freed objects by the time they are checked, those of the last pass.
    for (int i = 0; i < 3; ++i) {
        GLTexture t;
        t.CreateRGBA(16, 16);
        t.GenerateFrameBuffer(16, 16);
        tex = t.GetId();
        fbo = t.GetFramebufferId();
        GLShader vs, fs;
        GLProgram p;
        ASSERT_TRUE(BuildProgram(vs, fs, p, "precision mediump float;\nvoid main(){ gl_FragColor = vec4(1.0); }\n"));
        prog = p.GetId();
    }
    EXPECT_FALSE(glIsTexture(tex));
    EXPECT_FALSE(glIsFramebuffer(fbo));
    // GL only marks a program for deletion while it is in use, so this also requires that the
    // program is no longer current when it is destroyed.
    EXPECT_FALSE(glIsProgram(prog));

    // Moving hands the object over without freeing it.
    GLTexture a;
    a.CreateRGBA(4, 4);
    const GLuint id = a.GetId();
    GLTexture b(std::move(a));
    EXPECT_EQ(b.GetId(), id);
    // The source gives up its id; otherwise both destructors would free the same texture, and b
    // would lose it when a goes.
    EXPECT_EQ(a.GetId(), kNoGLObject);
    EXPECT_TRUE(glIsTexture(id));
}

// ---------------------------------------------------------------------------------------
// Textures

class TextureTest : public GLFiles {};

// Covers both pixel formats, created with data and then overwritten through SetPixels.
TEST_F(TextureTest, CreateAndSetPixelsRoundTrip)
{
    const std::vector<uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};
    GLTexture t;
    EXPECT_TRUE(t.CreateRGBA(2, 2, px.data()));
    EXPECT_TRUE(t.isRGBA);
    EXPECT_EQ(t.GetWidth(), 2);
    EXPECT_EQ(t.GetHeight(), 2);
    EXPECT_TRUE(t.GenerateFrameBuffer(2, 2));
    EXPECT_EQ(ReadFramebufferRGBA(t.GetFramebufferId(), 0, 0, 2, 2), px);

    std::vector<uint8_t> next(px.rbegin(), px.rend());
    // SetPixels takes only a pointer, so the size comes from creation and the buffer must be full
    // length: 2 * 2 * 4 = 16 bytes here, but one byte per pixel, 4 * 2 = 8, for the grey texture.
    // Reversing the bytes also reverses the channels, so the first pixel becomes 40, 30, 20, 10.
    t.SetPixels(next.data());
    EXPECT_EQ(ReadFramebufferRGBA(t.GetFramebufferId(), 0, 0, 2, 2), next);

    GLTexture grey;
    const std::vector<uint8_t> lum = {0, 50, 100, 150, 200, 250, 25, 75};
    EXPECT_TRUE(grey.CreateGreyScale(4, 2, lum.data()));
    EXPECT_FALSE(grey.isRGBA);
    std::vector<uint8_t> back = ReadTextureRGBA(grey.GetId(), 4, 2);
    ASSERT_EQ(back.size(), 32u);
    // The single grey byte comes back in red, green and blue with full alpha. Pixel (1,0) is byte
    // 1, value 50, and pixel (3,1) is byte 1 * 4 + 3 = 7, value 75.
    EXPECT_TRUE(ColourNear(PixelAt(back, 4, 1, 0), {50, 50, 50, 255}, 0));
    EXPECT_TRUE(ColourNear(PixelAt(back, 4, 3, 1), {75, 75, 75, 255}, 0));
    const std::vector<uint8_t> lum2(8, 7);
    grey.SetPixels(lum2.data());
    back = ReadTextureRGBA(grey.GetId(), 4, 2);
    EXPECT_TRUE(ColourNear(PixelAt(back, 4, 2, 1), {7, 7, 7, 255}, 0));
    // GL holds an error until it is asked for, so this one query also speaks for the calls before
    // it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, PngLandsBottomUpWithItsColours)
{
    // 3 x 2 RGB: 9-byte rows, stored 12 bytes apart. File row 0 is the top of the image.
    const std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255,  // top
                                            255, 255, 255, 0, 0, 0, 10, 20, 30};
    // Interlaced files store their pixels in several passes, yet must give the same texture as
    // plain ones.
    for (bool interlaced : {false, true}) {
        WriteBytes(Path("rgb.png"), EncodePNG(rgb, 3, 2, LCT_RGB, 8, interlaced));
        GLTexture t;
        // Starts at 1x1, so the correct pixels below also show that LoadPNG gave the texture the
        // size of the image.
        t.CreateRGBA(1, 1);
        int w = 0, h = 0;
        EXPECT_TRUE(t.LoadPNG(Path("rgb.png"), w, h, 1024, 768).empty());
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        const std::vector<uint8_t> back = ReadTextureRGBA(t.GetId(), 3, 2);
        ASSERT_EQ(back.size(), 24u);
        // GL row 1 (the upper one) holds the file's first row.
        EXPECT_TRUE(ColourNear(PixelAt(back, 3, 0, 1), {255, 0, 0, 255}, 0)) << interlaced;
        EXPECT_TRUE(ColourNear(PixelAt(back, 3, 1, 1), {0, 255, 0, 255}, 0));
        EXPECT_TRUE(ColourNear(PixelAt(back, 3, 2, 1), {0, 0, 255, 255}, 0));
        EXPECT_TRUE(ColourNear(PixelAt(back, 3, 0, 0), {255, 255, 255, 255}, 0));
        EXPECT_TRUE(ColourNear(PixelAt(back, 3, 2, 0), {10, 20, 30, 255}, 0)) << interlaced;
    }

    const std::vector<unsigned char> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    WriteBytes(Path("rgba.png"), EncodePNG(rgba, 2, 2, LCT_RGBA, 8));
    GLTexture t;
    t.CreateRGBA(1, 1);
    int w = 0, h = 0;
    EXPECT_TRUE(t.LoadPNG(Path("rgba.png"), w, h, 1024, 768).empty());
    // Read the texture directly through a framebuffer so alpha survives unblended.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.GetId(), 0);
    const std::vector<uint8_t> back = ReadFramebufferRGBA(fbo, 0, 0, 2, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    // The rows change places, with 9 to 16 now first, but the bytes within a row keep their order.
    // The colours are also not multiplied by their small alpha values.
    EXPECT_EQ(back, (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(TextureTest, PngSizeLimits)
{
    // Each call overwrites s.png with a plain image of the given size, three bytes per pixel.
    const auto make = [&](unsigned w, unsigned h) {
        WriteBytes(Path("s.png"), EncodePNG(std::vector<unsigned char>(w * h * 3, 90), w, h, LCT_RGB, 8));
    };
    GLTexture t;
    t.CreateRGBA(1, 1);
    // No image can have a size of -1, so a value still at -1 after a refusal shows that LoadPNG
    // did not write to it.
    int w = -1, h = -1;

    make(4, 3);
    // The limit itself is allowed. The next two images each exceed it by one pixel in one
    // direction only, so width and height are both shown to be checked.
    EXPECT_TRUE(t.LoadPNG(Path("s.png"), w, h, 4, 3).empty());
    EXPECT_EQ(w, 4);

    w = h = -1;
    make(5, 3);
    EXPECT_EQ(t.LoadPNG(Path("s.png"), w, h, 4, 3),
              (std::vector<std::string>{"Size is > than 4x3", "( 5x3 )", "s.png"}));
    EXPECT_EQ(w, -1);
    make(4, 4);
    EXPECT_EQ(t.LoadPNG(Path("s.png"), w, h, 4, 3),
              (std::vector<std::string>{"Size is > than 4x3", "( 4x4 )", "s.png"}));

    // The image node's real limits.
    make(1025, 768);
    EXPECT_EQ(t.LoadPNG(Path("s.png"), w, h, 1024, 768),
              (std::vector<std::string>{"Size is > than 1024x768", "( 1025x768 )", "s.png"}));
    make(1024, 768);
    EXPECT_TRUE(t.LoadPNG(Path("s.png"), w, h, 1024, 768).empty());
    EXPECT_EQ(h, 768);
}

TEST_F(TextureTest, BadPngsAreRefusedAndKeepThePreviousImage)
{
    const std::vector<unsigned char> good = {200, 100, 50, 25, 12, 6};
    WriteBytes(Path("good.png"), EncodePNG(good, 2, 1, LCT_RGB, 8));
    GLTexture t;
    t.CreateRGBA(1, 1);
    int w = 0, h = 0;
    ASSERT_TRUE(t.LoadPNG(Path("good.png"), w, h, 1024, 768).empty());

    const std::vector<unsigned char> full = EncodePNG(std::vector<unsigned char>(64 * 64 * 3, 7), 64, 64, LCT_RGB, 8);
    // Half the file keeps the header intact, so it is the image data that ends too early.
    WriteBytes(Path("cut.png"), std::vector<unsigned char>(full.begin(), full.begin() + full.size() / 2));
    WriteBytes(Path("deep.png"), EncodePNG(std::vector<unsigned char>(2 * 2 * 6, 1), 2, 2, LCT_RGB, 16));
    WriteBytes(Path("grey.png"), EncodePNG(std::vector<unsigned char>(4, 1), 2, 2, LCT_GREY, 8));
    WriteBytes(Path("greyalpha.png"), EncodePNG(std::vector<unsigned char>(8, 1), 2, 2, LCT_GREY_ALPHA, 8));
    WriteBytes(Path("palette.png"),
               EncodePNG({0, 1, 1, 0}, 2, 2, LCT_PALETTE, 8, false, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    // At four bits each byte holds two pixels, so 0x01 and 0x10 give the indices 0, 1 and 1, 0,
    // the same picture as the 8-bit palette file. It is refused for its depth and the other for
    // its colour type, so the depth is tested first.
    WriteBytes(Path("palette4.png"),
               EncodePNG({0x01, 0x10}, 2, 2, LCT_PALETTE, 4, false, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    WriteTextFile(Path("text.png"), "this is not an image at all");
    WriteTextFile(Path("tiny.png"), "\x89PN");
    // A header that declares 2^31-1 x 2^31-1 (the largest size a PNG can name; its checksum
    // is not fixed), one that ends after the signature, and one whose header checksum is
    // wrong.
    std::vector<unsigned char> huge = EncodePNG(good, 2, 1, LCT_RGB, 8);
    // A PNG has an 8-byte signature, then a 4-byte length and the 4 letters IHDR, which puts the
    // width at byte 16 and the height at byte 20, both big-endian. The bytes 7F FF FF FF make
    // 2147483647. The expected answer is the size message, so the size is judged ahead of the
    // checksum.
    for (size_t i : {16u, 20u}) {
        huge[i] = 0x7F;
        huge[i + 1] = huge[i + 2] = huge[i + 3] = 0xFF;
    }
    WriteBytes(Path("huge.png"), huge);
    WriteBytes(Path("signature.png"), std::vector<unsigned char>(full.begin(), full.begin() + 8));
    std::vector<unsigned char> crc = EncodePNG(good, 2, 1, LCT_RGB, 8);
    // Byte 19 is the lowest byte of the width, changed from 2 to 3. The size stays well within the
    // limits, leaving the stored checksum as the only thing that no longer fits.
    crc[19] = 3;
    WriteBytes(Path("crc.png"), crc);

    // Each refusal gives its reason first and the short file name last. The final case shows that
    // image names are also cut at a backslash, unlike shader names, which keep it.
    const struct {
        std::string path;
        std::vector<std::string> expected;
    } cases[] = {
        {Path("absent.png"), {"Cannot open:", "absent.png"}},
        {Path("text.png"), {"Not a PNG:", "text.png"}},
        {Path("tiny.png"), {"Not a PNG:", "tiny.png"}},
        {Path("cut.png"), {"PNG cut short:", "cut.png"}},
        {Path("signature.png"), {"PNG cut short:", "signature.png"}},
        {Path("huge.png"), {"Size is > than 1024x768", "( 2147483647x2147483647 )", "huge.png"}},
        {Path("crc.png"), {"Damaged PNG:", "IHDR: CRC error", "crc.png"}},
        {Path("deep.png"), {"Bitdepth not 8:", "deep.png"}},
        {Path("palette4.png"), {"Bitdepth not 8:", "palette4.png"}},
        {Path("grey.png"), {"Unknown colortype:", "grey.png"}},
        {Path("greyalpha.png"), {"Unknown colortype:", "greyalpha.png"}},
        {Path("palette.png"), {"Unknown colortype:", "palette.png"}},
        {dir, {"not a regular file", fs::path(dir).filename().string()}},
        {dir + "/sub\\win.png", {"Cannot open:", "win.png"}},
    };
    for (const auto& c : cases) {
        w = h = -1;
        EXPECT_EQ(t.LoadPNG(c.path, w, h, 1024, 768), c.expected) << c.path;
        EXPECT_EQ(w, -1) << c.path;
    }
    // Read once after all the refusals, so any one of them that touched the texture would show up
    // here.
    const std::vector<uint8_t> back = ReadTextureRGBA(t.GetId(), 2, 1);
    ASSERT_EQ(back.size(), 8u);
    EXPECT_TRUE(ColourNear(PixelAt(back, 2, 0, 0), {200, 100, 50, 255}, 0));
    EXPECT_TRUE(ColourNear(PixelAt(back, 2, 1, 0), {25, 12, 6, 255}, 0));
}

}  // namespace
