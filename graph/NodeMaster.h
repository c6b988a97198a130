// The node master `NM`: owns the 28 nodes of the render graph, reads the node layouts (the
// node sets: named wirings of some nodes into OUT), switches the graph between node sets and
// renders each frame by pulling the two sinks, RENDER (the video output) and PREVIEW (the
// LCD preview).
//
// Threads and locks:
// - Every change of the graph (node-set switch, file change, randomisation) and every GL call
//   runs on the main thread, the thread that created the node master. Callers on other
//   threads (the menu's display thread, the encoder) only post the request: RunOnMain hands
//   it to the menu's process queue, which the main loop drains between render passes, so a
//   switch never runs during a render pass.
// - A switch holds LAYOUT_MTX (the menu holds it while it draws a page). A switch by name and
//   the random operations also hold wiringPi lock 3. The order is always lock 3 before
//   LAYOUT_MTX; a caller that needs both around its own work (a performance load) takes them
//   with LayoutLock and passes kLocksHeld, so the switch does not take them again.
// - `stateMtx` guards the lists the menu reads from the display thread (active list, current
//   set name, hide lists and caches). It is a leaf lock: nothing is called while it is held.
//
// Layout checks: when the layouts are read, a connection naming a missing node, a slot outside
// the target's inputs, a slot that is not a number, or one that closes a loop other than
// through a recursive input is skipped with a message. When a set is loaded, a loop formed
// together with inputs kept from an earlier set is broken by emptying the kept input. Empty
// input slots draw black. PREVIEW gets the first four active nodes and OUT.
//
// Use:
//   start-up (main thread, GL context current):
//     NM = new NodeMaster(&MATRIX, &EVENTS, HW, &LAYOUT_MTX, &FM, &G);
//     std::string err = NM->Start();   // "" or the one line why the program cannot start
//     NM->RegisterEvents();
//     NM->InitNodeFiles();
//   every frame: GLBTimeMod = this frame's time step; NM->Render(); then the read-back hooks
//   (ReadPreview, ReadOutputPixel, PublishPreviewLayout) and the menu's process queue between
//   frames.
#pragma once

#include "core/EventTables.h"
#include "core/XMLParser.h"
#include "graph/Nodes.h"
#include "graph/UndoRandItem.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class Display;
class EventSystem;
class FileManager;
class MenuState;
class ModMatrix;
class PanelHardware;

// One connection of a layout: input slot `input_index` of node `to` is fed by node `from`.
struct NodeSets {
    std::string from;
    std::string to;
    int input_index = 0;
};

// One selectable node set: its name and the distinct source nodes of its connections.
struct NodesetItem {
    std::string name;
    std::vector<std::string> nodeNames;
};

// preset -> node set -> node -> command -> argument
using NodeModSets = std::map<std::string, std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>>;

class NodeMaster {
public:
    // Passed by callers that already hold lock 3 and LAYOUT_MTX (see LayoutLock).
    static constexpr bool kLocksHeld = true;

    // Takes wiringPi lock 3 and then LAYOUT_MTX, in the one order every holder uses, and
    // releases them in reverse. For work that switches node sets inside its own locked span:
    // a switch made by the holding thread knows the locks are held and does not take them.
    class LayoutLock {
    public:
        explicit LayoutLock(NodeMaster& nm);
        ~LayoutLock();
        LayoutLock(const LayoutLock&) = delete;
        LayoutLock& operator=(const LayoutLock&) = delete;

    private:
        NodeMaster& nm;
    };

    // ---- layouts
    std::vector<std::vector<NodeSets>> nodeSets;
    int nodeSetCnt = 0;
    std::atomic<int> nodeSetIndex{0};
    std::vector<int> nodeSetConnectCnt;
    std::vector<std::string> nodeSetNames;
    NodeModSets nodeSetModSets;

    // ---- links
    EventSystem* E;
    ModMatrix* MATRIX;
    PanelHardware* HW;
    FileManager* FM;
    MenuState* G;
    // True when the 3D node's automatic rotation is to restart after a node-set load that
    // holds the node. Set by the open performance (presets/PresetSystem.h); empty: never.
    // Set and called on the render thread.
    std::function<bool()> resetAutoRotationOnLoad;
    std::mutex* LAYOUT_MTX;
    Display* display;

    // ---- state (the lists below are under stateMtx)
    std::vector<std::string> activeNodeNames;
    std::atomic<int> previewAudioMode{0};
    std::atomic<int> syncBufferType{0};
    std::atomic<int> activeBufferType{0};
    std::vector<NodesetItem> nodesetMasterCache;
    std::vector<NodesetItem> nodesetActiveCache;
    std::string currentNodeSet;
    std::map<std::string, std::unique_ptr<Node>> nodes;  // by name; never changes after construction
    std::vector<std::string> nodeHideList;
    std::vector<std::string> nodesetHideList;
    int maxUndoDepth = 5;
    // Snapshots of the files before each node randomisation, oldest first (main thread only).
    std::vector<std::vector<UndoRandItem>> undoRandList;
    std::atomic<int> fadeDir{0};
    std::atomic<int> fadeDoRandNS{0};
    std::atomic<int> fadeDoRandAll{0};
    std::atomic<int> fadeDoRand{0};
    std::vector<std::string> LastAONodes;
    std::vector<std::string> LastNotNodes;
    mutable std::mutex stateMtx;

    // Output size and the shared quad (from the display).
    int screenWidth = 0;
    int screenHeight = 0;
    GLuint quadBuffer = 0;
    // 1 x 1 opaque black, bound for empty input slots.
    GLTexture blackTexture;

    // Creates the 28 nodes (the GL context must be current on the calling thread, which
    // becomes the render thread). `display` may be given for tests; otherwise the hardware
    // object's display is used. Nothing is read from files yet: see Start.
    NodeMaster(ModMatrix* matrix, EventSystem* e, PanelHardware* hw, std::mutex* layoutMtx, FileManager* fm, MenuState* g,
               Display* disp = nullptr);
    ~NodeMaster();
    NodeMaster(const NodeMaster&) = delete;
    NodeMaster& operator=(const NodeMaster&) = delete;

    // Reads the node layouts (configuration "node_layouts"), the default node modulation sets
    // ("default_modulators") and the user's sets and overrides that exist, switches blending
    // off, registers the node master's own functions and loads node set 0. Returns "" or one
    // line saying why the program cannot start (layouts or default modulation sets missing or
    // unreadable, no layouts, the first layout not connecting RENDER).
    std::string Start();
    // The same with an explicit layouts file.
    std::string StartWithLayouts(const std::string& layoutsPath);
    // Attaches every node's file sets and loads its start-up files, in node-name order. With
    // `deferIdle` the shaders and images of the nodes the current node set does not draw are
    // loaded at their first frame (Node::InitDefaultFiles): start-up compiles only what the
    // first frame shows.
    void InitNodeFiles(bool deferIdle = false);
    // Registers the node master's functions and every node's.
    void RegisterEvents();

    // ---- layouts and node sets
    // Reads the layouts document: the layout tables (bad connections skipped with a
    // message), the hide lists and the caches. Returns "" or why the layouts are unusable.
    std::string BuildNodeLayoutSets(XMLParser& X);
    // Switches to a layout (by index, or the first of that name under lock 3). `locksHeld`:
    // the caller holds lock 3 and LAYOUT_MTX (implied inside a LayoutLock of this thread).
    // From another thread than the main one the switch is queued for the main loop.
    void LoadNodeSet(int index, bool locksHeld = false);
    void LoadNodeSet(const std::string& name, bool locksHeld = false);
    int GenNodeSetPosition();
    // The encoder's functions on the root page: as many sets on as the count's magnitude
    // (a text that is no count steps one), wrapping around the active sets.
    void NextNodeSet(const std::string& count);
    void PrevNodeSet(const std::string& count);
    void NextNodeSet1() { NextNodeSet("1"); }
    void PrevNodeSet1() { PrevNodeSet("-1"); }
    void RandNodeSet();
    void RandNodeSet_Go();
    void SelDefaultNodeSet();
    // Input slot `inputSlot` of `to` = `from`, when both exist and the slot is one of `to`'s.
    bool Connect(const std::string& from, const std::string& to, int inputSlot);
    std::string CurrentNodeSet() const;

    // ---- render pass (main thread, once per frame)
    void Render();
    // Read-back hooks of the main loop. The preview's framebuffer and OUT's.
    GLuint PreviewFramebuffer();
    GLuint OutputFramebuffer();
    // Reads a w x h block at (x, y) of the preview image (rows bottom-up) into `dst`
    // (w * h * 4 bytes); the part outside the texture reads as black.
    void ReadPreview(uint8_t* dst, int x, int y, int w, int h);
    // One pixel of OUT's image, counted from the lower left; black outside the texture.
    void ReadOutputPixel(int x, int y, uint8_t rgba[4]);
    // After the read-back: the layout the preview drew becomes the layout of the copied image.
    void PublishPreviewLayout() { activeBufferType = syncBufferType.load(); }

    // Bytes of texture storage every node holds (main thread).
    size_t TextureBytes() const;

    // ---- lookups
    Node* GetNode(const std::string& name) const;
    int NodeExists(const std::string& name) const;
    int NodeActive(const std::string& name) const;
    std::vector<std::string> ReturnActiveNodes() const;
    void ResetTime();
    std::vector<std::string> GetNodeNames() const;  // without OUT, PREVIEW and RENDER
    std::vector<std::string> GetAllNodeNames() const;  // every node, the special ones too, in name order
    std::vector<std::string> GetNodeTypeNames() const;
    std::vector<std::string> GetActiveNodeNames() const;
    // The nodes in creation order.
    const std::vector<Node*>& CreationOrder() const { return creationOrder; }
    void ClearSel();

    // ---- selection, locks and file steps (graph/NodeSelection.cpp)
    // The wall clock in whole seconds that presses are stamped with; tests set their own.
    std::function<long()> wallSeconds = [] { return static_cast<long>(std::time(nullptr)); };
    // Key a (1 to 4: the active nodes before OUT in list order, 5: OUT; anything else does
    // nothing). Select toggles the node (a locked node is unlocked instead) and stamps the
    // press; release clears the stamp. The menu's frame pump locks a node held long enough.
    void SelNode(const std::string& a);
    void SelNodeRelease(const std::string& a);
    // The active nodes a selective step or randomisation acts on: the selected ones (all
    // when none is), never a locked one; in active-list order.
    std::vector<std::string> SelectedOrAllNodes() const;
    // Steps the files of the selected active nodes (all when none is selected), skipping
    // locked ones. Runs on the main thread (queued from others).
    void Previous();
    void Next();
    // Loads every cued file of the active nodes, locked ones too, and removes the cues.
    void LoadCues();
    // Two effect nodes exchange their shaders; three rotate them.
    void SwapEfx();
    // 1 when every file set of every active node has a current file.
    int AllValidFiles() const;
    void PostLoadNodePresetProcessing();
    // Names of the nodes that are not OUT, RENDER or PREVIEW, in name order.
    std::vector<std::string> GetNonSpecialNodeNames() const;
    void addEventFunc(const std::string& funcClass, const std::string& shortName, const std::string& longName,
                      const std::string& description);

    // ---- randomisation with undo (graph/NodeRandom.cpp)
    // Requests: run now, or (FADEFR / FADENS on and FADE not 0) at the next fade's midpoint.
    void Random();
    void FullRandom();
    // The work itself (main thread; queued from others).
    void Random_Go();
    void FullRandom_Go();
    void RandNode(int n);
    void RandNode0() { RandNode(0); }
    void RandNode1() { RandNode(1); }
    void RandNode2() { RandNode(2); }
    void RandNode3() { RandNode(3); }
    // Mode 0: the nodes a selective randomisation changes; 1: every active node.
    void GrabPreRandomSnapshot(int mode);
    void RestorePreRandomSnapshot();

    // ---- hide lists, caches and filter
    // Every change below runs on the main thread, between two render passes: called from
    // another thread (the menu's pages) it is queued there, in call order, so a page that
    // sets a list, saves it and rebuilds the caches gets them done in that order. A queued
    // save answers true and reports a failure as a warning itself; a save the card gate held
    // back is reported by the gate alone (`refused`, when given, is set for it, as
    // WriteFileAtomic sets it).
    //
    // Hide list files: flat documents of `hn` (attribute `n`) or `hns` (attribute `ns`)
    // elements. A missing file or one with no elements is an empty list; an unreadable one
    // hides nothing (with a warning) and is kept aside as "<path>.broken" by the next save.
    void LoadNodeHideList(const std::string& filepath);
    void LoadNodesetHideList(const std::string& filepath);
    bool SaveNodeHideList(const std::string& filepath, bool* refused = nullptr) const;
    bool SaveNodesetHideList(const std::string& filepath, bool* refused = nullptr) const;
    // The selectable sets: every layout, in file order, that is not hidden and takes no hidden
    // node as a source. Resets the active cache to it (the filter is dropped until applied again).
    void GenNodesetMasterCache(const std::vector<std::string>& hideNodes, const std::vector<std::string>& hideNodeSets);
    // Applies a filter: the selectable sets with none of `notNodes` as a source and, with
    // `FLOGIC` "OR", one of `AONodes`, else all of them. From another thread the filter is
    // recorded at once (LastAONodes, LastNotNodes) and the cache rebuilt on the main thread.
    void GenNodesetActiveCache(const std::vector<std::string>& AONodes, const std::vector<std::string>& notNodes);
    // The menu's hide pages: replace a list (the caches follow with GenNodesetMasterCache or
    // StoreHideLists), and store both lists in their configured files and rebuild the caches.
    void SetNodeHideList(const std::vector<std::string>& names);
    void SetNodesetHideList(const std::vector<std::string>& names);
    void StoreHideLists();
    // Copies for the menu's pages (any thread).
    std::vector<std::string> NodeHideListCopy() const;
    std::vector<std::string> NodesetHideListCopy() const;
    std::vector<NodesetItem> MasterCacheCopy() const;
    std::vector<NodesetItem> ActiveCacheCopy() const;
    int TotalNodeCnt() const { return static_cast<int>(nodes.size()); }
    int ActiveNodeCnt() const;
    int TotalNodesetCnt() const { return nodeSetCnt; }
    int ActiveNodesetCnt() const;

    // ---- node modulation sets and overrides (graph/NodeModSets.cpp)
    // `nodeSetModSets`, `XUserMod` and `XOverride` are touched on the main thread only: the
    // operations below that change them or a node's settings run there (queued from others;
    // a queued call reports a failure as a warning and answers true).
    void BuildNodeModulationSets(XMLParser& X, const std::string& presetName);
    void ProcessXMLNode(pugi::xml_node n, const std::string& presetName, const std::string& nodeSetName);
    void LoadNodeMod(const std::string& presetName, const std::string& nodeSet, const std::string& nodeName);
    // The active nodes' settings (except OUT's) become the current node set's defaults, in
    // memory and in "user_modulators". False (with a warning) when the file was not saved.
    bool CaptureCurrentNodeModSet();
    int OverrideSetExists(const Node* n) const;
    // n's current settings become its override set, in memory only.
    void ExtractOverrideSetFromCurrent(Node* n);
    // Writes n's settings into "user_overrides" and makes them its override set. False (with
    // a warning) when the file was not saved.
    bool SaveOverrideNode(Node* n);
    void LoadOverrideNode(Node* n);
    XMLParser XUserMod;
    XMLParser XOverride;

    // ---- threads
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread; }
    // Runs `fn` now on the main thread, or queues it for the main loop from any other thread.
    void RunOnMain(std::function<void()> fn) const;
    // A warning for the user: a menu "warning" message and a line on stderr.
    void Warn(const std::vector<std::string>& lines) const;

    Node* renderNode = nullptr;
    Node* previewNode = nullptr;
    Node* outNode = nullptr;

private:
    std::thread::id mainThread;
    std::atomic<std::thread::id> layoutOwner{};  // the thread inside a LayoutLock
    std::vector<Node*> creationOrder;
    std::mutex ownLayoutMtx;
    bool userModLoaded = false;
    bool overrideLoaded = false;

    // Loads a user modulation file into `X` when it is still empty; one that cannot be read
    // leaves it empty (the save then keeps the unreadable file aside).
    void LoadUserDocument(XMLParser& X, const char* configName, bool& loaded);
    std::string ConfigPath(const char* configName) const;
    bool SaveUserDocument(XMLParser& X, const char* configName, const std::string& what);

    void AddNode(std::unique_ptr<Node> node);
    // OUT: the output node (graph/OutputNode.h) with its macro-built shader.
    std::unique_ptr<Node> CreateOutputNode();
    void LoadNodeSetLocked(int index);
    bool LocksHeldHere(bool locksHeld) const { return locksHeld || layoutOwner.load() == std::this_thread::get_id(); }
    // Breaks every loop of the current wiring that does not pass a recursive input, emptying
    // kept inputs (not in `fresh`) first.
    void BreakCycles(const std::set<std::pair<Node*, int>>& fresh);
    std::vector<std::string> BuildActiveList() const;
    void FillPreviewSlots(const std::vector<std::string>& active);
    // The graph as the menu's binding and parameter lists see it (any thread).
    TableGraph TableView() const;
};

extern NodeMaster* NM;
