// A media node whose own class has not been built yet: built through the media node recipe
// with its row (graph/MediaNode.h), it draws its type's default fragment shader over its
// inputs. A feedback stand-in (a row with a recursive input) keeps two output textures and
// shows its own last frame on the recursive unit while that slot is empty or points at
// itself.
//
// Threads: as every media node (graph/MediaNode.h).
#pragma once

#include "graph/MediaNode.h"

class StandInNode : public MediaNode {
public:
    StandInNode(const std::string& name, NodeMaster* master);
    GLTexture& GetOutputTexture() override;

protected:
    int current = 0;  // feedback: the texture shown this frame
    void BindTextures() override;
    GLTexture& TargetTexture() override;
    void AfterDraw() override;
};
