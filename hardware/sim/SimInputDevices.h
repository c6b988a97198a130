// The simulator's USB input devices: in-memory MIDI ports and keyboards, and a queue of udev
// events, answering UsbInput's device calls. The sim script drives them; the real discovery,
// hot-plug poll, keyboard scan and MIDI parsing then read them.
//
//   midi <hex bytes>               the bytes arrive at the first plugged MIDI port as one
//                                  read (one USB packet): a message split over two actions
//                                  is split over two reads
//   keyboard down|up <code>        a Linux key code (30 = A, 42 = left shift) pressed or
//                                  released on the first plugged keyboard, followed by a
//                                  SYN_REPORT, as one read
//   keyboard type <text>           presses and releases the keys of the text (letters,
//                                  digits, space; upper case with left shift), one read each
//   usb add|remove midi <name>     plugs a MIDI interface in (port "hw:N,0,0" with the next
//                                  free card number, listed by "amidi -l" as "IO  hw:N,0,0  <name>")
//                                  or pulls it out; then the udev events "add" + "bind" or
//                                  "unbind" + "remove" with a device node
//   usb add|remove keyboard <name> likewise a keyboard: entry "usb-<name>-event-kbd" of
//                                  /dev/input/by-id (blanks become '_')
//
// A fresh model has one MIDI interface ("hw:1,0,0", "Sim MIDI") and one keyboard
// ("usb-Sim_Keyboard-event-kbd") plugged in.
//
// Threads: the script's handlers run on the main thread, the device calls on the checkCV and
// LCD threads; everything is guarded by `mutex`.
#pragma once

#include "hardware/InputDeviceIO.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SimInputDevices : public InputDeviceIO {
public:
    SimInputDevices();
    ~SimInputDevices() override;
    SimInputDevices(const SimInputDevices&) = delete;
    SimInputDevices& operator=(const SimInputDevices&) = delete;

    // --- the model (also what the script's actions call)
    // Plugs a MIDI interface in; returns its port.
    std::string PlugMidi(const std::string& name);
    // Plugs a /dev/input/by-id entry in (a keyboard is "usb-<name>-event-kbd").
    void PlugInput(const std::string& entry);
    static std::string KeyboardEntry(const std::string& name);
    // Pull a device out; false when none of that name is plugged.
    bool UnplugMidi(const std::string& name);
    bool UnplugInput(const std::string& entry);
    // Queues one udev event for the hot-plug monitor.
    void QueueUsbEvent(const std::string& action, const std::string& devnode);
    // One read's worth of bytes at the first plugged port; false when none is plugged.
    bool SendMidi(const std::vector<uint8_t>& bytes);
    // Key events (type EV_KEY, then SYN_REPORT) as one read of the first plugged keyboard.
    bool SendKey(int code, int value);
    // "" or why the action was not done.
    std::string Usb(const std::string& text);
    std::string Keyboard(const std::vector<std::string>& args, const std::string& text);

    // --- knobs
    std::atomic<bool> failMidiList{false};    // "amidi -l" cannot be run
    std::atomic<bool> noInputFolder{false};   // /dev/input/by-id is missing
    std::atomic<bool> failMonitor{false};     // udev cannot be started
    std::set<std::string> ungrabbable;        // entries whose grab fails (set before use)

    // --- what the device code did
    std::atomic<int> midiOpen{0};      // MIDI handles open now
    std::atomic<int> keyboardOpen{0};  // keyboard handles open now

    bool ListMidi(std::string& listing) override;
    int OpenMidi(const std::string& port) override;
    long ReadMidi(int handle, unsigned char* buffer, size_t size) override;
    void CloseMidi(int handle) override;
    bool ListInputById(std::vector<std::string>& names) override;
    int OpenKeyboard(const std::string& name) override;
    long ReadKeyboard(int handle, void* buffer, size_t size) override;
    void CloseKeyboard(int handle) override;
    bool StartMonitor() override;
    bool ReceiveUsbEvent(std::string& action, std::string& devnode) override;

private:
    struct Device {
        std::string id;    // MIDI: the port; keyboard: the by-id entry
        std::string name;  // MIDI: the listed name
        bool midi = false;
        std::deque<std::vector<uint8_t>> reads;  // what the next reads return, oldest first
    };
    Device* Find(const std::string& id);
    long Read(int handle, void* buffer, size_t size, size_t unit);
    Device* FirstOf(bool midi);
    std::string NextDevnode();

    std::mutex mutex;
    std::vector<Device> devices;          // plugged in, in plugging order
    std::map<int, std::string> handles;   // open handle -> device id
    int nextHandle = 100;
    int nextCard = 1;
    int nextDevnode = 2;
    bool monitoring = false;
    std::deque<std::pair<std::string, std::string>> usbEvents;
};
