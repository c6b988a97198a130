/*
 * Only forwards the name and master to MediaNode's constructor.
 */
#include "nodes/WipeNode.h"

WipeNode::WipeNode(const std::string& name, NodeMaster* master) : MediaNode(name, master) {}
