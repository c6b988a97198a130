// The USB input devices' system calls, as one interface: raw MIDI ports (ALSA), keyboards
// (Linux input event devices under /dev/input/by-id) and the USB hot-plug monitor (udev).
// `LinuxInputDeviceIO` makes the calls; the simulator's model (hardware/sim/SimInputDevices.h)
// answers them from in-memory ports, keyboards and plug events the sim script feeds.
//
// Handles are small ints of the implementation (-1: none). Threads: the MIDI calls run under
// the event system's MTX_MIDI_PROT, the keyboard calls under UsbInput's keyboard lock, the
// monitor calls on the LCD thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class InputDeviceIO {
public:
    virtual ~InputDeviceIO() = default;

    // "amidi -l": the program's output. False when it cannot be run.
    virtual bool ListMidi(std::string& listing) = 0;
    // snd_rawmidi_open(&in, nullptr, port, SND_RAWMIDI_NONBLOCK): a handle, or -1.
    virtual int OpenMidi(const std::string& port) = 0;
    // snd_rawmidi_read: bytes read, 0 or a negative errno when there are none.
    virtual long ReadMidi(int handle, unsigned char* buffer, size_t size) = 0;
    // snd_rawmidi_close.
    virtual void CloseMidi(int handle) = 0;

    // opendir/readdir of /dev/input/by-id: the entry names. False (errno set) when the
    // folder cannot be opened.
    virtual bool ListInputById(std::vector<std::string>& names) = 0;
    // open("/dev/input/by-id/<name>", O_RDONLY | O_NONBLOCK), then ioctl(EVIOCGRAB, 1).
    // A handle, or -1 when it cannot be opened or grabbed (nothing is left open then).
    virtual int OpenKeyboard(const std::string& name) = 0;
    // read(): bytes of whole `struct input_event`s, or 0 / a negative errno when none.
    virtual long ReadKeyboard(int handle, void* buffer, size_t size) = 0;
    // ioctl(EVIOCGRAB, 0), then close().
    virtual void CloseKeyboard(int handle) = 0;

    // udev_new, udev_monitor_new_from_netlink("udev"), the filter on subsystem "usb" and
    // device type "usb_device", udev_monitor_enable_receiving. False when it fails.
    virtual bool StartMonitor() = 0;
    // poll() on the monitor's descriptor with a zero timeout, then udev_monitor_receive_device:
    // true with the device's action and device node (empty when it has none) when one was
    // waiting.
    virtual bool ReceiveUsbEvent(std::string& action, std::string& devnode) = 0;
};

class LinuxInputDeviceIO : public InputDeviceIO {
public:
    LinuxInputDeviceIO();
    ~LinuxInputDeviceIO() override;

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

    static constexpr const char* kInputById = "/dev/input/by-id";

private:
    std::vector<void*> midiPorts;  // snd_rawmidi_t*, by handle
    struct udev* udev = nullptr;
    struct udev_monitor* mon = nullptr;
    int udev_fd = -1;
};
