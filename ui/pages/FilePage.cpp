// The node file page ("FILE"): the files of one file set of one node of the current node set,
// ten rows at a time, with the node's current file and its cued file marked. The page loads
// the selected file into the node (a main-thread job, FILE_Load in ParamFileChooser.cpp, shared
// with the parameter pages' chooser) or cues it for the node master's cue load. Beside the
// list: the node graph and the preview of the node and of OUT.
//
// Display thread. The page's fields are the menu's own; the node's sets are shared with the
// main thread and are only read or changed through ShownFileSet (LAYOUT_MTX, then the set's
// lock). Node selection flags are atomics the main page and the node master also use.
#include <algorithm>
#include <optional>
#include <vector>

#include "graph/NodeMaster.h"
#include "ui/GUI.h"
#include "ui/ListWindow.h"
#include "ui/ShownFileSet.h"

namespace {

constexpr int kFileRows = 10;
// Soft-key entries 1 and 5: the second of the first and of the second group of four.
constexpr size_t kSetKeys[] = {1, 5};
constexpr int kNameRight = 302;  // the names end left of the scroll bar

}  // namespace

void GUI::ShowFileSetKeys(bool visible)
{
    for (size_t k : kSetKeys)
        if (k < menu_selections.size())
            menu_selections[k].visible = visible ? 1 : 0;
}

void GUI::ShowNodeKeys()
{
    // OUT, always last among the active nodes, is not one of the choices.
    const size_t nodes = NM ? std::max<size_t>(NM->ReturnActiveNodes().size(), 1) - 1 : 0;
    static const std::string kSelect = "FILE_Select_Node ";
    for (menuItem& e : menu_selections) {
        if (e.command.compare(0, kSelect.size(), kSelect) != 0)
            continue;
        const std::optional<int> number = ParseInt(e.command.substr(kSelect.size()));
        e.visible = number && *number >= 1 && static_cast<size_t>(*number) <= nodes ? 1 : 0;
    }
}

void GUI::BringFileIntoView(int size)
{
    file_offset = 0;
    if (file_selection > file_offset + kFileRows - 1) {
        file_offset = file_selection;
        const int after = size - file_selection - 1;
        if (after <= kFileRows - 2)
            file_offset = std::max(0, file_offset - (kFileRows - 1 - after));
    }
}

void GUI::OpenFileNode(Node* node)
{
    file_node_ref = node;
    const int sets = node->GetFileListCount();
    ShowCurrentFileOf(node, std::clamp(node->lastFileListSel.load(), 0, std::max(0, sets - 1)));
    ShowFileSetKeys(sets > 1);
}

void GUI::ShowCurrentFileOf(Node* node, int set)
{
    file_list = set;
    file_offset = 0;
    int size = 0;
    {
        ShownFileSet fl(LAYOUT_MTX, node, file_list);
        file_selection = fl ? std::max(0, fl->GetCurrentIndex(node->nodeName)) : 0;
        size = fl.Size();
    }
    BringFileIntoView(size);
}

void GUI::SetStateFile()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == "FILE") {
        // Leaving keeps the node, its selection and the page's fields for the next visit.
        PopPage();
        SetEncoderFuncs("NM_Next_NodeSet", "NM_Prev_NodeSet");
        currentQuestionActive = 0;
        return;
    }
    PushPage("FILE", "FILE_Next", "FILE_Prev");
    ShowFileSetKeys(false);
    const std::vector<std::string> active = NM ? NM->ReturnActiveNodes() : std::vector<std::string>();
    int selected = 0;
    Node* last = nullptr;
    for (const std::string& name : active)
        if (Node* n = NM->GetNode(name); n && n->selected.load()) {
            ++selected;
            last = n;
        }
    Node* node = selected == 1 ? last : nullptr;
    if (selected > 1) {
        // Several nodes: the user chooses one on the page.
        NM->ClearSel();
    } else if (selected == 0 && active.size() == 2) {
        // A set of one node and OUT: that node is the only choice.
        node = NM->GetNode(active.front());
        if (node)
            node->selected = 1;
    }
    if (node) {
        OpenFileNode(node);
    } else {
        file_node_ref = nullptr;
        file_selection = file_offset = -1;
    }
}

void GUI::FILESelectNode(const std::string& arg)
{
    const std::optional<int> number = ParseInt(arg);
    if (!number || !NM)
        return;
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    Node* current = nullptr;
    Node* wanted = nullptr;
    // OUT, always last, is not one of the choices.
    for (size_t i = 0; i + 1 < active.size(); ++i) {
        Node* n = NM->GetNode(active[i]);
        if (!n)
            continue;
        if (n->selected.load())
            current = n;
        if (static_cast<long>(i) == static_cast<long>(*number) - 1)
            wanted = n;
    }
    if (!wanted || wanted == current)
        return;
    if (current)
        current->selected = 0;
    wanted->selected = 1;
    OpenFileNode(wanted);
}

void GUI::FILENext(const std::string& arg)
{
    Node* node = file_node_ref.load();
    if (!node)
        return;
    const int steps = CountSteps(arg, 1);
    const int after = ShownFileSet(LAYOUT_MTX, node, file_list).Size() - file_selection - 1;
    if (after > 0 && steps > 0) {
        file_selection += std::min(steps, after);
        while (file_selection > file_offset + kFileRows - 1)
            ++file_offset;
    }
}

void GUI::FILECue()
{
    Node* node = file_node_ref.load();
    ShownFileSet fl(LAYOUT_MTX, node, file_list);
    // A selection outside the set (an empty set, or one that shrank) cues nothing.
    if (fl && fl.Holds(file_selection))
        fl->CueFile(node->nodeName, file_selection);
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawFileList()
{
    SetColor(0.75f, 0, 0, 1);
    FillRRectCust(68, 0, 251, 25, 5, 0, 0, 1, 0);
    Node* node = file_node_ref.load();
    SetColor(1, 1, 1, 1);
    if (!node) {
        SetFontSize(20);
        DrawText(88, 20, "SELECT NODE");
        FillTriangle(73, 9, 8, 8, 3);
        SetFontSize(12);
        DrawText(70, 116, "OUT");
        return;
    }
    ShownFileSet fl(nullptr, node, file_list);  // the frame pump holds LAYOUT_MTX
    SetFontSize(20);
    DrawText(78, 20, node->nodeName + ":" + (fl ? fl->ftype : std::string()));
    const int current = fl ? fl->GetCurrentIndex(node->nodeName) : -1;
    ListWindow window;
    window.offset = file_offset;
    window.selection = file_selection;
    window.count = fl.Size();
    window.rows = kFileRows;
    window.bandX = 189;
    window.bandW = 114;
    // Names too long for the column keep their start and their end (a font's style, a clip's
    // number), chosen so that rows stay apart from each other where they can; the selected
    // row shows its whole name.
    std::vector<std::string> names;
    names.reserve(fl->fileList.size());
    for (const FILEID& f : fl->fileList)
        names.push_back(f.name);
    SetFontSize(12);
    const std::vector<std::string> shown =
        FitListNames(names, window.offset, kFileRows, kNameRight - 190 - GetTextWidth("*"), 12);
    window.Draw(*this, [&](int i, int y, bool selected) {
        if (i < 0)
            return;
        SetColor(1, 1, 1, 1);
        if (i == current)
            FillTriangle(177, y - 7, 6, 6, 2);
        const FILEID& f = fl->fileList[static_cast<size_t>(i)];
        if (fl->IsCued(node->nodeName, i))
            SetColor(0, 1, 1, 1);
        const size_t row = static_cast<size_t>(i - std::max(0, window.offset));
        const std::string mark = f.userOverride ? "*" : "";
        DrawRowName(190, y, f.name + mark, (row < shown.size() ? shown[row] : f.name) + mark, kNameRight - 190,
                    selected);
    });
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawText(70, 36, node->nodeName);
    DrawText(70, 116, "OUT");
}
