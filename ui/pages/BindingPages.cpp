// The action and state binding pages: "ACTIONS" and "STATES" list every bindable function with
// a badge per gate, key and note bound to it; from there a function runs at once, loses one
// or all of its bindings ("/REMOVE") or gains one ("/ADD", ui/pages/BindingCapture.cpp).
//
// The list `elt` is rebuilt from the binding tables on entry and after every change; the
// table edits are the event system's own (under TABLE_MTX). Running a function is always a
// process-queue job carrying the command fixed here: node functions do GL work, which belongs
// to the main thread.
#include <algorithm>

#include "core/Utils.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"

namespace {

int Bindings(const EListItem& f)
{
    return static_cast<int>(f.gate.size() + f.keyboard.size() + f.midi.size());
}

} // namespace

std::string GUI::BindingClass() const
{
    const std::string page = EVENTS ? EVENTS->CurrentPage() : std::string();
    return page.compare(0, 7, "ACTIONS") == 0 ? "ACTIONS" : "STATES";
}

const EListItem* GUI::SelectedBinding() const
{
    const int s = *as_selection;
    if (s < 0 || s >= static_cast<int>(elt.size()) || elt[static_cast<size_t>(s)].isHeader)
        return nullptr;
    return &elt[static_cast<size_t>(s)];
}

void GUI::RebuildBindingList(const std::string& cls)
{
    elt = EVENTS->GetASTable(cls);
    // The list may have shortened (a node set switched by the binding just made): the
    // selection stays on a function row and in the window, so the keys keep acting on it.
    const int rows = static_cast<int>(elt.size());
    int& sel = *as_selection;
    int& off = *as_offset;
    sel = std::clamp(sel, 0, std::max(0, rows - 1));
    auto header = [&](int i) { return elt[static_cast<size_t>(i)].isHeader; };
    if (rows > 0) {
        while (sel < rows - 1 && header(sel))
            ++sel;
        while (sel > 0 && header(sel))
            --sel;
    }
    off = std::clamp(off, std::max(0, sel - 9), sel);
}

void GUI::ToggleBindingPage(const std::string& page, int* selection, int* offset)
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == page) {
        ExitToMain();
        currentQuestionActive = 0;
        return;
    }
    elt = EVENTS->GetASTable(page);
    as_selection = selection;
    as_offset = offset;
    const int rows = static_cast<int>(elt.size());
    if (*offset + *selection > rows || *selection >= rows) {
        *selection = 1;
        *offset = 0;
    }
    while (*selection < rows - 1 && elt[static_cast<size_t>(*selection)].isHeader)
        ++*selection;
    while (*selection > *offset + 9)
        ++*offset;
    PushPage(page, "AS_Next", "AS_Prev");
}

void GUI::SetStateActions()
{
    ToggleBindingPage("ACTIONS", &actions_selection, &actions_offset);
}

void GUI::SetStateStates()
{
    ToggleBindingPage("STATES", &states_selection, &states_offset);
}

void GUI::ASNext(const std::string&)
{
    const int rows = static_cast<int>(elt.size());
    int& sel = *as_selection;
    if (sel + 1 >= rows)
        return;
    int next = sel + 1;
    while (next < rows && elt[static_cast<size_t>(next)].isHeader)
        ++next;
    if (next >= rows)
        return;
    sel = next;
    while (sel > *as_offset + 9)
        ++*as_offset;
}

void GUI::ASPrev(const std::string&)
{
    int& sel = *as_selection;
    if (sel < 2) {
        if (*as_offset > 0)
            --*as_offset;
        return;
    }
    --sel;
    while (sel > 1 && sel < static_cast<int>(elt.size()) && elt[static_cast<size_t>(sel)].isHeader)
        --sel;
    *as_offset = std::min(*as_offset, sel);
}

void GUI::ASPerform()
{
    const EListItem* f = SelectedBinding();
    if (!f || !EVENTS)
        return;
    // A name with an argument runs on the main thread like every other: it may be a node's.
    const std::string id = f->funcID;
    EventSystem* events = EVENTS;
    PushProcess([events, id] {
        const size_t blank = id.find(' ');
        if (blank == std::string::npos)
            events->callFunc(id);
        else
            events->callFunc(id.substr(0, blank), id.substr(blank + 1));
    });
}

void GUI::ASPerformState(const std::string& arg)
{
    const EListItem* f = SelectedBinding();
    if (!f || !EVENTS)
        return;
    const std::string id = f->funcID;
    EventSystem* events = EVENTS;
    PushProcess([events, id, arg] { events->callFunc(id, arg); });
}

// ------------------------------------------------------------------------ remove

void GUI::ASRemove()
{
    const EListItem* f = SelectedBinding();
    if (!f || !EVENTS)
        return;
    if (Bindings(*f) == 0) {
        QueueMessage({"No mappings to remove!"}, "warning");
        return;
    }
    const std::string page = EVENTS->CurrentPage() + "/REMOVE";
    as_rm_selection = 0;
    PushPage(page, "AS_RM_Next", "AS_RM_Prev");
}

void GUI::ASRMNext(const std::string&)
{
    const EListItem* f = SelectedBinding();
    if (f && as_rm_selection < Bindings(*f) - 1)
        ++as_rm_selection;
}

void GUI::ASRMPrev(const std::string&)
{
    if (as_rm_selection > 0)
        --as_rm_selection;
}

void GUI::CloseBindingSubPage()
{
    if (!EVENTS)
        return;
    PopPage();
    SetEncoderFuncs("AS_Next", "AS_Prev");
    EVENTS->gateSend = nullptr;
    EVENTS->keyboardSend = nullptr;
    EVENTS->midiSend = nullptr;
}

void GUI::ASCancel()
{
    CloseBindingSubPage();
}

void GUI::ASRMOk()
{
    const EListItem* sel = SelectedBinding();
    if (!sel || !EVENTS)
        return;
    const EListItem f = *sel;
    const std::string cls = BindingClass();
    int s = as_rm_selection;
    const int gates = static_cast<int>(f.gate.size());
    const int keys = static_cast<int>(f.keyboard.size());
    const int notes = static_cast<int>(f.midi.size());
    // Badges read from the left: gates, keys, notes, each in reverse stored order.
    if (s < gates) {
        EVENTS->TableRemoveMap(cls, "gate", gates - s - 1, f);
    } else if ((s -= gates) < keys) {
        EVENTS->TableRemoveMap(cls, "keyboard", keys - s - 1, f);
    } else if ((s -= keys) < notes) {
        EVENTS->TableRemoveMap(cls, "midi", notes - s - 1, f);
    }
    RebuildBindingList(cls);
    CloseBindingSubPage();
    MarkPerformance(PerfEvents);
}

void GUI::ASRMAll()
{
    const EListItem* sel = SelectedBinding();
    if (!sel || !EVENTS)
        return;
    const EListItem f = *sel;
    const std::string cls = BindingClass();
    EVENTS->TableRemoveAllMaps(cls, f);
    RebuildBindingList(cls);
    CloseBindingSubPage();
    MarkPerformance(PerfEvents);
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawBindingBadge(int x, int y, int kind, const std::string& text)
{
    switch (kind) {
    case 0: SetColor(1, 0, 0, 1); break;     // MIDI note
    case 1: SetColor(0, 0.5f, 0, 1); break;  // key
    default: SetColor(1, 0, 1, 1); break;    // gate
    }
    FillRRect(x - 24, y - 12, 24, 15, 5);
    SetColor(1, 1, 1, 1);
    if (kind == 0 && text.size() == 4) {
        // A sharp in a negative octave: the note and octave digit, a raised sharp, a minus.
        std::string t;
        for (char c : text)
            if (c != '-')
                t += c == '#' ? ' ' : c;
        DrawCenteredText(x - 13, y, t);
        DrawCenteredText(x - 12, y - 2, "#");
        DrawLine(x - 14, y + 2, 6, 0);
    } else {
        DrawCenteredText(x - 12, y, text);
    }
}

std::string GUI::DrawBindingList()
{
    SetFontSize(12);
    const int rows = static_cast<int>(elt.size());
    const int sel = *as_selection;
    for (int k = 0; k < 10 && *as_offset + k < rows; ++k) {
        const int i = *as_offset + k;
        const EListItem& r = elt[static_cast<size_t>(i)];
        const int y = 44 + 15 * k;
        if (r.isHeader) {
            SetColor(0.3f, 0.3f, 0.3f, 1);
            FillRect(5, y - 12, 300, 15);
            SetColor(1, 1, 1, 1);
            DrawText(5, y, r.funcDesc);
            continue;
        }
        const bool bound = Bindings(r) > 0;
        if (i == sel) {
            SetColor(0, 0.5f, 0.5f, 1);
            FillRect(5, y - 12, 300, 15);
            if (bound)
                SetColor(1, 1, 1, 1);
            else
                SetColor(0, 0, 0, 1);
        } else if (bound) {
            SetColor(1, 1, 1, 1);
        } else {
            SetColor(0.5f, 0.5f, 0.5f, 1);
        }
        DrawText(15, y, r.funcDesc);
        int x = 300;
        for (int note : r.midi) {
            DrawBindingBadge(x, y, 0, GenMidiNoteName(note));
            x -= 26;
        }
        for (int key : r.keyboard) {
            DrawBindingBadge(x, y, 1, GenKeyboardKeyName(key));
            x -= 26;
        }
        for (int gate : r.gate) {
            DrawBindingBadge(x, y, 2, "G" + std::to_string(gate + 1));
            x -= 26;
        }
    }
    DrawSlider(308, 30, 155, *as_offset, rows, 10, 0);
    for (int i = std::min(sel, rows - 1); i >= 0; --i)
        if (elt[static_cast<size_t>(i)].isHeader)
            return elt[static_cast<size_t>(i)].funcDesc;
    return std::string();
}

void GUI::DrawBindingRemoveFrame()
{
    const EListItem* f = SelectedBinding();
    if (!f)
        return;
    SetColor(0, 1, 1, 1);
    SetLineThickness(2);
    DrawRRect(301 - 26 * (Bindings(*f) - as_rm_selection), 31 + 15 * (*as_selection - *as_offset), 26, 17, 5);
}
