// The catalogue of performances on the SD card ("PERF%03d" folders below the "performances"
// location) and the holder of the one open performance (presets/Performance.h).
//
// PresetSystem opens a performance by name (or the first one found; creating "PERF001"-style
// folders with an empty index when the card has none) and sets FM.perfName.
//
// Still thin: the catalogue operations (create, copy, delete, rename), preset saving, replacing,
// moving and deleting, and the Save* writers of the performance's configuration.
//
// Threads: construction and every switch run on the main thread.
#pragma once

#include "presets/Performance.h"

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
