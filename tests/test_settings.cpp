// System and user settings: loading both files, lookup, overrides, saving, thread-safe reads,
// and the exit codes of the system functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/EventSystem.h"
#include "support/TempDir.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

// Takes an EventSystem linked to a GUI through the life of its settings: an XML text is loaded as
// the system file, a user file then overrides values, setters change them, and a save writes them
// out for a second EventSystem to read back. The system file has to come first, since a user entry
// or a setter finds only names that are already loaded. A failed save is looked for in its return
// value, on stderr and in the GUI's message queue. The last test does without the fixture and
// reads the exit codes that commands leave behind.
const char* kSystemSettings = R"(<?xml version="1.0"?>
<section name="Video">
  <item name="VFORMAT" desc="Video format" type="LIST" default="PAL" command="SYS_Format" exit="1">PAL,NTSC</item>
  <item name="EMPTYLIST" type="LIST" default=""></item>
  <item name="FADE" desc="Fade frames" type="INT" min="0" max="100" default="20" delta="5" units="fr" update="U" cancel="C" display="PRESET"/>
  <item name="BAREINT" type="INT"/>
</section>
<section name="System">
  <item name="CLIPSON" desc="Clips" type="BOOL" default="1" command="CLIPS_SystemChanged" reboot="1"/>
  <item name="FAN" type="BOOL" hidden="1"/>
  <item name="RANDOM" type="BOOL" hidden="0"/>
  <item name="FIRMWARE" desc="Update firmware" type="ACTION" command="SYSTEM_Firmware"/>
</section>
)";

// gtest builds this fixture anew for each test, so changed values, queued messages and files in
// the temp folder do not carry over from one test to the next.
class SettingsTest : public ::testing::Test {
protected:
    EventSystem ev;
    GUI gui;
    TempDir dir{"lumagen-settings"};
    std::string systemPath;

    void SetUp() override
    {
        // The two objects point at each other. The tests of failed saves depend on this link: they
        // look for the warnings of ev in the message queue of gui.
        ev.G = &gui;
        gui.EVENTS = &ev;
        systemPath = dir.Write("system_settings.xml", kSystemSettings);
        // A fatal failure here keeps gtest from running the test body, so the tests can rely on
        // the items being loaded.
        ASSERT_TRUE(ev.LoadSystemSettings(systemPath));
    }
};

TEST_F(SettingsTest, LoadsAllFourTypesWithDefaults)
{
    const systemSettingItem* vf = ev.LookupSetting("VFORMAT");
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->type, "LIST");
    EXPECT_EQ(vf->desc, "Video format");
    EXPECT_EQ(vf->choices, (std::vector<std::string>{"PAL", "NTSC"}));
    EXPECT_EQ(vf->default_s, "PAL");
    EXPECT_EQ(vf->command, "SYS_Format");
    EXPECT_EQ(vf->exitOnChange, 1);
    EXPECT_EQ(vf->rebootOnChange, 0);
    EXPECT_EQ(ev.SettingList("VFORMAT"), "PAL");
    // An item with no text has no choices at all, not one empty choice.
    EXPECT_TRUE(ev.LookupSetting("EMPTYLIST")->choices.empty());

    const systemSettingItem* fade = ev.LookupSetting("FADE");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->min, 0);
    EXPECT_EQ(fade->max, 100);
    EXPECT_EQ(fade->default_i, 20);
    EXPECT_EQ(fade->delta_int, 5);
    EXPECT_EQ(fade->units, "fr");
    EXPECT_EQ(fade->update, "U");
    EXPECT_EQ(fade->cancel, "C");
    EXPECT_EQ(fade->display, "PRESET");
    EXPECT_EQ(ev.SettingInt("FADE"), 20);

    const systemSettingItem* bare = ev.LookupSetting("BAREINT");
    // BAREINT gives no min, max, delta or default. Number attributes left out are read as 0, so
    // the four fields add up to 0.
    EXPECT_EQ(bare->min + bare->max + bare->delta_int + bare->value_int, 0);
    EXPECT_TRUE(bare->units.empty());

    EXPECT_TRUE(ev.SettingBool("CLIPSON"));
    EXPECT_EQ(ev.LookupSetting("CLIPSON")->rebootOnChange, 1);
    // The fallback passed is true, so false can only come from the item itself: FAN is found, and
    // without a default it is off.
    EXPECT_FALSE(ev.SettingBool("FAN", true));
    EXPECT_EQ(ev.LookupSetting("FIRMWARE")->command, "SYSTEM_Firmware");
}

TEST_F(SettingsTest, HiddenItemsAndHeaders)
{
    std::vector<std::string> listed;
    // Brackets mark the headers, so one comparison checks the order of the list and also which
    // entries are headers.
    for (const systemSettingItem* it : ev.sysSettingDispList)
        listed.push_back(it->isHeader ? "[" + it->name + "]" : it->name);
    // FAN with hidden="1" is left out while RANDOM with hidden="0" stays: the attribute's value
    // decides, not its presence.
    EXPECT_EQ(listed, (std::vector<std::string>{"[Video]", "VFORMAT", "EMPTYLIST", "FADE", "BAREINT", "[System]",
                                                "CLIPSON", "RANDOM", "FIRMWARE"}));
    EXPECT_NE(ev.LookupSetting("FAN"), nullptr) << "a hidden item is still found by name";
    EXPECT_EQ(ev.LookupSetting("Video"), nullptr) << "headers are not settings";
}

TEST_F(SettingsTest, LookupByNameAndFallbacks)
{
    // The lookup ignores case: "fade" finds FADE and its default of 20.
    EXPECT_EQ(ev.SettingInt("fade"), 20);
    EXPECT_EQ(ev.SettingInt("NOSUCH", 7), 7);
    EXPECT_TRUE(ev.SettingBool("NOSUCH", true));
    EXPECT_EQ(ev.SettingList("NOSUCH", "x"), "x");
    ev.SetSettingInt("NOSUCH", 3);  // unknown names are not created
    EXPECT_EQ(ev.LookupSetting("NOSUCH"), nullptr);

    ev.SetSettingInt("FADE", 40);
    ev.SetSettingBool("CLIPSON", false);
    ev.SetSettingList("VFORMAT", "NTSC");
    EXPECT_EQ(ev.SettingInt("FADE"), 40);
    EXPECT_FALSE(ev.SettingBool("CLIPSON"));
    EXPECT_EQ(ev.SettingList("VFORMAT"), "NTSC");

    // A later item of the same name replaces the earlier one in the lookup; both stay listed.
    size_t listed = ev.sysSettingDispList.size();
    ASSERT_TRUE(ev.LoadSystemSettings(dir.Write("more.xml", R"(<section name="More"><item name="FADE" type="INT" default="3"/></section>)")));
    EXPECT_EQ(ev.SettingInt("FADE"), 3);
    // Two entries were added: the header "More" and the second FADE. The earlier FADE keeps its
    // place in the list although its name now leads to the new item.
    EXPECT_EQ(ev.sysSettingDispList.size(), listed + 2);
}

TEST_F(SettingsTest, UserFileOverridesWithWarningsForBadEntries)
{
    // Three good entries, then three odd ones: a type that differs from the item's, a number with
    // letters after it, and a name the system file does not have. The load as a whole still
    // succeeds.
    std::string user = dir.Write("user.xml", R"(
        <setting name="VFORMAT" type="LIST" value="NTSC"/>
        <setting name="FADE" type="INT" value="55"/>
        <setting name="CLIPSON" type="BOOL" value="0"/>
        <setting name="RANDOM" type="INT" value="2"/>
        <setting name="BAREINT" type="INT" value="12abc"/>
        <setting name="GHOST" type="INT" value="1"/>)");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ev.LoadUserSystemSettings(user));
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ev.SettingList("VFORMAT"), "NTSC");
    EXPECT_EQ(ev.SettingInt("FADE"), 55);
    EXPECT_FALSE(ev.SettingBool("CLIPSON"));
    // The type written in the file chooses the field: an INT value for a BOOL item.
    EXPECT_EQ(ev.LookupSetting("RANDOM")->value_int.load(), 2);
    // The 2 went into the integer field, so the boolean that SettingBool reads keeps its default
    // of off.
    EXPECT_FALSE(ev.SettingBool("RANDOM"));
    // "12abc" is refused as a whole, not read as 12, and the item keeps its 0.
    EXPECT_EQ(ev.SettingInt("BAREINT"), 0);
    EXPECT_EQ(ev.LookupSetting("GHOST"), nullptr);
    EXPECT_NE(err.find("GHOST"), std::string::npos) << err;
    EXPECT_NE(err.find("12abc"), std::string::npos) << err;
}

TEST_F(SettingsTest, MissingOrBrokenFilesKeepDefaults)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ev.LoadUserSystemSettings(dir.Sub("none.xml")));
    // The tag is never closed, so its value 9 must not get through; FADE is still 20 below.
    EXPECT_FALSE(ev.LoadUserSystemSettings(dir.Write("broken.xml", "<setting name=\"FADE\" value=\"9\"")));
    // With no items loaded at all, a read can give back only the fallback of the call, here -1.
    EventSystem empty;
    EXPECT_FALSE(empty.LoadSystemSettings(dir.Sub("none.xml")));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ev.SettingInt("FADE"), 20);
    EXPECT_TRUE(empty.sysSettingRef.empty());
    EXPECT_EQ(empty.SettingInt("FADE", -1), -1);
}

TEST_F(SettingsTest, SaveAndReloadRoundTrip)
{
    ev.SetSettingList("VFORMAT", "NTSC");
    ev.SetSettingInt("FADE", 65);
    ev.SetSettingBool("CLIPSON", false);
    // FAN is hidden and off by default, so reading it back as on shows that hidden items are saved
    // too.
    ev.SetSettingBool("FAN", true);
    std::string user = dir.Sub("user_settings.xml");
    ASSERT_TRUE(ev.SaveUserSystemSettings(user));

    // Sorted by name, ACTION items left out.
    std::string text = dir.Read("user_settings.xml");
    std::vector<std::string> order;
    // name=" is six characters long, so the value starts at p + 6 and runs to the next quote:
    // name="FADE" yields FADE. The names are collected in the order they stand in the file.
    for (size_t p = text.find("name=\""); p != std::string::npos; p = text.find("name=\"", p + 1))
        order.push_back(text.substr(p + 6, text.find('"', p + 6) - p - 6));
    // Items that were never changed, such as BAREINT and RANDOM, are written along with the
    // changed ones. VFORMAT comes first in the system file but last here.
    EXPECT_EQ(order, (std::vector<std::string>{"BAREINT", "CLIPSON", "EMPTYLIST", "FADE", "FAN", "RANDOM", "VFORMAT"}));
    EXPECT_EQ(text.find("FIRMWARE"), std::string::npos);

    EventSystem fresh;
    ASSERT_TRUE(fresh.LoadSystemSettings(systemPath));
    ASSERT_TRUE(fresh.LoadUserSystemSettings(user));
    EXPECT_EQ(fresh.SettingList("VFORMAT"), "NTSC");
    EXPECT_EQ(fresh.SettingInt("FADE"), 65);
    EXPECT_FALSE(fresh.SettingBool("CLIPSON"));
    EXPECT_TRUE(fresh.SettingBool("FAN"));
    EXPECT_EQ(fresh.SettingInt("BAREINT"), 0);
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndWarns)
{
    // Both failures hold for root too: a folder that is a file, and a file size limit.
    ev.SetSettingInt("FADE", 99);
    const std::string blocker = dir.Write("blocker", "a file, not a folder");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ev.SaveUserSystemSettings(dir.Sub("blocker/user_settings.xml")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("blocker/user_settings.xml"), std::string::npos) << err;
    EXPECT_EQ(err.find("the previous file is kept"), std::string::npos) << "there was none:\n" << err;
    EXPECT_EQ(dir.Read("blocker"), "a file, not a folder");
    ASSERT_EQ(gui.QueuedMessages().size(), 1u);
    EXPECT_EQ(gui.QueuedMessages()[0].kind, "warning");

    // The new file cannot be written whole: the old one stays as it was, nothing is left over.
    const std::string old = "<setting name=\"FADE\" type=\"INT\" value=\"1\"/>\n";
    std::string user = dir.Write("user_settings.xml", old);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report, so this has to come before the limit is
    // set.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // The copy keeps the hard limit and lowers only the soft one, which a process without root
    // rights can raise again afterwards.
    rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and checked after the limit and the signal handler are back.
    // An ASSERT in between would return early and leave both changed for the tests that follow.
    const bool saved_ok = ev.SaveUserSystemSettings(user);  // (its stderr line is not captured:
    ::setrlimit(RLIMIT_FSIZE, &saved);                       // a capture file has the limit too)
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(dir.Read("user_settings.xml"), old);
    // The second warning, still waiting behind the same one, is merged into it.
    ASSERT_EQ(gui.QueuedMessages().size(), 1u);
    // The warning from the blocked folder was never taken from the queue, so this one joins it:
    // two warnings, one message, and a last line that counts the one merged in.
    EXPECT_EQ(gui.QueuedMessages()[0].lines.back(), "\u2026 and 1 more");
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(SettingsTest, FailedSaveLeavesWhatWasThere)
{
    // A folder in the file's place cannot be replaced: the save fails, the folder stays whole.
    fs::create_directories(dir.Sub("taken.xml"));
    std::string inside = dir.Write("taken.xml/keep.txt", "kept");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ev.SaveUserSystemSettings(dir.Sub("taken.xml")));
    // The save does not create missing parent folders; it fails.
    EXPECT_FALSE(ev.SaveUserSystemSettings(dir.Sub("no/such/user.xml")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("taken.xml"), std::string::npos) << err;
    // Neither had a file to keep: a folder, and nothing.
    EXPECT_EQ(err.find("the previous file is kept"), std::string::npos) << err;
    EXPECT_EQ(dir.Read("taken.xml/keep.txt"), "kept");
    ASSERT_EQ(gui.QueuedMessages().size(), 1u);  // two warnings, the second merged
    EXPECT_EQ(gui.QueuedMessages()[0].lines.back(), "\u2026 and 1 more");
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(SettingsTest, UnreadableUserFileIsKeptAsideNotWrittenOver)
{
    // A user file that cannot be read leaves the defaults; the next save keeps it aside.
    const std::string broken = "<setting name=\"FADE\" type=\"INT\" value=\"77\"/>\n<setting name=";
    std::string user = dir.Write("user_settings.xml", broken);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ev.LoadUserSystemSettings(user));
    // 30 differs from both the default 20 and the 77 in the broken text, so the reload below shows
    // which value was really saved.
    ev.SetSettingInt("FADE", 30);
    EXPECT_TRUE(ev.SaveUserSystemSettings(user));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dir.Read("user_settings.xml.broken"), broken);

    EventSystem fresh;
    ASSERT_TRUE(fresh.LoadSystemSettings(systemPath));
    ASSERT_TRUE(fresh.LoadUserSystemSettings(user));
    EXPECT_EQ(fresh.SettingInt("FADE"), 30);

    // A readable file is simply replaced.
    fs::remove(dir.Sub("user_settings.xml.broken"));
    // The copy set aside was removed just before, so if one exists after this save, this save made
    // it.
    ev.SetSettingInt("FADE", 31);
    EXPECT_TRUE(ev.SaveUserSystemSettings(user));
    EXPECT_FALSE(fs::exists(dir.Sub("user_settings.xml.broken")));

    // With no free name to keep it aside under, the unreadable file stays as it was, and the
    // warning says so.
    dir.Write("user_settings.xml", broken);
    // These nine names are all the save tries; with each of them taken it gives up and does not
    // overwrite any.
    for (const char* aside : {".broken", ".broken2", ".broken3", ".broken4", ".broken5", ".broken6", ".broken7",
                              ".broken8", ".broken9"})
        dir.Write(std::string("user_settings.xml") + aside, "taken");
    testing::internal::CaptureStderr();
    // The broken text was put there after the last load by ev, so the save itself has to find that
    // the file on disk cannot be read.
    EXPECT_FALSE(ev.SaveUserSystemSettings(user));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("user settings could not be written to " + user + "; the previous file is kept"),
              std::string::npos)
        << err;
    EXPECT_EQ(dir.Read("user_settings.xml"), broken);
}

TEST_F(SettingsTest, ReadsAreSafeWhileTheSystemPageWrites)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        // Start writing only once the reader runs, so the two really overlap.
        while (!reading)
            std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            ev.SetSettingInt("FADE", i);
            // The value switches between two texts of different length, so a read that caught a
            // half-written string would match neither.
            ev.SetSettingList("VFORMAT", i % 2 ? "NTSC" : "PAL");
            ev.SetSettingBool("CLIPSON", i % 2);
        }
        stop = true;
    });
    int reads = 0;
    do {
        // This releases the writer, which waits for it before its first change. The loop tests its
        // condition last, so at least one read takes place.
        reading = true;
        std::string v = ev.SettingList("VFORMAT");
        ASSERT_TRUE(v == "PAL" || v == "NTSC") << v;
        ASSERT_GE(ev.SettingInt("FADE"), 0);
        ev.SettingBool("CLIPSON");
        ++reads;
    } while (!stop);
    // The thread uses ev and the two flags by reference, so it has to end before they go out of
    // scope.
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST_F(SettingsTest, MissingRequiredSettingsAreNamed)
{
    std::vector<std::string> missing = ev.MissingRequiredSettings();
    // The fixture's file holds five of the required names, which leaves 54 - 5 = 49 missing. Its
    // other items, such as BAREINT, are not required and do not change the count.
    EXPECT_EQ(missing.size(), EventSystem::RequiredSettings().size() - 5);  // VFORMAT FADE CLIPSON FAN RANDOM
    EXPECT_EQ(std::count(missing.begin(), missing.end(), "FADE"), 0);
    EXPECT_EQ(std::count(missing.begin(), missing.end(), "MIDIG"), 1);
    // The number is fixed here, so adding or removing a required setting means changing it too.
    EXPECT_EQ(EventSystem::RequiredSettings().size(), 54u);
}

TEST(ExitCodes, SystemFunctionsSetTheReturnCode)
{
    struct Case {
        const char* command;
        int code;
    } cases[] = {{"SYSTEM_Firmware", 201}, {"SYSTEM_Loader", 202}, {"SYSTEM_ResetFactory", 203}};
    for (const Case& c : cases) {
        // A new EventSystem for each command, so every code is seen to change from 0 and not from
        // the previous command's value.
        EventSystem ev;
        EXPECT_EQ(ev.returnCode.load(), 0);
        ev.RunCommand(c.command);
        EXPECT_EQ(ev.returnCode.load(), c.code) << c.command;
    }

    // The restart answer of the menu runs on the display thread.
    EventSystem ev;
    GUI gui;
    ev.G = &gui;
    gui.EVENTS = &ev;
    gui.Init();
    ev.RunCommand("SDCARD_Inserted_Rst_Callback");
    EXPECT_EQ(ev.returnCode.load(), 0);
    // The command only queues its work, which is why the code was still 0 above. RunDeferred
    // carries it out, and only then is 200 set.
    gui.RunDeferred();
    EXPECT_EQ(ev.returnCode.load(), 200);
}

}  // namespace
