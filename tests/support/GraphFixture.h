// A small installation for render-graph tests: a temporary base folder with its own
// file_reference.xml, simple shaders whose pixels are easy to predict, and a node layouts
// file the test writes; plus a node master built on the test display.
//
// Shaders (all GLSL ES 1.00 with the "uv" varying of the default vertex shader):
//   gen/a_params.frag   colour = (fparams.x, fparams.y, fparams.z), labels Red, Green, Blue
//   gen/b_time.frag     colour = (ftime, itime / 10, 0)
//   gen/c_broken.frag   does not compile
//   fixed/default_gen.frag  solid blue (the generators' fallback)
//   fx/invert.frag      1 - tex              fixed/default_fx.frag  tex unchanged
//   mix/default_mix.frag  tex on the left half, tex2 on the right half
//   fixed/out.frag      tex unchanged (OUT)  fixed/render.frag, fixed/preview.frag
//   util/3dbackground.glsl, util/simplevertshader.glsl  the 3D node's background pass: the
//                       colour fparams.rgb when iparams.x is 1, else tex
#pragma once

#include "GLContext.h"
#include "TempDir.h"

#include "core/FileManager.h"
#include "graph/NodeMaster.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class GraphInstall {
public:
    TempDir dir;
    FileManager fm;

    GraphInstall();
    // Writes the node layouts file (the given `l` elements) into the installation.
    void WriteLayouts(const std::string& layouts);
    // Writes the default node modulation sets file (one that sets nothing is written first).
    void WriteModulators(const std::string& body);
    std::string Base(const std::string& relative) const { return dir.Sub("base/" + relative); }
    // Gives a media node type its own file_reference.xml lines (file sets and fixed files,
    // paths under [BASE]) in place of the empty ones; before MakeNodeMaster.
    void SetTypeFiles(const std::string& type, const std::string& lines);
    // Builds the real text and 2D nodes of `types` (the others stay stand-ins) with the
    // build's companion programs linked into this installation; before MakeNodeMaster.
    void UseCompanionNodes(const std::vector<std::string>& types = {"TXT", "2D"});

    // A node master on the test display with this installation's files loaded and its
    // functions registered; started with the layouts written before (Start's result in
    // `startError`).
    std::unique_ptr<NodeMaster> MakeNodeMaster(std::string* startError = nullptr);

private:
    std::map<std::string, std::string> ownTypes;
    void WriteReference();
};

// Fixture: a GraphInstall and the node master built on it, on the test display. SetUp runs
// what earlier tests left queued for the menu and clears the warnings; TearDown runs what
// this test queued and destroys the node master.
class GraphTest : public GLTest {
protected:
    GraphInstall inst;
    std::unique_ptr<NodeMaster> nm;

    void SetUp() override;
    void TearDown() override;
    // Writes the layouts and builds the node master on them.
    void Build(const std::string& layouts);
    // Sets a node's first three float parameters (the generators' red, green and blue).
    static void SetColour(const std::string& node, float r, float g, float b);
};

// Sets the "TIME" slot to whole + fraction.
void SetTime(int whole, float fraction);
