// The 3D object node's render pass: the background, the matrix, the automatic rotation, the
// draw window and the three surface modes.
#include "nodes/G3DNode.h"

#include "graph/NodeMaster.h"
#include "nodes/OutputPass.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

// Draws a mesh over a background into texture[0] once per frame. Render copies the parameters
// under a lock, advances the rotation accumulators, draws the background, then sets up the
// object's program, matrix and textures and hands over to ObjectPasses. That method turns range
// and offset into a window of triangles, which DrawMesh maps onto the mesh's chunks. The passes
// share OpenGL state: the object starts with depth testing off, and StartDepthPass switches it on
// where needed. The pure functions touch no OpenGL state, so they can be checked without a
// context.
constexpr double kHalfTurn = 3.14159265358979323846;

// Floats per corner in the position, texture and normal buffers.
constexpr int kComponents[3] = {4, 2, 4};

// Depth testing for one object pass over a cleared depth buffer. The test is set here
// rather than inherited from whichever pass ran before.
void StartDepthPass()
{
    glEnable(GL_DEPTH_TEST);
    // Has to come before the clear: glClear leaves the depth buffer untouched while the depth mask
    // is off, and Render turns it off before the background.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glClear(GL_DEPTH_BUFFER_BIT);
}

}  // namespace

// =========================================================================== pure parts

G3DNode::Window G3DNode::DrawWindow(int faces, float range, float offset)
{
    if (faces <= 0)
        return {};
    // std::clamp passes a NaN through, and converting NaN to int is undefined, so non-finite
    // values are replaced first: a full range, a zero offset.
    if (!std::isfinite(range))
        range = 1.0f;
    if (!std::isfinite(offset))
        offset = 0.0f;
    range = std::clamp(range, 0.0f, 1.0f);
    offset = std::clamp(offset, 0.0f, 1.0f);
    if (range >= 1.0f)
        return {0, faces};
    // Both products truncate. With 100 faces, range 0.25 and offset 0.5, count is 25 and first is
    // 75 * 0.5 = 37, so faces 37 to 61 are drawn. A small range over few faces can give a count of
    // 0.
    const int count = static_cast<int>(static_cast<float>(faces) * range);
    const int first = static_cast<int>(static_cast<float>(faces - count) * offset);
    // Large face counts are rounded when held in a float, so the clamp keeps first + count within
    // the mesh.
    return {std::clamp(first, 0, faces - count), count};
}

float G3DNode::AdvanceRotation(float accum, float speed)
{
    if (speed == 0.5f)
        return accum;
    // The step is taken in double precision from the single-precision 0.1 (a little above
    // 0.1) and added in single precision.
    const float step = static_cast<float>(static_cast<double>(speed - 0.5f) * static_cast<double>(0.1f));
    // fmod keeps the sign of its first argument, so backward rotation stays between -2 and 0
    // instead of wrapping to positive values.
    float a = std::fmod(accum + step, 2.0f);
    if (!std::isfinite(a))
        a = 0.0f;
    return a;
}

glm::mat4 G3DNode::ModelViewProjection(const float* p, const std::array<float, 3>& accum, int perspectiveMode)
{
    // A setting of 0.5 means no fixed rotation. At 0.75, X and Z turn by -90 degrees and Y by +90;
    // the accumulated half turns are added with the same sign on all three axes.
    auto angle = [](float v, double turn, float acc) {
        return static_cast<float>(static_cast<double>(v - 0.5f) * turn + static_cast<double>(acc) * kHalfTurn);
    };
    const float ax = angle(p[kRotateX], -2.0 * kHalfTurn, accum[0]);
    const float ay = angle(p[kRotateY], 2.0 * kHalfTurn, accum[1]);
    const float az = angle(p[kRotateZ], -2.0 * kHalfTurn, accum[2]);

    // The added 0.01 keeps the field of view above zero when the setting is 0, where the
    // projection would divide by zero. Any mode other than 1 is orthographic.
    const glm::mat4 projection = perspectiveMode == 1
                                     ? glm::perspective(p[kPersAngle] * 3.1415927f + 0.01f, 1.3333334f, 0.1f, 100.0f)
                                     : glm::ortho(-2.0f, 2.0f, -2.0f, 2.0f, 0.0f, 10.0f);
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 1), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    // The calls multiply from the right, so a vertex meets them in reverse: position, scale, Z, Y,
    // X rotation, then the shift back. The position offset is therefore scaled and rotated too,
    // and an off-centre object swings around the origin.
    glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -0.5f));
    model = glm::rotate(model, ax, glm::vec3(1, 0, 0));
    model = glm::rotate(model, ay, glm::vec3(0, 1, 0));
    model = glm::rotate(model, az, glm::vec3(0, 0, 1));
    model = glm::scale(model, glm::vec3(2.0f * p[kScaleX], 2.0f * p[kScaleY], 2.0f * p[kScaleZ]));
    model = glm::translate(model, glm::vec3(4.0f * (p[kPositionX] - 0.5f), 4.0f * (p[kPositionY] - 0.5f),
                                            4.0f * (p[kPositionZ] - 0.5f)));
    return projection * view * model;
}

std::array<float, 3> G3DNode::BackgroundColour(int color)
{
    switch (color) {
    case 1: return {1, 0, 0};
    case 2: return {0, 1, 0};
    case 3: return {0, 0, 1};
    case 4: return {0.5f, 0.5f, 0.5f};
    case 5: return {1, 1, 1};
    default: return {0, 0, 0};
    }
}

// =========================================================================== the pass

void G3DNode::Render()
{
    RenderInputs();
    // The flag is set at the end of this method, so a repeated call while it is still set neither
    // redraws nor advances the rotation again.
    if (renderFlag)
        return;
    // A parse finished since the last frame: its upload is this frame's only wait.
    FinishObjectLoad();
    GenerateLocalTime();
    GenerateLocalParams();

    // Zeros stand in for settings the local lists do not hold, as the copy loops stop at the
    // shorter length.
    float p[kFParamCount] = {};
    int iv[kIParamCount] = {};
    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        for (int i = 0; i < kFParamCount && i < static_cast<int>(local_fParams.size()); ++i)
            p[i] = local_fParams[i];
        for (int i = 0; i < kIParamCount && i < static_cast<int>(local_iParams.size()); ++i)
            iv[i] = local_iParams[i];
    }
    // Advanced even when the program is not ready, so the automatic rotation keeps running while
    // nothing is drawn.
    arotx_accum = AdvanceRotation(arotx_accum, p[kAutoRotateX]);
    aroty_accum = AdvanceRotation(aroty_accum, p[kAutoRotateY]);
    arotz_accum = AdvanceRotation(arotz_accum, p[kAutoRotateZ]);

    const int bgMode = iv[kBackgroundMode];
    const std::array<float, 3> colour = bgMode == 1 ? BackgroundColour(iv[kColor]) : std::array<float, 3>{0, 0, 0};

    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glClearDepthf(1.0f);
    const OutputPass pass(texture[0]);
    BackgroundPass(bgMode, colour);

    if (programReady) {
        if (iv[kBlendMode] == 1) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBlendEquation(GL_FUNC_ADD);
        }
        glUseProgram(ObjProg.id);
        // The shaders may have changed since the last frame; the lookups cost more than the
        // draw of a small mesh, so they run only after a link.
        if (attribLinks != ProgramLinks()) {
            attribLinks = ProgramLinks();
            attribLoc_vertex = glGetAttribLocation(ObjProg.id, "vertex");
            attribLoc_textureCoord = glGetAttribLocation(ObjProg.id, "textureCoord");
            attribLoc_normal = glGetAttribLocation(ObjProg.id, "normal");
        }

        const glm::mat4 mvp =
            ModelViewProjection(p, {arotx_accum, aroty_accum, arotz_accum}, iv[kPerspectiveMode]);
        glUniformMatrix4fv(Loc("MVP"), 1, GL_FALSE, glm::value_ptr(mvp));
        // Kept in members because ObjectPasses calls SetObjectUniforms again for the edges,
        // without access to p.
        objectParams[0] = p[0];
        objectParams[1] = p[1];
        SetObjectUniforms(1.0f);
        // Unit 1 is bound first so that unit 0 is the active one afterwards.
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, InputTextureId(1));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, InputTextureId(0));

        ObjectPasses(iv[kSurfaceMode], iv[kSurfaceType], iv[kLineWidth], p[kDrawRange], p[kDrawOffset]);
        glDisable(GL_BLEND);
    }

    // Back to the state every other pass expects.
    glDepthMask(GL_TRUE);
    glLineWidth(1.0f);
    renderFlag = 1;
}

void G3DNode::BackgroundPass(int mode, const std::array<float, 3>& colour)
{
    // Set before the load, so a program that fails to load is not tried again on every frame.
    if (!backgroundLoaded) {
        backgroundLoaded = true;
        LoadBackgroundProgram();
    }
    if (!ObjProgPT.Linked() || attribLocPT_vertex < 0 || NM->quadBuffer == 0) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glUseProgram(ObjProgPT.id);
    glUniform2f(PTLoc("offset"), -1.0f, -1.0f);
    glUniform2f(PTLoc("scale"), 2.0f, 2.0f);
    glUniform2f(PTLoc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight));
    glUniform4f(PTLoc("fparams"), colour[0], colour[1], colour[2], 0.0f);
    glUniform4i(PTLoc("iparams"), mode, 0, 0, 0);
    glUniform1i(PTLoc("tex"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, NM->quadBuffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mode == 0 ? InputTextureId(0) : mode == 2 ? InputTextureId(1) : 0);
    const GLuint loc = static_cast<GLuint>(attribLocPT_vertex);
    // The null pointer is a byte offset into the buffer bound above, so the quad must be bound
    // before this call.
    glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(loc);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Left on, it would point into the quad while the object draws thousands of corners.
    glDisableVertexAttribArray(loc);
}

// Writes to the program in use, so ObjProg must be current. edgeMark is 1.0 for the faces and for
// edges drawn alone, 1.5 for edges drawn over faces.
void G3DNode::SetObjectUniforms(float edgeMark)
{
    glUniform2f(Loc("offset"), -1.0f, -1.0f);
    glUniform2f(Loc("scale"), 2.0f, 2.0f);
    glUniform2f(Loc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight));
    glUniform4f(Loc("fparams"), objectParams[0], objectParams[1], edgeMark, 0.0f);
    glUniform1f(Loc("ftime"), local_fTime);
    glUniform1i(Loc("itime"), local_iTime);
    glUniform1i(Loc("tex"), 0);
    glUniform1i(Loc("tex2"), 1);
}

// Starts the attribute pointers at face `first`, so the draw call can begin at vertex 0. For first
// = 10 with 3 corners, positions start at byte 10 * 3 * 16 = 480 and texture coordinates at 240.
// `enabled` records what UnbindMesh has to switch off, with -1 for a skipped attribute.
void G3DNode::BindMesh(const GLuint* buffers, int first, int cornersPerFace, GLint (&enabled)[3])
{
    const GLint locs[3] = {attribLoc_vertex, attribLoc_textureCoord, attribLoc_normal};
    for (int k = 0; k < 3; ++k) {
        enabled[k] = -1;
        // An attribute the shaders do not declare has no location to point.
        if (locs[k] < 0)
            continue;
        const int stride = kComponents[k] * static_cast<int>(sizeof(float));
        const std::uintptr_t offset = static_cast<std::uintptr_t>(first) * cornersPerFace * stride;
        glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
        glVertexAttribPointer(static_cast<GLuint>(locs[k]), kComponents[k], GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
        glEnableVertexAttribArray(static_cast<GLuint>(locs[k]));
        enabled[k] = locs[k];
    }
}

void G3DNode::UnbindMesh(const GLint (&enabled)[3])
{
    for (GLint loc : enabled)
        if (loc >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(loc));
}

// Window and chunks both count triangles, for edges too: three edges of two ends make 6 corners.
// With chunks of 100 and 50 and a window of 30 from 90, the first chunk draws its triangles 90 to
// 99 and the second its first 20.
void G3DNode::DrawMesh(const Window& window, bool edges)
{
    const int corners = edges ? 6 : 3;
    const int end = window.first + window.count;
    int base = 0;
    for (const MeshUpload::Chunk& c : meshChunks) {
        const int from = std::max(window.first, base);
        const int to = std::min(end, base + c.triangles);
        if (from < to) {
            GLint enabled[3];
            // Each chunk holds the face buffers at 0 to 2 and the edge buffers at 3 to 5, in the
            // order position, texture, normal.
            BindMesh(c.buffers + (edges ? 3 : 0), from - base, corners, enabled);
            glDrawArrays(edges ? GL_LINES : GL_TRIANGLES, 0, corners * (to - from));
            UnbindMesh(enabled);
        }
        base += c.triangles;
    }
}

void G3DNode::ObjectPasses(int surfaceMode, int surfaceType, int lineWidth, float range, float offset)
{
    // The size counts floats: three corners of four position floats make 12 per triangle. The edge
    // list has six corners, hence 24 further down.
    const Window tri = DrawWindow(vertexDataSize / 12, range, offset);
    if (surfaceMode == 0 || surfaceMode == 1) {
        switch (surfaceType) {
        case 0:  // "Norm"
            StartDepthPass();
            DrawMesh(tri, false);
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            break;
        case 1:  // "Cull On": back faces culled, counter-clockwise is front
            StartDepthPass();
            glEnable(GL_CULL_FACE);
            DrawMesh(tri, false);
            glDisable(GL_CULL_FACE);
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            break;
        case 2:  // "No Dpth"
            glDisable(GL_CULL_FACE);
            // Depth testing is still off from Render, so later triangles cover earlier ones
            // whatever their distance.
            DrawMesh(tri, false);
            break;
        default:
            break;
        }
    }
    if (surfaceMode <= 0)
        return;

    const Window edges = DrawWindow(vertexDataSizeLines / 24, range, offset);
    // Settings 0 to 9 give widths 1 to 10. Render sets the width back to 1 afterwards.
    glLineWidth(static_cast<float>(std::clamp(lineWidth, 0, 9) + 1));
    if (surfaceMode == 2) {  // "Lines"
        StartDepthPass();
        DrawMesh(edges, true);
        glDisable(GL_DEPTH_TEST);
    } else if (surfaceMode == 1) {  // "S+L": the edges over the faces, marked for the shaders
        // The face pass left depth testing off, so edges on the far side show through as well. The
        // matrix needs no second upload, since uniforms persist in the program.
        SetObjectUniforms(1.5f);
        DrawMesh(edges, true);
    }
}
