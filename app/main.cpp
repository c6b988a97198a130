// lumagen: the entry point. Options, start-up, the main loop until an exit is requested, and
// the shutdown; the process ends with the status the main loop collected:
//   200 restart, 201 firmware update, 202 loader, 203 factory restore, 999 reboot (after the
//   reboot commands ran; a parent sees 231), 128 + the signal after SIGTERM, SIGINT, SIGHUP or
//   SIGQUIT (the same orderly end), 1 when start-up could not bring the instrument up. A fatal
//   signal (SIGSEGV, SIGABRT, ...) still ends it by that signal, after its System V objects are
//   removed.
#include "core/EventSystem.h"
#include "app/FatalSignals.h"
#include "app/MainLoop.h"
#include "core/MotionRecorder.h"
#include "app/Startup.h"
#include "app/WorkerThreads.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "nodes/ClipNode.h"
#include "nodes/CompanionNode.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "platform/StopSignals.h"
#include "ui/CairoDraw.h"
#include "ui/GUI.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const int optionStatus = Startup::ParseCommandLine(argc, argv);
    if (optionStatus >= 0)
        return optionStatus;

    PATHS().loadFromEnvironment();
    InstallStopSignals();
    InstallFatalSignals();

    int status = 1;
    {
        Startup startup;
        const std::string err = startup.Run();
        if (!err.empty()) {
            LogError("%s", err.c_str());
            // A start-up that stopped early may still hold the loading screen's drawing.
            if (HW)
                HW->FreeLoadingScreen();
            // The menu's surface holds fonts from the caches released next: Cairo asserts
            // (and the program aborts) when a cache goes while an entry is still in use.
            G.CloseDrawing();
            ReleaseDrawingCaches();
            return 1;
        }

        MainLoop loop(&EVENTS, &MATRIX, HW, NM, startup.PM.get(), startup.MODS.get(), &G, &MOTION);
        loop.timeModVal = &startup.timeModVal;
        loop.g2dNode = startup.g2dNode;
        loop.snapSecs = startup.snapSecs;
        // A scripted run plays its keys in the same frames every time (the menu thread runs),
        // and an LCD dump after keys shows what the menu shows after them.
        loop.waitForMenu = PLATFORM().IsSim() && !SIMSCRIPT().actions.empty();
        if (loop.waitForMenu) {
            loop.DumpLCDAfterKeys();
            G.rowScrollHeld = true;
        }
        status = loop.Run();

        // Shutdown: the 2D and text nodes restart nothing more and their companions end;
        // then the workers end, the panel goes black and, for 999, the reboot commands run.
        for (const char* name : {"2D", "TXT"})
            if (auto* c = NM ? dynamic_cast<CompanionNode*>(NM->GetNode(name)) : nullptr) {
                c->running = 0;
                c->Channel().Stop();
            }
        if (GLB_CLIP_NODE)
            GLB_CLIP_NODE->StopLoading();  // a load in progress ends between two frames
        status = ShutdownWorkerThreads(status);
        loop.WriteTraces();
        loop.RemoveSimActions();
    }  // the presets, then the modulator set
    // No Cairo object is left: the font caches go too, so a leak check at exit sees nothing.
    G.CloseDrawing();
    ReleaseDrawingCaches();
    std::fflush(stdout);
    return status;
}
