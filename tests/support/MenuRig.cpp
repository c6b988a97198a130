#include "MenuRig.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/EventSystem.h"
#include "app/MainLoop.h"
#include "core/MotionRecorder.h"
#include "app/Startup.h"
#include "nodes/ClipNode.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "hardware/UsbInput.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

MenuRig& MenuRig::Get()
{
    static MenuRig* rig = [] {
        auto* made = new MenuRig();  // lives to the end of the program, like the engine
        // As the program's own end does: a clip load a reload started ends before the globals
        // it reads (the settings) are destroyed, which happens after this handler runs. The
        // rig is never destroyed: its installation and card go with the program's other
        // temporary folders, whose handler was set before this one and so runs after it.
        std::atexit([] {
            if (GLB_CLIP_NODE)
                GLB_CLIP_NODE->StopLoading();
        });
        return made;
    }();
    return *rig;
}

MenuRig::MenuRig()
{
    ::setenv("LUMAGEN_PLATFORM", "sim", 1);
    dir.PointPaths();
    dir.CopyBundledBase();
    fs::create_directories(PATHS().sdcard + "/performances/PERF002/config");
    now = std::chrono::system_clock::now();
    G.clock = [this] { return now; };
    startup = std::make_unique<Startup>();
    startup->startWorkers = false;
    error = startup->Run();
    if (!error.empty())
        return;
    // The bundled clips load in the background; their loading panel would cover the frames.
    if (GLB_CLIP_NODE)
        GLB_CLIP_NODE->WaitForLoad();
    loop = std::make_unique<MainLoop>(&EVENTS, &MATRIX, HW, NM, startup->PM.get(), startup->MODS.get(), &G, &MOTION);
    loop->timeModVal = &startup->timeModVal;
    G.textRecorder = this;
    G.previewWaitLimit = std::chrono::milliseconds(0);
    G.runFlag = nullptr;
    // Tests step the pump frame by frame and look at each frame: every pass draws.
    G.paceFrames = false;
    // The LCD hand-off keeps the frame and closes the save level; it never waits.
    G.lcdSink = [this](cairo_t* c, const uint8_t* px) {
        cairo_surface_flush(cairo_get_target(c));
        lastPanel.assign(px, px + 320 * 240 * 4);
        cairo_restore(c);
    };
    Main();
}

MenuRig::~MenuRig() = default;

void MenuRig::Reset()
{
    G.StateReturn();
    G.menu_selections.clear();
    G.ClearMessages();
    G.currentQuestionActive = 0;
    G.previewMode = 0;
    G.pleaseWaitState = 0;
    G.enc0Position = 0;
    Main();
    Frame();
}

void MenuRig::Call(const std::string& command)
{
    EVENTS.RunCommand(command);
}

void MenuRig::Key(int key)
{
    KeyHold(key, true);
    KeyHold(key, false);
}

void MenuRig::KeyHold(int key, bool down)
{
    // As the display thread would by then: the menu shows what the keys and turns before did.
    while (!G.InputShown(G.CurrentInput()))
        Frame();
    (down ? EVENTS.queue_hardwareDown : EVENTS.queue_hardwareUp).push(key);
    Main();
}

void MenuRig::Turn(int detents)
{
    G.AddDetents(detents);
}

void MenuRig::Gate(int gate, bool down)
{
    EVENTS.gate_event(gate, down ? 1 : 0);
}

void MenuRig::Note(int note, bool on)
{
    EVENTS.midi_event(note, on ? 1 : 0);
}

void MenuRig::CC(int cc, int value)
{
    EVENTS.SetCCValue(cc, value);
    Main();
}

void MenuRig::Type(const std::string& keys)
{
    for (char c : keys) {
        EVENTS.queue_keyDown.push(static_cast<unsigned char>(c));
        EVENTS.queue_keyUp.push(static_cast<unsigned char>(c));
        Main();
    }
}

void MenuRig::Keyboard(const std::string& action)
{
    SIMSCRIPT().Clear();
    SIMSCRIPT().Parse("0 keyboard " + action + "\n", "rig");
    SIMSCRIPT().RunFrame(0);
    SIMSCRIPT().Clear();
    // The model gives one key event a read.
    for (size_t i = 0; i < 4 * action.size() + 8; ++i)
        startup->USB->Process();
}

void MenuRig::Frame(int n)
{
    for (int i = 0; i < n; ++i) {
        frameText.clear();
        G.Render();
        lastText = frameText;
    }
}

void MenuRig::Main(int n)
{
    for (int i = 0; i < n; ++i)
        loop->Pass();
}

void MenuRig::Process()
{
    loop->StepProcess();
}

void MenuRig::Advance(std::chrono::milliseconds ms)
{
    now += ms;
}

void MenuRig::Preview(int mode)
{
    G.previewMode = mode;
}

std::vector<std::string> MenuRig::Stack() const
{
    return EVENTS.PageStack();
}

std::string MenuRig::Encoder() const
{
    std::string incr, decr;
    EVENTS.GetEncoderFuncs(incr, decr);
    return incr + "/" + decr;
}

std::vector<std::string> MenuRig::SoftKeys() const
{
    std::vector<std::string> keys(4);
    const int offset = G.menu_offset.load();
    for (int k = 0; k < 4; ++k) {
        const size_t i = static_cast<size_t>(offset + k);
        if (i < G.menu_selections.size() && G.menu_selections[i].visible)
            keys[static_cast<size_t>(k)] = G.menu_selections[i].name;
    }
    return keys;
}

std::string MenuRig::Shown() const
{
    GUIMessage m;
    if (!G.ShownMessage(&m))
        return std::string();
    std::string out;
    for (const std::string& l : m.lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

std::vector<std::string> MenuRig::Question() const
{
    if (!G.currentQuestionActive)
        return {};
    std::lock_guard<std::mutex> lock(G.QUESTION_MTX);
    return G.currentQuestionLines;
}

size_t MenuRig::Jobs() const
{
    std::lock_guard<std::mutex> lock(G.PROCESS_MTX);
    return G.processQueue.size();
}

bool MenuRig::Drawn(const std::string& text) const
{
    for (const DrawnText& t : lastText)
        if (t.text == text)
            return true;
    return false;
}

uint32_t MenuRig::Panel(int x, int y) const
{
    if (lastPanel.empty() || x < 0 || y < 0 || x >= 320 || y >= 240)
        return 0;
    uint32_t v;
    std::memcpy(&v, &lastPanel[static_cast<size_t>(y) * 1280 + static_cast<size_t>(x) * 4], 4);
    return v;
}

std::string MenuRig::File(const std::string& relativeToCard) const
{
    std::ifstream in(PATHS().onCard(relativeToCard), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
