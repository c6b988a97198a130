// Keyboards, MIDI inputs and USB hot-plug through the simulated devices and the real device
// code: MIDI byte streams into the ring, the CC table and the held-note table; the "amidi -l"
// listing; shift, caps lock and text entry; rebuilds on hot-plug events; device failures; and
// hot-plug while the poller runs (also run under ThreadSanitizer).
#include "core/EventSystem.h"
#include "hardware/MidiParser.h"
#include "hardware/UsbInput.h"
#include "hardware/sim/SimInputDevices.h"
#include "platform/Log.h"
#include "platform/SimScript.h"
#include "support/SimPanelTest.h"
#include "support/TempDir.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

// A ring event cut down to the three fields the cases compare; Ring() checks the type and data3
// fields itself.
struct Note {
    int channel, note, velocity;
    bool operator==(const Note& o) const { return channel == o.channel && note == o.note && velocity == o.velocity; }
};

// SetUp leaves a started UsbInput with one simulated MIDI port and one keyboard. Nothing is polled
// in the background: a test calls Process, PollUSB or KeyEvents itself, or starts its own threads
// to do so.
class UsbInputTest : public ::testing::Test {
protected:
    TempDir dir;
    EventSystem ev;
    GUI gui;
    std::unique_ptr<UsbInput> usb;
    // Borrowed from usb, which owns the object, so it must not be used after TearDown resets usb.
    SimInputDevices* sim = nullptr;

    void SetUp() override
    {
        dir.PointPaths();
        RESET_SIM_PLATFORM();
        SIMSCRIPT().Clear();
        ev.G = &gui;
        // Both channel settings start at 0, which accepts every channel. A failed ASSERT in SetUp
        // makes gtest skip the test body, so the bodies can use usb and sim unchecked.
        ASSERT_TRUE(ev.LoadSystemSettings(dir.Write("settings.xml", R"(<section name="MIDI">
  <item name="MIDIG" type="INT" default="0" min="0" max="16"/>
  <item name="MIDIC" type="INT" default="0" min="0" max="16"/>
</section>)")));
        usb = std::make_unique<UsbInput>(ev);
        ASSERT_TRUE(usb->sim);
        sim = usb->sim.get();
        ASSERT_EQ(usb->InitUSBScan(), "");
    }
    void TearDown() override { usb.reset(); }

    // Empties the ring as it reads, so a second call in a test sees only what arrived since the
    // first.
    std::vector<Note> Ring()
    {
        std::vector<Note> out;
        while (auto e = ev.GetMidiWaitingData()) {
            // Note-offs also carry type 9, with their velocity forced to 0: the bytes 0x80 64 30
            // come out as {1, 64, 0}.
            EXPECT_EQ(e->type, 9);
            EXPECT_EQ(e->data3, 0);
            out.push_back({e->channel, e->data1, e->data2});
        }
        return out;
    }
    // Relies on pop() returning -1 for an empty queue, so -1 can never be a key code.
    std::vector<int> Drain(InputQueue& q)
    {
        std::vector<int> out;
        for (int v = q.pop(); v != -1; v = q.pop())
            out.push_back(v);
        return out;
    }
    // Drains the hot-plug events waiting in the model.
    void PollAll()
    {
        // The loop does not ask whether events are left; it counts on sixteen polls being enough
        // for what a test has queued.
        for (int i = 0; i < 16; ++i)
            usb->PollUSB();
    }
    // Hands all the pairs over in one KeyEvents call, as a single read of the keyboard. The
    // grouping matters, because shift is tracked per read. The values are those of Linux input
    // events: 1 press, 0 release, 2 repeat.
    void Keys(std::initializer_list<std::pair<int, int>> codeValue)
    {
        std::vector<input_event> read;
        for (auto [code, value] : codeValue) {
            input_event e{};
            e.type = EV_KEY;
            e.code = static_cast<uint16_t>(code);
            e.value = value;
            read.push_back(e);
        }
        usb->KeyEvents(read.data(), read.size());
    }
};

} // namespace

// Each case: the settings, the reads of one port (each a separate read of the poll) and what
// reaches the ring, the CC table and the held-note table.
TEST_F(UsbInputTest, MidiByteStreams)
{
    struct Case {
        const char* name;
        // 0 takes every channel, 1 to 16 just that one. With MIDIG 5, 0x90 (channel 1) and 0x94
        // (channel 5) both reach the ring, but only note 62 from channel 5 is held. With MIDIC 2,
        // 0xB1 keeps its CC 8 while 0xB0 loses its CC 7.
        int midig, midic;
        // No bytes are carried from one read to the next. In the split case 0x90 0x3C lacks its
        // velocity, and the 0x7F opening the next read is skipped as a stray, so only note 61 gets
        // through.
        std::vector<std::vector<uint8_t>> reads;
        std::vector<Note> ring;
        std::map<int, int> cc;
        // Maps note number to 1 for held or 0 for released. A released note keeps its entry, hence
        // {64, 0} and not an empty map.
        std::map<int, int> held;
    } cases[] = {
        {"note-on velocity 0 on channel 3", 0, 0, {{0x92, 0x3C, 0x00}}, {{3, 60, 0}}, {}, {{60, 1}}},
        {"note-on then note-off", 0, 0, {{0x90, 64, 100, 0x80, 64, 30}}, {{1, 64, 100}, {1, 64, 0}}, {}, {{64, 0}}},
        {"message split across two reads is dropped", 0, 0, {{0x90, 0x3C}, {0x7F, 0x90, 61, 5}}, {{1, 61, 5}}, {}, {{61, 1}}},
        {"a message cut by the end of the read is skipped", 0, 0, {{0x90, 60, 1, 0x80, 60}}, {{1, 60, 1}}, {}, {{60, 1}}},
        {"MIDIC 2 drops a CC on channel 1", 0, 2, {{0xB0, 7, 64, 0xB1, 8, 99}}, {}, {{8, 99}}, {}},
        {"two CCs of one number keep the last value", 0, 0, {{0xB0, 7, 1, 0xB0, 7, 2}}, {}, {{7, 2}}, {}},
        {"MIDIG limits held notes, not the ring", 5, 0, {{0x90, 60, 9, 0x94, 62, 9}}, {{1, 60, 9}, {5, 62, 9}}, {}, {{62, 1}}},
        {"other messages and running status are skipped", 0, 0, {{0xE0, 0, 64, 0xC0, 5, 60, 70}}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ev.SetSettingInt("MIDIG", c.midig);
        ev.SetSettingInt("MIDIC", c.midic);
        {
            // The held-note table outlives a case, so it is cleared by hand. The ring and the CC
            // table need no such step, since Ring() and TakeCCValues() empty them while checking
            // the case before.
            std::lock_guard<std::mutex> lock(ev.NOTE_MTX);
            ev.noteStatusTable.clear();
        }
        for (const auto& read : c.reads) {
            ASSERT_TRUE(sim->SendMidi(read));
            // One poll per read keeps the pieces apart; sending them all before a single poll
            // would no longer test the split message.
            usb->Process();
        }
        EXPECT_EQ(Ring(), c.ring);
        EXPECT_EQ(ev.TakeCCValues(), c.cc);
        std::lock_guard<std::mutex> lock(ev.NOTE_MTX);
        EXPECT_EQ(ev.noteStatusTable, c.held);
    }
    // The last note-on was 62 in the MIDIG case, and the final case sends no note to replace it.
    // 62 is two semitones above 60, so D3 means that note 60 is named C3.
    EXPECT_EQ(ev.DisplayText(ev.midiLastNoteText), "D3");
}

TEST_F(UsbInputTest, TheSimScriptMidiActionGoesThroughThePoll)
{
    // The leading number is the frame in which RunFrame performs the action. Frames 2 and 3
    // together hold one whole note-on, cut before its velocity.
    ASSERT_EQ(SIMSCRIPT().Parse("1 midi 92 3c 00\n2 midi 90 3c\n3 midi 7f\n"), 0);
    SIMSCRIPT().RunFrame(1);
    EXPECT_TRUE(Ring().empty()) << "nothing arrives before the poll reads the port";
    usb->Process();
    EXPECT_EQ(Ring(), (std::vector<Note>{{3, 60, 0}}));
    SIMSCRIPT().RunFrame(2);
    usb->Process();
    SIMSCRIPT().RunFrame(3);
    usb->Process();
    EXPECT_TRUE(Ring().empty()) << "each action is one read; the split message is dropped";
}

TEST_F(UsbInputTest, MidiListingAndPorts)
{
    struct Case {
        const char* line;
        bool input;
        const char* port;
        const char* name;
    } cases[] = {
        {"IO  hw:1,0,0  Test Synth", true, "hw:1,0,0", "Test Synth"},
        {"I   hw:2,0,1  Keys In\n", true, "hw:2,0,1", "Keys In"},
        {"O   hw:3,0,0  Out Only", false, "", ""},
        {"Dir Device    Name", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string port, name;
        EXPECT_EQ(UsbInput::ParseMidiListLine(c.line, port, name), c.input) << c.line;
        if (c.input) {
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(name, c.name);
        }
    }
    EXPECT_EQ(sim->PlugMidi("Test Synth"), "hw:2,0,0");
    ASSERT_EQ(usb->RebuildMidiDevices(), "");
    EXPECT_EQ(usb->MidiDeviceNames(), (std::vector<std::string>{"Sim MIDI", "Test Synth"}));
    // A rebuild that left the earlier port open would give 3 here: that one plus the two just
    // opened.
    EXPECT_EQ(sim->midiOpen.load(), 2) << "the rebuild closed the ports it had open";

    // A failed listing does not keep the old devices: the list ends up empty and both ports are
    // closed.
    sim->failMidiList = true;
    EXPECT_NE(usb->RebuildMidiDevices(), "");
    EXPECT_EQ(usb->MidiDeviceCount(), 0);
    EXPECT_EQ(sim->midiOpen.load(), 0);
}

TEST_F(UsbInputTest, ShiftCapsLockAndTextEntry)
{
    const int A = 30, Q = 16, ONE = 2, SHIFT = 42, CAPS = 58;
    // Outside text entry shift has no effect on the letter and queues nothing of its own, so the
    // result is a plain 'a' for the press and for the release.
    Keys({{SHIFT, 1}, {A, 1}, {A, 0}, {SHIFT, 0}});
    EXPECT_EQ(Drain(ev.queue_keyDown), (std::vector<int>{'a'}));
    EXPECT_EQ(Drain(ev.queue_keyUp), (std::vector<int>{'a'}));

    // From here on, presses go to the override list and neither ordinary queue gets anything. The
    // reads below add in turn "A", "q1", "Q", "A" and "a"; releases and the repeat of Q add
    // nothing.
    ev.KeyboardOverrideActive();
    Keys({{SHIFT, 1}, {A, 1}, {A, 0}, {SHIFT, 0}});
    Keys({{Q, 1}, {ONE, 1}});
    // Once shift is seen in a read, the rest of that read is shifted.
    Keys({{SHIFT, 1}, {SHIFT, 0}, {Q, 1}, {Q, 2}});
    // Caps lock toggles on its press only.
    Keys({{CAPS, 1}, {CAPS, 0}});
    Keys({{A, 1}});
    // The second caps press switches the lock off at once, so the A later in the same read is
    // already lower case.
    Keys({{CAPS, 1}, {A, 1}});
    EXPECT_TRUE(Drain(ev.queue_keyDown).empty());
    EXPECT_TRUE(Drain(ev.queue_keyUp).empty());
    {
        std::lock_guard<std::mutex> lock(ev.MTX_OKEY_PROT);
        EXPECT_EQ(std::string(ev.kOverrideKeyList.begin(), ev.kOverrideKeyList.end()), "Aq1QAa");
    }
    ev.KeyboardOverrideDisable();
    EXPECT_TRUE(ev.kOverrideKeyList.empty());
}

// The keyboard poll types while the menu switches text entry on and off and shows caps lock:
// once switching off has returned, no code typed for the editor is left or arrives later.
TEST_F(UsbInputTest, TextEntryEndsWithNoCodeLeftWhileThePollTypes)
{
    const int A = 30, CAPS = 58;
    std::atomic<bool> stop{false};
    // No ASSERT may stand between here and the join: returning with the thread still joinable
    // would end the whole test program.
    std::thread poll([&] {
        while (!stop) {
            Keys({{A, 1}, {A, 0}});
            Keys({{CAPS, 1}, {CAPS, 0}});
        }
    });
    int leftOver = 0;
    for (int i = 0; i < 300; ++i) {
        ev.KeyboardOverrideActive();
        // This pause lets the thread type into the editor's list; the one after switching off
        // gives a late code time to show up before the list is checked.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ev.KeyboardOverrideDisable();
        (void)ev.capsLock.load();  // as the CAPS mark reads it while the poll toggles it (TSan)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        std::lock_guard<std::mutex> lock(ev.MTX_OKEY_PROT);
        leftOver += !ev.kOverrideKeyList.empty();
    }
    stop = true;
    poll.join();
    EXPECT_EQ(leftOver, 0);
    // Strokes typed while text entry was off went to the ordinary queues. How many depends on
    // timing, so they are discarded unchecked.
    Drain(ev.queue_keyDown);
    Drain(ev.queue_keyUp);
}

TEST_F(UsbInputTest, KeyboardsReadWholeEventsThroughTheScan)
{
    ASSERT_EQ(usb->KeyboardDeviceCount(), 1);
    ASSERT_EQ(SIMSCRIPT().Parse("1 keyboard type Hi\n1 keyboard down 103\n"), 0);
    SIMSCRIPT().RunFrame(1);
    // More polls than one, so that the result does not hang on how many events a single poll
    // takes. Code 103 is pressed but not released, which is why 255 shows up only among the
    // key-downs.
    for (int i = 0; i < 12; ++i)
        usb->Process();
    EXPECT_EQ(Drain(ev.queue_keyDown), (std::vector<int>{'h', 'i', 255}));
    EXPECT_EQ(Drain(ev.queue_keyUp), (std::vector<int>{'h', 'i'}));
}

TEST_F(UsbInputTest, OnlyBindAndRemoveRebuildTheLists)
{
    // Uses up events left from start-up before the counters are read. The scan may have counted
    // rebuilds of its own, so the cases compare differences: 0 through the first four, then 1,
    // then 2.
    PollAll();
    const int midi = usb->midiRebuilds, kbd = usb->keyboardRebuilds;
    struct Case {
        const char* action;
        const char* devnode;
        int rebuilds;
    } cases[] = {
        {"add", "/dev/bus/usb/001/009", 0}, {"change", "/dev/bus/usb/001/009", 0}, {"unbind", "/dev/bus/usb/001/009", 0},
        {"bind", "", 0},  // no device node
        {"bind", "/dev/bus/usb/001/009", 1},  {"remove", "/dev/bus/usb/001/009", 1},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        sim->QueueUsbEvent(c.action, c.devnode);
        usb->PollUSB();
        expected += c.rebuilds;
        EXPECT_EQ(usb->midiRebuilds - midi, expected);
        EXPECT_EQ(usb->keyboardRebuilds - kbd, expected);
    }
}

TEST_F(UsbInputTest, ScriptedHotPlugOpensAndClosesDevices)
{
    ASSERT_EQ(SIMSCRIPT().Parse("1 usb add midi Test Synth\n1 usb add keyboard Other Keys\n"
                                "2 usb remove midi Sim MIDI\n2 usb remove keyboard Sim Keyboard\n"),
              0);
    SIMSCRIPT().RunFrame(1);
    PollAll();
    EXPECT_EQ(usb->MidiDeviceNames(), (std::vector<std::string>{"Sim MIDI", "Test Synth"}));
    EXPECT_EQ(usb->KeyboardDeviceCount(), 2);
    SIMSCRIPT().RunFrame(2);
    PollAll();
    EXPECT_EQ(usb->MidiDeviceNames(), (std::vector<std::string>{"Test Synth"}));
    EXPECT_EQ(usb->KeyboardDeviceCount(), 1);
    // The open counts matching the lists shows that the removed devices were really closed and not
    // merely dropped from the lists.
    EXPECT_EQ(sim->midiOpen.load(), 1);
    EXPECT_EQ(sim->keyboardOpen.load(), 1);

    ClearWarnings();
    // Each command is wrong in its own way: a device that is not plugged in, an unknown verb, a
    // key code that is not a number and a character that cannot be typed.
    EXPECT_NE(sim->Usb("remove midi Nobody"), "");
    EXPECT_NE(sim->Usb("plug midi X"), "");
    EXPECT_NE(sim->Keyboard({"down", "x"}, "down x"), "");
    EXPECT_NE(sim->Keyboard({"type", "a~"}, "type a~"), "");
}

TEST_F(UsbInputTest, KeyboardDiscoveryFailures)
{
    // Only "event-kbd" entries are keyboards; one that cannot be grabbed is not used.
    sim->PlugInput("usb-Some_Mouse-event-mouse");
    sim->PlugInput(SimInputDevices::KeyboardEntry("Busy Keys"));
    sim->ungrabbable.insert(SimInputDevices::KeyboardEntry("Busy Keys"));
    usb->RebuildKeyboardDevices();
    EXPECT_EQ(usb->KeyboardDeviceCount(), 1);
    // The keyboard that could not be grabbed must not stay open either, so just the original one
    // is counted.
    EXPECT_EQ(sim->keyboardOpen.load(), 1);

    ClearWarnings();
    sim->noInputFolder = true;
    usb->RebuildKeyboardDevices();
    EXPECT_EQ(usb->KeyboardDeviceCount(), 0);
    EXPECT_EQ(sim->keyboardOpen.load(), 0);
    EXPECT_NE(LastWarnings().find("couldn't open '/dev/input/by-id'"), std::string::npos);
}

// Does without the fixture, whose SetUp already runs a successful scan; the failure flags have to
// be set before InitUSBScan is called.
TEST(UsbInputStartTest, MidiListingOrMonitorFailureStopsStartUp)
{
    RESET_SIM_PLATFORM();
    EventSystem ev;
    for (int which = 0; which < 2; ++which) {
        // A fresh object for each pass, so the listing failure of the first is not still set when
        // the monitor failure is tried.
        UsbInput usb(ev);
        (which == 0 ? usb.sim->failMidiList : usb.sim->failMonitor) = true;
        EXPECT_NE(usb.InitUSBScan(), "") << which;
    }
}

TEST(MidiRingTest, AFullRingDropsTheOldestAndCountsIt)
{
    EventSystem ev;
    for (int i = 0; i < EventSystem::MIDI_RING_SIZE + 6; ++i)
        ev.PutMidiEvent(midiEvent{9, 1, static_cast<uint8_t>(i % 128), 1, 0});
    // The ring holds one event fewer than its size, so size + 6 events put in with none taken out
    // lose (size + 6) - (size - 1) = 7.
    EXPECT_EQ(ev.midiDropped.load(), 7);
    int n = 0;
    while (ev.GetMidiWaitingData())
        ++n;
    EXPECT_EQ(n, EventSystem::MIDI_RING_SIZE - 1);
}

// Devices come and go while the checkCV thread polls them and the main loop drains the
// queues: every event sent to a device that stays plugged in arrives, and nothing races.
TEST_F(UsbInputTest, HotPlugWhileThePollerRuns)
{
    std::atomic<bool> run{true};
    std::thread poller([&] {
        while (run)
            usb->Process();
    });
    std::thread lcd([&] {
        while (run)
            usb->PollUSB();
    });
    int notes = 0, keys = 0;
    for (int i = 0; i < 40; ++i) {
        // Even rounds add the extra devices and odd rounds remove them, so the lists are rebuilt
        // over and over while events are on their way to the devices that stay.
        sim->Usb(i % 2 ? "remove midi Extra" : "add midi Extra");
        sim->Usb(i % 2 ? "remove keyboard Extra" : "add keyboard Extra");
        sim->SendMidi({0x90, static_cast<uint8_t>(i), 1});
        sim->SendKey(30, 1);
        // Draining in every round keeps the ring from filling up; a full ring drops its oldest
        // events and the count would fall short.
        while (ev.GetMidiWaitingData())
            ++notes;
        while (ev.KeyDown() != -1)
            ++keys;
    }
    // Let the poller take what is still waiting: a signal, not a sleep.
    for (int spin = 0; (notes < 40 || keys < 40) && spin < 2000000; ++spin) {
        while (ev.GetMidiWaitingData())
            ++notes;
        while (ev.KeyDown() != -1)
            ++keys;
        std::this_thread::yield();
    }
    // Both threads must have ended before the fixture destroys usb, which they call without pause.
    run = false;
    poller.join();
    lcd.join();
    // Exact counts catch an event delivered twice across a rebuild as well as one that was lost.
    EXPECT_EQ(notes, 40);
    EXPECT_EQ(keys, 40);
}
