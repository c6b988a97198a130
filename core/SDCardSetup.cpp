#include "core/SDCardSetup.h"

#include <cstdint>
#include <functional>
#include <cstdio>
#include <string>

#include "core/MenuState.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace {

// The card's version file: two 32-bit little-endian integers, major then minor.
bool WriteCardVersion(int major, int minor)
{
    std::string bytes;
    for (int32_t v : {static_cast<int32_t>(major), static_cast<int32_t>(minor)})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    return WriteFileAtomic(PATHS().onCard("/version"), bytes);
}

}  // namespace

std::function<void()> cardFormatted;

void SetupSDCardDirectories()
{
    if (!SDCardExists()) {
        Menu().QueueMessage({"No SDCard Present!"}, "warning");
        return;
    }
    Menu().PleaseWait();
    CheckCreateDirectoriesSD("", 0);
    Menu().QueueMessage({"Directories Created!"}, "info");
}

void FormatSDCard()
{
    // A card the system already uses is never formatted.
    if (SDCardExists()) {
        Menu().QueueMessage({"SDCard already", "correct format!"}, "warning");
        return;
    }
    Platform& platform = PLATFORM();
    if (!platform.CardDevicePresent()) {
        Menu().QueueMessage({"SDCard not found", "cannot format!"}, "warning");
        return;
    }
    Menu().PleaseWait();

    // The unmount may fail on a card that was never mounted; the format and the mount must work.
    platform.UnmountCardLazy();
    if (!platform.FormatCard("LUMAGEN_SD") || !platform.MountCard()) {
        std::fprintf(stderr, "lumagen: warning: the SD card %s could not be formatted and mounted\n",
                     PATHS().sdBlockDevice.c_str());
        Menu().QueueMessage({"SDCard format", "failed!"}, "warning");
        return;
    }

    // The fresh card has no performances folder yet, so the card test is bypassed.
    CheckCreateDirectoriesSD("", 1);
    if (!WriteCardVersion(PRESET_MAJ, PRESET_MIN))
        std::fprintf(stderr, "lumagen: warning: %s could not be written\n", PATHS().onCard("/version").c_str());
    Menu().QueueMessage({"Format & Dirs Created!"}, "info");

    // The menu reacts as to a newly inserted card: it asks for a restart. The flag the menu
    // watches is raised last, so the display thread never sees it with stale companions (and
    // takes the new card for a removed one).
    if (cardFormatted)
        cardFormatted();
}
