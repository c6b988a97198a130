#include "core/Utils.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Commands()
{
    return SimPlatformOrNull()->CommandLog();
}

int CountStarting(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

} // namespace

TEST(Globals, Values)
{
    EXPECT_STREQ(version, "v4.4");
    EXPECT_EQ(PRESET_MAJ, 3);
    EXPECT_EQ(PRESET_MIN, 0);
    EXPECT_EQ(sizeof(GLB_BLACK_BUFFER), 1244160u);
    EXPECT_TRUE(std::all_of(GLB_BLACK_BUFFER, GLB_BLACK_BUFFER + sizeof(GLB_BLACK_BUFFER),
                            [](unsigned char c) { return c == 0; }));
}

TEST(SplitString, Cases)
{
    struct Case {
        std::string s, sep;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a:b:c", ":", {"a", "b", "c"}},
        {"a::b", ":", {"a", "", "b"}},
        {"a:", ":", {"a", ""}},
        {":a", ":", {"", "a"}},
        {"", ":", {""}},
        {"abc", ":", {"abc"}},
        {"PRESET_Load 3", " ", {"PRESET_Load", "3"}},
        {"a--b----c", "--", {"a", "b", "", "c"}},
        {"x", "", {"x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitString(c.s, c.sep), c.want) << "\"" << c.s << "\" at \"" << c.sep << "\"";
}

TEST(Format, ShortAndLong)
{
    EXPECT_EQ(Format("PERF%03d", 7), "PERF007");
    EXPECT_EQ(Format("%s_%d", "LFO", 12), "LFO_12");
    EXPECT_EQ(Format("%s", ""), "");
    const std::string big(100000, 'x');
    const std::string out = Format("<%s|%s>", big.c_str(), big.c_str());
    ASSERT_EQ(out.size(), 2 * big.size() + 3);
    EXPECT_EQ(out.front(), '<');
    EXPECT_EQ(out.back(), '>');
    EXPECT_EQ(out.substr(big.size() + 1, 1), "|");
}

TEST(Printd, PrintsNothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    printd("value %d %s\n", 3, "text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GLBMapNames, OldNamesOnly)
{
    EXPECT_EQ(GLBMapNames("FBK"), "FBK1");
    for (const char* same : {"FBK1", "FBK2", "MIX1", "OUT", "", "fbk"})
        EXPECT_EQ(GLBMapNames(same), same);
}

TEST(CountFilesInDir, EndingRule)
{
    TempDir t;
    t.Write("d/a.png", "");
    t.Write("d/b.png", "");
    t.Write("d/C.PNG", "");
    t.Write("d/png", "");
    t.Write("d/x.png.txt", "");
    fs::create_directories(t.Sub("d/folder.png"));  // any kind of entry counts
    EXPECT_EQ(CountFilesInDir(t.Sub("d"), ".png"), 3);
    EXPECT_EQ(CountFilesInDir(t.Sub("d"), ".txt"), 1);
    // Every entry, "." and ".." included.
    EXPECT_EQ(CountFilesInDir(t.Sub("d"), ""), 8);
    EXPECT_EQ(CountFilesInDir(t.Sub("missing"), ".png"), 0);
}

// The card test in the simulator: the card is the folder PATHS().sdcard.
class SDCard : public testing::Test {
protected:
    void SetUp() override
    {
        sim = SimPlatformOrNull();
        ASSERT_NE(sim, nullptr) << "tests run on the simulated platform";
        sim->Reset();
        ResetSDCardState();
    }
    void TearDown() override
    {
        sim->Reset();
        ResetSDCardState();
    }
    SimPlatform* sim = nullptr;
    TempDir t;
};

TEST_F(SDCard, MountedCardGetsPerformancesFolderOnce)
{
    t.PointPaths(true);
    EXPECT_EQ(SDCardExists(), 1);
    EXPECT_TRUE(t.Exists("sdcard/performances"));
    auto log = Commands();
    EXPECT_EQ(CountStarting(log, "sudo mount"), 1);
    EXPECT_EQ(CountStarting(log, "mkdir -p " + t.Sub("sdcard/performances")), 1);
    sim->ClearCommandLog();
    EXPECT_EQ(SDCardExists(), 1);
    EXPECT_TRUE(Commands().empty()) << "a known card runs no command";
}

TEST_F(SDCard, NoCardUnmountsLazilyAtMostOnce)
{
    t.PointPaths(false);
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(SDCardExists(), 0);
    auto log = Commands();
    EXPECT_EQ(CountStarting(log, "sudo umount -l"), 1);
    EXPECT_EQ(CountStarting(log, "sudo mount"), 0);
    EXPECT_FALSE(t.Exists("sdcard"));
}

TEST_F(SDCard, RemoveAndInsert)
{
    t.PointPaths(true);
    fs::create_directories(t.Sub("sdcard/performances/PERF001"));
    EXPECT_EQ(SDCardExists(), 1);
    EXPECT_TRUE(Commands().empty()) << "a card with its folder is neither mounted nor written";

    sim->RemoveCard();
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(CountStarting(Commands(), "sudo umount -l"), 1);

    sim->InsertCard();
    EXPECT_EQ(SDCardExists(), 1) << "a newly seen card is mounted";
    EXPECT_TRUE(t.Exists("sdcard/performances/PERF001")) << "the card keeps its contents";
    EXPECT_EQ(SDCardExists(), 1);
    EXPECT_EQ(CountStarting(Commands(), "sudo mount"), 1);

    // Every pull is unmounted once, however many there were before it: a mount left behind
    // would hold the card's device name, and the next card put in would get another.
    sim->RemoveCard();
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(CountStarting(Commands(), "sudo umount -l"), 2);
    sim->InsertCard();
    EXPECT_EQ(SDCardExists(), 1) << "the third card has the card's device";
    EXPECT_EQ(sim->CardUnderOtherName(), "");
}

// A card pulled and put in again between two polls of its presence, with a look at the card
// between them (a save's, say) that saw it gone: the poll reports a card inserted (the menu
// asks for the restart), and the card is mounted again.
TEST_F(SDCard, ACardPulledAndPutBackBetweenTwoPollsIsANewlyInsertedCard)
{
    t.PointPaths(true);
    fs::create_directories(t.Sub("sdcard/performances/PERF001"));
    std::atomic<int> exists{SDCardExists()}, changed{0};
    PollCardPresence(exists, changed);
    ASSERT_EQ(exists.load(), 1);
    ASSERT_EQ(changed.load(), 0);

    sim->RemoveCard();
    EXPECT_EQ(SDCardExists(), 0);
    sim->InsertCard();
    PollCardPresence(exists, changed);
    EXPECT_EQ(changed.load(), 1);
    EXPECT_EQ(exists.load(), 1);
    EXPECT_TRUE(t.Exists("sdcard/performances/PERF001")) << "mounted again";
    changed = 0;
    PollCardPresence(exists, changed);
    EXPECT_EQ(changed.load(), 0) << "reported once";
}

// A mounted card pulled and another put in before any look (within one of the kernel's polls,
// or while the program was stopped after a run that left its card mounted): the pulled card's
// mount holds the card's device name, so the kernel names the new card otherwise. It is told
// (the poll reports a change with no card, stderr says it once), never mounted nor written;
// the stale mount goes at once, so the card put in again has the card's device and is an
// insertion as any. An unmount that failed is tried again when the next such card is seen.
TEST_F(SDCard, ACardPutInWhileThePulledCardWasMountedIsToldNeverUsed)
{
    t.PointPaths(true);
    fs::create_directories(t.Sub("sdcard/performances/PERF001"));
    t.Write("other/DCIM/IMG_0001.JPG", "a photo");
    std::atomic<int> exists{SDCardExists()}, changed{0};
    PollCardPresence(exists, changed);
    ASSERT_EQ(exists.load(), 1);
    const std::string device = PATHS().sdBlockDevice;
    const std::string said = "the SD card " + device + " is not in the slot, saving is disabled: the card in the slot is " +
                             "/dev/mmcblk2, as it went in while the card before it was still mounted (the kernel frees " +
                             "a pulled card's name only as it is unmounted); take the card out and put it in again: it " +
                             "is then " + device + "\n";
    const struct {
        const char* name;
        bool unmountFails;
    } rows[] = {{"the unmount works", false}, {"the first unmount fails", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim->ClearCommandLog();
        sim->failUnmount = row.unmountFails;
        sim->RemoveCard();
        ASSERT_TRUE(sim->InsertCard(t.Sub("other")));
        EXPECT_FALSE(sim->CardDevicePresent());
        EXPECT_EQ(sim->CardUnderOtherName(), "/dev/mmcblk2");
        testing::internal::CaptureStderr();
        PollCardPresence(exists, changed);
        PollCardPresence(exists, changed);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exists.load(), 0);
        EXPECT_EQ(changed.load(), 1);
        changed = 0;
        EXPECT_EQ(err, "lumagen: warning: " + said) << "said once";
        EXPECT_EQ(CountStarting(Commands(), "sudo umount -l"), 1);
        EXPECT_EQ(CountStarting(Commands(), "sudo mount"), 0);
        EXPECT_EQ(CountStarting(Commands(), "mkdir"), 0);
        EXPECT_EQ(CountStarting(Commands(), "df"), 0);
        EXPECT_TRUE(t.Exists("sdcard.ejected/DCIM/IMG_0001.JPG")) << "the card in the slot is as it was";
        EXPECT_FALSE(t.Exists("sdcard.ejected/performances"));

        // Out and in again: where the unmount failed the card is named otherwise once more,
        // and told again, and that look lets the mount go.
        sim->failUnmount = false;
        sim->RemoveCard();
        PollCardPresence(exists, changed);
        EXPECT_EQ(changed.load(), 0) << "no card before, none now";
        sim->InsertCard();
        testing::internal::CaptureStderr();
        PollCardPresence(exists, changed);
        const std::string again = testing::internal::GetCapturedStderr();
        if (row.unmountFails) {
            EXPECT_EQ(again, "lumagen: warning: " + said);
            EXPECT_EQ(exists.load(), 0);
            EXPECT_EQ(changed.load(), 1);
            changed = 0;
            sim->RemoveCard();
            PollCardPresence(exists, changed);
            sim->InsertCard();
            PollCardPresence(exists, changed);
        }
        EXPECT_EQ(sim->CardUnderOtherName(), "");
        EXPECT_EQ(exists.load(), 1) << "the card's device: an insertion as any";
        EXPECT_EQ(changed.load(), 1);
        changed = 0;
        EXPECT_TRUE(t.Exists("sdcard/DCIM/IMG_0001.JPG")) << "mounted";
        EXPECT_TRUE(t.Exists("sdcard/performances")) << "given its folder";
        // The cards trade back for the next row.
        fs::remove_all(t.Sub("sdcard/performances"));
        sim->RemoveCard();
        SDCardExists();
        ASSERT_TRUE(sim->InsertCard(t.Sub("other")));
        ASSERT_EQ(SDCardExists(), 1);
        PollCardPresence(exists, changed);
        changed = 0;
        ASSERT_TRUE(t.Exists("sdcard/performances/PERF001"));
    }
}

TEST_F(SDCard, UnmountableCardIsTriedOncePerInsertion)
{
    t.PointPaths(false);
    sim->InsertCard();  // an empty card in the slot, not mounted
    sim->failMount = true;
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(SDCardExists(), 0);
    auto log = Commands();
    EXPECT_EQ(CountStarting(log, "sudo mount"), 1);
    EXPECT_EQ(CountStarting(log, "df"), 1);
    EXPECT_EQ(CountStarting(log, "mkdir"), 0);

    sim->RemoveCard();
    EXPECT_EQ(SDCardExists(), 0);
    sim->failMount = false;
    sim->InsertCard();
    EXPECT_EQ(SDCardExists(), 1);
    EXPECT_EQ(CountStarting(Commands(), "sudo mount"), 2);
    EXPECT_TRUE(t.Exists("sdcard/performances"));
}

TEST_F(SDCard, CreateDirectoriesWithBypassMakesTheStandardFolders)
{
    t.PointPaths(false);
    ASSERT_EQ(StandardCardFolders().size(), 25u);
    CheckCreateDirectoriesSD("/performances/PERF003/images", 1);
    for (const auto& f : StandardCardFolders())
        EXPECT_TRUE(fs::is_directory(t.Sub("sdcard" + f))) << f;
    EXPECT_TRUE(fs::is_directory(t.Sub("sdcard/performances/PERF003/images")));
    struct stat st;
    ASSERT_EQ(::stat(t.Sub("sdcard/glsl/vxy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_EQ(CountStarting(Commands(), "sudo mount"), 0) << "bypass skips the card test";
}

TEST_F(SDCard, CreateDirectoriesWithoutCardCreatesNothing)
{
    t.PointPaths(false);
    CheckCreateDirectoriesSD("", 0);
    CheckCreateDirectorySD("/glsl", 0);
    EXPECT_FALSE(t.Exists("sdcard"));
    EXPECT_EQ(CountStarting(Commands(), "mkdir"), 0);
    EXPECT_EQ(CountStarting(Commands(), "sudo mount"), 0);
}

TEST_F(SDCard, FolderOfAFilePathAndUnsafePaths)
{
    t.PointPaths(true);
    CheckCreateDirectoryTrimFileSD("/performances/PERF002/config/user_eventmap.xml");
    EXPECT_TRUE(fs::is_directory(t.Sub("sdcard/performances/PERF002/config")));
    EXPECT_FALSE(t.Exists("sdcard/performances/PERF002/config/user_eventmap.xml"));

    // A full path below the card is taken as card-relative.
    CheckCreateDirectorySD(t.Sub("sdcard/text/extra"), 0);
    EXPECT_TRUE(fs::is_directory(t.Sub("sdcard/text/extra")));
    EXPECT_FALSE(t.Exists("sdcard" + t.Sub("sdcard")));

    CheckCreateDirectorySD("/../escaped", 1);
    CheckCreateDirectorySD("/text/../../escaped2", 1);
    EXPECT_FALSE(t.Exists("escaped"));
    EXPECT_FALSE(t.Exists("escaped2"));
}
