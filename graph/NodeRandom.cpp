// Randomising the files of the graph's nodes, with a five-step undo.
//
// Every randomisation and undo loads shaders and files, so all of it runs on the main thread
// (RunOnMain queues calls from other threads); `undoRandList` is touched only there. A request
// may instead wait for the performance's fade: it raises `fadeDir` and its flag, and the main
// loop runs the work in the pass where the picture is darkest.
#include "graph/NodeMaster.h"

#include "core/EventSystem.h"
#include "core/FileList.h"
#include "platform/Threads.h"

namespace {

// Whether a request of this kind waits for the fade (its switch on and a fade length set).
bool WaitsForFade(EventSystem* E, const char* setting)
{
    return E && E->SettingBool(setting) && E->SettingInt("FADE") != 0;
}

// Lock 3 serialises the randomisations with node-set loads by name. A thread inside a
// LayoutLock holds it already (the lock is not recursive).
class RandomLock {
public:
    explicit RandomLock(bool held) : held(held)
    {
        if (!held)
            piLock(3);
    }
    ~RandomLock()
    {
        if (!held)
            piUnlock(3);
    }
    RandomLock(const RandomLock&) = delete;
    RandomLock& operator=(const RandomLock&) = delete;

private:
    bool held;
};

}  // namespace

void NodeMaster::Random()
{
    if (WaitsForFade(E, "FADEFR")) {
        fadeDir = 1;
        fadeDoRand = 1;
        return;
    }
    fadeDir = 0;
    Random_Go();
}

void NodeMaster::FullRandom()
{
    if (WaitsForFade(E, "FADEFR")) {
        fadeDir = 1;
        fadeDoRandAll = 1;
        return;
    }
    fadeDir = 0;
    FullRandom_Go();
}

void NodeMaster::Random_Go()
{
    RunOnMain([this] {
        RandomLock randomLock(LocksHeldHere(false));
        GrabPreRandomSnapshot(0);
        for (const std::string& name : SelectedOrAllNodes())
            if (E)
                E->callFunc(name + "_Random");
    });
}

void NodeMaster::FullRandom_Go()
{
    RunOnMain([this] {
        std::vector<std::string> calls;
        {
            RandomLock randomLock(LocksHeldHere(false));
            for (const std::string& name : ReturnActiveNodes()) {
                Node* n = GetNode(name);
                if (n && !n->lock.load())
                    calls.push_back(name + "_Random");
            }
        }
        GrabPreRandomSnapshot(1);
        RandomLock randomLock(LocksHeldHere(false));
        for (const std::string& fn : calls)
            if (E)
                E->callFunc(fn);
    });
}

void NodeMaster::RandNode(int n)
{
    RunOnMain([this, n] {
        const std::vector<std::string> active = ReturnActiveNodes();
        if (n >= 0 && n < static_cast<int>(active.size()) && E)
            E->callFunc(active[static_cast<size_t>(n)] + "_Random");
    });
}

void NodeMaster::GrabPreRandomSnapshot(int mode)
{
    while (!undoRandList.empty() && static_cast<int>(undoRandList.size()) >= maxUndoDepth)
        undoRandList.erase(undoRandList.begin());

    std::vector<std::string> taken;
    if (mode == 1)
        taken = ReturnActiveNodes();
    else if (mode == 0)
        taken = SelectedOrAllNodes();

    std::vector<UndoRandItem> snapshot;
    for (const std::string& name : taken) {
        Node* n = GetNode(name);
        if (!n || name == "OUT")
            continue;
        for (int i = 0; i < n->GetFileListCount(); ++i)
            snapshot.push_back(UndoRandItem{name, i, n->GetFileListCurrentFileShortName(i)});
    }
    if (!snapshot.empty())
        undoRandList.push_back(std::move(snapshot));
}

void NodeMaster::RestorePreRandomSnapshot()
{
    RunOnMain([this] {
        if (undoRandList.empty())
            return;
        for (const UndoRandItem& item : undoRandList.back())
            if (Node* n = GetNode(item.nodeName))
                n->LoadByName(item.fileIndex, item.fileName);
        undoRandList.pop_back();
    });
}
