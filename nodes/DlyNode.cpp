/*
 * Turns one input into a short history that a shader can look back into. Render advances the ring
 * position, lets CopyPass store the live input there, and then derives both taps and draws the
 * main pass, so a tap of 1 already shows the current frame. TapOf and RingTexture carry a
 * parameter value to a texture index. The two copy loaders end in RelinkCopy, which renews the
 * copy program, its uniform table and its vertex attribute together.
 */
#include "nodes/DlyNode.h"

#include "graph/NodeMaster.h"

#include <cmath>
#include <cstdio>

DlyNode::DlyNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    // These keys are the whole table: updateUniformLocationsCpy refreshes existing entries and
    // adds none, so a uniform left out here would stay at -1 in CpyLoc.
    for (const char* u : {"tex", "offset", "scale", "tres", "fparams", "iparams", "ftime", "itime"})
        uniformLoc_mapCpy[u] = -1;
    // The ring, black until written.
    CreateAdditionalTextures(kRing, NM->screenWidth, NM->screenHeight);
    {
        // Only the shader names parameter 0; the taps keep their own names.
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        for (int k = 1; k <= 2; ++k) {
            fParamsNameMapping.erase(std::to_string(k));
            fParamsLockedNames[k] = 1;
        }
        fParamsNames[1] = "Tap 1";
        fParamsNames[2] = "Tap 2";
    }
    fileTypeRegister["CVERT"] = [this](const std::string& path) { return LoadCpyVertShader(path); };
    fileTypeRegister["CFRAG"] = [this](const std::string& path) { return LoadCpyFragShader(path); };
}

// =========================================================================== copy program

namespace {

// The compiler's log on one line.
std::string OneLine(std::string text)
{
    // Line breaks become spaces and trailing ones are dropped, so "a\nb\n" prints as "a b".
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

int DlyNode::LoadCpyVertShader(const std::string& path)
{
    const std::string unread = CpyVS.LoadVertexShader(path);
    if (!unread.empty())
        std::fprintf(stderr, "lumagen: %s: copy vertex shader %s could not be read\n", nodeName.c_str(),
                     unread.c_str());
    // Relinks even after a failed read, so the cached locations always follow the program's
    // present state.
    RelinkCopy();
    return 0;
}

int DlyNode::LoadCpyFragShader(const std::string& path)
{
    const std::string unread = CpyFS.LoadFragmentShader(path);
    if (!unread.empty())
        std::fprintf(stderr, "lumagen: %s: copy fragment shader %s could not be read\n", nodeName.c_str(),
                     unread.c_str());
    RelinkCopy();
    return 0;
}

void DlyNode::RelinkCopy()
{
    // The program must be created first, because the locations below belong to this link and are
    // looked up through its id.
    const std::string err = CpyProg.Create(CpyVS, CpyFS);
    if (!err.empty())
        std::fprintf(stderr, "lumagen: %s: copy program: %s: %s\n", nodeName.c_str(), err.c_str(),
                     OneLine(CpyProg.infoLog).c_str());
    updateUniformLocationsCpy();
    CpyattribLoc_vertex = CpyProg.Linked() ? glGetAttribLocation(CpyProg.id, "vertex") : -1;
}

void DlyNode::updateUniformLocationsCpy()
{
    // Without a linked program every entry falls back to -1, a location that glUniform calls
    // silently ignore.
    const bool linked = CpyProg.Linked();
    for (auto& kv : uniformLoc_mapCpy)
        kv.second = linked ? glGetUniformLocation(CpyProg.id, kv.first.c_str()) : -1;
}

GLint DlyNode::CpyLoc(const char* name) const
{
    auto it = uniformLoc_mapCpy.find(name);
    return it == uniformLoc_mapCpy.end() ? -1 : it->second;
}

// =========================================================================== taps

int DlyNode::TapOf(float value)
{
    // For example, 0.12 gives 2.4 and therefore tap 2; values below 0.05 give tap 0.
    double t = static_cast<double>(value) * kRing;
    if (!(t > 0))  // also NaN
        return 0;
    // The clamp comes before the cast, since converting a double too large for int is undefined;
    // infinity ends as tap 20.
    if (t > kRing)
        t = kRing;
    return static_cast<int>(t);
}

int DlyNode::RingTexture(int tap, int current)
{
    if (tap <= 0)
        return 1;
    // With current 1 and tap 3 the slot is -1, wraps to 19 and yields texture 20. One addition is
    // enough: the lowest value, current 0 with tap 20, is -19 and becomes slot 1, the oldest
    // image.
    int slot = current - (tap - 1);
    if (slot < 0)
        slot += kRing;
    return slot + 1;
}

std::array<int, 4> DlyNode::IParams()
{
    return {tap1, tap2, currentFrame, frameDepth};
}

// =========================================================================== render

void DlyNode::CopyPass()
{
    GLTexture& slot = texture[currentFrame + 1];
    // Target and viewport are set before the check below, so the black clear also lands in this
    // slot.
    glBindFramebuffer(GL_FRAMEBUFFER, slot.framebufferId);
    glViewport(0, 0, slot.width, slot.height);
    if (!CpyProg.Linked() || CpyattribLoc_vertex < 0 || NM->quadBuffer == 0) {
        // No copy program: the slot holds black, never undefined memory.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glUseProgram(CpyProg.id);
    glUniform2f(CpyLoc("offset"), -1.0f, -1.0f);
    glUniform2f(CpyLoc("scale"), 2.0f, 2.0f);
    glUniform2f(CpyLoc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight));
    float p[3] = {0, 0, 0};
    // Parameters that do not exist are sent as 0; the fourth component is the accumulator.
    for (int i = 0; i < 3 && i < static_cast<int>(local_fParams.size()); ++i)
        p[i] = local_fParams[i];
    glUniform4f(CpyLoc("fparams"), p[0], p[1], p[2], accumulator);
    glUniform4i(CpyLoc("iparams"), 0, 0, 0, 0);
    glUniform1f(CpyLoc("ftime"), local_fTime);
    glUniform1i(CpyLoc("itime"), local_iTime);
    glUniform1i(CpyLoc("tex"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, NM->quadBuffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, InputTextureId(0));
    // The null pointer is an offset into the bound quadBuffer, so the buffer must be bound first;
    // 16 bytes are four floats per vertex.
    glVertexAttribPointer(static_cast<GLuint>(CpyattribLoc_vertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(CpyattribLoc_vertex));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void DlyNode::Render()
{
    RenderInputs();
    // Leaving here when the node is already drawn keeps a second pull from advancing the ring
    // again.
    if (renderFlag)
        return;
    GenerateLocalTime();
    GenerateLocalParams();

    // The position moves before the copy, so the first drawn frame fills slot 1 and slot 0 is
    // reached on the twentieth.
    currentFrame = currentFrame + 1 >= kRing ? 0 : currentFrame + 1;
    if (frameDepth < kRing)
        ++frameDepth;
    CopyPass();

    {
        std::lock_guard<std::recursive_mutex> g(paramsMtx);
        tap1 = local_fParams.size() > 1 ? TapOf(local_fParams[1]) : 0;
        tap2 = local_fParams.size() > 2 ? TapOf(local_fParams[2]) : 0;
    }
    // The input was already copied above, so the history keeps growing while the main program is
    // not ready.
    if (!programReady) {
        ClearOutput();
        renderFlag = 1;
        return;
    }
    BeginPass(texture[0].framebufferId, texture[0].width, texture[0].height);
    SetStandardUniforms(accumulator);
    SetExtraUniforms();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, InputTextureId(0));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture[RingTexture(tap1, currentFrame)].id);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, texture[RingTexture(tap2, currentFrame)].id);
    // Unit 0 is made active again so that the unbind after the draw does not act on tap 2's unit.
    glActiveTexture(GL_TEXTURE0);
    DrawQuad();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    renderFlag = 1;
}
