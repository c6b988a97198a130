#include "app/MainLoop.h"

#include "app/SimActions.h"

#include "core/EventSystem.h"
#include "core/MotionRecorder.h"
#include "app/Startup.h"
#include "app/WorkerThreads.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "nodes/G2DNode.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "platform/StopSignals.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>


namespace {

uint32_t WallSeconds()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// =========================================================================== construction

MainLoop::MainLoop(EventSystem* events, ModMatrix* matrix, PanelHardware* hw, NodeMaster* nm, PresetSystem* pm,
                   MODSet* mods, MenuState* gui, MotionRecorder* rec)
    : events(events), matrix(matrix), hw(hw), nodes(nm), presets(pm), mods(mods), menu(gui), motion(rec)
{
    last = std::chrono::system_clock::now();
    snapSecs = WallSeconds();
    if (PLATFORM().IsSim())
        InstallSimActions();
}

MainLoop::~MainLoop()
{
    RemoveSimActions();
}

// =========================================================================== the pass

bool MainLoop::Pass()
{
    if (sim)
        SIMSCRIPT().RunFrame(frame);

    StepHardware();
    StepExitRequest();
    StepInputs();
    StepMidi();
    StepCC();
    StepMotion();
    StepProcess();
    StepTime();
    StepGateOut(WallSeconds());
    StepModulators();
    StepFade();
    StepRender();

    if (sim)
        sim->AfterSwap(frame);  // the images the sim script asked for, and the traces

    ++frame;
    return run_loop != 0;
}

int MainLoop::Run()
{
    while (Pass()) {
    }
    // An orderly end (the menu's exit, a stop signal) loses no save the player pressed: one
    // still waiting for its thumbnail is written with the picture there is.
    if (presets)
        presets->saves.WriteAll();
    return return_value;
}

void MainLoop::StepHardware()
{
    if (hw)
        hw->ProcessModulations();
    if (joy_x_matrix)
        JOY_X = CellLoad(joy_x_matrix);
    if (joy_y_matrix)
        JOY_Y = CellLoad(joy_y_matrix);
}

void MainLoop::StepExitRequest()
{
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT end the program as the menu's exit does, with the
    // shell's status for a signal (no restart or update code).
    if (const int sig = StopSignalReceived()) {
        run_loop = 0;
        return_value = 128 + sig;
        return;
    }
    const int code = events->returnCode.load();
    if (code != 0) {
        run_loop = 0;
        return_value = code;
    }
}

bool MainLoop::KeyEventsWaiting() const
{
    return events->queue_keyDown.size() + events->queue_keyUp.size() + events->queue_hardwareDown.size() +
               events->queue_hardwareUp.size() > 0;
}

bool MainLoop::KeysMayGo()
{
    if (!menu || menu->InputShown(keyMark))
        return true;
    if (!waitForMenu)
        return false;  // held in its queue for a later pass; nothing is lost
    // A menu thread that stopped answering does not stop the loop.
    return menu->WaitInputShown(keyMark, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

void MainLoop::KeyDispatched()
{
    ++keysDispatched;
    if (menu)
        keyMark = menu->CurrentInput();
    keyMarkTaken = false;
}

void MainLoop::StepInputs()
{
    // A key acts on the page the input before it left: the page changes the keys before it
    // deferred to the menu's thread, and the encoder turn counted when the key came, have run
    // and been drawn (the drawing sets a list's row kind and so the soft keys) before it is
    // dispatched. A panel's frame thus applies the turn whole, then its keys, on every run.
    if (!KeyEventsWaiting()) {
        keyMarkTaken = false;
    } else if (!keyMarkTaken && menu) {
        keyMark = menu->CurrentInput();
        keyMarkTaken = true;
    }
    int k;
    if (KeysMayGo() && (k = events->KeyDown()) >= 0) {
        events->keyboard_event(k, 1);
        KeyDispatched();
    }
    if (KeysMayGo() && (k = events->KeyUp()) >= 0) {
        events->keyboard_event(k, 0);
        KeyDispatched();
    }
    // At most one press and one release a pass, in the order they happened.
    bool pressed = false;
    for (int i = 0; i < 2 && KeysMayGo(); ++i) {
        const std::optional<uint64_t> down = events->queue_hardwareDown.frontOrder();
        const std::optional<uint64_t> up = events->queue_hardwareUp.frontOrder();
        if (pressed && down && (!up || *down < *up))
            break;
        int detect = 0;
        if ((k = events->NextHardwareEvent(detect)) < 0)
            break;
        events->hardware_event(k, detect);
        KeyDispatched();
        pressed = pressed || detect == 1;
    }
    // In a scripted run the pass waits until the menu shows what this frame's input brought
    // (the keys' calls, the turn, the script's calls), so the work those calls hand back to
    // this thread runs in this pass and the next frame's input meets the same page on every
    // run.
    if (waitForMenu && menu)
        menu->WaitInputShown(menu->CurrentInput(), std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (hw)
        hw->CaptureInputs();
    if ((k = events->GateDown()) >= 0)
        events->gate_event(k, 1);
    if ((k = events->GateUp()) >= 0)
        events->gate_event(k, 0);
}

void MainLoop::StepMidi()
{
    bool g2dActive = false;
    if (nodes && g2dNode && nodes->NodeActive("2D")) {
        std::lock_guard<std::recursive_mutex> lock(g2dNode->paramsMtx);
        g2dActive = !g2dNode->local_iParams.empty() && g2dNode->local_iParams[0] == 1;
    }
    const int glbMidChan = events->SettingInt("MIDIG");
    const int g2dMidChan = events->SettingInt("MIDI2");
    static const char* const kPitchFilters[4] = {"MIDIM0", "MIDIM1", "MIDIM2", "MIDIM3"};
    int midim[4];
    for (int k = 0; k < 4; ++k)
        midim[k] = events->SettingInt(kPitchFilters[k]);

    while (std::optional<midiEvent> waiting = events->GetMidiWaitingData()) {
        const midiEvent& e = *waiting;
        const int ch = e.channel;
        const bool noteOn = e.type == 9 && e.data2 > 0;
        const bool noteOff = (e.type == 9 && e.data2 == 0) || e.type == 8;
        if (!noteOn && !noteOff)
            continue;
        if (glbMidChan == 0 || glbMidChan == ch)
            events->midi_event(e.data1, noteOn ? 1 : 0);
        if (g2dActive && (g2dMidChan == 0 || g2dMidChan == ch)) {
            if (auto* g2d = dynamic_cast<G2DNode*>(g2dNode)) {
                if (noteOn)
                    g2d->addMidiNoteOnEvent(e);
                else
                    g2d->addMidiNoteOffEvent(e);
            }
        }
        if (noteOn)
            for (int k = 0; k < 4; ++k)
                if ((midim[k] == 0 || midim[k] == ch) && mmm[k])
                    CellStore(mmm[k], static_cast<float>(e.data1 % 12) / 12.0f);
    }
}

void MainLoop::StepCC()
{
    std::map<int, int> received = events->TakeCCValues();
    if (!received.empty() && matrix)
        matrix->ApplyCCValues(received);
}

void MainLoop::StepMotion()
{
    if (motion)
        motion->Step(JOY_X.load(), JOY_Y.load(), joy_x_matrix, joy_y_matrix, hw && hw->JSTICK_MODE != 0);
}

void MainLoop::StepProcess()
{
    if (menu)
        menu->Process();
    // The saves whose thumbnails waited for a file the last frame has drawn.
    if (presets)
        presets->saves.Poll();
}

void MainLoop::StepTime()
{
    float step = 0.005f;
    if (timeModVal && *timeModVal) {
        const double v = CellLoad(*timeModVal);
        step = static_cast<float>((v - 0.5) * 2.0 * 0.01 * 10.0);
    }
    GLBTimeMod = step;
    if (fTime && iTime) {
        const float newTime = static_cast<float>(CellLoad(iTime)) + CellLoad(fTime) + step;
        CellStore(iTime, static_cast<int>(newTime));
        CellStore(fTime, std::fmod(newTime, 1.0f));
    }
    if (fTimeAbs && iTimeAbs) {
        const float newAbs =
            static_cast<float>(static_cast<double>(CellLoad(iTimeAbs)) + static_cast<double>(CellLoad(fTimeAbs)) + 0.005);
        CellStore(iTimeAbs, static_cast<int>(newAbs));
        CellStore(fTimeAbs, std::fmod(newAbs, 1.0f));
    }
}

void MainLoop::StartGatePulse()
{
    gateOutCnt = 5;
    digitalWrite(PIN_GATE_OUT, HIGH);
    events->gateState[3] = 1;
}

void MainLoop::StepGateOut(uint32_t wallSeconds)
{
    const int mode = events->SettingInt("GATEOUTMODE");
    if (mode == 0) {
        const int t = iTime ? CellLoad(iTime) : 0;
        if (t != lastGateOut) {
            lastGateOut = t;
            StartGatePulse();
        }
    } else if (mode > 0) {
        if (static_cast<uint32_t>(wallSeconds - snapSecs) > static_cast<uint32_t>(mode)) {
            StartGatePulse();
            snapSecs = wallSeconds;
        }
    }
    if (gateOutCnt >= 1) {
        --gateOutCnt;
        if (gateOutCnt == 0) {
            digitalWrite(PIN_GATE_OUT, LOW);
            events->gateState[3] = 0;
        }
    }
}

void MainLoop::StepModulators()
{
    if (mods)
        mods->Render();
}

void MainLoop::StepFade()
{
    Performance* P = presets ? presets->P.get() : nullptr;
    if (!P)
        return;
    if (nodes && nodes->fadeDir.load() == 1) {
        P->fadeDir = 1;
        nodes->fadeDir = 0;
    }
    if (P->fadeDir.load() >= 1) {
        const int frames = events->SettingInt("FADE");
        if (P->fade.load() < frames && frames != 0) {
            P->fade += P->fadeDir.load();
        } else {
            // The midpoint: the preset (or the randomisation) is applied while the picture is
            // darkest, then the fade falls back.
            P->fadeDir = -1;
            const int preset = P->fadeP.load();
            if (preset >= 0) {
                P->LoadPresetLoadFiles(preset);
                P->fadeP = -1;
            }
            if (nodes) {
                if (nodes->fadeDoRandNS.exchange(0))
                    nodes->RandNodeSet_Go();
                if (nodes->fadeDoRandAll.exchange(0))
                    nodes->FullRandom_Go();
                if (nodes->fadeDoRand.exchange(0))
                    nodes->Random_Go();
            }
        }
    }
    if (P->fadeDir.load() < 0) {
        if (P->fade.load() != 0)
            P->fade += P->fadeDir.load();
        else
            P->fadeDir = 0;
    }
}

void MainLoop::StepRender()
{
    if (!hw || !nodes)
        return;
    hw->BeginFrame();
    if (Performance* P = presets ? presets->P.get() : nullptr) {
        P->Render();
        for (int i = 0; i < 5; ++i) {
            hw->slewActive[i] = P->CVSlewState(i);
            hw->slewAmount[i] = P->CVSlew(i);
        }
    }
    nodes->Render();
    glFinish();

    {
        std::unique_lock<std::mutex> lock;
        if (menu && menu->MTX)
            lock = std::unique_lock<std::mutex>(*menu->MTX);
        if (menu) {
            // The rectangle the menu asked for, never more than the buffer holds.
            const int w = std::clamp(menu->pv_w, 0, 320);
            const int h = std::clamp(menu->pv_h, 0, 240);
            uint8_t* buffer = menu->activeScreenBuffer == 0 ? screenBufferA : screenBufferB;
            nodes->ReadPreview(buffer, menu->pv_x, menu->pv_y, w, h);
            menu->newFrame = 1;
        }
        glFinish();

        // "C LUM": the luminance of the output pixel (320, 240), smoothed by "C LUM Slew".
        nodes->ReadOutputPixel(320, 240, pix);
        if (cPixLum) {
            const float lum = (2.0f * pix[0] / 255.0f + 3.0f * pix[1] / 255.0f + pix[2] / 255.0f) / 6.0f;
            const Performance* P = presets ? presets->P.get() : nullptr;
            const double s = P ? P->CLumSlew() : 0.75;
            const double k = 1.0 - 0.1 / (std::pow(2.0 * s, 3.0) + 0.1);
            CellStore(cPixLum, static_cast<float>(k * CellLoad(cPixLum) + (1.0 - k) * lum));
        }
        nodes->PublishPreviewLayout();
    }

    hw->EndFrame();
    if (menu) {
        menu->copiedPreview = menu->GetPreviewMode();
        menu->frameWake.Notify();  // a new preview for the menu's frame
        const auto now = std::chrono::system_clock::now();
        menu->SetFrameTime(now, last);
        last = now;
    }
}

// =========================================================================== simulator

void MainLoop::InstallSimActions()
{
    if (!sim)
        sim = std::make_unique<SimActions>(events, matrix, nodes, mods, hw, presets);
}

void MainLoop::DumpLCDAfterKeys()
{
    if (sim)
        sim->TakeLCDDumps(&keysDispatched);
}

void MainLoop::RemoveSimActions()
{
    sim.reset();
}

void MainLoop::WriteTraces()
{
    if (sim)
        sim->WriteTraces();
}
