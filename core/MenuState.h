// The engine-facing half of the menu object: what the engine hands to the menu and reads
// back from it, without any drawing or pages. The deferred-call queues that carry flagged
// functions to the display thread, the process queue that carries work to the main thread,
// menu messages, the question on show and its answers, soft-key paging offsets, the preview
// hand-off fields, the encoder position and the override counters.
//
// The menu (ui/GUI.h, the global `G`) derives from this class and adds drawing and pages.
// Code below the menu reaches the live menu through `Menu()`: the GUI once it is linked, else
// a plain MenuState (so engine code and its tests run without the menu).
//
// Threads: the queues, messages and questions may be used from any thread, each under its
// own lock named beside it; the atomics are read and written anywhere; the rest is noted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/WakeSignal.h"

class EventSystem;
class Node;

// One queued menu message.
struct GUIMessage {
    std::vector<std::string> lines;
    std::string kind;  // "warning" (2 s), "wait" (until closed, at most 3600 s), else "info" (1 s)
    int handle = 0;    // what QueueMessage returned for it
    int more = 0;      // later messages merged into this one while it waited
};

// Waiting messages other than "wait" that the queue holds at most; more are merged.
constexpr size_t kMaxWaitingMessages = 8;

// The answers of the question on show: function names of the three answers.
struct GUIQuestionCallbacks {
    std::string a, b, c;
};

class MenuState {
public:
    MenuState();
    virtual ~MenuState() = default;
    MenuState(const MenuState&) = delete;
    MenuState& operator=(const MenuState&) = delete;

    // The event system whose pages the soft keys page through (the global one by default).
    EventSystem* EVENTS;

    // ---- locks. The queues' locks are the menu's own. The two it shares (the preview
    // hand-off and the node-set lock) are pointed at the global locks by start-up before any
    // thread starts and never changed after; without them (tests) the frame pump takes none.
    std::mutex* MTX = nullptr;
    std::mutex PROCESS_MTX;
    std::mutex* LAYOUT_MTX = nullptr;
    std::mutex GUI_SYNC_MTX;
    std::mutex MESSAGE_SYNC_MTX;

    // ---- deferred calls (display thread): any thread appends to guiSyncQueue[guiSyncQueuePtr]
    // under GUI_SYNC_MTX; the frame pump drains the other queue once per frame.
    std::deque<std::function<void()>> guiSyncQueue[2];
    int guiSyncQueuePtr = 0;
    // Appends one deferred call (what EventSystem::callFunc does for a flagged name).
    void PushDeferred(std::function<void()> call);
    // Once per frame on the display thread: switches the receiving queue when it holds calls,
    // then runs and removes every call of the other one, oldest first. A deferred call that
    // defers another one makes it run in a later frame. Returns the number of calls run.
    int RunDeferred();

    // ---- the encoder's detents. The encoder's thread counts each detent (+1 or -1) into
    // enc0Position with AddDetents; the frame pump takes the whole count once a frame, under
    // MTX, with TakeDetents, and hands it to the page's encoder function. Both sides use one
    // atomic operation each, so no detent is lost between the read and the clear. Word-sized:
    // ARMv6 has no byte-wide exclusive loads and stores, and a byte would need the compiler's
    // library helpers, which Debian builds for ARMv7 only.
    std::atomic<int> enc0Position{0};
    void AddDetents(int detents);
    int TakeDetents();
    // The simulator feeds a scripted turn to the encoder's thread step by step; while it does
    // (HoldDetents(true)), the pump leaves the count alone, so the turn reaches the menu whole,
    // as a turn made between two menu frames does.
    void HoldDetents(bool hold);

    // ---- what the menu has shown. A mark is a point in the panel's input: the deferred calls
    // queued and the encoder changes counted up to it. After each pass the frame pump
    // publishes the mark its drawing covers (every call run and every detent taken before the
    // page was drawn, so the page kind and soft keys the drawing chooses are those the input
    // left). The main loop holds a key back until the mark taken when the key came is shown:
    // the key acts on the page the turn and the keys before it left.
    struct InputMark {
        uint64_t deferred = 0;
        uint64_t detents = 0;
        bool operator==(const InputMark& o) const { return deferred == o.deferred && detents == o.detents; }
    };
    InputMark CurrentInput();
    bool InputShown(const InputMark& mark) const;
    // Sleeps until InputShown(mark) or `deadline`; answers InputShown(mark).
    bool WaitInputShown(const InputMark& mark, std::chrono::steady_clock::time_point deadline);

    // ---- whether the panel is still. The frame pump numbers each pass as it begins and, at
    // its end (drawn, or nothing new to draw), leaves that number in lastStillPass when
    // nothing on the panel changes by itself (GUI::ScreenMoving: no message shown or waiting,
    // no please-wait squares, no macro-knob popup nor a knob turned since the last look, no
    // clips loading, no motion recording), else in lastMovingPass. A pass numbered above
    // passesBegun as read at some moment began after it. The simulator's settled LCD dumps
    // wait on these, and only while `watchStill` is set is a pass's end looked at: the
    // instrument itself never asks.
    std::atomic<bool> watchStill{false};
    std::atomic<uint64_t> passesBegun{0};
    std::atomic<uint64_t> lastStillPass{0};
    std::atomic<uint64_t> lastMovingPass{0};

    // ---- the frame pump's wake-up, so an idle pump sleeps: ScreenChanged from whatever
    // changes what the menu shows (a deferred call, a message or question, the encoder, the
    // card); the main loop rings frameWake alone for each new preview.
    WakeSignal frameWake;
    std::atomic<uint64_t> screenChanges{0};
    void ScreenChanged()
    {
        ++screenChanges;
        frameWake.Notify();
    }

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
    std::atomic<int> overrideChanged{0};
    std::atomic<int> lem_overrideChanged{0};
    // 1 once a node parameter or its modulation was edited since the node set's settings were
    // last saved or reverted; stepping or randomising the node set clears it.
    std::atomic<int> modSourceChanged{0};
    // The FILTER page's state of each node name: 0 ignored, 1 wanted, 2 excluded. A performance
    // load sets the states of the names its filter file holds. Under FILTER_MTX (a leaf lock).
    std::map<std::string, int> filter_settings;
    std::mutex FILTER_MTX;
    int GetPreviewMode() const { return previewMode.load(); }
    void SetFrameTime(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point last);
    void GetFrameTime(std::chrono::system_clock::time_point& now, std::chrono::system_clock::time_point& last) const;
    void IncrLEMOverrideChanged() { ++lem_overrideChanged; }

    // ---- the menu's wall clock (messages, the macro overlay, hold-to-lock); tests replace it
    std::function<std::chrono::system_clock::time_point()> clock;
    std::chrono::system_clock::time_point Now() const;

    // ---- messages. QueueMessage and CloseMessage from any thread; the rest on the display
    // thread. The waiting messages and the one on show are under MESSAGE_SYNC_MTX;
    // currentMsgActive may also be cleared without it.
    // Queues a message and returns its handle; queuing stops the please-wait squares.
    // A file full of bad names must not bury the panel under hours of boxes: a message of
    // the same kind and title as one still waiting (the first line, or all lines when the
    // first is empty) is merged into it, and beyond kMaxWaitingMessages a message is merged
    // into the newest one waiting; the box it is shown in ends with "… and N more". "wait"
    // messages are never merged (their owners close them). Callers that need every line
    // kept log it themselves (UserWarning does).
    int QueueMessage(const std::vector<std::string>& lines, const std::string& kind);
    // The owner of a message (a "wait" message's job) ends it: on show it ends now, still
    // queued it is dropped.
    void CloseMessage(int handle);
    // Shows a message now, for its kind's time, in place of the one on show; returns its
    // handle (a new one when `handle` is 0), which CloseMessage takes.
    int InvokeMessage(const std::vector<std::string>& lines, const std::string& kind, int handle = 0);
    static double MessageSeconds(const std::string& kind);
    std::atomic<int> currentMsgActive{0};
    // The message on show (lines and end time); false when none is.
    bool CurrentMessage(std::vector<std::string>& lines, std::chrono::system_clock::time_point& timeout);
    // Ends the message on show.
    void EndCurrentMessage();
    // Whether a message waits for its turn.
    bool MessagesWaiting();
    // Takes the oldest waiting message; false when none waits.
    bool TakeNextMessage(GUIMessage& next);
    // Copies for tests and logs: the waiting messages, and the one on show.
    std::vector<GUIMessage> QueuedMessages();
    bool ShownMessage(GUIMessage* shown);
    void ClearMessages();
    // Drops the waiting messages `stale` picks; the one on show stays.
    void DropQueuedMessages(const std::function<bool(const GUIMessage&)>& stale);
    // Please-wait animation: on until the next queued message.
    std::atomic<int> pleaseWaitState{0};
    void PleaseWait()
    {
        pleaseWaitState = 1;
        ScreenChanged();
    }

    // ---- questions (display thread writes, the key routing reads)
    std::atomic<int> currentQuestionActive{0};
    std::string currentQuestionCallbackA, currentQuestionCallbackB, currentQuestionCallbackC;  // under QUESTION_MTX
    std::vector<std::string> currentQuestionLines;                                             // under QUESTION_MTX
    std::string currentQuestionAnswers[3];                                                     // under QUESTION_MTX
    mutable std::mutex QUESTION_MTX;
    // Shows a question with two or three answers on soft keys 2 to 4; a message on show ends.
    // The first answer calls its function; the second calls its function or, when none is
    // given, closes the question; the third only closes it. The question is published whole
    // under QUESTION_MTX before the flag goes up.
    void InvokeQuestion(const std::vector<std::string>& lines, const std::string& labelA, const std::string& labelB,
                        const std::string& callbackA);
    void InvokeQuestion(const std::vector<std::string>& lines, const std::string& labelA, const std::string& labelB,
                        const std::string& labelC, const std::string& callbackA, const std::string& callbackB);
    GUIQuestionCallbacks QuestionCallbacks() const;
    void CloseQuestion() { currentQuestionActive = 0; }

    // ---- soft-key paging
    std::atomic<int> menu_offset{0};
    std::atomic<int> main_menu_offset{0};
    // Next four soft-key entries of the current page, back to the first after the last.
    void IncrementMenu();
    // Next four entries of the root page's own row, back to the first after the last.
    void NextMainMenuPage();

    static std::string GenMidiNoteName(int note);
    static std::string GenKeyboardKeyName(int code);

protected:
    // Runs on the display thread after each deferred call (the menu publishes the soft keys
    // the call left).
    virtual void AfterDeferredCall() {}
    // Frame pump: the mark the pass covers once its calls have run (taken after RunDeferred),
    // and its publication once the pass has drawn (or had nothing to draw).
    InputMark PassInput() const { return InputMark{deferredDone.load(), detentsTaken}; }
    void PublishShown(const InputMark& covered);

private:
    uint64_t deferredQueued = 0;  // under GUI_SYNC_MTX
    std::atomic<uint64_t> deferredDone{0};
    std::atomic<uint64_t> detentChanges{0};  // AddDetents calls so far
    uint64_t detentsTaken = 0;               // the frame pump's: changes its takes covered
    std::mutex DETENT_HOLD_MTX;              // a leaf lock: the hold against a take
    int detentsHeld = 0;                     // under DETENT_HOLD_MTX
    std::atomic<uint64_t> shownDeferred{0}, shownDetents{0};
    std::mutex SHOWN_MTX;  // a leaf lock for the wait below
    std::condition_variable shownSignal;
    mutable std::mutex FRAME_TIME_MTX;
    std::chrono::system_clock::time_point frameNow, frameLast;

    std::deque<GUIMessage> messageQueue;  // under MESSAGE_SYNC_MTX, with the five below
    int lastMessageHandle = 0;
    std::vector<std::string> currentMsgText;
    std::string currentMsgType;
    std::chrono::system_clock::time_point currentMsgTimeout{};
    int currentMsgHandle = 0;
};

// The live menu object: the one linked by LinkMenu, else a plain MenuState that nobody
// draws (its queues fill up unseen, which is what engine code without a menu wants).
MenuState& Menu();
// The linked menu, or nullptr while none is linked.
MenuState* LinkedMenu();
// Links the live menu (the GUI links its global object when it is built; start-up links it
// again explicitly). nullptr unlinks.
void LinkMenu(MenuState* menu);
