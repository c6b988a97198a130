#include "core/SDCardSetup.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/MenuState.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "platform/CardWriteGate.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

const char* kVolumeLabel = "LUMAGEN_SD";

// The card's version file: two 32-bit little-endian integers, major then minor.
bool WriteCardVersion(int major, int minor)
{
    std::string bytes;
    for (int32_t v : {static_cast<int32_t>(major), static_cast<int32_t>(minor)})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    return WriteFileAtomic(PATHS().onCard("/version"), bytes);
}

// The first folder of the fixed layout that is missing on the card, or "".
std::string MissingCardFolder()
{
    std::error_code ec;
    for (const std::string& f : StandardCardFolders())
        if (!fs::is_directory(PATHS().onCard(f), ec))
            return f;
    return std::string();
}

bool MountedAtCardFolder(Platform& platform)
{
    for (const std::string& point : platform.CardMountPoints())
        if (MountTable::SameFolder(point, PATHS().sdcard))
            return true;
    return false;
}

void WarnCard(const std::vector<std::string>& lines, const std::string& why)
{
    std::fprintf(stderr, "lumagen: warning: %s\n", why.c_str());
    Menu().QueueMessage(lines, "warning");
}

// The checks before a format and again before it runs; false (with the message) when the
// card must not be formatted.
bool MayFormat(Platform& platform)
{
    // A card the system already uses is never formatted.
    if (SDCardExists()) {
        Menu().QueueMessage({"SDCard already", "correct format!"}, "warning");
        return false;
    }
    if (!platform.CardDevicePresent()) {
        Menu().QueueMessage({"SDCard not found", "cannot format!"}, "warning");
        return false;
    }
    const std::string refusal = CardFormatRefusal();
    if (!refusal.empty()) {
        WarnCard({"SDCard in use", "cannot format!"}, "the SD card " + PATHS().sdBlockDevice + " is not formatted: " + refusal);
        return false;
    }
    return true;
}

// The format's steps, each checked; the name of the step that failed, or "".
std::string RunFormatSteps(Platform& platform)
{
    // The unmount answers an error for a card that was not mounted; what counts is that it
    // is not mounted afterwards.
    platform.UnmountCardLazy();
    if (MountedAtCardFolder(platform))
        return "unmounting " + PATHS().sdcard;
    if (!platform.FormatCard(kVolumeLabel))
        return "formatting " + PATHS().sdBlockDevice;
    if (!platform.MountCard() || !MountedAtCardFolder(platform))
        return "mounting " + PATHS().sdcard;
    // The fresh card has no performances folder yet, so the card test is bypassed.
    CheckCreateDirectoriesSD("", 1);
    const std::string missing = MissingCardFolder();
    if (!missing.empty())
        return "creating " + PATHS().onCard(missing);
    if (!WriteCardVersion(PRESET_MAJ, PRESET_MIN))
        return "writing " + PATHS().onCard("/version");
    return std::string();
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
    const std::string missing = MissingCardFolder();
    if (!missing.empty()) {
        WarnCard({"Directories", "not created!"}, PATHS().onCard(missing) + " could not be created");
        return;
    }
    Menu().QueueMessage({"Directories Created!"}, "info");
}

std::string CardFormatRefusal()
{
    Platform& platform = PLATFORM();
    if (platform.CardHoldsSystem())
        return "it holds the running system";
    for (const std::string& point : platform.CardMountPoints())
        if (!MountTable::SameFolder(point, PATHS().sdcard))
            return "it is mounted at " + point;
    return std::string();
}

void FormatSDCard()
{
    if (!MayFormat(PLATFORM()))
        return;
    Menu().InvokeQuestion({"Format the SDCard?", "Everything on the card", "will be lost!"}, "FORMAT", "CANCEL",
                          "SYSTEM_FormatSDCard_Callback");
}

void FormatSDCardConfirmed()
{
    Menu().CloseQuestion();
    Platform& platform = PLATFORM();
    if (!MayFormat(platform))
        return;
    Menu().PleaseWait();

    // One act on the card in the slot: once erased it gets its layout and version file, even
    // where the program's own files may not be written (another card than the one read,
    // saving disabled); the restart question then follows as for any new card.
    const std::string failed = [&platform] {
        const CardWriteGate::Format format(platform.CardInsertion());
        return RunFormatSteps(platform);
    }();
    if (!failed.empty()) {
        const std::string why = "the SD card " + PATHS().sdBlockDevice + " was not formatted: " + failed + " failed";
        // A step after the unmount failed: the card is mounted again as it was, so nothing
        // on it is out of reach; where even that fails, the menu says so and how to recover.
        if (!MountedAtCardFolder(platform) && !(platform.MountCard() && MountedAtCardFolder(platform))) {
            WarnCard({"SDCard format failed!", "Card not mounted:", "reinsert it or restart"},
                 why + "; the card is not mounted at " + PATHS().sdcard);
            return;
        }
        WarnCard({"SDCard format", "failed!"}, why + "; the card is mounted at " + PATHS().sdcard);
        return;
    }
    Menu().QueueMessage({"Format & Dirs Created!"}, "info");

    // The menu reacts as to a newly inserted card: it asks for a restart. The flag the menu
    // watches is raised last, so the display thread never sees it with stale companions (and
    // takes the new card for a removed one).
    if (cardFormatted)
        cardFormatted();
}
