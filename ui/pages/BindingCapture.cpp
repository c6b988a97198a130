// The add page of the binding pages ("ACTIONS/ADD", "STATES/ADD"): the source to bind is
// chosen with the encoder or by pressing it. While the page is open one of the event system's
// capture pointers names the page's chosen number (an atomic), and the input side writes
// every press of that kind into it; the press still runs its own bindings. Both ways out
// clear the pointers.
#include <algorithm>

#include "core/Utils.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"

namespace {

const char* BoxName(const std::string& type)
{
    return type == "gate" ? "GATE" : type == "keyboard" ? "KB" : "MIDI";
}

} // namespace

// The limit of 4 counts all three kinds together: two gates, a key and a note already refuse a
// fifth source of any kind. The type also picks the capture pointer, and whatever is neither
// "gate" nor "keyboard" counts as MIDI.
void GUI::ASAdd(const std::string& type)
{
    const EListItem* f = SelectedBinding();
    if (!f || !EVENTS)
        return;
    if (f->gate.size() + f->keyboard.size() + f->midi.size() >= 4) {
        QueueMessage({"Max of 4 mappings per", "command allowed!"}, "warning");
        return;
    }
    // A copy of this kind's numbers alone, taken on entry; the drawing and OK both test the chosen
    // number against it.
    as_used = type == "gate" ? f->gate : type == "keyboard" ? f->keyboard : f->midi;
    as_add_type = type;
    LearnTarget* target = &as_add_ptr[type];
    if (type == "gate")
        EVENTS->gateSend = target;
    else if (type == "keyboard")
        EVENTS->keyboardSend = target;
    else
        EVENTS->midiSend = target;
    // The suffix keeps the class at the front of the name, so BindingClass still reads "ACTIONS"
    // from "ACTIONS/ADD".
    PushPage(EVENTS->CurrentPage() + "/ADD", "AS_ADD_Next", "AS_ADD_Prev");
}

void GUI::ASAddGate()
{
    ASAdd("gate");
}

void GUI::ASAddKB()
{
    ASAdd("keyboard");
}

void GUI::ASAddMIDI()
{
    ASAdd("midi");
}

// The argument is ignored: each call moves one number down and stops at 0.
void GUI::ASAddPrev(const std::string&)
{
    if (as_add_type.empty())
        return;
    LearnTarget& chosen = as_add_ptr[as_add_type];
    chosen = std::max(0, chosen.load() - 1);
}

void GUI::ASAddNext(const std::string&)
{
    if (as_add_type.empty())
        return;
    LearnTarget& chosen = as_add_ptr[as_add_type];
    // The maximum is itself a valid number: with a maximum of 7, a step from 7 gives min(7, 8) and
    // stays there.
    chosen = std::min(as_add_max[as_add_type], chosen.load() + 1);
}

void GUI::ASAddOk()
{
    const EListItem* sel = SelectedBinding();
    if (!sel || !EVENTS || as_add_type.empty())
        return;
    // Read once, because a press may change the number at any moment: the one checked against
    // as_used is then also the one added.
    const int chosen = as_add_ptr[as_add_type].load();
    if (std::find(as_used.begin(), as_used.end(), chosen) != as_used.end())
        return;  // the box says it is mapped here already
    const std::string cls = BindingClass();
    // `sel` points into `elt`, which RebuildBindingList replaces, so its funcID has to be used
    // before the rebuild.
    EVENTS->TableAddMap(cls, as_add_type, chosen, sel->funcID);
    RebuildBindingList(cls);
    CloseBindingSubPage();
    MarkPerformance(PerfEvents);
}

void GUI::DrawBindingSourceBox()
{
    const EListItem* f = SelectedBinding();
    if (!f || !EVENTS || as_add_type.empty())
        return;
    // One reading serves the whole drawing, so the source name, its command list and the "Already"
    // mark agree even if a press arrives meanwhile.
    const int chosen = as_add_ptr[as_add_type].load();
    SetColor(0, 0, 0, 1);
    FillRect(-4, 28, 226, 159);
    SetColorFromTable("question_background");
    DrawRect(0, 29, 218, 157);
    FillRect(0, 29, 218, 18);
    SetColorFromTable("question_text");
    SetFontSize(15);
    DrawText(4, 43, std::string("Add ") + BoxName(as_add_type) + " Mapping");

    SetColor(0, 1, 1, 1);
    SetFontSize(16);
    std::string source;
    if (as_add_type == "gate")
        source = " G" + std::to_string(chosen + 1);
    else if (as_add_type == "keyboard")
        source = " " + GenKeyboardKeyName(chosen);
    else
        source = " " + GenMidiNoteName(chosen);
    DrawCenteredText(23, 99, source);
    DrawText(4, 99, "[    ]");

    SetFontSize(12);
    SetColorFromTable("question_background");
    DrawLine(0, 63, 218, 0);
    SetColorFromTable("question_text");
    DrawText(2, 59, "Select or Press on Device");
    SetColorFromTable("question_background");
    DrawLine(0, 79, 218, 0);
    SetColorFromTable("question_text");
    DrawText(2, 75, std::string(BindingClass() == "STATES" ? "State" : "Action") + " : " + f->funcDesc);

    DrawEncoder(15, 123, 1);

    // What the source runs already.
    EventSystem::CommandList press, release;
    {
        // The lock covers only the copying of the two lists; the labels are made and drawn from
        // the copies after it is released.
        std::lock_guard<std::mutex> lock(EVENTS->TABLE_MTX);
        const auto table = EVENTS->event_reference.find(as_add_type);
        if (table != EVENTS->event_reference.end() && chosen >= 0 &&
            chosen < static_cast<int>((*table->second)[1].size())) {
            // Side 1 holds the press commands, side 0 the release commands. The bounds test looks
            // at side 1 only, so both sides must have the same length.
            press = (*table->second)[1][static_cast<size_t>(chosen)];
            release = (*table->second)[0][static_cast<size_t>(chosen)];
        }
    }
    if (!press.empty() || !release.empty()) {
        std::vector<std::string> lines{"Mapped to:"};
        for (const std::string& cmd : press) {
            const std::string label = EVENTS->LongNameCmdToCatDesc(cmd, 21);
            if (!label.empty())
                lines.push_back("  " + label);
        }
        SetColorFromTable("question_text");
        SetFontSize(10);
        // The heading counts as a line: eight commands make nine lines, of which the heading and
        // five commands are drawn, with the dots on a seventh row at y 163.
        const size_t shown = lines.size() > 6 ? 6 : lines.size();
        for (size_t i = 0; i < shown; ++i)
            DrawText(75, 91 + 12 * static_cast<int>(i), lines[i]);
        if (lines.size() > 6)
            DrawText(75, 91 + 12 * 6, "  ...");
    }

    // The same test as in ASAddOk: while this mark shows, OK adds nothing and the page stays open.
    if (std::find(as_used.begin(), as_used.end(), chosen) != as_used.end()) {
        SetColor(0, 1, 1, 1);
        SetFontSize(10);
        DrawCenteredText(30, 150, "Already");
        DrawCenteredText(30, 160, "Mapped");
        DrawCenteredText(30, 170, "Here");
    }
}
