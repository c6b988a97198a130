#include "core/Utils.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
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
    // A row of its own: the paths in `dir`, a fresh model and card state, and a card holding
    // one performance in the slot.
    void FreshCardIn(TempDir& dir)
    {
        dir.PointPaths(true);
        sim->Reset();
        ResetSDCardState();
        fs::create_directories(dir.Sub("sdcard/performances/PERF001"));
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
    EXPECT_EQ(SDCardExists(), 1) << "the third card mounted";
    EXPECT_EQ(sim->CardFolderMounts().size(), 1u);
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

// A card back in the slot between two looks (the kernel looks at the slot once a second and
// pulls and inserts in one pass; or the program was stopped): the card's device is there as
// ever, its mount gone (the system unmounted it at the pull) or dead (a file on it was held
// open: the mount stays under the pulled card's device number, and the card back gets
// another). The look lets a dead mount go and mounts the card by its own device, so one mount
// is at the card folder; the very card back with its number is the same insertion, any other
// is a card inserted. An unmount of the dead mount that fails leaves the card mounted over it,
// and is not run again at every look.
TEST_F(SDCard, ACardBackBetweenTwoLooksIsMountedByItsOwnDevice)
{
    const struct Row {
        const char* name;
        const char* script;   // the card actions between the two looks
        bool unmountFails;
        int unmounts;         // "sudo umount -l" at the look after them
        bool sameInsertion;
        size_t mountsLeft;    // at the card folder
    } rows[] = {
        {"the same card, its mount gone", "remove insert", false, 0, true, 1},
        {"the same card, its mount dead", "busy remove insert", false, 1, false, 1},
        {"another card, its mount gone", "remove other", false, 0, false, 1},
        {"another card, its mount dead", "busy remove other", false, 1, false, 1},
        {"the system undid the mount", "unmount", false, 0, true, 1},
        {"the dead mount's unmount fails", "busy remove insert", true, 1, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        FreshCardIn(dir);
        fs::create_directories(dir.Sub("other/performances/PERF009"));
        std::atomic<int> exists{SDCardExists()}, changed{0};
        PollCardPresence(exists, changed);
        ASSERT_EQ(exists.load(), 1);
        const uint64_t first = sim->CardInsertion();
        sim->ClearCommandLog();
        sim->failUnmount = row.unmountFails;
        std::istringstream actions(row.script);
        for (std::string a; actions >> a;) {
            if (a == "busy")
                sim->MarkCardBusy();
            else if (a == "remove")
                sim->RemoveCard();
            else if (a == "insert")
                sim->InsertCard();
            else if (a == "other")
                ASSERT_TRUE(sim->InsertCard(dir.Sub("other")));
            else if (a == "unmount")
                sim->SystemUnmountsCard();
        }
        PollCardPresence(exists, changed);
        EXPECT_EQ(exists.load(), 1);
        EXPECT_EQ(changed.load(), row.sameInsertion ? 0 : 1) << "a card inserted is asked about";
        EXPECT_EQ(sim->CardInsertion() == first, row.sameInsertion);
        const auto log = Commands();
        EXPECT_EQ(CountStarting(log, "sudo umount -l"), row.unmounts);
        EXPECT_EQ(CountStarting(log, "sudo mount"), 1);
        EXPECT_EQ(CountStarting(log, "sudo mkdosfs"), 0);
        if (row.unmounts > 0) {
            const auto unmount = std::find_if(log.begin(), log.end(),
                                              [](const std::string& l) { return l.rfind("sudo umount -l", 0) == 0; });
            const auto mount = std::find_if(log.begin(), log.end(),
                                            [](const std::string& l) { return l.rfind("sudo mount", 0) == 0; });
            EXPECT_LT(unmount, mount) << "the dead mount goes before the card's";
        }
        const std::vector<uint64_t> mounts = sim->CardFolderMounts();
        ASSERT_EQ(mounts.size(), row.mountsLeft);
        EXPECT_EQ(mounts.back(), sim->CardDeviceNumbers().front()) << "the folder shows the card's own mount";
        const bool other = std::string(row.script).find("other") != std::string::npos;
        EXPECT_TRUE(dir.Exists(other ? "sdcard/performances/PERF009" : "sdcard/performances/PERF001")) << "read";
        // Nothing more at the next looks, the failed unmount not tried again.
        sim->ClearCommandLog();
        EXPECT_EQ(SDCardExists(), 1);
        EXPECT_EQ(SDCardExists(), 1);
        EXPECT_TRUE(Commands().empty());
        sim->failUnmount = false;
        sim->Reset();
        ResetSDCardState();
    }
}

// A run that starts on a card swapped while the program was stopped, the mount of the card
// before left dead at the card folder: its first look lets that mount go and mounts the card.
TEST_F(SDCard, AStartOverADeadMountMountsTheCard)
{
    t.PointPaths(true);
    fs::create_directories(t.Sub("sdcard/performances/PERF001"));
    sim->MarkCardBusy();
    sim->RemoveCard();
    sim->InsertCard();
    ASSERT_EQ(sim->CardFolderMounts().size(), 1u);
    ASSERT_NE(sim->CardFolderMounts(), sim->CardDeviceNumbers()) << "a dead mount";
    EXPECT_FALSE(t.Exists("sdcard/performances")) << "the dead mount reads nothing";
    sim->ClearCommandLog();
    EXPECT_EQ(SDCardExists(), 1);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"sudo umount -l " + t.Sub("sdcard"), "sudo mount " + t.Sub("sdcard")}));
    EXPECT_EQ(sim->CardFolderMounts(), sim->CardDeviceNumbers());
    EXPECT_TRUE(t.Exists("sdcard/performances/PERF001"));
}

// A run that starts where the last one left dead mounts at the card folder (a file on the
// card held open at a pull; an unmount of it that failed): the kernel keeps them, under the
// numbers of the cards they were made from, and the card in the slot has a number none of them
// holds. A new model reads the last run's table whole, so it reports them so, and the first
// look lets them go (the card's own too, where it is mounted over them) and mounts the card in
// the slot alone: its contents, not a dead mount's empty view.
TEST_F(SDCard, ANewRunKnowsTheDeadMountsTheLastRunLeft)
{
    const struct Row {
        const char* name;
        const char* script;          // the last run's card actions
        std::vector<unsigned> dead;  // the dead mounts' numbers, as CardNumber's index
        unsigned card;               // the card's number in the new run
        bool mounted;                // the card mounted over the dead mounts at the last run's end
    } rows[] = {
        {"the card pulled with a file on it held open", "busy remove", {0}, 1, false},
        {"the card put back, not yet mounted", "busy remove insert", {0}, 1, false},
        {"two cards pulled so", "busy remove insert mount busy remove insert", {0, 1}, 2, false},
        {"the card mounted over the dead mount", "busy remove insert mount", {0}, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        FreshCardIn(dir);
        ASSERT_EQ(SDCardExists(), 1);
        std::istringstream actions(row.script);
        for (std::string a; actions >> a;) {
            if (a == "busy") {
                sim->MarkCardBusy();
            } else if (a == "remove") {
                sim->RemoveCard();
            } else if (a == "insert") {
                sim->InsertCard();
            } else if (a == "mount") {
                ASSERT_TRUE(sim->MountCard());
            }
        }
        std::vector<uint64_t> dead;
        for (unsigned index : row.dead)
            dead.push_back(SimPlatform::CardNumber(index));
        std::vector<uint64_t> left = dead;
        if (row.mounted)
            left.push_back(SimPlatform::CardNumber(row.card));
        ASSERT_EQ(sim->CardFolderMounts(), left) << "the last run's table";

        // The next run: a new model on the table and the folders the last one left.
        SetPlatform(std::make_unique<SimPlatform>());
        sim = SimPlatformOrNull();
        ResetSDCardState();
        EXPECT_EQ(sim->CardFolderMounts(), left);
        EXPECT_EQ(sim->CardDeviceNumbers(), std::vector<uint64_t>{SimPlatform::CardNumber(row.card)})
            << "the card in the slot under a number no dead mount holds";
        EXPECT_EQ(sim->IsCardMounted(), row.mounted);
        sim->ClearCommandLog();
        EXPECT_EQ(SDCardExists(), 1);
        const auto log = Commands();
        EXPECT_EQ(CountStarting(log, "sudo mount"), 1) << ::testing::PrintToString(log);
        EXPECT_EQ(CountStarting(log, "sudo mkdosfs"), 0);
        EXPECT_EQ(sim->CardFolderMounts(), std::vector<uint64_t>{SimPlatform::CardNumber(row.card)})
            << "the dead mounts let go, the card mounted alone under its own number";
        EXPECT_TRUE(dir.Exists("sdcard/performances/PERF001")) << "the card read, not a dead mount's view";
        sim->Reset();
        ResetSDCardState();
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
    t.PointPaths(true);  // a mounted card without its folders, as a format leaves it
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
