// The command lists of the gates, MIDI notes and keys ("MODMAT/LIST", "MODMAT/MIDI",
// "MODMAT/KB", switched while drawing to "MODMAT/CONTROL" or "MODMAT/COMMAND" by the kind of
// the selected row), their delete question, the move page and the add chooser with its
// letter jump.
//
// The list `mmlt` is a copy of one input type's press table; every edit rewrites that type's
// tables from it (EventSystem::CaptureMMTable, under TABLE_MTX, so a dispatch on the main loop
// runs either the old lists or the new ones) and marks the performance's events unsaved.
#include <algorithm>
#include <cstdlib>

#include "core/Utils.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "ui/ListCursor.h"
#include "ui/ListWindow.h"

namespace {

// Replaces the top page's name, keeping the stack below it.
void ReplaceTop(EventSystem* events, const std::string& page)
{
    std::lock_guard<std::mutex> lock(events->STATE_MTX);
    if (events->state.size() > 1)
        events->state.back() = page;
}

bool CommandStartsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Moves the selected row of the command list to `dest`, the selection with it.
void MoveSelectedRow(GUI& g, int dest)
{
    const MMListItem row = g.mmlt[static_cast<size_t>(g.modmat_selection)];
    g.mmlt.erase(g.mmlt.begin() + g.modmat_selection);
    g.mmlt.insert(g.mmlt.begin() + dest, row);
    g.modmat_selection = dest;
}

} // namespace

bool GUI::CommandRowExists() const
{
    return modmat_selection >= 0 && modmat_selection < static_cast<int>(mmlt.size());
}

bool GUI::CommandSelected() const
{
    return CommandRowExists() && mmlt[static_cast<size_t>(modmat_selection)].type == isItemMM;
}

int GUI::CommandHeaderAbove(int row) const
{
    for (int i = std::min(row, static_cast<int>(mmlt.size()) - 1); i >= 0; --i)
        if (mmlt[static_cast<size_t>(i)].type == isHeaderMM)
            return i;
    return 0;
}

void GUI::WriteBackCommands()
{
    if (!EVENTS)
        return;
    EVENTS->CaptureMMTable(modmat_type, mmlt);
    MarkPerformance(PerfEvents);
}

void GUI::OpenCommandList(const std::string& type, const std::string& page)
{
    if (!EVENTS)
        return;
    modmat_selection = 0;
    modmat_offset = 0;
    modmat_type = type;
    mmlt = EVENTS->GetMMTable(type);
    PushPage(page, "MODMAT_MMNext", "MODMAT_MMPrev");
}

void GUI::SetStateModMatGate()
{
    OpenCommandList("GATE", "MODMAT/LIST");
}

void GUI::SetStateModMatMIDI()
{
    OpenCommandList("MIDI", "MODMAT/MIDI");
}

void GUI::SetStateModMatKeyboard()
{
    OpenCommandList("KB", "MODMAT/KB");
}

void GUI::MMODMATPrev(const std::string&)
{
    ListCursorUp(modmat_selection, modmat_offset);
}

void GUI::MMODMATNext(const std::string&)
{
    ListCursorDown(modmat_selection, modmat_offset, static_cast<int>(mmlt.size()), 10);
}

// ------------------------------------------------------------------------ delete

void GUI::MMODMATDelete()
{
    if (!CommandRowExists())
        return;
    if (mmlt[static_cast<size_t>(modmat_selection)].type == isItemMM)
        InvokeQuestion({"Are you sure you want", "to delete this command?"}, "Yes", "No", "MMODMAT_Del_CB");
    else
        InvokeQuestion({"Are you sure you want", "to delete all commands off", "this control?"}, "Yes", "No",
                       "MMODMAT_Del_CB");
}

void GUI::MMODMATDeleteCB()
{
    currentQuestionActive = 0;
    if (!CommandRowExists())
        return;
    const auto at = mmlt.begin() + modmat_selection;
    if (at->type == isItemMM) {
        mmlt.erase(at);
    } else {
        auto end = at + 1;
        while (end != mmlt.end() && end->type == isItemMM)
            ++end;
        mmlt.erase(at + 1, end);
    }
    // The last row may have gone: the selection stays on a row that exists.
    modmat_selection = std::min(modmat_selection, static_cast<int>(mmlt.size()) - 1);
    modmat_offset = std::min(modmat_offset, std::max(0, modmat_selection));
    WriteBackCommands();
}

// ------------------------------------------------------------------------ move

// Only commands move. A header moved would leave the commands above it without a control,
// and the write-back drops what has no control: MOVE on a header does nothing.
void GUI::MMODMATMoveSelect()
{
    if (!CommandSelected())
        return;
    PushPage("MODMAT/COMMAND/MOVE", "MMODMAT_MoveNext", "MMODMAT_MovePrev");
}

void GUI::MMODMATMovePrev(const std::string& arg)
{
    if (!CommandSelected())
        return;
    const std::optional<int> c = ParseInt(arg);
    const int n = c ? std::abs(*c) : 0;
    int dest = modmat_selection;
    for (int i = 0; i < n; ++i)
        if (dest > 1)
            --dest;
    if (dest == modmat_selection)
        return;
    MoveSelectedRow(*this, dest);
    modmat_offset = std::min(modmat_offset, modmat_selection);
}

void GUI::MMODMATMoveNext(const std::string& arg)
{
    if (!CommandSelected())
        return;
    const std::optional<int> c = ParseInt(arg);
    const int n = c ? std::abs(*c) : 0;
    const int rows = static_cast<int>(mmlt.size());
    int dest = modmat_selection;
    for (int i = 0; i < n; ++i)
        if (dest < rows - 1)
            ++dest;
    if (dest == modmat_selection)
        return;
    MoveSelectedRow(*this, dest);
    while (modmat_selection > modmat_offset + 9)
        ++modmat_offset;
}

void GUI::MMODMATMoveOk()
{
    // Called by name with no move page open, it would close the list page instead.
    if (!EVENTS || EVENTS->CurrentPage() != "MODMAT/COMMAND/MOVE")
        return;
    WriteBackCommands();
    MMODMATAddCancel();
}

// ------------------------------------------------------------------------ add

void GUI::MMODMATAddSelect()
{
    if (!EVENTS || !CommandRowExists())
        return;
    command_list = &EVENTS->GetASList();
    PushPage("MODMAT/COMMAND/ADD", "MMODMAT_AddNext", "MMODMAT_AddPrev");
}

void GUI::MMODMATAddCancel()
{
    if (!EVENTS)
        return;
    PopPage();
    SetEncoderFuncs("MODMAT_MMNext", "MODMAT_MMPrev");
    jumpActive = 0;
}

void GUI::MMODMATAddPrev(const std::string& arg)
{
    const std::optional<int> c = ParseInt(arg);
    if (!c)
        return;
    if (mm_selection > 0) {
        mm_selection = std::max(0, mm_selection + *c);
        mm_offset = std::min(mm_offset, mm_selection);
    } else if (mm_offset > 0) {
        mm_offset = std::max(0, mm_offset + *c);
    }
}

void GUI::MMODMATAddNext(const std::string& arg)
{
    const std::optional<int> c = ParseInt(arg);
    if (!c || !command_list)
        return;
    const int room = static_cast<int>(command_list->size()) - mm_selection - 1;
    if (room > 0) {
        mm_selection += std::min(room, *c);
        while (mm_selection > mm_offset + 7)
            ++mm_offset;
    }
}

void GUI::MMODMATAddJump(const std::string& arg)
{
    if (!EVENTS)
        return;
    if (arg == "1") {
        jumpPointer = 0;
        if (command_list && mm_selection >= 0 && mm_selection < static_cast<int>(command_list->size())) {
            const std::string& text = (*command_list)[static_cast<size_t>(mm_selection)].desc2;
            if (!text.empty()) {
                const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
                const auto it = std::find(jumpChars.begin(), jumpChars.end(), first);
                if (it != jumpChars.end())
                    jumpPointer = static_cast<int>(it - jumpChars.begin());
            }
        }
        jumpPageCheck = 6;
        SetEncoderFuncs("MMODMAT_JumpNext", "MMODMAT_JumpPrev");
        jumpActive = 1;
    } else {
        SetEncoderFuncs("MMODMAT_AddNext", "MMODMAT_AddPrev");
        jumpActive = 0;
    }
}

void GUI::MMODMATJumpNext(const std::string& arg)
{
    const std::optional<int> c = ParseInt(arg);
    if (!c || !EVENTS || !command_list)
        return;
    const int last = static_cast<int>(jumpChars.size()) - 1;
    if (jumpPointer < last) {
        jumpPointer = std::min(last, jumpPointer + *c);
        const auto it = EVENTS->mmjumpIndex.find(jumpChars[static_cast<size_t>(jumpPointer)]);
        if (it != EVENTS->mmjumpIndex.end())
            mm_selection = it->second;
    }
    if (mm_selection > mm_offset + 6) {
        const int after = static_cast<int>(command_list->size()) - mm_selection - 1;
        mm_offset = mm_selection;
        if (after < 6)
            mm_offset -= 6 - after;
        mm_offset = std::max(0, mm_offset);
    }
}

void GUI::MMODMATJumpPrev(const std::string& arg)
{
    const std::optional<int> c = ParseInt(arg);
    if (!c || !EVENTS)
        return;
    if (jumpPointer > 0) {
        jumpPointer = std::max(0, jumpPointer + *c);
        for (size_t p = static_cast<size_t>(jumpPointer); p < jumpChars.size(); ++p) {
            const auto it = EVENTS->mmjumpIndex.find(jumpChars[p]);
            if (it != EVENTS->mmjumpIndex.end()) {
                mm_selection = it->second;
                break;
            }
        }
    }
    mm_offset = std::min(mm_offset, mm_selection);
}

void GUI::MMODMATAddOk()
{
    if (!command_list || mm_selection < 0 || mm_selection >= static_cast<int>(command_list->size()) ||
        !CommandRowExists())
        return;
    const MMListItem& e = (*command_list)[static_cast<size_t>(mm_selection)];
    const int h = CommandHeaderAbove(modmat_selection);
    size_t at = static_cast<size_t>(h) + 1;
    for (; at < mmlt.size() && mmlt[at].type == isItemMM; ++at)
        if (mmlt[at].command == e.command) {
            QueueMessage({"Command Already In List!"}, "warning");
            return;
        }
    MMListItem row = e;
    row.index = mmlt[static_cast<size_t>(h)].index;
    row.desc2.clear();
    mmlt.insert(mmlt.begin() + static_cast<long>(at), row);
    WriteBackCommands();
    MMODMATAddCancel();
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawModMatCommandList()
{
    if (!EVENTS)
        return;
    const std::string page = EVENTS->CurrentPage();
    SetFontSize(12);
    // The category column is as wide as the list's widest category (at least the usual 60),
    // so a long one ("ENVELOPE") keeps its distance from the description beside it.
    int categoryW = 60;
    for (const MMListItem& r : mmlt)
        if (r.type == isItemMM)
            categoryW = std::max(categoryW, GetTextWidth(r.group) + 10);
    const int descX = std::max(80, 15 + categoryW + 5);
    ListWindow list;
    list.offset = modmat_offset;
    list.selection = modmat_selection;
    list.count = static_cast<int>(mmlt.size());
    list.Draw(*this, [&](int i, int y, bool selected) {
        const MMListItem& r = mmlt[static_cast<size_t>(i)];
        // The soft keys follow the kind of row selected.
        if (selected && page != "MODMAT/COMMAND/ADD") {
            const char* target = nullptr;
            if (r.type == isHeaderMM && !CommandStartsWith(page, "MODMAT/CONTROL"))
                target = "MODMAT/CONTROL";
            else if (r.type == isItemMM && !CommandStartsWith(page, "MODMAT/COMMAND"))
                target = "MODMAT/COMMAND";
            if (target) {
                ReplaceTop(EVENTS, target);
                menu_selections = EVENTS->MenuEntries(target);
            }
        }
        if (r.type == isHeaderMM) {
            if (!selected) {
                SetColor(0.3f, 0.3f, 0.3f, 1);
                FillRect(5, y - 12, 300, 15);
            }
            SetColor(1, 1, 1, 1);
            DrawText(5, y, r.group);
        } else {
            SetColor(0.7f, 0, 0.7f, 0.3f);
            FillRect(15, y - 12, categoryW, 15);
            SetColor(1, 1, 1, 1);
            DrawText(20, y, r.group);
            DrawText(descX, y, FitMiddle(r.desc, 297 - 6 - descX));
            DrawText(297, y, r.isState ? "S" : "A");
        }
    });
    DrawMenu();
    DrawTitle();
    const std::string top = EVENTS->CurrentPage();
    if (top == "MODMAT/COMMAND/MOVE") {
        SetColor(0.5f, 0, 0.5f, 1);
        FillRRectCust(1, 0, 318, 25, 5, 0, 0, 1, 1);
        SetFontSize(20);
        SetColor(1, 1, 1, 1);
        DrawText(10, 20, "Move Command:");
        DrawEncoder(255, 13, 1);
    } else if (top == "MODMAT/COMMAND/ADD" && command_list) {
        // The whole name, fitted to the row, and the type letter in its own column: the list's
        // fixed-width line would lose its description to the padding or run into the letter.
        std::vector<std::string> lines, types;
        for (int i = mm_offset; i < mm_offset + 8 && i < static_cast<int>(command_list->size()); ++i) {
            const MMListItem& e = (*command_list)[static_cast<size_t>(i)];
            lines.push_back(EventSystem::AddListName(e.group, e.desc));
            types.push_back(e.isState ? "S" : "A");
        }
        DrawSelectionBox("Add Command", nullptr, nullptr, nullptr, &lines, mm_selection, -1, mm_offset,
                         static_cast<int>(command_list->size()) - 1, &types);
        DrawJump(1);
    }
}
