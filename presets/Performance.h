// The open performance: its preset slots (at least 64, in four banks of 16), its own
// parameters (CV slews, the "C LUM" slew, the 3D auto-rotation reset), the fade of preset
// loading, the unsaved-change flags, and the preset file format: reading the index and the
// preset files, building a preset document from the running graph, base64 thumbnails.
//
// Threads and locks:
// - Construction, opening, Render, preset building and applying run on the main thread (the
//   menu hands its loads over through the process queue; the fade's midpoint runs in the main
//   loop). A preset is never applied during a render pass.
// - `presets` is guarded by `presetsMtx` (a leaf lock: nothing else is taken or called while it
//   is held). Records are shared-owned: a reader copies the pointer under the lock (GetPreset)
//   and uses the record after releasing it, so the main thread never holds the slot lock
//   across a node-set switch (which takes lock 3 and LAYOUT_MTX), and the display thread can
//   draw a record that is being replaced.
// - The fade fields and the change flags are atomics (the display thread reads them).
// - Card writes of the slots (saving, deleting, moving presets, writing the index) hold
//   `cardMtx` from the change of the slots until the last file operation, so two of them never
//   interleave their index writes and removals. Order: cardMtx, then presetsMtx. Saving runs
//   on the main thread (it reads the picture back); deletes and moves on the display thread.
// - Every save writes the new file, then the index, and only then removes a file no slot names
//   any more: a failure at any step leaves an index whose files all exist (and a warning).
// - The configuration savers (UpdatePerformance) run on the main thread as process-queue jobs.
#pragma once

#include "core/XMLParser.h"
#include "modulation/Parameters.h"
#include "presets/Preset.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EventSystem;
class ModMatrix;
class Node;
class PresetSystem;

enum PerfChangedFlag { PerfEvents = 0, PerfMacros = 1, PerfModMatrix = 2, PerfFilter = 3 };

class Performance : public Parameters {
public:
    static constexpr int kPresetSlots = 64;

    std::string name;  // folder name, such as "PERF001"
    std::string path;  // the catalogue root (the "performances" location)
    std::string builtAs;  // the name it was created with (the fallback may rename it)
    XMLParser XML;     // the index as last read (main thread)
    PresetSystem* PS = nullptr;

    // The slots; slot s is position s % 16 of bank s / 16. Hold presetsMtx for any access.
    mutable std::mutex presetsMtx;
    std::vector<std::shared_ptr<Preset>> presets;
    // The stems of the index's slots past the grid's banks, in index order: never opened, but
    // written back after the slots so the file keeps them, and never removed or written over.
    // Guarded by presetsMtx.
    std::vector<std::string> unreadSlots;

    // The fade of preset loading: `fade` frames into the fade (0 while none runs), `fadeDir`
    // 1 rising, -1 falling, 0 idle; `fadeP` the slot applied at the midpoint (-1 none);
    // `fadeSkip` set: LoadPreset applies at once.
    std::atomic<int> fade{0};
    std::atomic<int> fadeDir{0};
    std::atomic<int> fadeP{-1};
    std::atomic<int> fadeSkip{1};

    // One bit per PerfChangedFlag.
    std::atomic<uint32_t> unsavedChanges{0};

    // Held across every card write of the slots (see above).
    std::mutex cardMtx;
    // The insertion of the card the slots were read from (SDCardInsertion; 0: none). The slots
    // are written only onto that card: once it was pulled (also when it, or another card, is
    // in the slot again) a save keeps its preset in memory only, as without a card, and the
    // index is not written.
    std::atomic<uint64_t> readFromCard{0};
    // Whether that card could be used when the slots were read (SDCardExists). Where it could
    // not, or none was in, the slots came from no card: a card in the slot later was put in
    // after them, and no card of theirs was pulled.
    std::atomic<bool> readFromUsableCard{false};

    Performance(const std::string& name, const std::string& path, PresetSystem* ps, EventSystem* events,
                ModMatrix* matrix);
    // Leaves the registry without functions that reach this object (their names stay, and
    // do nothing until the next performance registers them again).
    ~Performance();
    Performance(const Performance&) = delete;
    Performance& operator=(const Performance&) = delete;

    // Opens the performance under its current `name`: the index "performance.xml" and the
    // preset files of its first 64 slots (the grid's banks; the others are kept unread, with
    // one warning), then the performance's configuration (user
    // event map, macros, mod-matrix assignments). A bad index or preset file is a warning; the
    // slots it would have filled stay empty. Always 0.
    int LoadPerformance();

    // Applies preset slot `index`: with a fade when fadeSkip is 0, FADEP is on and FADE is not
    // 0 (the main loop applies it at the midpoint), else at once. Nothing for a slot outside
    // the list or an empty one.
    void LoadPreset(int index);
    // Applies preset slot `index` at once: node set, image folders, node files and settings,
    // time scales, modulators; then the LFO restart, the nodes' post-load step and the fade-in.
    // Records naming no node or modulator, and indexes past a table, are skipped with a warning.
    void LoadPresetLoadFiles(int index);

    // Evaluates the parameters for this frame (main loop).
    void Render();

    // ---- saving and deleting presets (presets/PerformanceSave.cpp)
    // Saves the running graph and modulators into `slot` as a new preset file (the slot's own
    // stem may be used again). 1 when the preset file and the index were written; 0 with a
    // warning otherwise: without a card, or with another card than the one the slots were read
    // from, the new record still takes the slot (until the performance closes), when a write
    // fails the card and the slot keep what they had.
    // Main thread. A slot outside the list does nothing.
    int ReplacePreset(int slot);
    // Writes `rec` (a record built by BuildPreset, in no slot yet) into `slot` as ReplacePreset
    // does, under the stem a save into the slot takes now. Main thread.
    int StorePreset(int slot, const std::shared_ptr<Preset>& rec);
    // Empties `slot`; with shift the later slots (up to 63) move down by one; with save the
    // index is written and then the old file removed when no slot names it. 1 when done (and,
    // with save, written); 0 for a slot outside the list or a failed index write (the old file
    // then stays). Any thread.
    int DeletePreset(int slot, int shift, int save);
    // Writes "performance.xml" with one `p` per slot, in slot order. 1 when written; 0 with a
    // warning without the card the slots were read from or when the write fails.
    int SavePerformanceIndex();
    // The SAVE page's rearrangements, each followed by an index write: swap two slots; move
    // the record of `from` into the gap before slot `gap` (0..count), the records between
    // closing up; open a gap at `slot` by moving the records from it up to the first empty
    // slot after it up by one (0 when there is none). 1 when done and written.
    int SwapPresets(int a, int b);
    int MovePreset(int from, int gap);
    int OpenGapAt(int slot);

    // ---- the performance's configuration files (presets/PerformanceConfig.cpp)
    // Saves each part whose change flag is set (the filter only with FILTER on) and always the
    // performance's own settings ("perf_preset"). A flag is cleared only when its file was
    // written. 1 when everything due was written; 0 with a warning otherwise (no card: nothing
    // is written). Main thread.
    int UpdatePerformance();
    // Each writes its file to `location`, "" meaning the file of its configuration name, and
    // creates the file's folder. 1 when written; 0 with a warning.
    int SaveEvents(const std::string& location);
    int SaveMacros(const std::string& location);
    int SaveModMatrix(const std::string& location);
    int SaveFilter(const std::string& location);
    // Appends the "perf_preset" elements: one `f` per float parameter (i, c, mn, mx, md, m, j,
    // fmap), then one `i` per int parameter (i, c).
    void WriteXMLSettings(pugi::xml_document& doc) const;
    // Applies "perf_preset" elements; indexes past the parameters are skipped with a warning,
    // an int value outside its choices loads as 0, a modulation source goes through
    // SetFModMap (an unknown one warns and stays "None").
    void ApplyXMLSettings(const pugi::xml_document& doc);

    void SetChanged(PerfChangedFlag flag) { unsavedChanges |= (1u << flag); }
    void ClearChanged(PerfChangedFlag flag) { unsavedChanges &= ~(1u << flag); }
    int CheckChanged(PerfChangedFlag flag) const { return (unsavedChanges.load() >> flag) & 1u; }

    // The record of a slot (null outside the list), taken under the slot lock.
    std::shared_ptr<const Preset> GetPreset(int index) const;
    // The preset name of a slot ("" for an empty slot or one outside the list).
    std::string PresetName(int index) const;
    int PresetCount() const;
    // The performance's folder.
    std::string Folder() const { return path + "/" + name; }
    // Why nothing is written onto the card while SDCardExists says no: "no SD card" with none
    // in the slot, that it is read-only, "the SD card is not mounted" where the card's own
    // mount is not there and saving is not disabled, else that saving is disabled as the card
    // in it cannot be used (start-up says why, once).
    static std::string NoUsableCardRefusal();
    // Why the slots cannot be written onto the card now ("" when they can): the check each of
    // their writes makes before it tries the card, which says why on stderr and nothing else.
    std::string CardRefusal();

    // The main loop's reads of this frame's values: "CV%d Slew" (i = 0..4), "CV%d Slew State"
    // (i = 0..4, int parameters 1..5) and "C LUM Slew".
    float CVSlew(int i) const;
    int CVSlewState(int i) const;
    float CLumSlew() const;

    // ---- the folder on the card
    // Removes the temporary files that writes cut short by a kill left (platform/Files.h) in
    // the performance folder `folder`, of its index and of the preset files a save names
    // ("PRESET<n>.xml"), and beside each of `configFiles` (the performance's configuration
    // files, full paths), of that file; each said. The start runs it for every performance on
    // the card, so one never opened keeps none either.
    static void RemoveCutWritesIn(const std::string& folder, const std::vector<std::string>& configFiles);

    // ---- the preset format
    // Base64 with the standard alphabet and "=" padding, no line breaks.
    static std::string base64_encode(const uint8_t* bytes, size_t length);
    // Stops at the end, at the first "=" or at the first character outside the alphabet.
    static std::vector<uint8_t> base64_decode(const std::string& text);
    static bool is_base64(unsigned char c);
    // A preset stem as the index may name it: one plain path component.
    static bool IsPlainStem(const std::string& stem);
    // A stem whose file may be read, written or removed as a preset: a plain stem that is not
    // the index's or a configuration file's name, compared as the card's FAT does (no case).
    static bool IsPresetStem(const std::string& stem);
    // Two stems naming the same file on the card (ASCII letters compared without case).
    static bool SameStem(const std::string& a, const std::string& b);
    // Fills w x h RGBA bytes (top row first) with the picture OUT receives (before its macros,
    // fade and corner mapping), sampled nearest. Black when OUT has no input. Main thread.
    void GrabScreenShot(uint8_t* dst, int w, int h);
    // Grabs `rec`'s thumbnail again from the picture OUT receives now (a record in no slot
    // yet: one in a slot never changes). Main thread.
    void RetakeThumbnail(Preset& rec);
    // "PRESET<n>" for the first n from 1 with no "PRESET<n>.xml" in the performance folder; ""
    // where a name cannot be looked up.
    std::string GenPresetName() const;
    // The stem a save into `slot` takes: the slot's own stem when it is a "PRESET<n>" no other
    // slot names, else the first "PRESET<n>" that has no file and is named by no slot (also
    // those past the banks). The folder is listed only where `listFolder` (its caller has the
    // card's mount made sure); else the slots alone decide, for a save refused before it could
    // look at the card. "" where the folder cannot be listed and the stem would be another
    // than the slot's own (`why`: the folder and the system's words): any may be a file there.
    std::string GenPresetName(int slot, bool listFolder = true, std::string* why = nullptr) const;
    // Builds a preset record named `stem` ("" to be named when stored) from the running graph: `preset`, `img` (a fresh
    // thumbnail), `l` (the current node set), one `n` per active node but RENDER and OUT, and
    // `mods`; then its display tags. Main thread (it reads the rendered picture back).
    std::shared_ptr<Preset> BuildPreset(const std::string& stem);
    // Reads a preset record from `file` (its thumbnail and tags too); a file that does not
    // parse gives a record with an empty document and a warning.
    static std::shared_ptr<Preset> ReadPresetFile(const std::string& stem, const std::string& file);

    // Selects an image node's sub-folder for a preset before its files are looked up
    // (ImgNode::ChangeDirTo, which switches the node's image list at once): the position of
    // the choice named `choice` in int setting `index` of `node`. Replaceable for tests.
    static std::function<int(Node& node, int index, const std::string& choice)> imageFolderHook;

private:
    // Reads the index and the preset files into the slots; false when the index was missing
    // or did not parse.
    bool OpenIndex();
    // Applies the user event map, the macros and the mod-matrix assignments of the folder.
    void ApplyConfigFiles();
    // Why the slots cannot be written onto the card now ("" when they can); cardMtx held. The
    // card is asked for its insertion before anything else, so a card put in after ours was
    // pulled is not even mounted for a write of ours.
    std::string CardRefusalLocked() const;
    // Names, once per read, each preset file of the folder that a save named ("PRESET<n>.xml")
    // and that no slot of the index read names; it stays as it is.
    void WarnUnlistedPresets(const std::vector<std::shared_ptr<Preset>>& slots,
                             const std::vector<std::string>& unread) const;
    // True for a file name a save gives a preset: "PRESET<n>.xml", any case.
    static bool SavedPresetFile(const std::string& file);
    // RemoveCutWritesIn for this performance's folder and configuration files.
    void RemoveCutWrites() const;
    // The index write and the removal of a stem no slot names; cardMtx held.
    int SaveIndexLocked();
    void RemoveUnnamedLocked(const std::string& stem);
    // The file of a configuration name, or `location`; "" with a warning when not listed.
    std::string ConfigTarget(const char* configName, const std::string& location) const;
    // Creates the file's folder and saves the document there; warns on failure.
    int SaveConfigDocument(XMLParser& X, const std::string& file, const char* what);
    void ApplyNodeRecord(Node& node, pugi::xml_node n);
    void ApplyModRecords(pugi::xml_node mods);
};
