/*
 * Writes a temporary base folder of configuration and shaders, loads the file manager from it and
 * starts node masters on the test display. The GraphInstall constructor registers the node types,
 * points the program's paths into the folder and writes a default for most files. The setters then
 * replace single files or registrations, which has to happen before MakeNodeMaster. GraphTest
 * joins this to the GL fixture: a test calls Build with its layouts, then drives the nodes through
 * the shared MATRIX, EVENTS and G objects, which outlive the node master.
 */
#include "GraphFixture.h"
#include "support/BuildPaths.h"

#include "graph/StandInNode.h"

#include <algorithm>
#include <filesystem>

#include "GLContext.h"

#include "core/EventSystem.h"
#include "modulation/ModMatrix.h"
#include "nodes/MediaNodes.h"
#include "platform/Log.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Wraps `body` in main() below one common set of uniforms, so a body can use those names without
// declaring them. The labels come first in the source, as comment lines such as "//f0:Red:" that
// GLSL ignores.
std::string Frag(const std::string& body, const std::string& labels = std::string())
{
    return labels +
           "precision mediump float;\n"
           "uniform vec4 fparams;\nuniform float ftime;\nuniform int itime;\n"
           "uniform sampler2D tex;\nuniform sampler2D tex2;\nvarying vec2 uv;\n"
           "void main()\n{\n" +
           body + "\n}\n";
}

// The lines stand side by side without a root element, and the text ends in a newline, so
// WriteReference can append the EmptyTypes lines directly.
const char* const kReference = R"(<?xml version="1.0"?>
<f type="node_layouts" location="[BASE]/config/node_layouts.xml"/>
<f type="default_modulators" location="[BASE]/config/default_modulators.xml"/>
<f type="user_modulators" location="[BASE]/config/user_modulators.xml"/>
<f type="user_overrides" location="[BASE]/config/user_overrides.xml"/>
<f type="node_hide" location="[BASE]/config/node_hide.xml"/>
<f type="nodeset_hide" location="[BASE]/config/nodeset_hide.xml"/>
<f name="GEN" ID="0" location="[BASE]/glsl/gen" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_gen.frag"/>
<f name="GEN" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="EFX" ID="0" location="[BASE]/glsl/fx" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_fx.frag"/>
<f name="EFX" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="MIX" ID="0" location="[BASE]/glsl/mix" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_mix.frag"/>
<f name="MIX" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="FBK" ID="0" location="[BASE]/glsl/fb" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_mix.frag"/>
<f name="FBK" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="OUT" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="OUT" FIXEDFILE="1" default="[BASE]/glsl/fixed/out.frag" desc="FRAG"/>
<f name="RENDER" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="RENDER" FIXEDFILE="1" default="[BASE]/glsl/fixed/render.frag" desc="FRAG"/>
<f name="PREVIEW" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>
<f name="PREVIEW" FIXEDFILE="1" default="[BASE]/glsl/fixed/preview.frag" desc="FRAG"/>
)";

// iparams.x picks the texture to show: 0 to 3 take tex to tex4, and other values take tex5. Alpha
// is forced to 1.
const char* const kPreview = R"(precision mediump float;
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform sampler2D tex4;
uniform sampler2D tex5;
uniform ivec4 iparams;
varying vec2 uv;
void main()
{
    int k = iparams.x;
    vec4 c;
    if (k == 0) c = texture2D(tex, uv);
    else if (k == 1) c = texture2D(tex2, uv);
    else if (k == 2) c = texture2D(tex3, uv);
    else if (k == 3) c = texture2D(tex4, uv);
    else c = texture2D(tex5, uv);
    gl_FragColor = vec4(c.rgb, 1.0);
}
)";

// The node types this installation gives no files: empty sets and fixed files in the numbers
// their nodes declare; a type in `own` gets its own lines instead.
std::string EmptyTypes(const std::map<std::string, std::string>& own)
{
    // The numbers count from 0: {"IMG", 2, 1} gives sets ID 0 and 1 and FIXEDFILE 0, while {"3D",
    // 3, 0} gives three sets and no fixed file.
    const struct {
        const char* type;
        int sets, fixed;
    } types[] = {{"VID", 1, 1}, {"AUD", 1, 1}, {"AFX", 1, 1},  {"XY", 1, 1},   {"VXY", 1, 1}, {"FREQ", 1, 1},
                 {"IMG", 2, 1}, {"CLIP", 1, 2}, {"3D", 3, 0},  {"RAST", 2, 0}, {"DLY", 1, 3}, {"WIPE", 1, 1},
                 {"TXT", 3, 0}, {"2D", 1, 0}};
    std::string out;
    // A type's own lines are written whether or not the table lists it. For a type kReference
    // already holds, such as GEN, they would stand beside those lines, not replace them.
    for (const auto& kv : own)
        out += kv.second + "\n";
    for (const auto& t : types) {
        if (own.count(t.type))
            continue;
        for (int i = 0; i < t.sets; ++i)
            out += "<f name=\"" + std::string(t.type) + "\" ID=\"" + std::to_string(i) +
                   "\" location=\"[BASE]/none\" ext=\"none\" desc=\"NONE\"/>\n";
        for (int i = 0; i < t.fixed; ++i)
            out += "<f name=\"" + std::string(t.type) + "\" FIXEDFILE=\"" + std::to_string(i) +
                   "\" default=\"\" desc=\"NONE\"/>\n";
    }
    return out;
}

}  // namespace

GraphInstall::GraphInstall() : dir("lumagen-graph")
{
    // Comes before the loop below, which registers TXT and 2D once more under the same names; the
    // other way round the real nodes would be registered last.
    RegisterMediaNodes();
    // Without companion programs in this installation the text and 2D nodes are stand-ins;
    // UseCompanionNodes builds the real ones.
    for (const char* type : {"TXT", "2D"})
        MediaNode::RegisterClass(type, [](const std::string& name, NodeMaster* master) -> std::unique_ptr<Node> {
            return std::make_unique<StandInNode>(name, master);
        });
    // Has to precede WriteReference, which loads its file through a [BASE] path that must lead
    // into this folder.
    dir.PointPaths(false);
    WriteReference();
    dir.Write("base/glsl/fixed/default.vert", kTestVertexShader);
    dir.Write("base/glsl/fixed/default_gen.frag", Frag("gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);"));
    dir.Write("base/glsl/gen/a_params.frag",
              Frag("gl_FragColor = vec4(fparams.xyz, 1.0);", "//f0:Red:\n//f1:Green:\n//f2:Blue:\n"));
    // At ftime 0.25 and itime 7 the colour is (0.25, 0.7, 0); from itime 10 on, green stays at
    // full in a normalised framebuffer.
    dir.Write("base/glsl/gen/b_time.frag", Frag("gl_FragColor = vec4(ftime, float(itime) / 10.0, 0.0, 1.0);"));
    // The dangling "+" is a syntax error on purpose, for tests of a shader that fails to compile.
    dir.Write("base/glsl/gen/c_broken.frag", Frag("gl_FragColor = vec4(1.0) +;"));
    dir.Write("base/glsl/fixed/default_fx.frag", Frag("gl_FragColor = texture2D(tex, uv);"));
    dir.Write("base/glsl/fx/invert.frag", Frag("gl_FragColor = vec4(1.0 - texture2D(tex, uv).rgb, 1.0);"));
    // At a width of 720, column 359 (uv.x = 359.5 / 720) still shows tex and column 360 shows
    // tex2.
    dir.Write("base/glsl/fixed/default_mix.frag",
              Frag("gl_FragColor = uv.x < 0.5 ? texture2D(tex, uv) : texture2D(tex2, uv);"));
    dir.Write("base/glsl/fixed/out.frag", Frag("gl_FragColor = vec4(texture2D(tex, uv).rgb, 1.0);"));
    dir.Write("base/glsl/fixed/render.frag", Frag("gl_FragColor = vec4(texture2D(tex, uv).rgb, 1.0);"));
    dir.Write("base/glsl/fixed/preview.frag", kPreview);
    // The 3D node's fixed background pass: the colour in fparams when iparams.x is 1, else tex.
    dir.Write("base/glsl/util/simplevertshader.glsl", kTestVertexShader);
    dir.Write("base/glsl/util/3dbackground.glsl",
              "precision mediump float;\nuniform sampler2D tex;\nuniform vec4 fparams;\nuniform ivec4 iparams;\n"
              "varying vec2 uv;\nvoid main()\n{\n"
              "    gl_FragColor = iparams.x == 1 ? vec4(fparams.rgb, 1.0) : vec4(texture2D(tex, uv).rgb, 1.0);\n}\n");
    // The default node modulation sets are required at start; this one sets nothing.
    WriteModulators("<l name=\"none\"/>");
}

void GraphInstall::UseCompanionNodes(const std::vector<std::string>& types)
{
    RegisterMediaNodes();
    for (const char* type : {"TXT", "2D"})
        if (std::find(types.begin(), types.end(), type) == types.end())
            MediaNode::RegisterClass(type, [](const std::string& name, NodeMaster* master) -> std::unique_ptr<Node> {
                return std::make_unique<StandInNode>(name, master);
            });
    namespace fs = std::filesystem;
    const std::string bundled = LUMAGEN_BUNDLED_BASE;
    // The folder must exist before the second link can be made in it.
    fs::create_directories(Base("G2D"));
    std::error_code ec;
    // The error code keeps a failure from throwing, for instance when the link exists from an
    // earlier call. A link is created even if its target does not exist.
    fs::create_symlink(bundled + "/lumaglyph", Base("lumaglyph"), ec);
    fs::create_symlink(bundled + "/G2D/lumasketch.py", Base("G2D/lumasketch.py"), ec);
}

void GraphInstall::WriteReference()
{
    // The whole file is written anew from ownTypes, so types set by earlier calls keep their
    // lines.
    dir.Write("base/config/file_reference.xml", kReference + EmptyTypes(ownTypes));
    fm.LoadFileConfig("[BASE]/config/file_reference.xml");
}

void GraphInstall::SetTypeFiles(const std::string& type, const std::string& lines)
{
    // A second call for the same type replaces its lines, and the file manager reloads at once.
    ownTypes[type] = lines;
    WriteReference();
}

void GraphInstall::WriteLayouts(const std::string& layouts)
{
    dir.Write("base/config/node_layouts.xml", "<?xml version=\"1.0\"?>\n" + layouts);
}

void GraphInstall::WriteModulators(const std::string& body)
{
    dir.Write("base/config/default_modulators.xml", "<?xml version=\"1.0\"?>\n" + body);
}

std::unique_ptr<NodeMaster> GraphInstall::MakeNodeMaster(std::string* startError)
{
    // The node master gets a pointer to this object's file manager, so the installation should
    // outlive it. GraphTest declares `inst` before `nm` for that order of destruction.
    auto nm = std::make_unique<NodeMaster>(&MATRIX, &EVENTS, nullptr, nullptr, &fm, &G, &TestDisplay());
    nm->RegisterEvents();
    nm->InitNodeFiles();
    std::string err = nm->Start();
    // A caller that passes `startError` judges the result itself, so a test can expect a failure.
    // Otherwise an error fails the test, but the node master is still returned.
    if (startError)
        *startError = err;
    else
        EXPECT_EQ(err, "");
    return nm;
}

void GraphTest::SetUp()
{
    GLTest::SetUp();
    // The skip in GLTest::SetUp ends just that function; without this check the set-up would go
    // on.
    if (IsSkipped())
        return;
    G.Process();  // nothing left over from another test
    ClearWarnings();
}

void GraphTest::TearDown()
{
    // Queued menu work runs while the nodes it may refer to still exist.
    G.Process();
    // Destroyed before GLTest::TearDown, so GL errors raised by the clean-up are drained there.
    // After a skip `nm` is null and this does nothing.
    nm.reset();
    GLTest::TearDown();
}

void GraphTest::Build(const std::string& layouts)
{
    // The layouts must be on disk before the node master starts.
    inst.WriteLayouts(layouts);
    // On a second Build the new node master is made and started before the assignment destroys the
    // old one.
    nm = inst.MakeNodeMaster();
}

void GraphTest::SetColour(const std::string& node, float r, float g, float b)
{
    // std::to_string writes six decimals, so 0.5 for a node "GEN1" is sent as "FSET_GEN1_0
    // 0.500000".
    EVENTS.RunCommand("FSET_" + node + "_0 " + std::to_string(r));
    EVENTS.RunCommand("FSET_" + node + "_1 " + std::to_string(g));
    EVENTS.RunCommand("FSET_" + node + "_2 " + std::to_string(b));
}

void SetTime(int whole, float fraction)
{
    // The two parts live in separate cells: 12.25 is stored as 12 here and 0.25 in the next line.
    CellStore(MATRIX.GetIntPointer("TIME"), whole);
    CellStore(MATRIX.GetModPointer("TIME"), fraction);
}
