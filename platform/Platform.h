// The platform layer: the machine-specific services the instrument needs, as one plain
// interface with two backends.
//
//   pi   the Raspberry Pi: external programs run with an argument vector and no shell,
//        GPIO through /dev/gpiomem, the real SD card.
//   sim  this machine: the card is the folder PATHS().sdcard, the GPIO bank is in memory,
//        and every operation acts on that model and is appended, one line each, to the
//        command log "<simOut>/commands.log" (also kept in memory).
//
// The backend is chosen once, at the first PLATFORM() call: LUMAGEN_PLATFORM=sim|pi, else
// the build's default (LUMAGEN_DEFAULT_PLATFORM); a default of "pi" falls back to "sim" when
// the Pi's GPIO device is absent.
//
// Every name that reaches a path or a program's arguments is checked: card paths must stay
// inside the card, one plain component (IsPlainName) at a time. A refused operation does
// nothing, prints a warning and returns false.
#pragma once

#include "platform/FakeV4l2Device.h"
#include "platform/Gpio.h"
#include "platform/SystemVideoDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Platform {
public:
    virtual ~Platform() = default;

    virtual std::string Kind() const = 0;  // "sim" or "pi"
    bool IsSim() const { return Kind() == "sim"; }

    // --- SD card (PATHS().sdcard mounted from PATHS().sdBlockDevice) ---
    // Whether the card's block device exists.
    virtual bool CardDevicePresent() = 0;
    // "sudo mount <card>"
    virtual bool MountCard() = 0;
    // "sudo umount -l <card>"
    virtual bool UnmountCardLazy() = 0;
    // "sudo mkdosfs -I -n <label> <device>"; the label is 1..11 of A-Z 0-9 _ -.
    virtual bool FormatCard(const std::string& label) = 0;
    // Whether the card's device is mounted (the "df" test).
    virtual bool IsCardMounted() = 0;
    // "sync"
    virtual bool Sync() = 0;

    // --- video output and machine ---
    // "tvservice -sdtvon=<mode>"; mode is one of "PAL 4:3", "NTSC 4:3", "PAL 16:9", "NTSC 16:9".
    virtual bool SetTVMode(const std::string& mode) = 0;
    // "sudo reboot now"
    virtual bool Reboot() = 0;

    // --- backlight on pin 12 ---
    // "gpio pwm 12 <value>", value 0..1024.
    virtual bool BacklightPwm(int value) = 0;
    // "gpio mode 12 pwm"
    virtual bool BacklightPwmMode() = 0;

    // --- device listings: the programs' standard output ---
    // "amidi -l"
    virtual bool ListMidiDevices(std::string& listing) = 0;
    // "aplay -l"
    virtual bool ListAudioDevices(std::string& listing) = 0;

    // --- files on the card ---
    // Paths are card-relative ("/performances/PERF002/images"; a full path below the card
    // root is accepted too). Every component must be a plain name, so nothing leaves the card.
    bool MakeCardDir(const std::string& relative);                       // "mkdir -p"
    bool CopyOnCard(const std::string& from, const std::string& to);     // "cp -r" (replaces)
    bool MoveOnCard(const std::string& from, const std::string& to);     // "mv" (replaces)
    bool RemoveOnCard(const std::string& relative);                      // "rm -r"
    // The absolute path of a card-relative path; false (and no warning) when it would leave
    // the card or is empty.
    static bool CardPath(const std::string& relative, std::string& absolute);

    // --- companion programs ---
    // Ends every running process of ours whose executable is exactly `exeName`
    // (ProcessFinder): SIGTERM, then SIGKILL, bounded; a warning when one survives.
    // Companions started by another running instance of this program are left to it.
    bool EndCompanion(const std::string& exeName);

    // --- GPIO ---
    virtual GpioBank& Gpio() = 0;

    // --- video capture: the calls on /dev/video0 (platform/VideoDevice.h) ---
    virtual VideoDevice& Video() = 0;

protected:
    // One line of the command log (sim); nothing on the Pi.
    virtual void Record(const std::string& line) {}
    // Prints the refusal warning and returns false.
    static bool Refuse(const std::string& what, const std::string& why);
};

// The simulated machine.
class SimPlatform : public Platform {
public:
    // Model knobs (set them before other threads use the platform).
    bool failMount = false;      // the card cannot be mounted
    bool failFormat = false;     // mkdosfs fails
    std::string midiListing = "Dir Device    Name\n";
    std::string audioListing =
        "**** List of PLAYBACK Hardware Devices ****\n"
        "card 0: Sim [Simulated Audio], device 0: Sim Out [Simulated Output]\n"
        "  Subdevices: 1/1\n"
        "  Subdevice #0: subdevice #0\n"
        "card 1: sndrpisimplecar [snd_rpi_simple_card], device 0: simple-card_codec_link [Sim Audio In]\n"
        "  Subdevices: 1/1\n"
        "  Subdevice #0: subdevice #0\n";

    // What the operations did to the model.
    std::atomic<int> reboots{0};
    std::atomic<int> backlightPwm{-1};
    std::atomic<bool> backlightPwmMode{false};

    SimPlatform();

    std::string Kind() const override { return "sim"; }
    bool CardDevicePresent() override;
    bool MountCard() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    bool IsCardMounted() override;
    bool Sync() override;
    bool SetTVMode(const std::string& mode) override;
    bool Reboot() override;
    bool BacklightPwm(int value) override;
    bool BacklightPwmMode() override;
    bool ListMidiDevices(std::string& listing) override;
    bool ListAudioDevices(std::string& listing) override;
    GpioBank& Gpio() override { return gpio; }
    // The capture device model; "video both|bottom|top|none|dqfail" of the sim script sets
    // what arrives.
    VideoDevice& Video() override { return video; }

    // The card model. The card's contents are the folder PATHS().sdcard while it is mounted;
    // while it is unmounted or pulled they wait in the folder "<sdcard>.ejected".
    // Pulling the card ("card remove") makes the block device absent; inserting it
    // ("card insert") brings the device back, unmounted (an empty card when none was in).
    void RemoveCard();
    void InsertCard();
    std::string EjectedPath() const;
    std::string TVMode();

    std::vector<std::string> CommandLog();
    void ClearCommandLog();
    // Back to a fresh model: card state from the folders, logs and knobs cleared.
    void Reset();

    SimGpioBank gpio;
    FakeV4l2Device video;

protected:
    void Record(const std::string& line) override;

private:
    std::recursive_mutex mutex;
    bool cardRemoved = false;
    std::string tvMode;
    std::vector<std::string> commandLog;
};

// The Raspberry Pi.
class PiPlatform : public Platform {
public:
    std::string Kind() const override { return "pi"; }
    bool CardDevicePresent() override;
    bool MountCard() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    bool IsCardMounted() override;
    bool Sync() override;
    bool SetTVMode(const std::string& mode) override;
    bool Reboot() override;
    bool BacklightPwm(int value) override;
    bool BacklightPwmMode() override;
    bool ListMidiDevices(std::string& listing) override;
    bool ListAudioDevices(std::string& listing) override;
    GpioBank& Gpio() override { return gpio; }
    VideoDevice& Video() override { return video; }

    PiGpioBank gpio;
    SystemVideoDevice video;
};

// The process-wide platform (created at the first call).
Platform& PLATFORM();
// The simulated platform when that is the one in use, else nullptr.
SimPlatform* SimPlatformOrNull();
// The backend LUMAGEN_PLATFORM and the build default select ("sim" or "pi").
std::string SelectedPlatformKind();
// Replaces the process-wide platform. Only while no other thread uses it (start-up, tests).
void SetPlatform(std::unique_ptr<Platform> platform);

// Helpers shared by the backends: the validity rules of the typed commands.
bool IsValidTVMode(const std::string& mode);
bool IsValidVolumeLabel(const std::string& label);
