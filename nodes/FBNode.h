// The feedback nodes "FBK1" and "FBK2": close loops in the graph. Input 0 is pulled as
// usual; input 1 is recursive: only sampled, never drawn by this node, so when the node's
// own output comes back to it through other nodes, the shader mixes this frame's input 0
// with the loop's image of the previous frame. "iparams" = (clear, 0, 0, 0).
//
// The clear flag: "_Clear" and every node-set change that reaches the unlocked node ask for
// it; exactly one pass takes it (an atomic exchange at the start of the pass, so a request
// arriving during a pass waits for the next one).
//
// A node sampling its own target is undefined in GL ES 2.0. When the texture of input 1 is
// the node's own output (FBK1 feeding its input 1 directly, or through a bypassed effect that
// hands its input on), the pass draws into the node's second texture and the two swap:
// GetOutputTexture always returns the texture drawn last, so the shader sees the previous
// frame.
//
// Threads: Render on the main thread; Clear and NodeSetChangeInit store into the atomic flag
// from any thread.
#pragma once

#include "graph/MediaNode.h"

#include <atomic>

class FBNode : public MediaNode {
public:
    std::atomic<int> clearFeedback{0};

    FBNode(const std::string& name, NodeMaster* master);

    void Render() override;
    GLTexture& GetOutputTexture() override;
    void RegisterEvents() override;
    void NodeSetChangeInit() override { clearFeedback = 1; }

    void Clear() { clearFeedback = 1; }

protected:
    std::array<int, 4> IParams() override { return {passClear, 0, 0, 0}; }
    void BindTextures() override;
    GLTexture& TargetTexture() override { return texture[target]; }
    void AfterDraw() override { current = target; }

private:
    int current = 0;    // the texture drawn last (the output)
    int target = 0;     // the texture this pass draws into
    int passClear = 0;  // the clear flag this pass took
    GLuint loopId = 0;  // input 1's texture, fixed at the start of the pass
};
