// Builds the bundled default performance (install/performances/PERF001): starts the engine
// headless in the simulator on an empty temporary card, sets up each preset's node set and
// files, lets it run for a moment, and saves the running graph with the same document builder
// a preset save uses (thumbnail included). Writes the preset files and the index into the
// folder given as the only argument.
//
//   lumagen_make_performance <out-folder>
//
// Run by scripts/make-default-performance.sh; the result is committed with the installation.
#include "core/EventSystem.h"
#include "app/MainLoop.h"
#include "core/MotionRecorder.h"
#include "app/Startup.h"
#include "app/WorkerThreads.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "presets/PresetSystem.h"
#include "ui/CairoDraw.h"
#include "ui/GUI.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file a node loads by name from one of its file sets.
struct FileChoice {
    const char* node;
    const char* name;
    int set = 0;
};

struct Recipe {
    const char* nodeSet;
    std::vector<FileChoice> files;
    std::vector<const char*> commands;  // setters run after the files
};

// The first one is the start-up preset: bright, colourful and moving.
const Recipe kRecipes[] = {
    {"GEN-FX-MIX", {{"GEN1", "Plasma"}, {"EFX1", "HueShift"}, {"GEN2", "Aurora"}, {"MIX1", "Lighten"}}, {}},
    {"FEEDBACK", {{"GEN1", "Lissajous"}, {"FBK1", "Tunnel"}, {"EFX1", "HueShift"}}, {}},
    {"GEN-FX-SELF", {{"GEN1", "Tunnel"}, {"EFX1", "Ripple"}, {"MIX1", "Modes"}}, {}},
    {"DELAY", {{"GEN1", "Metaballs"}, {"DLY1", "Echo"}, {"EFX1", "Chroma"}}, {}},
    {"WIPE", {{"GEN1", "Spiral"}, {"GEN2", "Cells"}, {"GEN3", "Aether"}, {"WIPE", "Iris"}}, {}},
    {"MIX", {{"GEN1", "Hexagons"}, {"GEN2", "Oscillators"}, {"MIX1", "Difference"}}, {}},
    {"FEEDBACK-MIX", {{"GEN1", "Starfield"}, {"FBK1", "HueTrails"}, {"GEN2", "Bars"}, {"MIX1", "Blend"}}, {}},
    {"GEN-FX-FX", {{"GEN1", "Truchet"}, {"EFX1", "Mirror"}, {"EFX2", "Polar"}}, {}},
    {"MIX-FX", {{"GEN1", "Moire"}, {"GEN2", "SynthGrid"}, {"MIX1", "Displace"}, {"EFX1", "Swirl"}}, {}},
    {"GEN-FX", {{"GEN1", "Zebra"}, {"EFX1", "Thermal"}}, {}},
    {"3D",
     {{"GEN1", "Plasma"}, {"GEN2", "Aurora"}, {"3D", "Reflect"}, {"3D", "Plain", 1},
      {"3D", "torusknot", 2}},
     {"FSET_3D_11 0.54", "FSET_3D_12 0.57", "FSET_3D_13 0.52", "ISET_3D_2 1"}},
};

bool Run(MainLoop& loop, int passes)
{
    for (int i = 0; i < passes; ++i)
        if (!loop.Pass())
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out-folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    std::error_code ec;
    fs::create_directories(out, ec);
    const fs::path card = fs::temp_directory_path() / ("lumagen-bundle-" + std::to_string(getpid()));
    fs::create_directories(card, ec);
    setenv("LUMAGEN_PLATFORM", "sim", 1);
    setenv("LUMAGEN_SDCARD", card.c_str(), 1);
    unsetenv("LUMAGEN_SIM_SCRIPT");
    PATHS().loadFromEnvironment();

    int status = 0;
    {
        Startup startup;
        const std::string err = startup.Run();
        if (!err.empty()) {
            LogError("%s", err.c_str());
            return 1;
        }
        MainLoop loop(&EVENTS, &MATRIX, HW, NM, startup.PM.get(), startup.MODS.get(), &G, &MOTION);
        loop.timeModVal = &startup.timeModVal;
        loop.snapSecs = startup.snapSecs;
        Performance& P = *startup.PM->P;

        XMLParser index;
        int n = 0;
        for (const Recipe& r : kRecipes) {
            NM->LoadNodeSet(std::string(r.nodeSet));
            if (NM->CurrentNodeSet() != r.nodeSet) {
                LogError("no node set %s", r.nodeSet);
                status = 1;
                break;
            }
            for (const auto& f : r.files)
                if (Node* node = NM->GetNode(f.node); !node || node->LoadByName(f.set, f.name) != 0) {
                    LogError("%s cannot load %s", f.node, f.name);
                    status = 1;
                }
            for (const char* c : r.commands)
                EVENTS.RunCommand(c);
            if (!Run(loop, 90))
                break;
            const std::string stem = "PRESET" + std::to_string(++n);
            auto rec = P.BuildPreset(stem);
            if (!rec->XML.SaveFile((out / (stem + ".xml")).string())) {
                LogError("cannot write %s", stem.c_str());
                status = 1;
            }
            index.doc.append_child("p").append_attribute("name") = stem.c_str();
            std::printf("%s: %s (%s)\n", stem.c_str(), r.nodeSet, rec->specialType.c_str());
        }
        if (status == 0 && !index.SaveFile((out / "performance.xml").string()))
            status = 1;
        ShutdownWorkerThreads(0);
        loop.RemoveSimActions();
    }
    G.CloseDrawing();
    ReleaseDrawingCaches();
    fs::remove_all(card, ec);
    return status;
}
