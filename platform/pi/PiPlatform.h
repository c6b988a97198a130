#pragma once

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
    bool CardDevicePresent() override;
    // Counts the insertions each call sees (the device appearing), and the kernel's sequence
    // number of the disk (/sys/block/<device>/diskseq, new at every insertion) where it has
    // one, so a card pulled and put back between two calls counts too.
    uint64_t CardInsertion() override;
    bool MountCard() override;
    std::string CardMountFailure() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    std::string CardFormatFailure() override;
    bool IsCardMounted() override;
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
    std::mutex cardMutex;
    uint64_t cardInsertions = 0;
    bool cardSeen = false;
    std::string cardDiskSeq;  // the last sequence number read ("" none)
    std::string mountFailure;  // CardMountFailure, under cardMutex
    std::string formatFailure;  // CardFormatFailure, under cardMutex
};
