// The table of named modulation sources: 76 float cells and 2 int cells that writers update
// every frame and readers follow through pointers looked up once by name, plus the MIDI CC
// assignment of the 32 CC slots.
//
// Threads: a cell is one 32-bit value. Code that reads or writes a cell from more than one
// thread uses CellLoad / CellStore (relaxed atomic access), so a reader sees either the old
// or the new value and the race detector stays quiet. The CC lists (`ccMapTable`), the CC
// value items (`modListData`) and the menu rows (`modSrcValDispList`) change only under
// CC_MTX, the same lock the MIDI poll and the main loop take for the received CC values.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "core/Cell.h"
#include "core/Globals.h"


// Some platform headers define `None` as a macro; keep it out of the enumeration.
#pragma push_macro("None")
#undef None
enum class ModValType { None = 0, MidiCC = 1 };
#pragma pop_macro("None")

struct ModMatValItem {
    int isFirstListed = 0;
    std::string modName;
    std::string modValName;
    int currentValue = 0;
    int minValue = 0;
    int maxValue = 0;
    ModValType type = ModValType::MidiCC;
};

class ModMatrix {
public:
    using ValueItem = tsl::ordered_map<std::string, int>;               // field -> value ("VAL", "MIN", ...)
    using SlotData = tsl::ordered_map<std::string, ValueItem>;           // item name -> fields

    std::map<std::string, int> modIndexLookup;
    std::map<std::string, int> intIndexLookup;
    std::vector<std::string> modList;
    tsl::ordered_map<std::string, SlotData> modListData;
    std::vector<std::string> intModList;
    std::vector<float> matrix;   // sized once by AllocateMatrix; cell pointers stay valid
    std::vector<int> intMatrix;
    std::vector<ModMatValItem> modSrcValDispList;
    std::map<int, std::vector<float*>> ccMapTable;

    // Registers every slot in its fixed order and the 32 CC assignments.
    ModMatrix();

    void AddModulator(const std::string& name, int show);
    void AddIntModulator(const std::string& name, int show);
    void AllocateMatrix();

    // Cell of a slot the program names itself. An unknown name is a fault of the program:
    // one line on stderr, the first such line kept for MissingSlot (start-up stops with it),
    // and a spare cell that nothing reads is returned, so the caller never holds nullptr.
    float* GetModPointer(const std::string& name);
    int* GetIntPointer(const std::string& name);
    // The first unknown name asked of GetModPointer / GetIntPointer, "" when none was.
    std::string MissingSlot() const;
    // Cell of a slot named by outside input (files, menus, commands): nullptr when unknown.
    float* FindModPointer(const std::string& name);
    int* FindIntPointer(const std::string& name);

    // CC lists (take CC_MTX).
    void UpdateCCTable(int cc, const std::string& slotName);
    void CleanCCTable(int cc, const std::string& slotName);
    // Moves a CC slot to another CC number: list of the old number, list of the new one and
    // its "VAL" item, all under one hold of CC_MTX. Returns false for a slot without "CC #".
    bool SetCCAssignment(const std::string& slotName, int cc);
    // The CC number a CC slot listens to, -1 when the slot has none.
    int GetCCAssignment(const std::string& slotName);
    // Writes value / 127 into every cell CC number `cc` drives. The caller holds CC_MTX
    // (the main loop does, while it walks the received CC values).
    void ApplyCCLocked(int cc, int value);
    // The same for every (CC number, value) received since the last frame, in ascending CC
    // order, under CC_MTX (pass EventSystem::TakeCCValues()).
    void ApplyCCValues(const std::map<int, int>& received);

    // Sets the 32 CC slots to 0 (the MIDI reset).
    void ResetCCSlots();

    void PopulateModMatValDispList();
    // Reads a mod-matrix assignments file. Returns 1 when the file was read, 0 when it could
    // not be (nothing changes then). Unknown slots and numbers outside a slot's range are
    // skipped with a warning.
    int LoadModMat(const std::string& path);

private:
    float spareFloat = 0.0f;
    int spareInt = 0;
    mutable std::mutex missingMtx;
    std::string missingSlot;  // under missingMtx
    void NoteMissingSlot(const std::string& what);
    void AddCCSlotLocked(int cc, float* cell);
    void RemoveCCSlotLocked(int cc, float* cell);
    void PopulateModMatValDispListLocked();
};

extern ModMatrix MATRIX;

// Warnings of the modulation subsystem (unknown slot names, unreadable files). They go
// through UserWarning (core/UserWarning.h); a test may install its own sink instead (an
// empty sink restores the default). Safe from any thread.
using ModWarningSink = std::function<void(const std::vector<std::string>& lines)>;
void SetModWarningSink(ModWarningSink sink);
void ModWarning(const std::vector<std::string>& lines);
