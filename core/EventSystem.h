// The event system: the registry of named functions, the event maps that bind inputs to
// command strings, the input queues and the MIDI event ring, and the system and user settings.
//
// Threads: the registry maps are guarded by REGISTRY_MTX (a shared mutex: many readers, the
// rare re-registration of a performance load as writer); no user function is ever called while
// it is held. The binding tables (MIDI, keyboard, gate, panel keys, soft-key rows) are guarded
// by TABLE_MTX; dispatchers run a copy of a list, so a called function may change the list.
// Settings numbers are atomics, LIST values are read and written under SETTINGS_MTX.
//
// Binding editor tables (core/EventTables.cpp): the builders and edits run on the display
// thread against the main thread's dispatch. An edit changes a table only under TABLE_MTX;
// a builder copies what it reads under the lock and labels the copy afterwards. REGISTRY_MTX
// and TABLE_MTX are never held together. The graph and performance sources are called under
// SOURCE_MTX, which their owners take to unregister, so a source is never called after its
// owner is gone; order: SOURCE_MTX before the owners' own locks.
//
// Still thin here (filled by the device code later without changing these names): the keyboard
// and MIDI device handling (device lists, USB hot-plug, KeyScan, MIDI parsing) that feeds the
// queues and the ring below; ResetMIDI reaches the matrix's CC slots through `resetMidiCCSlots`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/EventTables.h"

class MenuState;

// One descriptive entry of the registry (what the binding lists show).
struct eventFuncItem {
    std::string shortName;
    std::string description;
    std::string category;
    std::string cclass;
};

// class -> category -> long name -> entry
using MapEType = std::map<std::string, std::map<std::string, std::map<std::string, eventFuncItem*>>>;

// One soft-key entry of a menu page.
struct menuItem {
    std::string name;
    std::string background;
    std::string foreground;
    int visible = 1;
    int def = 0;
    int both = 0;
    int quick = 0;
    int close = 0;
    std::string command;
};

// One MIDI input event of the ring.
struct midiEvent {
    uint8_t type = 0;     // 9 for notes (on and off)
    uint8_t channel = 0;  // 1..16
    uint8_t data1 = 0;    // note number
    uint8_t data2 = 0;    // velocity, 0 for a note-off
    uint8_t data3 = 0;
};

// A FIFO of ints shared between a producer thread and the main loop. Every entry of every
// queue carries a place in one program-wide order, so two queues fed by one producer (a
// key's presses and releases) can be read back in the order things happened.
class InputQueue {
public:
    void push(int v);
    // The oldest entry, or -1 when the queue is empty.
    int pop();
    size_t size() const;
    void clear();
    // The place of the oldest entry in the program-wide order; none when the queue is empty.
    std::optional<uint64_t> frontOrder() const;
    // The place the next entry of any queue will take.
    static uint64_t nextPlace() { return nextOrder.load(); }

private:
    static std::atomic<uint64_t> nextOrder;
    mutable std::mutex mtx;
    std::deque<std::pair<uint64_t, int>> q;
};

// One system setting or section header.
struct systemSettingItem {
    int isHeader = 0;
    std::string name;
    std::string desc;
    std::string type;  // "LIST", "INT", "BOOL" or "ACTION"
    int exitOnChange = 0;
    int rebootOnChange = 0;
    std::vector<std::string> choices;
    std::string value_list;  // read and written under EventSystem::SETTINGS_MTX
    int max = 0;
    int min = 0;
    std::atomic<int> value_int{0};
    int delta_int = 0;
    std::string units;
    std::string update;
    std::string cancel;
    std::atomic<int> value_bool{0};
    std::string command;
    std::string default_s;
    int default_i = 0;
    std::string display;
};

// A learn target: the binding and mod-matrix pages point one of the event system's learn
// pointers at such a value and read it from the display thread.
using LearnTarget = std::atomic<int>;

class EventSystem {
public:
    using Func = std::function<void()>;
    using Func1 = std::function<void(const std::string&)>;
    using CommandList = std::vector<std::string>;
    using BindingTable = std::array<std::vector<CommandList>, 2>;  // [detect][index]
    using PageTable = std::array<std::vector<std::map<std::string, CommandList>>, 2>;

    static constexpr int MIDI_RING_SIZE = 1024;

    EventSystem();
    EventSystem(const EventSystem&) = delete;
    EventSystem& operator=(const EventSystem&) = delete;

    // ---------------------------------------------------------------- registry
    MapEType funcInfo;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> funcOrder;
    std::map<std::string, eventFuncItem*> funcReverseLookup;
    // The menu object that owns the deferred-call queues; nullptr (the default) means the
    // live menu, Menu() in core/MenuState.h.
    MenuState* G = nullptr;
    MenuState* Gui() const;
    // Guards funcInfo, funcOrder, funcReverseLookup and the function maps. Readers outside
    // this class (binding lists) take it shared.
    mutable std::shared_mutex REGISTRY_MTX;

    void AddFunc(const std::string& longName, Func f, int guiSync);
    void AddFunc1Arg(const std::string& longName, Func1 f, int guiSync);
    void addFuncInfo(const std::string& funcClass, const std::string& funcCategory, const std::string& shortName,
                     const std::string& longName, const std::string& description);
    void callFunc(const std::string& longName);
    void callFunc(const std::string& longName, const std::string& val);
    // Runs one command string: no blank -> no-argument form; one blank -> name + argument; more -> nothing.
    void RunCommand(const std::string& cmd);
    void RunCommandList(const CommandList& list);

    // "<category>:<description>" of a command's descriptive entry ("NODE SET" shortened to "NS"),
    // cut to `limit` characters when limit > 0; empty when the command has none.
    std::string LongNameCmdToCatDesc(const std::string& cmd, int limit);
    // The class of the descriptive entry of the command's long name; empty when there is none.
    std::string LongNameCmdToASType(const std::string& cmd, int limit);
    void PrintFunctions();

    bool HasFunc(const std::string& longName) const;
    bool HasFunc1Arg(const std::string& longName) const;
    bool IsGuiSync(const std::string& longName) const;
    // A copy of the long names of one class and category, in registration order.
    std::vector<std::string> FuncOrderOf(const std::string& funcClass, const std::string& funcCategory) const;

    // Pieces of `s` between occurrences of `delim`: "" gives none, "a,,b" gives an empty middle
    // piece, a trailing delimiter adds no empty piece.
    static std::vector<std::string> split(const std::string& s, char delim);

    // ---------------------------------------------------------------- event maps
    BindingTable midi_table;      // [2][128]
    BindingTable keyboard_table;  // [2][512]
    BindingTable gate_table;      // [2][3]
    PageTable hardware_table;     // [2][128] page -> list
    std::map<std::string, BindingTable*> event_reference;  // "gate", "keyboard", "midi"
    std::array<int, 512> keyMap;
    std::vector<int> validKeys;
    int leftShift = 0, rightShift = 0;  // keyboard modifier state (keyboard poll only)
    std::atomic<int> capsLock{0};        // the keyboard poll toggles it, the menu shows it
    std::atomic<LearnTarget*> gateSend{nullptr};
    std::atomic<LearnTarget*> keyboardSend{nullptr};
    std::atomic<LearnTarget*> midiSend{nullptr};
    std::atomic<LearnTarget*> midiCCSend{nullptr};
    // Last received note, CC, key and gate for the menu. Counters are atomics; the texts are
    // written with SetDisplayText and read with DisplayText (both under DISP_MTX).
    std::atomic<int> midiNoteDispCnt{0};
    std::string midiLastNoteText = "---";
    std::atomic<int> midiCCDispCnt{0};
    std::string midiLastCCText = "---";
    std::atomic<int> keyDispCnt{0};
    std::string keyLastText = "---";
    std::atomic<int> gateDispCnt{0};
    std::string gateLastText = "---";
    std::map<std::string, std::vector<menuItem>> menu_table;
    // The menu's page stack, last element the current page; guarded by STATE_MTX together with
    // the encoder function names.
    std::vector<std::string> state;
    std::string incrEncoder;
    std::string decrEncoder;
    std::array<std::atomic<int>, 128> hardware_state;
    // Guards every binding table, event_reference's tables and menu_table.
    mutable std::mutex TABLE_MTX;
    mutable std::mutex STATE_MTX;
    mutable std::mutex DISP_MTX;

    // Appends the bindings and soft-key rows of an event map file. A file that cannot be read
    // or parsed adds nothing and answers false (with a warning on stderr).
    // With `error`, a file that cannot be read is described there instead of warned about.
    bool LoadSettings(const std::string& f, std::string* error = nullptr);
    // Empties the MIDI, keyboard and gate bindings (the tables a performance's user map replaces).
    void ClearUserSettings();
    int keyboard_event(int key_code, int detect);
    int midi_event(int key_code, int detect);
    int gate_event(int key_code, int detect);
    int hardware_event(int key_code, int detect);

    // Page stack access for the menu and the dispatchers.
    std::string CurrentPage() const;
    std::vector<std::string> PageStack() const;
    void GetEncoderFuncs(std::string& incr, std::string& decr) const;
    // Number of soft-key entries of a page in menu_table (0 when it has none).
    int MenuEntryCount(const std::string& page) const;
    std::vector<menuItem> MenuEntries(const std::string& page) const;
    // The soft keys as the menu shows them: the display thread publishes the entries it
    // draws for a page (visibility and labels as drawn), and the key routing acts on those,
    // so a key acts exactly as it is drawn. Under SHOWN_MTX, a leaf lock.
    void PublishSoftKeys(const std::string& page, const std::vector<menuItem>& entries);
    // The entries shown for `page`: the published ones, or the page's entries of the event
    // map while the menu has published none for it.
    std::vector<menuItem> ShownSoftKeys(const std::string& page) const;

    void SetDisplayText(std::atomic<int>& counter, std::string& text, const std::string& value);
    std::string DisplayText(const std::string& text) const;

    // ---------------------------------------------------------------- binding editor tables
    // The function list of one class ("ACTIONS" or "STATES"): the active nodes' categories
    // (only the selected ones when any is selected; OUT's last among them), then the
    // categories that name no node, each a header and one row per function with the inputs
    // whose press list runs it.
    EListTable GetASTable(const std::string& group);
    // Appends one category's rows (its header titled `catName`) of class `group` to `elt`.
    void processEListItem(const std::string& item, EListTable& elt, const std::string& catName,
                          const std::string& group);
    // Binds `command` to input `mapVal` of table `type` ("gate", "midi" or "keyboard"); a STATES
    // function is bound as "<command> 1" on press and "<command> 0" on release. A binding that
    // is there already is not added again.
    void TableAddMap(const std::string& group, const std::string& type, int mapVal, const std::string& command);
    // Removes the binding of `item`'s function from the input at position `offset` of its
    // list of `type` (an ACTIONS press entry, or both STATES entries).
    void TableRemoveMap(const std::string& group, const std::string& type, int offset, const EListItem& item);
    void TableRemoveAllMaps(const std::string& group, const EListItem& item);
    // The press lists of one table ("GATE", "MIDI" or "KB"), a header per input and a row per
    // command that has a descriptive entry.
    MMListTable GetMMTable(const std::string& type);
    // Replaces the press and release lists of a table by an edited list of GetMMTable's form.
    void CaptureMMTable(const std::string& type, const MMListTable& mmtable);
    // Every ACTIONS and STATES function, sorted for the add page, built on the first call
    // (after every part has registered) and shared unchanged afterwards; mmjumpIndex holds
    // the first row of each initial ('#' for digits).
    const MMListTable& GetASList();
    std::map<char, int> mmjumpIndex;
    MMListTable AddASList;
    // The parameter list: the active nodes (only the selected ones when any is selected)
    // except OUT, then the performance.
    PListTable GetParamsTable();

    // Natural order: 1 when `a` comes before `b` (numbers by value, letters without regard to
    // case unless the texts differ only in case at their first difference); 0 otherwise, also
    // for equal texts.
    static int compareNat(const std::string& a, const std::string& b);
    static std::string toUpper(const std::string& s);
    static int sortAddASList(const MMListItem& a, const MMListItem& b);
    // The add list's display line of one function: "<category>:<description>" ("NS:" for the
    // node-set category), cut to 24 characters and "..." or padded to 27, then "S" or "A".
    static std::string AddListLine(const std::string& category, const std::string& desc, bool isState);
    // The whole "<category>:<description>" of that line, uncut and unpadded: what the chooser
    // shows, fitted to its row, beside the type letter in a column of its own.
    static std::string AddListName(const std::string& category, const std::string& desc);

    // The sources of the graph and of the open performance. Each owner registers itself with
    // its own address and drops the source before it goes; dropping waits for a builder that
    // is calling it.
    void SetGraphSource(const void* owner, std::function<TableGraph()> source);
    void DropGraphSource(const void* owner);
    void SetPerformanceSource(const void* owner, std::function<TablePerformance()> source);
    void DropPerformanceSource(const void* owner);

    // ---------------------------------------------------------------- input queues and MIDI
    InputQueue queue_keyDown, queue_keyUp;
    InputQueue queue_hardwareDown, queue_hardwareUp;
    InputQueue queue_gateDown, queue_gateUp;
    std::array<std::atomic<int>, 4> gateState;  // [0..2] gate inputs, [3] the gate output
    // Keyboard text entry (the live text editor): while kOverride is 1 the keyboard poll
    // appends the mapped codes of presses to kOverrideKeyList instead of queueing them for
    // the bindings. The flag changes, and the list is read and written, under MTX_OKEY_PROT.
    std::atomic<int> kOverride{0};
    std::vector<char> kOverrideKeyList;
    std::mutex MTX_OKEY_PROT;
    std::mutex MTX_MIDI_PROT;

    midiEvent MIDI_EVENT_BUFFER[MIDI_RING_SIZE];
    int mb_write_ptr = 0;  // both indices guarded by MIDI_RING_MTX
    int mb_read_ptr = 0;
    std::mutex MIDI_RING_MTX;
    // Events dropped because the main loop had not read the ring for 1023 events.
    std::atomic<long> midiDropped{0};

    // Only under the global CC_MTX (core/Globals.h).
    std::map<int, int> CC_STATE_TABLE;
    // Held notes, guarded by NOTE_MTX (the MIDI poll writes, ResetMIDI reads and clears).
    std::map<int, int> noteStatusTable;
    std::mutex NOTE_MTX;
    // Sets every matrix slot assigned to a MIDI CC back to 0; set by whoever owns the matrix.
    std::function<void()> resetMidiCCSlots;

    // Pops: each answers -1 when its queue is empty. KeyDown/GateDown also serve the learn
    // targets and the display texts; the gate pops maintain gateState.
    int KeyDown();
    int KeyUp();
    int HardwareDown();
    int HardwareUp();
    // The panel's next key event, press or release, in the order they happened: the key
    // (detect 1 for a press, 0 for a release), or -1 when none waits.
    int NextHardwareEvent(int& detect);
    int GateDown();
    int GateUp();
    // The MIDI poll's writer side: stores one event. When the ring is full the oldest unread
    // event is dropped, so a full ring never reads as empty.
    void PutMidiEvent(const midiEvent& e);
    // The oldest unread event, or none when the ring is empty.
    std::optional<midiEvent> GetMidiWaitingData();
    // Records a received CC value for the main loop (under CC_MTX) and serves its learn target.
    void SetCCValue(int cc, int value);
    // Takes every CC value received since the last call (under CC_MTX) and empties the table.
    std::map<int, int> TakeCCValues();
    void SetNoteStatus(int note, int on);
    // Releases every held note through its release bindings and zeroes the CC slots.
    void ResetMIDI();
    void KeyboardOverrideActive();
    void KeyboardOverrideDisable();

    // ---------------------------------------------------------------- settings
    std::map<std::string, systemSettingItem*> sysSettingRef;  // upper-case name -> item
    std::vector<systemSettingItem*> sysSettingDispList;
    // 0 while the program runs; the exit status otherwise.
    std::atomic<int> returnCode{0};
    // Guards sysSettingRef, sysSettingDispList and every item's value_list.
    mutable std::shared_mutex SETTINGS_MTX;

    // Reads the system settings file; false (with a warning) when it cannot be read.
    // With `error`, a file that cannot be read is described there instead of warned about.
    bool LoadSystemSettings(const std::string& path, std::string* error = nullptr);
    // Applies a user settings file; unknown names are warned about and skipped.
    bool LoadUserSystemSettings(const std::string& path);
    // Writes every LIST, INT and BOOL value through a temporary file and a rename; on failure
    // the old file stays and a warning is shown. An existing file that cannot be read is kept
    // aside as "<path>.broken" instead of being written over.
    bool SaveUserSystemSettings(const std::string& path);

    // The item of a setting (name in any case), or null when the settings declare none.
    systemSettingItem* LookupSetting(const std::string& name) const;
    // The settings the program reads, with their types; and those the loaded file lacks.
    static const std::vector<std::pair<std::string, std::string>>& RequiredSettings();
    std::vector<std::string> MissingRequiredSettings() const;

    // Settings accessors (thread-safe reads; a missing name answers the fallback).
    int SettingInt(const std::string& name, int fallback = 0) const;
    bool SettingBool(const std::string& name, bool fallback = false) const;
    std::string SettingList(const std::string& name, const std::string& fallback = std::string()) const;
    void SetSettingInt(const std::string& name, int value);
    void SetSettingBool(const std::string& name, bool value);
    void SetSettingList(const std::string& name, const std::string& value);

    void ExitForFirmware() { returnCode = 201; }
    void ExitForLoader() { returnCode = 202; }
    void ExitForFactoryRestore() { returnCode = 203; }
    void ExitForRestart() { returnCode = 200; }
    void ExitForReboot() { returnCode = 999; }

private:
    std::map<std::string, Func> funcMap;
    std::map<std::string, Func1> funcMap1Arg;
    std::map<std::string, int> guiSyncTable;
    std::vector<std::unique_ptr<eventFuncItem>> funcItems;
    std::vector<std::unique_ptr<systemSettingItem>> settingItems;

    void BuildKeyMap();
    void Defer(std::function<void()> call);
    // Runs the function `longName` of `map` with `args`: at once, or on the display thread when
    // it was registered GUI-synchronised. Nothing happens when the name is not registered.
    template <class F, class... Args>
    void Dispatch(const std::map<std::string, F>& map, const std::string& longName, const Args&... args);
    int RunMenuEntry(const menuItem& item, int detect);
    // The soft-key entry a key acts on for this event, or none.
    std::optional<menuItem> SoftKeyEntry(const std::string& page, int key_code, int detect);

    mutable std::mutex SHOWN_MTX;
    std::string shownPage;  // the published soft keys, under SHOWN_MTX
    std::vector<menuItem> shownEntries;
    // Main thread only: the entries of held soft keys whose release also acts ("both"), by
    // key. The release goes to the entry the press went to, whatever paging happened while
    // the key was held; and key 10 is the fine modifier, not paging, while one is held.
    std::map<int, std::pair<std::string, menuItem>> heldBothEntries;  // key -> page, entry

    std::mutex SOURCE_MTX;
    const void* graphOwner = nullptr;  // the graph source and its owner, under SOURCE_MTX
    std::function<TableGraph()> graphSource;
    const void* perfOwner = nullptr;  // the performance source and its owner, under SOURCE_MTX
    std::function<TablePerformance()> perfSource;
    std::mutex AS_LIST_MTX;  // building the add list
    bool asListBuilt = false;
    TableGraph GraphView();
    // The binding table of a lower-case input type ("gate", "midi", "keyboard"), or null.
    BindingTable* TableOfType(const std::string& type);
    int RunBindingList(const BindingTable& table, int key_code, int detect);
};

extern EventSystem EVENTS;
