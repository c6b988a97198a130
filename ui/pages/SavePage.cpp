// The SAVE page: the open performance's 64 slots eight at a time with a bank overview; saving
// into a slot (asking before a filled one is replaced), inserting, deleting and the move mode
// that swaps two slots or moves one into a gap.
//
// The handlers run on the display thread; every change of the slots is a main-thread job
// (the main thread loads and fades presets of the same list). A job carries the slot it acts on
// and the preset name that slot held when the user confirmed, and does nothing (with a
// warning) when the slot holds another preset by then. A fade waiting for a slot that an edit
// moved follows its preset, or is cancelled when the preset is gone. A save's job takes the
// preset at once; its writing may wait for the thumbnail (PendingPresetSaves). Messages of
// success are queued after the work.
//
// A slot a waiting save goes to is taken: the page draws it with the thumbnail of the press,
// opens on and inserts before the empty slots after it, asks before replacing it, and a save,
// an edit or a question's answer on it acts on the preset that save leaves there, whether the
// save is written before the job runs or after (the page watches the slot through the waiting
// saves from the press on; an edit's job writes the waiting saves first).
#include "ui/GUI.h"

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "presets/PresetSystem.h"

#include <algorithm>

namespace {
constexpr int kSaveBankSlots = 16;
constexpr int kViewSlots = 8;
constexpr int kSlots = Performance::kPresetSlots;

std::string SaveSlotLabel(int slot)
{
    return Format("%d-%d", slot / kSaveBankSlots + 1, slot % kSaveBankSlots + 1);
}

// The slot as the performance's own lines count it, for a refusal that names it.
std::string SlotAsSaid(int slot)
{
    return "(slot " + std::to_string(slot + 1) + ")";
}

using WaitingSlots = std::vector<PendingPresetSaves::WaitingSlot>;

// The saves waiting to be written into the open performance's slots.
WaitingSlots WaitingSaves(const PresetSystem* PM, const Performance& P)
{
    return PM ? PM->saves.WaitingIn(P) : WaitingSlots();
}

// The thumbnail of the last save waiting for `slot` (the preset it will hold), or null.
const PendingPresetSaves::Thumbnail* WaitingThumbnail(const WaitingSlots& waiting, int slot)
{
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
        if (it->slot == slot)
            return it->thumbnail.get();
    return nullptr;
}

bool SlotEmpty(const Performance& P, const WaitingSlots& waiting, int slot)
{
    return P.PresetName(slot).empty() && !WaitingThumbnail(waiting, slot);
}

// A slot whose index entry names no preset file (an empty one, or one the performance skipped
// when it read the index, such as "performance") holds nothing to replace: a save there is a new
// preset, asked nothing, and the slot is drawn and keyed as empty, unless a save waits for it.
bool SlotHoldsNoPreset(const Performance& P, const WaitingSlots& waiting, int slot)
{
    const std::string name = P.PresetName(slot);
    return (name.empty() || !Performance::IsPresetStem(name)) && !WaitingThumbnail(waiting, slot);
}

// The pending fade's preset follows the edit: the slot that now holds its record, or none.
void FollowFade(Performance& P, const std::shared_ptr<const Preset>& fading)
{
    if (!fading)
        return;
    for (int s = 0; s < P.PresetCount(); ++s)
        if (P.GetPreset(s) == fading) {
            P.fadeP = s;
            return;
        }
    P.fadeP = -1;  // the fade runs out without applying anything
}
}  // namespace

// ------------------------------------------------------------------------ slot edits

GUI::SlotExpected GUI::WatchSaveSlot(int slot)
{
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    return P ? PM->saves.WatchSlot(*P, slot) : nullptr;
}

void GUI::QueueSlotEdit(int slot, SlotExpected expected, std::function<bool(Performance&)> edit)
{
    if (!expected)
        return;
    PushProcess([this, slot, expected, edit] {
        const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
        if (!P)
            return;
        // The slot as the user saw it: the saves that waited for it then may be written by now.
        if (P->PresetName(slot) != PM->saves.Expected(*expected)) {
            QueueMessage({"Presets changed meanwhile,", "nothing done!"}, "warning");
            return;
        }
        // The saves pressed before this edit go into the slots they were pressed on.
        PM->saves.WriteAll();
        const int pending = P->fadeDir.load() == 1 ? P->fadeP.load() : -1;
        const std::shared_ptr<const Preset> fading = pending >= 0 ? P->GetPreset(pending) : nullptr;
        const bool ok = edit(*P);
        FollowFade(*P, fading);
        if (!ok)
            WarnSlotsNotWritten(*P, P->name + "/performance.xml");
    });
}

void GUI::WarnSlotsNotWritten(Performance& perf, const std::string& file)
{
    // The performance's own refusal said why on stderr alone; the card gate's has been shown.
    if (!perf.CardRefusal().empty()) {
        WarnSavingDisabled();
        return;
    }
    if (!CardGateRefuses(perf.Folder()))
        WarnSaveFailed(file);
}

void GUI::QueueSlotDelete(int slot, SlotExpected expected, int shift)
{
    QueueSlotEdit(slot, std::move(expected),
                  [slot, shift](Performance& P) { return P.DeletePreset(slot, shift, 1) == 1; });
}

void GUI::QueueSlotDelete(int slot, const std::string& expected, int shift)
{
    QueueSlotDelete(slot, std::make_shared<const PendingPresetSaves::SlotWatch>(expected), shift);
}

void GUI::QueuePresetSave(int slot, SlotExpected expected, bool openGap)
{
    if (!expected)
        return;
    PushProcess([this, slot, expected, openGap] {
        const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
        if (!P)
            return;
        if (P->PresetName(slot) != PM->saves.Expected(*expected)) {
            QueueMessage({"Presets changed meanwhile,", "nothing done!"}, "warning");
            return;
        }
        // An insert moves slots: the saves pressed before it go into the slots they named.
        if (openGap)
            PM->saves.WriteAll();
        const int pending = P->fadeDir.load() == 1 ? P->fadeP.load() : -1;
        const std::shared_ptr<const Preset> fading = pending >= 0 ? P->GetPreset(pending) : nullptr;
        const bool gapOk = !openGap || P->OpenGapAt(slot) == 1;
        FollowFade(*P, fading);
        if (!gapOk) {
            WarnSlotsNotWritten(*P, P->name + " preset " + SaveSlotLabel(slot));
            return;
        }
        // The state is taken now, in this performance and slot; only the thumbnail may wait
        // for a file still loading (see PendingPresetSaves.h).
        PM->saves.Take(P, slot, [this](Performance& perf, int saved, PendingPresetSaves::Outcome outcome) {
            ReportPresetSave(perf, saved, outcome);
        });
    });
}

void GUI::ReportPresetSave(Performance& perf, int slot, PendingPresetSaves::Outcome outcome)
{
    switch (outcome) {
        case PendingPresetSaves::Outcome::Saved:
            QueueMessage({"Preset saved"}, "info");
            break;
        case PendingPresetSaves::Outcome::Failed:
            WarnSlotsNotWritten(perf, perf.name + " preset " + SaveSlotLabel(slot));
            break;
        case PendingPresetSaves::Outcome::Changed:
            QueueMessage({"Presets changed meanwhile,", "nothing done!"}, "warning");
            break;
        case PendingPresetSaves::Outcome::BadFile:
            QueueMessage({"Cannot save with", "bad/missing file!"}, "warning");
            break;
    }
}

// ------------------------------------------------------------------------ soft keys

void GUI::PRESETSetSaveBasedOnSelected()
{
    // The soft keys on show are another page's when SAVE is not shown (a binding stepping
    // the save slot from anywhere): they keep their own labels.
    if (!EVENTS || EVENTS->CurrentPage() != "SAVE")
        return;
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    const bool empty = !P || SlotHoldsNoPreset(*P, WaitingSaves(PM, *P), preset_selection);
    for (size_t i = 1; i <= 3 && i < menu_selections.size(); ++i)
        menu_selections[i].visible = empty ? 0 : 1;
    const char* label = empty ? "ADD PRESET" : "REPLACE PRESET";
    if (!menu_selections.empty() && menu_selections[0].name != label)
        menu_selections[0].name = label;
}

void GUI::HideSaveEntry(size_t entry)
{
    if (EVENTS && EVENTS->CurrentPage() == "SAVE" && entry < menu_selections.size())
        menu_selections[entry].visible = 0;
}

// ------------------------------------------------------------------------ open and leave

void GUI::SetStateSave()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == "SAVE") {
        ExitToMain();
        currentQuestionActive = 0;
        return;
    }
    preset_move_mode = 0;
    preset_move_location = 0;
    PushPage("SAVE", "SAVE_NextPreset", "SAVE_PrevPreset");
    preset_offset = 0;
    if (preset_grid_last >= 0)
        preset_selection = preset_grid_last;
    if (const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr) {
        const WaitingSlots waiting = WaitingSaves(PM, *P);
        for (int s = 0; s < std::min(kSlots, P->PresetCount()); ++s)
            if (SlotEmpty(*P, waiting, s)) {
                preset_selection = s;
                break;
            }
    }
    if (preset_selection > 7)
        preset_offset = 4 * ((preset_selection - 7) / 4 + 1);
    PRESETSetSaveBasedOnSelected();
}

// ------------------------------------------------------------------------ selection and move target

void GUI::SaveNextPreset(const std::string&)
{
    if (preset_move_mode) {
        const int S = preset_selection;
        int& L = preset_move_location;
        int& B = preset_move_between;
        if (B == 0) {
            if (L + 1 == S) {
                if (S <= 62)
                    L = S + 1;
            } else {
                B = 1;
            }
        } else if (B == 1) {
            if (L <= 62) {
                ++L;
                B = 0;
            }
        } else {
            B = 0;
        }
        if (L > preset_offset + 7)
            preset_offset += 4;
        return;
    }
    if (preset_selection < kSlots - 1 && !currentQuestionActive) {
        ++preset_selection;
        if (preset_selection > preset_offset + 7)
            preset_offset += 4;
    }
    PRESETSetSaveBasedOnSelected();
}

void GUI::SavePrevPreset(const std::string&)
{
    if (preset_move_mode) {
        const int S = preset_selection;
        int& L = preset_move_location;
        int& B = preset_move_between;
        if (B == 0) {
            if (L == 0 && S == 1) {
                // nothing
            } else if (L - 1 == S) {
                if (S > 0)
                    L = S - 1;
            } else {
                B = -1;
            }
        } else if (B == 1) {
            B = 0;
        } else if (L > 0) {
            --L;
            B = 0;
        }
        if (L < preset_offset)
            preset_offset -= 4;
        return;
    }
    if (preset_selection > 0 && !currentQuestionActive) {
        --preset_selection;
        if (preset_selection < preset_offset)
            preset_offset -= 4;
    }
    PRESETSetSaveBasedOnSelected();
}

void GUI::SaveBankSelect(const std::string& arg)
{
    const std::optional<int> b = ParseInt(arg);
    if (!b || *b < 0 || *b > 3)
        return;
    preset_offset = kSaveBankSlots * *b;
    if (preset_move_mode) {
        preset_move_location = kSaveBankSlots * *b;
        if (preset_move_location == preset_selection)
            ++preset_move_location;
        return;
    }
    preset_selection = kSaveBankSlots * *b;
    PRESETSetSaveBasedOnSelected();
}

// ------------------------------------------------------------------------ save and insert

bool GUI::SaveAllowed(int slot)
{
    if (IsSavingDisabled("no preset saved " + SlotAsSaid(slot)))
        return false;
    if (NM && !NM->AllValidFiles()) {
        QueueMessage({"Cannot save with", "bad/missing file!"}, "warning");
        return false;
    }
    return true;
}

void GUI::SaveAddPreset()
{
    if (preset_move_mode || !SaveAllowed(preset_selection))
        return;
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P)
        return;
    if (SlotHoldsNoPreset(*P, WaitingSaves(PM, *P), preset_selection)) {
        save_question_slot = -1;
        SaveReplacePresetCallback();
        return;
    }
    save_question_slot = preset_selection;
    save_question_watch = WatchSaveSlot(preset_selection);
    InvokeQuestion({"Are you sure you want", "to replace PRESET " + std::to_string(preset_selection + 1) + " ?"},
                   "YES", "NO", "SAVE_Replace_Preset_Callback");
}

void GUI::SaveReplacePresetCallback()
{
    // Called directly by a binding the slot is the selection; after the question, the asked one.
    const bool asked = save_question_slot >= 0;
    const int slot = asked ? save_question_slot : preset_selection;
    const SlotExpected expected = asked ? save_question_watch : WatchSaveSlot(slot);
    save_question_slot = -1;
    save_question_watch.reset();
    currentQuestionActive = 0;
    // The answer comes a while after the press: a card pulled or a file that failed to load
    // meanwhile refuses it as the press would now, and the page stays.
    if (asked && !SaveAllowed(slot))
        return;
    ExitToMain();
    QueuePresetSave(slot, expected, false);
}

void GUI::SaveInsertPreset()
{
    if (preset_move_mode) {
        SaveMovePresetCallback();
        return;
    }
    HideSaveEntry(1);
    if (IsSavingDisabled("no preset inserted " + SlotAsSaid(preset_selection)))
        return;
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P)
        return;
    const WaitingSlots waiting = WaitingSaves(PM, *P);
    int f = preset_selection;
    while (f < std::min(kSlots, P->PresetCount()) && !SlotEmpty(*P, waiting, f))
        ++f;
    if (f >= std::min(kSlots, P->PresetCount())) {
        QueueMessage({"No empty presets, free space!"}, "warning");
        return;
    }
    // Every check before anything moves; the shift and the save are one job.
    if (NM && !NM->AllValidFiles()) {
        QueueMessage({"Cannot save with", "bad/missing file!"}, "warning");
        return;
    }
    const int slot = preset_selection;
    const SlotExpected expected = WatchSaveSlot(slot);
    currentQuestionActive = 0;
    ExitToMain();
    QueuePresetSave(slot, expected, f != slot);
}

// ------------------------------------------------------------------------ delete

void GUI::SaveDeletePreset()
{
    if (preset_move_mode) {
        preset_move_mode = 0;
        if (EVENTS)
            menu_selections = EVENTS->MenuEntries("SAVE");
        PRESETSetSaveBasedOnSelected();
        return;
    }
    HideSaveEntry(2);
    if (IsSavingDisabled("no preset deleted " + SlotAsSaid(preset_selection)))
        return;
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P || SlotEmpty(*P, WaitingSaves(PM, *P), preset_selection)) {
        QueueMessage({"Preset is empty!"}, "warning");
        return;
    }
    save_question_slot = preset_selection;
    save_question_watch = WatchSaveSlot(preset_selection);
    InvokeQuestion({"Delete PRESET " + SaveSlotLabel(preset_selection) + " and ?"}, "LEAVE BLANK", "SHIFT LEFT", "CANCEL",
                   "SAVE_Delete_Preset_Callback", "SAVE_Delete_Preset_Callback2");
}

void GUI::SaveDeletePresetCallback()
{
    SaveDeleteAnswer(0);
}

void GUI::SaveDeletePresetCallback2()
{
    SaveDeleteAnswer(1);
}

void GUI::SaveDeleteAnswer(int shift)
{
    currentQuestionActive = 0;
    // Called directly by a binding the slot is the selection; after the question, the asked one.
    const bool asked = save_question_slot >= 0;
    const int slot = asked ? save_question_slot : preset_selection;
    QueueSlotDelete(slot, asked ? save_question_watch : WatchSaveSlot(slot), shift);
    save_question_slot = -1;
    save_question_watch.reset();
    PRESETSetSaveBasedOnSelected();
}

// ------------------------------------------------------------------------ move mode

void GUI::SaveMovePreset()
{
    if (preset_move_mode)
        return;
    HideSaveEntry(3);
    preset_move_between = 0;
    preset_move_location = preset_selection == kSlots - 1 ? kSlots - 2 : preset_selection + 1;
    preset_move_mode = 1;
}

void GUI::SaveMovePresetCallback()
{
    if (!preset_move_mode)
        return;
    // The index is written on the card: not after the card changed.
    if (IsSavingDisabled("no preset moved " + SlotAsSaid(preset_selection)))
        return;
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P)
        return;
    const int S = preset_selection;
    const int L = preset_move_location;
    const int B = preset_move_between;
    if (B == 0) {
        QueueSlotEdit(S, WatchSaveSlot(S), [S, L](Performance& perf) { return perf.SwapPresets(S, L) == 1; });
    } else {
        // The gap before slot L + b1: the records between close up.
        const int gap = L + (B == 1 ? 1 : 0);
        QueueSlotEdit(S, WatchSaveSlot(S), [S, gap](Performance& perf) { return perf.MovePreset(S, gap) == 1; });
    }
    preset_selection = L;
    preset_move_mode = 0;
    PRESETSetSaveBasedOnSelected();
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawSavePage()
{
    if (!preset_move_mode)
        DrawMenu();
    DrawTitle();
    DrawPresetList();
}

void GUI::DrawPresetList()
{
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P)
        return;
    const int count = std::min(kSlots, P->PresetCount());
    const WaitingSlots waiting = WaitingSaves(PM, *P);
    // 1-3. Title marker, header, encoder.
    SetFontSize(20);
    SetColor(1, 1, 1, 1);
    FillTriangle(80, 7, 10, 10, 3);
    SetFontSize(15);
    DrawText(2, 45, "PERFORMANCE:");
    DrawText(110, 45, P->name);
    int named = 0;
    for (int s = 0; s < count; ++s)
        named += SlotEmpty(*P, waiting, s) ? 0 : 1;
    const std::string tally = "(" + std::to_string(named) + "/64)";
    DrawText(310 - GetTextWidth(tally), 45, tally);
    DrawEncoder(235, 40, 1);

    // 4. The view's slots.
    const int S = preset_selection;
    const int L = preset_move_location;
    const int B = preset_move_between;
    for (int k = 0; k < kViewSlots && preset_offset + k < count; ++k) {
        const int s = preset_offset + k;
        const int X = 76 * (k % 4);
        const int Y = 57 + 64 * (k / 4);
        SetFontSize(10);
        SetColor(1, 1, 1, 1);
        const std::shared_ptr<const Preset> rec = P->GetPreset(s);
        if (const PendingPresetSaves::Thumbnail* thumb = WaitingThumbnail(waiting, s)) {
            SubRGBAToLCDCairoBuffer(X, Y, Preset::kThumbWidth, Preset::kThumbHeight, thumb->data());
        } else if (!rec || SlotHoldsNoPreset(*P, waiting, s)) {
            SetColor(0.25f, 0.25f, 0.25f, 1);
            DrawLine(X + 12, Y, 48, 48);
            DrawLine(X + 12, Y + 48, 48, -48);
            SetColor(1, 1, 1, 1);
        } else {
            SubRGBAToLCDCairoBuffer(X, Y, Preset::kThumbWidth, Preset::kThumbHeight, rec->img.data());
        }
        const auto highlight = [&] {
            SetColor(0, 1, 1, 0.5f);
            FillRect(X, Y + 48, 72, 12);
            SetColor(0, 1, 1, 1);
            SetLineThickness(2);
            DrawDashedRect(X, Y, 72, 60);
            SetLineThickness(1);
        };
        const auto boxed = [&](const char* text) {
            SetColor(0, 0, 0, 1);
            FillRect(X + 10, Y + 13, 52, 20);
            SetColor(0, 1, 1, 1);
            SetFontSize(15);
            DrawCenteredText(X + 34, Y + 28, text);
        };
        if (s == S) {
            highlight();
            if (preset_move_mode)
                boxed("FROM");
        }
        if (preset_move_mode && s == L) {
            if (B == 0) {
                highlight();
                boxed("TO");
            } else {
                SetColor(0, 1, 1, 1);
                FillRect(B == 1 ? X + 71 : X - 1, Y, 3, 60);
                boxed(B == 1 ? "INS >" : "< INS");
            }
        }
        SetFontSize(10);
        if (s == S || (preset_move_mode && s == L))
            SetColor(0, 1, 1, 1);
        DrawText(X + 2, Y + 58, SaveSlotLabel(s));
    }
    // 5. Scroll bar.
    DrawSlider(308, 57, 128, preset_offset, count, 4, 0);
    // 6. Bank overview.
    for (int b = 0; b < 4; ++b) {
        if (S / kSaveBankSlots == b)
            SetColor(0, 1, 1, 1);
        else
            SetColor(1, 1, 1, 0.5f);
        DrawRect(105 + 30 * b, 3, 20, 20);
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                const int s = kSaveBankSlots * b + 4 * j + k;
                if (s == S)
                    SetColor(0, 0, 1, 1);
                else if (s >= count || SlotEmpty(*P, waiting, s))
                    SetColor(0, 0, 0, 1);
                else
                    SetColor(1, 1, 1, 1);
                FillRect(108 + 30 * b + 4 * k, 6 + 4 * j, 2, 2);
            }
    }
    if (!preset_move_mode)
        return;
    // 7-8. The move line and the move buttons.
    const auto dot = [](int s, int& x, int& y) {
        const int b = s / kSaveBankSlots, j = (s % kSaveBankSlots) / 4, k = s % 4;
        x = 109 + 30 * b + 4 * k;
        y = 7 + 4 * j;
    };
    int x0, y0, x1, y1;
    dot(S, x0, y0);
    dot(L, x1, y1);
    SetColor(0, 0, 1, 1);
    DrawLine(x0, y0, x1 - x0, y1 - y0);
    std::string confirm = "INSERT HERE";
    if (B == 0)
        confirm = L < count && SlotEmpty(*P, waiting, L) ? "MOVE HERE" : "SWAP PRESET";
    DrawButton(1, confirm, "question_text", "question_background", 0);
    DrawButton(2, "CANCEL", "question_text", "question_background", 0);
}
