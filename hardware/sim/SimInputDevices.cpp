/*
 * Keeps a list of plugged devices, each with a queue of pending reads, and serves device calls
 * from it. Script actions and direct calls plug devices, pull them out or append bytes; open
 * handles then take those bytes from the front of the queue. A handle stores the device's id
 * instead of a pointer, so every read looks the device up again and notices when it is gone.
 * Plugging and unplugging also queue udev events, which are handed out one at a time once
 * StartMonitor has succeeded. One mutex guards the list, the handles and the events.
 */
#include "hardware/sim/SimInputDevices.h"

#include "platform/Log.h"
#include "platform/SimScript.h"

#include <linux/input.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLeftShift = 42;

// The Linux key code of a letter, digit or blank; -1 for anything else.
int KeyCodeOf(char c)
{
    // Codes run on without gaps along a keyboard row, so the row's first code plus the position is
    // enough: 'd' is at position 2 of the row starting at 30, giving 32.
    static const char* const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int first[] = {2, 16, 30, 44};
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == ' ')
        return 57;
    for (int r = 0; r < 4; ++r)
        if (const char* at = std::strchr(rows[r], lower); at && lower)
            return first[r] + static_cast<int>(at - rows[r]);
    return -1;
}

std::vector<uint8_t> EventBytes(int type, int code, int value)
{
    // Zero-initialised, so the timestamp stays 0. The raw bytes of the struct are what a read of
    // an event device returns.
    input_event e{};
    e.type = static_cast<uint16_t>(type);
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
    return std::vector<uint8_t>(p, p + sizeof e);
}

} // namespace

SimInputDevices::SimInputDevices()
{
    PlugMidi("Sim MIDI");
    PlugInput(KeyboardEntry("Sim Keyboard"));
    // The two starting devices are there from the beginning, so their plug events are dropped. The
    // numbers they used stay used: the next MIDI port is hw:2,0,0 and the next node ends in 004.
    usbEvents.clear();

    SimScript& script = SIMSCRIPT();
    script.On("midi", [this](const SimAction& a) {
        std::vector<uint8_t> bytes;
        // Each argument is read as hexadecimal and cut to its low 8 bits: "f0" becomes 240.
        for (const std::string& b : a.args)
            bytes.push_back(static_cast<uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
        if (!SendMidi(bytes))
            LogWarning("%s:%d: midi: no MIDI interface is plugged in", SIMSCRIPT().source.c_str(), a.line);
    });
    script.On("keyboard", [this](const SimAction& a) {
        const std::string err = Keyboard(a.args, a.text);
        if (!err.empty())
            LogWarning("%s:%d: keyboard: %s", SIMSCRIPT().source.c_str(), a.line, err.c_str());
    });
    script.On("usb", [this](const SimAction& a) {
        const std::string err = Usb(a.text);
        if (!err.empty())
            LogWarning("%s:%d: usb: %s", SIMSCRIPT().source.c_str(), a.line, err.c_str());
    });
}

SimInputDevices::~SimInputDevices()
{
    // The handlers captured `this`, so they must be gone from the script before the object is.
    SimScript& script = SIMSCRIPT();
    script.On("midi", nullptr);
    script.On("keyboard", nullptr);
    script.On("usb", nullptr);
}

// ------------------------------------------------------------------------------ the model

std::string SimInputDevices::KeyboardEntry(const std::string& name)
{
    std::string n = name;
    std::replace(n.begin(), n.end(), ' ', '_');
    return "usb-" + n + "-event-kbd";
}

std::string SimInputDevices::PlugMidi(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device d;
    // Card numbers are not reused. An interface plugged in again under its old name gets a new
    // port, and a handle on the old port keeps answering -ENODEV.
    d.id = "hw:" + std::to_string(nextCard++) + ",0,0";
    d.name = name;
    d.midi = true;
    devices.push_back(d);
    usbEvents.emplace_back("add", NextDevnode());
    // "bind" repeats the node of the "add" just queued; calling NextDevnode again would make it
    // look like a second device.
    usbEvents.emplace_back("bind", usbEvents.back().second);
    return d.id;
}

void SimInputDevices::PlugInput(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device d;
    // The entry itself is the id, so a keyboard plugged in again under the same name has the same
    // id as before.
    d.id = entry;
    devices.push_back(d);
    usbEvents.emplace_back("add", NextDevnode());
    usbEvents.emplace_back("bind", usbEvents.back().second);
}

bool SimInputDevices::UnplugMidi(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The `midi` test keeps the two kinds apart, so a keyboard entry is not matched by an
    // interface's name.
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.midi && d.name == name; });
    if (it == devices.end())
        return false;
    // Waiting reads go with the device. Its handles stay in the map until they are closed, and
    // reading one gives -ENODEV.
    devices.erase(it);
    usbEvents.emplace_back("unbind", NextDevnode());
    usbEvents.emplace_back("remove", usbEvents.back().second);
    return true;
}

bool SimInputDevices::UnplugInput(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return !d.midi && d.id == entry; });
    if (it == devices.end())
        return false;
    devices.erase(it);
    usbEvents.emplace_back("unbind", NextDevnode());
    usbEvents.emplace_back("remove", usbEvents.back().second);
    return true;
}

std::string SimInputDevices::NextDevnode()
{
    // The caller must hold the mutex. Numbers are padded to three digits: 7 gives 007, 42 gives
    // 042, 100 stays as it is.
    const int n = nextDevnode++;
    return "/dev/bus/usb/001/" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n);
}

void SimInputDevices::QueueUsbEvent(const std::string& action, const std::string& devnode)
{
    std::lock_guard<std::mutex> lock(mutex);
    usbEvents.emplace_back(action, devnode);
}

SimInputDevices::Device* SimInputDevices::Find(const std::string& id)
{
    // The caller must hold the mutex and drop the pointer before releasing it, as plugging or
    // unplugging can move the vector's elements. The same goes for FirstOf.
    for (Device& d : devices)
        if (d.id == id)
            return &d;
    return nullptr;
}

SimInputDevices::Device* SimInputDevices::FirstOf(bool midi)
{
    for (Device& d : devices)
        if (d.midi == midi)
            return &d;
    return nullptr;
}

bool SimInputDevices::SendMidi(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device* d = FirstOf(true);
    if (!d)
        return false;
    // A port delivers at most 64 bytes per read, like the poll asks for.
    for (size_t at = 0; at < bytes.size(); at += 64)
        d->reads.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 64));
    return true;
}

bool SimInputDevices::SendKey(int code, int value)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device* d = FirstOf(false);
    if (!d)
        return false;
    // Key event and SYN_REPORT are joined into one read; queued separately, a reader could get the
    // key without the report that completes it.
    std::vector<uint8_t> read = EventBytes(EV_KEY, code, value);
    const std::vector<uint8_t> syn = EventBytes(EV_SYN, SYN_REPORT, 0);
    read.insert(read.end(), syn.begin(), syn.end());
    d->reads.push_back(std::move(read));
    return true;
}

std::string SimInputDevices::Usb(const std::string& text)
{
    std::string rest = text;
    std::string words[2];
    // Takes two words off the front and leaves the remainder whole, so a name may contain blanks:
    // "add midi My Synth" gives "add", "midi" and "My Synth".
    for (std::string& w : words) {
        const size_t blank = rest.find(' ');
        w = rest.substr(0, blank);
        rest = blank == std::string::npos ? std::string() : rest.substr(rest.find_first_not_of(' ', blank));
    }
    const std::string& action = words[0];
    const std::string& kind = words[1];
    if ((action != "add" && action != "remove") || (kind != "midi" && kind != "keyboard") || rest.empty())
        return "expected add|remove midi|keyboard <name>, not \"" + text + "\"";
    if (action == "add") {
        if (kind == "midi")
            PlugMidi(rest);
        else
            PlugInput(KeyboardEntry(rest));
        return std::string();
    }
    // The keyboard name goes through KeyboardEntry here as it does when plugging, so both ends
    // form the same id.
    const bool removed = kind == "midi" ? UnplugMidi(rest) : UnplugInput(KeyboardEntry(rest));
    return removed ? std::string() : "no " + kind + " \"" + rest + "\" is plugged in";
}

std::string SimInputDevices::Keyboard(const std::vector<std::string>& args, const std::string& text)
{
    const std::string what = args.empty() ? std::string() : args[0];
    if ((what == "down" || what == "up") && args.size() == 2) {
        char* end = nullptr;
        const long code = std::strtol(args[1].c_str(), &end, 10);
        // 767 is the kernel's highest key code, KEY_MAX. Trailing characters, as in "30x", are
        // refused.
        if (*end != '\0' || code < 0 || code > 767)
            return "\"" + args[1] + "\" is not a key code (0..767)";
        return SendKey(static_cast<int>(code), what == "down" ? 1 : 0) ? std::string() : "no keyboard is plugged in";
    }
    if (what == "type" && args.size() >= 2) {
        // Cut from the raw text instead of joined from args, so the blanks between words survive
        // as typed; 5 skips "type" and the blank after it.
        const std::string typed = text.substr(text.find("type") + 5);
        // The whole text is checked before the first key is sent, so a refused text types nothing.
        for (char c : typed)
            if (KeyCodeOf(c) < 0)
                return std::string("cannot type '") + c + "' (letters, digits and blanks only)";
        for (char c : typed) {
            const bool upper = std::isupper(static_cast<unsigned char>(c));
            // The order of the tests is the order of the keys: 'A' sends 42 down, 30 down, 30 up,
            // 42 up. SendKey locks for each event, so if the keyboard is pulled out midway the
            // rest is not sent.
            if ((upper && !SendKey(kLeftShift, 1)) || !SendKey(KeyCodeOf(c), 1) || !SendKey(KeyCodeOf(c), 0) ||
                (upper && !SendKey(kLeftShift, 0)))
                return "no keyboard is plugged in";
        }
        return std::string();
    }
    return "expected down|up <code> or type <text>";
}

// ------------------------------------------------------------------------------ device calls

bool SimInputDevices::ListMidi(std::string& listing)
{
    if (failMidiList)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    // The heading is written even with no port plugged in, so an empty list still differs from the
    // failure above.
    listing = "Dir Device    Name\n";
    for (const Device& d : devices)
        if (d.midi)
            listing += "IO  " + d.id + "  " + d.name + "\n";
    return true;
}

int SimInputDevices::OpenMidi(const std::string& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device* d = Find(port);
    if (!d || !d->midi)
        return -1;
    // MIDI and keyboard handles share one counter and one map, so a number is never given out
    // twice.
    handles[nextHandle] = port;
    ++midiOpen;
    return nextHandle++;
}

// Takes up to `size` bytes of the handle's oldest waiting read, in whole units of `unit`
// bytes; what a device pulled out while open answers is -ENODEV.
long SimInputDevices::Read(int handle, void* buffer, size_t size, size_t unit)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto h = handles.find(handle);
    if (h == handles.end())
        return -EBADF;
    Device* d = Find(h->second);
    if (!d)
        return -ENODEV;
    if (d->reads.empty())
        return -EAGAIN;
    std::vector<uint8_t>& next = d->reads.front();
    // One call never joins two queued reads. A 10-byte MIDI read taken with a 4-byte buffer comes
    // out as 4, 4 and 2; a keyboard buffer with room for one event gets the key first and
    // SYN_REPORT on the next call.
    const size_t n = std::min(size / unit, next.size() / unit) * unit;
    std::memcpy(buffer, next.data(), n);
    next.erase(next.begin(), next.begin() + static_cast<long>(n));
    if (next.empty())
        d->reads.pop_front();
    return static_cast<long>(n);
}

long SimInputDevices::ReadMidi(int handle, unsigned char* buffer, size_t size)
{
    return Read(handle, buffer, size, 1);
}

void SimInputDevices::CloseMidi(int handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Closing an unknown or already closed handle changes nothing. Because the map is shared, the
    // open counters stay right only if a handle is closed by the call of its own kind.
    if (handles.erase(handle))
        --midiOpen;
}

bool SimInputDevices::ListInputById(std::vector<std::string>& names)
{
    names.clear();
    if (noInputFolder) {
        // Set for callers that look at errno to learn why the listing failed, as after a failed
        // directory open.
        errno = ENOENT;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const Device& d : devices)
        if (!d.midi)
            names.push_back(d.id);
    return true;
}

int SimInputDevices::OpenKeyboard(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    Device* d = Find(name);
    // An entry listed in `ungrabbable` fails just like a missing one, and no handle is used up.
    if (!d || d->midi || ungrabbable.count(name))
        return -1;
    handles[nextHandle] = name;
    ++keyboardOpen;
    return nextHandle++;
}

long SimInputDevices::ReadKeyboard(int handle, void* buffer, size_t size)
{
    // The kernel hands out whole events only.
    return Read(handle, buffer, size, sizeof(input_event));
}

void SimInputDevices::CloseKeyboard(int handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (handles.erase(handle))
        --keyboardOpen;
}

bool SimInputDevices::StartMonitor()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The queue is not cleared, so events queued before the monitor started are delivered
    // afterwards.
    monitoring = !failMonitor;
    return monitoring;
}

bool SimInputDevices::ReceiveUsbEvent(std::string& action, std::string& devnode)
{
    std::lock_guard<std::mutex> lock(mutex);
    // False covers both a stopped monitor and an empty queue, and leaves the two outputs
    // untouched. Each call takes one event, so a plugged device needs two calls.
    if (!monitoring || usbEvents.empty())
        return false;
    action = usbEvents.front().first;
    devnode = usbEvents.front().second;
    usbEvents.pop_front();
    return true;
}
