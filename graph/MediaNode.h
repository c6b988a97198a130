// The shape every media node shares (VID, VXY, FREQ, IMG1, IMG2, CLIP, 3D, RAST, FBK1, FBK2,
// DLY1, WIPE, TXT, 2D): a shader node built from its row of one table, with the standard
// file-stepping quartet and the one-pass render skeleton of ShaderNode.
//
// The row of a node says, in the order the constructor uses them: its type tag (which names
// its file sets in file_reference.xml), its input slots and the one read without pulling it,
// the uniform names its pass sets beyond the common six ("tex" ... , "iparams", "MVP"), its
// float parameters, the sizes of its file-set and fixed-file tables, which file set holds
// its fragment shaders (the set the quartet steps; -1 for nodes without one), and what
// "fparams" carries as its fourth value.
//
// The node classes live under nodes/ and sit above this folder, so the node master never
// names them: each class registers a maker for its type tag (RegisterClass, once at
// start-up, before the node master is built), and Create builds a node through the maker of
// its type, or as a StandInNode (graph/StandInNode.h) while its type has none.
//
// Threads: construction, rendering and file steps run on the main thread (the quartet hands
// its work over through NodeMaster::RunOnMain). RegisterClass and Create take the makers'
// own lock.
#pragma once

#include "graph/Nodes.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MediaNode : public ShaderNode {
public:
    // What "fparams" carries as its fourth value.
    enum class Fourth {
        Accumulator,  // the node's time accumulator
        Zero,         // 0
        Own,          // set by the node per pass
        NoPass,       // the node uploads its image and runs no shader pass (0 in a stand-in)
    };

    struct Row {
        std::vector<std::string> names;  // the node names built from this row
        std::string typeTag;
        int inputs = 0;
        int recursiveInput = -1;
        std::vector<std::string> uniforms;
        int floatParams = 3;
        int fileSets = 1;
        int fixedFiles = 1;
        int shaderSet = 0;
        Fourth fourth = Fourth::Zero;
    };

    using Maker = std::function<std::unique_ptr<Node>(const std::string& name, NodeMaster* master)>;

    // The fourteen rows.
    static const std::vector<Row>& Table();
    // The row that builds a node name, or null when the name is no media node.
    static const Row* RowOf(const std::string& nodeName);
    // Makes `make` the builder of every node of `typeTag` (a later call replaces it).
    static void RegisterClass(const std::string& typeTag, Maker make);
    // Builds a media node: through its type's maker, else as a stand-in; null for a name
    // that is no media node.
    static std::unique_ptr<Node> Create(const std::string& name, NodeMaster* master);

    // Builds the node from the row of its name (an unknown name gets an empty row).
    MediaNode(const std::string& name, NodeMaster* master);

    const Row& row;

    void NodeSetChangeInit() override {}

protected:
    int ShaderSet() const override { return row.shaderSet; }
    float FourthParam() override;
    // Sets "iparams" from IParams() when the row declares it.
    void SetExtraUniforms() override;
    virtual std::array<int, 4> IParams() { return {0, 0, 0, 0}; }
};
