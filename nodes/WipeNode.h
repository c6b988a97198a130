// The wipe node "WIPE": three images combined in one shader pass. The transition itself
// (wipes, keys, masks) lives in the fragment shader the user steps through; the node hands
// it inputs 0, 1 and 2 on "tex", "tex2" and "tex3", its three float parameters (named by the
// shader's annotations) and its time, with the accumulator as the fourth "fparams" value.
// It is the plainest media node: the table row, the standard quartet, no int settings.
//
// Threads: as every media node (graph/MediaNode.h).
#pragma once

#include "graph/MediaNode.h"

class WipeNode : public MediaNode {
public:
    WipeNode(const std::string& name, NodeMaster* master);
};
