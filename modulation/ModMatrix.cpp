/*
 * Maps slot names to float and integer cells, and routes MIDI controller values into the cells
 * assigned to them. The constructor registers the names first, sizes the cell arrays once, and
 * then records cell addresses, so lookups hand out pointers straight into those arrays. Each "CC
 * S#" slot keeps its controller number in modListData, while ccMapTable holds the reverse route
 * from controller to cells; reassignment and file loading change both under CC_MTX. Incoming
 * values follow ccMapTable, and the display list is derived from modListData. Warnings go through
 * a replaceable sink.
 */
#include "modulation/ModMatrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/XMLParser.h"
#include "core/UserWarning.h"
#include "platform/Log.h"

ModMatrix MATRIX;

namespace {

// A function-local static is built on first use, so the lock also works when called during another
// global's construction.
std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

ModWarningSink& Sink()
{
    static ModWarningSink sink;
    return sink;
}

std::string CCSlotName(int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "CC S#%d", n);
    return buf;
}

} // namespace

void SetModWarningSink(ModWarningSink sink)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

// Falls back to UserWarning when no sink is installed.
void ModWarning(const std::vector<std::string>& lines)
{
    // The sink is copied under the lock and called after release, so a slow sink blocks nobody and
    // one that calls SetModWarningSink cannot deadlock.
    ModWarningSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = Sink();
    }
    if (sink) {
        sink(lines);
        return;
    }
    UserWarning(lines);
}

// Registration order fixes each slot's index: "None" is 0, "CV 1X" is 3 and "LFO 1" is 8. A second
// argument of 0 keeps a slot out of the shown list, though it still takes an index.
ModMatrix::ModMatrix()
{
    AddModulator("None", 1);
    AddModulator("X JSTICK", 0);
    AddModulator("Y JSTICK", 0);
    AddModulator("CV 1X", 1);
    AddModulator("CV 2Y", 1);
    AddModulator("CV 3", 1);
    AddModulator("CV 4", 1);
    AddModulator("CV 5", 1);
    for (int i = 1; i <= 8; ++i)
        AddModulator("LFO " + std::to_string(i), 1);
    for (int i = 1; i <= 4; ++i)
        AddModulator("ENV " + std::to_string(i), 1);
    for (int i = 1; i <= 4; ++i)
        AddModulator("MATH " + std::to_string(i), 1);
    for (int i = 1; i <= 3; ++i)
        AddModulator("MACRO " + std::to_string(i), 1);
    AddModulator("MREC 1X", 0);
    AddModulator("MREC 1Y", 0);
    AddModulator("MREC 2X", 0);
    AddModulator("MREC 2Y", 0);
    AddModulator("FREQ L", 1);
    AddModulator("FREQ M", 1);
    AddModulator("FREQ H", 1);
    AddModulator("C LUM", 1);
    AddModulator("MID C:A", 1);
    AddModulator("MID C:B", 1);
    AddModulator("MID C:C", 1);
    AddModulator("MID C:D", 1);
    // Slot n starts on controller n, so "CC S#5" listens to controller 5. MIN and MAX are the
    // inclusive bounds LoadModMat checks.
    for (int n = 1; n <= 32; ++n) {
        std::string slot = CCSlotName(n);
        AddModulator(slot, 1);
        ValueItem& item = modListData[slot]["CC #"];
        item["VAL"] = n;
        item["MIN"] = 0;
        item["MAX"] = 127;
        item["TYPE"] = 1;
    }
    AddModulator("TIME", 0);
    AddModulator("GATE 1", 0);
    AddModulator("GATE 2", 0);
    AddModulator("GATE 3", 0);
    // Integer slots have their own index space, so "TIME" can exist in both tables with unrelated
    // indexes.
    AddIntModulator("TIME", 0);
    AddModulator("TIME ABS", 0);
    AddIntModulator("TIME ABS", 0);
    AllocateMatrix();
    // Must follow AllocateMatrix, because the addresses stored here point into the allocated
    // cells. No lock is taken, as the object is still under construction.
    for (int n = 1; n <= 32; ++n)
        AddCCSlotLocked(n, &matrix[modIndexLookup[CCSlotName(n)]]);
}

// Gives a new slot name the next index of `lookup` (and a row of `shown` when `show`).
static void AddSlot(std::map<std::string, int>& lookup, std::vector<std::string>& shown, const std::string& name,
                    int show)
{
    // A repeated name keeps its first index and adds no second row.
    if (lookup.count(name))
        return;
    // Read before the insertion, so indexes run from 0 without gaps. Hidden slots count too, so a
    // row's position in the shown list is not its cell index: "CV 1X" is row 1 but cell 3.
    const int index = static_cast<int>(lookup.size());
    lookup[name] = index;
    if (show)
        shown.push_back(name);
}

void ModMatrix::AddModulator(const std::string& name, int show)
{
    AddSlot(modIndexLookup, modList, name, show);
}

void ModMatrix::AddIntModulator(const std::string& name, int show)
{
    AddSlot(intIndexLookup, intModList, name, show);
}

// Resets float cells to 0.5 and integer cells to 0. Running it again after names were added can
// move the storage and leave every pointer already handed out dangling.
void ModMatrix::AllocateMatrix()
{
    matrix.assign(modIndexLookup.size(), 0.5f);
    intMatrix.assign(intIndexLookup.size(), 0);
}

// The cell of slot `name`, or null when `lookup` has no such slot or the cells do not reach it.
template <class T>
static T* FindCell(const std::map<std::string, int>& lookup, std::vector<T>& cells, const std::string& name)
{
    auto it = lookup.find(name);
    // A name registered after allocation has an index past the last cell, so it yields null until
    // the cells are allocated again.
    if (it == lookup.end() || it->second >= static_cast<int>(cells.size()))
        return nullptr;
    return &cells[it->second];
}

float* ModMatrix::FindModPointer(const std::string& name)
{
    return FindCell(modIndexLookup, matrix, name);
}

int* ModMatrix::FindIntPointer(const std::string& name)
{
    return FindCell(intIndexLookup, intMatrix, name);
}

// Never returns null: an unknown name is logged and gets a shared spare cell, so callers can read
// and write without a check. FindModPointer is the variant that reports absence.
float* ModMatrix::GetModPointer(const std::string& name)
{
    float* cell = FindModPointer(name);
    if (!cell) {
        NoteMissingSlot(name + " is not in the Mod Table");
        return &spareFloat;
    }
    return cell;
}

int* ModMatrix::GetIntPointer(const std::string& name)
{
    int* cell = FindIntPointer(name);
    if (!cell) {
        NoteMissingSlot(name + " is not in the Int Mod Table");
        return &spareInt;
    }
    return cell;
}

void ModMatrix::NoteMissingSlot(const std::string& what)
{
    LogError("%s", what.c_str());
    std::lock_guard<std::mutex> lock(missingMtx);
    // Keeps the first missing name; later ones are just logged.
    if (missingSlot.empty())
        missingSlot = what;
}

std::string ModMatrix::MissingSlot() const
{
    std::lock_guard<std::mutex> lock(missingMtx);
    return missingSlot;
}

// The caller holds CC_MTX. A cell is listed once per controller, so repeated assignment does not
// store the value twice.
void ModMatrix::AddCCSlotLocked(int cc, float* cell)
{
    std::vector<float*>& list = ccMapTable[cc];
    if (std::find(list.begin(), list.end(), cell) == list.end())
        list.push_back(cell);
}

void ModMatrix::RemoveCCSlotLocked(int cc, float* cell)
{
    auto it = ccMapTable.find(cc);
    if (it == ccMapTable.end())
        return;
    std::vector<float*>& list = it->second;
    auto pos = std::find(list.begin(), list.end(), cell);
    if (pos != list.end())
        list.erase(pos);
}

// Changes the routing table alone; SetCCAssignment also updates the stored controller number.
void ModMatrix::UpdateCCTable(int cc, const std::string& slotName)
{
    float* cell = FindModPointer(slotName);
    if (!cell) {
        ModWarning({"Unknown mod source", slotName});
        return;
    }
    std::lock_guard<std::mutex> lock(CC_MTX);
    AddCCSlotLocked(cc, cell);
}

void ModMatrix::CleanCCTable(int cc, const std::string& slotName)
{
    float* cell = FindModPointer(slotName);
    if (!cell)
        return;
    std::lock_guard<std::mutex> lock(CC_MTX);
    RemoveCCSlotLocked(cc, cell);
}

// Moves a slot to another controller, returning false with nothing changed if the slot or its "CC
// #" VAL entry does not exist.
bool ModMatrix::SetCCAssignment(const std::string& slotName, int cc)
{
    float* cell = FindModPointer(slotName);
    if (!cell)
        return false;
    std::lock_guard<std::mutex> lock(CC_MTX);
    auto slot = modListData.find(slotName);
    if (slot == modListData.end())
        return false;
    auto item = slot.value().find("CC #");
    if (item == slot.value().end())
        return false;
    auto val = item.value().find("VAL");
    if (val == item.value().end())
        return false;
    // The old number is the key of the list holding the cell, so the removal has to come before
    // VAL is overwritten; otherwise the old controller would keep driving the slot.
    RemoveCCSlotLocked(val->second, cell);
    val.value() = cc;
    AddCCSlotLocked(cc, cell);
    for (ModMatValItem& row : modSrcValDispList)
        if (row.modName == slotName && row.modValName == "CC #")
            row.currentValue = cc;
    return true;
}

// Returns -1 when the slot has no controller entry, which keeps it distinct from controller 0.
int ModMatrix::GetCCAssignment(const std::string& slotName)
{
    std::lock_guard<std::mutex> lock(CC_MTX);
    auto slot = modListData.find(slotName);
    if (slot == modListData.end())
        return -1;
    auto item = slot->second.find("CC #");
    if (item == slot->second.end())
        return -1;
    auto val = item->second.find("VAL");
    return val == item->second.end() ? -1 : val->second;
}

// Scales 0..127 to 0..1, so 127 gives 1.0 and 64 about 0.504, and writes it to every cell on that
// controller. Unassigned controllers are ignored.
void ModMatrix::ApplyCCLocked(int cc, int value)
{
    auto it = ccMapTable.find(cc);
    if (it == ccMapTable.end())
        return;
    float v = static_cast<float>(value) / 127.0f;
    for (float* cell : it->second)
        CellStore(cell, v);
}

void ModMatrix::ApplyCCValues(const std::map<int, int>& received)
{
    // One lock covers the whole batch, so a reassignment cannot land between two of its values.
    std::lock_guard<std::mutex> lock(CC_MTX);
    for (const auto& kv : received)
        ApplyCCLocked(kv.first, kv.second);
}

// Zeroes the cells and leaves the controller assignments as they are.
void ModMatrix::ResetCCSlots()
{
    for (int n = 1; n <= 32; ++n)
        if (float* cell = FindModPointer(CCSlotName(n)))
            CellStore(cell, 0.0f);
}

void ModMatrix::PopulateModMatValDispListLocked()
{
    modSrcValDispList.clear();
    for (const auto& slot : modListData) {
        bool first = true;
        for (const auto& item : slot.second) {
            ModMatValItem row;
            // Marks the first row of each slot, so a slot with several values has one leading row.
            row.isFirstListed = first ? 1 : 0;
            first = false;
            row.modName = slot.first;
            row.modValName = item.first;
            auto field = [&](const char* key) {
                auto f = item.second.find(key);
                return f == item.second.end() ? 0 : f->second;
            };
            row.currentValue = field("VAL");
            row.minValue = field("MIN");
            row.maxValue = field("MAX");
            row.type = item.first == "CC #" ? ModValType::MidiCC : ModValType::None;
            modSrcValDispList.push_back(row);
        }
    }
}

void ModMatrix::PopulateModMatValDispList()
{
    std::lock_guard<std::mutex> lock(CC_MTX);
    PopulateModMatValDispListLocked();
}

// Returns 0 when the file cannot be loaded, and 1 otherwise, even if some entries were skipped. A
// file that does not exist gives no warning.
int ModMatrix::LoadModMat(const std::string& path)
{
    XMLParser xml;
    if (!xml.LoadFile(path)) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            ModWarning({"Couldn't read mod matrix", path});
        return 0;
    }
    // Names are gathered here and reported after CC_MTX is released, since a sink that called back
    // into the matrix would deadlock on the non-recursive mutex.
    std::vector<std::string> skipped;
    {
        std::lock_guard<std::mutex> lock(CC_MTX);
        for (pugi::xml_node n = xml.doc.child("mod_source"); n; n = n.next_sibling("mod_source")) {
            std::string modName = n.attribute("modName").value();
            std::string valName = n.attribute("modValName").value();
            int number = n.attribute("currentValue").as_int(0);
            auto slot = modListData.find(modName);
            float* cell = FindModPointer(modName);
            if (slot == modListData.end() || !cell) {
                skipped.push_back(modName);
                continue;
            }
            auto item = slot.value().find(valName);
            if (item == slot.value().end()) {
                skipped.push_back(modName);
                continue;
            }
            auto val = item.value().find("VAL");
            if (val == item.value().end())
                continue;
            auto mn = item->second.find("MIN");
            auto mx = item->second.find("MAX");
            // A bound applies only if the item has it. With 0 and 127, the number 127 is accepted
            // and 128 is skipped, leaving the earlier assignment in force.
            if ((mn != item->second.end() && number < mn->second) || (mx != item->second.end() && number > mx->second)) {
                skipped.push_back(modName);
                continue;
            }
            if (val->second == number)
                continue;
            RemoveCCSlotLocked(val->second, cell);
            val.value() = number;
            AddCCSlotLocked(number, cell);
        }
        // Uses the variant that expects the lock, because it is already held here.
        PopulateModMatValDispListLocked();
    }
    for (const std::string& name : skipped)
        ModWarning({"Mod matrix entry skipped", name});
    return 1;
}
