/*
 * Draws a texture as a grid of line strips in 3D, with a vertex and fragment shader pair that the
 * user can step through. One row of vertices, uploaded once, serves every strip; uniforms tell the
 * shader which line it is drawing. Each frame Render brings its inputs up to date, Plan turns the
 * parameters into line counts, width and a matrix held in `frame`, and DrawPass reads `frame` to
 * issue the strips. Plan therefore has to run before any pass. The file actions sit apart from
 * this path: they post shader loads to the main thread.
 */
#include "nodes/RastNode.h"

#include "graph/NodeMaster.h"
#include "nodes/OutputPass.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRastHalfTurn = 3.14159265358979323846;

// Indexed by k - kLineWidth in the constructor, so the order here must follow the parameter keys
// from kLineWidth to kAutorot.
const char* const kRastFixedNames[] = {"line width", "line spacing", "line points", "rotate x", "rotate y", "scale",
                                   "position x", "position y", "position z", "autorot"};

}  // namespace

RastNode::RastNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    glGenBuffers(1, &RastMeshVertexBuffer);

    // The lines are drawn with depth; the output is made opaque black with a cleared depth
    // buffer at its first frame.
    texture[0].withDepth = true;

    {
        // Only keys "0" and "1" are the shaders' to name; the rest have fixed names.
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        fParamsNameMapping.erase("2");
        for (int k = kLineWidth; k <= kAutorot; ++k) {
            fParamsLockedNames[k] = 1;
            fParamsNames[k] = kRastFixedNames[k - kLineWidth];
        }
    }
    // The order of the entries matters, because the code tests their numbers: Plan takes 1 as
    // "Pers", and Render takes 0, 1 and 2 as "Horiz", "Vert" and "Both".
    int idx = AddIParams("Perspective Mode", nodeName);
    AddIParamsEnumSetting(idx, "Ortho");
    AddIParamsEnumSetting(idx, "Pers");
    idx = AddIParams("Line Mode", nodeName);
    AddIParamsEnumSetting(idx, "Horiz");
    AddIParamsEnumSetting(idx, "Vert");
    AddIParamsEnumSetting(idx, "Both");
    idx = AddIParams("Autorot Dir", nodeName);
    AddIParamsEnumSetting(idx, "x");
    AddIParamsEnumSetting(idx, "y");
    AddIParamsEnumSetting(idx, "z");

    // One vertex per screen column, with x running from 0 up to but not including 1, y and z at 0
    // and w at 1. For a width of 4, x is 0, 0.25, 0.5, 0.75. The fallback to 1 keeps the division
    // below valid.
    const int w = NM->screenWidth > 0 ? NM->screenWidth : 1;
    vertexDataSize = 4 * w;
    v.assign(static_cast<size_t>(vertexDataSize), 0.0f);
    for (int i = 0; i < w; ++i) {
        v[4 * i] = static_cast<float>(i) / static_cast<float>(w);
        v[4 * i + 3] = 1.0f;
    }
    glBindBuffer(GL_ARRAY_BUFFER, RastMeshVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

RastNode::~RastNode()
{
    glDeleteBuffers(1, &RastMeshVertexBuffer);
}

// =========================================================================== frame plan

float RastNode::F(int index) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    // An index past the list reads as 0.5, the centre at which Plan applies no rotation, no shift
    // and the base scale.
    return index < static_cast<int>(local_fParams.size()) ? local_fParams[index] : 0.5f;
}

int RastNode::I(int index) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    // An index past the list reads as 0, the first entry of each setting.
    return index < static_cast<int>(local_iParams.size()) ? local_iParams[index] : 0;
}

// 0.5 keeps the base. Above it the scale grows by a fixed amount whatever the base, below it in
// proportion: a base of 1.3 gives 9.3 at k = 1 and 0.26 at k = 0, so it stays positive over that
// range.
float RastNode::ScaleOf(float base, float k)
{
    double s = base;
    if (k > 0.5f)
        s = s + (static_cast<double>(k) - 0.5) * 16.0;
    else if (k < 0.5f)
        s = s - s * 1.6 * (0.5 - static_cast<double>(k));
    return static_cast<float>(s);
}

// Five pixels at full value, held between 1 and 1024: 0.5 gives 2.5, and anything under 0.2 gives
// 1.
float RastNode::LineWidthOf(float value)
{
    const float w = value * 5.0f;
    if (!(w >= 1.0f))  // also NaN
        return 1.0f;
    return std::min(w, 1024.0f);
}

// Call once per drawn frame: each call moves the automatic rotation on by one step and resets the
// strip count.
void RastNode::Plan()
{
    const int columns = Columns();
    frame.lines = std::clamp(h_lines.NewValue(F(kLineSpacing)), 3, columns);
    // `points` becomes the vertex count of each draw, so its upper limit must not exceed the
    // vertices uploaded by the constructor.
    frame.points = std::clamp(v_points.NewValue(F(kLinePoints)), 3, columns);
    frame.lineWidth = LineWidthOf(F(kLineWidth));
    frame.strips = 0;

    // 0 to 1 maps to a quarter turn either way, with x running opposite to y: 0 gives +90 degrees
    // about x but -90 about y.
    float ax = static_cast<float>((static_cast<double>(F(kRotateX)) - 0.5) * -kRastHalfTurn);
    float ay = static_cast<float>((static_cast<double>(F(kRotateY)) - 0.5) * kRastHalfTurn);
    float az = 0.0f;
    const double autorot = F(kAutorot);
    // A value within 0.01 of the centre stops the rotation and returns its angle to zero.
    // Otherwise the angle grows per frame, not per second: at 1.0 it gains 0.05 radians, a full
    // turn in about 126 frames. The fmod keeps it within one turn, so float precision does not
    // fade over a long run.
    if (std::fabs(autorot - 0.5) > 0.01)
        arot_acc = static_cast<float>(std::fmod(static_cast<double>(arot_acc) + (autorot - 0.5) * 0.1, 6.28318530718));
    else
        arot_acc = 0.0f;
    // An infinite parameter makes fmod return NaN, which would otherwise carry over into the
    // following frames.
    if (!std::isfinite(arot_acc))
        arot_acc = 0.0f;
    switch (I(kAutorotDir)) {
    case 0: ax += arot_acc; break;
    case 1: ay += arot_acc; break;
    default: az += arot_acc; break;
    }
    const glm::mat4 R = glm::mat4_cast(glm::quat(glm::vec3(ax, ay, az)));

    glm::mat4 P;
    if (I(kPerspectiveMode) == 1) {
        P = glm::perspective(static_cast<float>(kRastHalfTurn / 2.0 + 0.01), 4.0f / 3.0f, 0.1f, 100.0f);
        frame.zOffset = -0.5f;
        frame.baseScale = 1.3f;
    } else {
        P = glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 100.0f);
        frame.zOffset = -4.5f;
        frame.baseScale = 0.7f;
    }
    const glm::mat4 Tz = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, frame.zOffset));
    const glm::mat4 V = glm::lookAt(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    frame.scale = ScaleOf(frame.baseScale, F(kScale));
    const glm::mat4 S = glm::scale(glm::mat4(1.0f), glm::vec3(frame.scale));
    const glm::vec3 position((F(kPositionX) - 0.5f) * 4.0f, (F(kPositionY) - 0.5f) * 4.0f,
                             (F(kPositionZ) - 0.5f) * 4.0f);
    const glm::mat4 T = glm::translate(glm::mat4(1.0f), position);
    // Applied right to left: scale, rotate, push back by zOffset, then move by the position.
    // Rotation thus turns the mesh about its own origin, and the position moves it along unrotated
    // axes.
    frame.mvp = P * V * (T * Tz * R * S);
}

// =========================================================================== render

void RastNode::DrawPass(int direction)
{
    const float p0 = F(0), p1 = F(1);
    const GLint fparams = Loc("fparams"), iparams = Loc("iparams");
    // The bound is inclusive, so 3 lines draw 4 strips, numbered 0 to 3.
    for (int i = 0; i <= frame.lines; ++i) {
        glUniform4f(fparams, p0, p1, static_cast<float>(frame.lines), static_cast<float>(frame.points));
        glUniform4i(iparams, i, frame.lines, frame.points, direction);
        glDrawArrays(GL_LINE_STRIP, 0, frame.points);
        ++frame.strips;
    }
}

void RastNode::Render()
{
    RenderInputs();
    // Set at the end of a draw, so further calls do not draw again until it is cleared.
    if (renderFlag)
        return;
    GenerateLocalTime();
    GenerateLocalParams();
    // The input must be finished before its image is sampled by thousands of vertices.
    glFinish();

    const OutputPass pass(texture[0]);
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so writes must be on before the depth buffer is cleared.
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Without a usable program the output is still cleared to opaque black.
    if (programReady) {
        glUseProgram(ObjProg.id);
        // Looked up each frame because a shader step can change the program; -1, when the shader
        // has no active "vertex", skips the drawing below.
        attribLoc_vertex = glGetAttribLocation(ObjProg.id, "vertex");
        Plan();
        SetStandardUniforms(0.0f);
        glUniformMatrix4fv(Loc("MVP"), 1, GL_FALSE, glm::value_ptr(frame.mvp));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, InputTextureId(0));
        glLineWidth(frame.lineWidth);
        glDisable(GL_BLEND);
        if (attribLoc_vertex >= 0) {
            glBindBuffer(GL_ARRAY_BUFFER, RastMeshVertexBuffer);
            // The null pointer is an offset into the buffer bound just above, so the bind must
            // come first; 16 bytes is one vertex of four floats.
            glVertexAttribPointer(static_cast<GLuint>(attribLoc_vertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            glEnableVertexAttribArray(static_cast<GLuint>(attribLoc_vertex));
            const int mode = I(kLineMode);
            if (mode != 1)
                DrawPass(0);
            if (mode > 0)
                DrawPass(1);
        }
    }
    // With the test off nothing writes depth; the mask goes back to GL's default so the
    // other nodes' depth clears still clear.
    glDisable(GL_DEPTH_TEST);
    renderFlag = 1;
}

// =========================================================================== files

void RastNode::StepFrag(Step step)
{
    // The slot is tested inside the posted job, so the test and the step see the files as they are
    // when it runs.
    NM->RunOnMain([this, step] {
        if (FileSet(0))
            LoadNewFragShaderi(0, StepPath(0, step));
    });
}

void RastNode::StepVert(Step step)
{
    NM->RunOnMain([this, step] {
        if (FileSet(1))
            LoadNewVertShaderi(1, StepPath(1, step));
    });
}

void RastNode::StepBoth(Step step)
{
    NM->RunOnMain([this, step] {
        if (!FileSet(0) || !FileSet(1))
            return;
        // Both paths are worked out before either shader is loaded, and the pair goes in through
        // one call. With either slot unset, neither shader changes.
        const std::string vert = StepPath(1, step);
        const std::string frag = StepPath(0, step);
        LoadNewVertAndFragShaderi(1, 0, vert, frag);
    });
}

void RastNode::Previous() { StepBoth(Step::Previous); }
void RastNode::Next() { StepBoth(Step::Next); }
void RastNode::Random() { StepBoth(Step::Random); }
void RastNode::Last() { StepBoth(Step::Last); }
void RastNode::PreviousFrag() { StepFrag(Step::Previous); }
void RastNode::NextFrag() { StepFrag(Step::Next); }
void RastNode::RandomFrag() { StepFrag(Step::Random); }
void RastNode::LastFrag() { StepFrag(Step::Last); }
void RastNode::PreviousVert() { StepVert(Step::Previous); }
void RastNode::NextVert() { StepVert(Step::Next); }
void RastNode::RandomVert() { StepVert(Step::Random); }
void RastNode::LastVert() { StepVert(Step::Last); }

void RastNode::RegisterEvents()
{
    if (!E)
        return;
    static const ActionRow<RastNode> rows[] = {
        {"_Previous", "Prev", "Previous All Files", &RastNode::Previous},
        {"_Next", "Next", "Next All Files", &RastNode::Next},
        {"_Random", "Rand", "Random All Files", &RastNode::Random},
        {"_Last", "Last", "Last All Files", &RastNode::Last},
        {"_FragPrevious", "Prev", "Previous FRAG Shader", &RastNode::PreviousFrag},
        {"_FragNext", "Next", "Next FRAG Shader", &RastNode::NextFrag},
        {"_FragRandom", "Rand", "Random FRAG Shader", &RastNode::RandomFrag},
        {"_FragLast", "Last", "Last FRAG Shader", &RastNode::LastFrag},
        {"_VertPrevious", "Prev", "Previous VERT Shader", &RastNode::PreviousVert},
        {"_VertNext", "Next", "Next VERT Shader", &RastNode::NextVert},
        {"_VertRandom", "Rand", "Random VERT Shader", &RastNode::RandomVert},
        {"_VertLast", "Last", "Last VERT Shader", &RastNode::LastVert},
    };
    RegisterActions(this, rows);
}
