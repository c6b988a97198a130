// The raster lines node "RAST": scan lines over its input image, drawn as line strips by its
// own vertex and fragment shaders (file set 1: VERT, file set 0: FRAG) and placed in 3D by a
// model-view-projection matrix built from its parameters.
//
// The line buffer holds one vertex per output column, vertex i = (i / W, 0, 0, 1); a strip of
// n points draws vertices 0 .. n - 1 and the vertex shader decides where they go, from
// "iparams" = (strip index, lines, points, direction 0 horizontal / 1 vertical), "fparams" =
// (parameter 0, parameter 1, lines, points) and the input image on "tex". Each pass draws
// lines + 1 strips: "Line Mode" "Horiz" the horizontal pass, "Vert" the vertical one, "Both"
// horizontal first, then vertical, with the depth test on (less-than), so where strips cross
// the one drawn first stays.
//
// Counts: "line spacing" x 240 and "line points" x 120 through hysteresis filters (dead band
// 0.75), then held to 3 .. W: never fewer than 3, never more points than the buffer holds and
// never more strips than columns, whatever range a preset gives the parameters.
// Line width: "line width" x 5, at least 1 (GL refuses 0 and would keep another node's width).
//
// Matrix: R from the quaternion of the Euler angles (("rotate x" - 0.5) x -pi + automatic
// rotation, ("rotate y" - 0.5) x pi, automatic rotation about the axis "Autorot Dir" names);
// "Ortho": orthographic -1..1, z offset -4.5, base scale 0.7; "Pers": perspective (fov
// pi/2 + 0.01, 4:3, 0.1..100), z offset -0.5, base scale 1.3; the eye at (0, 0, 1) looking
// at the origin. "scale" 0.5 keeps the base scale, 1 adds 8, 0 leaves a fifth. The automatic
// rotation advances ("autorot" - 0.5) x 0.1 rad per drawn frame and returns to 0 inside the
// dead band 0.49..0.51.
//
// Threads: everything on the main thread; the file steps are queued there.
#pragma once

#include "graph/MediaNode.h"
#include "modulation/Hysteresis.h"

#include <glm/mat4x4.hpp>

#include <vector>

class RastNode : public MediaNode {
public:
    // Float parameters with fixed names (0 and 1 are named by the shaders).
    enum {
        kLineWidth = 2,
        kLineSpacing,
        kLinePoints,
        kRotateX,
        kRotateY,
        kScale,
        kPositionX,
        kPositionY,
        kPositionZ,
        kAutorot,
    };
    // Int settings.
    enum { kPerspectiveMode = 0, kLineMode, kAutorotDir };

    // What the last drawn frame used.
    struct FrameState {
        int lines = 0;         // strips per pass = lines + 1
        int points = 0;        // vertices per strip
        int strips = 0;        // strips drawn in the frame
        float lineWidth = 0;   // GL line width
        float baseScale = 0;   // 0.7 ortho, 1.3 perspective
        float scale = 0;       // after "scale"
        float zOffset = 0;     // -4.5 ortho, -0.5 perspective
        glm::mat4 mvp{1.0f};
    };

    int vertexDataSize = 0;
    GLuint RastMeshVertexBuffer = 0;
    std::vector<float> v;
    Hysteresis h_lines{240, 1, 0.75f};
    Hysteresis v_points{120, 1, 0.75f};
    float arot_acc = 0;
    FrameState frame;

    RastNode(const std::string& name, NodeMaster* master);
    ~RastNode() override;

    void Render() override;
    void RegisterEvents() override;

    // Both lists (VERT first, then FRAG), linked once.
    void Previous();
    void Next();
    void Random();
    void Last();
    void PreviousFrag();
    void NextFrag();
    void RandomFrag();
    void LastFrag();
    void PreviousVert();
    void NextVert();
    void RandomVert();
    void LastVert();

    // The scale after "scale" value k around a base scale.
    static float ScaleOf(float base, float k);
    // The GL line width for a "line width" value.
    static float LineWidthOf(float value);

private:
    int Columns() const { return vertexDataSize / 4; }
    float F(int index) const;
    int I(int index) const;
    void Plan();
    void DrawPass(int direction);

    // The path of a step in file set `set`, or "" when the node has no such set.
    void StepFrag(Step step);
    void StepVert(Step step);
    void StepBoth(Step step);
};
