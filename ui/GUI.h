// The menu object `G`: for now the part of it that the rest of the engine relies on - the
// deferred-call queues that carry flagged functions to the display thread, the process queue
// that carries work to the main thread, menu messages, questions, soft-key paging and the page
// stack hooks.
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
#include "ui/CairoDraw.h"

class NodeMaster;
class ModMatrix;
class PanelHardware;
class PresetSystem;
class FileManager;
class MODSet;
class Node;

// One queued menu message.
struct GUIMessage {
    std::vector<std::string> lines;
    std::string kind;  // "warning" (2 s), "wait" (until closed, at most 3600 s), else "info" (1 s)
};

// The answers of the question on show: function names of the three answers.
struct GUIQuestionCallbacks {
    std::string a, b, c;
};

class GUI : public CairoDraw {
public:
    GUI();
    GUI(const GUI&) = delete;
    GUI& operator=(const GUI&) = delete;

    // ---- links, set by start-up
    NodeMaster* NM = nullptr;
    EventSystem* EVENTS;  // the global event system by default
    ModMatrix* MATRIX = nullptr;
    PanelHardware* HW = nullptr;
    PresetSystem* PM = nullptr;
    FileManager* FM = nullptr;
    MODSet* MODS = nullptr;

    // ---- locks. Start-up may point these at the global locks before the threads start;
    // until then the menu's own ones are used so the queues are always guarded.
    std::mutex* MTX = nullptr;
    std::mutex* PROCESS_MTX;
    std::mutex* LAYOUT_MTX = nullptr;
    std::mutex* GUI_SYNC_MTX;
    std::mutex MESSAGE_SYNC_MTX;

    // ---- deferred calls (display thread): any thread appends to guiSyncQueue[guiSyncQueuePtr]
    // under GUI_SYNC_MTX; the frame pump drains the other queue once per frame.
    std::deque<std::function<void()>> guiSyncQueue[2];
    int guiSyncQueuePtr = 0;
    // Appends one deferred call (what EventSystem::callFunc does for a flagged name).
    void PushDeferred(std::function<void()> call);
    // Once per frame on the display thread: switches the receiving queue when it holds calls,
    // then runs and removes every call of the other one, oldest first. A deferred call that
    // defers another one makes it run in a later frame.
    void RunDeferred();

    // ---- process queue (main thread)
    std::vector<std::function<void()>> processQueue;
    // Any thread: queues work that must run on the main thread (everything touching GL).
    void PushProcess(std::function<void()> job);
    // Main loop, once per pass: takes the queued jobs under PROCESS_MTX and runs them unlocked.
    void Process();

    // ---- preview hand-off and frame times
    int activeScreenBuffer = 0;  // under MTX
    int newFrame = 0;            // under MTX
    std::atomic<int> previewMode{0};
    std::atomic<int> renderedPreview{-1};
    std::atomic<int> copiedPreview{-1};
    int pv_x = 0, pv_y = 0, pv_w = 320, pv_h = 240;
    // The node whose files the file page lists; the preview pass reads it on the main thread.
    std::atomic<Node*> file_node_ref{nullptr};
    int preset_grid_last = -1;
    int preset_grid_lastlast = -1;
    std::atomic<int8_t> enc0Position{0};
    std::atomic<int> overrideChanged{0};
    std::atomic<int> lem_overrideChanged{0};
    int GetPreviewMode() const { return previewMode.load(); }
    void SetFrameTime(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point last);
    void GetFrameTime(std::chrono::system_clock::time_point& now, std::chrono::system_clock::time_point& last) const;
    void IncrLEMOverrideChanged() { ++lem_overrideChanged; }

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

    // ---- messages (any thread)
    void AddMessage(const std::string& kind, const std::vector<std::string>& lines);
    void QueueMessage(const std::vector<std::string>& lines, const std::string& kind) { AddMessage(kind, lines); }
    // Frame pump: retires the message on show when its time is up and starts the next one.
    // True while a message is on show; its copy goes to `shown`.
    bool UpdateMessages(std::chrono::steady_clock::time_point now, GUIMessage* shown = nullptr);
    // The owner of a "wait" message ends it.
    void CloseWaitMessage();
    size_t PendingMessages();
    static double MessageSeconds(const std::string& kind);
    // Please-wait animation: on until the next queued message.
    std::atomic<int> pleaseWaitState{0};
    void PleaseWait() { pleaseWaitState = 1; }

    // ---- questions
    std::atomic<int> currentQuestionActive{0};
    std::string currentQuestionCallbackA, currentQuestionCallbackB, currentQuestionCallbackC;  // under QUESTION_MTX
    std::vector<std::string> currentQuestionLines;                                             // under QUESTION_MTX
    std::string currentQuestionAnswers[3];                                                     // under QUESTION_MTX
    mutable std::mutex QUESTION_MTX;
    // Shows a question with two or three answers on soft keys 2 to 4. An empty callback for
    // the second or third answer means that answer only closes the question.
    void AskQuestion(const std::vector<std::string>& lines, const std::string& answerA, const std::string& callbackA,
                     const std::string& answerB, const std::string& callbackB, const std::string& answerC = std::string(),
                     const std::string& callbackC = std::string());
    GUIQuestionCallbacks QuestionCallbacks() const;
    void CloseQuestion() { currentQuestionActive = 0; }

    // ---- soft keys and pages
    std::atomic<int> menu_offset{0};
    std::atomic<int> main_menu_offset{0};
    std::vector<menuItem> menu_selections;  // display thread
    // Next four soft-key entries of the current page, back to the first after the last.
    void IncrementMenu();
    // Next four entries of the root page's own row, back to the first after the last.
    void NextMainMenuPage();
    // Page changes: push a page with its encoder functions, go back one page, or back to "MAIN".
    // Each sets the encoder functions, copies the page's soft-key entries and resets menu_offset.
    void PushPage(const std::string& page, const std::string& incr, const std::string& decr);
    void PopPage();
    void ExitToMain();

    // Registers the menu functions (display-thread deferred): for now "Main_ExitTo" and
    // "SDCARD_Inserted_Rst_Callback" (restart, status 200).
    void Init();

    static std::string GenMidiNoteName(int note);
    static std::string GenKeyboardKeyName(int code);

private:
    std::mutex ownProcessMtx;
    std::mutex ownGuiSyncMtx;
    mutable std::mutex FRAME_TIME_MTX;
    std::chrono::system_clock::time_point frameNow, frameLast;

    std::deque<GUIMessage> messageQueue;  // under MESSAGE_SYNC_MTX, with the three below
    bool messageShown = false;
    bool messageClosed = false;
    std::chrono::steady_clock::time_point messageSince;

    std::map<std::string, std::pair<std::string, std::string>> pageEncoders;  // display thread
    void EnterPage(const std::string& page);
};

extern GUI G;
