// Render-pass overhead: the engine's real render pass (NodeMaster::Render over a node set with
// N active shader nodes, then OUT, RENDER and PREVIEW) against a bare OpenGL ES 2.0 loop that
// draws the same passes with the same shader sources, uniforms, textures and viewports, with
// every location looked up once. Both run in the same process on the same 720 x 576 headless
// context; each frame ends with glFinish so the GPU work is inside the measured time.
//
// Prints the frame time of each and their ratio (engine / bare) per N. The target is a ratio of
// at most 1.15 for 8 nodes; with --check the exit status is 1 when it is missed.
//
// The 3D node is measured on its own: the OBJ reader on a generated 100,000-face object
// against a bare pass of libc's number conversions over the same text (the floor of any
// reader), and the bundled torus drawn by the node in each surface mode against a bare OpenGL
// ES 2.0 pass drawing the same background and the same arrays with the same programs and
// state changes; a plain full-frame pass is timed beside them for scale.
//
// Runs on the bundled installation (LUMAGEN_BUNDLED_BASE) with a temporary, empty card folder.

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "hardware/Display.h"
#include "modulation/ModMatrix.h"
#include "nodes/G3DNode.h"
#include "nodes/MediaNodes.h"
#include "nodes/ObjMesh.h"
#include "platform/Paths.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Node sets by number of active shader nodes (OUT, RENDER and PREVIEW come on top).
const char* const kLayouts =
    "<l name=\"N1\">\n"
    "  <nc f=\"GEN1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"N2\">\n"
    "  <nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"N4\">\n"
    "  <nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"EFX2\">0</nc><nc f=\"EFX2\" t=\"MIX1\">0</nc>\n"
    "  <nc f=\"GEN2\" t=\"MIX1\">1</nc><nc f=\"MIX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"N8\">\n"
    "  <nc f=\"GEN1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"EFX2\">0</nc><nc f=\"EFX2\" t=\"EFX3\">0</nc>\n"
    "  <nc f=\"EFX3\" t=\"MIX1\">0</nc><nc f=\"GEN2\" t=\"MIX1\">1</nc><nc f=\"MIX1\" t=\"MIX2\">0</nc>\n"
    "  <nc f=\"GEN3\" t=\"MIX2\">1</nc><nc f=\"MIX2\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"T3D\">\n"
    "  <nc f=\"GEN1\" t=\"3D\">0</nc><nc f=\"GEN2\" t=\"3D\">1</nc><nc f=\"3D\" t=\"OUT\">0</nc>\n"
    "  <nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n";

struct World {
    Display display;
    std::string cardDir;
    std::unique_ptr<NodeMaster> nm;
    std::string error;
};

World* g_world = nullptr;

std::string SetUpWorld(World& w)
{
    char tmpl[] = "/tmp/lumagen-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return "cannot create a temporary folder";
    w.cardDir = tmpl;
    PATHS().base = LUMAGEN_BUNDLED_BASE;
    PATHS().sdcard = w.cardDir + "/sdcard";  // absent: no card
    PATHS().simOut = w.cardDir + "/sim_out";
    std::string err = w.display.InitGraphics(720, 576);
    if (!err.empty())
        return err;
    w.display.frameIntervalUs = 0;
    FM.SyncPaths();
    if (!FM.LoadFileConfig("[BASE]/config/file_reference.xml"))
        return "cannot read file_reference.xml";
    EVENTS.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml");

    RegisterMediaNodes();
    w.nm = std::make_unique<NodeMaster>(&MATRIX, &EVENTS, nullptr, nullptr, &FM, nullptr, &w.display);
    w.nm->InitNodeFiles();
    auto* out = dynamic_cast<OutputNode*>(w.nm->GetNode("OUT"));
    if (!out)
        return "OUT is not an OutputNode";
    const std::string cfg = std::string(LUMAGEN_BUNDLED_BASE) + "/config/";
    out->LoadMacroDefinitions(cfg + "macro_definitions.xml");
    out->SetMacroTemplate(cfg + "macro_template.frag");
    out->LoadMacros(cfg + "default_macros.xml");
    out->ApplyMappingSettings();
    out->loadNewVertexBuffer();

    const std::string layouts = w.cardDir + "/layouts.xml";
    if (!WriteFileAtomic(layouts, kLayouts))
        return "cannot write the bench layouts";
    err = w.nm->StartWithLayouts(layouts);
    if (!err.empty())
        return err;
    return std::string();
}

// ---------------------------------------------------------------- bare loop

GLuint Compile(GLenum type, const std::string& src)
{
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    return s;
}

struct BarePass {
    enum Kind { Quad, Output, Screen, Preview } kind = Quad;
    GLuint program = 0;
    GLuint fbo = 0;
    int w = 0, h = 0;
    GLint uOffset = -1, uScale = -1, uTres = -1, uFparams = -1, uFtime = -1, uItime = -1, uIparams = -1;
    GLint uTex[5] = {-1, -1, -1, -1, -1};
    GLint aVertex = -1, aIndex = -1;
    std::vector<GLuint> inputs;  // texture per unit
    float fparams[4] = {0, 0, 0, 0};
    float ftime = 0;
    int itime = 0;
    int iparams = 0;
    float tresX = 0, tresY = 0;
};

// The engine's passes rebuilt with plain GL: one program per node from the node's own shader
// sources, one texture with a framebuffer per node, the same inputs and uniform values.
class BareLoop {
public:
    std::vector<BarePass> passes;
    std::vector<std::unique_ptr<GLTexture>> textures;
    std::vector<GLuint> programs;
    GLuint quad = 0, outPos = 0, outIdx = 0;

    explicit BareLoop(NodeMaster& nm, Display& d)
    {
        quad = d.GQuadVertexBuffer;
        auto* out = static_cast<OutputNode*>(nm.GetNode("OUT"));
        float pos[24], uv[24];
        out->GetQuad(pos, uv);
        glGenBuffers(1, &outPos);
        glBindBuffer(GL_ARRAY_BUFFER, outPos);
        glBufferData(GL_ARRAY_BUFFER, sizeof(pos), pos, GL_STATIC_DRAW);
        glGenBuffers(1, &outIdx);
        glBindBuffer(GL_ARRAY_BUFFER, outIdx);
        glBufferData(GL_ARRAY_BUFFER, sizeof(uv), uv, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        std::map<const Node*, GLuint> texOf;
        for (const std::string& name : nm.renderNode->GenNodeListVector()) {
            const Node* n = nm.GetNode(name);
            if (texOf.count(n))
                continue;
            BarePass p;
            p.kind = name == "RENDER" ? BarePass::Screen : name == "OUT" ? BarePass::Output : BarePass::Quad;
            p.program = Program(*n);
            p.w = p.kind == BarePass::Screen ? nm.screenWidth : n->texture[0].width;
            p.h = p.kind == BarePass::Screen ? nm.screenHeight : n->texture[0].height;
            if (p.kind != BarePass::Screen) {
                textures.push_back(std::make_unique<GLTexture>());
                textures.back()->CreateRGBA(p.w, p.h, nullptr);
                textures.back()->GenerateFrameBuffer(p.w, p.h);
                p.fbo = textures.back()->framebufferId;
                texOf[n] = textures.back()->id;
            }
            for (int i = 0; i < n->inputNodeCount; ++i)
                p.inputs.push_back(n->inputNodes[i] ? texOf[n->inputNodes[i]] : nm.blackTexture.id);
            for (int i = 0; i < 3 && i < static_cast<int>(n->local_fParams.size()); ++i)
                p.fparams[i] = n->local_fParams[i];
            if (p.kind == BarePass::Output) {
                for (int i = 0; i < 3; ++i)
                    p.fparams[i] = out->finalMacroValue[i];
                p.fparams[3] = out->local_fade;
            } else {
                p.fparams[3] = n->accumulator;
            }
            p.ftime = n->local_fTime;
            p.itime = n->local_iTime;
            p.tresX = p.kind == BarePass::Screen ? 320.0f : static_cast<float>(nm.screenWidth);
            p.tresY = p.kind == BarePass::Screen ? 240.0f : static_cast<float>(nm.screenHeight);
            Locate(p);
            passes.push_back(p);
        }
        // The preview: clear its image, then OUT's picture in the main page's rectangle.
        const Node* pv = nm.previewNode;
        BarePass p;
        p.kind = BarePass::Preview;
        p.program = Program(*pv);
        textures.push_back(std::make_unique<GLTexture>());
        textures.back()->CreateRGBA(pv->texture[0].width, pv->texture[0].height, nullptr);
        textures.back()->GenerateFrameBuffer(pv->texture[0].width, pv->texture[0].height);
        p.fbo = textures.back()->framebufferId;
        p.w = pv->texture[0].width;
        p.h = pv->texture[0].height;
        for (int i = 0; i < pv->inputNodeCount && i < 5; ++i)
            p.inputs.push_back(pv->inputNodes[i] ? texOf[pv->inputNodes[i]] : 0);
        for (int i = 0; i < pv->inputNodeCount; ++i)
            if (pv->inputNodes[i] == nm.outNode)
                p.iparams = i;
        p.tresX = static_cast<float>(nm.screenWidth);
        p.tresY = static_cast<float>(nm.screenHeight);
        Locate(p);
        passes.push_back(p);
    }

    ~BareLoop()
    {
        for (GLuint p : programs)
            glDeleteProgram(p);
        glDeleteBuffers(1, &outPos);
        glDeleteBuffers(1, &outIdx);
    }

    void Frame()
    {
        for (const BarePass& p : passes) {
            glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
            glViewport(0, 0, p.w, p.h);
            if (p.kind == BarePass::Preview) {
                glClearColor(0, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            glUseProgram(p.program);
            glUniform2f(p.uOffset, -1.0f, -1.0f);
            glUniform2f(p.uScale, 2.0f, 2.0f);
            glUniform2f(p.uTres, p.tresX, p.tresY);
            glUniform4f(p.uFparams, p.fparams[0], p.fparams[1], p.fparams[2], p.fparams[3]);
            glUniform1f(p.uFtime, p.ftime);
            glUniform1i(p.uItime, p.itime);
            for (int u = 0; u < 5; ++u)
                glUniform1i(p.uTex[u], u);
            for (size_t u = 0; u < p.inputs.size(); ++u) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
                glBindTexture(GL_TEXTURE_2D, p.inputs[u]);
            }
            glActiveTexture(GL_TEXTURE0);
            if (p.kind == BarePass::Output) {
                glUniform4i(p.uIparams, 0, 0, 0, 0);
                glBindBuffer(GL_ARRAY_BUFFER, outIdx);
                glVertexAttribPointer(static_cast<GLuint>(p.aIndex), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
                glEnableVertexAttribArray(static_cast<GLuint>(p.aIndex));
                glBindBuffer(GL_ARRAY_BUFFER, outPos);
                glVertexAttribPointer(static_cast<GLuint>(p.aVertex), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
                glEnableVertexAttribArray(static_cast<GLuint>(p.aVertex));
                glDrawArrays(GL_TRIANGLES, 0, 6);
                glDisableVertexAttribArray(static_cast<GLuint>(p.aIndex));
                continue;
            }
            if (p.kind == BarePass::Preview) {
                glUniform4i(p.uIparams, p.iparams, 0, 0, 0);
                glViewport(0, 41, 242, 182);
            }
            glBindBuffer(GL_ARRAY_BUFFER, quad);
            glVertexAttribPointer(static_cast<GLuint>(p.aVertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            glEnableVertexAttribArray(static_cast<GLuint>(p.aVertex));
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

private:
    GLuint Program(const Node& n)
    {
        // OUT's fragment shader is compiled from its composed text, not from a file.
        std::string fragment = n.ObjFS.src ? *n.ObjFS.src : std::string();
        if (const auto* out = dynamic_cast<const OutputNode*>(&n))
            fragment = out->macroTemplate;
        GLuint prog = glCreateProgram();
        GLuint vs = Compile(GL_VERTEX_SHADER, n.ObjVS.src ? *n.ObjVS.src : std::string());
        GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(prog, vs);
        glAttachShader(prog, fs);
        glLinkProgram(prog);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        if (!linked) {
            std::fprintf(stderr, "bench_render: the bare program of %s does not link\n", n.nodeName.c_str());
            std::exit(1);
        }
        programs.push_back(prog);
        return prog;
    }

    static void Locate(BarePass& p)
    {
        p.uOffset = glGetUniformLocation(p.program, "offset");
        p.uScale = glGetUniformLocation(p.program, "scale");
        p.uTres = glGetUniformLocation(p.program, "tres");
        p.uFparams = glGetUniformLocation(p.program, "fparams");
        p.uFtime = glGetUniformLocation(p.program, "ftime");
        p.uItime = glGetUniformLocation(p.program, "itime");
        p.uIparams = glGetUniformLocation(p.program, "iparams");
        const char* const tex[5] = {"tex", "tex2", "tex3", "tex4", "tex5"};
        for (int u = 0; u < 5; ++u)
            p.uTex[u] = glGetUniformLocation(p.program, tex[u]);
        p.aVertex = glGetAttribLocation(p.program, "vertex");
        p.aIndex = glGetAttribLocation(p.program, "index");
    }
};

// ---------------------------------------------------------------- benchmarks

struct Result {
    double engineMs = 0;
    double bareMs = 0;
};
std::map<int, Result> g_results;

void LoadSet(int n)
{
    g_world->nm->LoadNodeSet("N" + std::to_string(n));
    g_world->nm->Render();  // first frame: settles the local values the bare loop copies
    glFinish();
}

template <class F>
double TimeFrame(F&& frame)
{
    auto t0 = std::chrono::steady_clock::now();
    frame();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each iteration draws one engine frame and one bare frame, alternating which goes first, so
// both see the same machine load; the reported time is the engine's frame, the counters give
// the medians of both.
void BM_Render(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LoadSet(n);
    BareLoop bare(*g_world->nm, g_world->display);
    NodeMaster& nm = *g_world->nm;
    for (int i = 0; i < 3; ++i) {
        TimeFrame([&] { nm.Render(); });
        TimeFrame([&] { bare.Frame(); });
    }
    std::vector<double> engine, plain;
    engine.reserve(4096);
    plain.reserve(4096);
    bool engineFirst = true;
    for (auto _ : state) {
        double te, tb;
        if (engineFirst) {
            te = TimeFrame([&] { nm.Render(); });
            tb = TimeFrame([&] { bare.Frame(); });
        } else {
            tb = TimeFrame([&] { bare.Frame(); });
            te = TimeFrame([&] { nm.Render(); });
        }
        engineFirst = !engineFirst;
        state.SetIterationTime(te);
        engine.push_back(te);
        plain.push_back(tb);
    }
    Result r;
    r.engineMs = Median(engine) * 1000.0;
    r.bareMs = Median(plain) * 1000.0;
    g_results[n] = r;
    state.counters["engine_ms"] = r.engineMs;
    state.counters["bare_ms"] = r.bareMs;
    state.counters["ratio"] = r.bareMs > 0 ? r.engineMs / r.bareMs : 0;
    state.counters["passes"] = static_cast<double>(bare.passes.size());
}

// ---------------------------------------------------------------- 3D node

// An OBJ of a w x h grid of squares, two triangles each, with a texture coordinate per corner
// and one normal per row.
std::string GridObj(int w, int h)
{
    std::string s;
    s.reserve(static_cast<size_t>(w) * h * 60);
    char line[96];
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i) {
            std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\nvt %.5f %.5f\n", -1.0 + 2.0 * i / w,
                          -1.0 + 2.0 * j / h, 0.01 * ((i * 7 + j * 3) % 11), double(i) / w, double(j) / h);
            s += line;
        }
    for (int j = 0; j < h; ++j) {
        std::snprintf(line, sizeof line, "vn 0 %.5f 1\n", 0.001 * j);
        s += line;
    }
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int a = j * (w + 1) + i + 1, b = a + 1, c = a + w + 2, d = a + w + 1, n = j + 1;
            std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, n, b, b, n, c, c, n);
            s += line;
            std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, n, c, c, n, d, d, n);
            s += line;
        }
    return s;
}

// The bare floor of reading the text: every number of every line through strtof / strtol.
double BareConvert(const std::string& text)
{
    double sum = 0;
    const char* p = text.c_str();
    while (*p) {
        const char* eol = std::strchr(p, '\n');
        const char* next = eol ? eol + 1 : p + std::strlen(p);
        if (p[0] == 'f') {
            const char* q = p + 1;
            for (int k = 0; k < 9; ++k) {
                char* end = nullptr;
                sum += static_cast<double>(std::strtol(q, &end, 10));
                q = *end == '/' ? end + 1 : end;
            }
        } else {
            const char* q = p + 2;
            for (int k = 0; k < 3 && q < next; ++k) {
                char* end = nullptr;
                sum += std::strtof(q, &end);
                if (end == q)
                    break;
                q = end;
            }
        }
        p = next;
    }
    return sum;
}

struct Pair {
    double engineMs = 0;
    double bareMs = 0;
};
Pair g_parse;
std::map<int, Pair> g_torus;
double g_plainMs = 0;
int g_torusFaces = 0;

void BM_ObjParse(benchmark::State& state)
{
    const std::string text = GridObj(250, 200);  // 100,000 faces
    std::vector<double> engine, bare;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ObjMesh m = ObjMesh::Parse(text);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m.vertices.data());
        if (m.Faces() != 100000)
            state.SkipWithError("the generated object did not read as 100,000 faces");
        double sum = BareConvert(text);
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sum);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        engine.push_back(std::chrono::duration<double>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    g_parse.engineMs = Median(engine) * 1000.0;
    g_parse.bareMs = Median(bare) * 1000.0;
    state.counters["engine_ms"] = g_parse.engineMs;
    state.counters["bare_ms"] = g_parse.bareMs;
    state.counters["ratio"] = g_parse.bareMs > 0 ? g_parse.engineMs / g_parse.bareMs : 0;
}

// The 3D node's frame rebuilt with plain GL: the background quad with the node's background
// program, then the torus from its own copy of the arrays with the node's object program, the
// same uniforms and the same depth and line state per surface mode.
class Bare3D {
public:
    explicit Bare3D(G3DNode& n, GLuint quad, int w, int h) : quad(quad), w(w), h(h)
    {
        target.CreateRGBA(w, h, nullptr);
        target.GenerateFrameBuffer(w, h);
        bg = Link(*n.ObjVSPT.src, *n.ObjFSPT.src);
        obj = Link(*n.ObjVS.src, *n.ObjFS.src);
        in0 = n.GetInput(0)->GetOutputTexture().id;
        in1 = n.GetInput(1)->GetOutputTexture().id;
        const ObjMesh m = ObjMesh::Read(std::string(LUMAGEN_BUNDLED_BASE) + "/obj/torus.obj");
        faces = static_cast<int>(m.Faces());
        glGenBuffers(6, buffers);
        const std::vector<float>* arrays[6] = {&m.vertices,     &m.texCoords,     &m.normals,
                                               &m.lineVertices, &m.lineTexCoords, &m.lineNormals};
        for (int k = 0; k < 6; ++k) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(arrays[k]->size() * 4), arrays[k]->data(),
                         GL_DYNAMIC_DRAW);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        float p[G3DNode::kFParamCount];
        for (int i = 0; i < G3DNode::kFParamCount; ++i)
            p[i] = n.local_fParams[i];
        mvp = G3DNode::ModelViewProjection(p, {n.arotx_accum, n.aroty_accum, n.arotz_accum}, 0);
        fp0 = p[0];
        fp1 = p[1];
        ftime = n.local_fTime;
        itime = n.local_iTime;
        aObj[0] = glGetAttribLocation(obj, "vertex");
        aObj[1] = glGetAttribLocation(obj, "textureCoord");
        aObj[2] = glGetAttribLocation(obj, "normal");
        aBg = glGetAttribLocation(bg, "vertex");
    }
    ~Bare3D()
    {
        glDeleteBuffers(6, buffers);
        glDeleteProgram(bg);
        glDeleteProgram(obj);
    }

    // One background pass only: the plain pass the 3D frame is compared with.
    void Plain()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebufferId);
        glViewport(0, 0, w, h);
        Background();
    }

    void Frame(int mode)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebufferId);
        glViewport(0, 0, w, h);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        Background();
        glUseProgram(obj);
        glUniformMatrix4fv(glGetUniformLocation(obj, "MVP"), 1, GL_FALSE, glm::value_ptr(mvp));
        glUniform2f(glGetUniformLocation(obj, "offset"), -1, -1);
        glUniform2f(glGetUniformLocation(obj, "scale"), 2, 2);
        glUniform2f(glGetUniformLocation(obj, "tres"), static_cast<float>(w), static_cast<float>(h));
        const GLint uF = glGetUniformLocation(obj, "fparams");
        glUniform4f(uF, fp0, fp1, 1.0f, 0.0f);
        glUniform1f(glGetUniformLocation(obj, "ftime"), ftime);
        glUniform1i(glGetUniformLocation(obj, "itime"), itime);
        glUniform1i(glGetUniformLocation(obj, "tex"), 0);
        glUniform1i(glGetUniformLocation(obj, "tex2"), 1);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, in1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, in0);
        if (mode < 2) {
            Point(0);
            glEnable(GL_DEPTH_TEST);
            glDepthMask(GL_TRUE);
            glDepthFunc(GL_LEQUAL);
            glClear(GL_DEPTH_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, faces * 3);
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
        }
        if (mode > 0) {
            Point(3);
            glLineWidth(1.0f);
            if (mode == 2) {
                glEnable(GL_DEPTH_TEST);
                glDepthMask(GL_TRUE);
                glClear(GL_DEPTH_BUFFER_BIT);
                glDrawArrays(GL_LINES, 0, faces * 6);
                glDisable(GL_DEPTH_TEST);
            } else {
                glUniform4f(uF, fp0, fp1, 1.5f, 0.0f);
                glDrawArrays(GL_LINES, 0, faces * 6);
            }
        }
        for (GLint a : aObj)
            if (a >= 0)
                glDisableVertexAttribArray(static_cast<GLuint>(a));
        glDepthMask(GL_TRUE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

private:
    GLTexture target;
    GLuint quad, bg = 0, obj = 0, in0 = 0, in1 = 0, buffers[6] = {};
    int w, h, faces = 0, itime = 0;
    float fp0 = 0, fp1 = 0, ftime = 0;
    GLint aObj[3] = {-1, -1, -1}, aBg = -1;
    glm::mat4 mvp{1.0f};

    static GLuint Link(const std::string& vs, const std::string& fs)
    {
        GLuint prog = glCreateProgram();
        GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
        glAttachShader(prog, v);
        glAttachShader(prog, f);
        glLinkProgram(prog);
        glDeleteShader(v);
        glDeleteShader(f);
        return prog;
    }

    void Background()
    {
        glUseProgram(bg);
        glUniform2f(glGetUniformLocation(bg, "offset"), -1, -1);
        glUniform2f(glGetUniformLocation(bg, "scale"), 2, 2);
        glUniform2f(glGetUniformLocation(bg, "tres"), static_cast<float>(w), static_cast<float>(h));
        glUniform4f(glGetUniformLocation(bg, "fparams"), 0, 0, 0, 0);
        glUniform4i(glGetUniformLocation(bg, "iparams"), 0, 0, 0, 0);
        glUniform1i(glGetUniformLocation(bg, "tex"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, in0);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glVertexAttribPointer(static_cast<GLuint>(aBg), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(aBg));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(static_cast<GLuint>(aBg));
    }

    // The object's arrays from buffer `first` on (0: triangles, 3: edges).
    void Point(int first)
    {
        static const int comps[3] = {4, 2, 4};
        for (int k = 0; k < 3; ++k) {
            if (aObj[k] < 0)
                continue;
            glBindBuffer(GL_ARRAY_BUFFER, buffers[first + k]);
            glVertexAttribPointer(static_cast<GLuint>(aObj[k]), comps[k], GL_FLOAT, GL_FALSE, comps[k] * 4, nullptr);
            glEnableVertexAttribArray(static_cast<GLuint>(aObj[k]));
        }
    }
};

G3DNode* SetUpTorus()
{
    NodeMaster& nm = *g_world->nm;
    nm.LoadNodeSet("T3D");
    auto* g3d = dynamic_cast<G3DNode*>(nm.GetNode("3D"));
    if (!g3d || !g3d->LoadNewObject(std::string(LUMAGEN_BUNDLED_BASE) + "/obj/torus.obj"))
        return nullptr;
    g_torusFaces = g3d->vertexDataSize / 12;
    nm.Render();
    glFinish();
    return g3d;
}

// Each iteration draws the 3D node's frame (its inputs already drawn) and the bare frame,
// alternating which goes first.
void BM_Torus(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    G3DNode* g3d = SetUpTorus();
    if (!g3d) {
        state.SkipWithError("the torus did not load");
        return;
    }
    EVENTS.RunCommand("ISET_3D_2 " + std::to_string(mode));
    g3d->ResetRenderedFlag();
    g3d->Render();  // evaluates the setting
    Bare3D bare(*g3d, g_world->display.GQuadVertexBuffer, g3d->texture[0].width, g3d->texture[0].height);
    auto engineFrame = [&] {
        g3d->ResetRenderedFlag();
        g3d->Render();
    };
    std::vector<double> engine, plain, flat;
    bool engineFirst = true;
    for (auto _ : state) {
        double te, tb;
        if (engineFirst) {
            te = TimeFrame(engineFrame);
            tb = TimeFrame([&] { bare.Frame(mode); });
        } else {
            tb = TimeFrame([&] { bare.Frame(mode); });
            te = TimeFrame(engineFrame);
        }
        engineFirst = !engineFirst;
        flat.push_back(TimeFrame([&] { bare.Plain(); }));
        state.SetIterationTime(te);
        engine.push_back(te);
        plain.push_back(tb);
    }
    Pair r;
    r.engineMs = Median(engine) * 1000.0;
    r.bareMs = Median(plain) * 1000.0;
    g_torus[mode] = r;
    g_plainMs = Median(flat) * 1000.0;
    state.counters["engine_ms"] = r.engineMs;
    state.counters["bare_ms"] = r.bareMs;
    state.counters["ratio"] = r.bareMs > 0 ? r.engineMs / r.bareMs : 0;
    EVENTS.RunCommand("ISET_3D_2 0");
}

}  // namespace

int main(int argc, char** argv)
{
    bool check = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else
            args.push_back(argv[i]);
    }
    int bargc = static_cast<int>(args.size());
    benchmark::Initialize(&bargc, args.data());

    World world;
    world.error = SetUpWorld(world);
    if (!world.error.empty()) {
        std::fprintf(stderr, "bench_render: %s\n", world.error.c_str());
        return 1;
    }
    g_world = &world;
    benchmark::RegisterBenchmark("render", BM_Render)
        ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark("obj_parse_100k", BM_ObjParse)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark("3d_torus", BM_Torus)
        ->Arg(0)->Arg(1)->Arg(2)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%-6s %14s %14s %8s   (median frame times)\n", "nodes", "engine ms", "bare GL ms", "ratio");
    double ratio8 = 0;
    for (const auto& kv : g_results) {
        if (kv.second.bareMs <= 0)
            continue;
        const double ratio = kv.second.engineMs / kv.second.bareMs;
        if (kv.first == 8)
            ratio8 = ratio;
        std::printf("%-6d %14.3f %14.3f %8.3f\n", kv.first, kv.second.engineMs, kv.second.bareMs, ratio);
    }
    if (ratio8 > 0)
        std::printf("target for 8 nodes: ratio <= 1.15: %s\n", ratio8 <= 1.15 ? "met" : "MISSED");

    if (g_parse.bareMs > 0)
        std::printf("\nOBJ reader, 100,000 faces: %.3f ms; libc's number conversions alone %.3f ms; ratio %.3f\n",
                    g_parse.engineMs, g_parse.bareMs, g_parse.engineMs / g_parse.bareMs);
    if (!g_torus.empty()) {
        static const char* const kModes[3] = {"Solid", "S+L", "Lines"};
        std::printf("\n3D torus (%d faces)  %10s %12s %8s %14s   (median frame times)\n", g_torusFaces, "3D ms",
                    "bare GL ms", "ratio", "x plain pass");
        for (const auto& kv : g_torus)
            std::printf("%-20s %10.3f %12.3f %8.3f %14.2f\n", kModes[kv.first], kv.second.engineMs, kv.second.bareMs,
                        kv.second.bareMs > 0 ? kv.second.engineMs / kv.second.bareMs : 0.0,
                        g_plainMs > 0 ? kv.second.engineMs / g_plainMs : 0.0);
        std::printf("plain full-frame pass: %.3f ms\n", g_plainMs);
    }

    g_world = nullptr;
    world.nm.reset();
    std::error_code ec;
    fs::remove_all(world.cardDir, ec);
    benchmark::Shutdown();
    return check && ratio8 > 1.15 ? 1 : 0;
}
