// The PRESET page's grid functions: the bank shown, loading a slot of it (by position, the
// previous or next filled one, or a random one). They run on the display thread and hand the
// load to the main thread as a process-queue job that carries the slot chosen here; the marks
// of the last and the previous loaded slot follow at once.
#include "ui/GUI.h"

#include "presets/PresetSystem.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr int kBankSlots = 16;
constexpr int kBanks = 4;
}  // namespace

int GUI::StepPreset(const std::vector<bool>& filled, int last, int bank, int dir, const std::string& wrap)
{
    const int total = static_cast<int>(filled.size());
    int lo = 0, hi = total - 1;
    bool wraps = true;
    if (wrap == "BANK" || wrap == "WRAP BANK") {
        lo = bank * kBankSlots;
        hi = std::min(total - 1, lo + kBankSlots - 1);
        wraps = wrap == "WRAP BANK";
    } else if (wrap == "ALL BANK") {
        wraps = false;
    }
    if (lo > hi)
        return -1;
    // Without a last loaded slot in range, the walk starts just outside it.
    int cur = last >= lo && last <= hi ? last : (dir > 0 ? lo - 1 : hi + 1);
    for (int step = 0; step <= hi - lo; ++step) {
        cur += dir;
        if (cur < lo || cur > hi) {
            if (!wraps)
                return -1;
            cur = dir > 0 ? lo : hi;
        }
        if (filled[cur])
            return cur;
    }
    return -1;
}

void GUI::QueuePresetLoad(int slot)
{
    preset_grid_lastlast = preset_grid_last;
    preset_grid_last = slot;
    PushProcess([this, slot] {
        if (std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr)
            P->LoadPreset(slot);
    });
}

void GUI::PresetLoad(const std::string& arg)
{
    const std::shared_ptr<Performance> current = PM ? PM->Current() : nullptr;
    if (!current)
        return;
    const int bank = preset_grid_offset;
    if (arg == "P" || arg == "N") {
        const Performance& P = *current;
        std::vector<bool> filled;
        {
            std::lock_guard<std::mutex> lock(P.presetsMtx);
            for (const auto& rec : P.presets)
                filled.push_back(rec && !rec->name.empty());
        }
        const std::string wrap = EVENTS ? EVENTS->SettingList("PRESETWRAP") : std::string();
        const int slot = StepPreset(filled, preset_grid_last, bank, arg == "N" ? 1 : -1, wrap);
        if (slot >= 0)
            QueuePresetLoad(slot);
        return;
    }
    const std::optional<int> n = ParseInt(arg);
    if (!n || *n < 0 || *n >= kBankSlots)
        return;
    QueuePresetLoad(bank * kBankSlots + *n);
}

void GUI::PresetGrid(const std::string& arg)
{
    int bank = preset_grid_offset;
    const bool wrap = EVENTS && EVENTS->SettingBool("BANKWRAP");
    if (arg == "P") {
        bank = bank > 0 ? bank - 1 : (wrap ? kBanks - 1 : 0);
    } else if (arg == "N") {
        bank = bank < kBanks - 1 ? bank + 1 : (wrap ? 0 : kBanks - 1);
    } else if (const std::optional<int> n = ParseInt(arg); n && *n >= 0 && *n < kBanks) {
        bank = *n;
    } else {
        return;
    }
    preset_grid_offset = bank;
}

void GUI::PresetRandom()
{
    if (!PM || !PM->Current())
        return;
    const int first = preset_grid_offset * kBankSlots;
    const int last = preset_grid_last;
    const bool lastHere = last >= first && last < first + kBankSlots;
    // One of the other fifteen when the last loaded slot is in this bank.
    int slot = first + std::rand() % (lastHere ? kBankSlots - 1 : kBankSlots);
    if (lastHere && slot >= last)
        ++slot;
    QueuePresetLoad(slot);
}
