// One file recorded before a randomisation, so that the undo can put it back.
#pragma once

#include <string>

struct UndoRandItem {
    std::string nodeName;  // the node the file belongs to
    int fileIndex = 0;     // which of the node's file sets
    std::string fileName;  // the set's current name for the node then (no folder, no extension); empty: none
};
