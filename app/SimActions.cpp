#include "app/SimActions.h"

#include "app/WorkerThreads.h"
#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "hardware/sim/SimPanel.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "nodes/ClipLoader.h"
#include "nodes/ClipNode.h"
#include "nodes/CompanionNode.h"
#include "nodes/G3DNode.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SimScript.h"
#include "presets/PresetSystem.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kOwnActions[] = {"call",   "dump output", "settled lcd", "exit",  "trace",
                                   "nodeset", "companions", "memory",     "shown", "objects", "clips"};

int CountActionBlanks(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), ' '));
}

std::string TrimAction(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

struct SimActions::ObjectGate {
    std::mutex mtx;
    std::condition_variable opened;
    bool held = false;

    void Set(bool hold)
    {
        {
            std::lock_guard<std::mutex> l(mtx);
            held = hold;
        }
        opened.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> l(mtx);
        opened.wait(l, [this] { return !held; });
    }
    bool Held()
    {
        std::lock_guard<std::mutex> l(mtx);
        return held;
    }
};

SimActions::SimActions(EventSystem* events, ModMatrix* matrix, NodeMaster* nodes, MODSet* mods, PanelHardware* hw,
                       PresetSystem* presets)
    : events(events), matrix(matrix), nodes(nodes), mods(mods), hw(hw), presets(presets)
{
    SimScript& script = SIMSCRIPT();
    script.On("call", [this](const SimAction& a) { Call(a); });
    script.On("dump output", [this](const SimAction& a) {
        pendingDumps.push_back(SimScript::ResolveOutputPath(a.args.at(1)));
    });
    script.On("settled lcd", [this](const SimAction& a) { QueueSettledLCDDump(a); });
    script.On("exit", [this](const SimAction& a) { Exit(a); });
    script.On("objects", [this](const SimAction& a) { Objects(a); });
    script.On("clips", [this](const SimAction& a) { Clips(a); });
    script.On("memory", [this](const SimAction& a) { QueueOutputFile(a, "memory", pendingMemory); });
    script.On("shown", [this](const SimAction& a) { QueueOutputFile(a, "shown", pendingShown); });
    // The script runs between two frames on the main thread, where node-set switches belong.
    script.On("nodeset", [this](const SimAction& a) {
        NodeMaster* nm = this->nodes;
        const bool known =
            nm && std::find(nm->nodeSetNames.begin(), nm->nodeSetNames.end(), a.text) != nm->nodeSetNames.end();
        if (known)
            nm->LoadNodeSet(a.text);
        else
            LogWarning("%s:%d: nodeset: no node set \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
    });
    // Reproducible pictures: in lockstep every frame exchanges a round with each companion,
    // however slowly the machine runs it.
    script.On("companions", [](const SimAction& a) {
        if (a.text == "lockstep" || a.text == "free")
            CompanionNode::SetLockstep(a.text == "lockstep");
        else
            LogWarning("%s:%d: companions: lockstep or free, not \"%s\"", SIMSCRIPT().source.c_str(), a.line,
                       a.text.c_str());
    });
    script.On("trace", [this](const SimAction& a) {
        if (!AddTrace(a))
            LogWarning("%s:%d: trace <file> <slot | owner:index>: \"%s\" not traced", SIMSCRIPT().source.c_str(),
                       a.line, a.text.c_str());
    });
}

SimActions::~SimActions()
{
    for (const char* name : kOwnActions)
        SIMSCRIPT().On(name, nullptr);
    // A held read goes on: the node waits for it when it is destroyed.
    if (objectGate)
        objectGate->Set(false);
    ClipLoader::Hold(false);
    if (lcdDumpsTaken && hw && hw->sim)
        hw->sim->takeLCDDump = nullptr;
    for (const LCDDump& d : pendingLCDDumps)
        if (d.settled)
            LogWarning("settled lcd %s: not written, the panel had not settled when the program ended", d.path.c_str());
    if (progressFile >= 0)
        close(progressFile);
}

void SimActions::TakeLCDDumps(const long* keysDispatched)
{
    if (!hw || !hw->sim)
        return;
    lcdDumpsTaken = true;
    loopKeys = keysDispatched;
    lcdShownInput = Menu().CurrentInput();
    lcdShownKeys = 0;
    hw->sim->takeLCDDump = [this](const std::string& path) {
        pendingLCDDumps.push_back(LCDDump{path, InputQueue::nextPlace()});
        // With every key before it dispatched, the dump is written in its place in the script.
        if (FirstQueuedKey() == UINT64_MAX)
            WriteLCDDumps();
    };
}

uint64_t SimActions::FirstQueuedKey() const
{
    uint64_t first = UINT64_MAX;
    for (const InputQueue* q : {&events->queue_keyDown, &events->queue_keyUp, &events->queue_hardwareDown,
                                &events->queue_hardwareUp})
        if (const std::optional<uint64_t> place = q->frontOrder())
            first = std::min(first, *place);
    return first;
}

void SimActions::WriteLCDDumps()
{
    const long keysDispatched = loopKeys ? *loopKeys : 0;
    // A dump that came after a key still queued waits for the frame that dispatches it.
    const uint64_t firstQueued = FirstQueuedKey();
    size_t written = 0;
    for (; written < pendingLCDDumps.size() && pendingLCDDumps[written].keysBefore <= firstQueued; ++written) {
        // A settled dump waits for the panel to settle (and the LCD to send frames drawn since);
        // the dumps after it wait with it.
        if (pendingLCDDumps[written].settled && !PanelSettled())
            break;
        // The menu draws the input's effects and the LCD sends a frame begun after that; a
        // panel that nothing touched since the last dump shows what it showed then.
        const MenuState::InputMark input = Menu().CurrentInput();
        if (!pendingLCDDumps[written].settled && (!(input == lcdShownInput) || keysDispatched != lcdShownKeys))
            ShowMenuOnLCD();
        lcdShownInput = input;
        lcdShownKeys = keysDispatched;
        const std::string err = hw->sim->DumpLCD(pendingLCDDumps[written].path);
        if (!err.empty())
            LogWarning("dump lcd %s: %s", pendingLCDDumps[written].path.c_str(), err.c_str());
    }
    pendingLCDDumps.erase(pendingLCDDumps.begin(), pendingLCDDumps.begin() + static_cast<long>(written));
    if (written > 0 &&
        std::none_of(pendingLCDDumps.begin(), pendingLCDDumps.end(), [](const LCDDump& d) { return d.settled; }))
        Menu().watchStill = false;
}

void SimActions::QueueSettledLCDDump(const SimAction& a)
{
    // The script's reader has checked the file's name as a dump's.
    if (!lcdDumpsTaken) {
        LogWarning("%s:%d: settled lcd: this run has no panel threads to settle", SIMSCRIPT().source.c_str(), a.line);
        return;
    }
    pendingLCDDumps.push_back(LCDDump{SimScript::ResolveOutputPath(a.args.at(1)), InputQueue::nextPlace(), true});
    Menu().watchStill = true;
}

bool SimActions::PanelWorkDone() const
{
    // The clip box shows once the loader's thread has started; the grid's frame of the
    // previous preset fades with the performance's fade.
    if (const auto* clip = nodes ? dynamic_cast<const ClipNode*>(nodes->GetNode("CLIP")) : nullptr) {
        const int state = clip->store.state.load();
        if (state == INIT || state == LOADING)
            return false;
    }
    const Performance* P = presets ? presets->P.get() : nullptr;
    return !P || (P->fadeDir.load() == 0 && P->fadeP.load() < 0);
}

bool SimActions::PanelSettled()
{
    MenuState& menu = Menu();
    if (!PanelWorkDone()) {
        settling = Settling();
        return false;
    }
    if (!settling.asked) {
        settling.asked = true;
        settling.passesBefore = menu.passesBegun.load();
        settling.input = menu.CurrentInput();
        return false;
    }
    if (settling.stillPass != 0 && menu.lastMovingPass.load() > settling.stillPass)
        settling.stillPass = 0;  // something moved since: the next still pass is looked for
    if (settling.stillPass == 0) {
        const uint64_t still = menu.lastStillPass.load();
        if (still <= settling.passesBefore || menu.lastMovingPass.load() > still || !menu.InputShown(settling.input))
            return false;
        settling.stillPass = still;
        // One frame may wait in the pool and one be in the drawing: the third is drawn after.
        settling.lcdFramesWanted = hw->lcd.framesSent.load() + 3;
    }
    if (hw->lcd.framesSent.load() < settling.lcdFramesWanted) {
        menu.ScreenChanged();  // an unchanged menu draws no frame by itself
        return false;
    }
    settling = Settling();
    return true;
}

void SimActions::Call(const SimAction& a)
{
    const std::string& cmd = a.text;
    const bool withArg = CountActionBlanks(cmd) >= 1;
    const std::string name = withArg ? cmd.substr(0, cmd.find(' ')) : cmd;
    if (withArg ? !events->HasFunc1Arg(name) : !events->HasFunc(name))
        LogWarning("%s:%d: call: no function \"%s\"%s", SIMSCRIPT().source.c_str(), a.line, name.c_str(),
                   withArg ? " taking an argument" : "");
    if (CountActionBlanks(cmd) <= 1)
        events->RunCommand(cmd);
    else
        events->callFunc(name, cmd.substr(name.size() + 1));
}

void SimActions::Exit(const SimAction& a)
{
    const int code = a.args.empty() ? 0 : std::atoi(a.args[0].c_str());
    if (code != 200 && code != 201 && code != 202 && code != 203 && code != 999) {
        LogWarning("%s:%d: exit: the exit codes are 200, 201, 202, 203 and 999", SIMSCRIPT().source.c_str(),
                   a.line);
        return;
    }
    events->returnCode = code;
}

void SimActions::Objects(const SimAction& a)
{
    if (a.text != "hold" && a.text != "release") {
        LogWarning("%s:%d: objects: hold or release, not \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
        return;
    }
    auto* g3d = nodes ? dynamic_cast<G3DNode*>(nodes->GetNode("3D")) : nullptr;
    if (!g3d) {
        LogWarning("%s:%d: objects: no 3D node", SIMSCRIPT().source.c_str(), a.line);
        return;
    }
    if (!objectGate) {
        objectGate = std::make_shared<ObjectGate>();
        g3d->objectLoader.SetBeforeRead([gate = objectGate](const std::string&) { gate->Pass(); });
        // The node's start object is read from start-up on, before any script line: it is
        // held where the node takes it, so the node-set switch that first draws the node
        // finds it loading, as a step or a preset load would.
        g3d->objectLoader.mayHandOver = [gate = objectGate] { return !gate->Held(); };
    }
    objectGate->Set(a.text == "hold");
}

void SimActions::Clips(const SimAction& a)
{
    if (a.text != "hold" && a.text != "release") {
        LogWarning("%s:%d: clips: hold or release, not \"%s\"", SIMSCRIPT().source.c_str(), a.line, a.text.c_str());
        return;
    }
    ClipLoader::Hold(a.text == "hold");
    // A load needs nothing of this thread to reach the hold.
    if (a.text == "hold")
        ClipLoader::WaitUntilHeld();
}

void SimActions::HoldFromStart(const std::vector<SimAction>& actions)
{
    for (const SimAction& a : actions)
        if (a.frame == 0 && a.action == "clips" && a.text == "hold")
            ClipLoader::Hold(true);
}

bool SimActions::AddTrace(const SimAction& a)
{
    const std::string text = TrimAction(a.text);
    const size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    Trace t;
    t.file = text.substr(0, blank);
    t.what = TrimAction(text.substr(blank + 1));
    // The file stays inside the sim output folder.
    if (t.file.empty() || t.file[0] == '/' || t.file.find("..") != std::string::npos)
        return false;
    t.file = SimScript::ResolveOutputPath(t.file);
    if (matrix)
        t.cell = matrix->FindModPointer(t.what);
    if (!t.cell) {
        const size_t colon = t.what.rfind(':');
        if (colon == std::string::npos)
            return false;
        const std::string owner = t.what.substr(0, colon);
        t.index = std::atoi(t.what.c_str() + colon + 1);
        if (nodes)
            t.node = nodes->GetNode(owner);
        if (!t.node && mods)
            t.mod = mods->GetMOD(owner);
        Parameters* params = t.node ? static_cast<Parameters*>(t.node) : static_cast<Parameters*>(t.mod);
        if (!params || t.index < 0 || t.index >= params->fMaxParamsCount)
            return false;
    }
    traces.push_back(std::move(t));
    return true;
}

void SimActions::QueueOutputFile(const SimAction& a, const char* action, std::vector<std::string>& queue)
{
    const std::string file = TrimAction(a.text);
    // The file stays inside the sim output folder.
    if (file.empty() || file[0] == '/' || file.find("..") != std::string::npos)
        LogWarning("%s:%d: %s <file>: \"%s\" not written", SIMSCRIPT().source.c_str(), a.line, action, file.c_str());
    else
        queue.push_back(SimScript::ResolveOutputPath(file));
}

void SimActions::AfterSwap(long frame)
{
    // Taken before any dump is encoded: the moment the frame was shown.
    if (!pendingShown.empty()) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char text[48];
        std::snprintf(text, sizeof text, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        for (const std::string& path : pendingShown)
            if (!WriteFileAtomic(path, text))
                LogWarning("cannot write the time shown %s", path.c_str());
        pendingShown.clear();
    }
    for (const std::string& path : pendingDumps) {
        const std::string err = hw ? hw->display.DumpPNG(path) : std::string("no display");
        if (!err.empty())
            LogWarning("dump output %s: %s", path.c_str(), err.c_str());
    }
    pendingDumps.clear();
    WriteLCDDumps();
    for (const std::string& path : pendingMemory)
        WriteMemory(path);
    pendingMemory.clear();
    for (Trace& t : traces) {
        float v = 0.0f;
        if (t.cell) {
            v = CellLoad(t.cell);
        } else {
            Parameters* params = t.node ? static_cast<Parameters*>(t.node) : static_cast<Parameters*>(t.mod);
            std::lock_guard<std::recursive_mutex> lock(params->paramsMtx);
            v = params->local_fParams[t.index];
        }
        char line[64];
        std::snprintf(line, sizeof line, "%ld %.6f\n", frame, v);
        t.lines += line;
    }
    WriteProgress(frame);
}

void SimActions::WriteProgress(long frame)
{
    // Written in place, not renamed: a reader polls it many times a second, and the number
    // only grows, so each write covers the last one whole. A run without the file (a
    // read-only output folder) only loses the count.
    if (progressFile == kNoProgressFile)
        return;
    if (progressFile < 0) {
        const std::string path = PATHS().simOut + "/frame";
        progressFile = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (progressFile < 0) {
            progressFile = kNoProgressFile;
            return;
        }
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", frame);
    if (pwrite(progressFile, text, static_cast<size_t>(n), 0) != n) {
        close(progressFile);
        progressFile = kNoProgressFile;
    }
}

void SimActions::WriteMemory(const std::string& path) const
{
    const auto* clip = nodes ? dynamic_cast<const ClipNode*>(nodes->GetNode("CLIP")) : nullptr;
    char text[96];
    std::snprintf(text, sizeof text, "textures %zu\nclip_pool %zu\n", nodes ? nodes->TextureBytes() : size_t(0),
                  clip ? clip->store.FrameBytes() : size_t(0));
    if (!WriteFileAtomic(path, text))
        LogWarning("cannot write the memory figures %s", path.c_str());
}

void SimActions::WriteTraces()
{
    for (const Trace& t : traces)
        if (!WriteFileAtomic(t.file, t.lines))
            LogWarning("cannot write the trace %s", t.file.c_str());
}
