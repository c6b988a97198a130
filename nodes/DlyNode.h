// The delay node "DLY1": keeps the last 20 images of its input in a ring of textures and
// hands its shader the live input and two of them, chosen by "Tap 1" and "Tap 2".
//
// Each drawn frame makes two passes: the copy pass writes the input into the next ring slot
// with the fixed copy program (file types "CVERT" and "CFRAG", loaded once at start-up), then
// the main pass draws the user's fragment shader with the live input on "tex", tap 1's slot
// on "tex2" and tap 2's on "tex3", and "iparams" = (tap 1, tap 2, currentFrame, frameDepth).
//
// Textures: 0 the output, 1..20 the ring (slot s is texture s + 1), black at start-up.
// A tap t of 1..20 is the image copied t - 1 passes ago (1: this pass); 0 binds slot 0. A tap
// parameter is clamped to 0..1 before it becomes a tap, so "iparams" names the slot bound.
// The ring advances only in frames the node draws; a node-set change keeps it.
//
// Threads: as every media node (graph/MediaNode.h): everything here runs on the main thread.
#pragma once

#include "graph/MediaNode.h"

#include <map>
#include <string>

class DlyNode : public MediaNode {
public:
    static constexpr int kRing = 20;

    int currentFrame = 0;  // ring slot written by the last pass, 0..19
    int frameDepth = 0;    // ring slots holding an image, 0..20

    GLShader CpyFS;
    GLShader CpyVS;
    GLProgram CpyProg;
    std::map<std::string, GLint> uniformLoc_mapCpy;
    GLint CpyattribLoc_vertex = -1;

    DlyNode(const std::string& name, NodeMaster* master);

    void Render() override;

    // Fixed-file loaders of the copy program; always 0. A file that cannot be read or a
    // program that does not link prints one line on stderr; the copy pass then clears its
    // slot to black.
    int LoadCpyVertShader(const std::string& path);
    int LoadCpyFragShader(const std::string& path);
    void updateUniformLocationsCpy();

    // The tap a parameter value selects: value x 20, clamped to 0..20 (NaN: 0), truncated.
    static int TapOf(float value);
    // The texture index bound for tap t given the slot written last.
    static int RingTexture(int tap, int currentFrame);

protected:
    std::array<int, 4> IParams() override;

private:
    int tap1 = 0;
    int tap2 = 0;

    void RelinkCopy();
    void CopyPass();
    GLint CpyLoc(const char* name) const;
};
