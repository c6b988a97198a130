// The 3D object node: its parameters, settings and functions; object loads and their
// failures; the background program; the automatic rotation and what resets it; and the render
// pass read back pixel by pixel (draw window, surface modes and types, background, blending,
// matrix).
//
// At the default settings an object point (x, y, z) lands on pixel (720 (0.5 + x / 4),
// 576 (0.5 + y / 4)): an orthographic view of -2..2, scale 1, no turn.
#include "support/BuildPaths.h"
#include "support/GLContext.h"
#include "support/GraphFixture.h"
#include "support/OddNames.h"

#include "core/EventSystem.h"
#include "nodes/G3DNode.h"
#include "platform/Log.h"
#include "ui/GUI.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <limits>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The arrays of one parsed object, followed to their frees by this program's own allocation
// functions (below), which see every free of the process: a parsed array freed on the main
// thread is seen however it was handed on (the loader given a copy, the original freed
// there). G3DNodeTest.ALargeObjectIsReadWhileFramesGoOn follows the large object's.
struct ParsedArrays {
    static constexpr int kArrays = 3;  // positions, texture coordinates, normals
    std::atomic<const void*> block[kArrays] = {};
    std::atomic<bool> following{false};
    std::thread::id mainThread;
    char loaderName[16] = {};
    std::atomic<int> freedOnMain{0}, freedByLoader{0}, freedElsewhere{0};

    // On the test's thread, before the object is asked for.
    void Start()
    {
        following = false;
        for (std::atomic<const void*>& b : block)
            b = nullptr;
        freedOnMain = freedByLoader = freedElsewhere = 0;
        mainThread = std::this_thread::get_id();
    }
    // On the loader's thread, with the mesh just parsed.
    void Follow(const ObjMesh& mesh)
    {
        const void* arrays[kArrays] = {mesh.vertices.data(), mesh.texCoords.data(), mesh.normals.data()};
        for (int i = 0; i < kArrays; ++i)
            block[i] = arrays[i];
        pthread_getname_np(pthread_self(), loaderName, sizeof loaderName);
        following.store(true, std::memory_order_release);
    }
    int Followed() const
    {
        return static_cast<int>(
            std::count_if(std::begin(block), std::end(block), [](const auto& b) { return b != nullptr; }));
    }
    // From operator delete: nothing here may allocate.
    void Freed(const void* p) noexcept
    {
        if (!p || !following.load(std::memory_order_acquire))
            return;
        for (std::atomic<const void*>& b : block) {
            const void* expected = p;
            if (!b.compare_exchange_strong(expected, nullptr))
                continue;
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (std::this_thread::get_id() == mainThread)
                ++freedOnMain;
            else if (std::strcmp(name, loaderName) == 0)
                ++freedByLoader;
            else
                ++freedElsewhere;
            return;
        }
    }
};
ParsedArrays g_parsed;

}  // namespace

// Every form but the aligned ones, which keep the library's own pair: a block from one set
// must never reach the other's free (AddressSanitizer, which brings its own, tells them apart).
void* operator new(std::size_t bytes)
{
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return std::malloc(bytes ? bytes : 1);
}

void* operator new[](std::size_t bytes)
{
    return operator new(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t& n) noexcept
{
    return operator new(bytes, n);
}

void operator delete(void* p) noexcept
{
    g_parsed.Freed(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

void operator delete[](void* p) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

namespace {

constexpr int kW = 720, kH = 576;
constexpr double kPi = 3.14159265358979323846;

const char* const kLayouts = R"(
<l name="D">
  <nc f="GEN1" t="3D">0</nc>
  <nc f="GEN2" t="3D">1</nc>
  <nc f="3D" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
<l name="N">
  <nc f="GEN1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

const char* const kTypeFiles = R"(
<f name="3D" ID="0" location="[BASE]/glsl/3d" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_3d.frag"/>
<f name="3D" ID="1" location="[BASE]/glsl/3d_vert" ext="vert" desc="VERT" default="[BASE]/glsl/fixed/default_3d.vert"/>
<f name="3D" ID="2" location="[BASE]/obj" ext="obj" desc="OBJ" default="[BASE]/obj/a_strips.obj"/>)";

// The object through MVP; the object-space normal and the texture coordinate handed on.
const char* const kPlainVert = R"(//f0:Size:
attribute vec4 vertex;
attribute vec2 textureCoord;
attribute vec4 normal;
uniform mat4 MVP;
varying vec3 vN;
varying vec2 vUV;
void main()
{
    vN = normal.xyz;
    vUV = textureCoord;
    gl_Position = MVP * vertex;
}
)";

// Declares only "vertex".
const char* const kPositionVert = R"(attribute vec4 vertex;
uniform mat4 MVP;
varying vec3 vN;
varying vec2 vUV;
void main()
{
    vN = vec3(0.0, 0.0, 1.0);
    vUV = vec2(0.0);
    gl_Position = MVP * vertex;
}
)";

std::string Frag(const std::string& body, const std::string& labels = std::string())
{
    return labels + "precision mediump float;\nuniform vec4 fparams;\nvarying vec3 vN;\nvarying vec2 vUV;\n"
                    "void main()\n{\n" + body + "\n}\n";
}

// Faces (128, 128, 0) at the defaults; the edges of "S+L" (128, 128, 128). The texture
// coordinate and the normal take part (adding nothing here), so their attributes are active.
const std::string kParamsFrag =
    Frag("gl_FragColor = vec4(fparams.x, fparams.y, fparams.z - 1.0 + step(2.0, vUV.x + vN.z), 1.0);",
         "//f1:Hue:\n//f2:Oops:\n");

using V3 = std::array<float, 3>;

// An OBJ of flat triangles, each with its own three corners and one normal.
std::string Obj(const std::vector<std::array<V3, 3>>& faces, const std::vector<V3>& normals)
{
    std::string s = "vt 0 0\n";
    for (const auto& f : faces)
        for (const V3& p : f)
            s += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
    for (const V3& n : normals)
        s += "vn " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) + "\n";
    for (size_t k = 0; k < faces.size(); ++k) {
        s += "f";
        for (size_t c = 0; c < 3; ++c)
            s += " " + std::to_string(3 * k + c + 1) + "/1/" + std::to_string(k + 1);
        s += "\n";
    }
    return s;
}

// One small triangle near the centre, `faces` times over: a large object cheap to draw.
std::string SmallTriangles(int faces)
{
    std::string text = "v 0 0 0\nv 0.05 0 0\nv 0 0.05 0\nvt 0 0\nvn 0 0 1\n";
    const std::string face = "f 1/1/1 2/1/1 3/1/1\n";
    text.reserve(text.size() + face.size() * faces);
    for (int i = 0; i < faces; ++i)
        text += face;
    return text;
}

// Ten upright triangles side by side, facing the viewer: face k covers the lower left half
// of x = -1 + 0.2k .. -0.8 + 0.2k, y = -1 .. 1.
std::string Strips()
{
    std::vector<std::array<V3, 3>> faces;
    for (int k = 0; k < 10; ++k) {
        const float x0 = -1.0f + 0.2f * k;
        faces.push_back({V3{x0, -1, 0}, V3{x0 + 0.2f, -1, 0}, V3{x0, 1, 0}});
    }
    return Obj(faces, std::vector<V3>(10, V3{0, 0, 1}));
}

// A cube of side 1: front face (+z) first, back face (-z) last, each face two triangles wound
// counter-clockwise seen from outside (or, `inward`, the other way); normals outward.
std::string Cube(bool inward)
{
    struct Side {
        V3 n, u, v;  // u x v = n
    };
    const Side sides[6] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                           {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
                           {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    std::vector<std::array<V3, 3>> faces;
    std::vector<V3> normals;
    for (const Side& s : sides) {
        auto corner = [&](float a, float b) {
            return V3{0.5f * s.n[0] + a * s.u[0] + b * s.v[0], 0.5f * s.n[1] + a * s.u[1] + b * s.v[1],
                      0.5f * s.n[2] + a * s.u[2] + b * s.v[2]};
        };
        const V3 c00 = corner(-0.5f, -0.5f), c10 = corner(0.5f, -0.5f), c11 = corner(0.5f, 0.5f),
                 c01 = corner(-0.5f, 0.5f);
        if (inward) {
            faces.push_back({c00, c11, c10});
            faces.push_back({c00, c01, c11});
        } else {
            faces.push_back({c00, c10, c11});
            faces.push_back({c00, c11, c01});
        }
        normals.push_back(s.n);
        normals.push_back(s.n);
    }
    return Obj(faces, normals);
}

int PX(float x) { return static_cast<int>(kW * (0.5f + x / 4)); }
int PY(float y) { return static_cast<int>(kH * (0.5f + y / 4)); }

const RGBA kBlack{0, 0, 0, 255}, kFace{128, 128, 0, 255}, kEdge{128, 128, 128, 255};
const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

class G3DNodeTest : public GraphTest {
protected:
    G3DNode* g3d = nullptr;

    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped())
            return;
        inst.SetTypeFiles("3D", kTypeFiles);
        Write("glsl/fixed/default_3d.vert", kPlainVert);
        Write("glsl/fixed/default_3d.frag", Frag("gl_FragColor = vec4(1.0);"));
        Write("glsl/3d_vert/a_plain.vert", kPlainVert);
        Write("glsl/3d_vert/b_position.vert", kPositionVert);
        Write("glsl/3d/a_params.frag", kParamsFrag);
        Write("glsl/3d/b_facing.frag", Frag("gl_FragColor = vN.z > 0.0 ? vec4(1.0, 0.0, 0.0, 1.0) : "
                                            "vec4(0.0, 1.0, 0.0, 1.0);"));
        Write("glsl/3d/c_half.frag", Frag("gl_FragColor = vec4(1.0, 1.0, 1.0, 0.5);"));
        Write("obj/a_strips.obj", Strips());
        Write("obj/b_cube.obj", Cube(false));
        Write("obj/c_broken.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1 2 3\n");
        Write("obj/d_inward.obj", Cube(true));
    }

    void Write(const std::string& relative, const std::string& text) { inst.dir.Write("base/" + relative, text); }
    std::string Path(const std::string& relative) const { return inst.Base(relative); }

    // Builds the graph on set "D": GEN1 red on input 1, GEN2 blue on input 2, a black
    // background colour selected.
    void Make()
    {
        Build(kLayouts);
        g3d = dynamic_cast<G3DNode*>(nm->GetNode("3D"));
        ASSERT_NE(g3d, nullptr);
        nm->LoadNodeSet("D");
        SetColour("GEN1", 1, 0, 0);
        SetColour("GEN2", 0, 0, 1);
        ISet(G3DNode::kBackgroundMode, 1);
        // The start-up object, read in the background.
        g3d->WaitForObject();
        ClearWarnings();
    }

    // Objects are read in the background: each of these waits for the read and uploads it,
    // as the next frame would. 1 loaded, 0 failed.
    int Load(const std::string& path)
    {
        g3d->LoadNewObject(path);
        return g3d->WaitForObject();
    }
    int LoadI(const std::string& path)
    {
        g3d->LoadNewObjecti(G3DNode::kObjSet, path);
        return g3d->WaitForObject();
    }
    void LoadObject(const char* name)
    {
        ASSERT_EQ(g3d->LoadByName(G3DNode::kObjSet, name), 0);
        ASSERT_EQ(g3d->WaitForObject(), 1) << name;
    }
    // A file function, then the object read it started.
    void Run(const std::string& function)
    {
        EVENTS.RunCommand(function);
        g3d->WaitForObject();
    }

    static void FSet(int i, float v) { EVENTS.RunCommand("FSET_3D_" + std::to_string(i) + " " + std::to_string(v)); }
    static void ISet(int i, int v) { EVENTS.RunCommand("ISET_3D_" + std::to_string(i) + " " + std::to_string(v)); }
    int ISetting(int i) const
    {
        std::lock_guard<std::recursive_mutex> g(g3d->paramsMtx);
        return g3d->iParamsLocalConstants[i];
    }
    std::string Selected(int set) const { return g3d->GetFileListCurrentFileShortName(set); }

    // One frame of the graph; the 3D node's picture.
    std::vector<uint8_t> Frame()
    {
        nm->Render();
        return ReadFramebufferRGBA(g3d->texture[0].framebufferId, 0, 0, kW, kH);
    }
    static RGBA At(const std::vector<uint8_t>& img, int x, int y) { return PixelAt(img, kW, x, y); }
};

// ---------------------------------------------------------------------------------------
// Construction, settings, functions.

TEST_F(G3DNodeTest, BuiltWithItsParametersSettingsAndFunctions)
{
    Make();
    const char* const fixedNames[] = {"Rotate X",     "Rotate Y",     "Rotate Z",     "Scale X",    "Scale Y",
                                      "Scale Z",      "Position X",   "Position Y",   "Position Z", "AutoRotate X",
                                      "AutoRotate Y", "AutoRotate Z", "Pers Angle",   "Draw Range", "Draw Offset"};
    {
        std::lock_guard<std::recursive_mutex> g(g3d->paramsMtx);
        ASSERT_EQ(g3d->fMaxParamsCount, 17);
        // The loaded shader names parameter 1 ("Hue"); its label for key "2" renames nothing.
        EXPECT_EQ(g3d->fParamsNames[1], "Hue");
        for (int i = 2; i < 17; ++i)
            EXPECT_EQ(g3d->fParamsNames[i], fixedNames[i - 2]) << i;
        EXPECT_EQ(g3d->fParamsLocalConstants[G3DNode::kDrawRange], 1.0f);
        EXPECT_EQ(g3d->fParams_system_default[G3DNode::kDrawRange], 1.0f);
        EXPECT_EQ(g3d->fParamsLocalConstants[G3DNode::kDrawOffset], 0.0f);
        EXPECT_EQ(g3d->fParams_system_default[G3DNode::kDrawOffset], 0.0f);
        EXPECT_EQ(g3d->fParamsLocalConstants[G3DNode::kRotateX], 0.5f);

        const std::vector<std::pair<std::string, std::vector<std::string>>> settings = {
            {"Background Mode", {"Input1", "Color", "Input2"}},
            {"Perspective Mode", {"Ortho", "Pers"}},
            {"Surface Mode", {"Solid", "S+L", "Lines"}},
            {"Surface Type", {"Norm", "Cull On", "No Dpth"}},
            {"Line Width", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
            {"Blend Mode", {"Off", "On"}},
            {"Color", {"Black", "Red", "Green", "Blue", "Grey", "White"}},
            {"Load Resets AutoRot", {"Off", "On"}},
        };
        ASSERT_EQ(g3d->iMaxParamsCount, 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(g3d->iParamsNames[i], settings[i].first);
            EXPECT_EQ(g3d->iParamsEnums[i], settings[i].second) << settings[i].first;
        }
    }
    for (const char* u : {"tex", "tex2", "MVP"})
        EXPECT_EQ(g3d->uniformLoc_map.count(u), 1u) << u;
    EXPECT_EQ(g3d->uniformLoc_map.count("iparams"), 0u);

    const std::vector<std::string> suffixes = {
        "_Previous",      "_Next",          "_Random",       "_Last",         "_ShapePrevious",    "_ShapeNext",
        "_ShapeRandom",   "_ShapeLast",     "_FragPrevious", "_FragNext",     "_FragRandom",       "_FragLast",
        "_VertPrevious",  "_VertNext",      "_VertRandom",   "_VertLast",     "_Next_Perspective", "_Next_SMode",
        "_Next_SType",    "_Next_Width",    "_Reset_AutoRot"};
    std::vector<std::string> expected;
    for (const std::string& s : suffixes)
        expected.push_back("3D" + s);
    EXPECT_EQ(EVENTS.FuncOrderOf("ACTIONS", "3D"), expected);
    EXPECT_EQ(EVENTS.funcInfo["ACTIONS"]["3D"]["3D_Next"]->description, "Next All Files");
    EXPECT_EQ(EVENTS.funcInfo["ACTIONS"]["3D"]["3D_Reset_AutoRot"]->shortName, "ResetAutoRot");
    for (const std::string& f : expected)
        EXPECT_FALSE(EVENTS.IsGuiSync(f)) << f;

    // The start-up files: the first of each set.
    EXPECT_EQ(Selected(G3DNode::kFragSet), "a_params");
    EXPECT_EQ(Selected(G3DNode::kVertSet), "a_plain");
    EXPECT_EQ(Selected(G3DNode::kObjSet), "a_strips");
    EXPECT_EQ(g3d->vertexDataSize, 10 * 12);
}

TEST_F(G3DNodeTest, SettingStepsWrapPastTheirLastChoice)
{
    Make();
    const struct {
        const char* function;
        int setting, from, to;
    } cases[] = {
        {"3D_Next_Width", G3DNode::kLineWidth, 9, 0},         // "10" -> "1"
        {"3D_Next_Width", G3DNode::kLineWidth, 3, 4},
        {"3D_Next_Perspective", G3DNode::kPerspectiveMode, 0, 1},
        {"3D_Next_Perspective", G3DNode::kPerspectiveMode, 1, 0},  // twice: back to "Ortho"
        {"3D_Next_SMode", G3DNode::kSurfaceMode, 1, 2},
        {"3D_Next_SMode", G3DNode::kSurfaceMode, 2, 0},
        {"3D_Next_SType", G3DNode::kSurfaceType, 2, 0},
    };
    for (const auto& c : cases) {
        ISet(c.setting, c.from);
        EVENTS.RunCommand(c.function);
        EXPECT_EQ(ISetting(c.setting), c.to) << c.function << " from " << c.from;
    }
    ISet(G3DNode::kLineWidth, 9);
    EVENTS.RunCommand("3D_Next_Width");
    EXPECT_EQ(g3d->GetIParamLabel(G3DNode::kLineWidth), "1");
}

// ---------------------------------------------------------------------------------------
// Objects.

TEST_F(G3DNodeTest, ObjectLoadsAndFailuresKeepTheLastGoodMesh)
{
    Make();
    Write("obj/one.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n");
    ASSERT_EQ(Load(Path("obj/one.obj")), 1);
    EXPECT_EQ(g3d->vertexDataSize, 12);
    EXPECT_EQ(g3d->vertexDataSizeLines, 24);
    EXPECT_EQ(LastWarnings(), "");
    ASSERT_EQ(Load(Path("obj/a_strips.obj")), 1);
    const GLint locs[3] = {g3d->attribLoc_vertex, g3d->attribLoc_textureCoord, g3d->attribLoc_normal};
    for (GLint l : locs)
        EXPECT_GE(l, 0);

    Write("obj/novertex.obj", "vt 0 0\nvn 0 0 1\n");
    Write("obj/nouv.obj", "v 0 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n");
    Write("obj/nonormal.obj", "v 0 0 0\nvt 0 0\n");
    Write("obj/past.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/2/1 3/1/1\n");
    fs::create_directories(Path("obj/folder.obj"));
    // Neither is opened: a FIFO would wait for a writer for ever.
    ASSERT_EQ(::mkfifo(Path("obj/fifo.obj").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Path("obj/device.obj"));
    const struct {
        const char* file;
        const char* warning;
    } cases[] = {
        {"obj/absent/cube.obj", "3D Object missing / cube.obj"},
        {"obj/folder.obj", "3D Object error / not a regular file / folder.obj"},
        {"obj/fifo.obj", "3D Object error / not a regular file / fifo.obj"},
        {"obj/device.obj", "3D Object error / not a regular file / device.obj"},
        {"obj/novertex.obj", "3D Object error / No vertexes / novertex.obj"},
        {"obj/nouv.obj", "3D Object error / No UV defined / nouv.obj"},
        {"obj/nonormal.obj", "3D Object error / No normals defined / nonormal.obj"},
        {"obj/past.obj", "3D Object error / File broken / past.obj"},
        {"obj/c_broken.obj", "3D Object error / File broken / c_broken.obj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ClearWarnings();
        EXPECT_EQ(LoadI(Path(c.file)), 0);
        EXPECT_EQ(LastWarnings(), std::string(c.warning) + "\n");
        EXPECT_EQ(g3d->vertexDataSize, 120);
        EXPECT_EQ(g3d->vertexDataSizeLines, 240);
        EXPECT_EQ(g3d->attribLoc_vertex, locs[0]);
        EXPECT_EQ(g3d->attribLoc_textureCoord, locs[1]);
        EXPECT_EQ(g3d->attribLoc_normal, locs[2]);
        EXPECT_EQ(Selected(G3DNode::kObjSet), "") << "the OBJ list still shows a selection";
        LoadObject("a_strips");
    }
    // The mesh still draws: strip 0 is lit.
    EXPECT_TRUE(ColourNear(At(Frame(), PX(-0.95f), PY(-0.8f)), kFace));

    // A file with records and no face draws nothing.
    Write("obj/empty.obj", "v 0 0 0\nvt 0 0\nvn 0 0 1\n");
    ASSERT_EQ(Load(Path("obj/empty.obj")), 1);
    EXPECT_EQ(g3d->vertexDataSize, 0);
    EXPECT_EQ(g3d->vertexDataSizeLines, 0);
    EXPECT_TRUE(ColourNear(At(Frame(), PX(-0.95f), PY(-0.8f)), kBlack));
}

// Objects whose names hold a newline, a tab, bytes that are not UTF-8 or 255 bytes are listed
// and drawn.
TEST_F(G3DNodeTest, OddNamesAreListedAndLoad)
{
    for (const OddName& odd : OddNames("obj"))
        Write("obj/" + odd.stem + ".obj", Cube(false));
    Make();
    FileList* list = g3d->FileSet(G3DNode::kObjSet);
    for (const OddName& odd : OddNames("obj")) {
        SCOPED_TRACE(odd.what);
        LoadObject("a_strips");
        ASSERT_GE(list->FindFILEIDOffset(odd.stem), 0) << "listed";
        ASSERT_EQ(g3d->LoadByName(G3DNode::kObjSet, odd.stem), 0);
        ASSERT_EQ(g3d->WaitForObject(), 1);
        EXPECT_EQ(Selected(G3DNode::kObjSet), odd.stem);
        EXPECT_EQ(g3d->vertexDataSize, 12 * 12);  // the cube's twelve triangles
    }
    EXPECT_EQ(LastWarnings(), "");
}

TEST_F(G3DNodeTest, AllFilesStepKeepsTheNewShadersWhenTheObjectIsBroken)
{
    Make();
    // Sets: 2 fragment shaders (a_params, b_facing, c_half), 2 vertex shaders, 4 objects.
    Run("3D_Next");
    EXPECT_EQ(Selected(G3DNode::kVertSet), "b_position");
    EXPECT_EQ(Selected(G3DNode::kFragSet), "b_facing");
    EXPECT_EQ(Selected(G3DNode::kObjSet), "b_cube");
    const int cube = g3d->vertexDataSize;
    EXPECT_EQ(cube, 12 * 12);
    Run("3D_Next");
    EXPECT_EQ(Selected(G3DNode::kVertSet), "a_plain");
    EXPECT_EQ(Selected(G3DNode::kFragSet), "c_half");
    EXPECT_EQ(Selected(G3DNode::kObjSet), "") << "the broken object is still shown as selected";
    EXPECT_EQ(LastWarnings(), "3D Object error / File broken / c_broken.obj\n");
    EXPECT_EQ(g3d->vertexDataSize, cube);
    ASSERT_TRUE(g3d->ObjFS.src);
    EXPECT_NE(g3d->ObjFS.src->find("0.5);"), std::string::npos) << "c_half is not loaded";
    EXPECT_TRUE(g3d->ProgramReady());

    // The separate steps touch only their own set.
    Run("3D_FragPrevious");
    EXPECT_EQ(Selected(G3DNode::kFragSet), "b_facing");
    EXPECT_EQ(Selected(G3DNode::kVertSet), "a_plain");
    Run("3D_VertNext");
    EXPECT_EQ(Selected(G3DNode::kVertSet), "b_position");
    EXPECT_EQ(Selected(G3DNode::kFragSet), "b_facing");
    EXPECT_EQ(Selected(G3DNode::kObjSet), "");
    EXPECT_EQ(g3d->vertexDataSize, cube);
}

TEST_F(G3DNodeTest, AfterABrokenObjectTheStepsGoOnFromItsPlace)
{
    Make();
    // Objects: a_strips, b_cube, c_broken, d_inward; a_strips is selected. Each case steps
    // from b_cube to c_broken, then takes its step by name.
    const struct {
        const char* step;
        const char* after;
    } cases[] = {
        {"3D_ShapeNext", "d_inward"},
        {"3D_ShapePrevious", "b_cube"},
        {"3D_Next", "d_inward"},
        {"3D_Previous", "b_cube"},
        // Last goes back to the object the broken one was stepped to from.
        {"3D_ShapeLast", "b_cube"},
        {"3D_Last", "b_cube"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        LoadObject("b_cube");
        Run("3D_ShapeNext");
        ASSERT_EQ(LastWarnings(), "3D Object error / File broken / c_broken.obj\n");
        ASSERT_EQ(Selected(G3DNode::kObjSet), "");
        ClearWarnings();
        Run(c.step);
        EXPECT_EQ(Selected(G3DNode::kObjSet), c.after);
        EXPECT_EQ(LastWarnings(), "");
    }
}

// The documented largest object: while it is read, frames go on with the previous object;
// the frames after the read upload it, none copying more than kUploadBytesPerFrame, and each
// parsed array is freed by the loader's thread, never the main thread. The read is held at its
// start until the frames have run, so a frame that waited for it would never return (the hold
// gives up after a minute, and the test fails).
TEST_F(G3DNodeTest, ALargeObjectIsReadWhileFramesGoOn)
{
    const int kFaces = 499000;
    Write("obj/e_large.obj", SmallTriangles(kFaces));
    Make();
    EXPECT_TRUE(ColourNear(At(Frame(), PX(-0.95f), PY(-0.8f)), kFace)) << "the strips";

    std::mutex m;
    std::condition_variable cv;
    bool reading = false, release = false, heldTooLong = false;
    std::thread::id reader;
    g3d->objectLoader.beforeRead = [&](const std::string&) {
        std::unique_lock<std::mutex> l(m);
        reading = true;
        reader = std::this_thread::get_id();
        cv.notify_all();
        heldTooLong = !cv.wait_for(l, std::chrono::minutes(1), [&] { return release; });
    };
    g_parsed.Start();
    g3d->objectLoader.afterRead = [&](const ObjMesh& mesh) { g_parsed.Follow(mesh); };
    ASSERT_EQ(g3d->LoadByName(G3DNode::kObjSet, "e_large"), 0);
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return reading; });
    }
    for (int f = 0; f < 3; ++f) {
        const auto img = Frame();
        EXPECT_TRUE(ColourNear(At(img, PX(-0.95f), PY(-0.8f)), kFace)) << "frame " << f << " lost the strips";
        EXPECT_TRUE(g3d->ObjectLoadPending());
        EXPECT_EQ(g3d->vertexDataSize, 10 * 12);
    }
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
        cv.notify_all();
    }
    g3d->objectLoader.Wait();  // the read is done; the frames copy it
    EXPECT_FALSE(heldTooLong) << "a frame waited for the read";
    EXPECT_NE(reader, std::this_thread::get_id()) << "read on the main thread";

    // 180 MB copied a few megabytes a frame: the previous object is drawn until the frame
    // that copies the last piece. No copy frame carries more than its share of the copy, and
    // none frees a parsed array (tens of megabytes of page unmapping): the loader's thread
    // frees each one the upload is done with. How long a copy frame takes against plain GL
    // doing the same copy is measured by the render benchmark.
    ASSERT_EQ(g_parsed.Followed(), ParsedArrays::kArrays) << "the parsed arrays";
    const std::size_t bytes = std::size_t(kFaces) * 360;
    int copyFrames = 0;
    std::size_t copied = 0;
    for (; copyFrames < 1000; ++copyFrames) {
        g3d->ResetRenderedFlag();
        g3d->Render();
        EXPECT_LE(g3d->UploadedLastFrame(), G3DNode::kUploadBytesPerFrame) << "frame " << copyFrames;
        copied += g3d->UploadedLastFrame();
        if (!g3d->ObjectLoadPending())
            break;
        ASSERT_TRUE(ColourNear(ReadPixel(g3d->texture[0].framebufferId, PX(-0.95f), PY(-0.8f)), kFace))
            << "frame " << copyFrames;
        ASSERT_EQ(g3d->vertexDataSize, 10 * 12);
    }
    g3d->objectLoader.Wait();  // every array handed back is freed
    g_parsed.following = false;
    g3d->objectLoader.afterRead = nullptr;
    EXPECT_EQ(g_parsed.freedOnMain.load(), 0) << "parsed arrays freed on the main thread";
    EXPECT_EQ(g_parsed.freedElsewhere.load(), 0) << "parsed arrays freed on another thread";
    EXPECT_EQ(g_parsed.freedByLoader.load(), ParsedArrays::kArrays) << "parsed arrays freed by the loader";
    EXPECT_EQ(copied, bytes) << "each array copied once, whole";
    EXPECT_GE(copyFrames, static_cast<int>(bytes / G3DNode::kUploadBytesPerFrame)) << "copied in too few frames";
    const auto img = ReadFramebufferRGBA(g3d->texture[0].framebufferId, 0, 0, kW, kH);
    EXPECT_EQ(g3d->vertexDataSize, kFaces * 12);
    EXPECT_EQ(g3d->vertexDataSizeLines, kFaces * 24);
    EXPECT_TRUE(ColourNear(At(img, PX(0.01f), PY(0.01f)), kFace)) << "the large object";
    EXPECT_TRUE(ColourNear(At(img, PX(-0.95f), PY(-0.8f)), kBlack)) << "the strips are gone";
    EXPECT_EQ(LastWarnings(), "");
    g3d->objectLoader.beforeRead = nullptr;
}

// An object asked for while another is still being copied replaces it: the half-copied one
// is dropped (its buffers and arrays freed) and never shown.
TEST_F(G3DNodeTest, ANewerObjectReplacesOneStillBeingCopied)
{
    Write("obj/e_large.obj", SmallTriangles(60000));
    Make();
    ASSERT_EQ(g3d->LoadByName(G3DNode::kObjSet, "e_large"), 0);
    g3d->objectLoader.Wait();
    Frame();
    ASSERT_TRUE(g3d->ObjectLoadPending()) << "copied in one frame";
    ASSERT_EQ(g3d->LoadByName(G3DNode::kObjSet, "b_cube"), 0);
    g3d->objectLoader.Wait();
    for (int f = 0; f < 100 && g3d->ObjectLoadPending(); ++f) {
        Frame();
        EXPECT_NE(g3d->vertexDataSize, 60000 * 12) << "frame " << f;
    }
    EXPECT_FALSE(g3d->ObjectLoadPending());
    EXPECT_EQ(g3d->vertexDataSize, 12 * 12) << "the cube";
    EXPECT_TRUE(ColourNear(At(Frame(), PX(0.35f), PY(0.4f)), kFace)) << "the cube's front, outside the strips";
    EXPECT_EQ(LastWarnings(), "");
}

// ---------------------------------------------------------------------------------------
// The background program.

TEST_F(G3DNodeTest, MissingBackgroundFilesAreReportedAndTheNodeStillDraws)
{
    fs::remove(Path("glsl/util/3dbackground.glsl"));
    fs::remove(Path("glsl/util/simplevertshader.glsl"));
    Make();
    ISet(G3DNode::kColor, 5);  // white, were there a background program
    // The program is built at the node's first frame, and the lines come then.
    testing::internal::CaptureStdout();
    const auto img = Frame();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: COULD NOT LOAD 3DBK GLSL\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: COULD NOT LOAD 3DSV GLSL\n"), std::string::npos) << out;
    EXPECT_FALSE(g3d->ObjProgPT.Linked());
    EXPECT_TRUE(ColourNear(At(img, 20, 20), kBlack));
    EXPECT_TRUE(ColourNear(At(img, PX(-0.95f), PY(-0.8f)), kFace));
}

TEST_F(G3DNodeTest, BackgroundProgramThatDoesNotLinkGivesOneLineAndBlack)
{
    Write("glsl/util/3dbackground.glsl", "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0) +; }\n");
    Build(kLayouts);
    g3d = dynamic_cast<G3DNode*>(nm->GetNode("3D"));
    ASSERT_NE(g3d, nullptr);
    nm->LoadNodeSet("D");
    ISet(G3DNode::kBackgroundMode, 1);
    ISet(G3DNode::kColor, 5);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ColourNear(At(Frame(), 20, 20), kBlack));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("COULD NOT LOAD"), std::string::npos);
    EXPECT_FALSE(g3d->ObjProgPT.Linked());
    const std::string warnings = LastWarnings();
    EXPECT_NE(warnings.find("3D background program does not build"), std::string::npos) << warnings;
}

TEST_F(G3DNodeTest, BackgroundIsAnInputOrAColour)
{
    Make();
    const struct {
        int mode, color;
        RGBA expected;
    } cases[] = {
        {0, 0, kRed},  // input 1
        {2, 0, kBlue},  // input 2
        {1, 0, kBlack},
        {1, 1, kRed},
        {1, 2, kGreen},
        {1, 3, kBlue},
        {1, 4, {128, 128, 128, 255}},
        {1, 5, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        ISet(G3DNode::kBackgroundMode, c.mode);
        ISet(G3DNode::kColor, c.color);
        EXPECT_TRUE(ColourNear(At(Frame(), 20, 20), c.expected)) << "mode " << c.mode << " colour " << c.color;
    }
    // "Grey": the background program gets fparams (0.5, 0.5, 0.5, 0) and iparams (1, 0, 0, 0).
    ISet(G3DNode::kBackgroundMode, 1);
    ISet(G3DNode::kColor, 4);
    Frame();
    const GLuint prog = g3d->ObjProgPT.id;
    GLfloat f[4] = {-1, -1, -1, -1};
    GLint iv[4] = {-1, -1, -1, -1};
    glGetUniformfv(prog, glGetUniformLocation(prog, "fparams"), f);
    glGetUniformiv(prog, glGetUniformLocation(prog, "iparams"), iv);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.0f}));
    EXPECT_EQ(std::vector<int>(iv, iv + 4), (std::vector<int>{1, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// Draw window.

TEST_F(G3DNodeTest, DrawRangeAndOffsetPickTheFacesDrawn)
{
    Make();
    const struct {
        float range, offset;
        int first, last;  // faces drawn (first > last: none)
        float rangeMax = 1, offsetMin = 0, offsetMax = 1;
    } cases[] = {
        {1.0f, 0.0f, 0, 9},
        {0.55f, 1.0f, 5, 9},
        {0.55f, 0.5f, 2, 6},
        {0.55f, 0.0f, 0, 4},
        {0.0f, 0.6f, 1, 0},
        {1.0f, 0.7f, 0, 9},
        // Widened ranges: a range above 1 draws everything, an offset outside 0..1 stops at
        // the mesh's ends.
        {0.75f, 0.5f, 0, 9, 2.0f},
        {0.55f, 1.0f, 5, 9, 1.0f, 0.0f, 3.0f},
        {0.55f, 0.0f, 0, 4, 1.0f, -2.0f, 1.0f},
        {0.75f, 1.0f, 0, 9, 2.0f, 0.0f, 3.0f},
    };
    for (const auto& c : cases) {
        EVENTS.RunCommand("FMAX_3D_15 " + std::to_string(c.rangeMax));
        EVENTS.RunCommand("FMIN_3D_16 " + std::to_string(c.offsetMin));
        EVENTS.RunCommand("FMAX_3D_16 " + std::to_string(c.offsetMax));
        FSet(G3DNode::kDrawRange, c.range);
        FSet(G3DNode::kDrawOffset, c.offset);
        const auto img = Frame();
        for (int k = 0; k < 10; ++k) {
            const bool drawn = k >= c.first && k <= c.last;
            EXPECT_TRUE(ColourNear(At(img, PX(-0.95f + 0.2f * k), PY(-0.8f)), drawn ? kFace : kBlack))
                << "range " << c.range << " offset " << c.offset << " face " << k;
        }
    }
}

// A large mesh is drawn chunk by chunk: a window across two chunks draws each piece from its
// own place. Strips 0-4 end the first chunk, 5-9 start the second.
TEST_F(G3DNodeTest, DrawWindowSpansTheMeshChunks)
{
    Make();
    std::vector<std::array<V3, 3>> faces(MeshUpload::kTrianglesPerChunk - 5, {V3{9, 9, 0}, V3{9.1f, 9, 0}, V3{9, 9.1f, 0}});
    for (int k = 0; k < 10; ++k) {
        const float x0 = -1.0f + 0.2f * k;
        faces.push_back({V3{x0, -1, 0}, V3{x0 + 0.2f, -1, 0}, V3{x0, 1, 0}});
    }
    Write("obj/chunks.obj", Obj(faces, std::vector<V3>(faces.size(), V3{0, 0, 1})));
    ASSERT_EQ(Load(Path("obj/chunks.obj")), 1);
    ASSERT_EQ(g3d->meshChunks.size(), 2u);
    const float n = static_cast<float>(faces.size());
    const struct {
        float range, offset;
        int first, last;  // strips drawn (first > last: none)
    } cases[] = {
        {1.0f, 0.0f, 0, 9},
        {7.5f / n, 1.0f, 3, 9},   // the last 7 triangles
        {12.5f / n, 1.0f, 0, 9},
        {7.5f / n, 0.0f, 1, 0},   // the first 7: off screen
    };
    for (const auto& c : cases) {
        FSet(G3DNode::kDrawRange, c.range);
        FSet(G3DNode::kDrawOffset, c.offset);
        const auto img = Frame();
        for (int k = 0; k < 10; ++k) {
            const bool drawn = k >= c.first && k <= c.last;
            EXPECT_TRUE(ColourNear(At(img, PX(-0.95f + 0.2f * k), PY(-0.8f)), drawn ? kFace : kBlack))
                << "range " << c.range << " offset " << c.offset << " strip " << k;
        }
    }
}

TEST_F(G3DNodeTest, DrawWindowStaysInsideTheMesh)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        int faces;
        float range, offset;
        int first, count;
    } cases[] = {
        {10, 0.55f, 1.0f, 5, 5}, {10, 0.55f, 0.5f, 2, 5}, {10, 0.0f, 1.0f, 10, 0}, {10, 1.0f, 1.0f, 0, 10},
        {10, 5.0f, 5.0f, 0, 10}, {10, 0.5f, 9.0f, 5, 5},  {10, -1.0f, 0.5f, 5, 0}, {10, nan, 0.5f, 0, 10},
        {10, 0.3f, nan, 0, 3},   {10, inf, -inf, 0, 10},  {10, 0.3f, inf, 0, 3},   {0, 0.5f, 0.5f, 0, 0},
        {7, 0.999f, 1.0f, 1, 6},
    };
    for (const auto& c : cases) {
        const G3DNode::Window w = G3DNode::DrawWindow(c.faces, c.range, c.offset);
        EXPECT_EQ(w.first, c.first) << c.faces << " " << c.range << " " << c.offset;
        EXPECT_EQ(w.count, c.count) << c.faces << " " << c.range << " " << c.offset;
        EXPECT_LE(w.first + w.count, c.faces);
    }
}

// ---------------------------------------------------------------------------------------
// Surface modes and types.

TEST_F(G3DNodeTest, SurfaceModesDrawFacesEdgesOrBoth)
{
    Make();
    LoadObject("b_cube");
    ISet(G3DNode::kLineWidth, 5);  // 6 pixels
    const int insideX = PX(0.25f), insideY = PY(0.0f);  // on the front face, off its diagonal
    const int edgeX = PX(-0.5f), edgeY = PY(0.0f);      // on the cube's left edge
    const int outsideX = PX(-0.8f);

    // "Solid": faces with fparams (0.5, 0.5, 1.0, 0).
    auto img = Frame();
    EXPECT_TRUE(ColourNear(At(img, insideX, insideY), kFace));
    EXPECT_TRUE(ColourNear(At(img, outsideX, insideY), kBlack));

    // "S+L": the faces, and the edges over them with fparams z 1.5.
    ISet(G3DNode::kSurfaceMode, 1);
    img = Frame();
    EXPECT_TRUE(ColourNear(At(img, insideX, insideY), kFace));
    EXPECT_TRUE(ColourNear(At(img, edgeX, edgeY), kEdge));
    EXPECT_TRUE(ColourNear(At(img, outsideX, insideY), kBlack));
    GLfloat f[4];
    glGetUniformfv(g3d->ObjProg.id, glGetUniformLocation(g3d->ObjProg.id, "fparams"), f);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{0.5f, 0.5f, 1.5f, 0.0f}));

    // "Lines": edges only, with fparams z 1.0.
    ISet(G3DNode::kSurfaceMode, 2);
    img = Frame();
    EXPECT_TRUE(ColourNear(At(img, insideX, insideY), kBlack));
    EXPECT_TRUE(ColourNear(At(img, edgeX, edgeY), kFace));

    // "Line Width": pixels lit across the left edge.
    auto width = [&](int index) {
        ISet(G3DNode::kLineWidth, index);
        const auto row = Frame();
        int lit = 0;
        for (int x = edgeX - 20; x <= edgeX + 20; ++x)
            lit += At(row, x, edgeY)[0] > 64 ? 1 : 0;
        return lit;
    };
    EXPECT_NEAR(width(9), 10, 1);
    EXPECT_NEAR(width(0), 1, 1);
}

TEST_F(G3DNodeTest, SurfaceTypesDecideWhichFacesShow)
{
    Make();
    ASSERT_EQ(g3d->LoadByName(G3DNode::kFragSet, "b_facing"), 0);  // red front, green back
    const struct {
        const char* object;
        int type;
        RGBA centre;
    } cases[] = {
        {"b_cube", 0, kRed},    // "Norm": the nearest face
        {"b_cube", 1, kRed},    // "Cull On": the outside, seen from outside
        {"b_cube", 2, kGreen},  // "No Dpth": the last face drawn, the back one
        {"d_inward", 0, kRed},
        {"d_inward", 1, kGreen},  // wound inward: the far faces are the ones facing the viewer
    };
    for (const auto& c : cases) {
        LoadObject(c.object);
        ISet(G3DNode::kSurfaceType, c.type);
        // "Cull On" sets its own depth test rather than keeping one an earlier pass left.
        glDepthFunc(GL_GREATER);
        const auto img = Frame();
        EXPECT_TRUE(ColourNear(At(img, PX(0.25f), PY(0.1f)), c.centre)) << c.object << " type " << c.type;
        EXPECT_TRUE(ColourNear(At(img, PX(0.8f), PY(0.1f)), kBlack)) << c.object << " type " << c.type;
    }
    glDepthFunc(GL_LESS);
}

TEST_F(G3DNodeTest, BlendModeMixesTheObjectOverTheBackgroundAndEndsOff)
{
    Make();
    ASSERT_EQ(g3d->LoadByName(G3DNode::kFragSet, "c_half"), 0);
    // The alpha is written as it is without blending, and blended with the background's 1.
    EXPECT_TRUE(ColourNear(At(Frame(), PX(-0.95f), PY(-0.8f)), {255, 255, 255, 128}));
    ISet(G3DNode::kBlendMode, 1);
    EXPECT_TRUE(ColourNear(At(Frame(), PX(-0.95f), PY(-0.8f)), {128, 128, 128, 191}, 2));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(G3DNodeTest, ObjectPassesLeaveNoAttributeArrayOnAndSkipUndeclaredAttributes)
{
    Make();
    for (const char* vert : {"a_plain", "b_position"}) {
        SCOPED_TRACE(vert);
        ASSERT_EQ(g3d->LoadByName(G3DNode::kVertSet, vert), 0);
        for (int mode = 0; mode < 3; ++mode) {
            ISet(G3DNode::kSurfaceMode, mode);
            // The inputs drawn first, so only the 3D node's own passes run below, from a state
            // with every array off.
            nm->Render();
            g3d->ResetRenderedFlag();
            GLint max = 0;
            glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &max);
            for (GLint i = 0; i < max; ++i)
                glDisableVertexAttribArray(static_cast<GLuint>(i));
            g3d->Render();
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            for (GLint i = 0; i < max; ++i) {
                GLint on = 0;
                glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
                EXPECT_EQ(on, 0) << "array " << i << " left on in mode " << mode;
            }
        }
        ISet(G3DNode::kSurfaceMode, 0);
        EXPECT_TRUE(ColourNear(At(Frame(), PX(-0.95f), PY(-0.8f)), kFace));
    }
    EXPECT_LT(g3d->attribLoc_normal, 0);
    EXPECT_LT(g3d->attribLoc_textureCoord, 0);
}

// ---------------------------------------------------------------------------------------
// Matrix and automatic rotation.

TEST_F(G3DNodeTest, MatrixFollowsTheRotationsProjectionAndAccumulators)
{
    Make();
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 1), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    const glm::mat4 ortho = glm::ortho(-2.0f, 2.0f, -2.0f, 2.0f, 0.0f, 10.0f);
    const glm::mat4 pers = glm::perspective(static_cast<float>(kPi / 2 + 0.01), 4.0f / 3.0f, 0.1f, 100.0f);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -0.5f));
    const float quarter = static_cast<float>(kPi / 2);
    const struct {
        const char* what;
        int param;
        float value;
        int perspective;
        glm::mat4 expected;
    } cases[] = {
        {"defaults", G3DNode::kRotateX, 0.5f, 0, ortho * view * moved},
        {"Rotate Y 0.75: +pi/2 about y", G3DNode::kRotateY, 0.75f, 0,
         ortho * view * glm::rotate(moved, quarter, glm::vec3(0, 1, 0))},
        {"Rotate X 0.75: -pi/2 about x", G3DNode::kRotateX, 0.75f, 0,
         ortho * view * glm::rotate(moved, -quarter, glm::vec3(1, 0, 0))},
        {"Rotate Z 0.25: +pi/2 about z", G3DNode::kRotateZ, 0.25f, 0,
         ortho * view * glm::rotate(moved, quarter, glm::vec3(0, 0, 1))},
        {"Scale X 1: twice as wide", G3DNode::kScaleX, 1.0f, 0, ortho * view * glm::scale(moved, glm::vec3(2, 1, 1))},
        {"Position Y 0.75: up by 1", G3DNode::kPositionY, 0.75f, 0,
         ortho * view * glm::translate(moved, glm::vec3(0, 1, 0))},
        {"Pers Angle 0.5 in Pers: pi/2 + 0.01", G3DNode::kPersAngle, 0.5f, 1, pers * view * moved},
    };
    for (const auto& c : cases) {
        for (int i = 2; i < G3DNode::kAutoRotateX; ++i)
            FSet(i, 0.5f);
        FSet(c.param, c.value);
        ISet(G3DNode::kPerspectiveMode, c.perspective);
        Frame();
        GLfloat m[16];
        glGetUniformfv(g3d->ObjProg.id, glGetUniformLocation(g3d->ObjProg.id, "MVP"), m);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(m[k], (&c.expected[0][0])[k], 1e-6) << c.what << ", element " << k;
    }

    // An accumulator of 0.5 adds half a turn about its axis.
    const float p[G3DNode::kFParamCount] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                                            0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f};
    const glm::mat4 half = G3DNode::ModelViewProjection(p, {0.0f, 0.5f, 0.0f}, 0);
    const glm::mat4 expected = ortho * view * glm::rotate(moved, quarter, glm::vec3(0, 1, 0));
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR((&half[0][0])[k], (&expected[0][0])[k], 1e-6) << k;
}

TEST_F(G3DNodeTest, AutoRotationAccumulatesOnlyInDrawnFrames)
{
    Make();
    FSet(G3DNode::kAutoRotateZ, 0.6f);
    for (int i = 0; i < 10; ++i)
        Frame();
    EXPECT_NEAR(g3d->arotz_accum, 0.1f, 1e-5);
    EXPECT_EQ(g3d->arotx_accum, 0.0f);
    EXPECT_EQ(g3d->aroty_accum, 0.0f);
    const float after = g3d->arotz_accum;

    FSet(G3DNode::kAutoRotateZ, 0.5f);
    Frame();
    EXPECT_EQ(g3d->arotz_accum, after);

    FSet(G3DNode::kAutoRotateZ, 0.9f);
    nm->LoadNodeSet("N");
    nm->Render();
    nm->Render();
    EXPECT_EQ(g3d->arotz_accum, after) << "turned while not drawn";
}

TEST(G3DRotation, AccumulatorsWrapWithoutLosingTheStep)
{
    // Half turns: 1.995 + 0.05 is 0.045 modulo 2, the same angle.
    EXPECT_NEAR(G3DNode::AdvanceRotation(1.995f, 1.0f), 0.045f, 1e-6);
    EXPECT_NEAR(G3DNode::AdvanceRotation(-1.995f, 0.0f), -0.045f, 1e-6);
    EXPECT_EQ(G3DNode::AdvanceRotation(0.25f, 0.5f), 0.25f);
    EXPECT_EQ(G3DNode::AdvanceRotation(0.25f, std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // Two days at 50 frames per second of a slow, steady turn: every frame still moves by
    // the same step (an unwrapped single-precision sum would have stopped turning).
    float a = 0.0f;
    const float step = G3DNode::AdvanceRotation(0.0f, 0.51f);
    for (int i = 0; i < 2 * 24 * 3600 * 50; ++i)
        a = G3DNode::AdvanceRotation(a, 0.51f);
    EXPECT_GT(a, -2.0f);
    EXPECT_LT(a, 2.0f);
    const float next = G3DNode::AdvanceRotation(a, 0.51f);
    EXPECT_NEAR(std::fmod(next - a + 2.0f, 2.0f), step, 1e-6);
}

TEST_F(G3DNodeTest, PresetLoadResetsTheRotationWhenTheSettingWasOn)
{
    Make();
    auto spin = [&] {
        g3d->arotx_accum = 0.3f;
        g3d->aroty_accum = -0.2f;
        g3d->arotz_accum = 1.1f;
    };
    ISet(G3DNode::kLoadResetsAutoRot, 1);
    Frame();
    spin();
    g3d->PostPresetLoad();
    EXPECT_EQ(g3d->arotx_accum, 0.0f);
    EXPECT_EQ(g3d->aroty_accum, 0.0f);
    EXPECT_EQ(g3d->arotz_accum, 0.0f);

    // Off at the last frame: the rotation goes on, even when the new preset turns it on.
    ISet(G3DNode::kLoadResetsAutoRot, 0);
    Frame();
    spin();
    ISet(G3DNode::kLoadResetsAutoRot, 1);
    g3d->PostPresetLoad();
    EXPECT_EQ(g3d->arotz_accum, 1.1f);
    EXPECT_EQ(g3d->arotx_accum, 0.3f);
}

TEST_F(G3DNodeTest, NodeSetLoadResetsTheRotationWhenThePerformanceAsks)
{
    Make();
    bool asked = true;
    nm->resetAutoRotationOnLoad = [&] { return asked; };
    g3d->aroty_accum = 0.7f;
    nm->LoadNodeSet("N");  // no "3D" in it
    EXPECT_EQ(g3d->aroty_accum, 0.7f);
    nm->LoadNodeSet("D");
    EXPECT_EQ(g3d->aroty_accum, 0.0f);
    g3d->aroty_accum = 0.7f;
    asked = false;
    nm->LoadNodeSet("D");
    EXPECT_EQ(g3d->aroty_accum, 0.7f);
    nm->resetAutoRotationOnLoad = nullptr;

    // From another thread the reset waits for the main loop.
    std::thread([] { EVENTS.RunCommand("3D_Reset_AutoRot"); }).join();
    EXPECT_EQ(g3d->aroty_accum, 0.7f);
    G.Process();
    EXPECT_EQ(g3d->aroty_accum, 0.0f);
}

// ---------------------------------------------------------------------------------------
// The bundled objects and shaders.

std::vector<std::string> Bundled(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(std::string(LUMAGEN_SOURCE_BASE) + "/" + folder))
        if (e.path().extension() == ext)
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Share of pixels that differ by more than a little between two pictures.
double Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 12)
            ++n;
    return static_cast<double>(n) / static_cast<double>(a.size() / 4);
}

TEST_F(G3DNodeTest, EveryBundledObjectLoadsAndEveryBundledShaderPairDraws)
{
    Make();
    SetColour("GEN1", 0.9f, 0.6f, 0.2f);
    SetColour("GEN2", 0.2f, 0.4f, 0.8f);
    const auto objects = Bundled("obj", ".obj");
    EXPECT_GE(objects.size(), 8u);
    for (const std::string& obj : objects) {
        EXPECT_EQ(Load(obj), 1) << obj;
        EXPECT_GT(g3d->vertexDataSize, 0) << obj;
    }
    EXPECT_EQ(LastWarnings(), "");

    ASSERT_EQ(Load(std::string(LUMAGEN_SOURCE_BASE) + "/obj/torus.obj"), 1);
    FSet(G3DNode::kRotateX, 0.6f);  // tilted, so the ring's inside shows
    FSet(G3DNode::kDrawRange, 0.0f);
    const auto background = Frame();
    FSet(G3DNode::kDrawRange, 1.0f);

    const auto frags = Bundled("glsl/3d", ".frag");
    const auto verts = Bundled("glsl/3d_vert", ".vert");
    EXPECT_GE(frags.size(), 6u);
    EXPECT_GE(verts.size(), 4u);
    for (const std::string& v : verts)
        for (const std::string& f : frags) {
            SCOPED_TRACE(fs::path(v).filename().string() + " + " + fs::path(f).filename().string());
            ASSERT_EQ(g3d->LoadNewVertAndFragShader(v, f), 1) << LastWarnings();
            for (int mode = 0; mode < 3; ++mode) {
                ISet(G3DNode::kSurfaceMode, mode);
                const auto img = Frame();
                EXPECT_GT(Changed(background, img), mode == 2 ? 0.01 : 0.05) << "mode " << mode;
                if (mode == 2)
                    continue;
                // The faces are shaded, not one flat colour.
                int lo = 3 * 255, hi = 0;
                for (int y = PY(-0.6f); y < PY(0.6f); y += 3)
                    for (int x = PX(-1.0f); x < PX(1.0f); x += 3) {
                        const RGBA c = At(img, x, y), b = At(background, x, y);
                        if (std::abs(c[0] - b[0]) + std::abs(c[1] - b[1]) + std::abs(c[2] - b[2]) <= 12)
                            continue;
                        lo = std::min(lo, c[0] + c[1] + c[2]);
                        hi = std::max(hi, c[0] + c[1] + c[2]);
                    }
                EXPECT_GT(hi - lo, 60) << "mode " << mode << ": the object is one flat colour";
            }
            ISet(G3DNode::kSurfaceMode, 0);
        }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
