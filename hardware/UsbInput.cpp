/*
 * Keeps the lists of open USB MIDI inputs and keyboards, and passes what they deliver to the event
 * system. InitUSBScan fills both lists at start-up, and PollUSB refills them after a hot-plug
 * event. A rebuild closes every handle in its list and starts from a new listing, so no handle
 * survives one. Process reads whatever the lists hold at that moment, and each list has its own
 * mutex to keep a rebuild and a read apart.
 */
#include "hardware/UsbInput.h"

#include "core/EventSystem.h"
#include "core/MenuState.h"
#include "hardware/MidiParser.h"
#include "hardware/sim/SimInputDevices.h"
#include "platform/Log.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

// Linux input event codes, compared with the raw code before any look-up in keyMap.
constexpr int kShiftLeft = 42, kShiftRight = 54, kCapsLock = 58;

// Returns -1 for a code outside keyMap as well, so callers treat it like an unmapped key. The
// check matters for shifted look-ups, which reach index 253.
int MappedKey(const EventSystem& events, int code)
{
    return code >= 0 && code < static_cast<int>(events.keyMap.size()) ? events.keyMap[code] : -1;
}

} // namespace

UsbInput::UsbInput(EventSystem& events, std::shared_ptr<InputDeviceIO> io) : events(events), io(std::move(io))
{
    // Here the bare name io is the constructor's parameter, already moved from. The member has to
    // be reached through this->io.
    if (this->io)
        return;
    if (PLATFORM().IsSim()) {
        sim = std::make_shared<SimInputDevices>();
        // Both pointers share one model, so input injected through sim is what the polling code
        // reads.
        this->io = sim;
    } else {
        this->io = std::make_shared<LinuxInputDeviceIO>();
    }
}

UsbInput::~UsbInput()
{
    // This takes and releases MTX_MIDI_PROT before the keyboard lock is taken, so the two are
    // never held together.
    CloseMidiDevices();
    std::lock_guard<std::mutex> lock(MTX_KB_PROT);
    for (int fd : kb_fd)
        io->CloseKeyboard(fd);
}

std::string UsbInput::InitUSBScan()
{
    // A failed MIDI listing ends start-up before the keyboards or the monitor are touched. A
    // failed keyboard listing is only logged.
    const std::string err = RebuildMidiDevices();
    if (!err.empty())
        return err;
    RebuildKeyboardDevices();
    if (!io->StartMonitor())
        return "cannot start the USB hot-plug monitor (udev)";
    return std::string();
}

void UsbInput::PollUSB()
{
    std::string action, devnode;
    // At most one monitor event is taken per call, so several queued events need several calls.
    if (!io->ReceiveUsbEvent(action, devnode) || devnode.empty())
        return;
    if (action != "bind" && action != "remove")
        return;
    // At run time a failed listing leaves MIDI without inputs rather than ending the show.
    const std::string err = RebuildMidiDevices();
    if (!err.empty())
        LogWarning("%s; no MIDI input is in use", err.c_str());
    // Runs even when the MIDI listing failed, so keyboards follow a hot-plug regardless.
    RebuildKeyboardDevices();
}

void UsbInput::Process()
{
    KeyScan();
    PollForNewMidiData();
}

// ------------------------------------------------------------------------------ MIDI

bool UsbInput::ParseMidiListLine(const std::string& line, std::string& port, std::string& name)
{
    // The direction column comes first: "I" and "IO" lines pass, while "O" lines and the "Dir"
    // heading do not.
    if (line.empty() || line[0] != 'I')
        return false;
    const size_t at = line.find("hw:");
    if (at == std::string::npos)
        return false;
    const size_t blank = line.find(' ', at);
    port = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    // Two blanks separate port and name. In "IO  hw:1,0,0  Keys" the port starts at 4, the blank
    // is at 12 and the name starts at 14. The size test keeps substr from throwing on a line that
    // ends right after the port.
    name = blank == std::string::npos || blank + 2 > line.size() ? std::string() : line.substr(blank + 2);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return true;
}

void UsbInput::CloseMidiDevices()
{
    std::lock_guard<std::mutex> lock(events.MTX_MIDI_PROT);
    for (int h : midiDevices)
        io->CloseMidi(h);
    midiDevices.clear();
    midiBuffer.clear();
    midiDeviceNames.clear();
}

std::string UsbInput::RebuildMidiDevices()
{
    std::lock_guard<std::mutex> lock(events.MTX_MIDI_PROT);
    ++midiRebuilds;
    // The closing steps are repeated here because CloseMidiDevices locks the same non-recursive
    // mutex and would deadlock. They precede the listing, so a failure leaves the lists empty.
    for (int h : midiDevices)
        io->CloseMidi(h);
    midiDevices.clear();
    midiBuffer.clear();
    midiDeviceNames.clear();
    std::string listing;
    if (!io->ListMidi(listing))
        return "cannot run \"amidi -l\" to find the MIDI inputs";
    std::istringstream in(listing);
    std::string line, port, name;
    while (std::getline(in, line)) {
        if (!ParseMidiListLine(line, port, name))
            continue;
        const int h = io->OpenMidi(port);
        if (h < 0)
            continue;  // a port that cannot be opened is skipped
        // Handle and name are added together, so one index serves both lists. A port that failed
        // to open takes up no index.
        midiDevices.push_back(h);
        midiDeviceNames.push_back(name);
    }
    // Gives each open input its own buffer under the same index. Its 100 bytes must stay at least
    // as large as kMidiReadBytes (64).
    midiBuffer.resize(midiDevices.size());
    return std::string();
}

void UsbInput::PollForNewMidiData()
{
    std::lock_guard<std::mutex> lock(events.MTX_MIDI_PROT);
    for (size_t i = 0; i < midiDevices.size(); ++i) {
        // One read per input and pass, so a busy device cannot hold up the others. Zero and
        // negative results are skipped.
        const long n = io->ReadMidi(midiDevices[i], midiBuffer[i].data(), kMidiReadBytes);
        if (n > 0)
            ParseMidiInput(events, midiBuffer[i].data(), static_cast<int>(n));
    }
}

std::vector<std::string> UsbInput::MidiDeviceNames()
{
    std::lock_guard<std::mutex> lock(events.MTX_MIDI_PROT);
    return midiDeviceNames;
}

int UsbInput::MidiDeviceCount()
{
    std::lock_guard<std::mutex> lock(events.MTX_MIDI_PROT);
    return static_cast<int>(midiDevices.size());
}

// ------------------------------------------------------------------------------ keyboards

void UsbInput::RebuildKeyboardDevices()
{
    std::lock_guard<std::mutex> lock(MTX_KB_PROT);
    ++keyboardRebuilds;
    for (int fd : kb_fd)
        io->CloseKeyboard(fd);
    kb_fd.clear();
    std::vector<std::string> names;
    if (!io->ListInputById(names)) {
        LogWarning("couldn't open '%s': %s", LinuxInputDeviceIO::kInputById, std::strerror(errno));
        return;
    }
    for (const std::string& name : names) {
        if (name.find("event-kbd") == std::string::npos)
            continue;
        const int fd = io->OpenKeyboard(name);
        if (fd >= 0)
            kb_fd.push_back(fd);  // one that cannot be grabbed is not used (and not left open)
    }
}

int UsbInput::KeyboardDeviceCount()
{
    std::lock_guard<std::mutex> lock(MTX_KB_PROT);
    return static_cast<int>(kb_fd.size());
}

void UsbInput::KeyScan()
{
    std::lock_guard<std::mutex> lock(MTX_KB_PROT);
    for (int fd : kb_fd) {
        // Whole events only: their size is that of this platform (24 bytes on 64-bit systems).
        input_event ev[kKeyEventsPerRead];
        // With 24-byte events the array holds 1024 / 24 = 42 events, or 1008 bytes. The result
        // must be tested before the cast, since a negative value would become a huge count.
        const long n = io->ReadKeyboard(fd, ev, sizeof ev);
        if (n > 0)
            KeyEvents(ev, static_cast<size_t>(n) / sizeof(input_event));
    }
}

// A value of 1 is a press and 0 a release; auto-repeat (2) matches neither branch and is dropped.
// During text entry presses go to kOverrideKeyList, otherwise presses and releases go to the two
// key queues.
void UsbInput::KeyEvents(const input_event* ev, size_t count)
{
    int offset = 0;  // shifted look-ups for the rest of this read, once a modifier is seen
    for (size_t i = 0; i < count; ++i) {
        if (ev[i].type != EV_KEY)
            continue;
        const int code = ev[i].code;
        if (ev[i].value == 1) {
            if (code == kShiftLeft)
                events.leftShift = 1;
            else if (code == kShiftRight)
                events.rightShift = 1;
            else if (code == kCapsLock)
                events.capsLock = !events.capsLock;
            // The modifier flags live in the event system, so a shift held since an earlier read
            // takes effect at the first press of this one.
            if (events.leftShift || events.rightShift || events.capsLock)
                offset = 200;
            if (events.kOverride) {
                // Shifted characters sit 200 entries higher in keyMap: code 30 with shift held
                // looks up 230. Codes outside 2 to 53 keep their plain entry.
                const int c = (offset == 200 && code >= 2 && code <= 53) ? code + offset : code;
                const int key = MappedKey(events, c);
                if (key != -1) {
                    {
                        // Text entry may have ended since the look above: then the code goes.
                        std::lock_guard<std::mutex> okey(events.MTX_OKEY_PROT);
                        if (events.kOverride)
                            events.kOverrideKeyList.push_back(static_cast<char>(key));
                    }
                    // The editor shows the code at the next menu frame, not at the next refresh.
                    if (MenuState* menu = events.Gui())
                        menu->ScreenChanged();
                }
            } else if (MappedKey(events, code) != -1) {
                // Outside text entry the plain code is used, so shift and caps lock do not change
                // which key is queued.
                events.queue_keyDown.push(MappedKey(events, code));
            }
        } else if (ev[i].value == 0) {
            // Caps lock is absent here because it toggles on the press and must outlast the
            // release.
            if (code == kShiftLeft)
                events.leftShift = 0;
            else if (code == kShiftRight)
                events.rightShift = 0;
            if (!events.kOverride && MappedKey(events, code) != -1)
                events.queue_keyUp.push(MappedKey(events, code));
        }
    }
}
