// The menu test rig: the real start-up on a temporary installation and card (two
// performances), headless GL, no worker threads. The test thread plays the main thread
// (Main: one main-loop pass, jobs and rendering included) and the display thread (Frame: one
// menu frame) in turn, so every case is deterministic. The menu's clock is a fake one that only
// Advance moves; every frame's text is recorded and its pixels kept.
//
// One rig per test program (the engine's objects are globals): MenuRig::Get() builds it on
// first use; Reset() puts the menu back on the root page between tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimPanelTest.h"  // every program that uses the rig draws: its font caches go at the end
#include "TempDir.h"
#include "ui/CairoDraw.h"

class Startup;
class MainLoop;

class MenuRig : public TextRecorder {
public:
    static MenuRig& Get();
    ~MenuRig() override;
    // Empty when the instrument started; otherwise why not.
    std::string error;

    void Reset();

    // ---- drive
    void Call(const std::string& command);     // a command string, as an event map runs it
    void Key(int key);                         // press and release, one main pass each
    // One edge, one main pass; menu frames first while the keys before it wait for theirs.
    void KeyHold(int key, bool down);
    void Turn(int detents);                    // encoder detents for the next frame
    void Gate(int gate, bool down);
    void Note(int note, bool on);
    void CC(int cc, int value);
    void Type(const std::string& keys);        // keyboard keys, press and release each
    // A sim keyboard action ("type Hi", "down 103") on the simulated USB keyboard, read
    // through the keyboard poll as the checkCV thread reads it.
    void Keyboard(const std::string& action);
    void Frame(int n = 1);                     // menu frames
    void Main(int n = 1);                      // main-loop passes
    void Process();                            // the main loop's process-queue step alone
    void Advance(std::chrono::milliseconds ms);
    void Preview(int mode);

    // ---- observe
    std::vector<std::string> Stack() const;
    std::string Encoder() const;               // "incr/decr"
    std::vector<std::string> SoftKeys() const; // labels of the four keys shown ("" for none)
    std::string Shown() const;                 // the message on show, lines joined by "|"
    std::vector<std::string> Question() const; // the question's lines while one is shown
    size_t Jobs() const;                       // jobs waiting for the main loop
    const std::vector<DrawnText>& Text() const { return lastText; }
    bool Drawn(const std::string& text) const; // drawn in the last frame
    // The last frame's pixel (x, y) as the image holds it: bytes blue, green, red, alpha.
    uint32_t Panel(int x, int y) const;
    std::string File(const std::string& relativeToCard) const;

    void Record(const DrawnText& t) override { frameText.push_back(t); }

    std::chrono::system_clock::time_point now;
    TempDir dir{"lumagen-menurig"};

private:
    MenuRig();
    std::unique_ptr<Startup> startup;
    std::unique_ptr<MainLoop> loop;
    std::vector<DrawnText> frameText, lastText;
    std::vector<uint8_t> lastPanel;
};
