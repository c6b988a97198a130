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

#include "platform/Gpio.h"
#include "platform/VideoDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // The kernel names the slot's card after its host's index, so the card in the slot is the
    // card's device at every insertion, whatever is still mounted. What tells one insertion of
    // a card from the next is its device number, its identity (CID) and, on later kernels, the
    // disk's sequence number; a mount is the card's own only where it was made from the card's
    // device number now.
    // Whether the card's block device exists.
    virtual bool CardDevicePresent() = 0;
    // The device numbers (major:minor, as makedev makes them) of the card's device now, its
    // disk first, then its partitions; empty where no card is in. A pulled card keeps its number
    // while anything still holds it (a mount left behind a file held open), and a card put in
    // meanwhile gets another.
    virtual std::vector<uint64_t> CardDeviceNumbers() = 0;
    // The device numbers of the mounts at the card folder, in the mount table's order: the last
    // is the one the folder shows.
    virtual std::vector<uint64_t> CardFolderMounts() = 0;
    // The card folder's mounts told apart: the card's own (made from one of the card's device
    // numbers now) and dead ones (any other: a pulled card's, which the system could not
    // unmount at the pull as a file on it was held open, and which reads nothing). Only looks.
    struct CardFolderMountsNow {
        bool own = false;
        size_t dead = 0;
    };
    CardFolderMountsNow CardFolderMountsSeen();
    // Which insertion of a card is in the slot: 0 when none is, else a number that stays the
    // same while that card stays in and differs for every later insertion the program can tell
    // (a card put back unseen, the very card, with the same device number, may stay the same
    // one). A save compares it with the one its performance was read from, so nothing is ever
    // written onto a card the program did not read.
    virtual uint64_t CardInsertion() = 0;
    // "sudo mount <card>"
    virtual bool MountCard() = 0;
    // What the last failed MountCard printed, mount's own words or sudo's before it, on one
    // line ("" after a mount that worked, and before any): why a card did not mount is told
    // in those words, since only they tell a card without a file system from a machine
    // without the card's mount set up.
    virtual std::string CardMountFailure() = 0;
    // "sudo umount -l <card>": the mount the card folder shows goes, busy or not.
    virtual bool UnmountCardLazy() = 0;
    // "sudo mkdosfs -I -n <label> <device>"; the label is 1..11 of A-Z 0-9 _ -.
    virtual bool FormatCard(const std::string& label) = 0;
    // What the last failed FormatCard printed, mkdosfs's words or sudo's before them, on one
    // line ("" after a format that worked, and before any): only sudo's refusal tells a card
    // left as it was from one mkdosfs may have written part of a file system on.
    virtual std::string CardFormatFailure() = 0;
    // Whether the card's own mount is at the card folder: one made from the card's device now
    // (or a partition of it).
    virtual bool IsCardMounted() = 0;
    // Whether the open file `fd` lies on the card's own file system now: a file written under the
    // card folder is called saved only then, as the card's mount may go between the card check
    // and the write (the system undoing it, a pull and put-back), and the file would then be in
    // the bare mount point, hidden once the card is mounted over it.
    virtual bool FileOnCard(int fd) = 0;
    // Every place the card's device or a partition of it is mounted, by device number; empty
    // when nowhere.
    virtual std::vector<std::string> CardMountPoints() = 0;
    // Whether the card's device holds the running system (the root file system is on it).
    virtual bool CardHoldsSystem() = 0;
    // Whether the kernel took the card in the slot as read-only (/sys/block/<device>/ro, set as
    // it takes the card): on a slot that reads the lock switch, a card put in with it on; on
    // any slot, a card that refuses writes itself (its own write protection set, or worn out).
    // The instrument's slot does not read the switch, so there a locked card is written as any
    // and only the card itself is the cause. Such a card mounts read-only and is read as any other, but nothing can be written onto
    // it, the format neither. False without a card, or where it cannot be told.
    virtual bool CardWriteProtected() = 0;
    // A look at the slot the program takes besides its poll (every card check is one: a writer
    // that finds the card's mount gone, a save, the start): the simulator takes it as it takes
    // the poll's, never between one frame's card actions and logged as those are; here it just
    // runs.
    virtual void LookAtSlot(const std::function<void()>& look) { look(); }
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

    // --- SPI ---
    // The largest message, in bytes, a spidev device takes: the spidev module's `bufsiz`
    // (/sys/module/spidev/parameters/bufsiz, 4096 unless the kernel command line sets
    // spidev.bufsiz). The driver copies each message through a buffer of that size, each
    // transfer rounded up (SPIDevice::SpidevCountedBytes), and refuses a longer one with
    // EMSGSIZE. SIZE_MAX when it cannot be read (no limit known).
    virtual size_t SpidevBufferSize() = 0;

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

// The process-wide platform (created at the first call).
Platform& PLATFORM();
// The backend LUMAGEN_PLATFORM and the build default select ("sim" or "pi").
std::string SelectedPlatformKind();
// Replaces the process-wide platform. Only while no other thread uses it (start-up, tests).
void SetPlatform(std::unique_ptr<Platform> platform);

// Helpers shared by the backends: the validity rules of the typed commands.
bool IsValidTVMode(const std::string& mode);
bool IsValidVolumeLabel(const std::string& label);
