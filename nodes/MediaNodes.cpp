/*
 * Ties each media node class to the type tag it is built by: one template makes a factory per
 * class and hands it to MediaNode::RegisterClass under that tag.
 */
#include "nodes/MediaNodes.h"

#include "nodes/ClipNode.h"
#include "nodes/DlyNode.h"
#include "nodes/FBNode.h"
#include "nodes/FFTNode.h"
#include "nodes/G3DNode.h"
#include "nodes/G2DNode.h"
#include "nodes/ImgNode.h"
#include "nodes/RastNode.h"
#include "nodes/VXYNode.h"
#include "nodes/TxtNode.h"
#include "nodes/VidNode.h"
#include "nodes/WipeNode.h"

namespace {

template <class T>
void Register(const char* typeTag)
{
    // The lambda captures nothing; the class is fixed by T, and name and master arrive with each
    // call.
    MediaNode::RegisterClass(typeTag, [](const std::string& name, NodeMaster* master) -> std::unique_ptr<Node> {
        return std::make_unique<T>(name, master);
    });
}

}  // namespace

void RegisterMediaNodes()
{
    Register<ImgNode>("IMG");
    Register<WipeNode>("WIPE");
    Register<DlyNode>("DLY");
    Register<FBNode>("FBK");
    Register<FFTNode>("FREQ");
    Register<ClipNode>("CLIP");
    Register<VidNode>("VID");
    Register<VXYNode>("VXY");
    Register<RastNode>("RAST");
    Register<G3DNode>("3D");
    Register<TxtNode>("TXT");
    Register<G2DNode>("2D");
}
