#pragma once

#include "platform/MountTable.h"
#include "platform/Platform.h"
#include "platform/SystemVideoDevice.h"
#include "platform/pi/PiGpioBank.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unistd.h>

// The Raspberry Pi.
class PiPlatform : public Platform {
public:
    std::string Kind() const override { return "pi"; }
    // Whether the card's device is there, looked for under PATHS().systemRoot.
    bool CardDevicePresent() override;
    // /sys/block/<device>/dev, else the node's own number, and its partitions'
    // (/sys/block/<device>/<device>p<n>/dev), all under PATHS().systemRoot.
    std::vector<uint64_t> CardDeviceNumbers() override;
    // The mounts at the card folder in /proc/self/mountinfo (under PATHS().systemRoot).
    std::vector<uint64_t> CardFolderMounts() override;
    // Counts the insertions each call sees: the device appearing; its device number changing
    // (the card before still held its number as this one went in: pulled between two calls, its
    // mount left behind); the card's CID (/sys/block/<device>/device/cid: manufacturer,
    // product and serial number, which every kernel the instrument runs gives) changing, so a
    // card swapped for another between two calls counts; and the kernel's sequence number of
    // the disk (/sys/block/<device>/diskseq, new at every insertion) changing where it has one
    // (from Linux 5.15), so the same card pulled and put back between two calls counts there
    // too; without it that card, the very one, stays the same insertion where nothing held its
    // number. A CID not read at a call changes nothing. The device and the kernel's files are
    // looked for under PATHS().systemRoot.
    uint64_t CardInsertion() override;
    bool MountCard() override;
    std::string CardMountFailure() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    std::string CardFormatFailure() override;
    // By device number (CardFolderMountsSeen).
    bool IsCardMounted() override;
    // The file's device (fstat's st_dev) is one of the card's device numbers now, and the card's
    // own mount is at the card folder.
    bool FileOnCard(int fd) override;
    std::vector<std::string> CardMountPoints() override;
    bool CardHoldsSystem() override;
    // /sys/block/<device>/ro (under LUMAGEN_SYSTEM_ROOT): "1"; unreadable is writable.
    bool CardWriteProtected() override;
    bool Sync() override;
    bool SetTVMode(const std::string& mode) override;
    bool Reboot() override;
    bool BacklightPwm(int value) override;
    bool BacklightPwmMode() override;
    bool ListMidiDevices(std::string& listing) override;
    bool ListAudioDevices(std::string& listing) override;
    size_t SpidevBufferSize() override;
    GpioBank& Gpio() override { return gpio; }
    VideoDevice& Video() override { return video; }

    PiGpioBank gpio;
    SystemVideoDevice video;
    // Whether mount, umount, mkdosfs and reboot run through "sudo": unless the program runs
    // as root, as on the instrument. A test run as root sets it to take the instrument's path.
    bool privilegedThroughSudo = ::geteuid() != 0;

private:
    // The card's disk's number; 0 without a card.
    uint64_t CardDiskNumber();
    std::vector<MountTable::Mount> Mounts();

    std::mutex cardMutex;
    uint64_t cardInsertions = 0;
    bool cardSeen = false;
    std::string cardDiskSeq;  // the last sequence number read ("" none)
    std::string cardCid;  // the CID last read of the card counted in ("" none)
    uint64_t cardNumber = 0;  // the device number last read of the card counted in (0 none)
    std::string mountFailure;  // CardMountFailure, under cardMutex
    std::string formatFailure;  // CardFormatFailure, under cardMutex
};
