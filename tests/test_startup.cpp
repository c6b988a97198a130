// Start-up steps on their own: the command line, the SD card's layout, version file and
// migration, the random seed, the active override lists, and the least preset system the
// start-up opens (performance choice, parameters, fades into LoadPreset).
#include "support/BuildPaths.h"
#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "app/Startup.h"
#include "core/SDCardSetup.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "support/GraphFixture.h"
#include "support/RefusingFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string Int32LE(int32_t v)
{
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}

void LoadBundledSettingsOnce()
{
    static bool loaded = EVENTS.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml");
    ASSERT_TRUE(loaded);
}

class CardTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen-startup"};

    void SetUp() override
    {
        dir.PointPaths(true);
        if (SimPlatform* sim = SimPlatformOrNull())
            sim->Reset();
        ResetSDCardState();
    }
    void TearDown() override { ResetSDCardState(); }

    std::string Card(const std::string& rel) const { return dir.Sub("sdcard/" + rel); }
    // Every path on the card, mounted or waiting aside, relative to the card.
    std::set<std::string> CardFiles() const
    {
        std::set<std::string> paths;
        for (const std::string& root : {dir.Sub("sdcard"), dir.Sub("sdcard.ejected")}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
                paths.insert(fs::relative(it->path(), root).string());
        }
        return paths;
    }
};

}  // namespace

TEST(CommandLine, InformationalOptionsAndIgnoredOnes)
{
    const struct {
        std::vector<const char*> args;
        int status;
        const char* out;
    } cases[] = {
        {{"-v", "-c"}, 0, "v4.4\n"},
        {{"-c", "-v"}, 0, "RELEASE\n"},
        {{"-p", "-x", "-v"}, 0, "v4.4\n"},
        {{"-pc"}, 0, "RELEASE\n"},
        {{"-p"}, -1, ""},
        {{}, -1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("lumagen")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        testing::internal::CaptureStdout();
        const int status = Startup::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(status, c.status);
    }
}

// An empty card: folders, version 3.0 written, and the migration runs once in the same start
// (PERF001 with its folders and index, the old user files moved into its config folder).
TEST_F(CardTest, EmptyCardGetsLayoutVersionAndFirstPerformance)
{
    dir.Write("sdcard/config/user_eventmap.xml", "<event_map/>");
    dir.Write("sdcard/user_modmat.xml", "<mod_source/>");
    Startup::PrepareCard();

    for (const std::string& f : StandardCardFolders())
        EXPECT_TRUE(fs::is_directory(Card(f))) << f;
    for (const char* sub : {"images", "font", "text", "clips", "config"})
        EXPECT_TRUE(fs::is_directory(Card(std::string("performances/PERF001/") + sub))) << sub;
    EXPECT_EQ(dir.Read("sdcard/version"), Int32LE(3) + Int32LE(0));
    EXPECT_EQ(dir.Read("sdcard/performances/PERF001/performance.xml"), "<?xml version=\"1.0\"?><empty/>\n");
    EXPECT_EQ(dir.Read("sdcard/performances/PERF001/config/user_eventmap.xml"), "<event_map/>");
    EXPECT_EQ(dir.Read("sdcard/performances/PERF001/config/user_modmat.xml"), "<mod_source/>");
    EXPECT_FALSE(dir.Exists("sdcard/config/user_eventmap.xml"));
    EXPECT_FALSE(dir.Exists("sdcard/user_modmat.xml"));

    // The next start reads 3.0: a user file left in the old place stays where it is.
    dir.Write("sdcard/config/user_default_macros.xml", "<n/>");
    ResetSDCardState();
    Startup::PrepareCard();
    EXPECT_TRUE(dir.Exists("sdcard/config/user_default_macros.xml"));
    EXPECT_FALSE(dir.Exists("sdcard/performances/PERF001/config/user_default_macros.xml"));
}

// Version 2.x: migrated at every start, and the version file is not rewritten; but a file
// PERF001 already has is the user's: it is never replaced, the old one stays where it was,
// and an existing index is kept.
TEST_F(CardTest, OldLayoutIsMigratedOnceAndNeverReplacesTheUsersFiles)
{
    const std::string v2 = Int32LE(2) + Int32LE(7);
    dir.Write("sdcard/version", v2);
    dir.Write("sdcard/performances/PERF001/performance.xml", "<p name=\"PRESET1\"/>");
    dir.Write("sdcard/performances/PERF001/config/user_eventmap.xml", "<event_map>user</event_map>");
    dir.Write("sdcard/config/user_eventmap.xml", "<event_map>old</event_map>");
    dir.Write("sdcard/config/user_default_macros.xml", "macros");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ResetSDCardState();
        testing::internal::CaptureStderr();
        Startup::PrepareCard();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(dir.Read("sdcard/performances/PERF001/config/user_eventmap.xml"), "<event_map>user</event_map>");
        EXPECT_EQ(dir.Read("sdcard/config/user_eventmap.xml"), "<event_map>old</event_map>");
        EXPECT_EQ(dir.Read("sdcard/performances/PERF001/config/user_default_macros.xml"), "macros");
        EXPECT_FALSE(dir.Exists("sdcard/config/user_default_macros.xml"));
        EXPECT_EQ(dir.Read("sdcard/performances/PERF001/performance.xml"), "<p name=\"PRESET1\"/>");
        EXPECT_EQ(dir.Read("sdcard/version"), v2);
    }
    // The user's map edited after the migration survives the next start.
    dir.Write("sdcard/performances/PERF001/config/user_default_macros.xml", "edited");
    dir.Write("sdcard/config/user_default_macros.xml", "stale copy");
    ResetSDCardState();
    testing::internal::CaptureStderr();
    Startup::PrepareCard();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PERF001 has its own"), std::string::npos);
    EXPECT_EQ(dir.Read("sdcard/performances/PERF001/config/user_default_macros.xml"), "edited");
}

// A version file too short to hold both numbers: nothing is moved and nothing is rewritten.
TEST_F(CardTest, UnreadableVersionLeavesTheCardAlone)
{
    dir.Write("sdcard/version", "abc");
    dir.Write("sdcard/config/user_eventmap.xml", "<event_map/>");
    Startup::PrepareCard();
    EXPECT_EQ(dir.Read("sdcard/version"), "abc");
    EXPECT_TRUE(dir.Exists("sdcard/config/user_eventmap.xml"));
    EXPECT_TRUE(fs::is_directory(Card("glsl/gen")));
}

// A folder where the version file or the seed file should be (or a read error of the card)
// reads as an unreadable file: start-up warns and goes on instead of aborting.
TEST_F(CardTest, FoldersInPlaceOfVersionAndSeedFiles)
{
    fs::create_directories(Card("version"));
    fs::create_directories(dir.Sub("tr_rand.txt"));
    dir.Write("sdcard/config/user_eventmap.xml", "<event_map/>");
    Startup::PrepareCard();
    EXPECT_TRUE(dir.Exists("sdcard/config/user_eventmap.xml")) << "an unreadable version file migrated the card";
    EXPECT_TRUE(fs::is_directory(Card("version")));
    EXPECT_EQ(Startup::SeedRandom(), 0);
    EXPECT_TRUE(fs::is_directory(dir.Sub("tr_rand.txt")));
}

TEST_F(CardTest, NoCardNoFolders)
{
    fs::remove_all(dir.Sub("sdcard"));
    ResetSDCardState();
    Startup::PrepareCard();
    EXPECT_FALSE(fs::exists(dir.Sub("sdcard/version")));
    EXPECT_FALSE(fs::exists(dir.Sub("sdcard/glsl")));
}

// A start on a card the program cannot use says once on stderr what is wrong with it, in
// mount's own words where it did not mount, and what mends it: the format only where the card
// itself is wrong, else the set-up step of the machine. The panel says "not proper FAT32" only
// of such a card, and "unreadable" of a card mount could not read (a failing card or reader,
// which the format is still offered for); a card that does not mount for any other reason is
// "not mountable", and the format refuses it, erasing nothing. A usable card, a blank one and
// no card say nothing of the kind, nor a card put in over the dead mount of the card before. A
// card the kernel took as read-only is read, never written, and said as read-only. The SYSTEM page's "Setup SD Card" says the same of such a card, and of a
// usable one that its folders are there. No card is asked about after the start as a card put in.
TEST_F(CardTest, AStartOnACardItCannotUseSaysWhyOnStderr)
{
    SimPlatform* sim = SimPlatformOrNull();
    ASSERT_NE(sim, nullptr);
    const std::string unusable = "the SD card " + PATHS().sdBlockDevice + " cannot be used, saving is disabled: ";
    const std::string mends = "the SYSTEM page's \"Format SD Card\" mends it and erases the card";
    const std::string notMounted = "it cannot be mounted at " + PATHS().sdcard;
    const std::string step12 = "the README's step 12 lets the program run \"sudo mount " + PATHS().sdcard + "\" without a password";
    const std::string step13 = "the README's step 13 sets up " + PATHS().sdcard + " and its line in /etc/fstab";
    const std::string steps =
        "the README's steps 12 (sudo) and 13 (" + PATHS().sdcard + " and its line in /etc/fstab) set up the card's mount";
    const auto failMount = [sim](const std::string& words) {
        return [sim, words] {
            sim->UnmountCardLazy();
            sim->FailCardCommand("mount", words);
        };
    };
    const std::string mount = "mount: " + PATHS().sdcard + ": ";
    const std::string noFstab = mount + "can't find in /etc/fstab.";
    const std::string password = "sudo: a password is required";
    const std::string sudoWarns = "sudo: unable to resolve host cm3: Name or service not known; " + noFstab;
    const std::string unreadable = mount + "can't read superblock on /dev/mmcblk1.";
    const std::string notAllowed = "Sorry, user pi is not allowed to execute '/bin/mount " + PATHS().sdcard +
                                   "' as root on cm3.";
    // The card `also` makes, put in again with its lock switch on.
    const auto locked = [sim](std::function<void()> also) {
        return [sim, also] {
            also();
            sim->SetLockSwitch(true);
            sim->RemoveCard();
            sim->InsertCard();
        };
    };
    // A laid-out card pulled while the last run had it mounted with a file on it held open, and
    // another put in while the program was stopped: that mount stays at the card folder, dead.
    const std::string otherCard = dir.Sub("other-card");
    const auto overDeadMount = [this, sim, otherCard] {
        fs::create_directories(Card("performances/PERF001"));
        fs::remove_all(otherCard);
        fs::create_directories(otherCard + "/performances/PERF001");
        sim->MarkCardBusy();
        sim->RemoveCard();
        sim->InsertCard(otherCard);
    };
    const std::string readOnly = "the kernel took it as read-only (its lock switch, on a slot that reads the switch; "
                                 "else the card itself, which refuses writes)";
    const std::string readOnlyRemedy =
        "on a slot that reads the lock switch, slide it off and put the card in again; else the card must be replaced";
    const std::string lockedPanel = "SDCard read-only / SAVE disabled!";
    const std::string lockedSetUp = "SDCard read-only / cannot set up!";
    const std::string lockedSetUpSaid = "was not set up: " + readOnly + "; " + readOnlyRemedy;
    struct Case {
        const char* card;
        std::function<void()> make;
        std::string problem;  // "" for no such line
        std::string remedy;
        bool notMountable;  // the panel says so, not "not proper FAT32", and the format is refused
        std::string panel = "";  // the panel's words where neither of those
        // What the start's line says of the card where it is not that it cannot be used: a
        // card read, whose files are never written.
        std::string state = "";
        // The format's refusal where the card is not refused as not mountable, and its line.
        std::string format = "";
        std::string formatSaid = "";
        // "Setup SD Card"'s box, every line, and its line on stderr after "the SD card <device> ";
        // "": for a card that cannot be used, the start's first line and "not created", and its
        // problem and remedy.
        std::string setUp = "";
        std::string setUpSaid = "";
    };
    // A performances folder that cannot be read: a failing card, or its user left out by the
    // mount's options, which a format keeps (so it is refused).
    std::unique_ptr<RefusingFolder> refusing;
    const auto refuses = [this, &refusing](int error) {
        return [this, &refusing, error] {
            fs::create_directories(Card("performances"));
            refusing = std::make_unique<RefusingFolder>(Card("performances"), error);
        };
    };
    const std::string cannotRead = Card("performances") + " cannot be read: ";
    const std::string ioRemedy = "a failing card or reader must be replaced; the SYSTEM page's \"Format SD Card\" may "
                                 "still mend the card, and erases it";
    const std::string userRemedy = "the README's step 13 gives the card's files to the user that runs the program (the "
                                   "uid and gid of the line of " + PATHS().sdcard + " in /etc/fstab), then put the card "
                                   "in again";
    const std::string unreadablePanel = "SDCard unreadable / SAVE disabled!";
    const std::string step10 = "the README's step 10 installs mount (util-linux's \"mount\" package)";
    const std::string mountMissing = "sudo: mount: command not found";
    std::vector<Case> cases = {
        {"its performances folder a file", [this] { dir.Write("sdcard/performances", "not a folder\n"); },
         Card("performances") + " is not a folder", mends, false},
        {"its performances folder unreadable (a failing card)", refuses(EIO), cannotRead + "Input/output error",
         ioRemedy, false, unreadablePanel},
        {"its performances folder refusing the program's user", refuses(EACCES), cannotRead + "Permission denied",
         userRemedy, false, unreadablePanel, "", "SDCard unreadable / cannot format!",
         "is not formatted: " + cannotRead + "Permission denied, which a format would not change; " + userRemedy},
        {"not mountable (a format cut short)", failMount(""),
         notMounted + " (no FAT file system on it: another format, or a format cut short): \"" +
             SimPlatform::MountFailedWithoutFileSystem() + "\"",
         mends, false},
        // mount's words for an I/O error: the card or its reader may be failing; the format is
        // still offered.
        {"unreadable (a failing card or reader)", failMount(unreadable),
         notMounted + " (the card could not be read: a failing card or reader): \"" + unreadable + "\"",
         "a failing card or reader must be replaced; the SYSTEM page's \"Format SD Card\" may still mend the card, "
         "and erases it",
         false, "SDCard unreadable / SAVE disabled!"},
        // sudo cannot find mount: its package is missing, which no format or sudoers line mends.
        {"mount missing", failMount(mountMissing), notMounted + ": \"" + mountMissing + "\"", step10, true},
        {"a usable card", [this] { fs::create_directories(Card("performances/PERF001")); }, "", "", false, "", "", "",
         "", "Directories already / present!"},
        {"a blank card", [] {}, "", "", false, "", "", "", "", "Directories already / present!"},
        {"no card", [this] { fs::remove_all(dir.Sub("sdcard")); }, "", "", false, "", "", "", "", "No SDCard Present!"},
        // Its lock switch on: read as any card, never written, and not offered the format,
        // which would unmount it for a mkdosfs that cannot open it.
        {"locked, with its performances", locked([this] { fs::create_directories(Card("performances/PERF001")); }),
         readOnly, readOnlyRemedy, false, lockedPanel, "is read-only, saving is disabled: ",
         "SDCard already / correct format!", "", lockedSetUp, lockedSetUpSaid},
        {"locked and blank", locked([] {}), readOnly, readOnlyRemedy, false, lockedPanel, "",
         "SDCard read-only / cannot format!", "is not formatted: " + readOnly + "; " + readOnlyRemedy, lockedSetUp,
         lockedSetUpSaid},
        {"locked, without a file system", locked(failMount("")), readOnly, readOnlyRemedy, false, lockedPanel, "",
         "SDCard read-only / cannot format!", "is not formatted: " + readOnly + "; " + readOnlyRemedy, lockedSetUp,
         lockedSetUpSaid},
        // The dead mount goes and the card is mounted: a usable card.
        {"another card in over a dead mount", overDeadMount, "", "", false, "", "", "", "",
         "Directories already / present!"},
    };
    // The machine's set-up as far as mount's words tell: each is quoted, with the step that
    // mends it, and no format is offered.
    const struct {
        const char* card;
        std::string words;
        std::string remedy;
    } setUpFaults[] = {
        {"no line in /etc/fstab", noFstab, step13},
        {"sudo asks for a password", password, step12},
        {"sudo's warning, then mount's words", sudoWarns, step13},
        {"sudo not allowed to run mount", notAllowed, step12},
        // sudo's own refusals in words of its own: no line of mount's after them.
        {"sudo refuses in other words", "sudo: account validation failure, is your account locked?", step12},
        {"sudo's warning, then its refusal in other words",
         "sudo: unable to resolve host cm3: Name or service not known; sudo: PAM account management error: "
         "Authentication service cannot retrieve authentication info",
         step12},
        {"mount not run as root", mount + "must be superuser to use mount.", step12},
        {"fstab names a partition", mount + "special device /dev/mmcblk1p1 does not exist.", step13},
        {"fstab names a UUID", mount + "can't find UUID=1234-ABCD.", step13},
        {"fstab's type mistyped", mount + "unknown filesystem type 'vfta'.", steps},
        {"mount point busy", mount + "/dev/mmcblk1 already mounted or mount point busy.", steps},
        {"not even read-only", mount + "cannot mount /dev/mmcblk1 read-only.", steps},
        {"mount's words not known", mount + "unknown filesystem type 'exfat'.", steps},
        {"mount said nothing", "mount ended with status 32", steps},
    };
    for (const auto& f : setUpFaults)
        cases.push_back({f.card, failMount(f.words), notMounted + ": \"" + f.words + "\"", f.remedy, true});
    const std::string notMountable = "SDCard not mountable / SAVE disabled!";
    const std::string notProper = "SDCard not proper  / FAT32 SAVE disabled!";
    const std::string formatRefused = "SDCard not mountable / cannot format!";
    const auto takeMessages = [](MenuState& menu) {
        std::vector<std::string> out;
        for (const GUIMessage& m : menu.QueuedMessages())
            out.push_back(m.lines.empty() ? "" : m.lines[0] + (m.lines.size() > 1 ? " / " + m.lines[1] : ""));
        menu.ClearMessages();
        return out;
    };
    // Each box, every line.
    const auto takeBoxes = [](MenuState& menu) {
        std::vector<std::string> out;
        for (const GUIMessage& m : menu.QueuedMessages()) {
            std::string box;
            for (const std::string& l : m.lines)
                box += (box.empty() ? "" : " / ") + l;
            out.push_back(box);
        }
        menu.ClearMessages();
        return out;
    };
    // The card the program started with is no card put in: the slot's first look after the
    // start, then the menu's pass, ask nothing about it (a start on a locked blank card has
    // nothing a restart could mend).
    const auto asksNothingAfterTheStart = [] {
        PanelHardware hw;
        GUI menu;
        menu.HW = &hw;
        PollCardPresence(hw.sdCardExists, hw.sdCardChanged);
        menu.CheckSDCard();
        EXPECT_EQ(menu.currentQuestionActive.load(), 0) << "a question about the card the program started with";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        refusing.reset();
        fs::remove_all(dir.Sub("sdcard"));
        fs::remove_all(sim->EjectedPath());
        fs::create_directories(dir.Sub("sdcard"));
        sim->Reset();
        ResetSDCardState();
        c.make();
        if (refusing && !refusing->Refusing()) {
            std::printf("skipped \"%s\": %s\n", c.card, refusing->Why().c_str());
            continue;
        }
        const auto before = CardFiles();
        testing::internal::CaptureStderr();
        Startup::PrepareCard();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string said = c.state.empty() ? unusable : "the SD card " + PATHS().sdBlockDevice + " " + c.state;
        const size_t at = err.find(said);
        asksNothingAfterTheStart();
        if (c.problem.empty()) {
            EXPECT_EQ(at, std::string::npos) << err;
            takeBoxes(Menu());
            SetupSDCardDirectories();
            EXPECT_EQ(takeBoxes(Menu()), std::vector<std::string>{c.setUp});
            continue;
        }
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.compare(at + said.size(), c.problem.size() + c.remedy.size() + 3, c.problem + "; " + c.remedy + "\n"),
                  0)
            << err;
        EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said once\n" << err;
        if (!c.state.empty()) {
            EXPECT_EQ(CardFiles(), before) << "a card read but never written";
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "its one line, no refusal of a folder\n" << err;
        }
        // The menu's first frame on that start.
        PanelHardware hw;
        GUI menu;
        menu.HW = &hw;
        menu.CheckSDCard();
        EXPECT_EQ(takeMessages(menu),
                  std::vector<std::string>{!c.panel.empty() ? c.panel : c.notMountable ? notMountable : notProper});
        // The SYSTEM page's format: refused, or the question that asks first.
        sim->ClearCommandLog();
        takeMessages(Menu());
        testing::internal::CaptureStderr();
        FormatSDCard();
        const std::string refusal = testing::internal::GetCapturedStderr();
        const std::string formatSaid =
            c.notMountable ? "is not formatted: " + c.problem + ", which a format would not change; " + c.remedy
                           : c.formatSaid;
        const std::string refused = c.notMountable ? formatRefused : c.format;
        EXPECT_EQ(takeMessages(Menu()), refused.empty() ? std::vector<std::string>{} : std::vector<std::string>{refused});
        EXPECT_EQ(Menu().currentQuestionActive.load(), refused.empty() ? 1 : 0);
        if (!formatSaid.empty()) {
            EXPECT_NE(refusal.find("the SD card " + PATHS().sdBlockDevice + " " + formatSaid), std::string::npos)
                << refusal;
        }
        Menu().CloseQuestion();
        // "Setup SD Card": the card said as the start says it, nothing made on it.
        takeBoxes(Menu());
        testing::internal::CaptureStderr();
        SetupSDCardDirectories();
        const std::string setUpErr = testing::internal::GetCapturedStderr();
        const std::string first = !c.panel.empty() ? c.panel.substr(0, c.panel.find(" / "))
                                  : c.notMountable ? "SDCard not mountable"
                                                   : "SDCard not proper FAT32";
        const std::string setUpSaid =
            !c.setUpSaid.empty() ? c.setUpSaid : "cannot be used, no folders created: " + c.problem + "; " + c.remedy + "\n";
        EXPECT_EQ(takeBoxes(Menu()),
                  std::vector<std::string>{!c.setUp.empty() ? c.setUp : first + " / Directories / not created!"});
        EXPECT_NE(setUpErr.find("the SD card " + PATHS().sdBlockDevice + " " + setUpSaid), std::string::npos) << setUpErr;
        EXPECT_EQ(CardFiles(), before) << "nothing made on the card";
    }
}

TEST_F(CardTest, SeedFileCountsUp)
{
    const std::string seedFile = dir.Sub("tr_rand.txt");  // the folder above the installation
    EXPECT_EQ(PATHS().seedFile(), seedFile);

    EXPECT_EQ(Startup::SeedRandom(), 0) << "a missing seed file starts at 0";
    EXPECT_EQ(dir.Read("tr_rand.txt"), Int32LE(0));

    dir.Write("tr_rand.txt", Int32LE(41));
    EXPECT_EQ(Startup::SeedRandom(), 42);
    EXPECT_EQ(dir.Read("tr_rand.txt"), Int32LE(42));
    const int first = std::rand();
    std::srand(42);
    EXPECT_EQ(first, std::rand()) << "the generator was not seeded with the new seed";

    dir.Write("tr_rand.txt", "x");  // too short: read as missing, then repaired
    EXPECT_EQ(Startup::SeedRandom(), 0);
    EXPECT_EQ(dir.Read("tr_rand.txt"), Int32LE(0));
}

// Active modulator overrides: entries with active 1 are applied, others and unknown names not.
TEST_F(CardTest, ActiveModulatorOverrides)
{
    LoadBundledSettingsOnce();
    FileManager& fm = FM;
    dir.CopyBundledBase();
    ASSERT_TRUE(fm.LoadFileConfig("[BASE]/config/file_reference.xml"));
    dir.Write("sdcard/config/active_mod_overrides.xml",
              "<mod name=\"LFO 3\" active=\"1\"/><mod name=\"LFO 4\" active=\"0\"/><mod name=\"ENV 2\"/>"
              "<mod name=\"LFO 9\" active=\"1\"/><x name=\"LFO 5\" active=\"1\"/>");
    dir.Write("sdcard/config/active_overrides.xml", "<n name=\"NOPE\" active=\"1\"/>");

    Startup s;
    std::string error;
    s.MODS = CreateModSet([&fm](const std::string& n) { return fm.GetConfigFullPath(n); }, &MATRIX, &EVENTS, error);
    ASSERT_TRUE(s.MODS) << error;
    s.ApplyActiveOverrides();  // no node master: node entries are skipped
    EXPECT_EQ(s.MODS->GetMOD("LFO 3")->globalOverride.load(), 1);
    EXPECT_EQ(s.MODS->GetMOD("LFO 4")->globalOverride.load(), 0);
    EXPECT_EQ(s.MODS->GetMOD("ENV 2")->globalOverride.load(), 0);
    EXPECT_EQ(s.MODS->GetMOD("LFO 5")->globalOverride.load(), 0);
}

// At start, what writes cut short left beside the card's own files (settings, modulator sets,
// override and hide lists, the version file, the screen captures, the modulator sheets) and in
// every performance's folder, opened or not, is removed and said; a player's files with names
// like them stay.
TEST_F(CardTest, WritesCutShortBesideTheCardsOwnFilesAreRemovedAtStart)
{
    FileManager fm;
    dir.CopyBundledBase();
    ASSERT_TRUE(fm.LoadFileConfig("[BASE]/config/file_reference.xml"));
    ASSERT_EQ(SDCardExists(), 1);
    const std::string dead = "999999999";  // above any process number the kernel gives
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"config/user_settings.xml.tmp" + dead + "_0", true},
        {"config/user_modulators.xml.tmp" + dead + "_4", true},
        {"config/user_mod_overrides.xml.tmp" + dead + "_1", true},
        {"config/active_overrides.xml.tmp" + dead + "_2", true},
        {"config/active_mod_overrides.xml.tmp" + dead + "_2", true},
        {"config/nodeset_hide.xml.tmp" + dead + "_7", true},
        {"config/user_settings.xml.tmp" + std::to_string(::getpid()) + "_5", true},  // an earlier process's
        {"version.tmp" + dead + "_0", true},
        {"SCREENCAP0001.png.tmp" + dead + "_0", true},
        {"SCREENCAP12345.png.tmp" + dead + "_2", true},
        {"SCREENCAP01.png.tmp" + dead + "_0", false},
        {"SCREENCAPx001.png.tmp" + dead + "_0", false},
        {"config/SCREENCAP0001.png.tmp" + dead + "_0", false},
        {"config/user_settings.xml.tmp1_0", true},  // process 1 runs, but is another program
        {"config/mynotes.xml.tmp" + dead + "_1", false},
        {"config/user_settings.xml.old.tmp" + dead + "_1", false},
        {"config/user_settings.xml.tmp" + dead, false},
        {"performances.tmp" + dead + "_1", false},
        {"images/user_settings.xml.tmp" + dead + "_1", false},
        {"Mods_PERF001_reference.txt.tmp" + dead + "_3", true},
        {"Mods_My Set_reference.txt.tmp" + dead + "_0", true},
        {"Mods__reference.txt.tmp" + dead + "_0", false},
        {"Mods_PERF001_reference.txt.bak.tmp" + dead + "_0", false},
        {"config/Mods_PERF001_reference.txt.tmp" + dead + "_0", false},
        // A new performance killed in its first write: no index entry, never opened.
        {"performances/PERF002/performance.xml.tmp" + dead + "_0", true},
        {"performances/PERF002/PRESET3.xml.tmp" + dead + "_1", true},
        {"performances/PERF002/config/user_eventmap.xml.tmp" + dead + "_2", true},
        {"performances/PERF002/config/user_modmat.xml.tmp" + dead + "_2", true},
        {"performances/My Set/config/perf_preset.xml.tmp" + dead + "_0", true},
        {"performances/PERF002/notes.xml.tmp" + dead + "_1", false},
        {"performances/PERF002/PRESETx.xml.tmp" + dead + "_1", false},
        {"performances/PERF002/config/performance.xml.tmp" + dead + "_1", false},
        {"performances/PERF002/images/PRESET3.xml.tmp" + dead + "_1", false},
        {"performances/performance.xml.tmp" + dead + "_1", false},
    };
    for (const auto& c : cases)
        dir.Write("sdcard/" + c.name, "x");
    ClearWarnings();
    Startup::RemoveCardLeftovers(fm);
    const std::string said = LastWarnings();
    for (const auto& c : cases) {
        EXPECT_EQ(dir.Exists("sdcard/" + c.name), !c.removed) << c.name;
        EXPECT_EQ(said.find(c.name + ", left by a save that was cut short") != std::string::npos, c.removed)
            << c.name << "\n" << said;
    }
}

// ------------------------------------------------------------------ the least preset system

class PresetTest : public CardTest {
protected:
    FileManager fm;  // knows no configuration: the performance has no files of its own
    std::string root;

    void SetUp() override
    {
        CardTest::SetUp();
        LoadBundledSettingsOnce();
        root = dir.Sub("sdcard/performances");
        fs::create_directories(root);
    }
    void TearDown() override
    {
        EVENTS.SetSettingInt("FADE", 25);
        EVENTS.SetSettingBool("FADEP", true);
        CardTest::TearDown();
    }
};

TEST_F(PresetTest, OpensTheRequestedOrFirstPerformanceOrCreatesOne)
{
    {
        testing::internal::CaptureStdout();
        PresetSystem ps("PERF003", root, nullptr, &fm, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: PERF003\n");
        // An empty catalogue on a present card: the fallback makes the first free number.
        EXPECT_EQ(ps.P->name, "PERF001");
        EXPECT_EQ(std::string(fm.perfName), "PERF001");
        EXPECT_TRUE(fs::is_directory(root + "/PERF001/config"));
        EXPECT_TRUE(fs::exists(root + "/PERF001/performance.xml"));
        EXPECT_FALSE(fs::exists(root + "/PERF003"));
        EXPECT_EQ(ps.P->PresetCount(), 64);
        EXPECT_EQ(ps.P->PresetName(0), "");
    }
    fs::remove_all(root + "/PERF001");
    fs::create_directories(root + "/PERF002");
    dir.Write("sdcard/performances/PERF002/performance.xml",
              "<?xml version=\"1.0\"?>\n<p name=\"PRESET7\"/>\n<p name=\"\"/>\n<p name=\"PRESET2\"/>\n");
    {
        testing::internal::CaptureStdout();
        PresetSystem ps("PERF009", root, nullptr, &fm, nullptr);  // missing: the first one found
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ps.P->name, "PERF002");
        EXPECT_EQ(ps.P->PresetName(0), "PRESET7");
        EXPECT_EQ(ps.P->PresetName(1), "");
        EXPECT_EQ(ps.P->PresetName(2), "PRESET2");
        EXPECT_EQ(ps.P->PresetCount(), 64);
        EXPECT_FALSE(fs::exists(root + "/PERF009"));
    }
}

TEST_F(PresetTest, PerformanceParametersAndTheirSetters)
{
    testing::internal::CaptureStdout();
    auto ps = std::make_unique<PresetSystem>("PERF001", root, nullptr, &fm, nullptr);
    testing::internal::GetCapturedStdout();
    Performance& P = *ps->P;
    P.Render();
    EXPECT_FLOAT_EQ(P.CLumSlew(), 0.75f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(P.CVSlew(i), 0.0f);
        EXPECT_EQ(P.CVSlewState(i), 0);
    }
    EXPECT_EQ(P.fParamsNames[0], "CV1 Slew");
    EXPECT_EQ(P.fParamsNames[5], "C LUM Slew");
    EXPECT_EQ(P.iParamsNames[3], "CV3 Slew State");

    EVENTS.RunCommand("FSET_performance_5 0.25");
    EVENTS.RunCommand("ISET_PERF001_3 1");
    P.Render();
    EXPECT_FLOAT_EQ(P.CLumSlew(), 0.25f);
    EXPECT_EQ(P.CVSlewState(2), 1);
    EXPECT_EQ(P.CheckChanged(PerfEvents), 0);
    P.SetChanged(PerfFilter);
    EXPECT_EQ(P.CheckChanged(PerfFilter), 1);

    // After the performance is gone its setters reach nothing.
    ps.reset();
    EVENTS.RunCommand("FSET_performance_5 0.5");
    EVENTS.RunCommand("ISET_PERF001_3 0");
}

TEST_F(PresetTest, LoadPresetFadesOrAppliesAtOnce)
{
    dir.Write("sdcard/performances/PERF001/performance.xml", "<p name=\"PRESET1\"/>");
    testing::internal::CaptureStdout();
    PresetSystem ps("PERF001", root, nullptr, &fm, nullptr);
    testing::internal::GetCapturedStdout();
    Performance& P = *ps.P;

    EVENTS.SetSettingInt("FADE", 3);
    EVENTS.SetSettingBool("FADEP", true);
    P.fadeSkip = 1;
    P.LoadPreset(0);  // start-up's autoload: at once, then only the (empty) fade-in
    EXPECT_EQ(P.fadeDir.load(), -1);
    EXPECT_EQ(P.fade.load(), 0);
    EXPECT_EQ(P.fadeP.load(), -1);
    P.fadeDir = 0;

    P.fadeSkip = 0;
    for (int slot : {-1, 1, 64})  // outside the list, or empty
        P.LoadPreset(slot);
    EXPECT_EQ(P.fadeDir.load(), 0);
    P.LoadPreset(0);
    EXPECT_EQ(P.fadeDir.load(), 1);
    EXPECT_EQ(P.fadeP.load(), 0);

    P.fadeDir = 0;
    P.fadeP = -1;
    EVENTS.SetSettingInt("FADE", 0);
    P.LoadPreset(0);
    EXPECT_EQ(P.fadeDir.load(), 0);
    EXPECT_EQ(P.fade.load(), 0);
}

// The start-up preset: AUTOINDEX counts from 1, the preset is applied at once even with a
// fade set up, and the preset grid's marks follow the slot (-1 for AUTOINDEX 0).
TEST_F(PresetTest, AutoloadAppliesTheStartPresetWithoutAFade)
{
    dir.Write("sdcard/performances/PERF001/performance.xml", "<p name=\"PRESET1\"/><p name=\"\"/>");
    EVENTS.SetSettingInt("FADE", 3);
    EVENTS.SetSettingBool("FADEP", true);
    const struct {
        bool autoload;
        int index;
        int mark;
    } cases[] = {{true, 1, 0}, {true, 0, -1}, {true, 2, 1}, {false, 1, 7}};
    for (const auto& c : cases) {
        EVENTS.SetSettingBool("AUTOLOAD", c.autoload);
        EVENTS.SetSettingInt("AUTOINDEX", c.index);
        G.preset_grid_last = G.preset_grid_lastlast = 7;
        Startup s;
        testing::internal::CaptureStdout();
        s.PM = std::make_unique<PresetSystem>("PERF001", root, nullptr, &fm, nullptr);
        testing::internal::GetCapturedStdout();
        s.Autoload();
        const Performance& P = *s.PM->P;
        EXPECT_EQ(G.preset_grid_last, c.mark) << c.index;
        EXPECT_EQ(G.preset_grid_lastlast, c.mark) << c.index;
        EXPECT_LE(P.fadeDir.load(), 0) << c.index << ": the start preset waits for a fade";
        EXPECT_EQ(P.fade.load(), 0) << c.index;
        EXPECT_EQ(P.fadeP.load(), -1) << c.index;
        EXPECT_EQ(P.fadeSkip.load(), 0) << c.index << ": later loads would skip their fade";
    }
    EVENTS.SetSettingBool("AUTOLOAD", false);
    EVENTS.SetSettingInt("AUTOINDEX", 1);
    G.preset_grid_last = G.preset_grid_lastlast = -1;
}

// Active node overrides: an `n` with active 1 marks its node (old names mapped), one with
// active 0 or none, an unknown node and other elements change nothing.
class NodeOverrideTest : public GraphTest {};

TEST_F(NodeOverrideTest, ActiveNodeOverrides)
{
    // EFX1's saved override set is applied with its flag; GEN1's stays unused (active 0).
    inst.dir.Write("base/config/user_overrides.xml",
                   "<n name=\"EFX1\"><f i=\"0\" c=\"0.625\"/></n><n name=\"GEN1\"><f i=\"0\" c=\"0.375\"/></n>");
    Build("<l name=\"A\"><nc f=\"GEN1\" t=\"OUT\">0</nc><nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n");
    inst.dir.Write("base/config/overrides_reference.xml",
                   "<f type=\"active_overrides\" location=\"[BASE]/config/active_overrides.xml\"/>");
    inst.dir.Write("base/config/active_overrides.xml",
                   "<n name=\"FBK\" active=\"1\"/><n name=\"GEN1\" active=\"0\"/><n name=\"GEN2\"/>"
                   "<n name=\"NOPE\" active=\"1\"/><x name=\"GEN3\" active=\"1\"/><n name=\"EFX1\" active=\"1\"/>");
    ASSERT_TRUE(FM.LoadFileConfig("[BASE]/config/overrides_reference.xml"));
    NodeMaster* saved = NM;
    NM = nm.get();
    Startup s;
    s.ApplyActiveOverrides();
    NM = saved;
    for (const auto& [node, expected] :
         std::vector<std::pair<const char*, int>>{{"FBK1", 1}, {"EFX1", 1}, {"GEN1", 0}, {"GEN2", 0}, {"GEN3", 0}})
        EXPECT_EQ(nm->GetNode(node)->globalOverride.load(), expected) << node;
    EXPECT_FLOAT_EQ(nm->GetNode("EFX1")->fParamsLocalConstants[0], 0.625f);
    EXPECT_NE(nm->GetNode("GEN1")->fParamsLocalConstants[0], 0.375f);
    for (const char* node : {"FBK1", "EFX1"})
        nm->GetNode(node)->globalOverride = 0;
}
