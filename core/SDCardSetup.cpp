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

// How far a format came: the step that failed ("" when none did) and whether the card was
// erased before it.
struct FormatOutcome {
    std::string failed;
    bool erased = false;
};

// The format's steps, each checked.
FormatOutcome RunFormatSteps(Platform& platform)
{
    FormatOutcome outcome;
    // The unmount answers an error for a card that was not mounted; what counts is that it
    // is not mounted afterwards.
    platform.UnmountCardLazy();
    if (MountedAtCardFolder(platform)) {
        outcome.failed = "unmounting " + PATHS().sdcard;
        return outcome;
    }
    if (!platform.FormatCard(kVolumeLabel)) {
        outcome.failed = "formatting " + PATHS().sdBlockDevice;
        return outcome;
    }
    outcome.erased = true;
    if (!platform.MountCard() || !MountedAtCardFolder(platform)) {
        outcome.failed = "mounting " + PATHS().sdcard;
        return outcome;
    }
    // The fresh card has no performances folder yet, so the card test is bypassed.
    CheckCreateDirectoriesSD("", 1);
    const std::string missing = MissingCardFolder();
    if (!missing.empty())
        outcome.failed = "creating " + PATHS().onCard(missing);
    else if (!WriteCardVersion(PRESET_MAJ, PRESET_MIN))
        outcome.failed = "writing " + PATHS().onCard("/version");
    return outcome;
}

// A format stopped by a failed step. Before the erase the card is mounted again as it was,
// so nothing on it is out of reach; after it the card holds nothing of its own any more,
// which the panel must say before anything else. Where the card cannot be mounted, the
// menu says so and how to recover.
void WarnFormatFailed(Platform& platform, const FormatOutcome& outcome)
{
    const std::string card = "the SD card " + PATHS().sdBlockDevice;
    const std::string why = card + (outcome.erased ? " was erased but not laid out: " : " was not formatted: ") +
                            outcome.failed + " failed";
    const std::string first = outcome.erased ? "SDCard erased, but" : "SDCard format failed!";
    if (!MountedAtCardFolder(platform) && !(platform.MountCard() && MountedAtCardFolder(platform))) {
        WarnCard({first, "Card not mounted:", "reinsert it or restart"},
                 why + "; the card is not mounted at " + PATHS().sdcard);
        return;
    }
    if (outcome.erased)
        WarnCard({first, "not laid out:", "format it again"}, why + "; the card is mounted at " + PATHS().sdcard);
    else
        WarnCard({"SDCard format", "failed!"}, why + "; the card is mounted at " + PATHS().sdcard);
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

std::string UnusableCardProblem()
{
    // Only looks: the card check itself (SDCardExists) has already mounted the card and
    // tried to make the folder where it could.
    Platform& platform = PLATFORM();
    const std::string performances = PATHS().onCard("/performances");
    std::error_code ec;
    if (!platform.CardDevicePresent() || fs::is_directory(performances, ec))
        return std::string();
    if (!platform.IsCardMounted())
        return "it cannot be mounted at " + PATHS().sdcard +
               " (no FAT file system on it: another format, or a format cut short)";
    if (fs::exists(performances, ec))
        return performances + " is not a folder";
    return performances + " cannot be created";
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
    const FormatOutcome outcome = [&platform] {
        const CardWriteGate::Format format(platform.CardInsertion());
        return RunFormatSteps(platform);
    }();
    if (!outcome.failed.empty()) {
        WarnFormatFailed(platform, outcome);
        return;
    }
    Menu().QueueMessage({"Format & Dirs Created!"}, "info");

    // The menu reacts as to a newly inserted card: it asks for a restart. The flag the menu
    // watches is raised last, so the display thread never sees it with stale companions (and
    // takes the new card for a removed one).
    if (cardFormatted)
        cardFormatted();
}
