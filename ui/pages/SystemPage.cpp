// The SYSTEM page: every visible system setting under its section header, with its value.
// The top page state follows the selected row's kind ("SYSTEM/LIST", "SYSTEM/INT",
// "SYSTEM/BOOL", "SYSTEM/ACTION") so the event maps give each kind its soft keys. BOOL rows
// switch in place, ACTION rows run their function (asking first when it discards unsaved
// work); every change is saved to the user settings file at once.
//
// A function a setting names runs as a process-queue job on the main loop's thread. The job
// carries the name read when the handler ran (for an ACTION: when the question was asked), so
// moving the list before the job runs can never run another row's function.
#include "ui/GUI.h"

#include "core/FileManager.h"
#include "core/Utils.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr int kSettingRows = 10;

bool IsItem(const std::vector<systemSettingItem*>& rows, int i)
{
    return i >= 0 && i < static_cast<int>(rows.size()) && rows[static_cast<size_t>(i)] &&
           !rows[static_cast<size_t>(i)]->isHeader;
}

// The first and the last row that is not a header (0 when there is none).
int FirstItem(const std::vector<systemSettingItem*>& rows)
{
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        if (IsItem(rows, i))
            return i;
    return 0;
}

int LastItem(const std::vector<systemSettingItem*>& rows)
{
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i)
        if (IsItem(rows, i))
            return i;
    return 0;
}

}  // namespace

systemSettingItem* GUI::SelectedSetting() const
{
    if (!EVENTS)
        return nullptr;
    const std::vector<systemSettingItem*>& rows = EVENTS->sysSettingDispList;
    return IsItem(rows, system_selection) ? rows[static_cast<size_t>(system_selection)] : nullptr;
}

void GUI::SetEncoderFuncs(const std::string& incr, const std::string& decr)
{
    if (!EVENTS)
        return;
    std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
    EVENTS->incrEncoder = incr;
    EVENTS->decrEncoder = decr;
}

bool GUI::SaveUserSettings()
{
    return EVENTS && FM && EVENTS->SaveUserSystemSettings(FM->GetConfigFullPath("user_settings"));
}

void GUI::QueueSettingFunction(const std::string& name)
{
    if (name.empty() || !EVENTS)
        return;
    EventSystem* events = EVENTS;
    PushProcess([events, name] { events->callFunc(name); });
}

void GUI::ApplyRestartRule(const systemSettingItem& item)
{
    if (item.exitOnChange) {
        InvokeQuestion({"Would you like to restart", "for changes to take effect,", "you will lose unsaved data",
                        "continue?"},
                       "Yes", "No", "SYSTEM_LIST_Exit_Callback");
    } else if (item.rebootOnChange && EVENTS) {
        EVENTS->ExitForReboot();
    }
}

// ------------------------------------------------------------------------ entering, leaving

void GUI::SetStateSystem()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage().compare(0, 6, "SYSTEM") != 0) {
        system_selection = FirstItem(EVENTS->sysSettingDispList);
        system_offset = 0;
        PushPage("SYSTEM", "SYSTEM_Next", "SYSTEM_Prev");
        return;
    }
    // Leaving from any SYSTEM page: an open editor's cancel function does not run.
    ExitToMain();
    CloseQuestion();
}

// ------------------------------------------------------------------------ navigation

void GUI::SYSTEMNext(const std::string&)
{
    if (!EVENTS)
        return;
    const std::vector<systemSettingItem*>& rows = EVENTS->sysSettingDispList;
    int next = system_selection + 1;
    while (next < static_cast<int>(rows.size()) && !IsItem(rows, next))
        ++next;
    if (system_selection < 0 || next >= static_cast<int>(rows.size())) {
        system_selection = FirstItem(rows);  // past the last item: back to the top
        system_offset = 0;
    } else {
        system_selection = next;
    }
    while (system_offset + kSettingRows - 1 < system_selection)
        ++system_offset;
}

void GUI::SYSTEMPrev(const std::string&)
{
    if (!EVENTS)
        return;
    const std::vector<systemSettingItem*>& rows = EVENTS->sysSettingDispList;
    if (system_selection > FirstItem(rows)) {
        int prev = system_selection - 1;
        while (prev > 0 && !IsItem(rows, prev))
            --prev;
        system_selection = prev;
        if (system_selection < system_offset)
            system_offset = system_selection;
    } else if (system_offset > 0) {
        --system_offset;  // the header above the first item scrolls into view
    } else {
        system_selection = LastItem(rows);
        system_offset = std::max(0, static_cast<int>(rows.size()) - kSettingRows);
    }
}

// ------------------------------------------------------------------------ BOOL and ACTION rows

namespace {

void SetBool(GUI& g, int on)
{
    systemSettingItem* item = g.SelectedSetting();
    if (!item || item->type != "BOOL")
        return;
    item->value_bool = on;
    // The function may reset what the render thread uses (the clips), so it runs there.
    g.QueueSettingFunction(item->command);
    g.SaveUserSettings();
}

}  // namespace

void GUI::SYSTEMOn()
{
    SetBool(*this, 1);
}

void GUI::SYSTEMOff()
{
    SetBool(*this, 0);
}

void GUI::SYSTEMActionOk()
{
    systemSettingItem* item = SelectedSetting();
    if (!item || item->type != "ACTION")
        return;
    system_action_command = item->command;
    if (!item->exitOnChange) {
        SYSTEMActionOkCallback();
        return;
    }
    InvokeQuestion({"This action will discard all", "unsaved changes, continue?"}, "Yes", "No",
                   "SYSTEM_Action_Ok_Callback");
}

void GUI::SYSTEMActionOkCallback()
{
    CloseQuestion();
    const std::string command = system_action_command;
    system_action_command.clear();
    QueueSettingFunction(command);
}

void GUI::SYSTEMListExitCallback()
{
    if (EVENTS)
        EVENTS->ExitForRestart();
}

// ------------------------------------------------------------------------ drawing

std::string GUI::SettingIntText(const std::string& display, int value, const std::string& units)
{
    if (display == "PRESET")
        return Format("%d-%d", (value - 1) / 16 + 1, (value - 1) % 16 + 1);
    return Format("%d %s", value, units.c_str());
}

std::string GUI::DrawSystemList()
{
    if (!EVENTS)
        return std::string();
    const std::vector<systemSettingItem*>& rows = EVENTS->sysSettingDispList;
    const int n = static_cast<int>(rows.size());
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    for (int r = 0; r < kSettingRows; ++r) {
        const int i = system_offset + r;
        if (i < 0 || i >= n || !rows[static_cast<size_t>(i)])
            continue;
        const systemSettingItem& row = *rows[static_cast<size_t>(i)];
        const int y = 44 + 15 * r;
        if (row.isHeader) {
            SetColor(0.3f, 0.3f, 0.3f, 1);
            FillRect(5, y - 12, 300, 15);
            SetColor(1, 1, 1, 1);
            DrawText(5, y, row.name);
            continue;
        }
        if (i == system_selection) {
            // The top page follows the selected row's kind, so its soft keys do.
            const std::string kind = "SYSTEM/" + row.type;
            const std::string top = EVENTS->CurrentPage();
            if (top.compare(0, kind.size(), kind) != 0) {
                if (top != "SYSTEM") {
                    std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
                    EVENTS->state.pop_back();
                }
                PushPage(kind, "SYSTEM_Next", "SYSTEM_Prev");
            }
            SetColor(0, 0.5f, 0.5f, 1);
            FillRect(5, y - 12, 300, 15);
        }
        SetColor(1, 1, 1, 1);
        DrawText(15, y, row.desc);
        std::string value;
        if (row.type == "LIST") {
            std::shared_lock<std::shared_mutex> lock(EVENTS->SETTINGS_MTX);
            value = row.value_list;
        } else if (row.type == "INT") {
            value = SettingIntText(row.display, row.value_int.load(), row.units);
        } else if (row.type == "BOOL") {
            value = row.value_bool.load() ? "On" : "Off";
        }
        if (!value.empty())
            DrawText(295 - GetTextWidth(value), y, value);
    }
    DrawSlider(308, 30, 155, system_offset, n, kSettingRows, 0);
    for (int i = std::min(system_selection, n - 1); i >= 0; --i)
        if (rows[static_cast<size_t>(i)] && rows[static_cast<size_t>(i)]->isHeader)
            return rows[static_cast<size_t>(i)]->name;
    return std::string();
}
