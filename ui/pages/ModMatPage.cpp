// The mod matrix pages: the input monitor "MODMAT", the CC slot list "MODMAT/CC" with its
// quick change, and the CC editor "MODMAT/CC CHANGE" with MIDI learn.
//
// Every CC edit goes through MODMATChangeCC, which moves the slot between the routing lists,
// the stored "VAL" and the menu row in one hold of CC_MTX (ModMatrix::SetCCAssignment), so the
// main loop's walk of the routing table never sees half a change. The learn target is an
// atomic the MIDI poll writes through midiCCSend; the frame pump reads it once per frame.
#include <algorithm>

#include "core/Utils.h"
#include "modulation/ModMatrix.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "ui/ListCursor.h"
#include "ui/ListWindow.h"

// Steps through, edits and draws the CC slots of the mod matrix from snapshots: the rows are
// copied here while CC_MTX is held, and callers work on the copy with the mutex free again. The
// handlers that change a slot check the shared cursor modmat_selection against their copy, compute
// a CC number, store it in modmat_midi_cc_detect and then assign it by modulator name. Encoder
// steps and learned controllers meet in MODMATChangeCC. The editor must seed the detect value
// before it hands its address to EVENTS, and closing it takes that address back.
std::vector<ModMatValItem> GUI::CCRows() const
{
    if (!MATRIX)
        return {};
    std::lock_guard<std::mutex> lock(CC_MTX);
    return MATRIX->modSrcValDispList;
}

void GUI::MarkPerformance(int flag)
{
    // The shared pointer keeps the performance alive for the length of the call, even if another
    // one becomes current meanwhile. With no preset system or no current performance nothing is
    // marked.
    if (const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr)
        P->SetChanged(static_cast<PerfChangedFlag>(flag));
}

// ------------------------------------------------------------------------ page tree

void GUI::SetStateModMat()
{
    if (!EVENTS)
        return;
    // Comparing the first six characters also matches "MODMAT/CC" and "MODMAT/CC CHANGE", so the
    // same call closes the pages from any depth.
    if (EVENTS->CurrentPage().compare(0, 6, "MODMAT") == 0) {
        ExitToMain();
        currentQuestionActive = 0;
        quickChange = 0;
        return;
    }
    modmat_selection = 0;
    modmat_offset = 0;
    PushPage("MODMAT", "", "");
}

void GUI::SetStateModMatCC()
{
    modmat_selection = 0;
    modmat_offset = 0;
    PushPage("MODMAT/CC", "MODMAT_Next", "MODMAT_Prev");
}

void GUI::SetStateModReturnCB()
{
    if (!EVENTS)
        return;
    currentQuestionActive = 0;
    // Read before PopPage, since the value is put back after it.
    const int offset = menu_offset.load();
    PopPage();
    menu_offset = offset;  // one level back keeps the soft-key page
    // MODMAT itself is pushed without encoder functions, so the list's bindings must not stay
    // active on it.
    SetEncoderFuncs("", "");
}

void GUI::MODMATPrev(const std::string&)
{
    ListCursorUp(modmat_selection, modmat_offset);
}

void GUI::MODMATNext(const std::string&)
{
    // The row count is taken anew for each step, so the cursor is held to the list as it is now.
    ListCursorDown(modmat_selection, modmat_offset, static_cast<int>(CCRows().size()), 10);
}

// "1" switches the encoder from moving the cursor to changing the selected slot's value; any other
// argument switches it back.
void GUI::MODMATQuickChange(const std::string& arg)
{
    if (!EVENTS)
        return;
    if (arg == "1") {
        SetEncoderFuncs("MODMAT_QuickNext", "MODMAT_QuickPrev");
        quickChangeType = quickNone;
        quickChange = 1;
    } else {
        SetEncoderFuncs("MODMAT_Next", "MODMAT_Prev");
        quickChange = 0;
    }
}

// ------------------------------------------------------------------------ the CC change

void GUI::MODMATChangeCC(int count)
{
    const std::vector<ModMatValItem> rows = CCRows();
    if (modmat_selection < 0 || modmat_selection >= static_cast<int>(rows.size()) || !MATRIX)
        return;
    // The reference points into the local copy, so it stays valid while SetCCAssignment changes
    // the real list. CCRows has released CC_MTX by now, which matters because the assignment takes
    // that mutex itself.
    const ModMatValItem& r = rows[static_cast<size_t>(modmat_selection)];
    // Both ends are held, whatever the count's sign: a hand-written binding may send an
    // upward step with a negative count, and a negative CC number would route nothing.
    const int cc = std::clamp(r.currentValue + count, r.minValue, r.maxValue);
    // The learn value follows each manual edit. Otherwise, with listening on, a turn from 20 to 21
    // would leave 20 here, and the next MODMATLearnStep would see a difference of -1 and undo the
    // turn.
    modmat_midi_cc_detect = cc;
    MATRIX->SetCCAssignment(r.modName, cc);
    MarkPerformance(PerfModMatrix);
}

// The direction comes from the sign in the argument, not from the method: "-1" lowers the CC here
// and in MODMATQuickNext alike. An argument that gives no number changes nothing.
void GUI::MODMATQuickPrev(const std::string& arg)
{
    if (const std::optional<int> d = ParseInt(arg))
        MODMATChangeCC(*d);
}

void GUI::MODMATQuickNext(const std::string& arg)
{
    if (const std::optional<int> d = ParseInt(arg))
        MODMATChangeCC(*d);
}

// Gives the selected slot the CC after that of the row above, which numbers a run of slots
// quickly. The first row has no row above and is left alone.
void GUI::MODMATIncPrev()
{
    const std::vector<ModMatValItem> rows = CCRows();
    if (modmat_selection <= 0 || modmat_selection >= static_cast<int>(rows.size()) || !MATRIX)
        return;
    // The modulo keeps the result within 0 to 127: 74 above gives 75, and 127 above wraps to 0.
    const int cc = (rows[static_cast<size_t>(modmat_selection) - 1].currentValue + 1) % 128;
    modmat_midi_cc_detect = cc;
    MATRIX->SetCCAssignment(rows[static_cast<size_t>(modmat_selection)].modName, cc);
    MarkPerformance(PerfModMatrix);
}

// ------------------------------------------------------------------------ CC editor

void GUI::MODMATParamSelect()
{
    if (!EVENTS)
        return;
    const std::vector<ModMatValItem> rows = CCRows();
    if (modmat_selection < 0 || modmat_selection >= static_cast<int>(rows.size()))
        return;
    const ModMatValItem& r = rows[static_cast<size_t>(modmat_selection)];
    // Rows of another type have no controller to learn, so the editor does not open for them.
    if (r.type != ModValType::MidiCC)
        return;
    PushPage("MODMAT/CC CHANGE", "MODMATCC_Next", "MODMATCC_Prev");
    // Seeded before the pointer is published, because the MIDI poll may write as soon as it sees
    // the address. Starting from the row's own CC makes the first learn step find no difference.
    modmat_midi_cc_detect = r.currentValue;
    EVENTS->midiCCSend = &modmat_midi_cc_detect;
}

void GUI::MODMATCCListenMidi()
{
    modmat_listen_midi = 1;
}

void GUI::MODMATCCIgnoreMidi()
{
    // This flag stops MODMATLearnStep alone; the address in midiCCSend stays set until the editor
    // closes.
    modmat_listen_midi = 0;
}

void GUI::MODMATParamClose()
{
    if (!EVENTS)
        return;
    PopPage();
    SetEncoderFuncs("MODMAT_Next", "MODMAT_Prev");
    // Ends the learn target's life with the editor, so later controllers no longer reach
    // modmat_midi_cc_detect.
    EVENTS->midiCCSend = nullptr;
}

void GUI::MODMATCCNext(const std::string& arg)
{
    MODMATQuickNext(arg);
}

void GUI::MODMATCCPrev(const std::string& arg)
{
    MODMATQuickPrev(arg);
}

// Turns a detected controller into an ordinary relative edit. With the row at 20 and 74 detected,
// the difference 54 goes through MODMATQuickNext and lands on 74; with 7 detected, -13 goes
// through MODMATQuickPrev. MODMATChangeCC stores the clamped result back as the detected value, so
// the next step finds zero even when the controller lay outside the row's range.
void GUI::MODMATLearnStep()
{
    if (modmat_listen_midi == 0)
        return;
    const std::vector<ModMatValItem> rows = CCRows();
    if (modmat_selection < 0 || modmat_selection >= static_cast<int>(rows.size()))
        return;
    const int d = modmat_midi_cc_detect.load() - rows[static_cast<size_t>(modmat_selection)].currentValue;
    if (d > 0)
        MODMATQuickNext(std::to_string(d));
    else if (d < 0)
        MODMATQuickPrev(std::to_string(d));
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawModMatValueBar(int x, int y, int w, int h, float v, int highlight)
{
    const int c = y + h / 2;
    if (highlight)
        SetColor(0.2f, 0.2f, 0.2f, 1);
    else
        SetColor(0.3f, 0.3f, 0.3f, 1);
    FillRect(x + 4, c - 2, w - 8, 4);
    SetColor(0, 0.5f, 0, 1);
    // The right end is truncated to a whole pixel before the left edge is subtracted. For x 216, w
    // 88 and v 0.5 that is 260 - 220 = 40 of the 80 pixel track. The value is not clamped here, so
    // callers supply 0 to 1.
    FillRect(x + 4, c - 2, static_cast<int>(x + 4 + (w - 8) * v) - (x + 4), 4);
    SetColor(0, 1, 0, 1);
    // The last two arguments are extents, not an end point. These six lines draw the end stops,
    // with ticks pointing away from the track.
    DrawLine(x + 4, c - 4, 0, 8);
    DrawLine(x, c - 4, 4, 0);
    DrawLine(x, c + 4, 4, 0);
    DrawLine(x + w - 4, c - 4, 0, 8);
    DrawLine(x + w - 4, c - 4, 4, 0);
    DrawLine(x + w - 4, c + 4, 4, 0);
}

void GUI::DrawModMatMonitor()
{
    if (!EVENTS)
        return;
    // The rows point at the live counters and texts, so the loop can count down the original
    // counter.
    struct Row {
        int y;
        const char* label;
        std::atomic<int>* counter;
        const std::string* text;
    };
    const Row rows[] = {
        {50, "GATE Monitor:", &EVENTS->gateDispCnt, &EVENTS->gateLastText},
        {70, "MIDI Monitor:", &EVENTS->midiNoteDispCnt, &EVENTS->midiLastNoteText},
        {90, "  KB Monitor:", &EVENTS->keyDispCnt, &EVENTS->keyLastText},
        {110, "  CC Monitor:", &EVENTS->midiCCDispCnt, &EVENTS->midiLastCCText},
    };
    SetFontSize(15);
    for (const Row& r : rows) {
        // Set again for each row, or the highlight of one row would colour the next label.
        SetColor(1, 1, 1, 1);
        DrawText(10, r.y, r.label);
        // A new event shows highlighted for the monitor's next five frames.
        if (r.counter->load() > 0) {
            r.counter->fetch_sub(1);
            SetColor(0, 1, 1, 1);
        }
        DrawText(130, r.y, EVENTS->DisplayText(*r.text));
    }
}

void GUI::DrawModMatCCList()
{
    // One snapshot supplies both the count and the rows, so an index from ListWindow stays in
    // range even if the real list changes during the draw.
    const std::vector<ModMatValItem> rows = CCRows();
    SetFontSize(12);
    ListWindow list;
    list.offset = modmat_offset;
    list.selection = modmat_selection;
    list.count = static_cast<int>(rows.size());
    list.Draw(*this, [&](int i, int y, bool selected) {
        const ModMatValItem& r = rows[static_cast<size_t>(i)];
        // The name and the bar appear on rows flagged as first listed; the others show just their
        // value name and CC.
        if (r.isFirstListed) {
            SetColor(0.3f, 0.3f, 0.3f, 1);
            FillRect(5, y - 12, 55, 15);
            SetColor(1, 1, 1, 1);
            DrawText(5, y, r.modName);
            const float* cell = MATRIX ? MATRIX->FindModPointer(r.modName) : nullptr;
            DrawModMatValueBar(216, y - 12, 88, 15, cell ? CellLoad(cell) : 0.0f, selected);
        }
        // The value bar leaves green as the current colour.
        SetColor(1, 1, 1, 1);
        DrawText(70, y, r.modValName);
        DrawText(115, y, Format("%3d", r.currentValue));
    });
}

void GUI::DrawModMatCCEditor()
{
    const std::vector<ModMatValItem> rows = CCRows();
    // The selection is checked again on each draw, as an empty or shortened list may no longer
    // contain it.
    if (modmat_selection < 0 || modmat_selection >= static_cast<int>(rows.size()))
        return;
    const ModMatValItem& r = rows[static_cast<size_t>(modmat_selection)];
    const std::string info = modmat_listen_midi ? "Using MIDI Detect" : "Ignoring MIDI Detect";
    const std::vector<std::string> none;
    DrawSelectionBox("Set MIDI Slot CC", &info, nullptr, nullptr, &none, 0, -1, 0, 0);
    SetLineThickness(1);
    const float* cell = MATRIX ? MATRIX->FindModPointer(r.modName) : nullptr;
    DrawModMatValueBar(133, 100, 132, 20, cell ? CellLoad(cell) : 0.0f, 0);
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawCenteredText(195, 95, Format("%d", r.currentValue));
    DrawEncoder(237, 135, 1);
}
