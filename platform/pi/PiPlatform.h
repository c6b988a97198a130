#pragma once

#include "platform/Platform.h"
#include "platform/SystemVideoDevice.h"
#include "platform/pi/PiGpioBank.h"

#include <string>

// The Raspberry Pi.
class PiPlatform : public Platform {
public:
    std::string Kind() const override { return "pi"; }
    bool CardDevicePresent() override;
    bool MountCard() override;
    bool UnmountCardLazy() override;
    bool FormatCard(const std::string& label) override;
    bool IsCardMounted() override;
    std::vector<std::string> CardMountPoints() override;
    bool CardHoldsSystem() override;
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
};
