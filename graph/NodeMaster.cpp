// The node master: the 28 nodes, the node layouts with their checks, node-set switching,
// the render pass and the preview read-back hooks, the hide lists and node-set caches, and
// the node modulation sets applied when a set is loaded.
#include "graph/NodeMaster.h"
#include "graph/MediaNode.h"
#include "graph/OutputNode.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "hardware/Display.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/Threads.h"
#include "core/MenuState.h"
#include "core/UserWarning.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

// Owns a fixed set of nodes and rewires them from one node layout to another at run time. Layouts
// are read from XML into lists of checked connections; loading one connects its inputs, cuts any
// loop left, walks back from OUT to find the active nodes, then resets their modulation and fills
// the preview. The hide lists reduce the layouts to a master cache, a node filter reduces that to
// an active cache, and stepping or random choice picks from the latter. Graph changes run on the
// main thread, queued there when asked for elsewhere, while stateMtx guards the names, lists and
// caches that other threads may copy. The layouts must be built before a node set is loaded or a
// cache is generated.
NodeMaster* NM = nullptr;

namespace {

// A slot number as written in a layout: optional blanks, an optional sign, digits, blanks.
bool ParseSlot(const std::string& text, int& out)
{
    // Returns false and leaves out untouched unless the whole text is one number: " 3 " gives 3,
    // while "2x", "+" and an empty text fail. A negative number parses, so the caller can report
    // it as a missing input instead of as bad text.
    size_t i = 0;
    // The cast matters because isspace and isdigit are undefined for negative char values, which
    // bytes above 127 can be.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    // At most six digits are accepted, which keeps the value well inside int for atoi, whose
    // result is undefined on overflow.
    if (i == digits || i - digits > 6)
        return false;
    size_t end = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i != text.size())
        return false;
    out = std::atoi(text.substr(start, end - start).c_str());
    return true;
}

bool Contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// =========================================================================== locks

NodeMaster::LayoutLock::LayoutLock(NodeMaster& nm) : nm(nm)
{
    // Lock 3 is taken before the layout mutex, the same order as in LoadNodeSet by name. Taking
    // them in opposite orders on two threads could leave each waiting for the other.
    piLock(3);
    nm.LAYOUT_MTX->lock();
    // The owner is written while the mutex is held, to record which thread already has the layout
    // lock.
    nm.layoutOwner = std::this_thread::get_id();
}

NodeMaster::LayoutLock::~LayoutLock()
{
    // The owner is cleared before the mutex is released. Done afterwards, it could wipe the id
    // just written by the next thread to take the lock.
    nm.layoutOwner = std::thread::id();
    nm.LAYOUT_MTX->unlock();
    piUnlock(3);
}

// =========================================================================== construction

NodeMaster::NodeMaster(ModMatrix* matrix, EventSystem* e, PanelHardware* hw, std::mutex* layoutMtx, FileManager* fm,
                       MenuState* g, Display* disp)
    : E(e), MATRIX(matrix), HW(hw), FM(fm), G(g), LAYOUT_MTX(layoutMtx ? layoutMtx : &ownLayoutMtx),
      display(disp ? disp : (hw ? &hw->display : nullptr)), mainThread(std::this_thread::get_id())
{
    // A missing display or a zero size falls back to 720 x 576, so the viewport set at the end of
    // Render is never empty. The thread running this constructor is recorded as mainThread, and GL
    // work starts here, so it must be the thread that renders.
    screenWidth = display && display->GScreenWidth ? static_cast<int>(display->GScreenWidth) : 720;
    screenHeight = display && display->GScreenHeight ? static_cast<int>(display->GScreenHeight) : 576;
    quadBuffer = display ? display->GQuadVertexBuffer : 0;
    const unsigned char black[4] = {0, 0, 0, 255};
    blackTexture.CreateRGBA(1, 1, black);

    // The nodes, in their fixed creation order. The media nodes are built by their type's
    // registered class, or as stand-ins (graph/MediaNode.h).
    AddNode(MediaNode::Create("VID", this));
    AddNode(std::make_unique<AudioNode>("AUD", this));
    AddNode(std::make_unique<AudioEfxNode>("AUFX", this));
    AddNode(std::make_unique<XYNode>("XY", this));
    AddNode(MediaNode::Create("VXY", this));
    AddNode(MediaNode::Create("FREQ", this));
    AddNode(MediaNode::Create("IMG1", this));
    AddNode(MediaNode::Create("IMG2", this));
    AddNode(MediaNode::Create("CLIP", this));
    AddNode(MediaNode::Create("3D", this));
    AddNode(MediaNode::Create("RAST", this));
    AddNode(MediaNode::Create("FBK1", this));
    AddNode(MediaNode::Create("FBK2", this));
    AddNode(std::make_unique<MixNode>("MIX1", this));
    AddNode(std::make_unique<MixNode>("MIX2", this));
    AddNode(std::make_unique<GenNode>("GEN1", this));
    AddNode(std::make_unique<GenNode>("GEN2", this));
    AddNode(std::make_unique<GenNode>("GEN3", this));
    AddNode(std::make_unique<EfxNode>("EFX1", this));
    AddNode(std::make_unique<EfxNode>("EFX2", this));
    AddNode(std::make_unique<EfxNode>("EFX3", this));
    AddNode(MediaNode::Create("DLY1", this));
    AddNode(MediaNode::Create("WIPE", this));
    AddNode(MediaNode::Create("TXT", this));
    AddNode(MediaNode::Create("2D", this));
    AddNode(CreateOutputNode());
    AddNode(std::make_unique<RenderNode>("RENDER", this));
    AddNode(std::make_unique<PreviewNode>("PREVIEW", this));
    // These raw pointers are shortcuts into the map that owns the nodes. The graph walk starts at
    // outNode, and Render draws from renderNode and previewNode.
    outNode = GetNode("OUT");
    renderNode = GetNode("RENDER");
    previewNode = GetNode("PREVIEW");
    // Goes back to the default framebuffer, whatever target building the nodes may have left
    // bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The binding and parameter lists of the menu read the graph through this view.
    if (E)
        E->SetGraphSource(this, [this] { return TableView(); });
}

std::unique_ptr<Node> NodeMaster::CreateOutputNode()
{
    return std::make_unique<OutputNode>("OUT", this);
}

NodeMaster::~NodeMaster()
{
    // The graph source registered by the constructor captures this, so it is withdrawn before the
    // members it reads are destroyed.
    if (E)
        E->DropGraphSource(this);
    // The global is cleared only when it points at this instance; destroying another master leaves
    // it alone.
    if (NM == this)
        NM = nullptr;
}

void NodeMaster::AddNode(std::unique_ptr<Node> node)
{
    // The raw pointer is taken first because ownership moves into the map, while creationOrder
    // keeps a plain pointer. Node names must be unique: a second node of the same name would
    // replace and destroy the first, leaving its entry in creationOrder dangling.
    Node* raw = node.get();
    creationOrder.push_back(raw);
    nodes[raw->nodeName] = std::move(node);
}

// Returns an empty string on success and otherwise the reason as text, as StartWithLayouts does.
std::string NodeMaster::Start()
{
    if (!FM)
        return "no file manager to find the node layouts";
    std::string path = FM->GetConfigFullPath("node_layouts");
    if (FileManager::IsMissingPath(path))
        return "no node layouts file is configured (\"node_layouts\" in file_reference.xml)";
    return StartWithLayouts(path);
}

// The order is fixed: layouts first, then modulation sets, then the first node set, because
// loading a node set also applies modulation to its active nodes. An error returns before any node
// set is loaded. Without a file manager the modulation files are passed over and the layouts alone
// are used.
std::string NodeMaster::StartWithLayouts(const std::string& layoutsPath)
{
    XMLParser X;
    std::string why;
    if (!X.LoadFile(layoutsPath, why))
        return "cannot read the node layouts file " + layoutsPath + " (" + why + ")";
    std::string err = BuildNodeLayoutSets(X);
    if (!err.empty())
        return err;

    // Node modulation sets: the installed defaults (required, like the layouts), then the
    // user's sets over them and the user's override sets, where they exist.
    if (FM) {
        const std::string defaults = FM->GetConfigFullPath("default_modulators");
        if (FileManager::IsMissingPath(defaults))
            return "no default node modulation file is configured (\"default_modulators\" in file_reference.xml)";
        XMLParser D;
        std::string why;
        if (!D.LoadFile(defaults, why))
            return "cannot read the default node modulation file " + defaults + " (" + why + ")";
        BuildNodeModulationSets(D, "default");

        // The second name is the group the file is read into. User modulators go into "default"
        // after the installed ones, while overrides have a group of their own. An absent file is
        // passed over silently, and an unreadable one is logged without stopping the start.
        const std::pair<const char*, const char*> files[] = {{"user_modulators", "default"},
                                                             {"user_overrides", "overrides"}};
        for (const auto& f : files) {
            std::string p = FM->GetConfigFullPath(f.first);
            if (FileManager::IsMissingPath(p) || !FM->FileExists(p))
                continue;
            XMLParser M;
            if (M.LoadFile(p))
                BuildNodeModulationSets(M, f.second);
            else
                LogWarning("cannot read the node modulation file %s; not used", p.c_str());
        }
    }

    glDisable(GL_BLEND);
    fadeDir = 0;
    fadeDoRandNS = 0;
    fadeDoRandAll = 0;
    fadeDoRand = 0;
    if (E) {
        E->AddFunc("SYSTEM_ResetTime", [this] { ResetTime(); }, 1);
        E->AddFunc("NM_UnrandomOne", [this] { RestorePreRandomSnapshot(); }, 0);
    }
    // Index 0 exists and connects RENDER, since BuildNodeLayoutSets returns an error otherwise.
    LoadNodeSet(0);
    return std::string();
}

// With deferIdle, the deferral is passed on just for nodes that are neither special nor active.
// NodeActive reads the list written when a node set is loaded, so a set should be loaded before
// this runs; until then the ordinary nodes all count as idle.
void NodeMaster::InitNodeFiles(bool deferIdle)
{
    for (auto& kv : nodes) {
        if (FM)
            FM->LoadNodeFileSets(kv.second->nodeFiles);
        const Node* n = kv.second.get();
        const bool drawn = n->specialNode || NodeActive(kv.first);
        kv.second->InitDefaultFiles(deferIdle && !drawn);
    }
}

// =========================================================================== threads, messages

void NodeMaster::RunOnMain(std::function<void()> fn) const
{
    // On the main thread the work is finished when this returns. From another thread it is merely
    // queued, so the caller can't rely on its effect yet, and the function must hold copies of its
    // arguments. Without a queue the change is dropped with a log line.
    if (OnMainThread()) {
        fn();
    } else if (G) {
        G->PushProcess(std::move(fn));
    } else {
        LogWarning("graph change requested off the render thread with no process queue; dropped");
    }
}

void NodeMaster::Warn(const std::vector<std::string>& lines) const
{
    UserWarning(lines, G);
}

// =========================================================================== layouts

std::string NodeMaster::BuildNodeLayoutSets(XMLParser& X)
{
    nodeSets.clear();
    nodeSetConnectCnt.clear();
    nodeSetNames.clear();

    for (pugi::xml_node l : X.doc.children("l")) {
        const std::string name = l.attribute("name").as_string();
        std::vector<NodeSets> kept;
        // This layout's own wiring so far: (consumer, slot) -> source.
        std::map<std::pair<Node*, int>, Node*> wiring;
        auto skip = [&](const std::string& why) {
            Warn({"NODE LAYOUT problem", "\"" + name + "\": " + why, "connection skipped"});
        };
        // Whether `from` already draws (through non-recursive inputs) on `target`.
        std::function<bool(Node*, Node*, std::set<Node*>&)> dependsOn = [&](Node* n, Node* target,
                                                                            std::set<Node*>& seen) {
            // Walks the sources upstream from n. A node asked about itself counts as dependent, so
            // a direct self-connection is also caught as a loop.
            if (n == target)
                return true;
            // A node reached a second time has been searched already; stopping here bounds the
            // walk when several paths meet in one source.
            if (!seen.insert(n).second)
                return false;
            for (const auto& w : wiring)
                if (w.first.first == n && w.first.second != n->recursiveInput && dependsOn(w.second, target, seen))
                    return true;
            return false;
        };

        for (pugi::xml_node nc : l.children("nc")) {
            const std::string f = nc.attribute("f").as_string();
            const std::string t = nc.attribute("t").as_string();
            const std::string slotText = nc.text().as_string();
            Node* from = GetNode(f);
            Node* to = GetNode(t);
            if (!from) {
                skip("no node \"" + f + "\"");
                continue;
            }
            if (!to) {
                skip("no node \"" + t + "\"");
                continue;
            }
            // Parsing and range are checked apart so that the warning can say which failed. Valid
            // inputs run from 0 to inputNodeCount - 1.
            int slot = 0;
            if (!ParseSlot(slotText, slot)) {
                skip("input \"" + slotText + "\" of " + t + " is not a number");
                continue;
            }
            if (slot < 0 || slot >= to->inputNodeCount) {
                skip(t + " has no input " + slotText + " (it has " + std::to_string(to->inputNodeCount) + ")");
                continue;
            }
            // The recursive input is exempt from the loop check, as it is the one input where a
            // node may feed back into itself.
            if (slot != to->recursiveInput) {
                auto key = std::make_pair(to, slot);
                auto old = wiring.find(key);
                // A later connection to the same input replaces the earlier one, so the old edge
                // is taken out before the search; otherwise a loop through a wire about to vanish
                // would refuse a good connection.
                Node* previous = old != wiring.end() ? old->second : nullptr;
                if (old != wiring.end())
                    wiring.erase(old);
                std::set<Node*> seen;
                // For example, with EFX1 already feeding MIX1, a connection MIX1 to EFX1 is tested
                // by asking whether MIX1 depends on EFX1. It does, so the connection is skipped
                // and the input gets its previous source back.
                if (dependsOn(from, to, seen)) {
                    if (previous)
                        wiring[key] = previous;
                    skip(f + " -> " + t + " loops back on itself");
                    continue;
                }
                wiring[key] = from;
            }
            // A replaced connection stays in the list as well. Loading applies the list in file
            // order, so the last one for an input wins, matching the wiring map.
            kept.push_back(NodeSets{f, t, slot});
        }
        // The three lists share one index. A layout whose connections were all skipped is still
        // added, with a count of 0, so that the indices stay aligned.
        nodeSetNames.push_back(name);
        nodeSetConnectCnt.push_back(static_cast<int>(kept.size()));
        nodeSets.push_back(std::move(kept));
    }
    nodeSetCnt = static_cast<int>(nodeSets.size());

    if (nodeSetCnt == 0)
        return "the node layouts file holds no node layouts";
    // Only the first layout is held to this, because it is the one StartWithLayouts loads.
    bool rendered = false;
    for (const NodeSets& c : nodeSets[0])
        if (c.to == "RENDER")
            rendered = true;
    if (!rendered)
        return "the first node layout \"" + nodeSetNames[0] + "\" does not connect RENDER";

    std::string nodeHidePath, nodesetHidePath;
    if (FM) {
        nodeHidePath = FM->GetConfigFullPath("node_hide");
        nodesetHidePath = FM->GetConfigFullPath("nodeset_hide");
    }
    // The hide lists are loaded after the layouts because both calls rebuild the node-set caches
    // from them. With no file manager the paths are empty and read as empty lists, so the caches
    // are still built, with nothing hidden.
    LoadNodeHideList(nodeHidePath);
    LoadNodesetHideList(nodesetHidePath);
    return std::string();
}

// Returns false for an unknown node or when the target refuses the input; LoadNodeSetLocked then
// doesn't count the edge as part of the new wiring.
bool NodeMaster::Connect(const std::string& from, const std::string& to, int inputSlot)
{
    Node* f = GetNode(from);
    Node* t = GetNode(to);
    if (!f || !t)
        return false;
    return t->SetInputNode(inputSlot, f);
}

void NodeMaster::LoadNodeSet(int index, bool locksHeld)
{
    if (!OnMainThread()) {
        // The queued call doesn't pass locksHeld on: locks held by the requesting thread say
        // nothing about the main thread when the call runs.
        RunOnMain([this, index] { LoadNodeSet(index); });
        return;
    }
    // A std::mutex must not be locked twice by one thread, so a caller that already holds the
    // layout lock has to be recognised before the branch below.
    locksHeld = LocksHeldHere(locksHeld);
    if (locksHeld) {
        LoadNodeSetLocked(index);
    } else {
        std::lock_guard<std::mutex> layout(*LAYOUT_MTX);
        LoadNodeSetLocked(index);
    }

    // The open performance may ask for the 3D node's automatic rotation to restart with
    // every node set that holds it.
    if (resetAutoRotationOnLoad && E && NodeActive("3D") && resetAutoRotationOnLoad())
        E->callFunc("3D_Reset_AutoRot");
}

void NodeMaster::LoadNodeSet(const std::string& name, bool locksHeld)
{
    if (!OnMainThread()) {
        RunOnMain([this, name] { LoadNodeSet(name); });
        return;
    }
    // An unknown name loads nothing and keeps the current set. If two layouts share a name, the
    // first is taken.
    locksHeld = LocksHeldHere(locksHeld);
    auto find = [&] {
        for (int i = 0; i < nodeSetCnt; ++i)
            if (nodeSetNames[i] == name) {
                LoadNodeSet(i, locksHeld);
                return;
            }
    };
    if (locksHeld) {
        find();
    } else {
        // Lock 3 is taken here, and the overload by index then takes the layout mutex, which keeps
        // the order used by LayoutLock.
        PiLockGuard nodeSetLock(3);
        find();
    }
}

void NodeMaster::LoadNodeSetLocked(int index)
{
    // The selection is cleared through the old active list, so this must come before that list is
    // replaced. It also happens when the index turns out to be out of range.
    ClearSel();
    if (index < 0 || index >= nodeSetCnt)
        return;
    const std::string setName = nodeSetNames[index];
    nodeSetIndex = index;

    // Inputs this set doesn't name keep their earlier wiring. The edges just connected are
    // collected so that BreakCycles can tell them from such leftovers.
    std::set<std::pair<Node*, int>> fresh;
    for (const NodeSets& c : nodeSets[index])
        if (Connect(c.from, c.to, c.input_index))
            fresh.insert({GetNode(c.to), c.input_index});
    BreakCycles(fresh);

    // The list is built only after loops are cut, since a cut can leave a node without any path to
    // OUT. It is then published together with the set name under one lock, so the two change
    // together.
    std::vector<std::string> active = BuildActiveList();
    {
        std::lock_guard<std::mutex> g(stateMtx);
        currentNodeSet = setName;
        activeNodeNames = active;
    }
    // All resets are done before the first modulation set is loaded further down. Locked nodes and
    // nodes under a global override keep their sources, and OUT is left out of this reset.
    for (const std::string& name : active) {
        Node* n = GetNode(name);
        if (name != "OUT" && !n->lock.load() && !n->globalOverride.load())
            n->ResetModSources();
    }
    FillPreviewSlots(active);
    for (const std::string& name : active) {
        Node* n = GetNode(name);
        // A locked node is passed over entirely. A node with a global override still gets its
        // change notice but no modulation set, so its own modulation stays in force.
        if (n->lock.load())
            continue;
        n->NodeSetChangeInit();
        if (!n->globalOverride.load())
            LoadNodeMod("default", setName, name);
    }
}

void NodeMaster::BreakCycles(const std::set<std::pair<Node*, int>>& fresh)
{
    using Edge = std::pair<Node*, int>;  // (consumer, slot)
    std::function<bool(Node*, std::map<Node*, int>&, std::vector<Edge>&, std::vector<Edge>&)> find =
        [&](Node* n, std::map<Node*, int>& colour, std::vector<Edge>& path, std::vector<Edge>& cycle) {
            // Colour 0 is unvisited, 1 is on the current path and 2 is finished. Meeting a node of
            // colour 1 again means the path has closed into a loop.
            colour[n] = 1;
            for (int s = 0; s < n->inputNodeCount; ++s) {
                Node* m = n->inputNodes[s];
                if (!m || s == n->recursiveInput)
                    continue;
                path.push_back({n, s});
                if (colour[m] == 1) {
                    // The path may begin outside the loop, so the part before m is dropped. For a
                    // path OUT, A, B where B reads A again, the loop is the edge from A to B and
                    // the edge from B back to A, without OUT's edge.
                    size_t i = 0;
                    while (i < path.size() && path[i].first != m)
                        ++i;
                    cycle.assign(path.begin() + static_cast<long>(i), path.end());
                    return true;
                }
                if (colour[m] == 0 && find(m, colour, path, cycle))
                    return true;
                path.pop_back();
            }
            colour[n] = 2;
            return false;
        };

    // Each round cuts one edge and searches afresh with new colours, since a cut changes the
    // graph. The limit of 200 rounds ensures that this ends even if an input could not be emptied.
    for (int guard = 0; guard < 200; ++guard) {
        std::map<Node*, int> colour;
        std::vector<Edge> path, cycle;
        bool found = false;
        for (Node* n : creationOrder) {
            if (colour[n] == 0 && find(n, colour, path, cycle)) {
                found = true;
                break;
            }
        }
        if (!found || cycle.empty())
            return;
        // An edge left from an earlier set is cut in preference to one of the new set. The
        // layout's own wiring was checked for loops when it was read, so a leftover is normally
        // part of the loop; the edge that closed the loop is the fallback.
        Edge cut = cycle.back();
        for (const Edge& e : cycle)
            if (!fresh.count(e)) {
                cut = e;
                break;
            }
        Node* source = cut.first->inputNodes[cut.second];
        Warn({"NODE LAYOUT problem", cut.first->nodeName + " input " + std::to_string(cut.second) + " from " +
                                         (source ? source->nodeName : std::string("?")) + " loops back",
              "input left empty"});
        cut.first->SetInputNode(cut.second, nullptr);
    }
}

// Lists a node after all its sources, so OUT is last. With GEN1 and GEN2 feeding MIX1, and MIX1
// feeding OUT, the result is GEN1, GEN2, MIX1, OUT. A node shared by two consumers appears once,
// and one reached through a recursive input alone doesn't count as active.
std::vector<std::string> NodeMaster::BuildActiveList() const
{
    std::vector<std::string> out;
    if (!outNode)
        return out;
    std::set<const Node*> visited;
    std::function<void(const Node*)> visit = [&](const Node* n) {
        if (!visited.insert(n).second)
            return;
        for (int s = 0; s < n->inputNodeCount; ++s)
            if (n->inputNodes[s] && s != n->recursiveInput)
                visit(n->inputNodes[s]);
        out.push_back(n->nodeName);
    };
    visit(outNode);
    return out;
}

void NodeMaster::FillPreviewSlots(const std::vector<std::string>& active)
{
    if (!previewNode)
        return;
    const int slots = previewNode->inputNodeCount;
    // Slots are emptied first, so that a smaller set leaves no nodes of the previous one in the
    // preview.
    for (int k = 0; k < slots; ++k)
        previewNode->SetInputNode(k, nullptr);
    if (static_cast<int>(active.size()) <= slots) {
        for (int k = 0; k < static_cast<int>(active.size()); ++k)
            previewNode->SetInputNode(k, GetNode(active[k]));
        return;
    }
    // More active nodes than slots: the first ones and OUT (always the last active node).
    LogWarning("node set \"%s\" has %d active nodes; the preview shows the first %d and OUT",
               CurrentNodeSet().c_str(), static_cast<int>(active.size()), slots - 1);
    // With 4 slots and 6 active nodes, slots 0 to 2 take the first three nodes and slot 3 takes
    // OUT.
    for (int k = 0; k < slots - 1; ++k)
        previewNode->SetInputNode(k, GetNode(active[k]));
    previewNode->SetInputNode(slots - 1, outNode);
}

std::string NodeMaster::CurrentNodeSet() const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return currentNodeSet;
}

std::vector<NodesetItem> NodeMaster::ActiveCacheCopy() const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return nodesetActiveCache;
}

// Returns the current set's index in the filtered cache, or -1 when there is nothing to step from.
// If the filter has dropped the current set, the first remaining set is loaded here, so callers
// take -1 as "already dealt with" and don't step further.
int NodeMaster::GenNodeSetPosition()
{
    std::vector<NodesetItem> cache = ActiveCacheCopy();
    if (cache.empty()) {
        Warn({"No NODESETS", "(FILTERED)"});
        return -1;
    }
    const std::string cur = CurrentNodeSet();
    for (size_t i = 0; i < cache.size(); ++i)
        if (cache[i].name == cur)
            return static_cast<int>(i);
    LoadNodeSet(cache[0].name);
    return -1;
}

void NodeMaster::NextNodeSet(const std::string& count)
{
    const auto steps = static_cast<size_t>(DetentSteps(count));
    RunOnMain([this, steps] {
        int p = GenNodeSetPosition();
        if (p >= 0) {
            // The position still fits this second copy, because the cache is replaced only on the
            // main thread, where this runs. The step wraps around: from position 4 of 5 sets, 2
            // steps lead to (4 + 2) % 5 = 1.
            std::vector<NodesetItem> cache = ActiveCacheCopy();
            LoadNodeSet(cache[(static_cast<size_t>(p) + steps) % cache.size()].name);
        }
        if (G)
            G->modSourceChanged = 0;
    });
}

void NodeMaster::PrevNodeSet(const std::string& count)
{
    const auto steps = static_cast<size_t>(DetentSteps(count));
    RunOnMain([this, steps] {
        int p = GenNodeSetPosition();
        if (p >= 0) {
            std::vector<NodesetItem> cache = ActiveCacheCopy();
            // Reducing the steps first and adding the cache size keeps the unsigned sum from going
            // below zero. From position 1 of 5 sets, 7 steps back reduce to 2, and (1 + 5 - 2) % 5
            // gives 4.
            const size_t back = steps % cache.size();
            LoadNodeSet(cache[(static_cast<size_t>(p) + cache.size() - back) % cache.size()].name);
        }
        if (G)
            G->modSourceChanged = 0;
    });
}

void NodeMaster::RandNodeSet()
{
    // With fading on for node sets, this just raises the fade flags and returns without switching.
    // Otherwise any fade direction is cleared and the switch is made through RandNodeSet_Go.
    if (E && E->SettingBool("FADENS") && E->SettingInt("FADE") != 0) {
        fadeDir = 1;
        fadeDoRandNS = 1;
        return;
    }
    fadeDir = 0;
    RunOnMain([this] { RandNodeSet_Go(); });
}

void NodeMaster::RandNodeSet_Go()
{
    int p = GenNodeSetPosition();
    std::vector<NodesetItem> cache = ActiveCacheCopy();
    // At least two sets are needed, because the loop below draws until the result differs from the
    // current position and would never end with one. A position of -1 means GenNodeSetPosition has
    // already done what can be done.
    if (p < 0 || cache.size() < 2)
        return;
    int n;
    do {
        n = std::rand() % static_cast<int>(cache.size());
    } while (n == p);
    LoadNodeSet(cache[n].name);
    if (G)
        G->modSourceChanged = 0;
}

void NodeMaster::SelDefaultNodeSet()
{
    for (int i = 0; i < nodeSetCnt; ++i)
        if (nodeSetNames[i] == "GEN") {
            LoadNodeSet(i);
            return;
        }
}

// =========================================================================== render pass

void NodeMaster::Render()
{
    // The flags are cleared once, before both passes, so a node marked as rendered by the first
    // pass is still marked when the preview draws.
    for (auto& kv : nodes)
        kv.second->ResetRenderedFlag();
    if (renderNode)
        renderNode->Render();
    // The mode is on for the preview pass alone and must be reset before the next frame's main
    // pass.
    previewAudioMode = 1;
    if (previewNode)
        previewNode->Render();
    previewAudioMode = 0;
    // Node rendering uses its own targets, so the default framebuffer and the full-screen viewport
    // are restored for whatever draws next.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, screenWidth, screenHeight);
}

size_t NodeMaster::TextureBytes() const
{
    size_t bytes = blackTexture.StorageBytes();
    for (const auto& kv : nodes)
        bytes += kv.second->TextureBytes();
    return bytes;
}

GLuint NodeMaster::PreviewFramebuffer()
{
    return previewNode ? previewNode->GetOutputTexture().GetFramebufferId() : 0;
}

GLuint NodeMaster::OutputFramebuffer()
{
    return outNode && !outNode->texture.empty() ? outNode->texture[0].GetFramebufferId() : 0;
}

namespace {

// Reads the part of (x, y, w, h) that lies inside a tw x th framebuffer; the rest is black.
void ReadClamped(GLuint fbo, int tw, int th, int x, int y, int w, int h, uint8_t* dst)
{
    if (w <= 0 || h <= 0)
        return;
    // The requested rectangle is cut to the framebuffer. For x = -2 and w = 4 in a target 10 wide,
    // x0 is 0 and x1 is 2, so two columns are read and two stay black.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, tw), y1 = std::min(y + h, th);
    const bool whole = fbo != 0 && x0 == x && y0 == y && x1 == x + w && y1 == y + h;
    if (!whole) {
        // Blacken first; only the part inside the framebuffer is read over it.
        for (int i = 0; i < w * h; ++i) {
            dst[4 * i + 0] = dst[4 * i + 1] = dst[4 * i + 2] = 0;
            dst[4 * i + 3] = 255;
        }
    }
    // Framebuffer 0 means "no source" here, although in GL it names the default framebuffer.
    // Returning now leaves the opaque black written above and avoids reading the screen.
    if (fbo == 0 || x0 >= x1 || y0 >= y1)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // When the full width fits, the rows in dst are contiguous and one read covers them all.
    // Otherwise each row is read separately and copied to its own offset, since the rows in dst
    // are wider than the part read.
    if (x0 == x && x1 == x + w) {
        glReadPixels(x0, y0, w, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, dst + 4 * (y0 - y) * w);
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(x1 - x0) * 4);
        for (int yy = y0; yy < y1; ++yy) {
            glReadPixels(x0, yy, x1 - x0, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
            std::memcpy(dst + 4 * ((yy - y) * w + (x0 - x)), row.data(), row.size());
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void NodeMaster::ReadPreview(uint8_t* dst, int x, int y, int w, int h)
{
    // With no preview texture, the zero id makes ReadClamped fill the whole area with opaque
    // black, so the caller gets defined pixels either way.
    if (!previewNode || previewNode->texture.empty())
        return ReadClamped(0, 0, 0, x, y, w, h, dst);
    const GLTexture& t = previewNode->texture[0];
    ReadClamped(t.framebufferId, t.width, t.height, x, y, w, h, dst);
}

void NodeMaster::ReadOutputPixel(int x, int y, uint8_t rgba[4])
{
    if (!outNode || outNode->texture.empty())
        return ReadClamped(0, 0, 0, x, y, 1, 1, rgba);
    const GLTexture& t = outNode->texture[0];
    ReadClamped(t.framebufferId, t.width, t.height, x, y, 1, 1, rgba);
}

// =========================================================================== lookups

Node* NodeMaster::GetNode(const std::string& name) const
{
    // The map keeps ownership; callers get a plain pointer, or null for an unknown name.
    auto it = nodes.find(name);
    return it == nodes.end() ? nullptr : it->second.get();
}

int NodeMaster::NodeExists(const std::string& name) const
{
    return GetNode(name) ? 1 : 0;
}

// Gives the names of all nodes in creation order, but details for the active ones alone, sources
// before consumers. The active names are copied first, so stateMtx is not held while the nodes are
// read.
TableGraph NodeMaster::TableView() const
{
    TableGraph view;
    for (const Node* n : creationOrder)
        view.nodeNames.push_back(n->nodeName);
    for (const std::string& name : ReturnActiveNodes()) {
        Node* n = GetNode(name);
        if (!n)
            continue;
        TableNode t;
        t.name = name;
        t.node = n;
        t.params = n;
        t.selected = n->selected.load();
        t.fileSetCnt = n->fileSetCnt;
        t.fParamCount = n->fMaxParamsCount;
        t.iParamCount = n->iMaxParamsCount;
        t.globalOverride = n->globalOverride.load();
        t.usesTimeScale = n->usesTimeScale;
        view.active.push_back(t);
    }
    return view;
}

// Active here means reached from OUT in the loaded node set. GetActiveNodeNames uses the word
// differently: it lists the nodes that are not hidden.
int NodeMaster::NodeActive(const std::string& name) const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return Contains(activeNodeNames, name) ? 1 : 0;
}

std::vector<std::string> NodeMaster::ReturnActiveNodes() const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return activeNodeNames;
}

void NodeMaster::ResetTime()
{
    RunOnMain([this] {
        // Both the integer and the modulated cell of TIME are zeroed in one main-thread step, so
        // no other queued change runs between them.
        CellStore(MATRIX->GetIntPointer("TIME"), 0);
        CellStore(MATRIX->GetModPointer("TIME"), 0.0f);
    });
}

std::vector<std::string> NodeMaster::GetNodeNames() const
{
    std::vector<std::string> out;
    for (const auto& kv : nodes)
        if (kv.first != "OUT" && kv.first != "PREVIEW" && kv.first != "RENDER")
            out.push_back(kv.first);
    return out;
}

std::vector<std::string> NodeMaster::GetAllNodeNames() const
{
    std::vector<std::string> out;
    for (const auto& kv : nodes)
        out.push_back(kv.first);
    return out;
}

// The set merges nodes that share a type and leaves the names sorted.
std::vector<std::string> NodeMaster::GetNodeTypeNames() const
{
    std::set<std::string> types;
    for (const std::string& name : GetNodeNames())
        types.insert(GetNode(name)->nodeTypeName);
    return std::vector<std::string>(types.begin(), types.end());
}

// Starts from GetNodeNames, so OUT, PREVIEW and RENDER are left out, and then drops the hidden
// nodes, whether or not a node is in the loaded set.
std::vector<std::string> NodeMaster::GetActiveNodeNames() const
{
    std::vector<std::string> hidden;
    {
        std::lock_guard<std::mutex> g(stateMtx);
        hidden = nodeHideList;
    }
    std::vector<std::string> out;
    for (const std::string& name : GetNodeNames())
        if (!Contains(hidden, name))
            out.push_back(name);
    return out;
}

void NodeMaster::ClearSel()
{
    for (const std::string& name : ReturnActiveNodes())
        if (Node* n = GetNode(name))
            n->selected = 0;
}

// =========================================================================== hide lists, caches

namespace {

std::vector<std::string> ReadNameList(const std::string& path, const char* element, const char* attribute)
{
    std::vector<std::string> out;
    if (path.empty() || FileManager::IsMissingPath(path))
        return out;
    XMLParser X;
    if (!X.LoadFile(path)) {
        // No file, or a document with no elements (what an empty list saves as), is an empty
        // list; a file that is there but unreadable, or holds anything else (random bytes parse
        // as a document without elements too), is worth a warning.
        bool blank = false;
        if (X.result.status == pugi::status_no_document_element) {
            std::string content;
            blank = ReadWholeFile(path, content) && XMLParser::BlankDocument(content);
        }
        if (X.result.status != pugi::status_file_not_found && !blank)
            UserWarning({"Couldn't read", path, X.Problem()});
        return out;
    }
    // An element without the attribute adds an empty name, as pugixml returns an empty string for
    // a missing attribute.
    for (pugi::xml_node n : X.doc.children(element))
        out.push_back(n.attribute(attribute).as_string());
    return out;
}

bool WriteNameList(const std::string& path, const std::vector<std::string>& names, const char* element,
                   const char* attribute, bool* refused)
{
    // refused may be null. It is cleared first, so a caller can tell an ordinary failure from a
    // file that was held back.
    if (refused)
        *refused = false;
    if (FileManager::IsMissingPath(path)) {
        LogWarning("no file configured for the %s list; not saved", element);
        return false;
    }
    XMLParser X;
    for (const std::string& name : names)
        X.AppendChild(element).append_attribute(attribute) = name.c_str();
    // A list file that could not be read is kept aside, not written over.
    return X.SaveFileKeepBroken(path, refused) == 1;
}

}  // namespace

void NodeMaster::LoadNodeHideList(const std::string& filepath)
{
    if (!OnMainThread()) {
        RunOnMain([this, filepath] { LoadNodeHideList(filepath); });
        return;
    }
    std::vector<std::string> list = ReadNameList(filepath, "hn", "n");
    std::vector<std::string> sets;
    {
        // The new list is stored and the other one copied under the lock, and the caches are built
        // after its release. GenNodesetMasterCache locks stateMtx itself, so calling it inside
        // this block would lock the same mutex twice.
        std::lock_guard<std::mutex> g(stateMtx);
        nodeHideList = list;
        sets = nodesetHideList;
    }
    GenNodesetMasterCache(list, sets);
}

void NodeMaster::LoadNodesetHideList(const std::string& filepath)
{
    if (!OnMainThread()) {
        RunOnMain([this, filepath] { LoadNodesetHideList(filepath); });
        return;
    }
    std::vector<std::string> list = ReadNameList(filepath, "hns", "ns");
    std::vector<std::string> hiddenNodes;
    {
        std::lock_guard<std::mutex> g(stateMtx);
        nodesetHideList = list;
        hiddenNodes = nodeHideList;
    }
    GenNodesetMasterCache(hiddenNodes, list);
}

bool NodeMaster::SaveNodeHideList(const std::string& filepath, bool* refused) const
{
    // Queued behind the edits the menu posted before it, so the file holds them.
    if (!OnMainThread()) {
        if (refused)
            *refused = false;
        RunOnMain([this, filepath] {
            bool held = false;
            if (!SaveNodeHideList(filepath, &held) && !held)
                Warn({"Couldn't save", "hidden nodes"});
        });
        // From another thread, true means the save was queued, not that it succeeded. A later
        // failure is shown as a warning by the queued call, unless the file was held back.
        return true;
    }
    std::vector<std::string> list;
    {
        std::lock_guard<std::mutex> g(stateMtx);
        list = nodeHideList;
    }
    return WriteNameList(filepath, list, "hn", "n", refused);
}

bool NodeMaster::SaveNodesetHideList(const std::string& filepath, bool* refused) const
{
    if (!OnMainThread()) {
        if (refused)
            *refused = false;
        RunOnMain([this, filepath] {
            bool held = false;
            if (!SaveNodesetHideList(filepath, &held) && !held)
                Warn({"Couldn't save", "hidden node sets"});
        });
        return true;
    }
    std::vector<std::string> list;
    {
        std::lock_guard<std::mutex> g(stateMtx);
        list = nodesetHideList;
    }
    return WriteNameList(filepath, list, "hns", "ns", refused);
}

void NodeMaster::GenNodesetMasterCache(const std::vector<std::string>& hideNodes,
                                       const std::vector<std::string>& hideNodeSets)
{
    if (!OnMainThread()) {
        RunOnMain([this, hideNodes, hideNodeSets] { GenNodesetMasterCache(hideNodes, hideNodeSets); });
        return;
    }
    std::vector<NodesetItem> master;
    for (int l = 0; l < nodeSetCnt; ++l) {
        // A node set is dropped if it is hidden by name or if any node it draws from is hidden.
        // With GEN2 hidden, a set using GEN1 and GEN2 goes, while one using GEN1 alone stays.
        if (Contains(hideNodeSets, nodeSetNames[l]))
            continue;
        NodesetItem item;
        item.name = nodeSetNames[l];
        bool hidden = false;
        for (const NodeSets& c : nodeSets[l]) {
            // Only sources are collected, once each, so a node that merely receives input isn't
            // listed. The node filter later searches these same names.
            if (c.from == "OUT" || Contains(item.nodeNames, c.from))
                continue;
            item.nodeNames.push_back(c.from);
            if (Contains(hideNodes, c.from))
                hidden = true;
        }
        if (!hidden)
            master.push_back(std::move(item));
    }
    std::lock_guard<std::mutex> g(stateMtx);
    // Both caches get the same list, so a filter in force ends here and applies again only when
    // GenNodesetActiveCache is run.
    nodesetMasterCache = master;
    nodesetActiveCache = master;
}

void NodeMaster::GenNodesetActiveCache(const std::vector<std::string>& AONodes, const std::vector<std::string>& notNodes)
{
    if (!OnMainThread()) {
        // The filter is recorded at once (a performance save stores it); the cache the
        // node-set steps read is rebuilt between two render passes.
        {
            std::lock_guard<std::mutex> g(stateMtx);
            LastAONodes = AONodes;
            LastNotNodes = notNodes;
        }
        RunOnMain([this, AONodes, notNodes] { GenNodesetActiveCache(AONodes, notNodes); });
        return;
    }
    // Repeated required names would make an "all of" filter impossible to meet.
    std::vector<std::string> required;
    for (const std::string& n : AONodes)
        if (!Contains(required, n))
            required.push_back(n);
    // The setting is read before stateMtx is taken, so no call into the event system is made while
    // holding it.
    const bool orLogic = E && E->SettingList("FLOGIC") == "OR";

    std::lock_guard<std::mutex> g(stateMtx);
    LastAONodes = AONodes;
    LastNotNodes = notNodes;
    std::vector<NodesetItem> kept;
    // Filtering starts from the master cache, not from the previous result, so a looser filter
    // brings sets back.
    for (const NodesetItem& item : nodesetMasterCache) {
        bool out = false;
        // One excluded node is enough to drop a set, whatever the required nodes say.
        for (const std::string& n : item.nodeNames)
            if (Contains(notNodes, n))
                out = true;
        if (!out && !required.empty()) {
            int matches = 0;
            for (const std::string& n : required)
                if (Contains(item.nodeNames, n))
                    ++matches;
            // With GEN1 and MIX1 required, a set that has GEN1 alone has 1 match: "OR" keeps it,
            // while the other mode drops it because 1 is not 2. With nothing required, this test
            // is skipped and the exclusions alone decide.
            out = orLogic ? matches == 0 : matches != static_cast<int>(required.size());
        }
        if (!out)
            kept.push_back(item);
    }
    nodesetActiveCache = kept;
}

void NodeMaster::SetNodeHideList(const std::vector<std::string>& names)
{
    // Changes the list and nothing else; the caches still reflect the old one until they are
    // rebuilt, for instance by StoreHideLists. SetNodesetHideList works the same way.
    RunOnMain([this, names] {
        std::lock_guard<std::mutex> g(stateMtx);
        nodeHideList = names;
    });
}

void NodeMaster::SetNodesetHideList(const std::vector<std::string>& names)
{
    RunOnMain([this, names] {
        std::lock_guard<std::mutex> g(stateMtx);
        nodesetHideList = names;
    });
}

void NodeMaster::StoreHideLists()
{
    RunOnMain([this] {
        // A list the card gate held back the gate has named, with why.
        bool held = false;
        if (!SaveNodeHideList(ConfigPath("node_hide"), &held) && !held)
            Warn({"Couldn't save", "hidden nodes"});
        if (!SaveNodesetHideList(ConfigPath("nodeset_hide"), &held) && !held)
            Warn({"Couldn't save", "hidden node sets"});
        // The caches are rebuilt even if a save failed, so the lists in memory take effect
        // regardless. Each copy releases stateMtx before the rebuild locks it again.
        GenNodesetMasterCache(NodeHideListCopy(), NodesetHideListCopy());
    });
}

std::vector<std::string> NodeMaster::NodeHideListCopy() const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return nodeHideList;
}

std::vector<std::string> NodeMaster::NodesetHideListCopy() const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return nodesetHideList;
}

std::vector<NodesetItem> NodeMaster::MasterCacheCopy() const
{
    std::lock_guard<std::mutex> g(stateMtx);
    return nodesetMasterCache;
}

int NodeMaster::ActiveNodeCnt() const
{
    // TotalNodeCnt is called with stateMtx held, so it must not lock that mutex itself. The result
    // counts the entries of the hide list, so it relies on a node being listed once.
    std::lock_guard<std::mutex> g(stateMtx);
    return TotalNodeCnt() - static_cast<int>(nodeHideList.size());
}

int NodeMaster::ActiveNodesetCnt() const
{
    // Counts the sets left after the hide lists but before the node filter, so it can be larger
    // than the number of sets that stepping visits.
    std::lock_guard<std::mutex> g(stateMtx);
    return static_cast<int>(nodesetMasterCache.size());
}
