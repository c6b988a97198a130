// The simulator's actions that belong to the main loop:
//   call <command string>     runs through EventSystem::RunCommand on the main thread, exactly
//                             as an event map entry (and with it the deferral of menu
//                             functions). A text with more than one blank, which no event map
//                             can hold, runs as a function with one argument (the rest of the
//                             text), as modulation sets call setters: "call FMODSET_GEN1_0 LFO 1".
//   dump output <file.png>    the displayed image, written after this frame's swap
//   dump lcd <file.png>       (taken from the panel's model by TakeLCDDumps) the LCD's frame
//                             once the panel shows what the keys, turns and calls before it
//                             left: at once when every key before it has been dispatched, else
//                             after the swap of the frame that dispatched the last of them
//   settled lcd <file.png>    the same, once the panel has also settled: the clips loaded (or
//                             none), the preset fade over, and a menu pass begun after that
//                             found nothing that changes by itself (MenuState); written after
//                             the swap of the first frame, from its own on, where that holds
//                             and the LCD has sent frames drawn since. The script goes on
//                             meanwhile; one never written is named on stderr at the end
//   exit <code>               asks for the program's exit with 200, 201, 202, 203 or 999, as the
//                             menu and the system functions do
//   companions lockstep|free  every frame waits for the text and 2D companions' answers (at
//                             most what is left of their 3 s), or takes them only when ready
//   memory <file>             after this frame, "textures <bytes>" and "clip_pool <bytes>" (the
//                             decoded clips held) as two lines, for the start-up benchmark
//   objects hold|release     the 3D node's object reader waits before each file it reads
//                             until `objects release` (or the program's end), so a script can
//                             act while an object is still loading, on every run alike
//   clips hold|release        every clip load waits before each frame it reads, its file
//                             open, until `clips release` (or the program's end), a stop, or
//                             the pull of the card it reads from; the script goes on once a
//                             load waits there (or none runs). A `clips hold` of frame 0 holds
//                             from before the start (HoldFromStart), so the start's own load
//                             waits at its first frame
//   trace <file> <what>       from this frame on, one line "<frame> <value>" per frame for a
//                             modulation slot ("LFO 1") or an owner's evaluated float parameter
//                             ("GEN1:0", "LFO 1:0"); written when the program ends
//
// After each frame the number of that frame is written over "<sim out>/frame": a run's
// progress, by which a test or script that drives it tells a run that has stopped from one
// on a busy machine (its frames come slowly, but they come).
//
// Thread: everything here runs on the main thread (the sim script plays at the start of a
// pass; the dumps and traces are taken after the swap), so nothing is locked but the
// parameters' own lock while a trace reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/MenuState.h"

class EventSystem;
class Mod;
class ModMatrix;
class MODSet;
class Node;
class NodeMaster;
class PanelHardware;
class PresetSystem;
struct SimAction;

class SimActions {
public:
    SimActions(EventSystem* events, ModMatrix* matrix, NodeMaster* nodes, MODSet* mods, PanelHardware* hw,
               PresetSystem* presets);
    ~SimActions();
    SimActions(const SimActions&) = delete;
    SimActions& operator=(const SimActions&) = delete;

    // Writes the images asked for in this frame and records one line per trace; then the
    // frame's number.
    void AfterSwap(long frame);
    // From now on the panel's "dump lcd" actions come here (a scripted run with the worker
    // threads, whose menu and LCD show the keys), until the destructor; `keysDispatched` is
    // the loop's count of key events dispatched.
    void TakeLCDDumps(const long* keysDispatched);
    // Writes the traces collected so far (through a temporary file each).
    void WriteTraces();
    // Holds the clip loads from before the start when the script holds them from frame 0
    // (the start loads the clips before the first frame).
    static void HoldFromStart(const std::vector<SimAction>& actions);

private:
    struct Trace {
        std::string file;
        std::string what;
        const float* cell = nullptr;  // a slot
        Node* node = nullptr;         // or an owner's evaluated parameter
        Mod* mod = nullptr;
        int index = 0;
        std::string lines;
    };
    EventSystem* events;
    ModMatrix* matrix;
    NodeMaster* nodes;
    MODSet* mods;
    PanelHardware* hw;
    PresetSystem* presets;
    struct LCDDump {
        std::string path;
        uint64_t keysBefore;   // the place in the key queues' order the dump came at
        bool settled = false;  // written once the panel has settled too
    };
    // How far the first settled dump in line has seen the panel settle.
    struct Settling {
        bool asked = false;
        uint64_t passesBefore = 0;        // the menu's passes begun when it began to look
        MenuState::InputMark input;       // the panel's input then
        uint64_t stillPass = 0;           // the pass that found the panel still (0: none yet)
        long lcdFramesWanted = 0;         // the LCD's frame count that shows that panel
    } settling;
    std::vector<std::string> pendingDumps;
    std::vector<LCDDump> pendingLCDDumps;
    bool lcdDumpsTaken = false;
    const long* loopKeys = nullptr;
    // The panel's input and the loop's key count at the last LCD dump (at first, when the
    // dumps were taken): an unchanged panel is not waited for.
    MenuState::InputMark lcdShownInput;
    long lcdShownKeys = 0;
    std::vector<std::string> pendingMemory;
    std::vector<std::string> pendingShown;
    std::vector<Trace> traces;
    // The gate of "objects hold"; shared with the reader's hook, which outlives this object.
    struct ObjectGate;
    std::shared_ptr<ObjectGate> objectGate;
    static constexpr int kNoProgressFile = -2;  // it could not be written: not tried again
    int progressFile = -1;                      // "<sim out>/frame", opened at the first frame

    void Call(const SimAction& a);
    void Exit(const SimAction& a);
    void Objects(const SimAction& a);
    void Clips(const SimAction& a);
    // Queues the sim output file an action names for the end of this frame; a name that would
    // leave the output folder is a warning.
    void QueueOutputFile(const SimAction& a, const char* action, std::vector<std::string>& queue);
    bool AddTrace(const SimAction& a);
    void WriteMemory(const std::string& path) const;
    // Writes the LCD dumps whose keys have all been dispatched (and, for a settled one, whose
    // panel has settled), in script order.
    void WriteLCDDumps();
    void QueueSettledLCDDump(const SimAction& a);
    // Whether the panel has settled, looking on from the last call (main thread, once a frame).
    bool PanelSettled();
    // The work that changes the panel by itself besides what the menu counts as moving.
    bool PanelWorkDone() const;
    // The place of the oldest key event still queued (UINT64_MAX for none).
    uint64_t FirstQueuedKey() const;
    void WriteProgress(long frame);
};
