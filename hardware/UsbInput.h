// The device half of the event system: USB computer keyboards and USB MIDI inputs, found from
// "amidi -l" and /dev/input/by-id, followed through USB hot-plug, and read into the event
// system's key queues, text-entry list, MIDI ring and received-CC table.
//
// Threads and locks:
//   checkCV thread  Process (KeyScan, then PollForNewMidiData), in its loop.
//   LCD thread      PollUSB and the two rebuilds it triggers.
//   start-up        InitUSBScan, before the workers run.
// The MIDI list (midiDevices, midiBuffer, midiDeviceNames) is guarded by the event system's
// MTX_MIDI_PROT (rebuild against poll); the poll takes CC_MTX inside it, never the other way.
// The keyboard list (kb_fd) is guarded by MTX_KB_PROT, so a rebuild never closes a descriptor
// the scan is reading. Both are only ever taken alone otherwise.
#pragma once

#include "hardware/InputDeviceIO.h"

#include <linux/input.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EventSystem;
class SimInputDevices;

class UsbInput {
public:
    // Device calls go to `io`; without one, to the simulator's model on the simulated platform
    // and to the Linux devices otherwise.
    explicit UsbInput(EventSystem& events, std::shared_ptr<InputDeviceIO> io = nullptr);
    ~UsbInput();
    UsbInput(const UsbInput&) = delete;
    UsbInput& operator=(const UsbInput&) = delete;

    // The simulator's model when it is the one in use, else null.
    std::shared_ptr<SimInputDevices> sim;

    // Both device lists, then the hot-plug monitor. "" or why the program cannot run.
    std::string InitUSBScan();
    // One look at the hot-plug monitor, without waiting: a "bind" or "remove" of a device with
    // a device node rebuilds the MIDI list, then the keyboard list; other actions do nothing.
    void PollUSB();
    // One pass of the checkCV thread: keyboards, then MIDI.
    void Process();

    // Closes every MIDI input and opens each input port "amidi -l" lists. "" or, when the
    // listing cannot be made, the failure (no input is open then).
    std::string RebuildMidiDevices();
    void CloseMidiDevices();
    // Releases and closes every keyboard, then opens and grabs each "event-kbd" entry of
    // /dev/input/by-id.
    void RebuildKeyboardDevices();
    void KeyScan();
    void PollForNewMidiData();
    // One read's keyboard events, in order.
    void KeyEvents(const input_event* ev, size_t count);

    // One line of "amidi -l": true for an input port, with its port ("hw:1,0,0") and name.
    static bool ParseMidiListLine(const std::string& line, std::string& port, std::string& name);

    std::vector<std::string> MidiDeviceNames();
    int MidiDeviceCount();
    int KeyboardDeviceCount();
    // Rebuilds done so far (tests and the log).
    int midiRebuilds = 0, keyboardRebuilds = 0;

    static constexpr size_t kMidiReadBytes = 64;
    // Whole events of one keyboard read (at most 1024 bytes).
    static constexpr size_t kKeyEventsPerRead = 1024 / sizeof(input_event);

private:
    EventSystem& events;
    std::shared_ptr<InputDeviceIO> io;

    std::vector<int> midiDevices;
    std::vector<std::array<unsigned char, 100>> midiBuffer;
    std::vector<std::string> midiDeviceNames;

    std::mutex MTX_KB_PROT;
    std::vector<int> kb_fd;
};
