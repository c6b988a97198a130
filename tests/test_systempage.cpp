// The SYSTEM page and everything on top of it, driven through the menu rig: the list with its
// kind states and wrapping navigation, BOOL and ACTION rows, the restart and reboot rules, the
// choice and number editors with their update and cancel functions, the joystick calibration
// and the display actions (backlight, corner mapping, screen capture).
#include <gtest/gtest.h>

#include <set>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "hardware/PanelHardware.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/RefusingFolder.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the SYSTEM page tests. It registers four test functions that count their runs, so a
// test can name one as a setting's update, cancel or command and see whether and how often it ran.
// The settings are shared by the whole program, so a test should change one only through Item(),
// which notes the old values for TearDown to put back.
class SystemPageTest : public MenuPageTest {
protected:
    // These grow when a registered function runs, which for a queued job is inside rig.Main(). A
    // check made before that call still sees the old count.
    int updates = 0, cancels = 0, commands = 0;
    std::string lastCommand;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        // The exit code is shared state that several tests read, so each test starts it from 0.
        EVENTS.returnCode = 0;
        // The lambdas hold this fixture's address and are valid only while the test lives.
        // Settings must not go on naming them afterwards, which is why update, cancel and command
        // are among the restored fields.
        EVENTS.AddFunc("TEST_Update", [this] { ++updates; }, 0);
        EVENTS.AddFunc("TEST_Cancel", [this] { ++cancels; }, 0);
        EVENTS.AddFunc("TEST_CommandA", [this] { ++commands; lastCommand = "A"; }, 0);
        EVENTS.AddFunc("TEST_CommandB", [this] { ++commands; lastCommand = "B"; }, 0);
    }
    void TearDown() override
    {
        // The settings go back first, so that the SetModulatorReferences() call below works with
        // the restored values and not with a test's calibration.
        for (auto& kv : saved)
            Put(*kv.first, kv.second);
        saved.clear();
        HW->SetModulatorReferences();
        rig.Reset();
        // Runs what is still queued now, so that it does not spill into the next test. The exit
        // code is cleared after this because a job may set it.
        rig.Main();
        EVENTS.returnCode = 0;
    }

    // Changes a setting item for this test only (restored in TearDown).
    systemSettingItem& Item(const std::string& name)
    {
        // The name has to be one EVENTS knows, since the item is dereferenced below.
        systemSettingItem* item = EVENTS.LookupSetting(name);
        EXPECT_NE(item, nullptr) << name;
        // Only the first call for an item in a test takes a copy. The reboot test asks for
        // PARAMBAR three times; a copy from the second round would hold flags already changed, and
        // TearDown, which restores in order, would leave those in place.
        bool kept = false;
        for (auto& kv : saved)
            kept = kept || kv.first == item;
        if (!kept)
            saved.emplace_back(item, Copy(*item));
        return *item;
    }
    // The fields tests change, kept to be put back.
    struct Saved {
        // Plain values, while the live item hands out value_int and value_bool through load(). A
        // field added here must also be added to Copy() and Put(), otherwise a test's change to it
        // outlives the test.
        int exitOnChange, rebootOnChange, max, min, value_int, delta_int, value_bool, default_i;
        std::string value_list, update, cancel, command;
    };
    static Saved Copy(const systemSettingItem& i)
    {
        // The values are matched to Saved by position, so this order must follow the declaration
        // there. Two swapped ints would still compile and restore the wrong fields.
        return Saved{i.exitOnChange, i.rebootOnChange, i.max,        i.min,    i.value_int.load(),
                     i.delta_int,    i.value_bool.load(), i.default_i, i.value_list, i.update,
                     i.cancel,       i.command};
    }
    static void Put(systemSettingItem& to, const Saved& from)
    {
        to.exitOnChange = from.exitOnChange;
        to.rebootOnChange = from.rebootOnChange;
        to.value_list = from.value_list;
        to.max = from.max;
        to.min = from.min;
        to.value_int = from.value_int;
        to.delta_int = from.delta_int;
        to.update = from.update;
        to.cancel = from.cancel;
        to.value_bool = from.value_bool;
        to.command = from.command;
        to.default_i = from.default_i;
    }

    int RowOf(const std::string& name) const
    {
        // The result is an index into the displayed list, header rows included, because
        // G.system_selection counts the same way. Headers are passed over in the search, as they
        // cannot be selected.
        const auto& rows = EVENTS.sysSettingDispList;
        for (size_t i = 0; i < rows.size(); ++i)
            if (!rows[i]->isHeader && rows[i]->name == name)
                return static_cast<int>(i);
        ADD_FAILURE() << name << " is not listed";
        return 0;
    }
    // Opens the page and selects a row; one frame turns the top page into the row's kind.
    void Open(const std::string& name)
    {
        rig.Call("STATE_System");
        // Entering the page selects row 1, so this frame has to come before the selection is
        // written below.
        rig.Frame();
        G.system_selection = RowOf(name);
        // The list shows ten rows, and this puts the wanted row on the last line once it lies
        // beyond the first ten: row 25 gives offset 16, showing 16 to 25, while row 7 gives offset
        // 0.
        G.system_offset = std::max(0, G.system_selection - 9);
        rig.Frame();
    }
    const DrawnText* Find(const std::string& text) const
    {
        // Compares whole strings and returns the first match, or null when the text was not drawn.
        // The pointer leads into the rig's own list, so use it before drawing another frame.
        for (const DrawnText& t : rig.Text())
            if (t.text == text)
                return &t;
        return nullptr;
    }
    std::string UserSettingsPath() const { return FM.GetConfigFullPath("user_settings"); }
    int Rows() const { return static_cast<int>(EVENTS.sysSettingDispList.size()); }

private:
    // Filled by Item() and written back by TearDown. It holds pointers to the live items, at most
    // one entry for each.
    std::vector<std::pair<systemSettingItem*, Saved>> saved;
};

}  // namespace

TEST_F(SystemPageTest, EnteringSelectsTheFirstItemAndTitlesItsSection)
{
    rig.Call("STATE_System");
    rig.Frame();
    EXPECT_EQ(G.system_selection, 1);
    EXPECT_EQ(G.system_offset, 0);
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "SYSTEM", "SYSTEM/INT"}));
    EXPECT_EQ(rig.Encoder(), "SYSTEM_Next/SYSTEM_Prev");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("SYSTEM"));
    // The same word is drawn twice, so the two are told apart by height: the title line is at y
    // 20, and a match at another height counts as the list's header row.
    int headers = 0, titles = 0;
    for (const DrawnText& t : rig.Text())
        if (t.text == "PRESETS")
            ++(t.y == 20 ? titles : headers);
    EXPECT_EQ(titles, 1) << "the section name is the title's extra information";
    EXPECT_EQ(headers, 1) << "and the header row of the list";
    EXPECT_NE(Find("Startup Performance"), nullptr);
    EXPECT_NE(Find("v4.4"), nullptr);
    // Leaving erases every page above the root.
    Do("STATE_System");
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN"}));
    EXPECT_EQ(rig.Encoder(), "NM_Next_NodeSet/NM_Prev_NodeSet");
}

// Every section's name fits the title bar between the temperature and x 250, turning the
// encoder through the whole list; the version and temperature stay whole beside it.
TEST_F(SystemPageTest, SectionNamesFitBesideTheVersion)
{
    rig.Key(41);  // SYSTEM
    rig.Frame();
    std::set<std::string> seen;
    // Rows() counts the headers too, which the encoder skips, so there are more turns than
    // selectable rows. The walk therefore visits each item and wraps past the end.
    for (int step = 0; step < Rows(); ++step) {
        const DrawnText* temperature = nullptr;
        const DrawnText* header = nullptr;
        // Sorts the title line's texts. The temperature is known by its degree sign in UTF-8; the
        // literal is split because "\xB0C" would be read as one longer hex escape. The section
        // name is the small text that is neither the version nor opens with a bracket.
        for (const DrawnText& t : rig.Text())
            if (t.y == 20 && t.text.find("\xC2\xB0" "C") != std::string::npos)
                temperature = &t;
            else if (t.y == 20 && t.size <= 12 && t.text != "v4.4" && t.text[0] != '(')
                header = &t;
        ASSERT_NE(temperature, nullptr);
        ASSERT_NE(header, nullptr) << "row " << G.system_selection;
        // GetTextWidth() measures at the current font size, so the size each text was drawn with
        // must be set before it is measured, once here and again for the header.
        G.SetFontSize(static_cast<int>(temperature->size));
        const int temperatureEnd = static_cast<int>(temperature->x) + G.GetTextWidth(temperature->text);
        G.SetFontSize(static_cast<int>(header->size));
        const int headerEnd = static_cast<int>(header->x) + G.GetTextWidth(header->text);
        EXPECT_GT(header->x, temperatureEnd) << header->text;
        EXPECT_LE(headerEnd, 250) << header->text;
        // A set, so the repeats from rows of the same section fall away and the final comparison
        // shows that each section was reached.
        seen.insert(header->text);
        rig.Turn(1);
        rig.Frame();
    }
    EXPECT_EQ(seen, (std::set<std::string>{"PRESETS", "VIDEO", "MAPPING", "MIDI", "JOYSTICK", "PANEL", "SYSTEM"}));
}

TEST_F(SystemPageTest, NavigationSkipsHeadersAndWraps)
{
    rig.Call("STATE_System");
    rig.Frame();
    const int n = Rows();
    const int firstOfSecond = RowOf("VFORMAT");  // the first item under the second header
    // Start position, call and expected position. The window is ten rows high, so with 50 rows the
    // end is selection 49 at offset 40. Going down past the window leaves the selection on its
    // last line (offset = selection - 9); going up past it puts the selection on the first line. A
    // step across a header moves the selection by two.
    struct Case {
        int selection, offset;
        const char* call;
        int wantSelection, wantOffset;
    } cases[] = {
        {n - 1, n - 10, "SYSTEM_Next", 1, 0},                           // last row: back to the top
        {1, 0, "SYSTEM_Prev", n - 1, n - 10},                           // first row: to the last ten
        {1, 1, "SYSTEM_Prev", 1, 0},                                    // the header scrolls in
        {firstOfSecond - 2, 0, "SYSTEM_Next", firstOfSecond, firstOfSecond - 9},  // over the header
        {firstOfSecond, firstOfSecond, "SYSTEM_Prev", firstOfSecond - 2, firstOfSecond - 2},
        {9, 0, "SYSTEM_Next", 10, 1},                                   // the window follows
    };
    for (const Case& c : cases) {
        G.system_selection = c.selection;
        G.system_offset = c.offset;
        // The count handed over is signed, 1 for Next and -1 for Prev. The std::string makes this
        // a comparison of text; two plain char pointers would be compared by address.
        Do(std::string(c.call) + (c.call == std::string("SYSTEM_Next") ? " 1" : " -1"));
        EXPECT_EQ(G.system_selection, c.wantSelection) << c.call << " from " << c.selection;
        EXPECT_EQ(G.system_offset, c.wantOffset) << c.call << " from " << c.selection;
    }
}

TEST_F(SystemPageTest, KindStateFollowsTheRowInPlace)
{
    Open("VFORMAT");
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/LIST");
    EXPECT_EQ(rig.SoftKeys()[0], "SELECT");
    Do("SYSTEM_Next 1");  // CLIPSON
    rig.Frame();
    // Still three pages deep: the state for the new row's kind takes the place of the old one and
    // is not pushed on top of it.
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "SYSTEM", "SYSTEM/BOOL"}));
    EXPECT_EQ(rig.SoftKeys()[0], "ON");
}

TEST_F(SystemPageTest, ValueTexts)
{
    // A PRESET value is a number counted from 1 and shown as group and place, 16 to a group: 5 is
    // 1-5, 17 is one past the first group and so 2-1, 33 is 3-1. With no display kind the number
    // is shown with its units.
    struct Case {
        const char* display;
        int value;
        const char* units;
        const char* text;
    } cases[] = {{"PRESET", 5, "", "1-5"}, {"PRESET", 17, "", "2-1"}, {"PRESET", 33, "", "3-1"},
                 {"", 3, "s", "3 s"}, {"", 1500, "ms", "1500 ms"}};
    for (const Case& c : cases)
        EXPECT_EQ(GUI::SettingIntText(c.display, c.value, c.units), c.text);

    // As the list draws them, right-aligned at 295.
    Item("AUTOINDEX").value_int = 17;
    Item("CLIPSON").value_bool = 0;
    Open("AUTOINDEX");
    const DrawnText* preset = Find("2-1");
    ASSERT_NE(preset, nullptr);
    // Right-aligned text starts left of the edge by its own width, so a start at 275 or less shows
    // that the text ends near 295 and does not begin there.
    EXPECT_LE(preset->x, 295 - 20);
    EXPECT_NE(Find("Off"), nullptr);
}

TEST_F(SystemPageTest, BoolRowQueuesItsCommandAndSaves)
{
    systemSettingItem& item = Item("CVBAR");
    item.command = "TEST_CommandA";
    item.value_bool = 1;
    // With the file gone, finding it after the change proves that the change itself saved the
    // settings.
    fs::remove(UserSettingsPath());
    Open("CVBAR");
    Do("SYSTEM_Off");
    EXPECT_EQ(item.value_bool.load(), 0);
    EXPECT_TRUE(fs::exists(UserSettingsPath()));
    EXPECT_EQ(commands, 0) << "the command runs on the main loop's thread, not here";
    EXPECT_EQ(rig.Jobs(), 1u);
    rig.Main();
    EXPECT_EQ(commands, 1);
    Do("SYSTEM_On");
    EXPECT_EQ(item.value_bool.load(), 1);
}

TEST_F(SystemPageTest, ActionRowsRunTheirCommandAskingFirstWhenTheyDiscardWork)
{
    Item("RESETTIME").command = "TEST_CommandA";
    Open("RESETTIME");
    Do("SYSTEM_Action_Ok");
    EXPECT_TRUE(rig.Question().empty());
    rig.Main();
    EXPECT_EQ(lastCommand, "A");

    // With the flag: the question; "No" changes nothing.
    systemSettingItem& reset = Item("SDFORMAT");
    reset.command = "TEST_CommandB";
    // Cleared so that an "A" left from the first half cannot be taken for a result of the second.
    lastCommand.clear();
    Open("SDFORMAT");
    Do("SYSTEM_Action_Ok");
    EXPECT_EQ(rig.Question(), (std::vector<std::string>{"This action will discard all", "unsaved changes, continue?"}));
    rig.Key(8);  // "No"
    rig.Frame();
    rig.Main();
    EXPECT_TRUE(rig.Question().empty());
    // Still the one run from RESETTIME; the refused SDFORMAT command added none.
    EXPECT_EQ(commands, 1);
}

TEST_F(SystemPageTest, AnActionAskedAboutRunsEvenWhenTheListMovesUnderTheQuestion)
{
    // The two rows get different commands, so lastCommand tells which row's command was run.
    Item("SDFORMAT").command = "TEST_CommandB";
    Item("RESTART").command = "TEST_CommandA";
    Open("SDFORMAT");
    Do("SYSTEM_Action_Ok");
    Do("SYSTEM_Next 1");  // the encoder still moves the list: now on RESTART
    Do("SYSTEM_Action_Ok_Callback");
    EXPECT_TRUE(rig.Question().empty());
    rig.Main();
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(lastCommand, "B") << "the row asked about, not the one selected at the answer";
}

TEST_F(SystemPageTest, ListChangeWithTheExitFlagAsksToRestart)
{
    systemSettingItem& item = Item("VFORMAT");
    Open("VFORMAT");
    Do("SYSTEM_Select");
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/LIST/EDIT");
    EXPECT_EQ(rig.Encoder(), "SYSTEM_LIST_Next/SYSTEM_LIST_Prev");
    rig.Frame();
    EXPECT_NE(Find("Change Selection"), nullptr);
    EXPECT_NE(Find("NTSC"), nullptr);
    Do("SYSTEM_LIST_Next 1");
    // Unlike the list of rows, the list of choices does not wrap: index 1 is the last one and the
    // extra step leaves it there.
    Do("SYSTEM_LIST_Next 1");  // stays on the last choice
    EXPECT_EQ(G.system_list_selection, 1);
    Do("SYSTEM_LIST_Ok");
    // The new choice is stored by OK itself, before the question is answered. The answer decides
    // about the restart only, so the exit code stays 0 until "Yes" sets it to 200.
    EXPECT_EQ(EVENTS.SettingList("VFORMAT"), "NTSC");
    EXPECT_EQ(rig.Question(), (std::vector<std::string>{"Would you like to restart", "for changes to take effect,",
                                                        "you will lose unsaved data", "continue?"}));
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/LIST");
    EXPECT_EQ(EVENTS.returnCode.load(), 0);
    rig.Key(4);  // "Yes"
    rig.Frame();
    EXPECT_EQ(EVENTS.returnCode.load(), 200);
    EVENTS.SetSettingList("VFORMAT", "PAL");
    (void)item;
}

TEST_F(SystemPageTest, RebootFlagExitsAtOnceUnlessTheExitFlagAsks)
{
    // The exit flag takes precedence. With reboot alone the code is 999 at once; with both set the
    // question comes up and the code stays 0 while it is unanswered; with neither, the change has
    // no such effect.
    struct Case {
        int exit, reboot;
        bool question;
        int code;
    } cases[] = {{0, 1, false, 999}, {1, 1, true, 0}, {0, 0, false, 0}};
    for (const Case& c : cases) {
        systemSettingItem& item = Item("PARAMBAR");
        item.exitOnChange = c.exit;
        item.rebootOnChange = c.reboot;
        EVENTS.returnCode = 0;
        Open("PARAMBAR");
        Do("SYSTEM_Select");
        // Each round starts from the choice the round before stored, so the step goes whichever
        // way is open. It has to reach a different choice, because OK on an unchanged one does not
        // count as a change.
        Do(G.system_list_selection > 0 ? "SYSTEM_LIST_Prev 1" : "SYSTEM_LIST_Next 1");
        Do("SYSTEM_LIST_Ok");
        EXPECT_EQ(!rig.Question().empty(), c.question) << c.exit << c.reboot;
        EXPECT_EQ(EVENTS.returnCode.load(), c.code) << c.exit << c.reboot;
        // The question is closed unanswered and the rig reset, so that the next Open() starts from
        // the root. STATE_System on a page that is already open would leave it instead.
        G.CloseQuestion();
        rig.Reset();
    }
}

TEST_F(SystemPageTest, UnchangedListOkSavesNothingButRunsCancel)
{
    Item("PARAMBAR").cancel = "TEST_Cancel";
    Item("PARAMBAR").command = "TEST_CommandA";
    fs::remove(UserSettingsPath());
    Open("PARAMBAR");
    Do("SYSTEM_Select");
    // Picks the default, which is also the stored choice here, so OK finds nothing changed. That
    // path skips the save, the question and the command, but still queues the cancel function.
    Do("SYSTEM_LIST_Default");
    Do("SYSTEM_LIST_Ok");
    // Commands and cancel functions run here, so the counts below mean something only after this
    // call.
    rig.Main();
    EXPECT_FALSE(fs::exists(UserSettingsPath()));
    EXPECT_TRUE(rig.Question().empty());
    EXPECT_EQ(commands, 0);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/LIST");
    EXPECT_EQ(rig.Encoder(), "SYSTEM_Next/SYSTEM_Prev");
}

TEST_F(SystemPageTest, NumberEditorStepsStopAtTheBoundsAndAlwaysQueueTheUpdate)
{
    systemSettingItem& item = Item("MACROVIEW");
    item.min = 0;
    item.max = 100;
    item.delta_int = 5;
    item.default_i = 40;
    item.update = "TEST_Update";
    // A count of detents steps once per detent, each step with its update.
    struct Case {
        int from;
        const char* call;
        int to;
        int steps;
    } cases[] = {{3, "SYSTEM_INT_Prev -1", 0, 1},  {98, "SYSTEM_INT_Next 1", 100, 1}, {0, "SYSTEM_INT_Prev -1", 0, 1},
                 {100, "SYSTEM_INT_Next 4", 100, 4}, {50, "SYSTEM_INT_Next 3", 65, 3}, {70, "SYSTEM_INT_Prev -3", 55, 3},
                 {70, "SYSTEM_INT_Default", 40, 1}};
    Open("MACROVIEW");
    Do("SYSTEM_Adjust");
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/INT/EDIT");
    EXPECT_EQ(rig.Jobs(), 0u) << "opening runs no update";
    for (const Case& c : cases) {
        // Sets the value being edited, which is separate from the stored item.value_int until OK
        // copies it over.
        G.system_int_value = c.from;
        const int before = updates;
        Do(c.call);
        EXPECT_EQ(G.system_int_value, c.to) << c.call << " from " << c.from;
        rig.Main();
        EXPECT_EQ(updates, before + c.steps) << c.call << " from " << c.from;
    }
    rig.Frame();
    EXPECT_NE(Find("Change Value"), nullptr);
    EXPECT_NE(Find("40 ms"), nullptr);
    // The stored 1500 lies outside the 0 to 100 set above; neither opening the editor nor stepping
    // in it touches the stored value.
    EXPECT_EQ(item.value_int.load(), 1500) << "nothing stored before OK";
    Do("SYSTEM_INT_Ok");
    EXPECT_EQ(item.value_int.load(), 40);
}

TEST_F(SystemPageTest, LeavingTheWholePageFromAnEditorRunsNoCancel)
{
    Item("BACKLIGHT").cancel = "TEST_Cancel";
    Open("BACKLIGHT");
    Do("SYSTEM_Adjust");
    // Called with the page open, this closes the editor and the page together, a way out that does
    // not pass through the editor's cancel.
    Do("STATE_System");
    rig.Main();
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN"}));
    EXPECT_EQ(cancels, 0);
    // Cancel itself does run it.
    Open("BACKLIGHT");
    Do("SYSTEM_Adjust");
    Do("SYSTEM_INT_Cancel");
    rig.Main();
    EXPECT_EQ(cancels, 1);
}

// ------------------------------------------------------------------------ joystick calibration

TEST_F(SystemPageTest, DeadZoneSteps)
{
    // A step is 10, and one that is not allowed is dropped, not shortened to the bound as in the
    // number editor. The upper test looks at the value before the step: 495 may still go to 505,
    // while 500 stays. Downwards 10 reaches 0, but 5 stays 5 because the result would be negative.
    struct Case {
        int from;
        const char* call;
        int to;
    } cases[] = {{495, "SYS_JS_DZ_Incr 1", 505}, {500, "SYS_JS_DZ_Incr 1", 500}, {10, "SYS_JS_DZ_Decr 1", 0},
                 {5, "SYS_JS_DZ_Decr 1", 5}};
    Open("JSCAL");
    // Goes straight to the centre page; the calibration test below takes the way through the
    // action's job.
    Do("SYSTEM_JS_Page1");
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/ACTION/JSCENTER");
    for (const Case& c : cases) {
        G.sys_js_deadzone = static_cast<uint16_t>(c.from);
        Do(c.call);
        EXPECT_EQ(G.sys_js_deadzone, c.to) << c.call << " from " << c.from;
    }
}

TEST_F(SystemPageTest, CalibrationCapturesAndStoresTheSevenSettings)
{
    // Called only for its side effect: each item is noted for restoring before the calibration
    // overwrites it.
    for (const char* name : {"JOYXCNT", "JOYYCNT", "JOYXMIN", "JOYXMAX", "JOYYMIN", "JOYYMAX", "JOYDEAD"})
        Item(name);
    // Channel 1 is X and channel 0 is Y, as the stored results below show.
    HW->cv.CURRENT_ADC_CV[1] = 2047;
    HW->cv.CURRENT_ADC_CV[0] = 2047;
    Open("JSCAL");
    Do("SYSTEM_Action_Ok");
    rig.Main();   // the job calls the page function ...
    rig.Frame();  // ... which runs in the next menu frame
    ASSERT_EQ(rig.Stack().back(), "SYSTEM/ACTION/JSCENTER");
    rig.Frame();
    EXPECT_NE(Find("X:0"), nullptr);
    EXPECT_NE(Find("Y:0"), nullptr);
    EXPECT_NE(Find("Center Capture"), nullptr);
    EXPECT_NE(Find("R:300"), nullptr);
    // The centre differs from the first reading and between the axes, so a stale or swapped
    // capture would show up in the stored values.
    HW->cv.CURRENT_ADC_CV[1] = 2100;
    HW->cv.CURRENT_ADC_CV[0] = 2000;
    rig.Frame();
    // One step up from the 300 shown as "R:300", which is why JOYDEAD is 310 at the end.
    Do("SYS_JS_DZ_Incr 1");
    Do("SYSTEM_JS_Page2");
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "SYSTEM", "SYSTEM/ACTION", "SYSTEM/ACTION/JSRANGE"}));
    // No encoder functions on the range page, so turning it does nothing while the range is
    // recorded.
    EXPECT_EQ(rig.Encoder(), "/");
    // Both extremes and then a middle position, one frame each so that the page sees every
    // reading. Y runs opposite to X: 3795, 195, 1995. The stored range must come from the extremes
    // and not from the last reading.
    for (int x : {300, 3900, 2100}) {
        HW->cv.CURRENT_ADC_CV[1] = static_cast<uint16_t>(x);
        HW->cv.CURRENT_ADC_CV[0] = static_cast<uint16_t>(4095 - x);
        rig.Frame();
    }
    EXPECT_NE(Find("Full"), nullptr);
    Do("SYSTEM_JS_Done");
    EXPECT_EQ(EVENTS.SettingInt("JOYXCNT"), 2100);
    EXPECT_EQ(EVENTS.SettingInt("JOYYCNT"), 2000);
    EXPECT_EQ(EVENTS.SettingInt("JOYXMIN"), 300);
    EXPECT_EQ(EVENTS.SettingInt("JOYXMAX"), 3900);
    EXPECT_EQ(EVENTS.SettingInt("JOYYMIN"), 195);
    EXPECT_EQ(EVENTS.SettingInt("JOYYMAX"), 3795);
    EXPECT_EQ(EVENTS.SettingInt("JOYDEAD"), 310);
    EXPECT_EQ(HW->JSTICK_X_MAX.load(), 3900) << "the joystick computation takes them at once";
    EXPECT_NE(rig.File("config/user_settings.xml").find("3900"), std::string::npos);
    EXPECT_EQ(rig.Stack().back(), "SYSTEM/ACTION");
    EXPECT_EQ(rig.Encoder(), "SYSTEM_Next/SYSTEM_Prev");
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "Calibration saved");
}

TEST_F(SystemPageTest, DoneAtOnceOnTheRangePageKeepsTheJoystickFinite)
{
    for (const char* name : {"JOYXCNT", "JOYYCNT", "JOYXMIN", "JOYXMAX", "JOYYMIN", "JOYYMAX", "JOYDEAD"})
        Item(name);
    // The stick stays at one position throughout, so the lowest and highest readings are both 2500
    // and the range has no width.
    HW->cv.CURRENT_ADC_CV[1] = 2500;
    HW->cv.CURRENT_ADC_CV[0] = 2500;
    Open("JSCAL");
    Do("SYSTEM_JS_Page1");
    Do("SYSTEM_JS_Page2");
    Do("SYSTEM_JS_Done");
    EXPECT_EQ(EVENTS.SettingInt("JOYXMIN"), 2500);
    EXPECT_EQ(EVENTS.SettingInt("JOYXMAX"), 2500);
    // Readings at both ends, beside the centre and exactly on it. A plain division by the empty
    // range would give infinity or NaN here.
    for (int raw : {0, 2400, 2500, 2600, 4095}) {
        const float v = PanelHardware::JoystickValue(static_cast<int16_t>(raw), HW->JSTICK_CENTER_X, HW->JSTICK_X_MIN,
                                                     HW->JSTICK_X_MAX, HW->JSTICK_DEADZONE, 1.0f);
        EXPECT_TRUE(std::isfinite(v)) << raw;
    }
}

// ------------------------------------------------------------------------ display actions

TEST_F(SystemPageTest, RejectedCornerMovesOutwardAndTheOutputKeepsItsQuad)
{
    auto* out = dynamic_cast<OutputNode*>(NM->GetNode("OUT"));
    ASSERT_NE(out, nullptr);
    Item("MAPLRX");
    Open("MAPLRX");
    Do("SYSTEM_Adjust");
    float before[24], uv[24], after[24];
    // Only the positions are compared; uv is passed because GetQuad() fills both arrays.
    out->GetQuad(before, uv);
    G.system_int_value = 1;
    // Steps from 1 to 0, the same x as the lower-left corner, which would leave the bottom edge
    // without width. The mapping update refuses that and changes the edited value to 2.
    Do("SYSTEM_INT_Prev 1");  // 0: not right of the lower-left corner
    EXPECT_EQ(rig.Jobs(), 1u);
    rig.Main();  // the update job calls DISPLAY_UpdateMapping ...
    rig.Frame(); // ... on the display thread
    EXPECT_EQ(G.system_int_value, 2) << "moved 2 outward";
    out->GetQuad(after, uv);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(after[i], before[i]);
    rig.Main();  // the upload job
    // A corner that fits is taken.
    G.system_int_value = 90;
    Do("DISPLAY_UpdateMapping");
    EXPECT_EQ(G.system_int_value, 90);
    out->GetQuad(after, uv);
    // Copied into vectors because comparing the arrays themselves would compare their addresses.
    EXPECT_NE(std::vector<float>(after, after + 24), std::vector<float>(before, before + 24));
    Do("SYSTEM_INT_Cancel");
    // TearDown restores settings but not the output node's quad, so the full frame is put back
    // here and its upload job run before the test ends.
    Do("DISPLAY_ResetMapping");
    rig.Main();
}

TEST_F(SystemPageTest, MappingResetStoresTheFullFrameAndSaves)
{
    const char* names[8] = {"MAPLLX", "MAPLLY", "MAPLRX", "MAPLRY", "MAPULX", "MAPULY", "MAPURX", "MAPURY"};
    // In step with names, x before y for each corner: (0,0), (100,0), (0,100), (100,100). The
    // starting values of 20 and 80 differ from these, so a corner the reset missed would be
    // noticed.
    const int want[8] = {0, 0, 100, 0, 0, 100, 100, 100};
    for (const char* n : names)
        Item(n).value_int = 20;
    Item("MAPLRX").value_int = 80;
    fs::remove(UserSettingsPath());
    Do("DISPLAY_ResetMapping");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(EVENTS.SettingInt(names[i]), want[i]) << names[i];
    EXPECT_TRUE(fs::exists(UserSettingsPath()));
    EXPECT_EQ(rig.Jobs(), 1u) << "the upload runs on the main loop's thread";
    rig.Main();
}

TEST_F(SystemPageTest, BacklightPreviewAndReset)
{
    Item("BACKLIGHT").value_int = 32;
    Open("BACKLIGHT");
    Do("SYSTEM_Adjust");
    Do("SYSTEM_INT_Prev 1");
    // The preview takes two steps: the queued update runs here and the display's part follows in
    // the next frame.
    rig.Main();
    rig.Frame();
    EXPECT_EQ(G.system_int_value, 31);
    Do("SYSTEM_INT_Cancel");
    // The job queued by cancel is run as well before the stored level is checked, so a late write
    // of the previewed 31 would be caught.
    rig.Main();
    rig.Frame();
    EXPECT_EQ(EVENTS.SettingInt("BACKLIGHT"), 32) << "cancel keeps the stored level";
}

TEST_F(SystemPageTest, ScreenCaptureTakesTheNextFreeNumberAndWritesTheFrame)
{
    const std::string one = PATHS().onCard("SCREENCAP0001.png"), two = PATHS().onCard("SCREENCAP0002.png");
    // One byte is enough, since it is the name that makes a number taken, not the content.
    std::ofstream(one) << "x";
    std::ofstream(two) << "x";
    Open("SCREENCAP");
    Do("SYSTEM_ScreenCap");
    const std::string three = PATHS().onCard("SCREENCAP0003.png");
    EXPECT_EQ(HW->screenCapName, three);
    EXPECT_TRUE(fs::exists(three)) << "the frame drawn after the request";
    EXPECT_EQ(HW->capScreen, 0);
    std::ifstream in(three, std::ios::binary);
    // A PNG file starts with one non-text byte followed by the letters "PNG", so bytes 1 to 3 are
    // compared. The zeroed buffer makes a short or failed read miss the match.
    char sig[4] = {};
    in.read(sig, 4);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    // TearDown does not clear the card. Files left here would shift the next free number, and the
    // other capture tests count on 0001 being free.
    for (const std::string& f : {one, two, three})
        fs::remove(f);
}

// A card whose names cannot be looked up (a failing card, or a folder that refuses the
// program's user): the search for a free number ends at the first name, which is neither free
// nor taken; no capture is taken, one line names the file and the system's words, and the
// panel says the save failed.
TEST_F(SystemPageTest, ACaptureOnACardThatCannotLookUpItsNamesIsNotTaken)
{
    const std::string first = PATHS().onCard("SCREENCAP0001.png");
    for (const int error : {EIO, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        Open("SCREENCAP");
        // Drops earlier warnings, so that the line found below belongs to this round's error.
        ClearWarnings();
        {
            // The folder refuses lookups only while this object lives. The block ends before
            // fs::exists() below, which needs a card that answers again.
            RefusingFolder refusing(PATHS().sdcard, error);
            if (!refusing.Refusing()) {
                std::printf("skipped \"%s\": %s\n", std::strerror(error), refusing.Why().c_str());
                continue;
            }
            Do("SYSTEM_ScreenCap");
            EXPECT_EQ(HW->capScreen, 0) << "no capture taken";
            EXPECT_EQ(refusing.Changes(), 0);
        }
        EXPECT_NE(LastWarnings().find("the screen capture not taken: " + first + ": " + std::strerror(error)),
                  std::string::npos)
            << LastWarnings();
        EXPECT_FALSE(fs::exists(first));
        rig.Frame();
        // The rig joins the lines of a message with "|": the failure first, then the full path of
        // the file.
        EXPECT_EQ(rig.Shown(), "Save failed!|" + first);
        rig.Reset();
    }
}

// A capture is a new file: where its name is taken by the time it is written (here by an
// entry the look for a free number passes over, a link to nothing), that entry stays as it is
// and the capture takes the next number.
TEST_F(SystemPageTest, ACaptureNeverReplacesAnEntryOfItsName)
{
    const std::string one = PATHS().onCard("SCREENCAP0001.png"), two = PATHS().onCard("SCREENCAP0002.png");
    std::ofstream(one) << "x";
    // fs::exists() follows a link and reports false for one whose target is missing, although the
    // name itself is taken in the folder.
    fs::create_symlink("nowhere", two);
    Open("SCREENCAP");
    Do("SYSTEM_ScreenCap");
    const std::string three = PATHS().onCard("SCREENCAP0003.png");
    // is_symlink() and read_symlink() look at the link itself, so together they show that it is
    // still there and still points to the same target.
    EXPECT_TRUE(fs::is_symlink(two)) << "the entry replaced";
    EXPECT_EQ(fs::read_symlink(two), "nowhere");
    EXPECT_TRUE(fs::is_regular_file(three)) << "the capture under the next number";
    // The recorded name follows the move to the next number, so it names the file that was really
    // written.
    EXPECT_EQ(HW->screenCapName, three);
    for (const std::string& f : {one, two, three})
        fs::remove(f);
}
