/*
 * Swaps a file set's list, references, jump index and cues for chosen names under the set's lock,
 * and writes the saved copies back on destruction.
 */
#include "support/FakeFileSet.h"

#include <algorithm>
#include <mutex>

FakeFileSet::FakeFileSet(Node* node, int index, const std::vector<std::string>& names, int current)
    : set(node->FileSet(index)), name(node->nodeName)
{
    std::lock_guard<std::recursive_mutex> lock(set->mtx);
    saved = set->fileList;
    refs = set->refTable;
    jump = set->jumpIndex;
    cues = set->cueFileMap;
    set->fileList.clear();
    for (const std::string& n : names) {
        FILEID f;
        f.name = n;
        set->fileList.push_back(f);
    }
    // Built from the new list, so it has to follow the loop that fills it.
    set->BuildJumpIndex();
    set->cueFileMap.clear();
    if (current >= 0)
        set->SetCurrentFile(name, current);
    else
        set->SetCurrentFile(name, std::string());
}

FakeFileSet::~FakeFileSet()
{
    std::lock_guard<std::recursive_mutex> lock(set->mtx);
    set->fileList = saved;
    set->refTable = refs;
    set->jumpIndex = jump;
    set->cueFileMap = cues;
}

std::vector<std::string> FakeFileNames(int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back(std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(100 + i));
    // String order, not number order: from n = 901 on, "q1000" sorts before "q116".
    std::sort(v.begin(), v.end());
    return v;
}
