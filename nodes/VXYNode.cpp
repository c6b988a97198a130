/*
 * Draws the latest block of audio samples as one line strip into the node's own texture. The
 * constructor fills the GL buffers once; after that each frame copies the hardware's samples under
 * the audio lock, measures how quiet they are, adds the idle figure to the copy and uploads it.
 * The weight measured there then decides whether extra scaled copies of the strip are drawn and
 * how far they spread. Time and parameters have to be evaluated before the upload and the draw,
 * which read them.
 */
#include "nodes/VXYNode.h"

#include "graph/IdleTrace.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "platform/Threads.h"

#include <algorithm>
#include <vector>

namespace {

constexpr GLsizeiptr kTraceBytes = VXYNode::kVertices * 4 * sizeof(float);

}  // namespace

VXYNode::VXYNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    for (int i = 0; i < kVertices; ++i)
        indexArray[i] = static_cast<float>(i);
    glGenBuffers(1, &VXYMeshIndexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, VXYMeshIndexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(indexArray), indexArray.data(), GL_DYNAMIC_DRAW);
    std::array<float, kVertices> ribbonIndex{};
    // Runs from 1023 x 0.75 = 767.25 at the first vertex to 1023 at the last, so no ribbon vertex
    // carries an index from the older three quarters.
    for (int i = 0; i < kVertices; ++i)
        ribbonIndex[i] = static_cast<float>(kVertices - 1) * (0.75f + 0.25f * static_cast<float>(i) / (kVertices - 1));
    glGenBuffers(1, &VXYRibbonIndexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, VXYRibbonIndexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(ribbonIndex), ribbonIndex.data(), GL_STATIC_DRAW);
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, lineWidthRange);
    // Until the first upload the trace is silence: every sample at the middle.
    std::vector<float> silence(static_cast<size_t>(kVertices) * 4);
    for (int i = 0; i < kVertices; ++i) {
        silence[4 * i + 0] = 0.5f;
        silence[4 * i + 1] = 0.5f;
        silence[4 * i + 3] = 1.0f;
    }
    glGenBuffers(1, &VXYMeshVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, VXYMeshVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, kTraceBytes, silence.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    int idx = AddIParams("Line Width", nodeName);
    AddIParamsEnumSettingRange(idx, 2, 10);
    idx = AddIParams("Line Spread", nodeName);
    AddIParamsEnumSettingRange(idx, 2, 5);
}

VXYNode::~VXYNode()
{
    glDeleteBuffers(1, &VXYMeshVertexBuffer);
    glDeleteBuffers(1, &VXYMeshIndexBuffer);
    glDeleteBuffers(1, &VXYRibbonIndexBuffer);
}

// Turns a setting's evaluated index into its label: with 2..10, index 3 gives 5, index 12 is held
// to 8 and gives 10. A setting not yet in the list counts as index 0, the first label.
int VXYNode::Label(int setting, int first, int last) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    const int index = setting < static_cast<int>(local_iParams.size()) ? local_iParams[setting] : 0;
    return std::clamp(index, 0, last - first) + first;
}

int VXYNode::LineWidthLabel() const { return Label(kLineWidth, 2, 10); }
int VXYNode::LineSpreadLabel() const { return Label(kLineSpread, 2, 5); }

void VXYNode::UploadTrace()
{
    // Without hardware the buffer and idleWeight keep their last contents, at first the
    // constructor's silence and 0.
    PanelHardware* hw = NM->HW;
    if (!hw)
        return;
    static_assert(sizeof(hw->vXYArray) == kTraceBytes, "one block of 1024 (x, y, z, w) vertices");
    {
        // Only the copy runs under the lock, so the audio thread never waits for the GL work
        // below.
        PiLockGuard audio(1);
        std::copy(std::begin(hw->vXYArray), std::end(hw->vXYArray), trace.begin());
    }
    // Weighed before the figure is added, otherwise the figure itself would count as sound.
    idleWeight = IdleTrace::Weight(trace.data(), kVertices);
    IdleTrace::Add(trace.data(), kVertices, static_cast<float>(local_iTime) + local_fTime, idleWeight);
    glBindBuffer(GL_ARRAY_BUFFER, VXYMeshVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, kTraceBytes, trace.data(), GL_DYNAMIC_DRAW);
}

void VXYNode::DrawRibbon()
{
    if (idleWeight <= 0.0f)
        return;
    // One thin strip of a still figure reads as a faint line on a monitor across the room;
    // ten copies spread around it (a few percent of its size each way) make a ribbon that
    // shows at once, and a feedback loop that follows has a bright trail to carry.
    if (attribLoc_index >= 0) {
        // Only the index is pointed elsewhere: its array is already enabled by Render, and the
        // vertex attribute keeps the trace buffer it was given there.
        glBindBuffer(GL_ARRAY_BUFFER, VXYRibbonIndexBuffer);
        glVertexAttribPointer(static_cast<GLuint>(attribLoc_index), 1, GL_FLOAT, GL_FALSE, 4, nullptr);
    }
    const GLint offset = Loc("offset"), scale = Loc("scale");
    // The copies are drawn a little wider than the trace, within what GL draws.
    const float width = static_cast<float>(LineWidthLabel()) + 3.0f * idleWeight;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    glLineWidth(std::clamp(width, lineWidthRange[0], std::max(lineWidthRange[0], lineWidthRange[1])));
    // At weight 1, k runs from 0.8 to 1.2 in steps of 0.04. For k = 1.2 a sample at 0.5 gives 0.5
    // x 2.4 - 1.2 = 0, so the middle stays put. Step 0 is the size Render has already drawn.
    for (int j = -5; j <= 5; ++j) {
        if (j == 0)
            continue;
        // The standard uniforms map 0..1 onto -1..1; a copy k times the size about the middle.
        const float k = 1.0f + idleWeight * 0.04f * static_cast<float>(j);
        glUniform2f(scale, 2.0f * k, 2.0f * k);
        glUniform2f(offset, -k, -k);
        glDrawArrays(GL_LINE_STRIP, 0, kVertices);
    }
    // Uniforms stay with the program and the line width with the context, so both go back to the
    // plain trace's values.
    glUniform2f(scale, 2.0f, 2.0f);
    glUniform2f(offset, -1.0f, -1.0f);
    glLineWidth(static_cast<float>(LineWidthLabel()));
}

void VXYNode::Render()
{
    RenderInputs();
    // Already drawn: a further call neither clears the texture nor takes a new audio block.
    if (renderFlag)
        return;
    GenerateLocalTime();
    GenerateLocalParams();
    UploadTrace();

    GLTexture& out = texture[0];
    glBindFramebuffer(GL_FRAMEBUFFER, out.framebufferId);
    glViewport(0, 0, out.width, out.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // With no program the output is plain black and still counts as drawn; the unbind undoes the
    // binding UploadTrace left.
    if (!programReady) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        renderFlag = 1;
        return;
    }
    glUseProgram(ObjProg.id);
    SetStandardUniforms(0.0f);
    SetExtraUniforms();

    // Asked again each frame, so the locations belong to whichever program is in use now.
    attribLoc_vertex = glGetAttribLocation(ObjProg.id, "vertex");
    attribLoc_index = glGetAttribLocation(ObjProg.id, "index");
    if (attribLoc_vertex >= 0) {
        glBindBuffer(GL_ARRAY_BUFFER, VXYMeshVertexBuffer);
        glVertexAttribPointer(static_cast<GLuint>(attribLoc_vertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(attribLoc_vertex));
    }
    if (attribLoc_index >= 0) {
        glBindBuffer(GL_ARRAY_BUFFER, VXYMeshIndexBuffer);
        glVertexAttribPointer(static_cast<GLuint>(attribLoc_index), 1, GL_FLOAT, GL_FALSE, 4, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(attribLoc_index));
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(static_cast<float>(LineWidthLabel()));
    if (attribLoc_vertex >= 0) {
        glDrawArrays(GL_LINE_STRIP, 0, kVertices);
        DrawRibbon();
    }
    // Other programs may use the index's location for nothing: leave no array enabled there.
    if (attribLoc_index >= 0 && attribLoc_index != attribLoc_vertex)
        glDisableVertexAttribArray(static_cast<GLuint>(attribLoc_index));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    renderFlag = 1;
    glDisable(GL_BLEND);
}
