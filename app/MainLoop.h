// The per-frame main loop: one pass per displayed frame on the main thread, which holds the
// GL context. A pass, in this order:
//   1  hardware modulations (CV, joystick, macro knobs, audio CV) into their slots
//   2  an exit request ends the loop after this pass
//   3  one keyboard down/up and one panel key press and release (in the order they happened)
//      through the event maps, each only once the menu has shown what the input before it
//      left: the calls the key events before it deferred and the encoder turn counted when
//      the key came (the turn first, then the keys); the gate inputs are sampled and one gate
//      down/up dispatched
//   4-5 waiting MIDI notes through the channel filters (event map, 2D node, pitch slots)
//   6  received MIDI CC values into their assigned slots (value / 127)
//   7  the motion recorder
//   8  the menu's process queue (work handed to this thread), then the preset saves whose
//      thumbnails waited for a file that the last frame drew
//   9  the "TIME" and "TIME ABS" slots
//   10 the gate output pulse
//   11 the modulators
//   12 the preset fade
//   13-17 render, preview read-back, "C LUM", buffer swap and frame times
// The loop never sleeps: the swap at the end paces it.
//
// In the simulator the pass also plays the sim script (LUMAGEN_SIM_SCRIPT) at its start and
// serves the actions that belong to the loop (app/SimActions.h) after the swap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Globals.h"
#include "core/MenuState.h"

class EventSystem;
class MODSet;
class Mod;
class ModMatrix;
class MotionRecorder;
class Node;
class NodeMaster;
class PanelHardware;
class PresetSystem;
struct midiEvent;
class SimActions;


class MainLoop {
public:
    EventSystem* events;
    ModMatrix* matrix;
    PanelHardware* hw;
    NodeMaster* nodes;
    PresetSystem* presets;
    MODSet* mods;
    MenuState* menu;
    MotionRecorder* motion;
    // Start-up's "Time Control" pointer (the output node sets what it points at).
    float** timeModVal = nullptr;
    Node* g2dNode = nullptr;

    long frame = 0;                 // passes run so far
    int lastGateOut = 0;            // whole part of "TIME" at the last time-driven pulse
    int gateOutCnt = 0;             // passes left in the current gate pulse
    uint32_t snapSecs = 0;          // wall-clock seconds of the last timed pulse
    uint8_t pix[4] = {0, 0, 0, 0};  // the output pixel read for "C LUM"
    std::chrono::system_clock::time_point last;
    // What a waiting key waits for the menu to show: taken when the key is first seen (the
    // calls of the keys before it and the turn counted by then) and again after each key.
    MenuState::InputMark keyMark;
    // Whether keyMark was taken for the key events waiting now; it is not taken again until
    // one of them has gone, so a turn that goes on never holds a key for long.
    bool keyMarkTaken = false;
    // Key events dispatched so far (keyboard and panel).
    long keysDispatched = 0;
    // Whether a held-back key waits for the menu's thread within the pass (a sim script's run,
    // so the same script acts in the same frames on every run) instead of a later pass; such a
    // pass also waits until the menu has shown everything its input brought.
    bool waitForMenu = false;

    MainLoop(EventSystem* events, ModMatrix* matrix, PanelHardware* hw, NodeMaster* nm, PresetSystem* pm, MODSet* mods,
             MenuState* gui, MotionRecorder* rec);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // One pass; false once the loop is to stop (after this pass).
    bool Pass();
    // Passes until an exit is requested, then writes the preset saves still waiting; returns
    // the exit status.
    int Run();

    // ---- the steps of a pass (tests drive them one by one)
    void StepHardware();
    void StepExitRequest();
    void StepInputs();
    void StepMidi();
    void StepCC();
    void StepMotion();
    void StepProcess();
    void StepTime();
    void StepGateOut(uint32_t wallSeconds);
    void StepModulators();
    void StepFade();
    void StepRender();

    // ---- simulator
    // Registers the loop's sim script actions; done by the constructor when the platform is
    // the simulator.
    void InstallSimActions();
    // The sim script's LCD dumps are written once the panel shows what the keys before them
    // left (a scripted run with the worker threads; see SimActions).
    void DumpLCDAfterKeys();
    void RemoveSimActions();
    // Writes the traces collected so far (through a temporary file each).
    void WriteTraces();

private:
    std::unique_ptr<SimActions> sim;

    // Whether a key event may be dispatched now (see keyMark).
    bool KeysMayGo();
    void KeyDispatched();
    bool KeyEventsWaiting() const;

    void StartGatePulse();
};
