#include "nodes/MediaNodes.h"

#include "nodes/ImgNode.h"
#include "nodes/VidNode.h"
#include "nodes/WipeNode.h"

namespace {

template <class T>
void Register(const char* typeTag)
{
    MediaNode::RegisterClass(typeTag, [](const std::string& name, NodeMaster* master) -> std::unique_ptr<Node> {
        return std::make_unique<T>(name, master);
    });
}

}  // namespace

void RegisterMediaNodes()
{
    Register<ImgNode>("IMG");
    Register<WipeNode>("WIPE");
    Register<VidNode>("VID");
}
