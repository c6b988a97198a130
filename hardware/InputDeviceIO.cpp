/*
 * Carries out the system calls for USB MIDI ports, keyboards and hot-plug events through ALSA,
 * Linux input devices and udev. A MIDI handle is an index into midiPorts, while a keyboard handle
 * is the file descriptor itself. The ports are opened non-blocking and the monitor is polled
 * without waiting, so a caller can look at all of them in turn. ReceiveUsbEvent gives nothing
 * until StartMonitor has succeeded. The destructor closes the MIDI ports and udev; keyboard
 * descriptors are not recorded here, so the caller must close them.
 */
#include "hardware/InputDeviceIO.h"

#include "platform/Platform.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

LinuxInputDeviceIO::LinuxInputDeviceIO() = default;

LinuxInputDeviceIO::~LinuxInputDeviceIO()
{
    for (size_t h = 0; h < midiPorts.size(); ++h)
        CloseMidi(static_cast<int>(h));
    // The monitor was made from the udev context, so the two are released in reverse order of
    // their making.
    if (mon)
        udev_monitor_unref(mon);
    if (udev)
        udev_unref(udev);
}

bool LinuxInputDeviceIO::ListMidi(std::string& listing)
{
    return PLATFORM().ListMidiDevices(listing);
}

// Reuses the first closed slot before growing the list, so handles in use keep their numbers: with
// 0, 1 and 2 open, closing 1 makes the next open return 1.
int LinuxInputDeviceIO::OpenMidi(const std::string& port)
{
    snd_rawmidi_t* in = nullptr;
    if (snd_rawmidi_open(&in, nullptr, port.c_str(), SND_RAWMIDI_NONBLOCK) < 0)
        return -1;
    for (size_t h = 0; h < midiPorts.size(); ++h)
        if (!midiPorts[h]) {
            midiPorts[h] = in;
            return static_cast<int>(h);
        }
    midiPorts.push_back(in);
    return static_cast<int>(midiPorts.size() - 1);
}

long LinuxInputDeviceIO::ReadMidi(int handle, unsigned char* buffer, size_t size)
{
    if (handle < 0 || static_cast<size_t>(handle) >= midiPorts.size() || !midiPorts[handle])
        return -EBADF;
    return snd_rawmidi_read(static_cast<snd_rawmidi_t*>(midiPorts[handle]), buffer, size);
}

void LinuxInputDeviceIO::CloseMidi(int handle)
{
    if (handle < 0 || static_cast<size_t>(handle) >= midiPorts.size() || !midiPorts[handle])
        return;
    snd_rawmidi_close(static_cast<snd_rawmidi_t*>(midiPorts[handle]));
    // The empty slot makes a later read return -EBADF and a second close do nothing.
    midiPorts[handle] = nullptr;
}

bool LinuxInputDeviceIO::ListInputById(std::vector<std::string>& names)
{
    names.clear();
    DIR* dir = opendir(kInputById);
    if (!dir)
        return false;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    return true;
}

int LinuxInputDeviceIO::OpenKeyboard(const std::string& name)
{
    const std::string path = std::string(kInputById) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Grabbed, the keys reach no other program (the console below us).
    if (ioctl(fd, EVIOCGRAB, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long LinuxInputDeviceIO::ReadKeyboard(int handle, void* buffer, size_t size)
{
    const ssize_t n = read(handle, buffer, size);
    // errno is folded into the result, so the caller can tell "nothing waiting" (-EAGAIN) from an
    // unplugged device (-ENODEV).
    return n < 0 ? -errno : static_cast<long>(n);
}

void LinuxInputDeviceIO::CloseKeyboard(int handle)
{
    if (handle < 0)
        return;
    ioctl(handle, EVIOCGRAB, 0);
    close(handle);
}

// On a failure halfway, what was made so far stays in the members for the destructor to release.
bool LinuxInputDeviceIO::StartMonitor()
{
    udev = udev_new();
    if (!udev)
        return false;
    // The "udev" source delivers events after the udev daemon has handled them, not straight from
    // the kernel.
    mon = udev_monitor_new_from_netlink(udev, "udev");
    if (!mon)
        return false;
    udev_monitor_filter_add_match_subsystem_devtype(mon, "usb", "usb_device");
    udev_monitor_enable_receiving(mon);
    udev_fd = udev_monitor_get_fd(mon);
    return udev_fd >= 0;
}

bool LinuxInputDeviceIO::ReceiveUsbEvent(std::string& action, std::string& devnode)
{
    if (udev_fd < 0)
        return false;
    pollfd p{udev_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return false;
    udev_device* dev = udev_monitor_receive_device(mon);
    if (!dev)
        return false;
    const char* a = udev_device_get_action(dev);
    const char* n = udev_device_get_devnode(dev);
    // The strings belong to the device object, so they are copied before it is released; either
    // pointer may be null.
    action = a ? a : "";
    devnode = n ? n : "";
    udev_device_unref(dev);
    return true;
}
