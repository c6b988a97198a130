// The PERF page: the catalogue of performances on the card with the open one marked, the open
// performance's unsaved parts, and saving, loading, creating, copying settings into the open
// one and deleting another. Loading, copying, deleting and creating change files, the
// catalogue and the graph's file sets, so each is a main-thread job; a job carries the
// performance name its question asked about (the encoder still moves the list under a
// question), closes its own wait message, and reports failures.
#include "ui/GUI.h"

#include "core/FileManager.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "nodes/ClipNode.h"
#include "nodes/ImgNode.h"
#include "platform/Log.h"
#include "presets/PerformanceFolders.h"
#include "presets/PresetSystem.h"

#include <algorithm>
#include <optional>

namespace {
constexpr int kPerformanceRows = 10;
}  // namespace

std::vector<std::string> GUI::PerfCatalogue() const
{
    return PM ? PM->PerformanceNames() : std::vector<std::string>();
}

std::string GUI::LoadedPerformance() const
{
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    return P ? P->name : std::string();
}

std::string GUI::SelectedPerformance()
{
    const std::vector<std::string> names = PerfCatalogue();
    if (performance_selection < 0 || performance_selection >= static_cast<int>(names.size()))
        return std::string();
    return names[static_cast<size_t>(performance_selection)];
}

// ------------------------------------------------------------------------ soft keys

void GUI::PERFSetSaveBasedOnSelected()
{
    const std::vector<std::string> names = PerfCatalogue();
    auto visible = [this](size_t i, bool on) {
        if (i < menu_selections.size())
            menu_selections[i].visible = on ? 1 : 0;
    };
    if (names.empty()) {
        if (!menu_selections.empty())
            menu_selections[0].name = "SAVE PERF";
        visible(1, false);
        visible(2, false);
        visible(3, false);
        return;
    }
    const bool loaded = SelectedPerformance() == LoadedPerformance();
    if (!menu_selections.empty())
        menu_selections[0].name = loaded ? "SAVE PERF" : "LOAD PERF";
    visible(2, !loaded);
    visible(3, !loaded);
}

// ------------------------------------------------------------------------ open, leave, select

void GUI::SetStatePerf()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == "PERF") {
        ExitToMain();
        currentQuestionActive = 0;
        return;
    }
    const std::vector<std::string> names = PerfCatalogue();
    const int n = static_cast<int>(names.size());
    performance_offset = 0;
    performance_selection = 0;
    const auto it = std::find(names.begin(), names.end(), LoadedPerformance());
    if (it != names.end())
        performance_selection = static_cast<int>(it - names.begin());
    if (performance_selection >= kPerformanceRows) {
        performance_offset = performance_selection;
        if (n - performance_selection - 1 <= 8)
            performance_offset = n - kPerformanceRows;
    }
    PushPage("PERF", "PERF_Next", "PERF_Prev");
    PERFSetSaveBasedOnSelected();
}

void GUI::PERFNext(const std::string& arg)
{
    const std::optional<int> d = ParseInt(arg);
    const int last = static_cast<int>(PerfCatalogue().size()) - 1;
    if (d && last > 0) {
        if (performance_selection > last)
            performance_selection = last;
        else
            performance_selection = performance_selection + *d < last ? performance_selection + *d : last;
        performance_selection = std::max(0, performance_selection);
        while (performance_selection > performance_offset + kPerformanceRows - 1)
            ++performance_offset;
    }
    PERFSetSaveBasedOnSelected();
}

void GUI::PERFPrev(const std::string& arg)
{
    const std::optional<int> d = ParseInt(arg);
    if (d && *d <= 0) {
        if (performance_selection > 0) {
            performance_selection = std::max(0, performance_selection + *d);
            if (performance_selection < performance_offset)
                performance_offset = performance_selection;
        } else if (performance_offset > 0) {
            performance_offset = std::max(0, performance_offset + *d);
        }
    }
    PERFSetSaveBasedOnSelected();
}

// ------------------------------------------------------------------------ save and load

void GUI::PERFSaveLoad()
{
    const std::string selected = SelectedPerformance();
    const std::string loaded = LoadedPerformance();
    const bool save = selected.empty() || selected == loaded;
    if (IsSavingDisabled(save ? "performance " + loaded + " not saved" : "performance " + selected + " not loaded"))
        return;
    if (save) {
        // With an empty catalogue the key reads "SAVE PERF": it saves the open performance.
        ExitToMain();
        PushProcess([this] {
            const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
            if (!P)
                return;
            if (P->UpdatePerformance())
                QueueMessage({"Performance saved!"}, "info");
            else if (!CardGateRefuses(P->Folder()))
                WarnSaveFailed(P->name + "/config");
        });
        return;
    }
    const MenuClipState clips = clipState ? clipState() : MenuClipState{};
    // A loader that has not started its thread yet is as busy as one that has.
    const bool loading = clips.state == MenuClipState::Init || clips.state == MenuClipState::Loading;
    if (EVENTS && EVENTS->SettingBool("CLIPSON") && loading) {
        QueueMessage({"Not while CLIPS loading!"}, "info");
        return;
    }
    perf_question_name = selected;
    InvokeQuestion({"Are you sure you want", "to load " + selected + "?"}, "YES", "NO", "PERF_SaveLoad_CB");
}

void GUI::PERFSaveLoadCB()
{
    currentQuestionActive = 0;
    const std::string name = perf_question_name.empty() ? SelectedPerformance() : perf_question_name;
    perf_question_name.clear();
    if (name.empty())
        return;
    // Shown at once, over whatever message is on show: the work starts on the next frame.
    const int wait = InvokeMessage({"Performance loading!"}, "wait");
    PushProcess([this, name, wait] { LoadPerformanceJob(name, wait); });
}

void GUI::LoadPerformanceJob(const std::string& name, int waitMessage)
{
    if (!PM)
        return;
    {
        std::optional<NodeMaster::LayoutLock> layout;
        if (NM)
            layout.emplace(*NM);
        PM->LoadPerformance(name);
        // The file sets that live in the performance folder.
        if (NM && FM) {
            // The image nodes show what their rebuilt lists name (a preset saved next
            // records the picture it shows).
            ImgNode::RebuildLists(*NM, true);
            FM->ClearFileLists("TXT");
            if (Node* txt = NM->GetNode("TXT"))
                FM->LoadNodeFileSets(txt->nodeFiles);
            // With CLIPSON: rescan, reset, size by CLIPSIZE, black, start loading; without:
            // an empty list, state NONE and a black picture.
            if (auto* clip = dynamic_cast<ClipNode*>(NM->GetNode("CLIP")))
                clip->ReloadClips();
        }
    }
    if (waitMessage)
        CloseMessage(waitMessage);
    // The start preset fades in when fading is on: a performance is made with its fades held
    // back, which only the start-up's own preset keeps. The grid's marks stay as they are.
    if (const std::shared_ptr<Performance> P = PM->Current()) {
        P->fadeSkip = 0;
        if (EVENTS && EVENTS->SettingBool("AUTOLOAD"))
            P->LoadPreset(EVENTS->SettingInt("AUTOINDEX") - 1);
    }
    // The soft keys are the display thread's.
    PushDeferred([this] {
        if (EVENTS && EVENTS->CurrentPage() == "PERF")
            PERFSetSaveBasedOnSelected();
    });
}

// ------------------------------------------------------------------------ new

void GUI::PERFNew()
{
    if (IsSavingDisabled("no new performance created"))
        return;
    InvokeQuestion({"Are you sure you want", "to create a new PERF?"}, "YES", "NO", "PERF_New_CB");
}

void GUI::PERFNewCB()
{
    currentQuestionActive = 0;
    if (IsSavingDisabled("no new performance created"))
        return;
    // The catalogue is rescanned on the main thread, which reads it for loads.
    PushProcess([this] {
        const std::string name = PM ? PM->NewPerformance() : std::string();
        if (name.empty())
            QueueMessage({"New PERF not created!", "see the log"}, "warning");
        else
            QueueMessage({"Created " + name}, "info");
    });
}

// ------------------------------------------------------------------------ copy settings

void GUI::PERFCopySettings()
{
    if (IsSavingDisabled("no settings copied into the open performance"))
        return;
    const std::string selected = SelectedPerformance();
    const std::string loaded = LoadedPerformance();
    if (selected.empty() || selected == loaded)
        return;
    perf_question_name = selected;
    InvokeQuestion({"Are you sure you want", "to copy settings from " + selected, "into loaded " + loaded + "?",
                    "PERF will be reloaded", " with new settings!"},
                   "YES", "NO", "PERF_CopySettings_CB");
}

void GUI::PERFCopySettingsCB()
{
    currentQuestionActive = 0;
    const std::string source = perf_question_name;
    perf_question_name.clear();
    if (source.empty())
        return;
    const int wait = InvokeMessage({"Copying settings into PERF!"}, "wait");
    PushProcess([this, source, wait] { PERFCopySettingsCB2(source, wait); });
}

void GUI::PERFCopySettingsCB2(const std::string& source, int waitMessage)
{
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    bool ok = false;
    std::string error = "no performance open";
    if (P) {
        std::optional<NodeMaster::LayoutLock> layout;
        if (NM)
            layout.emplace(*NM);
        ok = PerformanceFolders::CopyConfig(P->path, source, P->name, error);
    }
    CloseMessage(waitMessage);
    // No error: the card gate held the copy back, and has said so on stderr and the panel.
    if (!ok && error.empty())
        return;
    if (!ok) {
        LogWarning("settings of %s not copied: %s", source.c_str(), error.c_str());
        QueueMessage({"Settings not copied!", "see the log"}, "warning");
        return;
    }
    // The open performance reads its new configuration on the next frame.
    const std::string name = P->name;
    PushProcess([this, name] { LoadPerformanceJob(name, 0); });
}

// ------------------------------------------------------------------------ delete

void GUI::PERFDelete()
{
    if (IsSavingDisabled("no performance deleted"))
        return;
    const std::string selected = SelectedPerformance();
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    if (!P || selected.empty() || selected == P->name)
        return;
    const std::string folder = P->path + "/" + selected;
    const int clips = CountFilesInDir(folder + "/clips", ".mov");
    const int texts = CountFilesInDir(folder + "/text", ".txt");
    const int fonts = CountFilesInDir(folder + "/font", ".ttf");
    const int images = CountFilesInDir(folder + "/images", ".png");
    perf_question_name = selected;
    InvokeQuestion({"Are you sure you want", "to delete " + selected + "?",
                    "All " + Format("clips(%d)", clips) + " " + Format("text(%d)", texts),
                    Format("fonts(%d)", fonts) + " " + Format("images(%d)", images), "files in perf will be deleted!"},
                   "YES", "NO", "PERF_Delete_CB");
}

void GUI::PERFDeleteCB()
{
    currentQuestionActive = 0;
    const std::string name = perf_question_name;
    perf_question_name.clear();
    if (name.empty())
        return;
    const int wait = InvokeMessage({"Deleting performance!"}, "wait");
    PushProcess([this, name, wait] { PERFDeleteCB2(name, wait); });
}

void GUI::PERFDeleteCB2(const std::string& name, int waitMessage)
{
    bool ok = false;
    std::string error = "no performance open";
    if (const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr) {
        std::optional<NodeMaster::LayoutLock> layout;
        if (NM)
            layout.emplace(*NM);
        ok = PerformanceFolders::Remove(P->path, name, P->name, error);
        PM->ScanPerformances();
    }
    CloseMessage(waitMessage);
    // No error: the card gate held the removal back and has said why in the log; its panel
    // line speaks of a save, so the panel still says that nothing was deleted.
    if (!ok) {
        if (!error.empty())
            LogWarning("performance %s not deleted: %s", name.c_str(), error.c_str());
        QueueMessage({"Performance not deleted!", "see the log"}, "warning");
    }
    // The selection stays on the list (the display thread's field, moved there).
    PushDeferred([this] {
        const int n = static_cast<int>(PerfCatalogue().size());
        if (performance_selection > n - 1)
            performance_selection = std::max(0, n - 1);
    });
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawPerformanceInfo()
{
    const std::vector<std::string> names = PerfCatalogue();
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    const std::string loaded = P ? P->name : std::string();
    SetFontSize(20);
    SetColor(1, 1, 1, 1);
    DrawCenteredText(160, 20, loaded);
    SetFontSize(12);
    for (int i = 0; i < kPerformanceRows && performance_offset + i < static_cast<int>(names.size()); ++i) {
        const int e = performance_offset + i;
        const int y = 44 + 15 * i;
        if (e == performance_selection) {
            SetColor(0, 0.3f, 0.3f, 1);
            FillRect(16, y - 12, 114, 15);
        }
        SetColor(1, 1, 1, 1);
        DrawText(18, y, names[static_cast<size_t>(e)].substr(0, 15));
        if (names[static_cast<size_t>(e)] == loaded)
            FillTriangle(5, y - 7, 6, 6, 2);
    }
    DrawSlider(136, 30, 155, performance_offset, static_cast<int>(names.size()), kPerformanceRows, 0);
    if (!P)
        return;
    const bool filter = EVENTS && EVENTS->SettingBool("FILTER");
    std::vector<std::string> parts;
    if (P->CheckChanged(PerfEvents))
        parts.push_back("ACTION/STATE/PARAM");
    if (P->CheckChanged(PerfMacros))
        parts.push_back("MACROS");
    if (P->CheckChanged(PerfModMatrix))
        parts.push_back("MOD MATRIX");
    if (filter && P->CheckChanged(PerfFilter))
        parts.push_back("FILTER");
    if (parts.empty())
        return;
    SetFontSize(15);
    SetColor(1, 0, 1, 1);
    DrawText(160, 44, "UNSAVED PERF:");
    SetFontSize(12);
    SetColor(1, 1, 0, 1);
    for (size_t i = 0; i < parts.size(); ++i)
        DrawText(172, 59 + 15 * static_cast<int>(i), parts[i]);
}
