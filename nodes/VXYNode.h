// The vector XY node "VXY": the stereo audio input as a vector-scope trace. The 1024 sample
// pairs of the latest audio block (the hardware layer's vXYArray: x = left, y = right, both
// 0..1 with 0.5 for silence, z = 0, w = 1) are joined in sample order into one line strip
// drawn over opaque black with blending (source alpha, one minus source alpha).
//
// The vertex shader (the type's fixed file) maps the samples onto the screen; it also gets
// the attribute "index" (0.0 .. 1023.0, the sample's place in the block, uploaded once) and
// "iparams" = ("Line Width" label 2..10, "Line Spread" label 2..5, 0, 0). The GL line width
// is the "Line Width" label. A modulated setting outside its choices is held to the nearest
// one, so the width is never refused by GL and the shader sees what was drawn.
//
// An attribute the program does not declare is never pointed at: its location is -1.
//
// Threads: Render on the main thread; the audio thread writes vXYArray under wiringPi lock 1,
// which the node holds only for the buffer upload, so a trace is always one whole block.
#pragma once

#include "graph/MediaNode.h"

#include <array>

class VXYNode : public MediaNode {
public:
    static constexpr int kVertices = 1024;
    enum { kLineWidth = 0, kLineSpread = 1 };

    GLuint VXYMeshVertexBuffer = 0;
    std::array<float, kVertices> indexArray{};
    GLuint VXYMeshIndexBuffer = 0;
    GLint attribLoc_index = -1;
    // The block as uploaded: the capture's samples with the quiet figure added (main thread).
    std::array<float, kVertices * 4> trace{};
    // How much of the quiet figure the block holds (1 silence .. 0 sound), and the ages its
    // ribbon is drawn with: the newest quarter of a block's, so every shader draws it bright.
    float idleWeight = 0.0f;
    GLuint VXYRibbonIndexBuffer = 0;
    GLfloat lineWidthRange[2] = {1.0f, 1.0f};  // what GL draws, asked once

    VXYNode(const std::string& name, NodeMaster* master);
    ~VXYNode() override;

    void Render() override;

    // The labels of the evaluated settings, held to their choices: "Line Width" 2..10,
    // "Line Spread" 2..5.
    int LineWidthLabel() const;
    int LineSpreadLabel() const;

protected:
    std::array<int, 4> IParams() override { return {LineWidthLabel(), LineSpreadLabel(), 0, 0}; }

private:
    void UploadTrace();
    // With a quiet input: copies of the strip a little larger and smaller around the middle,
    // closing in on it as the sound grows (none once sound has taken over).
    void DrawRibbon();
    int Label(int setting, int first, int last) const;
};
