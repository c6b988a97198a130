// The PERF page's functions: choosing a performance of the catalogue, saving the open one,
// loading another and creating a new one. Saving, loading and creating touch the graph, the
// event tables and the card, so each is a main-thread job carrying the name chosen when it was
// queued; the messages say what happened only after it happened.
#include "ui/GUI.h"

#include "core/FileManager.h"
#include "graph/NodeMaster.h"
#include "nodes/ClipNode.h"
#include "nodes/ImgNode.h"
#include "presets/PresetSystem.h"

#include <algorithm>
#include <optional>

int GUI::PerfSelection()
{
    if (perf_selection < 0 && PM) {
        const std::vector<std::string> names = PM->PerformanceNames();
        const std::shared_ptr<Performance> P = PM->Current();
        const auto it = P ? std::find(names.begin(), names.end(), P->name) : names.end();
        perf_selection = it == names.end() ? 0 : static_cast<int>(it - names.begin());
    }
    return std::max(0, perf_selection);
}

std::string GUI::SelectedPerformance()
{
    if (!PM)
        return std::string();
    const int sel = PerfSelection();
    const std::vector<std::string> names = PM->PerformanceNames();
    return sel < static_cast<int>(names.size()) ? names[sel] : std::string();
}

void GUI::SetStatePerf()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == "PERF") {
        PopPage();
        return;
    }
    perf_selection = -1;
    PerfSelection();
    PushPage("PERF", "PERF_Next", "PERF_Prev");
}

void GUI::PERFNext(const std::string& arg)
{
    const int count = PM ? static_cast<int>(PM->PerformanceNames().size()) : 0;
    if (count == 0)
        return;
    perf_selection = std::min(PerfSelection() + CountSteps(arg, 1), count - 1);
}

void GUI::PERFPrev(const std::string& arg)
{
    perf_selection = std::max(PerfSelection() - CountSteps(arg, -1), 0);
}

void GUI::PERFSaveLoad()
{
    const std::shared_ptr<Performance> P = PM ? PM->Current() : nullptr;
    const std::string selected = SelectedPerformance();
    if (!P || selected.empty())
        return;
    if (selected == P->name) {
        if (IsSavingDisabled())
            return;
        PushProcess([this] {
            const std::shared_ptr<Performance> cur = PM ? PM->Current() : nullptr;
            if (!cur)
                return;
            if (cur->UpdatePerformance())
                QueueMessage({"Performance saved!"}, "info");
            else
                QueueMessage({"Performance not saved!", "see the log"}, "warning");
        });
        return;
    }
    if (EVENTS && EVENTS->SettingBool("CLIPSON") && clipState &&
        clipState().state == MenuClipState::Loading) {
        QueueMessage({"Not while CLIPS loading!"}, "warning");
        return;
    }
    InvokeQuestion({"Are you sure you want", "to load " + selected + " ?"}, "YES", "NO", "PERF_SaveLoad_CB");
}

void GUI::PERFSaveLoadCB()
{
    const std::string name = SelectedPerformance();
    if (name.empty())
        return;
    const int wait = QueueMessage({"Performance loading!"}, "wait");
    PushProcess([this, name, wait] {
        LoadPerformanceJob(name);
        CloseMessage(wait);
    });
}

void GUI::PERFNewCB()
{
    PushProcess([this] {
        const std::string name = PM ? PM->NewPerformance() : std::string();
        if (name.empty())
            QueueMessage({"New PERF not created!", "see the log"}, "warning");
        else
            QueueMessage({"Created " + name}, "info");
    });
}

void GUI::LoadPerformanceJob(const std::string& name)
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
            auto reload = [this](const char* type, std::initializer_list<const char*> nodes) {
                FM->ClearFileLists(type);
                for (const char* n : nodes)
                    if (Node* node = NM->GetNode(n))
                        FM->LoadNodeFileSets(node->nodeFiles);
            };
            reload("TXT", {"TXT"});
            reload("IMG", {"IMG1", "IMG2"});
            FM->MoveNonDefaultFiles(0, "IMG");
            for (const char* n : {"IMG1", "IMG2"})
                if (auto* img = dynamic_cast<ImgNode*>(NM->GetNode(n)))
                    img->ResetSettingFileList();
            if (auto* clip = dynamic_cast<ClipNode*>(NM->GetNode("CLIP")))
                clip->ReloadClips();
        }
    }
    // The pages choose again in the new performance.
    perf_selection = -1;
    // The start preset, without a fade, as at start-up; later loads fade again.
    const std::shared_ptr<Performance> P = PM->Current();
    if (!P)
        return;
    P->fadeSkip = 1;
    if (EVENTS && EVENTS->SettingBool("AUTOLOAD")) {
        const int slot = EVENTS->SettingInt("AUTOINDEX") - 1;
        P->LoadPreset(slot);
        preset_grid_last = slot;
        preset_grid_lastlast = slot;
    }
    P->fadeSkip = 0;
}
