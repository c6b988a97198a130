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

    // Second removal in the same run: no second lazy unmount.
    sim->RemoveCard();
    EXPECT_EQ(SDCardExists(), 0);
    EXPECT_EQ(CountStarting(Commands(), "sudo umount -l"), 1);
}

// A card pulled and put in again between two polls of its presence: the poll reports a card
// inserted (the menu asks for the restart), and the card is mounted again.
TEST_F(SDCard, ACardPulledAndPutBackBetweenTwoPollsIsANewlyInsertedCard)
{
    t.PointPaths(true);
    fs::create_directories(t.Sub("sdcard/performances/PERF001"));
    std::atomic<int> exists{SDCardExists()}, changed{0};
    PollCardPresence(exists, changed);
    ASSERT_EQ(exists.load(), 1);
    ASSERT_EQ(changed.load(), 0);

    sim->RemoveCard();
    sim->InsertCard();
    PollCardPresence(exists, changed);
    EXPECT_EQ(changed.load(), 1);
    EXPECT_EQ(exists.load(), 1);
    EXPECT_TRUE(t.Exists("sdcard/performances/PERF001")) << "mounted again";
    changed = 0;
    PollCardPresence(exists, changed);
    EXPECT_EQ(changed.load(), 0) << "reported once";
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
