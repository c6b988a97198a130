#include "app/WorkerThreads.h"

#include "core/EventSystem.h"
#include "app/MainLoop.h"
#include "graph/NodeMaster.h"
#include "core/Utils.h"
#include "hardware/EncoderDecoder.h"
#include "hardware/PanelHardware.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Threads.h"
#include "platform/sim/SimPlatform.h"
#include "ui/GUI.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>
#include <unistd.h>

EncoderDecoder encoder;  // checkCV only

std::function<void(int)> shutdownExit = [](int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
};

std::function<void()> pollInputDevices;
std::function<void()> pollUSB;

namespace {

// Adds the running thread's name to threadList for its lifetime.
class ThreadListEntry {
public:
    explicit ThreadListEntry(const char* name) : name(name)
    {
        std::lock_guard<std::mutex> lock(THREAD_SYNC_MTX);
        threadList.push_back(name);
    }
    ~ThreadListEntry()
    {
        std::lock_guard<std::mutex> lock(THREAD_SYNC_MTX);
        auto it = std::find(threadList.begin(), threadList.end(), name);
        if (it != threadList.end())
            threadList.erase(it);
    }
    ThreadListEntry(const ThreadListEntry&) = delete;
    ThreadListEntry& operator=(const ThreadListEntry&) = delete;

private:
    std::string name;
};

struct Worker {
    const char* name;
    void (*body)();
    std::thread thread;
    std::atomic<bool> finished{true};
};

Worker workers[5] = {
    {"checkAudio", checkAudio, {}, {}},
    {"checkPanel", checkPanel, {}, {}},
    {"checkCV", checkCV, {}, {}},
    {"threadUIDisplay", threadUIDisplay, {}, {}},
    {"threadUILCD", threadUILCD, {}, {}},
};

// Start and join of the thread handles (main thread only, but tests may use other threads).
std::mutex workersMutex;

bool Running()
{
    return threadRun.load() != 0;
}

void JoinFinishedWorkers()
{
    std::lock_guard<std::mutex> lock(workersMutex);
    for (Worker& w : workers)
        if (w.thread.joinable() && w.finished)
            w.thread.join();
}

} // namespace

void PollSDCard()
{
    if (!HW)
        return;
    const int wasChanged = HW->sdCardChanged.load();
    PollCardPresence(HW->sdCardExists, HW->sdCardChanged);
    if (HW->sdCardChanged.load() != wasChanged)
        G.ScreenChanged();  // the menu reacts to the card
}

// ------------------------------------------------------------------------------ encoder

int EncoderStep(int pin1, int pin2)
{
    const int detent = encoder.Step(pin1, pin2);
    if (detent != 0)
        G.AddDetents(detent);  // the frame pump takes the count with an exchange
    return detent;
}

void ResetEncoderState()
{
    encoder.Reset();
}

// ------------------------------------------------------------------------------ workers

void checkAudio()
{
    ThreadListEntry entry("checkAudio");
    // A refused priority is not an error: the thread runs on unchanged.
    if (piHiPri(1) != 0)
        printd("checkAudio: priority not raised\n");
    while (Running()) {
        if (HW)
            HW->ThreadLoop();
        else
            delay(20);
    }
}

void checkPanel()
{
    ThreadListEntry entry("checkPanel");
    if (HW)
        HW->scanThreadRunning = true;
    while (Running()) {
        if (HW)
            HW->ScanPanel();
        delay(10);
    }
    if (HW)
        HW->scanThreadRunning = false;
}

void checkCV()
{
    ThreadListEntry entry("checkCV");
    ResetEncoderState();
    if (HW)
        HW->encoderThreadRunning = true;
    // One pass a millisecond while anything moves: every converter channel is read a thousand
    // times a second (the smoothing's sixteen readings span 16 ms), keyboards and MIDI wait at
    // most that long, and the encoder pins are sampled far faster than a hand turns them
    // (every quadrature step is held for several milliseconds). After a second without an
    // encoder edge or a moving input the passes come every 2 ms, which still catches the
    // first step of a turn; the thread then costs half as much while the instrument rests.
    // An unpaced loop would keep a core busy on the converter's bus for nothing.
    using Clock = std::chrono::steady_clock;
    constexpr auto kBusyPass = std::chrono::microseconds(1000);
    constexpr auto kRestingPass = std::chrono::microseconds(2000);
    constexpr auto kStayBusy = std::chrono::seconds(1);
    auto next = Clock::now();
    auto busyUntil = next + kStayBusy;
    int lastPins = -1;
    while (Running()) {
        bool moved = HW && HW->ReadADC_CV();
        // Keyboards and MIDI (EventSystem::Process once the device half exists).
        if (pollInputDevices)
            pollInputDevices();
        const int a = digitalRead(PIN_ENC_A);
        const int b = digitalRead(PIN_ENC_B);
        EncoderStep(a, b);
        moved = moved || (a << 1 | b) != lastPins;
        lastPins = a << 1 | b;

        const auto now = Clock::now();
        if (moved)
            busyUntil = now + kStayBusy;
        next += now < busyUntil ? kBusyPass : kRestingPass;
        if (next < now)
            next = now;  // a late pass is not made up for with a burst
        else
            std::this_thread::sleep_until(next);
    }
    if (HW)
        HW->encoderThreadRunning = false;
}

void threadUIDisplay()
{
    ThreadListEntry entry("threadUIDisplay");
    while (Running()) {
        // Without a drawing surface the menu still runs its deferred calls, at a gentle pace.
        if (!G.Render())
            delay(10);
    }
}

// Waits for the tearing signal's rising edge, which starts a panel frame; false when the
// program ends first. The line is polled every 100 us (a frame is about 16 ms), and only
// while a finished menu frame waits to be sent.
bool WaitForTearEdge()
{
    int last_tear = digitalRead(LCD_PIN_TEAR);
    for (;;) {
        const int tear = digitalRead(LCD_PIN_TEAR);
        if (tear == HIGH && last_tear == LOW)
            return true;
        last_tear = tear;
        if (!Running())
            return false;
        delayMicroseconds(100);
    }
}

void threadUILCD()
{
    ThreadListEntry entry("threadUILCD");
    // USB hot-plug and the card's presence are looked at as often as every 21st frame of a
    // busy panel (60 frames a second), also while the menu draws nothing.
    constexpr auto kPollEvery = std::chrono::milliseconds(350);
    auto lastPoll = std::chrono::steady_clock::now();
    while (Running()) {
        // Sleeps until the frame pump has finished a frame, so an idle menu costs nothing here.
        if (HW) {
            if (HW->WaitForLCDFrame(kPollEvery)) {
                if (!WaitForTearEdge())
                    return;
                HW->LCDRender();
            }
        } else {
            delay(20);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPoll >= kPollEvery) {
            lastPoll = now;
            if (pollUSB)
                pollUSB();
            // The simulator's card model runs the look itself, never between one frame's card
            // actions, and logs it.
            SimPlatform* sim = SimPlatformOrNull();
            if (!sim || !sim->RunSlotLook())
                PollSDCard();
        }
    }
}

// ------------------------------------------------------------------------------ start and shutdown

void LinkMenuToWorkers()
{
    G.runFlag = &threadRun;
    G.paceFrames = true;
    G.lcdSink = [](cairo_t* c, const uint8_t* px) {
        if (HW)
            HW->TranslateCairoIntoLCDBuffer(c, px);
        else
            cairo_restore(c);
    };
}

void ShowMenuOnLCD()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    G.WaitInputShown(G.CurrentInput(), deadline);
    if (!HW)
        return;
    // One frame may wait in the pool and one be in the drawing: the third begins afterwards.
    const long target = HW->lcd.framesSent.load() + 3;
    while (HW->lcd.framesSent.load() < target && std::chrono::steady_clock::now() < deadline) {
        G.ScreenChanged();  // an unchanged menu draws no frame by itself
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int StartWorkerThreads()
{
    JoinFinishedWorkers();
    std::lock_guard<std::mutex> lock(workersMutex);
    threadRun = 1;
    if (HW)
        HW->captureStopped = false;
    int started = 0;
    for (Worker& w : workers) {
        if (w.thread.joinable()) {
            LogWarning("the worker thread %s is still running; not started again", w.name);
            continue;
        }
        w.finished = false;
        try {
            Worker* self = &w;
            w.thread = std::thread([self]() {
                pthread_setname_np(pthread_self(), std::string(self->name).substr(0, 15).c_str());
                self->body();
                self->finished = true;
            });
            ++started;
        } catch (const std::system_error& e) {
            w.finished = true;
            LogWarning("could not start the worker thread %s: %s", w.name, e.what());
        }
    }
    return started;
}

std::vector<std::string> RunningThreads()
{
    std::lock_guard<std::mutex> lock(THREAD_SYNC_MTX);
    return threadList;
}

bool WorkersAlive()
{
    for (const Worker& w : workers)
        if (!w.finished)
            return true;
    return false;
}

namespace {

void RunExitActions(int code)
{
    if (code != 999)
        return;
    Platform& p = PLATFORM();
    p.Sync();
    p.SetTVMode("PAL 4:3");
    p.SetTVMode("NTSC 4:3");
    p.Reboot();
}

} // namespace

int ShutdownWorkerThreads(int code, int timeoutMs)
{
    threadRun = 0;
    // Wake whatever waits in the LCD pool and end a capture read, so every worker reaches its
    // loop test.
    if (HW) {
        HW->lcd.ReleaseWaiters();
        HW->StopCapture();
    }

    const auto start = std::chrono::steady_clock::now();
    while (WorkersAlive()) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= timeoutMs) {
            std::string names;
            for (const Worker& w : workers) {
                if (!w.finished) {
                    if (!names.empty())
                        names += ", ";
                    names += w.name;
                }
            }
            LogError("the worker threads %s did not end within %d ms; exiting with status %d", names.c_str(),
                     timeoutMs, code);
            RunExitActions(code);
            shutdownExit(code);
            return code;
        }
        if (HW)
            HW->lcd.ReleaseWaiters();
        delay(1);
    }
    JoinFinishedWorkers();

    if (HW) {
        HW->lcd.ClearBuffers();
        HW->LCDRender(0);
    }
    RunExitActions(code);
    return code;
}
