/*
 * Alternates two output textures for a node with a recursive input: TargetTexture gives the one to
 * draw into, GetOutputTexture the one shown, and AfterDraw swaps them.
 */
#include "graph/StandInNode.h"

#include "graph/NodeMaster.h"

StandInNode::StandInNode(const std::string& name, NodeMaster* master) : MediaNode(name, master)
{
    if (recursiveInput >= 0)
        CreateAdditionalTextures(1, NM->screenWidth, NM->screenHeight);
}

GLTexture& StandInNode::GetOutputTexture()
{
    return texture[recursiveInput >= 0 ? current : 0];
}

GLTexture& StandInNode::TargetTexture()
{
    return texture[recursiveInput >= 0 ? 1 - current : 0];
}

void StandInNode::BindTextures()
{
    for (int i = 0; i < inputNodeCount && i < 5; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        Node* in = GetInput(i);
        if (i == recursiveInput && (!in || in == this))
            glBindTexture(GL_TEXTURE_2D, texture[current].id);  // own last frame
        else
            glBindTexture(GL_TEXTURE_2D, InputTextureId(i));
    }
    glActiveTexture(GL_TEXTURE0);
}

void StandInNode::AfterDraw()
{
    // Swapping only after the draw keeps the last frame being read apart from the texture being
    // written, as GL leaves reading the render target undefined.
    if (recursiveInput >= 0)
        current = 1 - current;
}
