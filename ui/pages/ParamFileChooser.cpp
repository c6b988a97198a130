// The file chooser of a parameter row ("PARAMS/FILE/SELECT", or "PARAMS/FILE/TEXT" for a set
// of text files): the names of one file set of the node in an 8-row window, loaded into the
// node on the main thread, with the letter jump and, for text sets, the live text question.
// The upward step, the load and the letter jump's steps are the node file page's own handlers
// (FILE_Prev, FILE_Load, FILE_JumpNext, FILE_JumpPrev), shared through the page's fields.
//
// Display thread. The file sets are shared with the main thread (file steps, preset loads,
// cues), so every read of a set holds the set's own lock; the load runs on the main thread
// as a job carrying its node, set and entry.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "ui/GUI.h"

namespace {

// The node's set `list`, or null.
FileList* Set(Node* node, int list)
{
    return node && list >= 0 && list < node->GetFileListCount() ? node->FileSet(list) : nullptr;
}

int SetSize(FileList* fl)
{
    if (!fl)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(fl->mtx);
    return static_cast<int>(fl->fileList.size());
}

}  // namespace

void GUI::PFILESelect()
{
    const PListItem* row = SelectedParamsRow(isFile);
    Node* node = row ? row->node : nullptr;
    FileList* fl = row ? Set(node, row->index) : nullptr;
    if (!fl || !EVENTS)
        return;
    file_node_ref = node;
    file_type = node->GetFileListFileType(row->index);
    file_list = row->index;
    file_offset = 0;
    const int n = SetSize(fl);
    file_selection = std::max(0, fl->GetCurrentIndex(node->nodeName));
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
    const int m = SetSize(Set(node, file_list)) - file_selection - 1;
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
    FileList* fl = Set(node, file_list);
    const int index = file_selection;
    if (!fl || index < 0 || index >= SetSize(fl))
        return;
    // The job takes the entry at run time, under the set's lock: a set changed meanwhile
    // (files hidden) loads nothing rather than a stale entry.
    PushProcess([node, fl, index] {
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        if (index < static_cast<int>(fl->fileList.size()))
            node->LoadFileByFILEID(index, fl, &fl->fileList[static_cast<size_t>(index)]);
    });
}

// ------------------------------------------------------------------------ letter jump

void GUI::PFILEJump(const std::string& arg)
{
    if (!EVENTS)
        return;
    if (arg == "1") {
        FileList* fl = Set(file_node_ref.load(), file_list);
        char first = 0;
        if (fl) {
            std::lock_guard<std::recursive_mutex> lock(fl->mtx);
            if (file_selection >= 0 && file_selection < static_cast<int>(fl->fileList.size()) &&
                !fl->fileList[static_cast<size_t>(file_selection)].name.empty())
                first = static_cast<char>(
                    std::toupper(static_cast<unsigned char>(fl->fileList[static_cast<size_t>(file_selection)].name[0])));
        }
        const auto it = std::find(jumpChars.begin(), jumpChars.end(), first);
        jumpPointer = it == jumpChars.end() ? 0 : static_cast<int>(it - jumpChars.begin());
        jumpPageCheck = 6;
        {
            std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
            EVENTS->incrEncoder = "FILE_JumpNext";
            EVENTS->decrEncoder = "FILE_JumpPrev";
        }
        jumpActive = 1;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->incrEncoder = "PFILE_Next";
        EVENTS->decrEncoder = "PFILE_Prev";
    }
    jumpActive = 0;
}

void GUI::FILEJumpNext(const std::string& arg)
{
    FileList* fl = Set(file_node_ref.load(), file_list);
    if (!fl)
        return;
    const int last = static_cast<int>(jumpChars.size()) - 1;
    std::lock_guard<std::recursive_mutex> lock(fl->mtx);
    if (jumpPointer < last) {
        jumpPointer = std::min(last, jumpPointer + CountSteps(arg, 1));
        const auto it = fl->jumpIndex.find(jumpChars[static_cast<size_t>(jumpPointer)]);
        if (it != fl->jumpIndex.end())
            file_selection = it->second;
    }
    const int r = static_cast<int>(fl->fileList.size()) - file_selection - 1;
    if (file_selection > file_offset + jumpPageCheck) {
        file_offset = file_selection;
        if (r < jumpPageCheck)
            file_offset = std::max(0, file_offset - (jumpPageCheck - r));
    }
}

void GUI::FILEJumpPrev(const std::string& arg)
{
    FileList* fl = Set(file_node_ref.load(), file_list);
    if (!fl)
        return;
    const int last = static_cast<int>(jumpChars.size()) - 1;
    std::lock_guard<std::recursive_mutex> lock(fl->mtx);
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
    FileList* fl = Set(file_node_ref.load(), file_list);
    if (!fl)
        return;
    bool liveEntry = false;
    {
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        // An empty set has no entry under the cursor: only adding makes sense then.
        if (file_selection >= 0 && file_selection < static_cast<int>(fl->fileList.size()))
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
    FileList* fl = Set(node, file_list);
    if (!fl)
        return;
    std::vector<std::string> names;
    int n, current;
    {
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        n = static_cast<int>(fl->fileList.size());
        for (int k = std::max(0, file_offset); k < file_offset + 8 && k < n; ++k)
            names.push_back(fl->fileList[static_cast<size_t>(k)].name);
        current = fl->GetCurrentIndex(node->nodeName);
    }
    if (current < file_offset || current >= file_offset + static_cast<int>(names.size()))
        current = -1;
    DrawSelectionBox("Select " + file_type + " File", nullptr, nullptr, nullptr, &names, file_selection, current,
                     file_offset, n - 1);
}
