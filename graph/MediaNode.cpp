// The media node table, the makers of the node classes and the shared constructor recipe.
#include "graph/MediaNode.h"

#include "graph/NodeMaster.h"
#include "graph/StandInNode.h"

#include <map>
#include <mutex>

namespace {

using Fourth = MediaNode::Fourth;

// Copies only what the ShaderNode constructor takes; shaderSet and fourth are read later through
// the node's own row.
ShaderNode::Recipe RecipeOf(const MediaNode::Row& r)
{
    ShaderNode::Recipe recipe;
    recipe.typeTag = r.typeTag;
    recipe.inputs = r.inputs;
    recipe.recursiveInput = r.recursiveInput;
    recipe.uniforms = r.uniforms;
    recipe.floatParams = r.floatParams;
    recipe.fileSets = r.fileSets;
    recipe.fixedFiles = r.fixedFiles;
    return recipe;
}

const MediaNode::Row& RowOrEmpty(const std::string& name)
{
    // Static, because the node keeps a reference to its row: an unknown name must also get one
    // that outlives the node.
    static const MediaNode::Row empty{};
    const MediaNode::Row* r = MediaNode::RowOf(name);
    return r ? *r : empty;
}

std::mutex& MakersMutex()
{
    // Built on first call, so a class may register from a static initialiser in another source
    // file, whatever the initialisation order.
    static std::mutex m;
    return m;
}

std::map<std::string, MediaNode::Maker>& Makers()
{
    static std::map<std::string, MediaNode::Maker> makers;
    return makers;
}

}  // namespace

const std::vector<MediaNode::Row>& MediaNode::Table()
{
    // names, type, inputs, recursive, uniforms, floats, sets, fixed, shader set, fourth
    static const std::vector<Row> rows = {
        {{"VID"}, "VID", 0, -1, {"tex", "iparams"}, 3, 1, 1, 0, Fourth::Zero},
        {{"VXY"}, "VXY", 0, -1, {"tex", "iparams"}, 3, 1, 1, 0, Fourth::Zero},
        {{"FREQ"}, "FREQ", 0, -1, {"tex", "tex2"}, 4, 1, 1, 0, Fourth::Zero},
        {{"IMG1", "IMG2"}, "IMG", 0, -1, {"tex"}, 3, 2, 1, 1, Fourth::Accumulator},
        {{"CLIP"}, "CLIP", 0, -1, {"tex"}, 2, 1, 2, -1, Fourth::NoPass},
        {{"3D"}, "3D", 2, -1, {"tex", "tex2", "MVP"}, 17, 3, 0, 0, Fourth::Zero},
        {{"RAST"}, "RAST", 1, -1, {"tex", "MVP", "iparams"}, 12, 2, 0, 0, Fourth::Own},
        {{"FBK1", "FBK2"}, "FBK", 2, 1, {"tex", "tex2", "iparams"}, 3, 1, 1, 0, Fourth::Zero},
        {{"DLY1"}, "DLY", 1, -1, {"tex", "tex2", "tex3", "iparams"}, 3, 1, 3, 0, Fourth::Accumulator},
        {{"WIPE"}, "WIPE", 3, -1, {"tex", "tex2", "tex3"}, 3, 1, 1, 0, Fourth::Accumulator},
        {{"TXT"}, "TXT", 0, -1, {}, 3, 3, 0, -1, Fourth::NoPass},
        {{"2D"}, "2D", 0, -1, {}, 3, 1, 0, -1, Fourth::NoPass},
    };
    return rows;
}

const MediaNode::Row* MediaNode::RowOf(const std::string& nodeName)
{
    // Whole names are compared, not type tags: "IMG2" finds the row tagged IMG, while "IMG" finds
    // none. The pointer stays valid because the table is static and const.
    for (const Row& r : Table())
        for (const std::string& n : r.names)
            if (n == nodeName)
                return &r;
    return nullptr;
}

void MediaNode::RegisterClass(const std::string& typeTag, Maker make)
{
    std::lock_guard<std::mutex> lock(MakersMutex());
    Makers()[typeTag] = std::move(make);
}

std::unique_ptr<Node> MediaNode::Create(const std::string& name, NodeMaster* master)
{
    const Row* r = RowOf(name);
    if (!r)
        return nullptr;
    // The maker is copied under the lock and called after its release, so a maker that itself
    // calls Create or RegisterClass does not deadlock on this non-recursive mutex.
    Maker make;
    {
        std::lock_guard<std::mutex> lock(MakersMutex());
        auto it = Makers().find(r->typeTag);
        if (it != Makers().end())
            make = it->second;
    }
    if (make)
        return make(name, master);
    return std::make_unique<StandInNode>(name, master);
}

// The row is looked up twice because the base class is built before the row member is bound; both
// lookups give the same static row.
MediaNode::MediaNode(const std::string& name, NodeMaster* master)
    : ShaderNode(name, master, RecipeOf(RowOrEmpty(name))), row(RowOrEmpty(name))
{
}

float MediaNode::FourthParam()
{
    // Zero, Own and NoPass all give 0 here; only Accumulator rows such as DLY1 pass the
    // accumulator on.
    return row.fourth == Fourth::Accumulator ? accumulator : 0.0f;
}

void MediaNode::SetExtraUniforms()
{
    const GLint loc = Loc("iparams");
    // A negative location skips the upload, and IParams() is then not called.
    if (loc < 0)
        return;
    const std::array<int, 4> v = IParams();
    glUniform4i(loc, v[0], v[1], v[2], v[3]);
}
