// The menu object `G`: the engine-facing state of core/MenuState.h (queues, messages,
// questions, soft-key paging, preview hand-off) plus the menu's own part - its links to the
// engine, the frame pump and the page stack.
//
// Still thin (the menu code fills these in later under the same names): drawing (colour
// table, pages, preview copy, the main page's panels), LoadColorTable, the full
// registration of every menu function in Init, and the showing of messages and questions on
// the LCD (they are queued and timed here, not drawn).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventSystem.h"
#include "core/MenuState.h"
#include "ui/CairoDraw.h"

class NodeMaster;
class ModMatrix;
class PanelHardware;
class PresetSystem;
class FileManager;
class MODSet;
class Node;

class GUI : public MenuState, public CairoDraw {
public:
    GUI();
    GUI(const GUI&) = delete;
    GUI& operator=(const GUI&) = delete;

    // ---- links, set by start-up
    NodeMaster* NM = nullptr;
    ModMatrix* MATRIX = nullptr;
    PanelHardware* HW = nullptr;
    PresetSystem* PM = nullptr;
    FileManager* FM = nullptr;
    MODSet* MODS = nullptr;

    // ---- frame pump (display thread), thin: encoder detents to the page's encoder functions,
    // the deferred calls, hold-to-lock of the node keys, the reaction to the SD-card flags,
    // and the message timing. Drawing and the LCD hand-off come later.
    void FramePump();
    // On the root page: a node whose selection key has been held past the second wall-clock
    // second after its press (startTime) becomes locked and unselected.
    void CheckHoldToLock(long nowSeconds);
    // Reacts to the hardware layer's SD-card flags: a newly inserted card asks for a restart
    // (unless that question was cancelled before), a removed card shows a warning.
    void CheckSDCard();

    // ---- soft keys and pages
    std::vector<menuItem> menu_selections;  // display thread
    // Page changes: push a page with its encoder functions, go back one page, or back to "MAIN".
    // Each sets the encoder functions, copies the page's soft-key entries and resets menu_offset.
    void PushPage(const std::string& page, const std::string& incr, const std::string& decr);
    void PopPage();
    void ExitToMain();

    // Registers the menu functions (display-thread deferred): for now "Main_ExitTo" and
    // "SDCARD_Inserted_Rst_Callback" (restart, status 200).
    void Init();

private:
    std::map<std::string, std::pair<std::string, std::string>> pageEncoders;  // display thread
    void EnterPage(const std::string& page);
};

extern GUI G;
