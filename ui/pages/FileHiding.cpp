// File hiding: a node type, one of its file sets and then its files, marked hidden or shown.
// Leaving the file column moves the marked entries between the set's shown and hidden lists,
// keeps every node's current and last file (and its cue) on the same file where it stays
// shown, and writes the set's hide file beside the installation (removed when nothing is
// hidden), which the file manager reads at every scan of the set. A set is shared by all
// nodes of a type and by other threads, so it changes only under its own lock.
#include "ui/GUI.h"

#include "core/FileManager.h"
#include "graph/NodeMaster.h"
#include "platform/Paths.h"

#include <algorithm>

namespace {

// HideStepDown scrolls these columns by kHideRows of HidePages.cpp, also 10. The two have to stay
// equal, or the selection could leave the drawn rows.
constexpr int kHiddenFileRows = 10;

// The window of a preselected row i in a column of n rows.
int WindowFor(int i, int n)
{
    // The last full window starts at n - 10, so a row inside it keeps the column filled to the
    // bottom: of 25 rows, row 20 gives offset 15 and is drawn sixth.
    if (n >= kHiddenFileRows && i >= n - kHiddenFileRows)
        return n - kHiddenFileRows;
    // Other rows become the top of the window: row 5 of 25 gives offset 5. So does a row of a
    // column shorter than ten: row 2 of 4 is drawn first, with rows 0 and 1 scrolled off above it.
    return i;
}

std::vector<Node*> NodesOfType(const NodeMaster& nm, const std::string& type)
{
    std::vector<Node*> out;
    for (const std::string& name : nm.GetNodeNames())
        if (Node* n = nm.GetNode(name); n && n->nodeTypeName == type)
            out.push_back(n);
    return out;
}

std::string NameAt(const FileList& list, int position)
{
    // An index outside the list, such as -1 for no file, becomes an empty name. FindName turns an
    // empty name back into -1, so having no file survives the round trip in HIDEFBackF.
    if (position < 0 || position >= static_cast<int>(list.fileList.size()))
        return std::string();
    return list.fileList[static_cast<size_t>(position)].name;
}

int FindName(const std::vector<FILEID>& list, const std::string& name)
{
    // Without this test an entry with an empty name could be taken for the file of a node that has
    // none. Among equal names the first one wins.
    if (name.empty())
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int FindFile(const std::vector<FILEID>& list, const FILEID& file)
{
    // Entries are compared with FILEID's own equality, not by name. HIDEFBackF needs that equality
    // to leave the hidden mark out, since it looks up page copies whose mark may already differ
    // from the set's entry.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == file)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// ------------------------------------------------------------------------ type column

void GUI::SetStateHideFileNode()
{
    if (!NM)
        return;
    const std::vector<std::string> types = NM->GetNodeTypeNames();
    fn_hide_max_size = static_cast<int>(types.size());
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    Node* pick = nullptr;
    // Two active nodes are one node and OUT, so the first is the one in use even when nothing is
    // selected. Otherwise the first selected node counts.
    if (active.size() == 2) {
        pick = NM->GetNode(active.front());
    } else {
        for (const std::string& name : active)
            if (Node* n = NM->GetNode(name); n && n->selected.load() && !pick)
                pick = n;
    }
    if (pick) {
        const auto t = std::find(types.begin(), types.end(), pick->nodeTypeName);
        // With no node picked, or one whose type is not listed, the selection and offset of the
        // last visit stay.
        if (t != types.end()) {
            fn_hide_selection = static_cast<int>(t - types.begin());
            fn_hide_offset = WindowFor(fn_hide_selection, fn_hide_max_size);
        }
    }
    PushPage("HIDE/FILE/NODE", "HIDEF_NextN", "HIDEF_PrevN");
}

void GUI::HIDEFNextN(const std::string&)
{
    HideStepDown(fn_hide_selection, fn_hide_offset, fn_hide_max_size);
}

void GUI::HIDEFPrevN(const std::string&)
{
    HideStepUp(fn_hide_selection, fn_hide_offset);
}

void GUI::HIDEFSelectNode()
{
    if (!NM)
        return;
    const std::vector<std::string> types = NM->GetNodeTypeNames();
    if (fn_hide_selection < 0 || fn_hide_selection >= static_cast<int>(types.size()))
        return;
    const std::vector<Node*> nodes = NodesOfType(*NM, types[static_cast<size_t>(fn_hide_selection)]);
    if (nodes.empty())
        return;
    // Nodes of one type share their file sets, so one can stand for all. The set column reads its
    // sets through this node, and HIDEFBackF takes the type name from it.
    fn_hide_node = nodes.front();
    fs_hide_selection = 0;
    fs_hide_offset = 0;
    PushPage("HIDE/FILE/SET", "HIDEF_NextS", "HIDEF_PrevS");
}

void GUI::HIDEFBackN()
{
    // Read before PopPage and written back after it, so the menu's scroll position comes through
    // whatever the pop does to it.
    const int offset = menu_offset.load();
    PopPage();
    SetEncoderFuncs("", "");
    menu_offset = offset;
}

// ------------------------------------------------------------------------ set column

void GUI::HIDEFNextS(const std::string&)
{
    const int sets = fn_hide_node ? fn_hide_node->nodeFiles.FileSetCount() : 0;
    HideStepDown(fs_hide_selection, fs_hide_offset, sets);
}

void GUI::HIDEFPrevS(const std::string&)
{
    HideStepUp(fs_hide_selection, fs_hide_offset);
}

void GUI::HIDEFSelectSet()
{
    if (!fn_hide_node || !NM || fs_hide_selection < 0 ||
        fs_hide_selection >= fn_hide_node->nodeFiles.FileSetCount())
        return;
    FileList* list = fn_hide_node->nodeFiles.fileSets[static_cast<size_t>(fs_hide_selection)];
    if (!list)
        return;
    // The set whose lists HIDEFBackF will change. The rows the user edits are copies, so hiding,
    // showing and resetting files does not touch the shared lists until the column is left.
    fs_hide_file_list = list;
    fs_hide_files.clear();
    {
        // The lock covers both loops, so a file moved between the lists by another thread cannot
        // appear twice or not at all.
        std::lock_guard<std::recursive_mutex> lock(list->mtx);
        for (FILEID& f : list->fileList) {
            f.hidden = 0;
            fs_hide_files.push_back(f);
        }
        for (FILEID& f : list->hiddenList) {
            f.hidden = 1;
            fs_hide_files.push_back(f);
        }
    }
    // Shown and hidden files end up mixed in one order. Being stable, the sort leaves a shown file
    // ahead of a hidden one with the same key.
    std::stable_sort(fs_hide_files.begin(), fs_hide_files.end(),
                     [](const FILEID& a, const FILEID& b) { return FileSortKey(a.name) < FileSortKey(b.name); });
    ff_hide_selection = 0;
    ff_hide_offset = 0;

    // The file in use by the node of this type the user works with comes up selected.
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    std::vector<Node*> ofType;
    for (const std::string& name : active)
        if (Node* n = NM->GetNode(name); n && n->nodeTypeName == fn_hide_node->nodeTypeName)
            ofType.push_back(n);
    Node* pick = ofType.empty() ? nullptr : ofType.front();
    if (ofType.size() > 1)
        for (Node* n : ofType)
            if (n->selected.load()) {
                pick = n;
                break;
            }
    if (pick) {
        // The name is looked up because row numbers differ from indexes in fileList once hidden
        // files are mixed in: with A and C shown and B hidden, C has index 1 in the set but is row
        // 2 here.
        const int at = FindName(fs_hide_files, list->GetCurrentName(pick->nodeName));
        if (at >= 0) {
            ff_hide_selection = at;
            ff_hide_offset = WindowFor(at, static_cast<int>(fs_hide_files.size()));
        }
    }
    PushPage("HIDE/FILE", "HIDEF_NextF", "HIDEF_PrevF");
}

void GUI::HIDEFBackS()
{
    const int offset = menu_offset.load();
    PopPage();
    SetEncoderFuncs("HIDEF_NextN", "HIDEF_PrevN");
    menu_offset = offset;
}

// ------------------------------------------------------------------------ file column

void GUI::HIDEFNextF(const std::string&)
{
    HideStepDown(ff_hide_selection, ff_hide_offset, static_cast<int>(fs_hide_files.size()));
}

void GUI::HIDEFPrevF(const std::string&)
{
    HideStepUp(ff_hide_selection, ff_hide_offset);
}

void GUI::HIDEFHideF()
{
    if (ff_hide_selection >= 0 && ff_hide_selection < static_cast<int>(fs_hide_files.size()))
        fs_hide_files[static_cast<size_t>(ff_hide_selection)].hidden = 1;
}

void GUI::HIDEFShowF()
{
    if (ff_hide_selection >= 0 && ff_hide_selection < static_cast<int>(fs_hide_files.size()))
        fs_hide_files[static_cast<size_t>(ff_hide_selection)].hidden = 0;
}

void GUI::HIDEFResetF()
{
    for (FILEID& f : fs_hide_files)
        f.hidden = 0;
}

void GUI::HIDEFNextHidden()
{
    const int n = static_cast<int>(fs_hide_files.size());
    if (n == 0)
        return;
    // The search starts below the selection and wraps round, testing the selected row last: for 5
    // rows and selection 3 it visits 4, 0, 1, 2, 3. If that row is the one hidden file, it stays
    // selected and no message appears.
    for (int step = 1; step <= n; ++step) {
        const int i = (ff_hide_selection + step) % n;
        if (fs_hide_files[static_cast<size_t>(i)].hidden) {
            ff_hide_selection = i;
            ff_hide_offset = WindowFor(i, n);
            return;
        }
    }
    QueueMessage({"No hidden files!"}, "warning");
}

void GUI::HIDEFBackF()
{
    FileList* list = fs_hide_file_list;
    // If one of these is missing the marks are dropped, and the page still closes.
    if (list && fn_hide_node && NM) {
        const std::string type = fn_hide_node->nodeTypeName;
        const std::vector<Node*> nodes = NodesOfType(*NM, type);
        std::vector<std::string> hiddenNames;
        std::string setTag;
        {
            // One lock spans the whole change, so a thread that takes it cannot find a file in
            // neither list or an index from the old order. The hide file is written after the
            // release, which is why the tag is copied out.
            std::lock_guard<std::recursive_mutex> lock(list->mtx);
            setTag = list->ftype;
            // Every node's current, last and cued file, to be found again after the move.
            struct Kept {
                std::string current, last;
                bool cued = false;
                FILEID cue;
            };
            std::vector<Kept> kept(nodes.size());
            for (size_t k = 0; k < nodes.size(); ++k) {
                // Indexes lose their meaning once files move, so names are remembered. A node
                // without an entry here keeps empty names and ends with -1 for both.
                const auto sel = list->refTable.find(nodes[k]->nodeName);
                if (sel != list->refTable.end()) {
                    kept[k].current = NameAt(*list, sel->second.current);
                    kept[k].last = NameAt(*list, sel->second.last);
                }
                if (const FILEID* cue = list->GetCue(nodes[k]->nodeName)) {
                    kept[k].cued = true;
                    kept[k].cue = *cue;
                }
            }
            for (const FILEID& f : fs_hide_files) {
                // The set is searched afresh because it may have changed since the page copied it.
                // A file now in neither list is passed over, and files added meanwhile stay in the
                // list they are in.
                const int shown = FindFile(list->fileList, f);
                if (shown >= 0) {
                    if (f.hidden) {
                        // The set's own entry is moved, not the page's older copy. It is copied
                        // before the erase, which shifts the entries behind it.
                        FILEID moved = list->fileList[static_cast<size_t>(shown)];
                        moved.hidden = 1;
                        list->fileList.erase(list->fileList.begin() + shown);
                        list->hiddenList.push_back(moved);
                    }
                    continue;
                }
                const int hidden = FindFile(list->hiddenList, f);
                if (hidden >= 0 && !f.hidden) {
                    FILEID moved = list->hiddenList[static_cast<size_t>(hidden)];
                    moved.hidden = 0;
                    list->hiddenList.erase(list->hiddenList.begin() + hidden);
                    list->fileList.push_back(moved);
                }
            }
            // Sorting comes before the lookups below, since it changes the positions they store.
            list->SortFiles();
            for (size_t k = 0; k < nodes.size(); ++k) {
                // The subscript creates an entry for a node that had none. With A, B and C shown
                // and C current, hiding A moves current from 2 to 1, and hiding C makes it -1.
                FileSelection& sel = list->refTable[nodes[k]->nodeName];
                sel.current = FindName(list->fileList, kept[k].current);
                sel.last = FindName(list->fileList, kept[k].last);
                // A cue stays on its file, or goes when the file is hidden now.
                list->ClearCue(nodes[k]->nodeName);
                if (kept[k].cued) {
                    const int at = FindFile(list->fileList, kept[k].cue);
                    if (at >= 0)
                        list->CueFile(nodes[k]->nodeName, at);
                }
            }
        }
        for (const FILEID& f : fs_hide_files)
            if (f.hidden)
                hiddenNames.push_back(f.name);
        // A failed write is reported but not undone: the lists in memory keep the new marks.
        if (!FileManager::SaveHideFile(type, setTag, hiddenNames))
            WarnSaveFailed(PATHS().hideFile(type, setTag));
    }
    const int offset = menu_offset.load();
    PopPage();
    SetEncoderFuncs("HIDEF_NextS", "HIDEF_PrevS");
    menu_offset = offset;
    fs_hide_files.clear();
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawHideFileNodeList(int scrollBar)
{
    if (!NM)
        return;
    const std::vector<std::string> types = NM->GetNodeTypeNames();
    const int n = static_cast<int>(types.size());
    SetFontSize(12);
    for (int r = 0; r < kHiddenFileRows && fn_hide_offset + r < n; ++r) {
        const int i = fn_hide_offset + r;
        if (i < 0)
            continue;
        const int y = 44 + 15 * r;
        if (i == fn_hide_selection) {
            SetColor(0, 0.3f, 0.2f, 1);
            FillRect(10, y - 12, 34, 15);
        }
        SetColor(1, 1, 1, 1);
        DrawText(11, y, types[static_cast<size_t>(i)]);
    }
    // The three columns put their scroll bar in the same place; passing 0 leaves it to another
    // column.
    if (scrollBar)
        DrawSlider(308, 30, 155, fn_hide_offset, fn_hide_max_size, kHiddenFileRows, 0);
}

void GUI::DrawHideFileSetList(int scrollBar)
{
    if (!fn_hide_node)
        return;
    const int n = fn_hide_node->nodeFiles.FileSetCount();
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawLine(50, 29, 0, 150);
    for (int r = 0; r < kHiddenFileRows && fs_hide_offset + r < n; ++r) {
        const int i = fs_hide_offset + r;
        if (i < 0)
            continue;
        const int y = 44 + 15 * r;
        if (i == fs_hide_selection) {
            SetColor(0, 0.3f, 0.2f, 1);
            FillRect(60, y - 12, 34, 15);
        }
        SetColor(1, 1, 1, 1);
        const FileList* list = fn_hide_node->nodeFiles.fileSets[static_cast<size_t>(i)];
        DrawText(61, y, list ? list->ftype : std::string());
    }
    if (scrollBar)
        DrawSlider(308, 30, 155, fs_hide_offset, n, kHiddenFileRows, 0);
}

void GUI::DrawHideFileList()
{
    const int n = static_cast<int>(fs_hide_files.size());
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawLine(100, 29, 0, 150);
    // The names column ends with the selection band, clear of "**HIDDEN**"; names too long
    // for it keep their start and their end, every row apart from the others.
    std::vector<std::string> names;
    names.reserve(fs_hide_files.size());
    for (const FILEID& f : fs_hide_files)
        names.push_back(f.name);
    // The width 103 runs from the text's start at 111 to the end of the selection band at 214.
    const std::vector<std::string> shown = FitListNames(names, ff_hide_offset, kHiddenFileRows, 214 - 111, 12);
    for (int r = 0; r < kHiddenFileRows && ff_hide_offset + r < n; ++r) {
        const int i = ff_hide_offset + r;
        if (i < 0)
            continue;
        const int y = 44 + 15 * r;
        if (i == ff_hide_selection) {
            SetColor(0, 0.3f, 0.2f, 1);
            FillRect(110, y - 12, 104, 15);
        }
        const FILEID& f = fs_hide_files[static_cast<size_t>(i)];
        // shown is indexed from the first visible row, so the window's start is taken off: offset
        // 7 and file 9 give row 2. A negative offset counts as 0, since the rows before file 0 are
        // skipped above.
        const size_t row = static_cast<size_t>(i - std::max(0, ff_hide_offset));
        const std::string& name = row < shown.size() ? shown[row] : f.name;
        const bool selected = i == ff_hide_selection;
        if (f.hidden) {
            SetColor(0.5f, 0.5f, 0.5f, 1);
            DrawRowName(111, y, f.name, name, 214 - 111, selected);
            SetColor(1, 1, 1, 1);
            DrawText(220, y, "**HIDDEN**");
        } else {
            SetColor(1, 1, 1, 1);
            DrawRowName(111, y, f.name, name, 214 - 111, selected);
        }
    }
    SetFontSize(12);
    DrawSlider(308, 30, 155, ff_hide_offset, n, kHiddenFileRows, 0);
}
