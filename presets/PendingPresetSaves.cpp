#include "presets/PendingPresetSaves.h"

#include "core/FileList.h"
#include "graph/NodeMaster.h"
#include "graph/Nodes.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"

#include <algorithm>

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
    {
        std::lock_guard<std::mutex> lock(shownMtx);
        s.number = ++taken;
        shown.push_back(Shown{perf.get(), WaitingSlot{slot, std::make_shared<const Thumbnail>(s.rec->img)}});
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
        WriteFirst(picture);
    }
}

void PendingPresetSaves::WriteAll()
{
    while (!saves.empty()) {
        const Picture picture = Check(saves.front());
        WriteFirst(picture == Picture::Loading ? Picture::Keep : picture);
    }
}

void PendingPresetSaves::WriteFirst(Picture picture)
{
    Save s = std::move(saves.front());
    saves.pop_front();
    Write(s, picture);
    std::lock_guard<std::mutex> lock(shownMtx);
    shown.pop_front();
}

std::vector<PendingPresetSaves::WaitingSlot> PendingPresetSaves::WaitingIn(const Performance& perf) const
{
    std::vector<WaitingSlot> slots;
    std::lock_guard<std::mutex> lock(shownMtx);
    for (const Shown& w : shown)
        if (w.perf == &perf)
            slots.push_back(w.waiting);
    return slots;
}

std::shared_ptr<const PendingPresetSaves::SlotWatch> PendingPresetSaves::WatchSlot(const Performance& perf, int slot)
{
    auto watch = std::make_shared<SlotWatch>();
    watch->perf = &perf;
    watch->slot = slot;
    std::lock_guard<std::mutex> lock(shownMtx);
    // Read under the lock: a save written meanwhile is either in the name already or followed.
    watch->name = perf.PresetName(slot);
    watch->takenBefore = taken;
    watches.erase(std::remove_if(watches.begin(), watches.end(),
                                 [](const std::weak_ptr<SlotWatch>& w) { return w.expired(); }),
                  watches.end());
    watches.push_back(watch);
    return watch;
}

std::string PendingPresetSaves::Expected(const SlotWatch& watch) const
{
    std::lock_guard<std::mutex> lock(shownMtx);
    return watch.name;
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
        // What the slot shows now, also a preset kept in memory only (without its card).
        const std::string left = s.perf->PresetName(s.slot);
        if (left != s.expected)
            Follow(s, left);
    }
    if (s.done)
        s.done(*s.perf, s.slot, outcome);
}

void PendingPresetSaves::Follow(const Save& s, const std::string& left)
{
    // A later save into this slot was taken while this one waited: it replaces what this one
    // left.
    for (Save& later : saves)
        if (later.perf == s.perf && later.slot == s.slot && later.expected == s.expected)
            later.expected = left;
    // A press on the slot while this one waited was a press on what this one leaves there.
    std::lock_guard<std::mutex> lock(shownMtx);
    for (const std::weak_ptr<SlotWatch>& w : watches)
        if (const std::shared_ptr<SlotWatch> watch = w.lock())
            if (watch->perf == s.perf.get() && watch->slot == s.slot && s.number <= watch->takenBefore &&
                watch->name == s.expected)
                watch->name = left;
}
