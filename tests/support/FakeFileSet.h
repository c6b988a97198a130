// A node's file set holding chosen names for one test, put back as it was afterwards.
#pragma once

#include "core/FileList.h"
#include "graph/Nodes.h"

#include <map>
#include <string>
#include <vector>

class FakeFileSet {
public:
    // Set `index` of `node` now lists `names` (in the order given), with no cue and the
    // node's current file at `current` (none for -1).
    FakeFileSet(Node* node, int index, const std::vector<std::string>& names, int current);
    ~FakeFileSet();
    FakeFileSet(const FakeFileSet&) = delete;
    FakeFileSet& operator=(const FakeFileSet&) = delete;

    FileList* const set;

private:
    std::string name;
    std::vector<FILEID> saved;
    std::map<std::string, FileSelection> refs;
    std::map<char, int> jump;
    std::map<std::string, int> cues;
};

// n file names, sorted, their first letters cycling a..z ("a100", "a126", "b101", ...).
std::vector<std::string> FakeFileNames(int n);
