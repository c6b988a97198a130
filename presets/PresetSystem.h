// Performances and presets: the catalogue of performances on the SD card ("PERF%03d" folders
// below the "performances" location) and the open performance with its 64 preset slots, its
// own parameters (CV slews, the "C LUM" slew, the 3D auto-rotation reset) and its fade state.
//
// What is built here is the part the rest of the engine relies on:
//   - PresetSystem opens a performance by name (or the first one found; creating "PERF001"-style
//     folders with an empty index when the card has none) and sets FM.perfName;
//   - Performance owns the parameters the main loop reads every frame, the fade fields the main
//     loop steps and the output node reads, the unsaved-change flags, and opens the
//     performance's own configuration (user event map, macros, mod-matrix assignments);
//   - LoadPreset starts a fade or applies at once, LoadPresetLoadFiles applies at a fade's
//     midpoint.
//
// Still thin (the preset work fills these in under the same names, callers unchanged):
//   - LoadPresetLoadFiles applies nothing yet: the preset documents (node records and the `mods`
//     element) are not read, so only the modulators' restart runs;
//   - the catalogue operations (create, copy, delete, rename), preset saving, replacing, moving
//     and deleting, thumbnails, and the Save* writers of the performance's configuration.
//
// Threads: construction, opening, Render and preset loading run on the main thread (the menu
// hands its loads over through the process queue). The fade fields and the change flags are
// atomics; the slot names are read by the display thread under `presetMtx`.
#pragma once

#include "modulation/Parameters.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EventSystem;
class FileManager;
class MODSet;
class ModMatrix;
class NodeMaster;

enum PerfChangedFlag { PerfEvents = 0, PerfMacros = 1, PerfModMatrix = 2, PerfFilter = 3 };

class PresetSystem;

class Performance : public Parameters {
public:
    static constexpr int kPresetSlots = 64;

    std::string name;  // folder name, such as "PERF001"
    std::string path;  // the catalogue root (the "performances" location)
    PresetSystem* PS = nullptr;

    // The fade of preset loading: `fade` frames into the fade (0 while none runs), `fadeDir`
    // 1 rising, -1 falling, 0 idle; `fadeP` the slot applied at the midpoint (-1 none);
    // `fadeSkip` set: LoadPreset applies at once.
    std::atomic<int> fade{0};
    std::atomic<int> fadeDir{0};
    std::atomic<int> fadeP{-1};
    std::atomic<int> fadeSkip{1};

    // One bit per PerfChangedFlag.
    std::atomic<uint32_t> unsavedChanges{0};

    Performance(const std::string& name, const std::string& path, PresetSystem* ps, EventSystem* events,
                ModMatrix* matrix);
    // Leaves the registry without functions that reach this object (their names stay, and
    // do nothing until the next performance registers them again).
    ~Performance();
    Performance(const Performance&) = delete;
    Performance& operator=(const Performance&) = delete;

    // Opens the performance under its current `name`: the slot names from "performance.xml"
    // (64 slots at least) and the performance's configuration (user event map, mod-matrix
    // assignments). Always 0.
    int LoadPerformance();

    // Applies preset slot `index` (0..63): with a fade when fadeSkip is 0, FADEP is on and
    // FADE is not 0 (the main loop applies it at the midpoint), else at once. Nothing for a
    // slot outside the list or an empty one.
    void LoadPreset(int index);
    // Applies preset slot `index` at once (thin, see above).
    void LoadPresetLoadFiles(int index);

    // Evaluates the parameters for this frame (main loop).
    void Render();

    void SetChanged(PerfChangedFlag flag) { unsavedChanges |= (1u << flag); }
    void ClearChanged(PerfChangedFlag flag) { unsavedChanges &= ~(1u << flag); }
    int CheckChanged(PerfChangedFlag flag) const { return (unsavedChanges.load() >> flag) & 1u; }

    // The preset name of a slot ("" for an empty slot or one outside the list).
    std::string PresetName(int index) const;
    int PresetCount() const;
    // The main loop's reads of this frame's values: "CV%d Slew" (i = 0..4), "CV%d Slew State"
    // (i = 0..4, int parameters 1..5) and "C LUM Slew".
    float CVSlew(int i) const;
    int CVSlewState(int i) const;
    float CLumSlew() const;

private:
    mutable std::mutex presetMtx;
    std::vector<std::string> presetNames;  // under presetMtx
};

class PresetSystem {
public:
    NodeMaster* NM = nullptr;
    FileManager* FM = nullptr;
    MODSet* MODS = nullptr;
    EventSystem* E = nullptr;
    ModMatrix* MATRIX = nullptr;

    std::string perfRoot;                   // the catalogue root
    std::vector<std::string> performances;  // folder names found, sorted
    // The open performance. Replaced only on the main thread (a performance load), so other
    // threads read it anew through the menu's PM link each time.
    std::unique_ptr<Performance> P;

    // Scans `perfPath` for "PERF..." folders, opens `perfName` ("" means "PERF001") or, when no
    // such folder exists, the first one found; when the card has none at all, creates
    // `perfName` with its folders and an empty index. Sets the file manager's perfName and
    // prints "INFO: <name>" on standard output.
    PresetSystem(const std::string& perfName, const std::string& perfPath, NodeMaster* nm, FileManager* fm,
                 MODSet* mods, EventSystem* events = nullptr, ModMatrix* matrix = nullptr);
    ~PresetSystem();
    PresetSystem(const PresetSystem&) = delete;
    PresetSystem& operator=(const PresetSystem&) = delete;

    void ScanPerformances();
    // Gives the node master the open performance's 3D auto-rotation rule (done by the
    // constructor; the destructor takes it back).
    void LinkAutoRotationRule();
    // Creates the folders of performance `name` ("images", "font", "text", "clips", "config")
    // and, when missing, its empty index. False when the name is not a plain "PERF..." name or
    // the folders cannot be made.
    bool CreatePerformanceFolders(const std::string& name);
    // Opens performance `name` as the loaded one (replacing the current one).
    void OpenPerformance(const std::string& name);
    // Applies the performance's node-set filter ("perf_filter") when it exists.
    void LoadPerformancePreset();
};
