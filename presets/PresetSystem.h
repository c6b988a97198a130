// The catalogue of performances on the SD card (folders "PERF..." below the "performances"
// location) and the holder of the one open performance (presets/Performance.h).
//
// The start performance is the requested one ("PERF%03d" of PERFLOAD) when the catalogue lists
// it, else the first listed one in name order; a performance whose index cannot be read on a
// present card falls back to the other listed performances, last first, and finally to a new
// one (Performance::LoadPerformance runs that walk through FallbackName).
//
// Threads and locks:
// - Construction, LoadPerformance (the menu's load job, holding NodeMaster::LayoutLock) and
//   NewPerformance (a process-queue job, or inside the fallback) run on the main thread.
// - `P` is replaced only on the main thread, under `pMtx`; the main thread may read it
//   directly, every other thread takes its own reference with Current() and keeps the old
//   performance alive while it uses it. The performance's setters ("FSET_performance_0",
//   "ISET_<name>_0", ...) forward to the current performance, so a binding never reaches a
//   released one.
// - `perfList` is rebuilt and read under its own lock (FileList::mtx); PerformanceNames() gives
//   other threads a copy.
// - `pMtx` is a leaf lock.
#pragma once

#include "core/FileList.h"
#include "presets/PendingPresetSaves.h"
#include "presets/Performance.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class EventSystem;
class FileManager;
class MODSet;
class ModMatrix;
class NodeMaster;

class PresetSystem {
public:
    // The catalogue: one entry per performance folder, named after it, in name order.
    FileList perfList;
    NodeMaster* NM = nullptr;
    FileManager* FM = nullptr;
    MODSet* MODS = nullptr;
    EventSystem* E = nullptr;
    ModMatrix* MATRIX = nullptr;
    std::string path;  // the catalogue root
    std::shared_ptr<Performance> P;
    // The saves taken and not yet written (main thread; see PendingPresetSaves.h). A
    // performance switch writes them first.
    PendingPresetSaves saves;
    // Catalogue entries still to try when an opened performance has no readable index; -1
    // until first needed. Main thread.
    int scan_perfs = -1;

    // Settles what an interrupted delete or settings copy left (PerformanceFolders::Recover),
    // builds the catalogue, chooses the start performance (prints "INFO: <name>"), opens it
    // and applies its own settings.
    PresetSystem(const std::string& requested, const std::string& root, NodeMaster* nm, FileManager* fm, MODSet* mods,
                 EventSystem* events = nullptr, ModMatrix* matrix = nullptr);
    ~PresetSystem();
    PresetSystem(const PresetSystem&) = delete;
    PresetSystem& operator=(const PresetSystem&) = delete;

    // The open performance (null only inside a switch). Any thread.
    std::shared_ptr<Performance> Current() const;

    // Switches to performance `name` (a catalogue name: one plain folder name; anything else
    // is refused with a warning). Main thread; the caller holds NodeMaster::LayoutLock.
    void LoadPerformance(const std::string& name);
    // Applies the open performance's own parameter file ("perf_preset") and, with FILTER on,
    // its node-set filter ("perf_filter"). A file that does not parse applies nothing.
    void LoadPerformancePreset();
    // Creates a new empty performance on the card (its folders and an index without presets),
    // rescans the catalogue and returns its name; "" with a warning when there is no card or
    // anything could not be made. The name is chosen on the card, its mount made sure first;
    // one taken as it is made (a folder or an index made there meanwhile, or a file of that
    // name) is passed over for the next, never written into. The open performance stays. Main
    // thread.
    std::string NewPerformance();
    // "PERF%03d" for the first number from `from` that nothing has, or whose folder holds no
    // "performance.xml" (a file or link of that name takes the name). "" where a name could
    // not be looked up (the catalogue folder cannot be searched, the card answers with an I/O
    // error) or every number is taken: `why` then names the path and gives the system's words.
    std::string GenPerformanceName(int from = 1, std::string* why = nullptr) const;

    // Rebuilds the catalogue from the root.
    void ScanPerformances();
    // A copy of the catalogue's names, in order. Any thread.
    std::vector<std::string> PerformanceNames() const;

    // The fallback walk of an opening whose index is missing (Performance::LoadPerformance):
    // the next catalogue name to try, or "" when the walk is over and a new performance is due.
    std::string FallbackName();

    // Gives the node master the open performance's 3D auto-rotation rule (the destructor
    // takes it back).
    void LinkAutoRotationRule();

private:
    mutable std::mutex pMtx;
    std::set<std::string> setterNames;  // every "ISET_<name>_<j>" forwarded so far (main thread)

    // Makes the performance `folder` (a folder without an index is taken as it is), its
    // sub-folders and its empty index. False where anything could not be made, said on stderr,
    // or where the name was taken as it was made (`taken`, nothing said).
    bool MakePerformance(const std::string& folder, bool* taken);
    // The number of a "PERF<n>" name, 0 for any other.
    static int PerformanceNumber(const std::string& name);
    // Makes `p` the open performance and points the performance setters at it.
    void Install(std::shared_ptr<Performance> p);
    void RegisterForwardingSetters();
};
