#pragma once

#include "platform/FakeV4l2Device.h"
#include "platform/Platform.h"
#include "platform/sim/SimGpioBank.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
    // Whether a card is in the slot: the kernel names every card of the slot the card's device.
    bool CardDevicePresent() override;
    // The card's device number: CardNumber(0), or the next free one while a dead mount holds
    // it. The model's cards have no partitions.
    std::vector<uint64_t> CardDeviceNumbers() override;
    // The number of the card's device at its `index`-th free place: the instrument's kernel
    // gives each of the mmc driver's disks 32 minors (CONFIG_MMC_BLOCK_MINORS=32) at the lowest
    // free device index, and its eMMC and that eMMC's two boot areas take the first three, so
    // the card's disk is 179:96, then 179:128, ... where a dead mount holds the one before.
    static uint64_t CardNumber(unsigned index);
    // The card's mounts at the card folder: dead ones, then the card's own where it is mounted.
    std::vector<uint64_t> CardFolderMounts() override;
    // Counts insertions as the pi platform reads the kernel's files: each look that finds a
    // card after one that found the slot empty, another card (its identity), or the card's
    // device under another number counts one. So the very card pulled and put back between two
    // looks, nothing holding its number, stays the same insertion, as on the instrument's kernel.
    uint64_t CardInsertion() override;
    bool MountCard() override;
    std::string CardMountFailure() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    std::string CardFormatFailure() override;
    bool IsCardMounted() override;
    // From the model's own mount state: the card's own mount is the one the card folder shows,
    // and the open file is among the card's contents (where /proc names it), not among the
    // mount point's own, which the mount hides.
    bool FileOnCard(int fd) override;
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

    // The card model, as the instrument's kernel and its system (Buster's systemd) treat the
    // slot. What is mounted at the card folder is the model's own state (its mount table, kept
    // in "<simOut>/mountinfo"), never what the folder holds: a run starts with the table the
    // last run left, read whole (a dead mount there is a dead mount still, under its number,
    // and the card in the slot has another), or, without one, with the card mounted where the
    // card folder is there. The card's contents are the folder PATHS().sdcard while its own
    // mount is the one the folder shows; else they wait in the folder "<sdcard>.ejected". While
    // nothing is mounted the card folder is the bare mount point, absent or holding whatever
    // was made there, which is never the card: a mount hides it (it waits in
    // "<sdcard>.mountpoint") until the last mount over it goes. A dead mount (one that reads
    // nothing) shows an empty folder.
    // RemoveCard ("card remove") pulls the card: its device goes, and the system unmounts its
    // mount, unless a file on it is held open, by another process (MarkCardBusy) or by any
    // process of the run (the program, its companions): then that mount stays as a dead one,
    // under the pulled card's device number, until a lazy unmount (UnmountCardLazy).
    // InsertCard ("card insert") puts the pulled card back, not mounted (an empty card when none
    // was in); InsertCard(folder) ("card insert <folder>") puts another card in: the folder's
    // contents become the card in the slot, and the card pulled before takes the folder's place
    // (the two cards trade places, so the first can be put back the same way). False, changing
    // nothing, when the folder is no folder or a card is still in the slot. Every insertion
    // gives the card's device a number no dead mount holds.
    void RemoveCard();
    void InsertCard();
    bool InsertCard(const std::string& folder);
    // "card busy": another process holds a file on the card in the slot open from now on, until
    // that card is pulled and put in again.
    void MarkCardBusy();
    // "card unmount": the system unmounts the card's own mount while the card stays in, as
    // systemd undoes a mount when it handles a pull late. A busy mount stays, as does one a
    // process of the run holds a file of. "card unmount next-mount" (`nextMount`): the system
    // undoes the program's next mount as it is made: that mount command succeeds, and the mount
    // is gone when it returns.
    void SystemUnmountsCard(bool nextMount = false);
    // The program's look at the slot, run by the sim script before the first card action of a
    // frame later than the last card action: the program looks at the slot about three times a
    // second, so card actions of different frames always have a look between them, and one
    // frame's card actions none (they run as one, no look of another thread between them).
    // The format's mkdosfs has a look before it as well. Start-up sets it to the card poll;
    // empty: no look. The first look after a frame's card actions, of whichever thread, is
    // logged as "(the program looks at the slot)" before anything it does. The card folder's
    // mounts are kept, as the kernel's table shows them, in "<simOut>/mountinfo" from the first
    // change on.
    void SetSlotLook(std::function<void()> look);
    // The program's own look of another thread (the LCD thread's poll): the look set above, run
    // never between a frame's card actions and logged as they are. False where none is set.
    bool RunSlotLook();
    // Any other look (every card check, which may mount the card again): run and logged as the
    // poll's.
    void LookAtSlot(const std::function<void()>& look) override;
    // Called between two card actions of one frame, with the model held (tests: a look of
    // another thread must wait for the frame's last card action).
    void SetBetweenCardActions(std::function<void()> hook);
    // A look of another thread that does not wait: the card's insertion, or nullopt where the
    // model is held (by a frame's card actions).
    std::optional<uint64_t> TryCardInsertion();
    // "card fail umount|mkdosfs|mount": that command fails from now on (false for another
    // name); "card work": they all work again. Safe while other threads use the card.
    // `detail`: for mount the words it prints ("" for mount's words on a card without a file
    // system); for mkdosfs "partway" (it fails after erasing the card's files), "" (it fails
    // having written nothing) or the words it prints, failing having written nothing.
    bool FailCardCommand(const std::string& command, const std::string& detail = std::string());
    // The sim script's card actions of frame 0, taken out of the script and applied in its
    // order before anything looks at the card: so a script can start the program on a card
    // that does not mount, is locked, or was swapped while the program was stopped (a dead
    // mount left at the card folder: "0 card busy", "0 card remove", "0 card insert ...").
    void HoldStartCardActions(SimScript& script);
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
    // Back to a fresh model: card state from the folders (the card mounted where the card
    // folder is there, at the model's first look), logs and knobs cleared.
    void Reset();

    SimGpioBank gpio;
    FakeV4l2Device video;

protected:
    void Record(const std::string& line) override;

private:
    // The script's "card" action: it and the card actions right after it of the same frame.
    void RunCardActions(const SimAction& first);
    void RunCardAction(const SimAction& a);
    // No card in the slot.
    bool SlotEmpty();
    // The card's own mount is the one the card folder shows (the model's mount state).
    bool CardShown();
    // The model's mount state for the card folder in use, known once for each card folder.
    void KnowMounts();
    // Runs the slot look, where one is set (false where none is), logged where `logged` or the
    // first since a frame's card actions.
    bool RunLook(bool logged);
    // Runs `look` as a look at the slot: never between a frame's card actions, logged where
    // `logged` or the first since a frame's card actions. False, running nothing, where
    // `look` is empty.
    bool RunAsLook(bool logged, std::function<void()> look);
    // The card's own mount goes, its contents aside; it stays, dead, where `dead`.
    void CardMountGoes(bool dead);
    // The card folder as its mounts leave it, the card's contents moved out of it: empty for a
    // dead mount, the bare mount point for none.
    void ShowDeadOrNothing();
    // Where the bare mount point's contents wait while a mount hides them.
    std::string PointPath() const;
    // "<card folder><suffix>", beside the card folder.
    std::string BesideCard(const std::string& suffix) const;
    // The card folder as /proc names the files below it ("/.../sdcard/").
    std::string CanonicalCardFolder() const;
    // A process of the run holds a file below the card folder open or mapped.
    bool CardHeldByTheRun() const;
    // The card folder's mounts in mountinfo's form, over "<simOut>/mountinfo", for a look from
    // outside the process.
    void WriteMountTable();
    // A device number no dead mount holds, for a card going in.
    uint64_t FreeDeviceNumber() const;
    // A card going in: its number, its switch, nobody holding it.
    void CardGoesIn(int id);

    std::recursive_mutex mutex;
    // Held by a look and by a frame's card actions, before `mutex`: no look runs between them.
    std::recursive_mutex lookMutex;
    bool cardRemoved = false;
    int cardId = 1;                // the card in the slot, or pulled last (its CID)
    int nextCardId = 2;
    std::map<std::string, int> cardsInFolders;  // the cards put in from folders and traded back
    uint64_t cardNumber = 0;       // its device number
    std::vector<uint64_t> deadMounts;  // at the card folder, lowest first, under the card's own
    std::string mountsFor;         // the card folder the mount state is for (KnowMounts)
    bool fresh = false;            // Reset: the mount state from the folders, not the last table
    bool cardMounted = false;      // the card's own mount is on top at the card folder
    bool pointHidden = false;      // the bare mount point's contents wait at PointPath()
    bool undoNextMount = false;    // "card unmount next-mount"
    bool lookDue = false;          // no look since the last frame's card actions
    bool busy = false;             // MarkCardBusy
    // The looks' view of the slot (CardInsertion).
    uint64_t cardInsertions = 0;
    bool cardSeen = false;
    int seenId = 0;
    uint64_t seenNumber = 0;
    std::function<void()> slotLook;
    std::function<void()> betweenCardActions;
    long lastCardFrame = -1;       // the frame of the script's last card action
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
