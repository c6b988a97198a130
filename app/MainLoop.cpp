#include "app/MainLoop.h"

#include "core/EventSystem.h"
#include "core/MotionRecorder.h"
#include "app/Startup.h"
#include "app/WorkerThreads.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>


namespace {

const char* const kSimActions[] = {"call", "dump output", "exit", "trace"};

uint32_t WallSeconds()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

int CountBlanks(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), ' '));
}

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

// =========================================================================== construction

MainLoop::MainLoop(EventSystem* events, ModMatrix* matrix, PanelHardware* hw, NodeMaster* nm, PresetSystem* pm,
                   MODSet* mods, MenuState* gui, MotionRecorder* rec)
    : E(events), MATRIX(matrix), HW(hw), NM(nm), PM(pm), MODS(mods), G(gui), motion(rec)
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
    if (simActions)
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

    // After this frame's swap: the images the sim script asked for, and the traces.
    for (const std::string& path : pendingDumps) {
        const std::string err = HW ? HW->display.DumpPNG(path) : std::string("no display");
        if (!err.empty())
            LogWarning("dump output %s: %s", path.c_str(), err.c_str());
    }
    pendingDumps.clear();
    RecordTraces();

    ++frame;
    return run_loop != 0;
}

int MainLoop::Run()
{
    while (Pass()) {
    }
    return return_value;
}

void MainLoop::StepHardware()
{
    if (HW)
        HW->ProcessModulations();
    if (joy_x_matrix)
        JOY_X = CellLoad(joy_x_matrix);
    if (joy_y_matrix)
        JOY_Y = CellLoad(joy_y_matrix);
}

void MainLoop::StepExitRequest()
{
    const int code = E->returnCode.load();
    if (code != 0) {
        run_loop = 0;
        return_value = code;
    }
}

void MainLoop::StepInputs()
{
    int k;
    if ((k = E->KeyDown()) >= 0)
        E->keyboard_event(k, 1);
    if ((k = E->KeyUp()) >= 0)
        E->keyboard_event(k, 0);
    if ((k = E->HardwareDown()) >= 0)
        E->hardware_event(k, 1);
    if ((k = E->HardwareUp()) >= 0)
        E->hardware_event(k, 0);
    if (HW)
        HW->CaptureInputs();
    if ((k = E->GateDown()) >= 0)
        E->gate_event(k, 1);
    if ((k = E->GateUp()) >= 0)
        E->gate_event(k, 0);
}

void MainLoop::StepMidi()
{
    bool g2dActive = false;
    if (NM && g2dNode && NM->NodeActive("2D")) {
        std::lock_guard<std::recursive_mutex> lock(g2dNode->paramsMtx);
        g2dActive = !g2dNode->local_iParams.empty() && g2dNode->local_iParams[0] == 1;
    }
    const int glbMidChan = E->SettingInt("MIDIG");
    const int g2dMidChan = E->SettingInt("MIDI2");
    static const char* const kPitchFilters[4] = {"MIDIM0", "MIDIM1", "MIDIM2", "MIDIM3"};
    int midim[4];
    for (int k = 0; k < 4; ++k)
        midim[k] = E->SettingInt(kPitchFilters[k]);

    while (std::optional<midiEvent> waiting = E->GetMidiWaitingData()) {
        const midiEvent& e = *waiting;
        const int ch = e.channel;
        const bool noteOn = e.type == 9 && e.data2 > 0;
        const bool noteOff = (e.type == 9 && e.data2 == 0) || e.type == 8;
        if (!noteOn && !noteOff)
            continue;
        if (glbMidChan == 0 || glbMidChan == ch)
            E->midi_event(e.data1, noteOn ? 1 : 0);
        if (g2dActive && (g2dMidChan == 0 || g2dMidChan == ch) && g2dMidi)
            g2dMidi(e, noteOn);
        if (noteOn)
            for (int k = 0; k < 4; ++k)
                if ((midim[k] == 0 || midim[k] == ch) && mmm[k])
                    CellStore(mmm[k], static_cast<float>(e.data1 % 12) / 12.0f);
    }
}

void MainLoop::StepCC()
{
    std::map<int, int> received = E->TakeCCValues();
    if (!received.empty() && MATRIX)
        MATRIX->ApplyCCValues(received);
}

void MainLoop::StepMotion()
{
    if (motion)
        motion->Step(JOY_X.load(), JOY_Y.load(), joy_x_matrix, joy_y_matrix);
}

void MainLoop::StepProcess()
{
    if (G)
        G->Process();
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
    E->gateState[3] = 1;
}

void MainLoop::StepGateOut(uint32_t wallSeconds)
{
    const int mode = E->SettingInt("GATEOUTMODE");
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
            E->gateState[3] = 0;
        }
    }
}

void MainLoop::StepModulators()
{
    if (MODS)
        MODS->Render();
}

void MainLoop::StepFade()
{
    Performance* P = PM ? PM->P.get() : nullptr;
    if (!P)
        return;
    if (NM && NM->fadeDir.load() == 1) {
        P->fadeDir = 1;
        NM->fadeDir = 0;
    }
    if (P->fadeDir.load() >= 1) {
        const int frames = E->SettingInt("FADE");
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
            if (NM) {
                if (NM->fadeDoRandNS.exchange(0))
                    NM->RandNodeSet_Go();
                if (NM->fadeDoRandAll.exchange(0))
                    NM->FullRandom_Go();
                if (NM->fadeDoRand.exchange(0))
                    NM->Random_Go();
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
    if (!HW || !NM)
        return;
    HW->BeginFrame();
    if (Performance* P = PM ? PM->P.get() : nullptr) {
        P->Render();
        for (int i = 0; i < 5; ++i) {
            HW->slewActive[i] = P->CVSlewState(i);
            HW->slewAmount[i] = P->CVSlew(i);
        }
    }
    NM->Render();
    glFinish();

    {
        std::unique_lock<std::mutex> lock;
        if (G && G->MTX)
            lock = std::unique_lock<std::mutex>(*G->MTX);
        if (G) {
            // The rectangle the menu asked for, never more than the buffer holds.
            const int w = std::clamp(G->pv_w, 0, 320);
            const int h = std::clamp(G->pv_h, 0, 240);
            uint8_t* buffer = G->activeScreenBuffer == 0 ? screenBufferA : screenBufferB;
            NM->ReadPreview(buffer, G->pv_x, G->pv_y, w, h);
            G->newFrame = 1;
        }
        glFinish();

        // "C LUM": the luminance of the output pixel (320, 240), smoothed by "C LUM Slew".
        NM->ReadOutputPixel(320, 240, pix);
        if (cPixLum) {
            const float lum = (2.0f * pix[0] / 255.0f + 3.0f * pix[1] / 255.0f + pix[2] / 255.0f) / 6.0f;
            const Performance* P = PM ? PM->P.get() : nullptr;
            const double s = P ? P->CLumSlew() : 0.75;
            const double k = 1.0 - 0.1 / (std::pow(2.0 * s, 3.0) + 0.1);
            CellStore(cPixLum, static_cast<float>(k * CellLoad(cPixLum) + (1.0 - k) * lum));
        }
        NM->PublishPreviewLayout();
    }

    HW->EndFrame();
    if (G) {
        G->copiedPreview = G->GetPreviewMode();
        const auto now = std::chrono::system_clock::now();
        G->SetFrameTime(now, last);
        last = now;
    }
}

// =========================================================================== simulator

void MainLoop::InstallSimActions()
{
    SimScript& script = SIMSCRIPT();
    script.On("call", [this](const SimAction& a) {
        const std::string& cmd = a.text;
        const bool withArg = CountBlanks(cmd) >= 1;
        const std::string name = withArg ? cmd.substr(0, cmd.find(' ')) : cmd;
        if (withArg ? !E->HasFunc1Arg(name) : !E->HasFunc(name))
            LogWarning("%s:%d: call: no function \"%s\"%s", SIMSCRIPT().source.c_str(), a.line, name.c_str(),
                       withArg ? " taking an argument" : "");
        if (CountBlanks(cmd) <= 1)
            E->RunCommand(cmd);
        else
            E->callFunc(name, cmd.substr(name.size() + 1));
    });
    script.On("dump output", [this](const SimAction& a) {
        pendingDumps.push_back(SimScript::ResolveOutputPath(a.args.at(1)));
    });
    script.On("exit", [this](const SimAction& a) {
        const int code = a.args.empty() ? 0 : std::atoi(a.args[0].c_str());
        if (code != 200 && code != 201 && code != 202 && code != 203 && code != 999) {
            LogWarning("%s:%d: exit: the exit codes are 200, 201, 202, 203 and 999", SIMSCRIPT().source.c_str(),
                       a.line);
            return;
        }
        E->returnCode = code;
    });
    script.On("trace", [this](const SimAction& a) {
        if (!AddTrace(a))
            LogWarning("%s:%d: trace <file> <slot | owner:index>: \"%s\" not traced", SIMSCRIPT().source.c_str(),
                       a.line, a.text.c_str());
    });
    simActions = true;
}

void MainLoop::RemoveSimActions()
{
    if (!simActions)
        return;
    for (const char* name : kSimActions)
        SIMSCRIPT().On(name, nullptr);
    simActions = false;
}

bool MainLoop::AddTrace(const SimAction& a)
{
    const std::string text = Trim(a.text);
    const size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    Trace t;
    t.file = text.substr(0, blank);
    t.what = Trim(text.substr(blank + 1));
    // The file stays inside the sim output folder.
    if (t.file.empty() || t.file[0] == '/' || t.file.find("..") != std::string::npos)
        return false;
    t.file = SimScript::ResolveOutputPath(t.file);
    if (MATRIX)
        t.cell = MATRIX->FindModPointer(t.what);
    if (!t.cell) {
        const size_t colon = t.what.rfind(':');
        if (colon == std::string::npos)
            return false;
        const std::string owner = t.what.substr(0, colon);
        t.index = std::atoi(t.what.c_str() + colon + 1);
        if (NM)
            t.node = NM->GetNode(owner);
        if (!t.node && MODS)
            t.mod = MODS->GetMOD(owner);
        Parameters* params = t.node ? static_cast<Parameters*>(t.node) : static_cast<Parameters*>(t.mod);
        if (!params || t.index < 0 || t.index >= params->fMaxParamsCount)
            return false;
    }
    traces.push_back(std::move(t));
    return true;
}

void MainLoop::RecordTraces()
{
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
}

void MainLoop::WriteTraces()
{
    for (const Trace& t : traces)
        if (!WriteFileAtomic(t.file, t.lines))
            LogWarning("cannot write the trace %s", t.file.c_str());
}
