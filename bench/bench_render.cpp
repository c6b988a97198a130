// Whole-frame overhead: the main loop's render step (MainLoop::StepRender: the node master's
// render pass, the preview and output-pixel read-backs and the buffer swap) over a node set,
// against a bare OpenGL ES 2.0 loop doing the same GL work: the same shader sources, uniforms,
// textures, uploads, draws, read-backs and swap, with every location looked up once. Both run
// in the same process on the same 720 x 576 headless context.
//
// Sets: N1 .. N8 shader nodes in a chain, a feedback loop, the delay node, the raster node at
// 482 strips, the spectrum and the vector XY node. Prints each set's median frame time, engine
// and bare, and their ratio; then what one delay node costs in plain generator passes,
// measured on the engine's frames: (DLY - ONE) / (TWO - ONE), where ONE draws one generator
// into a mixer twice, TWO two generators, and DLY the delay node between them.
//
// The 3D node is measured on its own: the OBJ reader on a generated 100,000-face object
// against a bare pass of libc's number conversions over the same text (the floor of any
// reader), and the bundled torus drawn by the node in each surface mode against a bare OpenGL
// ES 2.0 pass drawing the same background and the same arrays with the same programs and
// state changes, its locations looked up once; a plain full-frame pass is timed beside them
// for scale. With --benchmark_repetitions the summary's medians take the samples of every
// repetition.
//
// The 3D node's copy frames: a 100,000-face object loaded over a small one, the copy work of
// each frame that copies a piece of it into GL buffers (the node's step of the upload with a
// GL finish) against a bare copy of the same bytes in the same pieces with glBufferData into
// fresh buffers, from as many distinct bytes as the node's copy reads, timed alike. Prints
// the medians and each load's longest copy, both sides, and their ratios, the median of the
// frames' ratios, and the node's frame with nothing to copy for scale. It runs last: it
// fixes the allocator so that every buffer gets fresh pages (see FixAllocator).
//
// Targets: a ratio of at most 1.15 for 8 nodes, a delay node of at most 2.5 generator passes,
// the OBJ reader at most 2 times the conversions, the 3D node at most 1.05 times its bare
// pass in every surface mode, and its copy frames' copies at most 1.16 times the bare copy
// (the median of the frames' ratios) and 2.1 times at the longest; with --check the exit
// status is 1 when one is missed.
//
// Runs on the bundled installation (LUMAGEN_BUNDLED_BASE) with an absent card, in a folder of
// the run's own under TMPDIR (RunFolder.h), removed at its end, also when the run is stopped by
// Ctrl+C, SIGTERM, SIGHUP or SIGQUIT (RunStop.h); where it cannot be made the run ends at once
// with status 1, and so it does, with one line of the step and its reason, when the set-up
// fails (a file it cannot write, a display that cannot be brought up) or a bare program does
// not link.

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "graph/NodeMaster.h"
#include "app/MainLoop.h"
#include "core/MenuState.h"
#include "graph/OutputNode.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "nodes/DlyNode.h"
#include "nodes/FFTNode.h"
#include "nodes/G3DNode.h"
#include "nodes/MeshUpload.h"
#include "nodes/MediaNodes.h"
#include "nodes/ObjMesh.h"
#include "nodes/RastNode.h"
#include "nodes/VXYNode.h"
#include "platform/Paths.h"

#include "bench/RunFolder.h"

#include <EGL/egl.h>

#include <benchmark/benchmark.h>
#include <glm/gtc/type_ptr.hpp>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The node sets (OUT, RENDER and PREVIEW come on top of each).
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
    "</l>\n"
    "<l name=\"FEEDBACK\">\n"
    "  <nc f=\"GEN1\" t=\"FBK1\">0</nc><nc f=\"FBK1\" t=\"EFX1\">0</nc><nc f=\"EFX1\" t=\"FBK1\">1</nc>\n"
    "  <nc f=\"EFX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"ONE\">\n"
    "  <nc f=\"GEN1\" t=\"MIX1\">0</nc><nc f=\"GEN1\" t=\"MIX1\">1</nc>\n"
    "  <nc f=\"MIX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"TWO\">\n"
    "  <nc f=\"GEN1\" t=\"MIX1\">0</nc><nc f=\"GEN2\" t=\"MIX1\">1</nc>\n"
    "  <nc f=\"MIX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"DLY\">\n"
    "  <nc f=\"GEN1\" t=\"DLY1\">0</nc><nc f=\"DLY1\" t=\"MIX1\">0</nc><nc f=\"GEN1\" t=\"MIX1\">1</nc>\n"
    "  <nc f=\"MIX1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"RAST482\">\n"
    "  <nc f=\"GEN1\" t=\"RAST\">0</nc><nc f=\"RAST\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"FREQ\">\n"
    "  <nc f=\"FREQ\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n"
    "<l name=\"VXY\">\n"
    "  <nc f=\"VXY\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc>\n"
    "</l>\n";

const char* const kSets[] = {"N1", "N2", "N4", "N8", "FEEDBACK", "ONE", "TWO", "DLY", "RAST482", "FREQ", "VXY"};

// Makes the run's folder and points the paths into it: the installation linked in (what the
// program keeps beside it lands there), an absent card, the simulator's logs. Before anything
// of the engine is made (the panel hardware logs its set-up into the simulator's output
// folder): where any of it cannot be had, the run ends, having written nothing elsewhere.
void SetUpRunFolder()
{
    const std::string dir = MakeRunFolderOrExit("render");
    std::string error;
    const std::string base = LinkInstallation(LUMAGEN_BUNDLED_BASE, error);
    if (base.empty())
        EndFailedRun("render", error);
    PATHS().base = base;
    PATHS().sdcard = dir + "/sdcard";  // absent: no card
    PATHS().simOut = dir + "/sim_out";
}

struct World {
    std::string runDir = RunFolder();
    PanelHardware hw;
    MenuState menu;
    std::mutex previewMtx;
    std::unique_ptr<NodeMaster> nm;
    std::unique_ptr<MainLoop> loop;
    std::string error;
};

World* g_world = nullptr;

std::string SetUpWorld(World& w)
{
    std::string err = w.hw.InitGraphics(720, 576);
    if (!err.empty())
        return err;
    w.hw.display.frameIntervalUs = 0;
    w.menu.MTX = &w.previewMtx;
    FM.SyncPaths();
    if (!FM.LoadFileConfig("[BASE]/config/file_reference.xml"))
        return "cannot read file_reference.xml";
    EVENTS.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml");

    RegisterMediaNodes();
    w.nm = std::make_unique<NodeMaster>(&MATRIX, &EVENTS, &w.hw, nullptr, &FM, &w.menu, &w.hw.display);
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

    const std::string layouts = w.runDir + "/layouts.xml";
    std::string why;
    if (!WriteFileAtomic(layouts, kLayouts, nullptr, &why))
        return "cannot write " + layouts + ": " + why;
    err = w.nm->StartWithLayouts(layouts);
    if (!err.empty())
        return err;
    w.loop = std::make_unique<MainLoop>(&EVENTS, &MATRIX, &w.hw, w.nm.get(), nullptr, nullptr, &w.menu, nullptr);
    // Audio results for the spectrum and the vector XY node: a falling spectrum, a 2:3 figure.
    for (int i = 0; i < 60; ++i)
        w.hw.fft_buffer[i] = 0.9 / (1 + i % 10);
    for (int i = 0; i < 1440; ++i)
        w.hw.fft_buffer2[i] = 0.5 + 0.4 * std::sin(i * 0.1);
    for (int i = 0; i < 1024; ++i) {
        w.hw.vXYArray[4 * i] = static_cast<float>(0.5 + 0.4 * std::sin(i * 0.018));
        w.hw.vXYArray[4 * i + 1] = static_cast<float>(0.5 + 0.4 * std::sin(i * 0.027 + 0.5));
    }
    // The raster at its most: 240 lines, both directions (482 strips).
    EVENTS.RunCommand("FSET_RAST_3 1");
    EVENTS.RunCommand("ISET_RAST_1 2");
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
    enum Kind { Quad, Output, Screen, Preview, Delay, Raster, Spectrum, Trace } kind = Quad;
    GLuint program = 0;
    GLuint fbo = 0;
    int w = 0, h = 0;
    GLint uOffset = -1, uScale = -1, uTres = -1, uFparams = -1, uFtime = -1, uItime = -1, uIparams = -1, uMVP = -1;
    GLint uTex[5] = {-1, -1, -1, -1, -1};
    GLint aVertex = -1, aIndex = -1;
    std::vector<GLuint> inputs;  // texture per unit
    float fparams[4] = {0, 0, 0, 0};
    float ftime = 0;
    int itime = 0;
    int iparams[4] = {0, 0, 0, 0};
    float tresX = 0, tresY = 0;

    // Delay: the copy program and the ring.
    GLuint copyProgram = 0;
    GLint cOffset = -1, cScale = -1, cTres = -1, cFparams = -1, cIparams = -1, cFtime = -1, cItime = -1, cTex = -1;
    GLint cVertex = -1;
    std::vector<GLTexture*> ring;
    int current = 0;
    int taps[2] = {0, 0};
    // Raster: its line buffer, counts, width and matrix.
    GLuint lines = 0;
    int lineCount = 0, points = 0, lineMode = 0;
    float lineWidth = 1;
    float mvp[16] = {};
    // Spectrum: the two data textures and their bytes. Trace: the two vertex buffers.
    GLTexture* data[2] = {nullptr, nullptr};
    std::vector<uint8_t> bytes[2];
    GLuint traceBuffer = 0, indexBuffer = 0;
    const float* trace = nullptr;
};

// The engine's passes rebuilt with plain GL: one program per node from the node's own shader
// sources, one texture with a framebuffer per node, the same inputs, uploads and uniform
// values; then the main loop's read-backs and the swap.
class BareLoop {
public:
    std::vector<BarePass> passes;
    std::vector<std::unique_ptr<GLTexture>> textures;
    std::vector<GLuint> programs;
    std::vector<GLuint> buffers;
    GLuint quad = 0, outPos = 0, outIdx = 0;
    GLuint previewFbo = 0, outFbo = 0;
    int screenW = 0, screenH = 0;
    std::vector<uint8_t> previewPixels = std::vector<uint8_t>(320 * 240 * 4);
    uint8_t pixel[4] = {0, 0, 0, 0};

    BareLoop(NodeMaster& nm, PanelHardware& hw)
    {
        quad = hw.display.GQuadVertexBuffer;
        screenW = nm.screenWidth;
        screenH = nm.screenHeight;
        auto* out = static_cast<OutputNode*>(nm.GetNode("OUT"));
        float pos[24], uv[24];
        out->GetQuad(pos, uv);
        outPos = Buffer(pos, sizeof(pos));
        outIdx = Buffer(uv, sizeof(uv));

        // Every node's target first, so a recursive input finds the texture of a node drawn
        // later in the frame (its image of the frame before).
        const std::vector<std::string> order = nm.renderNode->GenNodeListVector();
        std::map<const Node*, GLuint> texOf;
        std::vector<const Node*> nodes;
        for (const std::string& name : order) {
            const Node* n = nm.GetNode(name);
            if (std::find(nodes.begin(), nodes.end(), n) != nodes.end())
                continue;
            nodes.push_back(n);
            if (name != "RENDER")
                texOf[n] = Target(n->texture[0].width, n->texture[0].height)->id;
        }
        auto texture = [&](const Node* n) {
            auto it = texOf.find(n);
            return it == texOf.end() ? nm.blackTexture.id : it->second;
        };
        size_t target = 0;
        for (const Node* n : nodes) {
            BarePass p;
            const std::string& name = n->nodeName;
            p.kind = name == "RENDER" ? BarePass::Screen : name == "OUT" ? BarePass::Output : BarePass::Quad;
            p.program = Program(n->ObjVS, n->ObjFS, n);
            p.w = p.kind == BarePass::Screen ? nm.screenWidth : n->texture[0].width;
            p.h = p.kind == BarePass::Screen ? nm.screenHeight : n->texture[0].height;
            if (p.kind != BarePass::Screen)
                p.fbo = textures[target++]->framebufferId;
            if (name == "OUT")
                outFbo = p.fbo;
            for (int i = 0; i < n->inputNodeCount; ++i)
                p.inputs.push_back(texture(n->inputNodes[i]));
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
            if (const auto* d = dynamic_cast<const DlyNode*>(n))
                MakeDelay(p, *d);
            else if (const auto* r = dynamic_cast<const RastNode*>(n))
                MakeRaster(p, *r);
            else if (const auto* f = dynamic_cast<const FFTNode*>(n))
                MakeSpectrum(p, *f);
            else if (dynamic_cast<const VXYNode*>(n))
                MakeTrace(p, hw);
            passes.push_back(p);
        }
        // The preview: clear its image, then OUT's picture in the main page's rectangle.
        const Node* pv = nm.previewNode;
        BarePass p;
        p.kind = BarePass::Preview;
        p.program = Program(pv->ObjVS, pv->ObjFS, pv);
        p.w = pv->texture[0].width;
        p.h = pv->texture[0].height;
        p.fbo = Target(p.w, p.h)->framebufferId;
        previewFbo = p.fbo;
        for (int i = 0; i < pv->inputNodeCount && i < 5; ++i)
            p.inputs.push_back(pv->inputNodes[i] ? texture(pv->inputNodes[i]) : 0);
        for (int i = 0; i < pv->inputNodeCount; ++i)
            if (pv->inputNodes[i] == nm.outNode)
                p.iparams[0] = i;
        p.tresX = static_cast<float>(nm.screenWidth);
        p.tresY = static_cast<float>(nm.screenHeight);
        Locate(p);
        passes.push_back(p);
    }

    ~BareLoop()
    {
        for (GLuint p : programs)
            glDeleteProgram(p);
        for (GLuint b : buffers)
            glDeleteBuffers(1, &b);
    }

    // One frame as the main loop's render step makes it: clear the display, the passes, the
    // preview and output-pixel read-backs, the swap.
    void Frame()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, screenW, screenH);
        glClearColor(0, 0, 0, 1);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        for (BarePass& p : passes) {
            switch (p.kind) {
            case BarePass::Delay: DrawDelay(p); break;
            case BarePass::Raster: DrawRaster(p); break;
            case BarePass::Trace: DrawTrace(p); break;
            case BarePass::Spectrum:
                for (int t = 0; t < 2; ++t) {
                    glBindTexture(GL_TEXTURE_2D, p.data[t]->id);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.data[t]->width, p.data[t]->height, GL_RGBA,
                                    GL_UNSIGNED_BYTE, p.bytes[t].data());
                }
                DrawQuadPass(p);
                break;
            default: DrawQuadPass(p); break;
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glFinish();
        glBindFramebuffer(GL_FRAMEBUFFER, previewFbo);
        glReadPixels(0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, previewPixels.data());
        glFinish();
        glBindFramebuffer(GL_FRAMEBUFFER, outFbo);
        glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        eglSwapBuffers(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW));
    }

private:
    GLTexture* Target(int w, int h)
    {
        textures.push_back(std::make_unique<GLTexture>());
        textures.back()->CreateRGBA(w, h, nullptr);
        textures.back()->GenerateFrameBuffer(w, h);
        return textures.back().get();
    }

    GLuint Buffer(const void* data, size_t bytes)
    {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        buffers.push_back(b);
        return b;
    }

    void SetUniforms(const BarePass& p)
    {
        glUniform2f(p.uOffset, -1.0f, -1.0f);
        glUniform2f(p.uScale, 2.0f, 2.0f);
        glUniform2f(p.uTres, p.tresX, p.tresY);
        glUniform4f(p.uFparams, p.fparams[0], p.fparams[1], p.fparams[2], p.fparams[3]);
        glUniform1f(p.uFtime, p.ftime);
        glUniform1i(p.uItime, p.itime);
        for (int u = 0; u < 5; ++u)
            glUniform1i(p.uTex[u], u);
    }

    void BindUnits(const std::vector<GLuint>& units)
    {
        for (size_t u = 0; u < units.size(); ++u) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
            glBindTexture(GL_TEXTURE_2D, units[u]);
        }
        glActiveTexture(GL_TEXTURE0);
    }

    void DrawQuadPass(const BarePass& p)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
        glViewport(0, 0, p.w, p.h);
        if (p.kind == BarePass::Preview) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        glUseProgram(p.program);
        SetUniforms(p);
        BindUnits(p.inputs);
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
            return;
        }
        glUniform4i(p.uIparams, p.iparams[0], p.iparams[1], p.iparams[2], p.iparams[3]);
        if (p.kind == BarePass::Preview)
            glViewport(0, 41, 242, 182);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glVertexAttribPointer(static_cast<GLuint>(p.aVertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(p.aVertex));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // ---- delay: copy the input into the next ring slot, then the main pass with two taps
    void MakeDelay(BarePass& p, const DlyNode& d)
    {
        p.kind = BarePass::Delay;
        p.copyProgram = Program(d.CpyVS, d.CpyFS, &d);
        const GLuint c = p.copyProgram;
        p.cOffset = glGetUniformLocation(c, "offset");
        p.cScale = glGetUniformLocation(c, "scale");
        p.cTres = glGetUniformLocation(c, "tres");
        p.cFparams = glGetUniformLocation(c, "fparams");
        p.cIparams = glGetUniformLocation(c, "iparams");
        p.cFtime = glGetUniformLocation(c, "ftime");
        p.cItime = glGetUniformLocation(c, "itime");
        p.cTex = glGetUniformLocation(c, "tex");
        p.cVertex = glGetAttribLocation(c, "vertex");
        for (int s = 0; s < DlyNode::kRing; ++s)
            p.ring.push_back(Target(p.w, p.h));
        for (int t = 0; t < 2; ++t) {
            const double v = static_cast<double>(d.local_fParams[1 + t]) * DlyNode::kRing;
            p.taps[t] = v > 0 ? static_cast<int>(std::min(v, static_cast<double>(DlyNode::kRing))) : 0;
        }
    }

    void DrawDelay(BarePass& p)
    {
        p.current = (p.current + 1) % DlyNode::kRing;
        GLTexture* slot = p.ring[static_cast<size_t>(p.current)];
        glBindFramebuffer(GL_FRAMEBUFFER, slot->framebufferId);
        glViewport(0, 0, p.w, p.h);
        glUseProgram(p.copyProgram);
        glUniform2f(p.cOffset, -1.0f, -1.0f);
        glUniform2f(p.cScale, 2.0f, 2.0f);
        glUniform2f(p.cTres, p.tresX, p.tresY);
        glUniform4f(p.cFparams, p.fparams[0], p.fparams[1], p.fparams[2], p.fparams[3]);
        glUniform4i(p.cIparams, 0, 0, 0, 0);
        glUniform1f(p.cFtime, p.ftime);
        glUniform1i(p.cItime, p.itime);
        glUniform1i(p.cTex, 0);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glBindTexture(GL_TEXTURE_2D, p.inputs[0]);
        glVertexAttribPointer(static_cast<GLuint>(p.cVertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(p.cVertex));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        auto tapTexture = [&](int tap) {
            if (tap <= 0)
                return p.ring[0]->id;
            int s = p.current - (tap - 1);
            if (s < 0)
                s += DlyNode::kRing;
            return p.ring[static_cast<size_t>(s)]->id;
        };
        glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
        glViewport(0, 0, p.w, p.h);
        glUseProgram(p.program);
        SetUniforms(p);
        glUniform4i(p.uIparams, p.taps[0], p.taps[1], p.current, DlyNode::kRing);
        BindUnits({p.inputs[0], tapTexture(p.taps[0]), tapTexture(p.taps[1])});
        glVertexAttribPointer(static_cast<GLuint>(p.aVertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(p.aVertex));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // ---- raster: the line strips of both directions with the depth test
    void MakeRaster(BarePass& p, const RastNode& r)
    {
        p.kind = BarePass::Raster;
        p.lines = Buffer(r.v.data(), r.v.size() * sizeof(float));
        p.lineCount = r.frame.lines;
        p.points = r.frame.points;
        p.lineWidth = r.frame.lineWidth;
        p.lineMode = r.local_iParams.size() > 1 ? r.local_iParams[1] : 0;
        std::memcpy(p.mvp, &r.frame.mvp[0][0], sizeof(p.mvp));
        p.uMVP = glGetUniformLocation(p.program, "MVP");
    }

    void DrawRaster(const BarePass& p)
    {
        glFinish();
        glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
        glViewport(0, 0, p.w, p.h);
        glDepthFunc(GL_LESS);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClearDepthf(1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(p.program);
        SetUniforms(p);
        glUniformMatrix4fv(p.uMVP, 1, GL_FALSE, p.mvp);
        BindUnits(p.inputs);
        glLineWidth(p.lineWidth);
        glDisable(GL_BLEND);
        glBindBuffer(GL_ARRAY_BUFFER, p.lines);
        glVertexAttribPointer(static_cast<GLuint>(p.aVertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(p.aVertex));
        for (int dir = 0; dir < 2; ++dir) {
            if ((dir == 0 && p.lineMode == 1) || (dir == 1 && p.lineMode <= 0))
                continue;
            for (int i = 0; i <= p.lineCount; ++i) {
                glUniform4f(p.uFparams, p.fparams[0], p.fparams[1], static_cast<float>(p.lineCount),
                            static_cast<float>(p.points));
                glUniform4i(p.uIparams, i, p.lineCount, p.points, dir);
                glDrawArrays(GL_LINE_STRIP, 0, p.points);
            }
        }
        glDisable(GL_DEPTH_TEST);
    }

    // ---- spectrum: the two data textures uploaded every frame
    void MakeSpectrum(BarePass& p, const FFTNode& f)
    {
        p.kind = BarePass::Spectrum;
        const int sizes[2][2] = {{10, 6}, {720, 2}};
        const uint32_t* values[2] = {f.fft_buffer.data(), f.fft_buffer2.data()};
        for (int t = 0; t < 2; ++t) {
            textures.push_back(std::make_unique<GLTexture>());
            p.data[t] = textures.back().get();
            p.data[t]->CreateRGBA(sizes[t][0], sizes[t][1], nullptr);
            const size_t n = static_cast<size_t>(sizes[t][0]) * sizes[t][1];
            p.bytes[t].resize(n * 4);
            std::memcpy(p.bytes[t].data(), values[t], n * 4);
        }
        p.inputs = {p.data[0]->id, p.data[1]->id};
    }

    // ---- vector XY: the trace uploaded every frame, one blended line strip
    void MakeTrace(BarePass& p, PanelHardware& hw)
    {
        p.kind = BarePass::Trace;
        p.trace = hw.vXYArray;
        p.traceBuffer = Buffer(hw.vXYArray, sizeof(hw.vXYArray));
        float index[1024];
        for (int i = 0; i < 1024; ++i)
            index[i] = static_cast<float>(i);
        p.indexBuffer = Buffer(index, sizeof(index));
        p.iparams[0] = 2;
        p.iparams[1] = 2;
    }

    void DrawTrace(const BarePass& p)
    {
        glBindBuffer(GL_ARRAY_BUFFER, p.traceBuffer);
        glBufferData(GL_ARRAY_BUFFER, 1024 * 16, p.trace, GL_DYNAMIC_DRAW);
        glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
        glViewport(0, 0, p.w, p.h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(p.program);
        SetUniforms(p);
        glUniform4i(p.uIparams, p.iparams[0], p.iparams[1], 0, 0);
        glVertexAttribPointer(static_cast<GLuint>(p.aVertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(p.aVertex));
        glBindBuffer(GL_ARRAY_BUFFER, p.indexBuffer);
        glVertexAttribPointer(static_cast<GLuint>(p.aIndex), 1, GL_FLOAT, GL_FALSE, 4, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(p.aIndex));
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glLineWidth(static_cast<float>(p.iparams[0]));
        glDrawArrays(GL_LINE_STRIP, 0, 1024);
        glDisableVertexAttribArray(static_cast<GLuint>(p.aIndex));
        glDisable(GL_BLEND);
    }

    GLuint Program(const GLShader& vert, const GLShader& frag, const Node* n)
    {
        // OUT's fragment shader is compiled from its composed text, not from a file.
        std::string fragment = frag.src ? *frag.src : std::string();
        if (const auto* out = dynamic_cast<const OutputNode*>(n))
            fragment = out->macroTemplate;
        GLuint prog = glCreateProgram();
        GLuint vs = Compile(GL_VERTEX_SHADER, vert.src ? *vert.src : std::string());
        GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(prog, vs);
        glAttachShader(prog, fs);
        glLinkProgram(prog);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        if (!linked) {
            EndFailedRun("render", "the bare program of " + n->nodeName + " does not link");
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
    size_t passes = 0;
};
std::map<std::string, Result> g_results;

void LoadSet(const std::string& name)
{
    NodeMaster& nm = *g_world->nm;
    nm.LoadNodeSet(name);
    if (name == "RAST482") {
        EVENTS.RunCommand("FSET_RAST_3 1");
        EVENTS.RunCommand("ISET_RAST_1 2");
    }
    // First frames: settle the local values the bare loop copies.
    for (int i = 0; i < 2; ++i)
        g_world->loop->StepRender();
}

// The calling thread's CPU time in seconds.
double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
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
void BM_Frame(benchmark::State& state, const std::string& set)
{
    LoadSet(set);
    BareLoop bare(*g_world->nm, g_world->hw);
    MainLoop& loop = *g_world->loop;
    for (int i = 0; i < 3; ++i) {
        TimeFrame([&] { loop.StepRender(); });
        TimeFrame([&] { bare.Frame(); });
    }
    std::vector<double> engine, plain;
    engine.reserve(4096);
    plain.reserve(4096);
    bool engineFirst = true;
    for (auto _ : state) {
        double te, tb;
        if (engineFirst) {
            te = TimeFrame([&] { loop.StepRender(); });
            tb = TimeFrame([&] { bare.Frame(); });
        } else {
            tb = TimeFrame([&] { bare.Frame(); });
            te = TimeFrame([&] { loop.StepRender(); });
        }
        engineFirst = !engineFirst;
        state.SetIterationTime(te);
        engine.push_back(te);
        plain.push_back(tb);
    }
    Result r;
    r.engineMs = Median(engine) * 1000.0;
    r.bareMs = Median(plain) * 1000.0;
    r.passes = bare.passes.size();
    g_results[set] = r;
    state.counters["engine_ms"] = r.engineMs;
    state.counters["bare_ms"] = r.bareMs;
    state.counters["ratio"] = r.bareMs > 0 ? r.engineMs / r.bareMs : 0;
    state.counters["passes"] = static_cast<double>(r.passes);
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
// Every timed sample of every repetition, so the summary's medians take them all.
struct Samples {
    std::vector<double> engine, bare;
    Pair Medians() const { return {Median(engine) * 1000.0, Median(bare) * 1000.0}; }
};
Samples g_parse;
std::map<int, Samples> g_torus;
std::vector<double> g_plain;
int g_torusFaces = 0;

// The targets of the 3D node's figures.
constexpr double kObjParseTarget = 2.0;
constexpr double kTorusTarget = 1.05;

void BM_ObjParse(benchmark::State& state)
{
    const std::string text = GridObj(250, 200);  // 100,000 faces
    std::vector<double>& engine = g_parse.engine;
    std::vector<double>& bare = g_parse.bare;
    const std::size_t first = engine.size();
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
    const double e = Median({engine.begin() + first, engine.end()}) * 1000.0;
    const double b = Median({bare.begin() + first, bare.end()}) * 1000.0;
    state.counters["engine_ms"] = e;
    state.counters["bare_ms"] = b;
    state.counters["ratio"] = b > 0 ? e / b : 0;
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
        std::vector<float> edges[3];
        ObjMesh::EdgeEnds(m.vertices, 4, 0, m.Faces(), edges[0]);
        ObjMesh::EdgeEnds(m.texCoords, 2, 0, m.Faces(), edges[1]);
        ObjMesh::EdgeEnds(m.normals, 4, 0, m.Faces(), edges[2]);
        const std::vector<float>* arrays[6] = {&m.vertices, &m.texCoords, &m.normals, &edges[0], &edges[1], &edges[2]};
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
        // Every location once, as a bare loop would.
        for (int i = 0; i < kObjUniforms; ++i)
            uObj[i] = glGetUniformLocation(obj, kObjUniformNames[i]);
        for (int i = 0; i < kBgUniforms; ++i)
            uBg[i] = glGetUniformLocation(bg, kBgUniformNames[i]);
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
        glUniformMatrix4fv(uObj[0], 1, GL_FALSE, glm::value_ptr(mvp));
        glUniform2f(uObj[1], -1, -1);
        glUniform2f(uObj[2], 2, 2);
        glUniform2f(uObj[3], static_cast<float>(w), static_cast<float>(h));
        const GLint uF = uObj[4];
        glUniform4f(uF, fp0, fp1, 1.0f, 0.0f);
        glUniform1f(uObj[5], ftime);
        glUniform1i(uObj[6], itime);
        glUniform1i(uObj[7], 0);
        glUniform1i(uObj[8], 1);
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
    static constexpr int kObjUniforms = 9, kBgUniforms = 6;
    static constexpr const char* kObjUniformNames[kObjUniforms] = {"MVP",   "offset", "scale", "tres", "fparams",
                                                                   "ftime", "itime",  "tex",   "tex2"};
    static constexpr const char* kBgUniformNames[kBgUniforms] = {"offset", "scale", "tres", "fparams", "iparams", "tex"};
    GLint uObj[kObjUniforms] = {}, uBg[kBgUniforms] = {};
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
        glUniform2f(uBg[0], -1, -1);
        glUniform2f(uBg[1], 2, 2);
        glUniform2f(uBg[2], static_cast<float>(w), static_cast<float>(h));
        glUniform4f(uBg[3], 0, 0, 0, 0);
        glUniform4i(uBg[4], 0, 0, 0, 0);
        glUniform1i(uBg[5], 0);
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
    if (!g3d)
        return nullptr;
    g3d->LoadNewObject(std::string(LUMAGEN_BUNDLED_BASE) + "/obj/torus.obj");
    if (g3d->WaitForObject() != 1)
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
    Bare3D bare(*g3d, g_world->hw.display.GQuadVertexBuffer, g3d->texture[0].width, g3d->texture[0].height);
    auto engineFrame = [&] {
        g3d->ResetRenderedFlag();
        g3d->Render();
    };
    std::vector<double> engine, plain, engineCpu, bareCpu;
    // The calls alone, on this thread's CPU clock: what the node spends beyond the bare calls.
    auto cpuOf = [](auto&& f) {
        const double c0 = ThreadCpu();
        f();
        return ThreadCpu() - c0;
    };
    bool engineFirst = true;
    for (auto _ : state) {
        double te, tb;
        if (engineFirst) {
            te = TimeFrame([&] { engineCpu.push_back(cpuOf(engineFrame)); });
            tb = TimeFrame([&] { bareCpu.push_back(cpuOf([&] { bare.Frame(mode); })); });
        } else {
            tb = TimeFrame([&] { bareCpu.push_back(cpuOf([&] { bare.Frame(mode); })); });
            te = TimeFrame([&] { engineCpu.push_back(cpuOf(engineFrame)); });
        }
        engineFirst = !engineFirst;
        g_plain.push_back(TimeFrame([&] { bare.Plain(); }));
        state.SetIterationTime(te);
        engine.push_back(te);
        plain.push_back(tb);
    }
    Samples& all = g_torus[mode];
    all.engine.insert(all.engine.end(), engine.begin(), engine.end());
    all.bare.insert(all.bare.end(), plain.begin(), plain.end());
    Pair r;
    r.engineMs = Median(engine) * 1000.0;
    r.bareMs = Median(plain) * 1000.0;
    state.counters["engine_ms"] = r.engineMs;
    state.counters["bare_ms"] = r.bareMs;
    state.counters["ratio"] = r.bareMs > 0 ? r.engineMs / r.bareMs : 0;
    state.counters["engine_calls_us"] = Median(engineCpu) * 1e6;
    state.counters["bare_calls_us"] = Median(bareCpu) * 1e6;
    EVENTS.RunCommand("ISET_3D_2 0");
}

// ---------------------------------------------------------------- 3D node: copy frames

// An object of `faces` equal small triangles sharing one texture coordinate and one normal:
// the shortest text for its size, so each load's read stays small beside its copy.
std::string SmallTriangles(int faces)
{
    std::string text = "v 0 0 0\nv 0.05 0 0\nv 0 0.05 0\nvt 0 0\nvn 0 0 1\n";
    const std::string face = "f 1/1/1 2/1/1 3/1/1\n";
    text.reserve(text.size() + face.size() * static_cast<size_t>(faces));
    for (int i = 0; i < faces; ++i)
        text += face;
    return text;
}

// 36 MB of buffers: some twenty copy frames a load, a few seconds for the whole benchmark.
constexpr int kCopyFaces = 100000;
// The object the node draws while the large one is copied, as in a performance that steps
// from a small object to a large one.
constexpr int kCopyPreviousFaces = 10;

// The targets of the copy frames: the median of the frames' ratios (each node copy over the
// bare copy of the same bytes timed right beside it, so a spell of other work on the machine
// weighs on both), and the ratio of each load's longest copy (the median over the loads, so
// one frame preempted by other work does not decide it). Both sides are timed on the same
// terms, the copy alone: the node's frame also draws (the full-size background pass and the
// previous object), a cost that does not depend on the copy and grows with the machine's
// load, so it is left out (the frame with nothing to copy is printed beside, for scale). The
// node's copy is the bare copy and more: it builds each chunk's edge ends from the corners on
// this thread. Measured at -O2 on a machine that other builds kept busy (load 8 .. 35 on 8
// cores), without and with three more busy loops, five runs each: the frames' ratios come to
// 1.05 .. 1.11 (the ratio of the medians 1.04 .. 1.13), the longest copies to 0.99 .. 1.54
// times. A node copy made 15 % slower came to 1.22 .. 1.25 (1.23 .. 1.30): the target lies
// between. A copy that waited for the read misses both by far. With fewer loads (half a
// second of copies) the ratios spread twice as wide and the longest passed 2.1 at times.
constexpr double kCopyFrameTarget = 1.16;
constexpr double kCopyLongestTarget = 2.1;

Samples g_copy;         // every copy frame, the node's and the bare one beside it
Samples g_copyLongest;  // each load's longest copy frame
int g_copyFrames = 0;   // copy frames a load
std::vector<double> g_copyStill;  // the node's frame with nothing to copy

// The bare library's side of a copy frame: the same arrays in the same pieces (each of the six
// arrays chunk by chunk, as the node's buffers hold them) through glBufferData into fresh
// buffers, all kept until the load is over as the node keeps them. The bytes come from where
// the node's come from, alike in size and in how many are distinct, so both sides meet the
// caches alike: the triangles' pieces from fresh copies of the parsed arrays (12 MB the node
// reads once each), the edges' pieces from one array of a chunk's size, as the node makes each
// chunk's edges in one array and copies them from there.
class BareCopy {
public:
    explicit BareCopy(const ObjMesh& parsed) : corners{parsed.vertices, parsed.texCoords, parsed.normals}
    {
        static const std::size_t kFloatsPerTriangle[6] = {12, 6, 12, 24, 12, 24};
        const int faces = static_cast<int>(parsed.vertices.size() / 12);
        std::size_t edgeFloats = 0;
        for (int array = 0; array < 6; ++array)
            for (int first = 0; first < faces; first += MeshUpload::kTrianglesPerChunk) {
                const std::size_t per = kFloatsPerTriangle[array];
                const std::size_t floats = static_cast<std::size_t>(std::min(MeshUpload::kTrianglesPerChunk, faces - first)) * per;
                const float* from = array < 3 ? corners[array].data() + static_cast<std::size_t>(first) * per : nullptr;
                pieces.push_back({from, floats * sizeof(float)});
                if (!from)
                    edgeFloats = std::max(edgeFloats, floats);
            }
        edges.assign(edgeFloats, 0.5f);
    }
    ~BareCopy() { glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data()); }
    BareCopy(const BareCopy&) = delete;
    BareCopy& operator=(const BareCopy&) = delete;

    // Copies the next pieces, `bytes` in all; false when they do not add up to it.
    bool Frame(std::size_t bytes)
    {
        std::size_t done = 0;
        while (done < bytes && next < pieces.size()) {
            GLuint b = 0;
            glGenBuffers(1, &b);
            buffers.push_back(b);
            glBindBuffer(GL_ARRAY_BUFFER, b);
            const Piece& p = pieces[next++];
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(p.bytes), p.from ? p.from : edges.data(),
                         GL_DYNAMIC_DRAW);
            done += p.bytes;
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return done == bytes;
    }

private:
    struct Piece {
        const float* from;  // null: from the edges' array
        std::size_t bytes;
    };
    std::vector<float> corners[3];
    std::vector<float> edges;
    std::vector<Piece> pieces;
    std::size_t next = 0;
    std::vector<GLuint> buffers;
};

// llvmpipe keeps a buffer's bytes in a block of its own from malloc. glibc maps each block of
// a buffer's size afresh, with zeroed pages, until it has freed a larger one, and from then
// on reuses its heap; which of the two a load meets depends on what this process's threads
// happened to free first, and fresh pages cost many times the copy itself. The benchmark
// fixes the first way, the slower one: the one a GPU driver's buffers meet too (new pages
// from the kernel), and the one a 32-bit glibc keeps for good (it never reuses blocks above
// 512 KB). glibc's first threshold, fixed: it holds for the rest of the process, so this
// benchmark runs last.
void FixAllocator()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

// One frame of the node alone, its inputs drawn before.
void NodeFrame(G3DNode& g3d)
{
    g3d.ResetRenderedFlag();
    g3d.Render();
}

// The copy work of one of the node's frames: what its Render does first each frame, before
// it draws.
void NodeCopy(G3DNode& g3d)
{
    g3d.FinishObjectLoad();
}

// Puts the small object back in place of the large one, whole.
bool LoadPrevious(G3DNode& g3d, const std::string& path)
{
    g3d.LoadNewObject(path);
    return g3d.WaitForObject() == 1 && g3d.vertexDataSize == kCopyPreviousFaces * 12;
}

// The bytes each copy frame of a load of `large` copies, from a load untimed: the frames
// that leave the upload pending (the last one also swaps in the new object, which is no
// copy's cost). Empty when the load does not finish.
std::vector<std::size_t> CopyPlan(G3DNode& g3d, const std::string& large)
{
    std::vector<std::size_t> plan;
    g3d.LoadNewObject(large);
    g3d.objectLoader.Wait();
    for (int f = 0; f < 1000; ++f) {
        NodeCopy(g3d);
        glFinish();
        if (!g3d.ObjectLoadPending())
            return g3d.vertexDataSize == kCopyFaces * 12 ? plan : std::vector<std::size_t>();
        plan.push_back(g3d.UploadedLastFrame());
    }
    return {};
}

// The median of the ratios of the node's copy frames over the bare copies timed beside them.
double MedianFrameRatio(const std::vector<double>& engine, const std::vector<double>& bare)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < engine.size() && i < bare.size(); ++i)
        if (bare[i] > 0)
            ratios.push_back(engine[i] / bare[i]);
    return Median(ratios);
}

double Longest(const std::vector<double>& v, std::size_t from)
{
    return *std::max_element(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
}

// Each iteration loads the large object over the small one, waits for its read, then times
// the copy of every copy frame of the node (its step of the upload and a GL finish) and, on
// the same context, a bare copy of the same bytes, alternating which goes first; the copy
// plan, taken from a load before, tells the bare copy its bytes ahead of the node's. The
// reported time is the node's copies of the load.
void BM_CopyFrames(benchmark::State& state)
{
    G3DNode* g3d = SetUpTorus();
    const std::string small = g_world->runDir + "/copy_small.obj";
    const std::string large = g_world->runDir + "/copy_large.obj";
    if (!g3d || !WriteFileAtomic(small, SmallTriangles(kCopyPreviousFaces)) ||
        !WriteFileAtomic(large, SmallTriangles(kCopyFaces)) || !LoadPrevious(*g3d, small)) {
        state.SkipWithError("the objects did not load");
        return;
    }
    FixAllocator();
    const std::vector<std::size_t> plan = CopyPlan(*g3d, large);
    // What the node's loader makes of the large object, which the bare copy copies.
    const ObjMesh parsed = ObjMesh::Read(large);
    if (plan.empty() || !parsed.Ok() || parsed.vertices.size() != kCopyFaces * 12u) {
        state.SkipWithError("the large object did not load");
        return;
    }
    g_copyFrames = static_cast<int>(plan.size());
    std::vector<double> engine, bare, engineLongest, bareLongest, still;
    bool engineFirst = true;
    for (auto _ : state) {
        if (!LoadPrevious(*g3d, small)) {
            state.SkipWithError("the small object did not load");
            break;
        }
        // Its arrays made before the load, as the node's are.
        BareCopy copy(parsed);
        // The node's frame with nothing to copy, for scale: the third after the swap, once
        // the frees of the large object's buffers are behind.
        for (int i = 0; i < 3; ++i) {
            const double t = TimeFrame([&] { NodeFrame(*g3d); });
            if (i == 2)
                still.push_back(t);
        }
        g3d->LoadNewObject(large);
        g3d->objectLoader.Wait();
        const std::size_t first = engine.size();
        double load = 0;
        bool same = true;
        for (std::size_t bytes : plan) {
            double te, tb;
            if (engineFirst) {
                te = TimeFrame([&] { NodeCopy(*g3d); });
                tb = TimeFrame([&] { same = copy.Frame(bytes) && same; });
            } else {
                tb = TimeFrame([&] { same = copy.Frame(bytes) && same; });
                te = TimeFrame([&] { NodeCopy(*g3d); });
            }
            engineFirst = !engineFirst;
            same = same && g3d->UploadedLastFrame() == bytes && g3d->ObjectLoadPending();
            load += te;
            engine.push_back(te);
            bare.push_back(tb);
        }
        NodeCopy(*g3d);  // the last piece and the swap, untimed
        glFinish();
        if (!same || g3d->ObjectLoadPending()) {
            state.SkipWithError("a load copied other pieces than the first one");
            break;
        }
        engineLongest.push_back(Longest(engine, first));
        bareLongest.push_back(Longest(bare, first));
        state.SetIterationTime(load);
    }
    LoadPrevious(*g3d, small);  // frees the large object's buffers
    g_copy.engine.insert(g_copy.engine.end(), engine.begin(), engine.end());
    g_copy.bare.insert(g_copy.bare.end(), bare.begin(), bare.end());
    g_copyLongest.engine.insert(g_copyLongest.engine.end(), engineLongest.begin(), engineLongest.end());
    g_copyLongest.bare.insert(g_copyLongest.bare.end(), bareLongest.begin(), bareLongest.end());
    g_copyStill.insert(g_copyStill.end(), still.begin(), still.end());
    const double e = Median(engine) * 1000.0, b = Median(bare) * 1000.0;
    const double el = Median(engineLongest) * 1000.0, bl = Median(bareLongest) * 1000.0;
    state.counters["engine_ms"] = e;
    state.counters["bare_ms"] = b;
    state.counters["ratio"] = b > 0 ? e / b : 0;
    state.counters["frame_ratio"] = MedianFrameRatio(engine, bare);
    state.counters["engine_longest_ms"] = el;
    state.counters["bare_longest_ms"] = bl;
    state.counters["longest_ratio"] = bl > 0 ? el / bl : 0;
    state.counters["still_ms"] = Median(still) * 1000.0;
    state.counters["frames"] = static_cast<double>(plan.size());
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
    // Before the world: its hardware logs into the simulator's output folder from the start.
    SetUpRunFolder();

    World world;
    world.error = SetUpWorld(world);
    if (!world.error.empty())
        EndFailedRun("render", world.error);
    g_world = &world;
    for (const char* set : kSets)
        benchmark::RegisterBenchmark((std::string("frame/") + set).c_str(), BM_Frame, std::string(set))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    benchmark::RegisterBenchmark("obj_parse_100k", BM_ObjParse)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark("3d_torus", BM_Torus)
        ->Arg(0)->Arg(1)->Arg(2)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    // Last: it fixes the allocator for the rest of the process.
    benchmark::RegisterBenchmark("3d_copy_frames", BM_CopyFrames)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%-9s %7s %12s %12s %8s   (median whole frames)\n", "set", "passes", "engine ms", "bare GL ms",
                "ratio");
    for (const char* set : kSets) {
        auto it = g_results.find(set);
        if (it == g_results.end() || it->second.bareMs <= 0)
            continue;
        const Result& r = it->second;
        std::printf("%-9s %7zu %12.3f %12.3f %8.3f\n", set, r.passes, r.engineMs, r.bareMs, r.engineMs / r.bareMs);
    }
    bool missed = false;
    if (g_results.count("N8") && g_results["N8"].bareMs > 0) {
        const double ratio = g_results["N8"].engineMs / g_results["N8"].bareMs;
        std::printf("target for 8 nodes: ratio <= 1.15: %s\n", ratio <= 1.15 ? "met" : "MISSED");
        missed = missed || ratio > 1.15;
    }
    if (g_results.count("ONE") && g_results.count("TWO") && g_results.count("DLY")) {
        const double pass = g_results["TWO"].engineMs - g_results["ONE"].engineMs;
        const double delay = g_results["DLY"].engineMs - g_results["ONE"].engineMs;
        if (pass > 0) {
            const double passes = delay / pass;
            std::printf("delay node: %.3f ms = %.2f generator passes of %.3f ms; target <= 2.5: %s\n", delay, passes,
                        pass, passes <= 2.5 ? "met" : "MISSED");
            missed = missed || passes > 2.5;
        }
    }
    if (g_results.count("RAST482")) {
        const auto* rast = dynamic_cast<const RastNode*>(world.nm->GetNode("RAST"));
        std::printf("raster node at %d strips: %.3f ms a frame (bare %.3f ms)\n", rast ? rast->frame.strips : 0,
                    g_results["RAST482"].engineMs, g_results["RAST482"].bareMs);
    }

    const Pair parse = g_parse.Medians();
    if (parse.bareMs > 0) {
        const double ratio = parse.engineMs / parse.bareMs;
        std::printf("\nOBJ reader, 100,000 faces: %.3f ms; libc's number conversions alone %.3f ms; ratio %.3f\n",
                    parse.engineMs, parse.bareMs, ratio);
        std::printf("target for the OBJ reader: ratio <= %.2f: %s\n", kObjParseTarget,
                    ratio <= kObjParseTarget ? "met" : "MISSED");
        missed = missed || ratio > kObjParseTarget;
    }
    if (!g_torus.empty()) {
        static const char* const kModes[3] = {"Solid", "S+L", "Lines"};
        const double plainMs = Median(g_plain) * 1000.0;
        std::printf("\n3D torus (%d faces)  %10s %12s %8s %14s   (median frame times)\n", g_torusFaces, "3D ms",
                    "bare GL ms", "ratio", "x plain pass");
        double worst = 0;
        for (const auto& kv : g_torus) {
            const Pair t = kv.second.Medians();
            const double ratio = t.bareMs > 0 ? t.engineMs / t.bareMs : 0.0;
            worst = std::max(worst, ratio);
            std::printf("%-20s %10.3f %12.3f %8.3f %14.2f\n", kModes[kv.first], t.engineMs, t.bareMs, ratio,
                        plainMs > 0 ? t.engineMs / plainMs : 0.0);
        }
        std::printf("plain full-frame pass: %.3f ms\n", plainMs);
        std::printf("target for the 3D node: every ratio <= %.2f: %s\n", kTorusTarget,
                    worst <= kTorusTarget ? "met" : "MISSED");
        missed = missed || worst > kTorusTarget;
    }
    const Pair copy = g_copy.Medians();
    const Pair longest = g_copyLongest.Medians();
    if (copy.bareMs > 0 && longest.bareMs > 0) {
        const double ratio = MedianFrameRatio(g_copy.engine, g_copy.bare);
        const double longestRatio = longest.engineMs / longest.bareMs;
        std::printf("\n3D copy frames' copies, %d faces (%d a load) %10s %12s %8s\n", kCopyFaces, g_copyFrames,
                    "3D ms", "bare GL ms", "ratio");
        std::printf("%-47s %10.3f %12.3f %8.3f\n", "median", copy.engineMs, copy.bareMs, copy.engineMs / copy.bareMs);
        std::printf("%-47s %10s %12s %8.3f\n", "median of the frames' ratios", "", "", ratio);
        std::printf("%-47s %10.3f %12.3f %8.3f\n", "longest (median over the loads)", longest.engineMs,
                    longest.bareMs, longestRatio);
        std::printf("the 3D node's frame with nothing to copy (drawn in every frame, not in the copies): %.3f ms\n",
                    Median(g_copyStill) * 1000.0);
        std::printf("target for the copy frames: median of the frames' ratios <= %.2f: %s; longest ratio <= %.2f: %s\n",
                    kCopyFrameTarget, ratio <= kCopyFrameTarget ? "met" : "MISSED", kCopyLongestTarget,
                    longestRatio <= kCopyLongestTarget ? "met" : "MISSED");
        missed = missed || ratio > kCopyFrameTarget || longestRatio > kCopyLongestTarget;
    }

    g_world = nullptr;
    world.loop.reset();
    world.nm.reset();
    benchmark::Shutdown();
    // The run's folder goes at exit, after the world is taken down.
    return check && missed ? 1 : 0;
}
