// The menu object `G`: the engine-facing state of core/MenuState.h (queues, messages,
// questions, soft-key paging, preview hand-off) plus the menu's own part - its links to the
// engine, the page stack and soft keys, the frame pump that draws each menu frame, and one
// member per menu function (ui/GUIFunctions.h lists them; the pages' own files build them).
//
// Threads: the display thread runs Render, every deferred menu function and all drawing (with
// LAYOUT_MTX held); the main loop runs Process and its jobs; QueueMessage, PushDeferred and
// PushProcess may be called from any thread. The key routing on the main loop reads the page
// stack and encoder names under EVENTS->STATE_MTX, the soft-key offsets as atomics and the
// question as a whole under QUESTION_MTX. Lock order: MTX before GUI_SYNC_MTX; LAYOUT_MTX only
// after both are released; the message lock may be taken under LAYOUT_MTX.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/EventSystem.h"
#include "core/EventTables.h"
#include "core/FileList.h"
#include "core/MenuState.h"
#include "modulation/MODS.h"
#include "presets/PendingPresetSaves.h"
#include "ui/CairoDraw.h"
#include "ui/FramePacer.h"

class NodeMaster;
class ModMatrix;
class PanelHardware;
class PresetSystem;
class FileManager;
class MODSet;
class Parameters;
class Node;
class OutputNode;
class Mod;
struct ModMatValItem;
class Performance;

class GUI : public MenuState, public CairoDraw {
public:
    GUI();
    ~GUI() override;
    GUI(const GUI&) = delete;
    GUI& operator=(const GUI&) = delete;

    // ---- links, set by start-up
    NodeMaster* NM = nullptr;
    ModMatrix* MATRIX = nullptr;
    PanelHardware* HW = nullptr;
    PresetSystem* PM = nullptr;
    FileManager* FM = nullptr;
    MODSet* MODS = nullptr;

    // On the root page: a node whose selection key has been held past the second wall-clock
    // second after its press (startTime) becomes locked and unselected.
    void CheckHoldToLock(long nowSeconds);
    // After the message of a pass: the first pass's card state, then the hardware layer's
    // card flags (a removed card warns, a newly inserted one asks for a restart once).
    void CheckSDCard();
    // Saving gate: 0 with a card present since start-up, else 1, with the "Saving disabled!"
    // warning and one line on stderr, "<why>: <refused>", the card gate's reason for the card
    // and what the action would have done ("no new performance created").
    int IsSavingDisabled(const std::string& refused);
    // The pages' warning for a file that could not be written.
    void WarnSaveFailed(const std::string& file);
    // The pages' warning for a write refused: "Saving disabled!", and "SDCard read-only" under
    // it where the kernel took the card as read-only, which nothing but the card mends.
    void WarnSavingDisabled();
    // Why no card can be used: `noCard` for an empty slot, else what keeps the card in it from
    // use, as the start's first look says it.
    void WarnNoUsableCard(const char* noCard);
    // A change of the performance's slots that did not reach the card: a refusal is said once
    // as "Saving disabled!" (the card gate's own is on the panel already), a write that failed
    // as "Save failed!" with `file`.
    void WarnSlotsNotWritten(Performance& perf, const std::string& file);
    // Tells the card's write gate whether saving is disabled (as IsSavingDisabled, without its
    // warning) and shows each write it refuses as "Saving disabled!", whether saving is
    // disabled or the card is not the one read: a refusal, not a write that failed. Init does
    // it; the destructor undoes it (UnwatchCardWrites, which leaves the hooks of another menu
    // set up later).
    void WatchCardWrites();
    void UnwatchCardWrites();
    // True when the card's write gate refuses `path` now: its refusal is on the panel already,
    // so a page that failed to write `path` adds no "Save failed!" of its own.
    static bool CardGateRefuses(const std::string& path);

    // ---- soft keys and pages
    std::vector<menuItem> menu_selections;  // display thread
    // Hands the soft keys as shown to the key routing (EventSystem::PublishSoftKeys), after
    // each deferred call and each drawn page; the page offset goes back to the first four
    // when the entries no longer reach it.
    void PublishSoftKeys();
    // menu_offset, back at 0 when the page's entries no longer reach it.
    int SoftKeyOffset();
    // Soft-key pages key 10 can reach on the current page.
    int SoftKeyPages();
    // Page changes: push a page with its encoder functions, go back one page, or back to "MAIN".
    // Each sets the encoder functions, copies the page's soft-key entries and resets menu_offset.
    void PushPage(const std::string& page, const std::string& incr, const std::string& decr);
    void PopPage();
    void ExitToMain();

    // Makes the 320 x 240 drawing surface and registers every menu function (display-thread
    // deferred) and the motion actions; finds the output node. False when the surface cannot
    // be made (nothing is registered then; start-up reports it and the program ends with 1).
    bool Init();
    // The constructor's page defaults, hatch and parameter colour.
    void InitDefaults();


    // ================================================================ drawing side

    // ---- construction (page defaults, soft-key geometry, hatch) and colours
    int bCount = 4;
    int bSpacer = 2;
    int bWidth = (320 - 2 * (4 - 1)) / 4;
    int bHeight = 40;
    int bOffset = 10;
    std::chrono::system_clock::time_point guiNow, guiLast;
    std::chrono::system_clock::time_point macroStartTime{};
    int userActive = 0;
    int encChanged = 0;
    int encCounter = 0;
    int macroChanged = -1;
    int macroIndex = 0;
    int macroCounter = 0;
    float macroCheck[3] = {0, 0, 0};
    int CVHistPtr = 0;
    uint16_t CVStorage[5][98] = {};
    int first_pass = 1;
    int mvJumpActive = 0;
    int preset_grid_offset = 0;
    int actions_offset = 0, actions_selection = 1;
    int states_offset = 0, states_selection = 1;
    // The chosen source of each add page type; the input side writes presses into the one a
    // capture pointer names, so each is an atomic.
    std::map<std::string, LearnTarget> as_add_ptr;
    std::map<std::string, int> as_add_max;
    int params_offset = 0, params_selection = 2;
    int quickChange = 0;
    enum QuickChangeEnum { quickNone = 0, quickFloat = 1, quickInt = 2 };
    QuickChangeEnum quickChangeType = quickNone;
    void* quickVal = nullptr;
    int macro_selection = 0;
    int modmat_listen_midi = 1;
    int mm_offset = 0, mm_selection = 0;
    int jumpActive = 0, jumpPointer = 0;
    std::vector<char> jumpChars;
    int modsrc_selection = 0, modsrc_offset = 0;
    int lem_modSourceChanged = 0;  // modSourceChanged itself lives in MenuState (the node master clears it)
    std::string paramColorName;
    float paramColor[4] = {0, 0, 0, 0};
    int filter_page_offset = 0, isFiltered = 0;
    int n_hide_offset = 0, n_hide_selection = 0, ns_hide_offset = 0, ns_hide_selection = 0;
    int fn_hide_offset = 0, fn_hide_selection = 0, fs_hide_offset = 0, fs_hide_selection = 0;
    int ff_hide_offset = 0, ff_hide_selection = 0;
    int motion_ptr = 0;
    int text_enc_mode = 0;
    OutputNode* outNode = nullptr;

    // "GREY", "GREEN", "ORANGE" or "CYAN" into `c` (alpha 1); another name sets only the alpha.
    static void SetArrayColor(const std::string& name, float c[4]);
    // Reads the scheme `scheme` of the colour-table file into colorTable; the first definition
    // of a name wins; a missing or non-numeric R, G, B or A counts 0. An unreadable file leaves
    // the table as it was, with one line on stderr (menu colours then draw nothing).
    void LoadColorTable(const std::string& scheme, const std::string& file);

    // ---- the one parser of count and value arguments: a whole decimal integer, else nothing.
    static std::optional<int> ParseInt(const std::string& text);
    // The steps a count function moves in its own direction (+1 increment, -1 decrement): the
    // count's magnitude when its sign matches, else 0 (a count of the wrong sign moves nothing).
    static int CountSteps(const std::string& text, int direction);

    // ---- page stack, soft keys and common frame elements (display thread)
    void DrawMenu();
    void DrawButton(int slot, const std::string& label, const std::string& foreground, const std::string& background,
                    int underlined);
    void DrawVertButton(int p, const std::string& label, const std::string& foreground, const std::string& background,
                        int underlined);
    void DrawNextPage(int active);
    void DrawTitle();
    void DrawTitle(int fixedTitle, const std::string& title);
    void DrawFixedTitle(const std::string& title);
    void DrawTitleExtraInfo(const std::string& text);
    void DrawVersion();
    // The font size, from `size` down to `smallest`, at which `text` fits `width` pixels, set
    // as the current one; the text as it fits (cut at the end when even `smallest` is too big).
    std::string FitText(const std::string& text, int width, int size, int smallest);
    // The rows first .. first + count - 1 of a list of names, each fitted to `width` pixels with
    // FitMiddle among all the names at font `size` (left set as the current one). The list
    // keeps its one size: names that differ only where they are cut may read the same, and
    // the selected row shows its whole name (DrawRowName).
    std::vector<std::string> FitListNames(const std::vector<std::string>& names, int first, int count, int width,
                                          int size);
    int titleEnd = 0;  // where the last title bar's page name ended (display thread)
    void DrawQuickChange();
    void DrawJump(int sizeMode);
    void DrawEncoder(int x, int y, int light);
    // The title of a page name: without the first "{" and the two characters after it.
    static std::string PageTitle(const std::string& page);

    // ---- frame pump (display thread)
    // One menu frame: preview wait, double-buffer flip and encoder count under MTX, the
    // encoder's call, the deferred calls, the page and overlays under LAYOUT_MTX, the LCD
    // hand-off. False when nothing was drawn (no surface, or the program is ending).
    bool Render();
    // The dispatch row that draws a page name (first match wins), 0 for none.
    static int PageRowFor(const std::string& page);
    // Waits, sleeping, until the main loop drew or read back a preview for `mode`; false after
    // previewWaitLimit or when the run flag clears.
    bool WaitForPreview(int mode);
    std::chrono::milliseconds previewWaitLimit{200};
    // The program's run flag (start-up points it at the workers' flag); null: always running.
    const std::atomic<int>* runFlag = nullptr;
    // Receives each finished frame and closes the save level ClearScreen opened (start-up
    // points it at the panel's LCD conversion). Null: the level is closed and nothing is sent.
    std::function<void(cairo_t*, const uint8_t*)> lcdSink;
    // When on, a pass whose frame would not change draws nothing and sleeps until the menu
    // is woken or the refresh is due (FramePacer). Start-up turns it on; off, every pass
    // draws (tests that step the pump frame by frame).
    bool paceFrames = false;
    FramePacer pacer;
    uint64_t pacedChanges = ~uint64_t{0};  // screenChanges when the pacer last drew
    int pacedMode = -1;                    // the preview mode it drew for
    // Whether something on the screen changes by itself this pass (messages, please-wait,
    // macro overlay, clip loading, motion strip).
    bool ScreenMoving();
    // The clip loader's state as the menu shows it; reading it changes nothing, so any check
    // may ask.
    struct MenuClipState {
        enum State { None, Init, Loading, Loaded } state = None;  // Init: the loader's thread not yet started
        int checked = 0, files = 0, height = 0, framesLoaded = 0, budget = 0;
        std::string loading;
        bool warnings = false;  // the loader left warnings for takeClipWarnings
    };
    std::function<MenuClipState()> clipState;
    // Takes (and clears) the loader's warnings, each a message's lines; only the drawing
    // that queues them calls it.
    std::function<std::vector<std::vector<std::string>>()> takeClipWarnings;
    // Copies a read-back image (320 wide, bottom row first) into the menu image at (xo, yo).
    void RGBAToLCDCairoBuffer(unsigned xo, unsigned yo, unsigned w, unsigned h, const uint8_t* buf);
    // Copies a packed w x h image (top row first) into the menu image at (xo, yo).
    void SubRGBAToLCDCairoBuffer(unsigned xo, unsigned yo, unsigned w, unsigned h, const uint8_t* buf);
    // The newest preview, 251 x 240, at x.
    void CopyPreview(unsigned x);
    void DrawMotionStrip();
    void DrawMacroOverlay(const std::string& page);
    void DrawMacro(int x, int y, int w, int h, const std::string& name, float v, float a, float m);
    float MacroModulation(int slot) const;
    void DrawClipState(const std::string& page);
    // The question and the message of the frame (question first, so a message is on top).
    void DrawQuestion(const std::string& page);
    void DrawMessage(const std::string& page);

    // ---- main page (display thread, inside the frame pump with LAYOUT_MTX held)
    // The root page: preview, node graph, soft-key bar, the panel of `mode` and the status
    // frame with the mode name and the unsaved marks.
    void DrawMainPage(int mode, bool previewReady);
    void DrawMainMenu();
    void DrawModulatorInfo();
    void DrawNodeFileInfo(Node* node, int n);
    void DrawNodeParameterInfo(Node* node, int n);
    void DrawJoystick(int x, int y, int radius);
    void DrawGatesKeysMIDI(int x, int y, int w, int h);
    // The CPU and CV boxes at the right edge, on every page while `userActive` is set.
    void DrawUserOverlays();
    // Label of the note/key cell of the input widget: "NTE" or "KEY".
    std::string typeDisplayText = "NTE";

    // ---- node graph (display thread): the active node set as a wiring diagram at x 2..62.
    // Rows 0..4 (row 4 is always "OUT"), gap rows 0..3 between them with three wire slots
    // each, and the wire table of 8 half-rows x 9 lanes; all rebuilt on every call.
    static constexpr int kGraphRows = 5;
    static constexpr int kGapRows = 4;
    static constexpr int kWireSlots = 3;
    static constexpr int kHalfRows = 8;
    static constexpr int kLanes = 9;
    static constexpr int kNoWire = 999;
    using NodeTable = int[kGapRows][kWireSlots];
    using WireTable = int[kHalfRows][kLanes];
    void DrawNodes();
    // Records the wires into `node_name` and everything above it; `pos` is the walk's shared
    // row, `steps_up` the rows the wire that led here climbed.
    void Look_Up(const std::string& node_name, NodeTable& node_table, const std::string (&node_order)[kGraphRows],
                 int& pos, int steps_up, int depth = 0);
    // Claims a free lane for one wire code, trying lane `center` first; false (nothing
    // claimed) when no lane within 0..8 is free or the code does not fit the tables.
    static bool Place_Wire(int wire, WireTable& wt2, int center);

    // ---- mod matrix pages (display thread). The CC slot list is the matrix's display list,
    // read and changed under CC_MTX; the command lists are copies of one binding table,
    // written back whole (under the event system's TABLE_MTX) after each edit.
    int modmat_selection = 0, modmat_offset = 0;
    // The CC editor's learn target: the MIDI poll writes every received CC number into it
    // while midiCCSend points here; the frame pump reads it once per frame.
    LearnTarget modmat_midi_cc_detect{0};
    std::string modmat_type;          // "GATE", "MIDI" or "KB": the table `mmlt` shows
    MMListTable mmlt;
    const MMListTable* command_list = nullptr;  // the add chooser's rows (built once)
    // The CC change of the selected slot by a signed count, limited to the row's range at
    // both ends; routing, stored "VAL" and row move together under CC_MTX.
    void MODMATChangeCC(int count);
    // A copy of the CC slot rows, taken under CC_MTX.
    std::vector<ModMatValItem> CCRows() const;
    void MarkPerformance(int flag);
    void DrawModMatMonitor();
    void DrawModMatCCList();
    void DrawModMatCCEditor();
    void MODMATLearnStep();
    // The mod matrix value bar: track, fill for v and end marks; `highlight` the light track.
    void DrawModMatValueBar(int x, int y, int w, int h, float v, int highlight);
    void DrawModMatCommandList();
    void OpenCommandList(const std::string& type, const std::string& page);
    // The nearest header row at or above `row` (0 when none).
    int CommandHeaderAbove(int row) const;
    bool CommandRowExists() const;
    bool CommandSelected() const;  // the selected row exists and is a command, not a header
    void WriteBackCommands();
    // The sheet's text of the three command lists.
    std::string BuildModSheet();

    // ---- parameter pages (display thread). The list of file sets, float parameters, int
    // settings and time rows of the listed nodes and the performance, rebuilt on entry; the
    // top page state names the selected row's kind ("PARAMS/CTRLS" ...), sub-pages sit one
    // level above it. Edits write the live tables at once, each under its owner's paramsMtx.
    PListTable plt;
    int pval_edit_mode = 2;               // bound the value editor edits: 0 min, 1 max, 2 DEF
    int mod_selection = 0, mod_offset = 0;  // CV source chooser
    int iedit_offset = 0;                 // setting chooser
    // The node file chooser's set (shared with the FILE page): the set of file_node_ref shown,
    // its type, the cursor and the first row shown; jumpPageCheck is the letter jump's
    // window depth (9 on the FILE page, 6 in the chooser here).
    int file_list = 0;
    std::string file_type;
    int file_selection = 0, file_offset = 0;
    int jumpPageCheck = 9;
    // The set highlighted on "FILE/SET" (an index into the node's sets).
    int file_set_selection = 0;
    // ---- FILE page (ui/pages/FilePage.cpp, ui/pages/FileSetChooser.cpp): one node's files
    // in a window of 10 rows. file_selection and file_offset are -1 while the page has no node.
    // Makes `node` the page's node: its last shown set, its current file selected (the first
    // when it has none there), the window brought to it, the set keys shown for several sets.
    void OpenFileNode(Node* node);
    // Entries 1 and 5 of "FILE", the keys that need a node with several file sets.
    void ShowFileSetKeys(bool visible);
    // The NODE keys of "FILE": one for each node of the current set (OUT excluded), so no
    // key is drawn for a node the set does not have. Every frame, as the set may change.
    void ShowNodeKeys();
    // The window of 10 rows from the top, moved so that it shows file_selection and, near the
    // end of a set of `size` files, ends on the last file.
    void BringFileIntoView(int size);
    // Shows set `set` of `node` from its top: the node's current file there selected (the
    // first when it has none) and the window brought to it.
    void ShowCurrentFileOf(Node* node, int set);
    // Starts ("1") or ends (anything else) the letter jump of a file list whose window is
    // `depth` rows deep; on release the encoder goes back to `incr` / `decr`.
    void HoldFileJump(const std::string& arg, int depth, const char* incr, const char* decr);
    void DrawFileList();
    void DrawFileSetList();
    // The row state of a row: "PARAMS/FILE", "PARAMS/CTRLS", "PARAMS/SETTINGS",
    // "PARAMS/{T}SETTINGS" (a setting of two values), "PARAMS/TIMESCALE", "PARAMS/TIMEMODE";
    // empty for a header.
    static std::string ParamsRowState(const PListItem& row);
    // The selected row, or null when the selection is outside the table or on a header.
    const PListItem* SelectedParamsRow() const;
    // The selected row when it is of `type`, else null.
    const PListItem* SelectedParamsRow(alistType type) const;
    void DrawParamsList();
    void DrawParamFileList();
    void DrawParamModList();
    // The CV source chooser of the parameter, macro and modulator editors: a window of six
    // rows of the matrix's source list. PlaceSourceCursor puts the cursor on `source` (the
    // first row when it is not listed) with the window around it; DrawSourceChooser draws the
    // box with `source` marked as the current one.
    void PlaceSourceCursor(const std::string& source);
    void DrawSourceChooser(const std::string& title, const std::string* info1, const std::string* info2,
                           const std::string* info3, const std::string& source);
    // The labels of a response curve ("" for none) and of a joystick mapping.
    static const char* CurveText(int curve);
    static const char* JoystickText(int map);
    void DrawParamValList();
    void DrawParamModeList();
    void DrawParamEditInt();
    // The value bar of a float parameter: track, result fill, min and max brackets and the
    // DEF tick; `highlight` 0 min, 1 max, 2 DEF, -1 none.
    void DrawFParamModInfo(int x, int y, int w, int h, Parameters* params, int index, int unused, int light,
                           int highlight);
    // The response-curve glyph of curve 0..3 (nothing for another value).
    void DrawMappingCurves(int x, int y, int curve);
    // The value step of the editors: 0.05, or 0.01 while panel key 10 or 50 is held; the
    // time-scale step: 1.0, or 0.1.
    float ValueStep() const;
    float TimeStep() const;
    // Steps of the selected row's node time scale, limited to -99.99..99.99.
    void TVALNext();
    void TVALPrev();
    // ---- SYSTEM page (ui/pages/SystemPage.cpp): the settings list, whose top page state
    // names the selected row's kind ("SYSTEM/LIST" ...), with the editors, the joystick
    // calibration and the display actions on top. Display thread; the functions a setting
    // names run as process-queue jobs that carry the name taken when the handler ran.
    int system_selection = 0, system_offset = 0;
    // The row at system_selection, or null (outside the list or on a section header).
    systemSettingItem* SelectedSetting() const;
    // Draws the list (switching the top page to the selected row's kind) and returns the
    // name of the section the selected row is in.
    std::string DrawSystemList();
    // Binds the encoder to two functions (empty: nothing) without changing the page.
    void SetEncoderFuncs(const std::string& incr, const std::string& decr);
    // Writes the user settings file; false when it was not written (a failed or refused
    // write warns by itself).
    bool SaveUserSettings();
    // After a LIST or INT value was stored: the restart question or the reboot exit code.
    void ApplyRestartRule(const systemSettingItem& item);
    // Queues a job that calls the function `name` on the main loop's thread (nothing for "").
    void QueueSettingFunction(const std::string& name);
    std::string system_action_command;  // the ACTION asked about, until "Yes" or the next ask
    // ---- the choice and number editors (ui/pages/SystemEditors.cpp)
    int system_list_selection = 0, system_list_default = 0;
    int system_int_value = 0, system_int_min = 0, system_int_max = 0, system_int_default = 0, system_int_delta = 0;
    void DrawSystemEditList();
    void DrawSystemEditInt();
    // The value text of an INT setting: bank-slot for "PRESET", else the number and units.
    static std::string SettingIntText(const std::string& display, int value, const std::string& units);
    // ---- joystick calibration (ui/pages/JoystickCalibration.cpp)
    uint16_t sys_js_center_x = 0, sys_js_center_y = 0, sys_js_deadzone = 0;
    uint16_t js_xmin = 0, js_xmax = 0, js_ymin = 0, js_ymax = 0;
    // The joystick's last raw readings (X channel 1, Y channel 0), 0..4095.
    uint16_t JoystickReadingX() const;
    uint16_t JoystickReadingY() const;
    void DrawSysJSCenter();
    void DrawSysJSRange();
    // ---- display setting actions (ui/pages/DisplayActions.cpp)
    // Applies the corner mapping, the selected corner taken from the number editor; a quad the
    // output rejects moves that value 2 outward. The output node's answer (0 rejected).
    int DISPLAYUpdateMappingSetValues();
    // Writes the frame just drawn to the hardware layer's requested screen capture, if any.
    void WriteScreenCapture();

    // ---- NODESET and FILTER pages (ui/pages/NodeSetPage.cpp): the filtered node sets ten at a
    // time, and the filter grid of node names (filter_settings, MenuState) 16 to a page.
    int nset_selection = 0, nset_offset = 0;
    void DrawNodeSetSelection();
    void DrawNodeSetFilter();
    // The names wanted (state 1) and excluded (state 2), in name order.
    std::vector<std::string> FILTERAOList();
    std::vector<std::string> FILTERNotList();
    // Applies the filter states to the node master and marks the performance's filter unsaved.
    void FILTERRebuild();
    // A name's filter state; looking one up enters it with state 0.
    int FilterState(const std::string& name);

    // ---- HIDE pages (ui/pages/HidePages.cpp): nodes and node sets taken out of the choice.
    // Rows are (name, 1 when hidden); the node-set rows that use a hidden node are kept apart.
    std::vector<std::pair<std::string, int>> n_hide_table, ns_hide_table, ns_hide_table_ignored;
    // One row down or up of a list with a window of ten; up on the first row scrolls the window.
    static void HideStepDown(int& selection, int& offset, int count);
    static void HideStepUp(int& selection, int& offset);
    void DrawHideCounts();
    void DrawHideNodeList();
    void DrawHideNodesetList();
    // ---- file hiding (ui/pages/FileHiding.cpp): a node type, one of its file sets, its files.
    int fn_hide_max_size = 0;
    Node* fn_hide_node = nullptr;
    FileList* fs_hide_file_list = nullptr;
    std::vector<FILEID> fs_hide_files;  // the working list with its hidden marks
    void DrawHideFileNodeList(int scrollBar);
    void DrawHideFileSetList(int scrollBar);
    void DrawHideFileList();
    // ---- action and state binding pages (display thread). `elt` is rebuilt from the binding
    // tables on entry and after every change; edits go through the event system's table edits.
    EListTable elt;
    int* as_selection = &actions_selection;
    int* as_offset = &actions_offset;
    int as_rm_selection = 0;
    std::string as_add_type;
    std::vector<int> as_used;
    // "ACTIONS" or "STATES": the class of the list page (the page at or under the top one).
    std::string BindingClass() const;
    const EListItem* SelectedBinding() const;
    void ToggleBindingPage(const std::string& page, int* selection, int* offset);
    // Builds the list of class `cls` again and keeps the selection on one of its function rows.
    void RebuildBindingList(const std::string& cls);
    void CloseBindingSubPage();
    void ASAdd(const std::string& type);
    // Draws the list and answers the title of the nearest header at or above the selection.
    std::string DrawBindingList();
    void DrawBindingBadge(int x, int y, int kind, const std::string& text);
    void DrawBindingRemoveFrame();
    void DrawBindingSourceBox();

    // ---- modulation-source override pages (display thread). Override switches change the
    // owners' flags here and their settings on the main thread (the owners queue that).
    std::vector<std::string> modsrc_nodenames;
    std::vector<std::string> modsrclem_names;
    int modsrclem_selection = 0, modsrclem_offset = 0;
    struct OverrideRow {
        std::string name;
        bool on = false, changed = false;
    };
    Node* SelectedOverrideNode() const;
    Mod* SelectedOverrideMod() const;
    void ToggleOverrideList(const std::string& page, const std::string& incr, const std::string& decr);
    // The active override lists: one element per owner with its name and its override flag,
    // written whole through a temporary file; a failed write is reported.
    void SaveOverrideState();
    void SaveLEMOverrideState();
    void DrawModSrc();
    void DrawModOverrides();
    void DrawLEMModOverrides();
    void DrawOverrideRows(const std::vector<OverrideRow>& rows, int selection, int offset);

    // ---- macro pages (display thread). A definition change is a process-queue job (it
    // rebuilds the output shader); source, joystick and curve edits write the output node's
    // parameters under its paramsMtx.
    struct macroItem {
        std::string name;
        int assigned = -1;  // the slot holding this definition, or -1
    };
    std::vector<macroItem> macro_edit_list;
    int macro_edit_selection = 0, macro_offset = 0;
    // The definition name in a slot, empty for none.
    std::string MacroName(int slot) const;
    // The chooser rows for a slot: "None" first, then every definition by name.
    std::vector<macroItem> BuildMacroList(int slot) const;
    void CloseMacroChooser();
    void DrawMacroSettings();
    void DrawMacroPage();
    void DrawMacroSelectionList();
    void DrawMacroModList();

    // ---- modulator view (display thread). `mlt` is rebuilt when the page opens; values are
    // read live from the modulators and edited under their paramsMtx. The list drawer keeps
    // the row-kind page ("MODVIEW/LFO{F}" ...) on top of "MODVIEW".
    MListTable mlt;
    int modview_selection = 0, modview_offset = 0;
    int mvSelection = 0, mvOffset = 0, mvMaxSelection = 0;
    std::vector<std::string> mvText;
    Parameters* LEMp = nullptr;  // the enum chooser's and value editor's parameter tables
    int LEMi = 0;
    const MListItem* SelectedModRow() const;
    // The row-kind page of a row, empty for a header.
    static std::string ModRowKindPage(const MListItem& row);
    void ApplyModRowKindPage();
    void MODVIEWCheckButtonVisibility();
    // Closes the jump chooser: the encoder moves the list again.
    void CloseModviewJump();
    void StepModInt(int direction);
    void StepModEnum(int direction);
    void StepModValue(int direction);
    void StepModMult(int direction);
    void OpenModEditor(const std::string& suffix, const std::string& incr, const std::string& decr);
    void RandomiseMod(Mod* m);
    // The modulator as its kind, which its name begins with; null for another kind.
    static LFO* AsLFO(Mod* m);
    static ENV* AsENV(Mod* m);
    static MATH* AsMATH(Mod* m);
    void RandomiseKind(int kind);  // 0 LFOs, 1 envelopes, 2 combiners
    void DrawModviewJump();
    void DrawLEMEditInt();
    void DrawLEMEditFloat();
    void DrawLEMModList();
    void DrawMultTitle();
    void DrawModviewList();
    void DrawModPreview(const MListItem& header, int y);
    void DrawLFOPreview(LFO* lfo, int y);
    void DrawENVPreview(ENV* env, int y);
    void DrawMATHPreview(MATH* math, int y);
    void DrawHistoryCurve(const float* hist, int t, int h);
    void DrawPreviewGauge(int t, int h, float v, bool outline);
    void DrawPlotMarker(int x, double y);
    void DrawLEMHeader();
    void DrawModviewExtraButtons();

    // ---- MOTION page (ui/pages/MotionPage.cpp): the recorder's values, counters and curves.
    void MOTIONDrawData();
    // The x of a sample's column in a curve of `count` samples (320 columns wide).
    static int MotionColumn(int sample, int count);

    // ---- menu functions (one member per handler)
    // Main page and preview
    void MAINExitTo();
    void NextPreviewMode();
    // FILE page (node files)
    void SetStateFile();
    void FILEPrev(const std::string& arg);
    void FILENext(const std::string& arg);
    void FILELoad();
    void FILECue();
    void FILESelectNode(const std::string& arg);
    void FILEFileSet();
    void FILESetPrev(const std::string& arg);
    void FILESetNext(const std::string& arg);
    void FILESetOk();
    void FILESetCancel();
    void FILEJump(const std::string& arg);
    void FILEJumpPrev(const std::string& arg);
    void FILEJumpNext(const std::string& arg);
    // Return to the main page
    void StateReturn();

protected:
    void AfterDeferredCall() override { PublishSoftKeys(); }

public:
    // SAVE page (saving presets)
    void SetStateSave();
    void SaveAddPreset();
    void SaveInsertPreset();
    void SavePrevPreset(const std::string& arg);
    void SaveNextPreset(const std::string& arg);
    void SaveReplacePresetCallback();
    void SaveDeletePreset();
    void SaveDeletePresetCallback();
    void SaveDeletePresetCallback2();
    void SaveDeleteAnswer(int shift);  // both answers: LEAVE BLANK (0), SHIFT LEFT (1)
    void SaveMovePreset();
    void SaveMovePresetCallback();
    void SaveBankSelect(const std::string& arg);
    // The SAVE page: the selected slot, the first slot of its 8-slot view (a multiple of 4),
    // the move mode with its target slot and kind (0 the slot itself, -1 the gap before it, 1
    // the gap after it), and the slot a question of the page asked about, as the page showed it.
    int preset_selection = 0;
    int preset_offset = 0;
    int preset_move_mode = 0;
    int preset_move_location = 0;
    int preset_move_between = 0;
    int save_question_slot = -1;
    std::shared_ptr<const PendingPresetSaves::SlotWatch> save_question_watch;
    // Entry 0's label and the visibility of entries 1..3 from the selected slot.
    void PRESETSetSaveBasedOnSelected();
    void HideSaveEntry(size_t entry);
    // The checks of a save into `slot`: the card can be written ("Saving disabled!") and every
    // drawn node has its files ("Cannot save with bad/missing file!"); false after the warning.
    bool SaveAllowed(int slot);
    void DrawSavePage();
    void DrawPresetList();
    // Main-thread jobs that change the slot list: each acts only while `slot` still holds the
    // preset `expected` names when the job runs (on the SAVE page the slot as it was shown: the
    // preset the saves waiting for it then leave there, written or not yet; "" for an empty
    // slot), and a pending fade follows its preset.
    using SlotExpected = std::shared_ptr<const PendingPresetSaves::SlotWatch>;
    void QueueSlotEdit(int slot, SlotExpected expected, std::function<bool(Performance&)> edit);
    void QueueSlotDelete(int slot, SlotExpected expected, int shift);
    // The slot must still hold the preset named `expected` ("" for an empty slot).
    void QueueSlotDelete(int slot, const std::string& expected, int shift);
    // Saves the running state into `slot` (after opening a gap there when `openGap`): the
    // job takes the preset at once, and the message "Preset saved" comes only after the preset
    // file and the index were written.
    void QueuePresetSave(int slot, SlotExpected expected, bool openGap);
    // `slot` of the open performance as the SAVE page shows it now; null without one.
    SlotExpected WatchSaveSlot(int slot);
    void ReportPresetSave(Performance& perf, int slot, PendingPresetSaves::Outcome outcome);
    // PERF page (performances)
    void SetStatePerf();
    void PERFSaveLoad();
    void PERFSaveLoadCB();
    void PERFNew();
    void PERFNewCB();
    void PERFDelete();
    void PERFDeleteCB();
    void PERFCopySettings();
    void PERFCopySettingsCB();
    void PERFPrev(const std::string& arg);
    void PERFNext(const std::string& arg);
    // The PERF page: the selected catalogue entry and the first of the ten rows shown; the
    // performance a question of the page asked about (its answer acts on that one).
    int performance_selection = 0;
    int performance_offset = 0;
    std::string perf_question_name;
    std::vector<std::string> PerfCatalogue() const;
    std::string LoadedPerformance() const;
    std::string SelectedPerformance();
    // Entry 0's label and the visibility of entries 1..3 from the selected entry.
    void PERFSetSaveBasedOnSelected();
    void DrawPerformanceInfo();
    // The main-thread job of a performance load: under the layout lock the switch and the
    // rescans of the image, text and clip file sets (clips by CLIPSON and CLIPSIZE, a black
    // clip picture); then the wait message `waitMessage` (0: none) closes and the start
    // preset loads by AUTOLOAD / AUTOINDEX.
    void LoadPerformanceJob(const std::string& name, int waitMessage = 0);
    // The copy and delete jobs (main thread), acting on the performance their question named.
    void PERFCopySettingsCB2(const std::string& source, int waitMessage);
    void PERFDeleteCB2(const std::string& name, int waitMessage);
    // PRESET page (preset grid)
    void SetStatePreset();
    // "0".."3": that bank; "P"/"N": the previous/next bank (wrapping only with BANKWRAP).
    void PresetGrid(const std::string& arg);
    // A decimal n: queues the load of position n of the shown bank; "P"/"N": the previous or
    // next named slot from the last loaded one by PRESETWRAP. The load runs on the main thread
    // as a process-queue job carrying the slot chosen here.
    void PresetLoad(const std::string& arg);
    // Queues the load of a random slot of the shown bank other than the last loaded one.
    void PresetRandom();
    // The slot "P" (dir -1) or "N" (dir 1) reaches from the last loaded slot L with the bank
    // starting at slot O shown, among `named` (one entry per slot), by the PRESETWRAP value
    // `wrap`: "BANK" stops at the ends of the bank, "WRAP BANK" wraps within it, "ALL BANK"
    // crosses banks and stops at slots 0 and 63, any other value wraps over all 64 slots.
    // -1 when no named slot is found.
    static int StepPreset(const std::vector<bool>& named, int L, int O, int dir, const std::string& wrap);
    // Loads position n of the shown bank (nothing outside slots 0..63).
    void PresetLoadPosition(int n);
    // Marks `slot` as the last loaded one and queues its load for the main thread.
    void QueuePresetLoad(int slot);
    void PresetDelete();
    void PresetDeleteCallback();
    void PresetDeleteCallback2();
    void DrawPresetGrid();
    // The first slot of the shown bank (0, 16, 32 or 48); 1 from a load request until the grid
    // sees the fade-out running; the slot and preset the delete question named.
    int preset_grid_lasthold = 0;
    int preset_question_slot = -1;
    std::string preset_question_name;
    // ACTIONS and STATES pages (bindings)
    void SetStateActions();
    void SetStateStates();
    void ASPrev(const std::string& arg);
    void ASNext(const std::string& arg);
    void ASAddMIDI();
    void ASAddGate();
    void ASAddKB();
    void ASCancel();
    void ASAddOk();
    void ASRemove();
    void ASAddPrev(const std::string& arg);
    void ASAddNext(const std::string& arg);
    void ASRMPrev(const std::string& arg);
    void ASRMNext(const std::string& arg);
    void ASRMOk();
    void ASRMAll();
    void ASPerform();
    void ASPerformState(const std::string& arg);
    // PARAMS page and its editors
    void SetStateParams();
    void ParamsPrev(const std::string& arg);
    void ParamsNext(const std::string& arg);
    void PFILESelect();
    void PFILENext(const std::string& arg);
    void PARAMSubClose();
    void PFILEJump(const std::string& arg);
    void PFILELiveSel();
    void PMODSelect();
    void PMODPrev(const std::string& arg);
    void PMODNext(const std::string& arg);
    void PMODToggle();
    void PMODValMap();
    void PMODSet();
    void PVALSelect();
    void PVALPrev(const std::string& arg);
    void PVALNext(const std::string& arg);
    void PVALMinMax();
    void PVALReset();
    void PVALSetDef();
    void PVALQuickChange(const std::string& arg);
    void PVALQuickPrev(const std::string& arg);
    void PVALQuickNext(const std::string& arg);
    void PMODESelect();
    void PMODEPrev(const std::string& arg);
    void PMODENext(const std::string& arg);
    void PIVALSelect();
    void PIVALPrevI();
    void PIVALNextI();
    void PIVALPrev(const std::string& arg);
    void PIVALNext(const std::string& arg);
    void TVALQuickChange(const std::string& arg);
    void TVALQuickPrev(const std::string& arg);
    void TVALQuickNext(const std::string& arg);
    void TVALReset();
    void TMODEToggle();
    // MACROS page
    void SetStateMacros();
    void MACROPrev(const std::string& arg);
    void MACRONext(const std::string& arg);
    void MacroEdit();
    void MEPrev(const std::string& arg);
    void MENext(const std::string& arg);
    void MESelect();
    void MECancel();
    void MacroMod();
    void MMPrev(const std::string& arg);
    void MMNext(const std::string& arg);
    void MMToggle();
    void MMValMap();
    void MMSet();
    void MMSubClose();
    // SYSTEM page and display settings
    void SetStateSystem();
    void SYSTEMPrev(const std::string& arg);
    void SYSTEMNext(const std::string& arg);
    void SYSTEMActionOk();
    void SYSTEMOn();
    void SYSTEMOff();
    void SYSTEMSelect();
    void SYSTEMListPrev(const std::string& arg);
    void SYSTEMListNext(const std::string& arg);
    void SYSTEMListOk();
    void SYSTEMListDefault();
    void SYSTEMLICancel();
    void SYSTEMListExitCallback();
    void SYSTEMSetStateJSCenter();
    void SYSTEMSetStateJSMinMax();
    void SYSTEMJSDone();
    void SYSTEMJSCancel();
    void SYSTEMJSIncr(const std::string& arg);
    void SYSTEMJSDecr(const std::string& arg);
    void SYSTEMActionOkCallback();
    void SYSTEMAdjust();
    void SYSTEMIntPrev(const std::string& arg);
    void SYSTEMIntNext(const std::string& arg);
    void SYSTEMIntOk();
    void SYSTEMIntDefault();
    void SYSTEMRestart();
    void SYSTEMScreenCap();
    void DISPLAYUpdateBacklight();
    void DISPLAYResetBacklight();
    void DISPLAYUpdateMapping();
    void DISPLAYResetMapping();
    // MODSRC page (modulation sources and overrides)
    void SetStateModSrc();
    void SaveModSetAsk();
    void RevertModSetAsk();
    void SaveModSet();
    void RevertModSet();
    void SaveLEMSetAsk();
    void SaveLEMSet();
    void SetStateOverride();
    void MODSRCPrev(const std::string& arg);
    void MODSRCNext(const std::string& arg);
    void MODSRCToggleAll();
    void MODSRCToggle();
    void MODSRCSave();
    void MODSRCLoad();
    void SetStateLEMOverride();
    void MODSRCLEMPrev(const std::string& arg);
    void MODSRCLEMNext(const std::string& arg);
    void MODSRCLEMToggleAll();
    void MODSRCLEMToggle();
    void MODSRCLEMSave();
    void MODSRCLEMLoad();
    // MODVIEW random page
    void SetStateLEMRandom();
    void MODSRCLEMRandSel();
    void MODSRCLEMRandGroup();
    void MODSRCLEMRandAll();
    void MODSRCLEMRandClose();
    // MODMAT pages (mod matrix and command maps)
    void SetStateModMat();
    void SetStateModMatCC();
    void SetStateModMatGate();
    void SetStateModMatMIDI();
    void SetStateModMatKeyboard();
    void MODMATWriteSheet();
    void SetStateModReturnCB();
    void MODMATPrev(const std::string& arg);
    void MODMATNext(const std::string& arg);
    void MODMATIncPrev();
    void MODMATQuickChange(const std::string& arg);
    void MODMATQuickPrev(const std::string& arg);
    void MODMATQuickNext(const std::string& arg);
    void MODMATParamSelect();
    void MODMATCCIgnoreMidi();
    void MODMATCCListenMidi();
    void MODMATParamClose();
    void MODMATCCPrev(const std::string& arg);
    void MODMATCCNext(const std::string& arg);
    void MMODMATPrev(const std::string& arg);
    void MMODMATNext(const std::string& arg);
    void MMODMATDelete();
    void MMODMATDeleteCB();
    void MMODMATAddSelect();
    void MMODMATAddPrev(const std::string& arg);
    void MMODMATAddNext(const std::string& arg);
    void MMODMATAddOk();
    void MMODMATAddCancel();
    void MMODMATAddJump(const std::string& arg);
    void MMODMATJumpPrev(const std::string& arg);
    void MMODMATJumpNext(const std::string& arg);
    void MMODMATMoveSelect();
    void MMODMATMovePrev(const std::string& arg);
    void MMODMATMoveNext(const std::string& arg);
    void MMODMATMoveOk();
    // MOTION page
    void SetStateMotion();
    void MOTIONInvert(const std::string& arg);
    void MOTIONSwap();
    void MOTIONSmooth();
    void MOTIONReverse(const std::string& arg);
    // MODVIEW page (modulators)
    void SetStateModView();
    void MODVIEWPrev(const std::string& arg);
    void MODVIEWNext(const std::string& arg);
    void MODVIEWIPrev_NA();
    void MODVIEWINext_NA();
    void MODVIEWQuickChange(const std::string& arg);
    void MODVIEWQuickPrev(const std::string& arg);
    void MODVIEWQuickNext(const std::string& arg);
    void MODVIEWSet();
    void LEMClose();
    void LEMIPrev(const std::string& arg);
    void LEMINext(const std::string& arg);
    void LEMFReset();
    void MODVIEWFSet();
    void MODVIEWVALPrev(const std::string& arg);
    void MODVIEWVALNext(const std::string& arg);
    void MODVIEWJump(const std::string& arg);
    void MODVIEWJumpNext(const std::string& arg);
    void MODVIEWJumpPrev(const std::string& arg);
    void MMODSelect();
    void MMODValMap();
    void MMODSet();
    void MMODMult();
    void MMODMultPrev(const std::string& arg);
    void MMODMultNext(const std::string& arg);
    // NODESET and FILTER pages
    void SetStateNodeSet();
    void NSETPrev(const std::string& arg);
    void NSETNext(const std::string& arg);
    void NSETSelect();
    void NSETFilter();
    void SetStateHide();
    void FILTERPrev();
    void FILTERNext();
    void FILTERSelect(const std::string& arg);
    void FILTERReset();
    void FILTERBack();
    void FILTERRefilter();
    // HIDE pages
    void HIDEBack();
    void SetStateHideNode();
    void SetStateHideNodeSet();
    void SetStateHideFileNode();
    void HIDENBack();
    void HIDENHide();
    void HIDENShow();
    void HIDENReset();
    void HIDENPrev(const std::string& arg);
    void HIDENNext(const std::string& arg);
    void HIDENSBack();
    void HIDENSHide();
    void HIDENSShow();
    void HIDENSReset();
    void HIDENSPrev(const std::string& arg);
    void HIDENSNext(const std::string& arg);
    void HIDEFSelectNode();
    void HIDEFPrevN(const std::string& arg);
    void HIDEFNextN(const std::string& arg);
    void HIDEFBackN();
    void HIDEFSelectSet();
    void HIDEFPrevS(const std::string& arg);
    void HIDEFNextS(const std::string& arg);
    void HIDEFBackS();
    void HIDEFBackF();
    void HIDEFHideF();
    void HIDEFShowF();
    void HIDEFResetF();
    void HIDEFNextHidden();
    void HIDEFPrevF(const std::string& arg);
    void HIDEFNextF(const std::string& arg);
    // SD card and user overlays
    void SDCARDInsertedRstCallback();
    void UserToggle();
    // Live text editor
    void LIVEAddFile();
    void LIVEEditFile();
    void TEXTOk();
    void TEXTSendNow();
    void TEXTClearMenu();
    void TEXTCancel();
    void TEXTClearLine();
    void TEXTClearAll();
    void TEXTUp(const std::string& arg);
    void TEXTDown(const std::string& arg);
    void TEXTEncMode();
    void TEXTCurLeft();
    void TEXTCurRight();
    void TEXTDelete();
    void TEXTInsertSpace();
    // The editor's state (display thread): the title and lines being edited, the entry's
    // number and its name prefix "L<n>;", the first line shown (0..7), the cursor row in the
    // window (-1 the title, 0..12 a shown line) and column, the count shown against 1024, and
    // the lines of every live text as last sent, for the run of the program. The codes of
    // the keyboard and of the editor's functions wait in EVENTS->kOverrideKeyList, under
    // EVENTS->MTX_OKEY_PROT, until the next frame applies them.
    static constexpr int kLiveTitleMax = 15;
    static constexpr int kLiveLineMax = 40;
    static constexpr int kLiveLines = 20;
    static constexpr int kLiveRowsShown = 13;
    std::vector<std::string> liveTXTData;
    std::string liveTXTDesc;
    int liveTXTindex = 0;
    std::string liveTXTFile;
    int liveTXTOffsetR = 0;
    int liveTXTSelR = 0;
    int liveTXTSelC = 0;
    int liveTXTCharCnt = 0;
    std::map<std::string, std::vector<std::string>> liveTXTDataHistory;
    // Applies the waiting codes, then draws the page.
    void DrawTextEditor();
    // One code of the editor: 8 backspace, 13 Enter, 252..255 cursor down, right, left, up,
    // 32..126 a character; any other code is dropped.
    void ApplyTextCode(int code);
    // Names the entry by the title, hands the text to the text node and keeps the lines;
    // false when the chooser's list no longer holds the entry.
    bool SendLiveText();
    // Changes the character under the cursor of `s` by `amount`, within 32..126; at the end
    // of `s` (shorter than `limit`) a turn first appends a character, which becomes "A".
    void TEXTModifyChar(int amount, std::string& s, int limit);
    // The encoder in the editor: in character mode the character under the cursor changes by
    // `amount`, else `cursorCode` waits with the typed codes.
    void TEXTTurn(int amount, int cursorCode);
    // The number n of a live text entry's name "L<n>;<title>", or nothing for another name.
    static std::optional<int> LiveTextNumber(const std::string& name);
    // Once per frame: keyboard text entry belongs to "TEXT EDIT" and ends when that page has
    // left the page stack, however it left.
    void EndTextEntryOffPage();
    // MOTION playback
    void MOTIONPause();
    void MOTIONRestart();
    void MOTIONStart();
    void MOTIONStop();


private:
    std::map<std::string, std::pair<std::string, std::string>> pageEncoders;  // display thread
    void EnterPage(const std::string& page);
};

extern GUI G;
