// The node master's panel functions: node selection and hold-to-lock, stepping the files of
// the selected nodes, loading cued files, exchanging the effect shaders, the queries the
// menu and the preset loader use, and the registration of every "NM_" function.
//
// Selection and locks are single-word fields written from whichever thread presses the key.
// Everything that loads a file runs on the main thread (RunOnMain), which holds the GL
// context and is the only thread that switches node sets, so the active list cannot change
// under a walk.
#include "graph/NodeMaster.h"

#include "core/EventSystem.h"
#include "core/FileList.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// The decimal number a key argument begins with (after blanks). False when there is none.
bool LeadingNumber(const std::string& a, long& out)
{
    // Accepts any text that starts with a number, so "3x" gives 3, while "x3" and an empty string
    // fail and leave `out` untouched.
    const char* s = a.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old error left there
    // would make a good number fail the test below.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || errno != 0)
        return false;
    out = v;
    return true;
}

}  // namespace

// =========================================================================== selection

namespace {

// Key number to node: keys 1 to 4 address the active nodes before OUT, key 5 OUT (the last).
Node* KeyTarget(const NodeMaster& nm, const std::string& a)
{
    // With three active nodes, keys 1 and 2 give entries 0 and 1, key 3 gives nothing because
    // entry 2 is the last, and key 5 gives that last entry.
    long key = 0;
    if (!LeadingNumber(a, key))
        return nullptr;
    const std::vector<std::string> active = nm.ReturnActiveNodes();
    if (active.empty())
        return nullptr;
    const long k = key - 1;
    // Tested before the general range, so key 5 reaches the last entry however many nodes are
    // active.
    if (k == 4)
        return nm.GetNode(active.back());
    if (k >= 0 && k < static_cast<long>(active.size()) - 1)
        return nm.GetNode(active[static_cast<size_t>(k)]);
    return nullptr;
}

}  // namespace

// Pressing the key of a locked node only unlocks it; its selection stays as it was. Otherwise the
// press flips the selection and stamps the time, which SelNodeRelease sets back to 0.
void NodeMaster::SelNode(const std::string& a)
{
    Node* n = KeyTarget(*this, a);
    if (!n)
        return;
    if (n->lock.load()) {
        // Unlocking stamps no press, so holding the key on does not lock the node again.
        n->lock = 0;
        return;
    }
    n->selected = n->selected.load() ? 0 : 1;
    n->startTime = wallSeconds();
}

// Resolves the key again through the active list, so press and release meet the same node only
// while that list is unchanged.
void NodeMaster::SelNodeRelease(const std::string& a)
{
    if (Node* n = KeyTarget(*this, a))
        n->startTime = 0;
}

// =========================================================================== file steps

std::vector<std::string> NodeMaster::SelectedOrAllNodes() const
{
    // Selected nodes are counted before locks are looked at. If the only selected node is also
    // locked, the result is empty rather than falling back to all the others. The order is that of
    // the active list.
    const std::vector<std::string> active = ReturnActiveNodes();
    int selected = 0;
    for (const std::string& name : active)
        if (Node* n = GetNode(name))
            selected += n->selected.load() ? 1 : 0;
    std::vector<std::string> out;
    for (const std::string& name : active) {
        Node* n = GetNode(name);
        if (n && (selected == 0 || n->selected.load()) && !n->lock.load())
            out.push_back(name);
    }
    return out;
}

void NodeMaster::Previous()
{
    // The names are gathered inside the job, so a call queued from another thread acts on the
    // selection and locks as they are when it runs. The name built here must match the one the
    // node registered, such as nodeName + "_Previous" in RegisterFileSteps.
    RunOnMain([this] {
        for (const std::string& name : SelectedOrAllNodes())
            if (E)
                E->callFunc(name + "_Previous");
    });
}

void NodeMaster::Next()
{
    RunOnMain([this] {
        for (const std::string& name : SelectedOrAllNodes())
            if (E)
                E->callFunc(name + "_Next");
    });
}

void NodeMaster::LoadCues()
{
    RunOnMain([this] {
        for (const std::string& name : ReturnActiveNodes()) {
            Node* n = GetNode(name);
            if (!n)
                continue;
            for (int i = 0; i < n->GetFileListCount(); ++i) {
                FileList* fl = n->FileSet(i);
                if (!fl)
                    continue;
                // Held from reading the cue until it is cleared, so no other thread that takes
                // this mutex can change the list or the cue in between.
                std::lock_guard<std::recursive_mutex> g(fl->mtx);
                const FILEID* cue = fl->GetCue(name);
                if (!cue)
                    continue;
                // A negative offset means there is no entry to point at, so the load gets a null
                // file with that offset. The cue is cleared in either case and is not tried again
                // on the next call.
                const int pos = fl->FindFILEIDOffset(cue->name);
                n->LoadFileByFILEID(pos, fl, pos >= 0 ? &fl->fileList[static_cast<size_t>(pos)] : nullptr);
                fl->ClearCue(name);
            }
        }
    });
}

// Rotates the files of two or three effect nodes: files a, b, c become b, c, a, and with two nodes
// this is a plain swap. With any other number nothing happens.
void NodeMaster::SwapEfx()
{
    RunOnMain([this] {
        std::vector<Node*> efx;
        for (const std::string& name : ReturnActiveNodes())
            if (name.find("EFX") != std::string::npos)
                if (Node* n = GetNode(name))
                    efx.push_back(n);
        if (efx.size() != 2 && efx.size() != 3)
            return;
        // All paths are read before the first load, because a load could change what a later node
        // reports. A node without file set 0 adds an empty path, which keeps `paths` in step with
        // `efx`.
        std::vector<std::string> paths;
        for (Node* n : efx) {
            FileList* fl = n->FileSet(0);
            paths.push_back(fl ? fl->GetCurrentFilePath(n->nodeName) : std::string());
        }
        // Each node takes the file of the one after it; the last takes the first one's.
        const size_t cnt = efx.size();
        for (size_t k = 0; k < cnt; ++k)
            efx[k]->LoadNewFragShader(paths[(k + 1) % cnt]);
        // Records in each node's file list the path it was just given, so the list names the
        // shader that was loaded. The index must match the one in the loop above.
        for (size_t k = 0; k < cnt; ++k)
            if (FileList* fl = efx[k]->FileSet(0))
                fl->SetCurrentFile(efx[k]->nodeName, paths[(k + 1) % cnt]);
    });
}

// =========================================================================== queries

int NodeMaster::AllValidFiles() const
{
    // Gives 0 at the first file set that is missing or has no current name. Names without a node
    // are skipped, and an empty active list counts as valid.
    for (const std::string& name : ReturnActiveNodes()) {
        Node* n = GetNode(name);
        if (!n)
            continue;
        for (int i = 0; i < n->GetFileListCount(); ++i) {
            FileList* fl = n->FileSet(i);
            if (!fl || fl->GetCurrentName(name).empty())
                return 0;
        }
    }
    return 1;
}

void NodeMaster::PostLoadNodePresetProcessing()
{
    for (const std::string& name : ReturnActiveNodes())
        if (Node* n = GetNode(name))
            n->PostPresetLoad();
}

// Looks through every node in the map, active or not. RenderNode and PreviewNode set specialNode
// to 1 and so are left out.
std::vector<std::string> NodeMaster::GetNonSpecialNodeNames() const
{
    std::vector<std::string> out;
    for (const auto& kv : nodes)  // the map keeps them in name order
        if (kv.second->specialNode == 0)
            out.push_back(kv.first);
    return out;
}

// =========================================================================== registration

void NodeMaster::addEventFunc(const std::string& funcClass, const std::string& shortName, const std::string& longName,
                              const std::string& description)
{
    if (E)
        E->addFuncInfo(funcClass, "NODE SET", shortName, longName, description);
}

void NodeMaster::RegisterEvents()
{
    // Without an event system only the nodes are told. The return has to come first, because the
    // helpers below use E without testing it.
    if (!E) {
        for (auto& kv : nodes)
            kv.second->RegisterEvents();
        return;
    }
    struct Plain {
        const char* longName;
        const char* funcClass;
        const char* shortName;
        const char* description;
        void (NodeMaster::*fn)();
    };
    auto plain = [this](const Plain& r) {
        addEventFunc(r.funcClass, r.shortName, r.longName, r.description);
        // The member pointer is copied out of the row, since `r` may be a temporary that is gone
        // when the event fires, as in the last call of this method.
        auto fn = r.fn;
        E->AddFunc(r.longName, [this, fn] { (this->*fn)(); }, 0);
    };
    struct WithArg {
        const char* longName;
        const char* funcClass;
        const char* shortName;
        const char* description;
        void (NodeMaster::*fn)(const std::string&);
    };
    auto withArg = [this](const WithArg& r) {
        addEventFunc(r.funcClass, r.shortName, r.longName, r.description);
        auto fn = r.fn;
        E->AddFunc1Arg(r.longName, [this, fn](const std::string& v) { (this->*fn)(v); }, 0);
    };

    withArg({"NM_Next_NodeSet", "SYSTEM", "NM_Next", "Next NODE SET", &NodeMaster::NextNodeSet});
    withArg({"NM_Prev_NodeSet", "SYSTEM", "NM_Prev", "Previous NODE SET", &NodeMaster::PrevNodeSet});
    static const Plain first[] = {
        {"NM_Next_NodeSet1", "ACTIONS", "NM_Next1", "Next NODE SET", &NodeMaster::NextNodeSet1},
        {"NM_Prev_NodeSet1", "ACTIONS", "NM_Prev1", "Previous NODE SET", &NodeMaster::PrevNodeSet1},
        {"NM_Rand_NodeSet", "ACTIONS", "NM_Rand", "Random NODE SET", &NodeMaster::RandNodeSet},
        {"NM_Random", "SYSTEM", "NM_Rand", "Random All Or Selected", &NodeMaster::Random},
        {"NM_Full_Random", "ACTIONS", "NM_FRand", "Random All NODES", &NodeMaster::FullRandom},
        {"NM_PrevF", "SYSTEM", "NM_PrevF", "Previous Files All Or Selected", &NodeMaster::Previous},
        {"NM_NextF", "SYSTEM", "NM_NextF", "Next Files All Or Selected", &NodeMaster::Next},
        {"NM_Clear", "SYSTEM", "NM_Clear", "Clear NODE Selection", &NodeMaster::ClearSel},
    };
    for (const Plain& r : first)
        plain(r);

    for (auto& kv : nodes)  // in name order
        kv.second->RegisterEvents();

    // The names count nodes from 0 while the descriptions count from 1.
    static const Plain second[] = {
        {"NM_Rand_Node_0", "ACTIONS", "NM_RAND_0", "Random NODE 1", &NodeMaster::RandNode0},
        {"NM_Rand_Node_1", "ACTIONS", "NM_RAND_1", "Random NODE 2", &NodeMaster::RandNode1},
        {"NM_Rand_Node_2", "ACTIONS", "NM_RAND_2", "Random NODE 3", &NodeMaster::RandNode2},
        {"NM_Rand_Node_3", "ACTIONS", "NM_RAND_3", "Random NODE 4", &NodeMaster::RandNode3},
        {"NM_Load_Cue", "ACTIONS", "NM_LOAD_CUE", "Load Cues", &NodeMaster::LoadCues},
        {"NM_SwapEfx", "ACTIONS", "SwapEfx", "Swap Effect Shaders", &NodeMaster::SwapEfx},
    };
    for (const Plain& r : second)
        plain(r);
    withArg({"NM_Select_Node", "SYSTEM", "NM_SEL_NODE", "Toggle NODE Selection", &NodeMaster::SelNode});
    withArg({"NM_Release_Node", "SYSTEM", "NM_SEL_NODE", "Handle NODE Locking", &NodeMaster::SelNodeRelease});
    plain({"NM_Default_Nodeset", "SYSTEM", "NM_SEL_DEF", "Select Default NODE SET", &NodeMaster::SelDefaultNodeSet});
}
