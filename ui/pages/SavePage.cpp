// The SAVE page's functions: choosing a slot (step, bank) and the confirmed save and deletes,
// and the PRESET page's confirmed deletes. The save is a main-thread job (it reads the picture
// back) carrying the slot chosen when it was queued; it reports "Preset saved" only after the
// preset file and the index were written. Deletes run here on the display thread, under the
// performance's slot and card locks.
#include "ui/GUI.h"

#include "presets/PresetSystem.h"

#include <algorithm>

namespace {
constexpr int kBankSlots = 16;
constexpr int kViewSlots = 8;
constexpr int kRowSlots = 4;

int FirstEmptySlot(const Performance& P)
{
    std::lock_guard<std::mutex> lock(P.presetsMtx);
    const int n = std::min<int>(Performance::kPresetSlots, static_cast<int>(P.presets.size()));
    for (int s = 0; s < n; ++s)
        if (!P.presets[s] || P.presets[s]->name.empty())
            return s;
    return -1;
}
}  // namespace

int GUI::SaveSelection()
{
    if (save_selection < 0) {
        const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
        const int empty = P ? FirstEmptySlot(*P) : -1;
        save_selection = empty >= 0 ? empty : std::max(0, preset_grid_last);
        SaveScrollToSelection();
    }
    return save_selection;
}

void GUI::SaveScrollToSelection()
{
    if (save_selection < save_offset)
        save_offset = save_selection / kRowSlots * kRowSlots;
    else if (save_selection >= save_offset + kViewSlots)
        save_offset = (save_selection / kRowSlots + 1) * kRowSlots - kViewSlots;
    save_offset = std::max(0, save_offset);
}

void GUI::SetStateSave()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == "SAVE") {
        PopPage();
        return;
    }
    save_selection = -1;
    SaveSelection();
    PushPage("SAVE", "SAVE_NextPreset", "SAVE_PrevPreset");
}

void GUI::SaveNextPreset(const std::string&)
{
    save_selection = std::min(SaveSelection() + 1, Performance::kPresetSlots - 1);
    SaveScrollToSelection();
}

void GUI::SavePrevPreset(const std::string&)
{
    save_selection = std::max(SaveSelection() - 1, 0);
    SaveScrollToSelection();
}

void GUI::SaveBankSelect(const std::string& arg)
{
    const std::optional<int> bank = ParseInt(arg);
    if (!bank || *bank < 0 || *bank >= Performance::kPresetSlots / kBankSlots)
        return;
    save_selection = *bank * kBankSlots;
    SaveScrollToSelection();
}

void GUI::SaveReplacePresetCallback()
{
    const int slot = SaveSelection();
    ExitToMain();
    PushProcess([this, slot] {
        const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
        if (!P)
            return;
        if (P->ReplacePreset(slot))
            QueueMessage({"Preset saved"}, "info");
        else
            QueueMessage({"Preset not saved!", "see the log"}, "warning");
    });
}

namespace {

void DeleteSlot(GUI& g, int slot, int shift)
{
    const std::shared_ptr<Performance> P = g.PM ? g.PM->Current() : nullptr;
    if (!P || slot < 0)
        return;
    if (!P->DeletePreset(slot, shift, 1))
        g.QueueMessage({"Preset index not saved!", "see the log"}, "warning");
}

}  // namespace

void GUI::SaveDeletePresetCallback()
{
    DeleteSlot(*this, SaveSelection(), 0);
}

void GUI::SaveDeletePresetCallback2()
{
    DeleteSlot(*this, SaveSelection(), 1);
}

void GUI::PresetDeleteCallback()
{
    DeleteSlot(*this, preset_grid_last, 0);
    preset_grid_last = -1;
}

void GUI::PresetDeleteCallback2()
{
    DeleteSlot(*this, preset_grid_last, 1);
    preset_grid_last = -1;
}
