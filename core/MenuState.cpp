/*
 * Hands work and news between the engine's threads and the menu. Deferred calls and encoder turns
 * are counted as they arrive and again as the frame pump takes them; PublishShown turns the second
 * counts into what is shown, and WaitInputShown sleeps until that reaches a mark from
 * CurrentInput. Messages wait in a queue until TakeNextMessage hands them out and InvokeMessage
 * puts one on show. Queued calls and jobs are moved out under their lock and run without it, so
 * they may queue more.
 */
#include "core/MenuState.h"

#include <algorithm>
#include <utility>

#include "core/EventSystem.h"

// The member hides the global of the same name, hence the `::`.
MenuState::MenuState() : EVENTS(&::EVENTS)
{
}

// ------------------------------------------------------------------------ deferred calls

void MenuState::PushDeferred(std::function<void()> call)
{
    {
        // The push and its count share one lock, so a mark from CurrentInput covers exactly the
        // calls queued before it.
        std::lock_guard<std::mutex> lock(GUI_SYNC_MTX);
        guiSyncQueue[guiSyncQueuePtr].push_back(std::move(call));
        ++deferredQueued;
    }
    ScreenChanged();
}

int MenuState::RunDeferred()
{
    int ran = 0;
    std::deque<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(GUI_SYNC_MTX);
        // With two calls in queue 0, the pointer goes to 1 and queue 0 is taken. What those calls
        // push lands in queue 1 and waits for the next frame. An empty receiving queue leaves the
        // pointer alone.
        if (!guiSyncQueue[guiSyncQueuePtr].empty())
            guiSyncQueuePtr ^= 1;
        // The queue that no longer receives is taken whole, so calls never run under the lock.
        run.swap(guiSyncQueue[guiSyncQueuePtr ^ 1]);
    }
    while (!run.empty()) {
        std::function<void()> call = std::move(run.front());
        run.pop_front();
        // An empty function is skipped, since calling it would throw, but it is still counted
        // below: deferredDone must catch up with deferredQueued or marks would never be shown.
        if (call)
            call();
        AfterDeferredCall();
        ++deferredDone;
        ++ran;
    }
    return ran;
}

// ------------------------------------------------------------------------ encoder

void MenuState::AddDetents(int detents)
{
    // The count first: a pump that sees this change counted also finds its detents.
    enc0Position.fetch_add(detents);
    // Counts calls, not detents: a +1 followed by a -1 leaves the position at 0 but still moves
    // the mark on by two.
    ++detentChanges;
    ScreenChanged();
}

int MenuState::TakeDetents()
{
    std::lock_guard<std::mutex> lock(DETENT_HOLD_MTX);
    // While held, detentsTaken stays as it was too, so no pass claims to have shown the turn.
    if (detentsHeld > 0)
        return 0;
    // Read before the exchange: a turn that lands between the two lines is taken now but credited
    // by a later take. The other way round, a turn still waiting could be reported as shown.
    const uint64_t counted = detentChanges.load();
    const int detents = enc0Position.exchange(0);
    detentsTaken = counted;
    return detents;
}

void MenuState::HoldDetents(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(DETENT_HOLD_MTX);
        // A count rather than a flag, so holds may overlap; each true needs its own false.
        detentsHeld += hold ? 1 : -1;
    }
    if (!hold)
        ScreenChanged();  // the pump takes the turn now
}

// ------------------------------------------------------------------------ what the menu shows

MenuState::InputMark MenuState::CurrentInput()
{
    InputMark mark;
    mark.detents = detentChanges.load();
    // deferredQueued is a plain integer and needs the lock; detentChanges is atomic.
    std::lock_guard<std::mutex> lock(GUI_SYNC_MTX);
    mark.deferred = deferredQueued;
    return mark;
}

bool MenuState::InputShown(const InputMark& mark) const
{
    // Both counts only grow, so a mark once shown stays shown. A mark of 3 calls and 5 turns is
    // covered by 4 and 5, but not by 4 and 4.
    return shownDeferred.load() >= mark.deferred && shownDetents.load() >= mark.detents;
}

bool MenuState::WaitInputShown(const InputMark& mark, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(SHOWN_MTX);
    // Returns at once when the mark is already shown. The condition is checked again after each
    // wake-up and at the deadline, so a stray wake-up does not count as shown.
    return shownSignal.wait_until(lock, deadline, [&] { return InputShown(mark); });
}

void MenuState::PublishShown(const InputMark& covered)
{
    {
        // The fields are atomic, yet the lock is needed: without it a waiter could find the mark
        // not shown, miss the signal sent just then, and sleep on to its deadline.
        std::lock_guard<std::mutex> lock(SHOWN_MTX);
        // Only ever raised, so an older mark cannot take back what was already shown.
        if (covered.deferred > shownDeferred.load())
            shownDeferred = covered.deferred;
        if (covered.detents > shownDetents.load())
            shownDetents = covered.detents;
    }
    shownSignal.notify_all();
}

// ------------------------------------------------------------------------ process queue

void MenuState::PushProcess(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(PROCESS_MTX);
    processQueue.push_back(std::move(job));
}

void MenuState::Process()
{
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard<std::mutex> lock(PROCESS_MTX);
        // A job that calls PushProcess fills the emptied queue and runs at the next Process, so
        // one pass cannot go on forever.
        jobs.swap(processQueue);
    }
    for (auto& job : jobs)
        if (job)
            job();
}

// ------------------------------------------------------------------------ frame times

void MenuState::SetFrameTime(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point last)
{
    // Both times change under one lock, so a reader gets two that belong to the same frame.
    std::lock_guard<std::mutex> lock(FRAME_TIME_MTX);
    frameNow = now;
    frameLast = last;
}

void MenuState::GetFrameTime(std::chrono::system_clock::time_point& now, std::chrono::system_clock::time_point& last) const
{
    std::lock_guard<std::mutex> lock(FRAME_TIME_MTX);
    now = frameNow;
    last = frameLast;
}

// ------------------------------------------------------------------------ messages

std::chrono::system_clock::time_point MenuState::Now() const
{
    return clock ? clock() : std::chrono::system_clock::now();
}

double MenuState::MessageSeconds(const std::string& kind)
{
    if (kind == "warning")
        return 2.0;
    if (kind == "wait")
        return 3600.0;
    return 1.0;
}

namespace {

bool SameTitle(const GUIMessage& m, const std::vector<std::string>& lines, const std::string& kind)
{
    if (m.kind != kind || m.lines.empty() || lines.empty())
        return false;
    // {"Load failed", "a"} and {"Load failed", "b"} match by title; {"", "a"} and {"", "b"} do
    // not.
    return lines[0].empty() ? m.lines == lines : m.lines[0] == lines[0];
}

// The lines as shown: with the count of the messages merged into it.
GUIMessage AsShown(const GUIMessage& m)
{
    // Works on a copy, so the queued message keeps its own lines for SameTitle and its count can
    // still grow. With `more` at 2 the last line reads "… and 2 more".
    GUIMessage out = m;
    if (m.more > 0)
        out.lines.push_back("\u2026 and " + std::to_string(m.more) + " more");
    return out;
}

}  // namespace

int MenuState::QueueMessage(const std::vector<std::string>& lines, const std::string& kind)
{
    pleaseWaitState = 0;
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    // Counts from 1, which leaves 0 free to mean "no handle" in InvokeMessage. A merged message
    // uses up a number that nobody receives.
    const int handle = ++lastMessageHandle;
    if (kind != "wait") {
        size_t waiting = 0;
        GUIMessage* newest = nullptr;
        for (GUIMessage& m : messageQueue) {
            if (m.kind == "wait")
                continue;
            if (SameTitle(m, lines, kind)) {
                ++m.more;
                ScreenChanged();
                // The caller gets the handle of the message already waiting, not a new one.
                return m.handle;
            }
            ++waiting;
            newest = &m;
        }
        // With eight waiting, a ninth with a new title only raises the newest one's count; its own
        // lines are not kept.
        if (waiting >= kMaxWaitingMessages && newest) {
            ++newest->more;
            ScreenChanged();
            return newest->handle;
        }
    }
    messageQueue.push_back(GUIMessage{lines, kind, handle});
    ScreenChanged();
    return handle;
}

bool MenuState::MessagesWaiting()
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    return !messageQueue.empty();
}

void MenuState::CloseMessage(int handle)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    // Only the flag is cleared here; EndCurrentMessage also resets the handle.
    if (currentMsgHandle == handle) {
        currentMsgActive = 0;
        ScreenChanged();
        return;
    }
    // Closed before its turn: the work it announced is already done.
    for (auto it = messageQueue.begin(); it != messageQueue.end(); ++it)
        if (it->handle == handle) {
            messageQueue.erase(it);
            return;
        }
}

int MenuState::InvokeMessage(const std::vector<std::string>& lines, const std::string& kind, int handle)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    // A message from the queue keeps its handle here, so its owner can still close it with
    // CloseMessage.
    if (handle == 0)
        handle = ++lastMessageHandle;
    currentMsgText = lines;
    currentMsgType = kind;
    currentMsgHandle = handle;
    // A warning invoked at 12:00:00 ends at 12:00:02. The cast is needed because fractional
    // seconds do not convert to the clock's whole ticks by themselves.
    currentMsgTimeout = Now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(MessageSeconds(kind)));
    currentMsgActive = 1;
    ScreenChanged();
    return handle;
}

bool MenuState::CurrentMessage(std::vector<std::string>& lines, std::chrono::system_clock::time_point& timeout)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    // The end time is not checked: a message past it is still reported until something ends it. On
    // false the outputs stay untouched.
    if (!currentMsgActive)
        return false;
    lines = currentMsgText;
    timeout = currentMsgTimeout;
    return true;
}

void MenuState::EndCurrentMessage()
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    currentMsgActive = 0;
    currentMsgHandle = 0;
}

bool MenuState::TakeNextMessage(GUIMessage& next)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    if (messageQueue.empty())
        return false;
    // Once off the queue, a message takes no more merges; the next one with its title queues anew.
    next = AsShown(messageQueue.front());
    messageQueue.pop_front();
    return true;
}

std::vector<GUIMessage> MenuState::QueuedMessages()
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    std::vector<GUIMessage> out;
    for (const GUIMessage& m : messageQueue)
        out.push_back(AsShown(m));
    return out;
}

bool MenuState::ShownMessage(GUIMessage* shown)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    if (!currentMsgActive)
        return false;
    // A null `shown` just asks whether a message is on show.
    if (shown)
        *shown = GUIMessage{currentMsgText, currentMsgType, currentMsgHandle};
    return true;
}

void MenuState::DropQueuedMessages(const std::function<bool(const GUIMessage&)>& stale)
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    // `stale` runs under MESSAGE_SYNC_MTX, which is not recursive, so it must not call any message
    // method. It sees the lines without the "more" line.
    messageQueue.erase(std::remove_if(messageQueue.begin(), messageQueue.end(), stale), messageQueue.end());
}

void MenuState::ClearMessages()
{
    std::lock_guard<std::mutex> lock(MESSAGE_SYNC_MTX);
    // lastMessageHandle runs on, so a handle from before the clearing cannot match a later
    // message.
    messageQueue.clear();
    currentMsgActive = 0;
    currentMsgHandle = 0;
}

// ------------------------------------------------------------------------ questions

void MenuState::InvokeQuestion(const std::vector<std::string>& lines, const std::string& labelA,
                               const std::string& labelB, const std::string& callbackA)
{
    // The empty strings stand for the third label and the second answer's function.
    InvokeQuestion(lines, labelA, labelB, std::string(), callbackA, std::string());
}

void MenuState::InvokeQuestion(const std::vector<std::string>& lines, const std::string& labelA,
                               const std::string& labelB, const std::string& labelC, const std::string& callbackA,
                               const std::string& callbackB)
{
    // Called before QUESTION_MTX is taken, so the message and question locks are never nested.
    EndCurrentMessage();  // a question ends the message on show
    {
        std::lock_guard<std::mutex> lock(QUESTION_MTX);
        currentQuestionLines = lines;
        currentQuestionAnswers[0] = labelA;
        currentQuestionAnswers[1] = labelB;
        currentQuestionAnswers[2] = labelC;
        currentQuestionCallbackA = callbackA;
        currentQuestionCallbackB = callbackB;
        currentQuestionCallbackC.clear();
    }
    currentQuestionActive = 1;
    ScreenChanged();
}

GUIQuestionCallbacks MenuState::QuestionCallbacks() const
{
    // Copies all three names under one lock, so they belong to the same question.
    std::lock_guard<std::mutex> lock(QUESTION_MTX);
    return GUIQuestionCallbacks{currentQuestionCallbackA, currentQuestionCallbackB, currentQuestionCallbackC};
}

// ------------------------------------------------------------------------ soft-key paging

// Four soft keys further into the current page's entries, back to the first four after the last.
static void NextFourEntries(std::atomic<int>& offset, EventSystem* events)
{
    // With 10 entries the offset goes 0, 4, 8 and back to 0, as 12 is past the end. Without an
    // event system the count is 0 and the offset returns to 0.
    int count = events ? events->MenuEntryCount(events->CurrentPage()) : 0;
    int next = offset + 4;
    offset = next < count ? next : 0;
}

void MenuState::IncrementMenu()
{
    NextFourEntries(menu_offset, EVENTS);
}

void MenuState::NextMainMenuPage()
{
    NextFourEntries(main_menu_offset, EVENTS);
}

// ------------------------------------------------------------------------ names

std::string MenuState::GenMidiNoteName(int note)
{
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Negative notes count as 0, which gives "C-2"; 60 gives "C3" and 127 gives "G8".
    int n = note < 0 ? 0 : note;
    return std::string(names[n % 12]) + std::to_string(n / 12 - 2);
}

std::string MenuState::GenKeyboardKeyName(int code)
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

// ------------------------------------------------------------------------ the live menu

namespace {

std::atomic<MenuState*>& Linked()
{
    // Made on first use, so a global object can link itself while it is being built, whatever the
    // order of the globals.
    static std::atomic<MenuState*> linked{nullptr};
    return linked;
}

}  // namespace

MenuState& Menu()
{
    if (MenuState* m = Linked().load())
        return *m;
    // Built on the first call that finds no menu linked, and kept until exit. What was queued in
    // it is not moved over when a menu is linked later.
    static MenuState plain;
    return plain;
}

MenuState* LinkedMenu()
{
    return Linked().load();
}

void LinkMenu(MenuState* menu)
{
    // Stores the pointer without owning it: the object must outlive its link.
    Linked().store(menu);
}
