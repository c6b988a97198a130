// The two editors over the SYSTEM list: the choice editor of a LIST setting and the number
// editor of an INT setting. Both work on a copy in the menu object and store it only on OK,
// which saves the user settings and applies the restart or reboot rule. The number editor
// queues the setting's `update` function after every step (a live preview of the backlight or
// of a corner of the output), and closing either editor queues its `cancel` function.
#include "ui/GUI.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Closes an editor: its cancel function, back to the list with the list's encoder.
void CloseEditor(GUI& g)
{
    if (systemSettingItem* item = g.SelectedSetting())
        g.QueueSettingFunction(item->cancel);
    g.PopPage();
    g.SetEncoderFuncs("SYSTEM_Next", "SYSTEM_Prev");
}

}  // namespace

// ------------------------------------------------------------------------ choice editor

void GUI::SYSTEMSelect()
{
    systemSettingItem* item = SelectedSetting();
    if (!item || item->type != "LIST" || !EVENTS)
        return;
    system_list_selection = 0;
    {
        std::shared_lock<std::shared_mutex> lock(EVENTS->SETTINGS_MTX);
        for (size_t i = 0; i < item->choices.size(); ++i) {
            if (item->choices[i] == item->value_list)
                system_list_selection = static_cast<int>(i);
            if (item->choices[i] == item->default_s)
                system_list_default = static_cast<int>(i);
        }
    }
    PushPage("SYSTEM/LIST/EDIT", "SYSTEM_LIST_Next", "SYSTEM_LIST_Prev");
}

void GUI::SYSTEMListNext(const std::string&)
{
    systemSettingItem* item = SelectedSetting();
    if (item && system_list_selection + 1 < static_cast<int>(item->choices.size()))
        ++system_list_selection;
}

void GUI::SYSTEMListPrev(const std::string&)
{
    if (system_list_selection > 0)
        --system_list_selection;
}

void GUI::SYSTEMListDefault()
{
    system_list_selection = system_list_default;
}

void GUI::SYSTEMListOk()
{
    systemSettingItem* item = SelectedSetting();
    if (item && item->type == "LIST" && EVENTS && system_list_selection >= 0 &&
        system_list_selection < static_cast<int>(item->choices.size())) {
        const std::string choice = item->choices[static_cast<size_t>(system_list_selection)];
        if (choice != EVENTS->SettingList(item->name)) {
            EVENTS->SetSettingList(item->name, choice);
            SaveUserSettings();
            if (!item->command.empty()) {
                CloseQuestion();
                QueueSettingFunction(item->command);
            }
            ApplyRestartRule(*item);
        }
    }
    CloseEditor(*this);
}

void GUI::SYSTEMLICancel()
{
    CloseEditor(*this);
}

void GUI::DrawSystemEditList()
{
    systemSettingItem* item = SelectedSetting();
    if (!item)
        return;
    DrawSelectionBox("Change Selection", &item->desc, nullptr, nullptr, &item->choices, system_list_selection, -1, 0,
                     1);
}

// ------------------------------------------------------------------------ number editor

void GUI::SYSTEMAdjust()
{
    systemSettingItem* row = SelectedSetting();
    systemSettingItem* item = row && EVENTS ? EVENTS->LookupSetting(row->name) : nullptr;
    if (!item || item->type != "INT")
        return;
    system_int_value = item->value_int.load();
    system_int_max = item->max;
    system_int_min = item->min;
    system_int_default = item->default_i;
    system_int_delta = item->delta_int;
    PushPage("SYSTEM/INT/EDIT", "SYSTEM_INT_Next", "SYSTEM_INT_Prev");
}

namespace {

// The update function runs after every step, also when the value stood at its bound.
void QueueUpdate(GUI& g)
{
    if (systemSettingItem* item = g.SelectedSetting())
        g.QueueSettingFunction(item->update);
}

}  // namespace

void GUI::SYSTEMIntPrev(const std::string&)
{
    if (system_int_value > system_int_min) {
        system_int_value -= system_int_delta;
        if (system_int_value < system_int_min)
            system_int_value = system_int_min;
    }
    QueueUpdate(*this);
}

void GUI::SYSTEMIntNext(const std::string&)
{
    if (system_int_value < system_int_max) {
        system_int_value += system_int_delta;
        if (system_int_value > system_int_max)
            system_int_value = system_int_max;
    }
    QueueUpdate(*this);
}

void GUI::SYSTEMIntDefault()
{
    system_int_value = system_int_default;
    QueueUpdate(*this);
}

void GUI::SYSTEMIntOk()
{
    systemSettingItem* row = SelectedSetting();
    systemSettingItem* item = row && EVENTS ? EVENTS->LookupSetting(row->name) : nullptr;
    if (item && item->type == "INT") {
        // Stored, saved and the restart rule applied even when the value did not change.
        item->value_int = system_int_value;
        SaveUserSettings();
        ApplyRestartRule(*item);
    }
    CloseEditor(*this);
}

void GUI::DrawSystemEditInt()
{
    systemSettingItem* item = SelectedSetting();
    if (!item)
        return;
    const std::vector<std::string> none;
    DrawSelectionBox("Change Value", &item->desc, nullptr, nullptr, &none, 0, -1, 0, 0);
    DrawCenteredText(195, 95, SettingIntText(item->display, system_int_value, item->units));
    DrawEncoder(195, 135, 1);
}
