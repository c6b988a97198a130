// Two additions to the node file page: the chooser "FILE/SET", which switches the page to
// another file set of a node that has several (remembered per node as its last shown set),
// and the letter jump of the page, held on a key while the encoder turns through '#', 'A' to
// 'Z' (its steps, FILE_JumpNext and FILE_JumpPrev, are shared with the parameter pages'
// chooser in ParamFileChooser.cpp).
//
// Display thread; the node's sets are read through ShownFileSet.
#include <algorithm>
#include <string>
#include <vector>

#include "graph/NodeMaster.h"
#include "ui/GUI.h"
#include "ui/ShownFileSet.h"

namespace {

// Rows of set names the chooser box always has room for.
constexpr int kSetRows = 5;

}  // namespace

void GUI::FILEFileSet()
{
    Node* node = file_node_ref.load();
    if (!node || node->GetFileListCount() <= 1)
        return;
    PushPage("FILE/SET", "FILE_SET_Next", "FILE_SET_Prev");
    file_set_selection = file_list;
}

// One set per call whatever the count, so a fast turn still moves one set at a time.
void GUI::FILESetNext(const std::string&)
{
    Node* node = file_node_ref.load();
    if (node && file_set_selection < node->GetFileListCount() - 1)
        ++file_set_selection;
}

void GUI::FILESetPrev(const std::string&)
{
    if (file_set_selection > 0)
        --file_set_selection;
}

void GUI::FILESetOk()
{
    Node* node = file_node_ref.load();
    if (node && file_set_selection != file_list && file_set_selection >= 0 &&
        file_set_selection < node->GetFileListCount()) {
        node->lastFileListSel = file_set_selection;
        ShowCurrentFileOf(node, file_set_selection);
    }
    FILESetCancel();
}

void GUI::FILESetCancel()
{
    // The file page's soft keys come back as the table gives them.
    PopPage();
    SetEncoderFuncs("FILE_Next", "FILE_Prev");
}

void GUI::FILEJump(const std::string& arg)
{
    if (!file_node_ref.load())
        return;
    HoldFileJump(arg, 9, "FILE_Next", "FILE_Prev");
}

void GUI::DrawFileSetList()
{
    Node* node = file_node_ref.load();
    if (!node)
        return;
    std::vector<std::string> lines = {"Select File Set:", ""};
    std::vector<int> sizes = {15, 15};
    const int sets = node->GetFileListCount();
    for (int i = 0; i < sets; ++i) {
        ShownFileSet fl(nullptr, node, i);  // the frame pump holds LAYOUT_MTX
        lines.push_back(fl ? fl->ftype : std::string());
        // A negative size draws the line inverted: the highlighted set.
        sizes.push_back(i == file_set_selection ? -12 : 12);
    }
    for (int i = sets; i < kSetRows; ++i) {
        lines.emplace_back();
        sizes.push_back(12);
    }
    DrawTextBox(lines, sizes, 0, 32, 190, "question_text", "question_background");
    DrawEncoder(150, 123, 1);
}
