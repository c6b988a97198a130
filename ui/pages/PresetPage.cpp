// The PRESET page: one bank of the open performance as a 4 x 4 grid of thumbnails, and the grid
// functions that work whether or not the page is shown (bank, load by position, previous and
// next by the PRESETWRAP rule, random, delete). They run on the display thread; every load is
// a process-queue job for the main thread carrying the slot chosen here, and the delete is a
// slot edit checked against the preset its question named (QueueSlotEdit, SavePage.cpp).
#include "ui/GUI.h"

#include "core/Utils.h"
#include "presets/PresetSystem.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr int kBankSlots = 16;
// First slot of the fourth bank. PresetGrid tests the ends with ==, so the offset has to stay a
// multiple of 16 from 0 to 48. StepPreset writes its limits (14, 15, 62, 63) as literals, so
// another bank size must be changed there too.
constexpr int kLastBankOffset = 48;

// Bank and position both count from 1: slot 17 gives "2-2".
std::string SlotLabel(int slot)
{
    return Format("%d-%d", slot / kBankSlots + 1, slot % kBankSlots + 1);
}
}  // namespace

// ------------------------------------------------------------------------ open and leave

void GUI::SetStatePreset()
{
    if (!EVENTS)
        return;
    // Works as a toggle: a call while PRESET is already the current page leaves it and clears the
    // question flag.
    if (EVENTS->CurrentPage() != "PRESET") {
        // The grid has no soft-key row of its own: its keys act through the event map's
        // entries, so the soft keys and the menu offset stay as they are.
        pageEncoders["PRESET"] = {"PRESET_NextPreset", "PRESET_PrevPreset"};
        // The page and its two encoder actions change under one lock, so a thread that takes
        // STATE_MTX does not meet the new page with the old encoder functions.
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->state.push_back("PRESET");
        EVENTS->incrEncoder = "PRESET_NextPreset";
        EVENTS->decrEncoder = "PRESET_PrevPreset";
        return;
    }
    ExitToMain();
    currentQuestionActive = 0;
}

// ------------------------------------------------------------------------ banks and loads

void GUI::PresetGrid(const std::string& arg)
{
    // Without BANKWRAP a step past either end leaves the offset where it is; with it, P on 0 goes
    // to 48 and N on 48 goes to 0.
    const bool wrap = EVENTS && EVENTS->SettingBool("BANKWRAP");
    if (arg == "P") {
        if (preset_grid_offset == 0)
            preset_grid_offset = wrap ? kLastBankOffset : 0;
        else
            preset_grid_offset -= kBankSlots;
    } else if (arg == "N") {
        if (preset_grid_offset == kLastBankOffset)
            preset_grid_offset = wrap ? 0 : kLastBankOffset;
        else
            preset_grid_offset += kBankSlots;
    } else if (const std::optional<int> b = ParseInt(arg); b && *b >= 0 && *b <= 3) {
        // A number names the bank from 0, so "2" shows slots 32 to 47; other text changes nothing.
        preset_grid_offset = kBankSlots * *b;
    }
}

void GUI::QueuePresetLoad(int slot)
{
    // The marks move here, before the job has run, so the next step already counts from this slot.
    // The hold keeps the previous slot's frame at full strength until DrawPresetGrid sees fadeDir
    // at 1.
    preset_grid_lasthold = 1;
    preset_grid_lastlast = preset_grid_last;
    preset_grid_last = slot;
    // The performance open when the job runs loads it.
    PushProcess([this, slot] {
        if (std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr)
            P->LoadPreset(slot);
    });
}

void GUI::PresetLoadPosition(int n)
{
    // The position counts from the shown bank; the bound is checked on the resulting slot.
    const int s = preset_grid_offset + n;
    if (s < 0 || s >= Performance::kPresetSlots)
        return;
    QueuePresetLoad(s);
}

// Looks from slot L in direction dir for a named slot and returns its absolute number, or -1 when
// there is nothing to load. O is the first slot of the shown bank and matters only to the two bank
// rules.
int GUI::StepPreset(const std::vector<bool>& named, int L, int O, int dir, const std::string& wrap)
{
    const int total = static_cast<int>(named.size());
    // A slot past the end of the list counts as unnamed, so the scans may run to 63 even over a
    // shorter list.
    const auto at = [&](int s) { return s >= 0 && s < total && named[static_cast<size_t>(s)]; };
    const int p = L - O;
    if (wrap == "BANK") {
        if (dir < 0) {
            if (p < 1)
                return -1;
            // The scan stops at position 0 whether or not it is named, which is why the result is
            // tested again. With O = 16, L = 20 and slots 18 and 19 unnamed, q goes 3, 2, 1 and a
            // named slot 17 is returned.
            int q = p - 1;
            while (q >= 1 && !at(O + q))
                --q;
            return at(O + q) ? O + q : -1;
        }
        if (p > 14)
            return -1;
        int q = p + 1;
        while (q <= 14 && !at(O + q))
            ++q;
        return at(O + q) ? O + q : -1;
    }
    if (wrap == "WRAP BANK") {
        int q;
        if (dir < 0)
            q = p < 1 ? 15 : p - 1;
        else
            q = p > 14 ? 0 : p + 1;
        // Sixteen steps at most, so a bank without names ends the loop. An L inside the bank is
        // tried last: if it is the only named slot there, it is returned and loaded again.
        for (int i = 0; i < 16 && !at(O + q); ++i)
            q = dir < 0 ? (q < 1 ? 15 : q - 1) : (q > 14 ? 0 : q + 1);
        return at(O + q) ? O + q : -1;
    }
    if (wrap == "ALL BANK") {
        int t;
        if (dir < 0) {
            // This rule does not wrap, but unlike BANK it does not refuse the end: a step back
            // from slot 0 stays on 0 and returns it if it is named.
            t = L > 0 ? L - 1 : L;
            while (t > 0 && !at(t))
                --t;
        } else {
            t = L <= 62 ? L + 1 : L;
            while (t <= 62 && !at(t))
                ++t;
        }
        return at(t) ? t : -1;
    }
    int t;
    if (dir < 0)
        t = L < 1 ? 63 : L - 1;
    else
        t = L > 62 ? 0 : L + 1;
    // The remaining case wraps over all 64 slots, 63 to 0 and back; the count ends the search when
    // nothing is named.
    for (int i = 0; i < 64 && !at(t); ++i)
        t = dir < 0 ? (t < 1 ? 63 : t - 1) : (t > 62 ? 0 : t + 1);
    return at(t) ? t : -1;
}

void GUI::PresetLoad(const std::string& arg)
{
    if (arg == "P" || arg == "N") {
        const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
        if (!P)
            return;
        // With nothing selected the step counts from slot 0, so N tries slot 1 first. The 0 stays
        // stored even if no preset is found.
        if (preset_grid_last < 0)
            preset_grid_last = 0;
        std::vector<bool> named;
        for (int s = 0; s < P->PresetCount(); ++s)
            named.push_back(!P->PresetName(s).empty());
        const std::string wrap = EVENTS ? EVENTS->SettingList("PRESETWRAP") : std::string();
        const int O = preset_grid_offset;
        const int t = StepPreset(named, preset_grid_last, O, arg == "N" ? 1 : -1, wrap);
        if (t < 0)
            return;
        if (wrap == "BANK" || wrap == "WRAP BANK") {
            PresetLoadPosition(t - O);  // a position counted from the shown bank
        } else {
            // The bank has to move first, because PresetLoadPosition adds the offset: t = 37 sets
            // it to 32 and loads position 5.
            preset_grid_offset = t / kBankSlots * kBankSlots;
            PresetLoadPosition(t % kBankSlots);
        }
        return;
    }
    if (const std::optional<int> n = ParseInt(arg))
        PresetLoadPosition(*n);
}

void GUI::PresetRandom()
{
    const int r = std::min(kBankSlots, Performance::kPresetSlots - preset_grid_offset);
    if (r <= 0)
        return;
    // With a single slot to draw from, the loop below would not end if that slot was the last one
    // loaded.
    if (r == 1) {
        QueuePresetLoad(preset_grid_offset);
        return;
    }
    // Starting on the last slot forces at least one draw, repeated until the slot differs.
    int t = preset_grid_last;
    while (t == preset_grid_last)
        t = preset_grid_offset + std::rand() % r;
    if (t < Performance::kPresetSlots)
        QueuePresetLoad(t);
}

// ------------------------------------------------------------------------ delete

void GUI::PresetDelete()
{
    if (IsSavingDisabled("no preset deleted"))
        return;
    const int last = preset_grid_last;
    // The selection must lie in the shown bank, so the question never concerns a slot out of
    // sight: at offset 16 it has to be 16 to 31.
    if (last < 0 || last < preset_grid_offset || last > preset_grid_offset + 15) {
        QueueMessage({"No preset selected!"}, "warning");
        return;
    }
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    const std::string name = P ? P->PresetName(last) : std::string();
    if (name.empty()) {
        QueueMessage({"No preset to delete!"}, "warning");
        return;
    }
    // The answer deletes what was confirmed, whatever loads move preset_grid_last meanwhile.
    preset_question_slot = last;
    preset_question_name = name;
    InvokeQuestion({"Delete PRESET " + SlotLabel(last) + " and ?"}, "LEAVE BLANK", "SHIFT LEFT", "CANCEL",
                   "PRESET_Delete_Callback", "PRESET_Delete_Callback2");
}

void GUI::PresetDeleteCallback()
{
    currentQuestionActive = 0;
    // Shift 0 is the LEAVE BLANK answer, 1 in the other callback is SHIFT LEFT. The selection is
    // cleared without waiting for the job.
    QueueSlotDelete(preset_question_slot, preset_question_name, 0);
    preset_grid_last = -1;
}

void GUI::PresetDeleteCallback2()
{
    currentQuestionActive = 0;
    QueueSlotDelete(preset_question_slot, preset_question_name, 1);
    preset_grid_last = -1;
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawPresetGrid()
{
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    // 1. Bank buttons.
    SetFontSize(20);
    for (int b = 0; b < 4; ++b) {
        SetColor(1, 1, 1, 0.1f);
        FillRRect(0, 52 * b, 26, 48, 10);
        if (b == preset_grid_offset / kBankSlots)
            SetColor(1, 1, 1, 1);
        else
            SetColor(0, 0, 0, 1);
        DrawCenteredText(b == 0 ? 9 : 13, 52 * b + 32, std::to_string(b + 1));
    }
    // 2. The shown bank's slots.
    bool anyNamed = false;
    // All banks are searched, not just the shown one, because the [NO PRESETS] box speaks for the
    // whole performance.
    const int count = P ? P->PresetCount() : 0;
    for (int s = 0; s < count; ++s)
        if (!P->PresetName(s).empty()) {
            anyNamed = true;
            break;
        }
    // After a delete preset_grid_last is -1, which also stops the fading frame.
    const bool lastNamed = P && preset_grid_last >= 0 && !P->PresetName(preset_grid_last).empty();
    for (int s = preset_grid_offset; P && s < preset_grid_offset + kBankSlots && s < count; ++s) {
        const int k = s - preset_grid_offset;
        // Cells fill row by row: k = 6 is column 2, row 1, at X = 174, Y = 55.
        const int X = 30 + 72 * (k % 4);
        const int Y = 55 * (k / 4);
        // Holding the shared pointer keeps the record and its image alive while they are drawn,
        // even if a main-thread job changes the slot.
        const std::shared_ptr<const Preset> rec = P->GetPreset(s);
        if (!rec || rec->name.empty()) {
            SetLineThickness(1);
            SetColor(0.25f, 0.25f, 0.25f, 1);
            DrawLine(X + 22, Y + 12, 28, 28);
            DrawLine(X + 22, Y + 40, 28, -28);
            SetColor(1, 1, 1, 1);
        } else {
            SubRGBAToLCDCairoBuffer(X, Y + 2, Preset::kThumbWidth, Preset::kThumbHeight, rec->img.data());
        }
        SetColor(0, 0, 0, 1);
        FillRect(X, Y + 40, 72, 10);
        SetColor(1, 1, 1, 1);
        SetFontSize(10);
        DrawText(X + 2, Y + 51, SlotLabel(s));
        if (rec && !rec->specialType.empty()) {
            SetColor(0, 1, 0, 1);
            // The width is measured at font size 10, set above, with 3 pixels of margin on each
            // side.
            FillRRect(X + 27, Y + 42, GetTextWidth(rec->specialType) + 6, 12, 3);
            SetColor(0, 0, 0, 1);
            DrawText(X + 30, Y + 51, rec->specialType);
        }
        if (s == preset_grid_last) {
            SetColor(0, 1, 1, 1);
            SetLineThickness(4);
            DrawRect(X + 2, Y + 2, 68, 51);
            SetLineThickness(1);
        }
        if (s == preset_grid_lastlast && lastNamed) {
            // The previous preset's frame fades out with the performance's fade-in.
            float f = 1;
            // Full strength until fadeDir is 1, which releases the hold; once fadeDir leaves 1,
            // strength follows the fade counter: 15 of 30 frames gives 0.5. A FADE of 0 gives 0
            // instead of a division by zero.
            if (P->fadeDir.load() == 1)
                preset_grid_lasthold = 0;
            else if (preset_grid_lasthold == 0) {
                const int frames = EVENTS ? EVENTS->SettingInt("FADE") : 0;
                f = frames != 0 ? static_cast<float>(P->fade.load()) / static_cast<float>(frames) : 0.0f;
            }
            SetColor(0, 0, f, f);
            SetLineThickness(4);
            DrawRect(X + 2, Y + 2, 68, 51);
            SetLineThickness(1);
        }
    }
    // 3. Grid lines.
    SetColor(1, 1, 1, 0.5f);
    SetLineThickness(2);
    for (int i = 0; i <= 4; ++i) {
        DrawDashedLine(31, 55 * i, 288, 0);
        DrawDashedLine(30 + 72 * i, 1, 0, 220);
    }
    SetLineThickness(1);
    // 4. Footer.
    SetFontSize(8);
    SetColor(1, 1, 1, 0.1f);
    FillRRect(50, 223, 51, 12, 5);
    FillRRect(105, 223, 214, 12, 5);
    SetColor(1, 1, 1, 0.75f);
    DrawCenteredText(75, 232, "EXIT");
    DrawCenteredText(212, 232, "PRESET SELECT");
    SetColor(1, 1, 1, 0.5f);
    FillTriangle(123, 225, 6, 6, 1);
    FillTriangle(301, 225, 6, 6, 1);
    SetColor(1, 1, 1, 0.1f);
    FillRRect(0, 208, 26, 12, 5);
    SetColor(1, 1, 1, 0.75f);
    SetFontSize(8);
    DrawCenteredText(13, 217, "DEL");
    // 5. A performance without presets.
    if (!anyNamed) {
        // Painted last so that it covers the crosses and grid lines beneath.
        SetColor(0, 0, 0, 1);
        FillRect(103, 104, 142, 30);
        SetFontSize(20);
        SetColor(1, 1, 1, 1);
        DrawCenteredText(169, 126, "[NO PRESETS]");
    }
}
