#pragma once

#include "platform/FakeV4l2Device.h"
#include "platform/Platform.h"
#include "platform/sim/SimGpioBank.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class SimScript;
struct SimAction;

// The simulated machine.
class SimPlatform : public Platform {
public:
    // Model knobs (set them before other threads use the platform).
    bool failMount = false;      // the card cannot be mounted
    // What the failing mount prints; "" for mount's words on a card without a file system
    // (MountFailedWithoutFileSystem).
    std::string failMountWords;
    bool failFormat = false;     // mkdosfs fails
    bool failFormatPartway = false;  // with failFormat: after it erased the card's files
    // With failFormat: what the failing mkdosfs prints (sudo's refusal among them: then it
    // never ran and wrote nothing); "" for nothing.
    std::string failFormatWords;
    bool failUnmount = false;    // umount fails and the card stays mounted
    // Where else the card is mounted besides the card folder ("" for nowhere else), and
    // whether it holds the running system: a format refuses both.
    std::string mountedElsewhere;
    bool holdsSystem = false;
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
    // The card's device: a card in the slot that the kernel named so (not one put in while a
    // pulled card was still mounted).
    bool CardDevicePresent() override;
    // The next disk name after the card's device ("/dev/mmcblk2") for a card put in while a
    // pulled card was still mounted, until it is pulled.
    std::string CardUnderOtherName() override;
    // Counts the model's insertions: "card insert" after "card remove" (or into an empty slot)
    // is a new one.
    uint64_t CardInsertion() override;
    bool MountCard() override;
    std::string CardMountFailure() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    std::string CardFormatFailure() override;
    bool IsCardMounted() override;
    std::vector<std::string> CardMountPoints() override;
    bool CardHoldsSystem() override;
    // The kernel's read-only state of the card in the slot: its lock switch as it was when the
    // card went in.
    bool CardWriteProtected() override;
    bool Sync() override;
    bool SetTVMode(const std::string& mode) override;
    bool Reboot() override;
    bool BacklightPwm(int value) override;
    bool BacklightPwmMode() override;
    bool ListMidiDevices(std::string& listing) override;
    bool ListAudioDevices(std::string& listing) override;
    // The simulated spidev module's bufsiz (SIMDEVICES().SpidevBufsiz()).
    size_t SpidevBufferSize() override;
    GpioBank& Gpio() override { return gpio; }
    // The capture device model; "video both|bottom|top|none|dqfail" of the sim script sets
    // what arrives.
    VideoDevice& Video() override { return video; }

    // The card model. The card's contents are the folder PATHS().sdcard while it is mounted;
    // while it is unmounted or pulled they wait in the folder "<sdcard>.ejected".
    // Pulling the card ("card remove") makes the block device absent; inserting it
    // ("card insert") brings the device back, unmounted (an empty card when none was in).
    // InsertCard(folder) ("card insert <folder>") puts another card in: the folder's contents
    // become the card in the slot, and the card pulled before takes the folder's place (the
    // two cards trade places, so the first can be put back the same way). False, changing
    // nothing, when the folder is no folder or a card is still in the slot.
    // The kernel's names: a mounted card pulled stays mounted, holding the card's device name,
    // until the lazy unmount (UnmountCardLazy); a card put in meanwhile is named with the next
    // number (CardUnderOtherName), and keeps that name until it is pulled.
    void RemoveCard();
    void InsertCard();
    bool InsertCard(const std::string& folder);
    // The program's look at the slot, run by the sim script before a card action of a later
    // frame than the pull it follows: the program looks at the slot about three times a
    // second, so a pull and an insert of different frames always have a look between them,
    // and one frame's card actions none (they run as one, no look of another thread between
    // them). Start-up sets it to the card check; empty: no look.
    void SetSlotLook(std::function<void()> look);
    // "card fail umount|mkdosfs|mount": that command fails from now on (false for another
    // name); "card work": they all work again. Safe while other threads use the card.
    // `detail`: for mount the words it prints ("" for mount's words on a card without a file
    // system); for mkdosfs "partway" (it fails after erasing the card's files), "" (it fails
    // having written nothing) or the words it prints, failing having written nothing.
    bool FailCardCommand(const std::string& command, const std::string& detail = std::string());
    // The sim script's "card fail" actions of frame 0, applied before anything looks at the
    // card: so a script can start the program on a card that does not mount. They run again
    // at frame 0, to the same effect.
    void HoldStartCardFailures(const SimScript& script);
    // What mount prints for a card without a FAT file system (util-linux's words).
    static std::string MountFailedWithoutFileSystem();
    void CardCommandsWork();
    // "card lock|unlock": slides the lock (write-protect) switch of the card. The kernel reads
    // the switch as a card goes in, so it counts from the next insertion on; a card in the
    // slot from the start (a "card lock" of frame 0) has it from the start. With it on, mount
    // warns and mounts the card read-only, and mkdosfs cannot open the card's device.
    void SetLockSwitch(bool on);
    // What the last mount that worked printed ("" for nothing): Buster's warning for a card
    // whose lock switch is on.
    std::string CardMountSaid();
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
    // The script's "card" action: it and the card actions right after it of the same frame.
    void RunCardActions(const SimAction& first);
    void RunCardAction(const SimAction& a);
    // No card in the slot, under any name.
    bool SlotEmpty();

    std::recursive_mutex mutex;
    bool cardRemoved = false;
    // A pulled card's mount is still there, holding the card's device name.
    bool staleMount = false;
    // The card in the slot went in while staleMount: the kernel named it otherwise.
    bool otherName = false;
    std::function<void()> slotLook;
    long pulledInFrame = -1;  // the frame of the script's last pull not yet looked at
    uint64_t cardInsertions = 1;  // the card the folders hold at the start is the first
    std::string mountFailure;     // CardMountFailure
    std::string mountSaid;        // CardMountSaid
    bool lockSwitch = false;      // SetLockSwitch
    bool readOnly = false;        // the switch as the card in the slot went in
    std::string formatFailure;    // CardFormatFailure
    std::string tvMode;
    std::vector<std::string> commandLog;
};

// The simulated platform when that is the one in use, else nullptr.
SimPlatform* SimPlatformOrNull();
