// The file chooser of a parameter row ("PARAMS/FILE/SELECT", or "PARAMS/FILE/TEXT" for a set
// of text files): the names of one file set of the node in an 8-row window, loaded into the
// node on the main thread, with the letter jump and, for text sets, the live text question.
// The upward step, the load and the letter jump's steps are the node file page's own handlers
// (FILE_Prev, FILE_Load, FILE_JumpNext, FILE_JumpPrev), shared through the page's fields.
//
// Display thread. The file sets are shared with the main thread (file steps, preset loads,
// cues, performance loads that replace them), so every read of a set holds it through
// ShownFileSet; the load runs on the main thread as a job carrying its node, set and entry.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "ui/GUI.h"
#include "ui/ShownFileSet.h"

void GUI::PFILESelect()
{
    const PListItem* row = SelectedParamsRow(isFile);
    Node* node = row ? row->node : nullptr;
    if (!node || !EVENTS)
        return;
    int n = 0;
    {
        ShownFileSet fl(LAYOUT_MTX, node, row->index);
        if (!fl)
            return;
        n = fl.Size();
        file_selection = std::max(0, fl->GetCurrentIndex(node->nodeName));
    }
    file_node_ref = node;
    file_type = node->GetFileListFileType(row->index);
    file_list = row->index;
    file_offset = 0;
    const int d = n - file_selection - 1;
    if (file_selection > file_offset + 6) {
        file_offset = file_selection;
        if (d <= 5)
            file_offset = std::max(0, file_offset - (6 - d));
    }
    const std::string page = file_type == "TEXT" ? std::string("PARAMS/FILE/TEXT") : EVENTS->CurrentPage() + "/SELECT";
    PushPage(page, "PFILE_Next", "PFILE_Prev");
}

void GUI::PFILENext(const std::string& arg)
{
    Node* node = file_node_ref.load();
    if (!node)
        return;
    const int k = CountSteps(arg, 1);
    const int m = ShownFileSet(LAYOUT_MTX, node, file_list).Size() - file_selection - 1;
    if (m > 0 && k > 0) {
        file_selection += std::min(m, k);
        while (file_selection > file_offset + 7)
            ++file_offset;
    }
}

void GUI::FILEPrev(const std::string& arg)
{
    if (!file_node_ref.load())
        return;
    const int c = -CountSteps(arg, -1);
    if (file_selection > 0) {
        file_selection = std::max(0, file_selection + c);
        if (file_selection < file_offset)
            file_offset = file_selection;
    } else if (file_offset > 0) {
        file_offset = std::max(0, file_offset + c);
    }
}

void GUI::FILELoad()
{
    std::printf("FILE SELECTION %d\n", file_selection);
    std::fflush(stdout);
    Node* node = file_node_ref.load();
    const int list = file_list;
    FILEID entry;
    {
        // Only a selection inside the shown set loads: a set that shrank (files hidden)
        // while the page kept its selection has nothing there.
        ShownFileSet fl(LAYOUT_MTX, node, list);
        if (!fl || !fl.Holds(file_selection))
            return;
        entry = fl->fileList[static_cast<size_t>(file_selection)];
    }
    // The job carries the entry, not its position: hiding or a rescan before it runs may move
    // the file or take it away, and then it loads that file where it is now, or nothing.
    PushProcess([node, list, entry] {
        FileList* fl = node->FileSet(list);
        if (!fl)
            return;
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        const auto it = std::find(fl->fileList.begin(), fl->fileList.end(), entry);
        if (it != fl->fileList.end())
            node->LoadFileByFILEID(static_cast<int>(it - fl->fileList.begin()), fl, &*it);
    });
}

// ------------------------------------------------------------------------ letter jump

void GUI::HoldFileJump(const std::string& arg, int depth, const char* incr, const char* decr)
{
    if (arg != "1") {
        SetEncoderFuncs(incr, decr);
        jumpActive = 0;
        return;
    }
    char first = 0;
    {
        ShownFileSet fl(LAYOUT_MTX, file_node_ref.load(), file_list);
        if (fl.Holds(file_selection) && !fl->fileList[static_cast<size_t>(file_selection)].name.empty())
            first = static_cast<char>(
                std::toupper(static_cast<unsigned char>(fl->fileList[static_cast<size_t>(file_selection)].name[0])));
    }
    // A digit, another character or no file at all: '#'.
    const auto it = std::find(jumpChars.begin(), jumpChars.end(), first);
    jumpPointer = it == jumpChars.end() ? 0 : static_cast<int>(it - jumpChars.begin());
    jumpPageCheck = depth;
    SetEncoderFuncs("FILE_JumpNext", "FILE_JumpPrev");
    jumpActive = 1;
}

void GUI::PFILEJump(const std::string& arg)
{
    if (!EVENTS)
        return;
    HoldFileJump(arg, 6, "PFILE_Next", "PFILE_Prev");
}

void GUI::FILEJumpNext(const std::string& arg)
{
    ShownFileSet fl(LAYOUT_MTX, file_node_ref.load(), file_list);
    if (!fl)
        return;
    const int last = static_cast<int>(jumpChars.size()) - 1;
    if (jumpPointer < last) {
        jumpPointer = std::min(last, jumpPointer + CountSteps(arg, 1));
        const auto it = fl->jumpIndex.find(jumpChars[static_cast<size_t>(jumpPointer)]);
        if (it != fl->jumpIndex.end())
            file_selection = it->second;
    }
    const int r = fl.Size() - file_selection - 1;
    if (file_selection > file_offset + jumpPageCheck) {
        file_offset = file_selection;
        if (r < jumpPageCheck)
            file_offset = std::max(0, file_offset - (jumpPageCheck - r));
    }
}

void GUI::FILEJumpPrev(const std::string& arg)
{
    ShownFileSet fl(LAYOUT_MTX, file_node_ref.load(), file_list);
    if (!fl)
        return;
    const int last = static_cast<int>(jumpChars.size()) - 1;
    if (jumpPointer > 0) {
        jumpPointer = std::max(0, jumpPointer - CountSteps(arg, -1));
        for (int k = jumpPointer; k <= last; ++k) {
            const auto it = fl->jumpIndex.find(jumpChars[static_cast<size_t>(k)]);
            if (it != fl->jumpIndex.end()) {
                file_selection = it->second;
                break;
            }
        }
    }
    if (file_selection < file_offset)
        file_offset = file_selection;
}

// ------------------------------------------------------------------------ live text

void GUI::PFILELiveSel()
{
    bool liveEntry = false;
    {
        ShownFileSet fl(LAYOUT_MTX, file_node_ref.load(), file_list);
        if (!fl)
            return;
        // An empty set has no entry under the cursor: only adding makes sense then.
        if (fl.Holds(file_selection))
            liveEntry = fl->fileList[static_cast<size_t>(file_selection)].name.find(';') != std::string::npos;
    }
    if (liveEntry)
        InvokeQuestion({"Select Live Text Action"}, "ADD LTEXT", "EDIT LTEXT", "CANCEL", "LIVE_AddCallback",
                       "LIVE_EditCallback");
    else
        InvokeQuestion({"Select Live Text Action"}, "ADD LTEXT", "CANCEL", "LIVE_AddCallback");
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawParamFileList()
{
    Node* node = file_node_ref.load();
    std::vector<std::string> names, whole;
    int n, current;
    {
        ShownFileSet fl(nullptr, node, file_list);  // the frame pump holds LAYOUT_MTX
        if (!fl)
            return;
        n = fl.Size();
        // Fitted among the whole list, at the chooser's font and row width.
        std::vector<std::string> all;
        all.reserve(fl->fileList.size());
        for (const FILEID& f : fl->fileList)
            all.push_back(f.name);
        names = FitListNames(all, file_offset, 8, kSelectionRowWidth, 12);
        for (size_t i = 0; i < names.size(); ++i)
            whole.push_back(all[static_cast<size_t>(std::max(0, file_offset)) + i]);
        current = fl->GetCurrentIndex(node->nodeName);
    }
    if (current < file_offset || current >= file_offset + static_cast<int>(names.size()))
        current = -1;
    DrawSelectionBox("Select " + file_type + " File", nullptr, nullptr, nullptr, &names, file_selection, current,
                     file_offset, n - 1, nullptr, &whole);
}
