#include "ui/GUI.h"

#include <ctime>
#include <utility>

#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"

GUI G;

GUI::GUI() : EVENTS(&::EVENTS), PROCESS_MTX(&ownProcessMtx), GUI_SYNC_MTX(&ownGuiSyncMtx)
{
}

// ------------------------------------------------------------------------ deferred calls

void GUI::PushDeferred(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(*GUI_SYNC_MTX);
    guiSyncQueue[guiSyncQueuePtr].push_back(std::move(call));
}

void GUI::RunDeferred()
{
    std::deque<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(*GUI_SYNC_MTX);
        if (!guiSyncQueue[guiSyncQueuePtr].empty())
            guiSyncQueuePtr ^= 1;
        // The queue that no longer receives is taken whole, so calls never run under the lock.
        run.swap(guiSyncQueue[guiSyncQueuePtr ^ 1]);
    }
    while (!run.empty()) {
        std::function<void()> call = std::move(run.front());
        run.pop_front();
        if (call)
            call();
    }
}

// ------------------------------------------------------------------------ process queue

void GUI::PushProcess(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(*PROCESS_MTX);
    processQueue.push_back(std::move(job));
}

void GUI::Process()
{
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard<std::mutex> lock(*PROCESS_MTX);
        jobs.swap(processQueue);
    }
    for (auto& job : jobs)
        if (job)
            job();
}

// ------------------------------------------------------------------------ frame times

void GUI::SetFrameTime(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point last)
{
    std::lock_guard<std::mutex> lock(FRAME_TIME_MTX);
    frameNow = now;
    frameLast = last;
}

void GUI::GetFrameTime(std::chrono::system_clock::time_point& now, std::chrono::system_clock::time_point& last) const
{
    std::lock_guard<std::mutex> lock(FRAME_TIME_MTX);
    now = frameNow;
    last = frameLast;
}

// ------------------------------------------------------------------------ frame pump

void GUI::FramePump()
{
    // Encoder detents go to the current page's encoder functions with the signed count.
    int detents = 0;
    {
        std::unique_lock<std::mutex> lock;
        if (MTX)
            lock = std::unique_lock<std::mutex>(*MTX);
        detents = enc0Position.exchange(0);
    }
    if (detents != 0 && EVENTS) {
        std::string incr, decr;
        EVENTS->GetEncoderFuncs(incr, decr);
        EVENTS->callFunc(detents > 0 ? incr : decr, std::to_string(detents));
    }
    RunDeferred();
    CheckHoldToLock(static_cast<long>(std::time(nullptr)));
    CheckSDCard();
    UpdateMessages(std::chrono::steady_clock::now());
}

void GUI::CheckHoldToLock(long nowSeconds)
{
    if (!NM || !EVENTS || EVENTS->CurrentPage() != "MAIN")
        return;
    for (const std::string& name : NM->ReturnActiveNodes()) {
        Node* n = NM->GetNode(name);
        if (!n)
            continue;
        const long start = n->startTime.load();  // the release may clear it meanwhile
        if (start <= 0)
            continue;
        if (n->lock.load() == 0 && nowSeconds - start > 1) {
            n->lock = 1;
            n->selected = 0;
            n->startTime = 0;
        }
    }
}

void GUI::CheckSDCard()
{
    PanelHardware* hw = HW;
    if (!hw || hw->sdCardChanged.load() == 0)
        return;
    hw->sdCardChanged = 0;
    if (hw->sdCardExists.load() == 1) {
        // Inserted: once, until the user restarts; a cancelled question is not asked again.
        if (hw->sdCardResetCancelled.load() == 0) {
            hw->sdCardExists = 0;
            hw->sdCardResetCancelled = 1;
            AskQuestion({"SDCard Inserted, restart", "required to rebuild files,", "cancel will keep saving",
                         "disabled."},
                        "Restart", "SDCARD_Inserted_Rst_Callback", "Cancel", "");
        }
    } else {
        AddMessage("warning", {"SDCard Removed!"});
    }
}

// ------------------------------------------------------------------------ messages

double GUI::MessageSeconds(const std::string& kind)
{
    if (kind == "warning")
        return 2.0;
    if (kind == "wait")
        return 3600.0;
    return 1.0;
}

void GUI::AddMessage(const std::string& kind, const std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    messageQueue.push_back(GUIMessage{lines, kind});
    pleaseWaitState = 0;
}

bool GUI::UpdateMessages(std::chrono::steady_clock::time_point now, GUIMessage* shown)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    if (messageShown && !messageQueue.empty()) {
        const GUIMessage& cur = messageQueue.front();
        double elapsed = std::chrono::duration<double>(now - messageSince).count();
        bool done = elapsed >= MessageSeconds(cur.kind) || (cur.kind == "wait" && messageClosed);
        if (done) {
            messageQueue.pop_front();
            messageShown = false;
        }
    }
    if (!messageShown && !messageQueue.empty()) {
        messageShown = true;
        messageClosed = false;
        messageSince = now;
    }
    if (messageShown && shown)
        *shown = messageQueue.front();
    return messageShown;
}

void GUI::CloseWaitMessage()
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    if (messageShown && !messageQueue.empty() && messageQueue.front().kind == "wait") {
        messageClosed = true;
        return;
    }
    // Closed before it came up: it is dropped from the queue.
    for (auto it = messageQueue.begin(); it != messageQueue.end(); ++it) {
        if (messageShown && it == messageQueue.begin())
            continue;
        if (it->kind == "wait") {
            messageQueue.erase(it);
            return;
        }
    }
}

size_t GUI::PendingMessages()
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    return messageQueue.size();
}

// ------------------------------------------------------------------------ questions

void GUI::AskQuestion(const std::vector<std::string>& lines, const std::string& answerA, const std::string& callbackA,
                      const std::string& answerB, const std::string& callbackB, const std::string& answerC,
                      const std::string& callbackC)
{
    {
        std::lock_guard<std::mutex> lock(QUESTION_MTX);
        currentQuestionLines = lines;
        currentQuestionAnswers[0] = answerA;
        currentQuestionAnswers[1] = answerB;
        currentQuestionAnswers[2] = answerC;
        currentQuestionCallbackA = callbackA;
        currentQuestionCallbackB = callbackB;
        currentQuestionCallbackC = callbackC;
    }
    currentQuestionActive = 1;
}

GUIQuestionCallbacks GUI::QuestionCallbacks() const
{
    std::lock_guard<std::mutex> lock(QUESTION_MTX);
    return GUIQuestionCallbacks{currentQuestionCallbackA, currentQuestionCallbackB, currentQuestionCallbackC};
}

// ------------------------------------------------------------------------ soft keys and pages

// Four soft keys further into the current page's entries, back to the first four after the last.
static void NextFourEntries(std::atomic<int>& offset, EventSystem* events)
{
    int count = events ? events->MenuEntryCount(events->CurrentPage()) : 0;
    int next = offset + 4;
    offset = next < count ? next : 0;
}

void GUI::IncrementMenu()
{
    NextFourEntries(menu_offset, EVENTS);
}

void GUI::NextMainMenuPage()
{
    NextFourEntries(main_menu_offset, EVENTS);
}

void GUI::EnterPage(const std::string& page)
{
    auto enc = pageEncoders.find(page);
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        if (enc != pageEncoders.end()) {
            EVENTS->incrEncoder = enc->second.first;
            EVENTS->decrEncoder = enc->second.second;
        } else if (page == "MAIN") {
            EVENTS->incrEncoder = "NM_Next_NodeSet";
            EVENTS->decrEncoder = "NM_Prev_NodeSet";
        }
    }
    menu_selections = EVENTS->MenuEntries(page);
    menu_offset = 0;
}

void GUI::PushPage(const std::string& page, const std::string& incr, const std::string& decr)
{
    if (!EVENTS)
        return;
    pageEncoders[page] = {incr, decr};
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->state.push_back(page);
    }
    EnterPage(page);
}

void GUI::PopPage()
{
    if (!EVENTS)
        return;
    std::string page;
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        if (EVENTS->state.size() > 1)
            EVENTS->state.pop_back();
        page = EVENTS->state.back();
    }
    EnterPage(page);
}

void GUI::ExitToMain()
{
    if (!EVENTS)
        return;
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->state.assign(1, "MAIN");
    }
    EnterPage("MAIN");
}

void GUI::Init()
{
    if (!EVENTS)
        return;
    EVENTS->AddFunc("Main_ExitTo", [this] { ExitToMain(); }, 1);
    EVENTS->AddFunc("SDCARD_Inserted_Rst_Callback", [this] { EVENTS->ExitForRestart(); }, 1);
}

// ------------------------------------------------------------------------ names

std::string GUI::GenMidiNoteName(int note)
{
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    int n = note < 0 ? 0 : note;
    return std::string(names[n % 12]) + std::to_string(n / 12 - 2);
}

std::string GUI::GenKeyboardKeyName(int code)
{
    switch (code) {
    case -1: return std::string();
    case 8: return "BS";
    case 9: return "TAB";
    case 10: return "NL";
    case 13: return "CR";
    case 27: return "ESC";
    case 252: return "DWN";
    case 253: return "RGT";
    case 254: return "LFT";
    case 255: return "UP";
    default: return std::string(1, static_cast<char>(code));
    }
}
