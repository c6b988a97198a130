/*
 * Render settles what the pass reads, where it draws and whether it clears before handing over to
 * ShaderNode::Render; the overridden hooks supply those choices, and AfterDraw makes the target
 * the new output.
 */
#include "nodes/FBNode.h"

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"

FBNode::FBNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    // The second target, used while input 1 hands back this node's own output.
    CreateAdditionalTextures(1, NM->screenWidth, NM->screenHeight);
}

GLTexture& FBNode::GetOutputTexture()
{
    return texture[current];
}

void FBNode::RegisterEvents()
{
    if (!E)
        return;
    RegisterFileSteps();
    addEventFunc(nodeName, "ACTIONS", "Clear", nodeName + "_Clear", "Clear Feedback");
    E->AddFunc(nodeName + "_Clear", [this] { Clear(); }, 0);
}

void FBNode::Render()
{
    RenderInputs();
    if (renderFlag)
        return;
    loopId = InputTextureId(1);
    // With current 0, seeing texture 0 on input 1 selects target 1; another texture leaves target
    // at 0.
    target = loopId == texture[current].id ? 1 - current : current;
    passClear = clearFeedback.exchange(0);
    ShaderNode::Render();
}

void FBNode::BindTextures()
{
    BindPair(InputTextureId(0), loopId);
}
