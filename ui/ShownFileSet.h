// One file set of a node, held by the menu for the length of one handler or one drawing.
//
// A node's sets are shared with the main thread: file steps, preset loads, cue loads and the
// load jobs read and change them under the set's own lock (FileList::mtx), and a performance
// load or a clip rescan replaces them whole (the old FileList objects are freed) while it
// holds LAYOUT_MTX. So the menu takes LAYOUT_MTX first, which keeps the node's set table and
// the set itself alive, then the set's lock, which keeps the other thread's changes out; the
// main thread takes them in the same order. The frame pump already holds LAYOUT_MTX while it
// draws: drawing code passes no layout lock.
#pragma once

#include <mutex>

#include "core/FileList.h"
#include "graph/Nodes.h"

class ShownFileSet {
public:
    // `layout` null: the caller holds LAYOUT_MTX already (or there is none, in tests).
    ShownFileSet(std::mutex* layout, Node* node, int index)
    {
        if (layout)
            layoutLock = std::unique_lock<std::mutex>(*layout);
        if (node && index >= 0 && index < node->GetFileListCount())
            set = node->FileSet(index);
        if (set)
            setLock = std::unique_lock<std::recursive_mutex>(set->mtx);
    }
    ShownFileSet(const ShownFileSet&) = delete;
    ShownFileSet& operator=(const ShownFileSet&) = delete;

    explicit operator bool() const { return set != nullptr; }
    FileList* operator->() const { return set; }
    // The number of shown files, 0 without a set.
    int Size() const { return set ? static_cast<int>(set->fileList.size()) : 0; }
    // Whether `position` names a shown file.
    bool Holds(int position) const { return position >= 0 && position < Size(); }

private:
    std::unique_lock<std::mutex> layoutLock;
    FileList* set = nullptr;
    std::unique_lock<std::recursive_mutex> setLock;
};
