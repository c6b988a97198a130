#include "presets/PendingPresetSaves.h"

#include "core/FileList.h"
#include "graph/NodeMaster.h"
#include "graph/Nodes.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"

namespace {

NodeMaster* NodesOf(const Performance& perf)
{
    return perf.PS ? perf.PS->NM : nullptr;
}

}  // namespace

void PendingPresetSaves::Take(const std::shared_ptr<Performance>& perf, int slot, Done done)
{
    if (!perf)
        return;
    Save s;
    s.perf = perf;
    s.slot = slot;
    s.expected = perf->PresetName(slot);
    s.rec = perf->BuildPreset(std::string());
    s.done = std::move(done);
    if (NodeMaster* nm = NodesOf(*perf)) {
        s.nodeSet = nm->CurrentNodeSet();
        // Only the nodes drawn last frame: one not drawn shows in no picture, and its load
        // moves on only when it is drawn.
        for (const std::string& name : nm->ReturnActiveNodes()) {
            const Node* node = nm->GetNode(name);
            if (!node || !node->IsRendered() || !node->LoadingFile())
                continue;
            Waited w{name, {}};
            for (int i = 0; i < node->GetFileListCount(); ++i) {
                const FileList* fl = node->FileSet(i);
                w.files.push_back(fl ? fl->GetCurrentName(name) : std::string());
            }
            s.waited.push_back(std::move(w));
        }
    }
    saves.push_back(std::move(s));
    Poll();  // one that waits for nothing, behind none that waits, is written now
}

void PendingPresetSaves::Poll()
{
    while (!saves.empty()) {
        const Picture picture = Check(saves.front());
        if (picture == Picture::Loading)
            return;
        Save s = std::move(saves.front());
        saves.pop_front();
        Write(s, picture);
    }
}

void PendingPresetSaves::WriteAll()
{
    while (!saves.empty()) {
        Save s = std::move(saves.front());
        saves.pop_front();
        const Picture picture = Check(s);
        Write(s, picture == Picture::Loading ? Picture::Keep : picture);
    }
}

PendingPresetSaves::Picture PendingPresetSaves::Check(const Save& s)
{
    NodeMaster* nm = NodesOf(*s.perf);
    if (s.waited.empty() || !nm)
        return Picture::Keep;
    for (const Waited& w : s.waited) {
        const Node* node = nm->GetNode(w.node);
        if (node && node->IsRendered() && node->LoadingFile())
            return Picture::Loading;
    }
    // Another node set, a node no longer drawn or a file stepped on since: the picture shows
    // something the save does not name, so the press's thumbnail stays.
    if (nm->CurrentNodeSet() != s.nodeSet)
        return Picture::Keep;
    for (const Waited& w : s.waited) {
        const Node* node = nm->GetNode(w.node);
        if (!node || !node->IsRendered() || node->LoadingFile())
            return Picture::Keep;
        for (int i = 0; i < node->GetFileListCount() && i < static_cast<int>(w.files.size()); ++i) {
            const FileList* fl = node->FileSet(i);
            const std::string now = fl ? fl->GetCurrentName(w.node) : std::string();
            if (now.empty() && !w.files[i].empty())
                return Picture::Broken;  // the load failed and cleared the node's file
            if (now != w.files[i])
                return Picture::Keep;
        }
    }
    return Picture::Retake;
}

void PendingPresetSaves::Write(Save& s, Picture picture)
{
    Outcome outcome;
    if (picture == Picture::Broken) {
        outcome = Outcome::BadFile;
    } else if (s.perf->PresetName(s.slot) != s.expected) {
        outcome = Outcome::Changed;
    } else {
        if (picture == Picture::Retake)
            s.perf->RetakeThumbnail(*s.rec);
        outcome = s.perf->StorePreset(s.slot, s.rec) == 1 ? Outcome::Saved : Outcome::Failed;
    }
    if (s.done)
        s.done(*s.perf, s.slot, outcome);
}
