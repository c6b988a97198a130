// The live text editor in the menu rig: opening a new or a stored live text from the text
// chooser, the codes of the keyboard and of the soft keys (limits, cursor, scrolling,
// character mode), clearing, sending to the text node, the page it draws, and keyboard text
// entry ending with the page.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "nodes/TxtNode.h"
#include "support/MenuRig.h"
#include "support/Progress.h"
#include "ui/GUI.h"

namespace {

// Codes as the keyboard's key map gives them.
const std::string kBs = "\b", kEnter = "\r", kDn = "\xfc", kRt = "\xfd", kLt = "\xfe", kUp = "\xff";

// A count of zero or less gives an empty string. The tests use it to type past a limit, and to
// spell joined lines: Times(19, "|") stands for 20 empty lines.
std::string Times(int n, const std::string& s)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Fixture around the one MenuRig that every test shares. A test usually fills the text set, opens
// the chooser, opens the editor from it, feeds codes and then reads the editor's state straight
// from G. Since the rig and the node's file set outlive a test, whatever a test changes in the set
// has to be put back in TearDown.
class TextEditorTest : public ::testing::Test {
protected:
    MenuRig& rig = MenuRig::Get();
    TxtNode* txt = nullptr;
    FileList* set = nullptr;
    // Copies of the three tables of the set that tests alter: the entries, the selections and the
    // cues. The selections and cues go with the entries, so the three are saved and restored
    // together.
    std::vector<FILEID> saved;
    std::map<std::string, FileSelection> savedRefs;
    std::map<std::string, int> savedCues;

    void SetUp() override
    {
        ASSERT_EQ(rig.error, "");
        NM->LoadNodeSet("TXT-MIX");
        rig.Reset();
        txt = dynamic_cast<TxtNode*>(NM->GetNode("TXT"));
        ASSERT_NE(txt, nullptr);
        set = txt->FileSet(1);
        ASSERT_NE(set, nullptr);
        saved = set->fileList;
        savedRefs = set->refTable;
        savedCues = set->cueFileMap;
        // Sent lines are kept under keys such as "L1;", and tests reuse those numbers. Without
        // this, an entry opened for editing could show lines that an earlier test sent.
        G.liveTXTDataHistory.clear();
    }
    void TearDown() override
    {
        rig.Reset();
        rig.Frame();
        // TearDown also runs when an assertion stopped SetUp early; set is then still null and
        // there is nothing to restore.
        if (set) {
            std::lock_guard<std::recursive_mutex> lock(set->mtx);
            set->fileList = saved;
            set->refTable = savedRefs;
            set->cueFileMap = savedCues;
            // The jump index has to be rebuilt whenever the list is replaced, here and in Fill.
            set->BuildJumpIndex();
        }
    }
    // Runs a menu command and then the deferred work, so a test can check the outcome right away
    // without drawing a frame.
    void Do(const std::string& command)
    {
        rig.Call(command);
        G.RunDeferred();
    }
    // The text set holds `names`; with `live`, those holding ";" are live entries.
    void Fill(const std::vector<std::string>& names, bool live = true)
    {
        std::lock_guard<std::recursive_mutex> lock(set->mtx);
        set->fileList.clear();
        for (const std::string& n : names) {
            FILEID f;
            f.name = n;
            // The type decides, not only the name: with `live` false, "L4;card" becomes a plain
            // file although it is spelled like a live entry.
            f.type = live && n.find(';') != std::string::npos ? buffer_ref : file_ref;
            set->fileList.push_back(f);
        }
        set->BuildJumpIndex();
    }
    // The parameter pages' chooser of the text node's texts, on entry `selection`.
    void OpenChooser(int selection = 0)
    {
        // Goes the way a user would: opens the parameter pages, finds the row of the text node's
        // file parameter 1, the same index as the set in SetUp, and opens the chooser on it. A
        // failed assertion in here leaves only this helper; the calling test goes on.
        Do("STATE_Params");
        rig.Frame();
        int row = -1;
        for (size_t i = 0; i < G.plt.size(); ++i)
            if (G.plt[i].type == isFile && G.plt[i].node == txt && G.plt[i].index == 1)
                row = static_cast<int>(i);
        ASSERT_GE(row, 0);
        G.params_selection = row;
        // Scrolls so that the row is in view: row 3 gives offset 0, row 8 gives offset 3, which
        // puts it five rows below the top.
        G.params_offset = std::max(0, row - 5);
        rig.Frame();
        Do("PARAM_FileSelect");
        ASSERT_EQ(rig.Stack().back(), "PARAMS/FILE/TEXT");
        G.file_selection = selection;
    }
    // Adds a new entry, which opens the editor on it with the title "untitled" and one empty line.
    // The set is not emptied first, so the entry's number depends on what the set already holds.
    void OpenNew()
    {
        OpenChooser();
        Do("LIVE_AddCallback");
        ASSERT_EQ(rig.Stack().back(), "TEXT EDIT");
    }
    // Codes appended as the keyboard poll appends them, applied by the next frame.
    void Codes(const std::string& codes)
    {
        {
            // The lock ends with this inner block, before the frame that consumes the codes. The
            // mutex is not recursive, so it must not be held while the frame works on the same
            // list.
            std::lock_guard<std::mutex> lock(EVENTS.MTX_OKEY_PROT);
            EVENTS.kOverrideKeyList.insert(EVENTS.kOverrideKeyList.end(), codes.begin(), codes.end());
        }
        rig.Frame();
    }
    // Joins the lines with "|". A text without lines and a text with one empty line both give "",
    // so tests that care about the difference also check the size of liveTXTData.
    static std::string Lines()
    {
        std::string out;
        for (size_t i = 0; i < G.liveTXTData.size(); ++i)
            out += (i ? "|" : "") + G.liveTXTData[i];
        return out;
    }
    std::string Name(int i) const
    {
        std::lock_guard<std::recursive_mutex> lock(set->mtx);
        return set->fileList[static_cast<size_t>(i)].name;
    }
};

// ------------------------------------------------------------------------ opening

TEST_F(TextEditorTest, AddTakesTheFirstFreeNumberAtTheTopAndKeepsEverySelection)
{
    // Numbers 1 and 3 are taken, so the new entry gets 2. It goes in at index 0 and moves the
    // others down by one: "poem" from 2 to 3, "story" from 3 to 4, "tale" from 4 to 5. Current,
    // last and cued entry must follow their names, not their old indexes.
    Fill({"L1;a", "L3;b", "poem", "story", "tale"});
    set->SetCurrentFile("TXT", 3);  // "story", with "poem" as the last one
    set->SetCurrentFile("TXT", 2);
    set->SetCurrentFile("TXT", 3);
    set->CueFile("TXT", 4);
    OpenChooser(3);
    Do("PFILE_LiveSelect");
    Do("LIVE_AddCallback");

    EXPECT_EQ(Name(0), "L2;untitled");
    EXPECT_EQ(set->fileList[0].type, buffer_ref);
    EXPECT_EQ(G.file_selection, 0);
    EXPECT_FALSE(G.currentQuestionActive.load());
    EXPECT_EQ(set->GetCurrentName("TXT"), "story");
    EXPECT_EQ(Name(set->refTable["TXT"].last), "poem");
    ASSERT_NE(set->GetCue("TXT"), nullptr);
    EXPECT_EQ(set->GetCue("TXT")->name, "tale");

    EXPECT_EQ(rig.Stack().back(), "TEXT EDIT");
    EXPECT_EQ(rig.Encoder(), "TEXT_Down/TEXT_Up");
    EXPECT_EQ(rig.SoftKeys(), (std::vector<std::string>{"OK", "SEND", "MODE", "BACK"}));
    EXPECT_EQ(EVENTS.kOverride.load(), 1);
    EXPECT_EQ(G.liveTXTFile, "L2;");
    EXPECT_EQ(G.liveTXTDesc, "untitled");
    EXPECT_EQ(Lines(), "");
    // Lines() gives "" for no lines as well, so this tells that a new text starts with one empty
    // line.
    EXPECT_EQ(G.liveTXTData.size(), 1u);
    EXPECT_EQ(G.liveTXTDataHistory["L2;"], std::vector<std::string>{""});
    // The kept text is an empty string, not a missing value: a new entry is already stored before
    // anything is sent.
    EXPECT_EQ(TxtNode::KeptLiveText("L2;"), std::optional<std::string>(""));
}

// Only a live entry "L<number>;<title>" opens; any other name holding ";" leaves the chooser.
TEST_F(TextEditorTest, EditOpensOnlyLiveEntries)
{
    // An empty title is allowed ("L7;"), but there must be a number, made of digits only, between
    // "L" and ";". Eleven digits exceed a 32-bit int (at most 2147483647) and are refused, and the
    // entry must also be of the live type.
    struct Case {
        std::string name;
        bool live;
        bool opens;
    } cases[] = {
        {"L12;news", true, true},  {"L7;", true, true},        {"notes;old", true, false},
        {"L;a", true, false},      {"Lx2;a", true, false},     {"L99999999999;a", true, false},
        {"L4;card", false, false}, {";", true, false},
    };
    for (const Case& c : cases) {
        Fill({c.name}, c.live);
        OpenChooser(0);
        Do("PFILE_LiveSelect");
        Do("LIVE_EditCallback");
        EXPECT_FALSE(G.currentQuestionActive.load()) << c.name;
        EXPECT_EQ(rig.Stack().back() == "TEXT EDIT", c.opens) << c.name;
        EXPECT_EQ(EVENTS.kOverride.load(), c.opens ? 1 : 0) << c.name;
        rig.Reset();
        rig.Frame();
    }
    Fill({"L12;news"});
    OpenChooser(0);
    Do("LIVE_EditCallback");
    // "L12;news" is split into the number 12, the key "L12;" with its semicolon, and the title
    // "news".
    EXPECT_EQ(G.liveTXTindex, 12);
    EXPECT_EQ(G.liveTXTFile, "L12;");
    EXPECT_EQ(G.liveTXTDesc, "news");
    EXPECT_TRUE(G.liveTXTData.empty()) << "nothing was sent under L12; in this run";
}

TEST_F(TextEditorTest, CancelDropsTheEditsAndEditShowsTheLastSend)
{
    OpenNew();
    Codes("AB" + kEnter + "DE");
    Do("TEXT_Ok");
    OpenChooser(0);
    Do("LIVE_EditCallback");
    EXPECT_EQ(Lines(), "AB|DE");
    // Reopening counts one more for each line, the last one included: (2 + 1) + (2 + 1) = 6.
    EXPECT_EQ(G.liveTXTCharCnt, 6);
    Codes("XYZ");
    Do("TEXT_Cancel");
    EXPECT_EQ(rig.Stack().back(), "PARAMS/FILE/TEXT");
    EXPECT_EQ(rig.Encoder(), "PFILE_Next/PFILE_Prev");
    EXPECT_EQ(EVENTS.kOverride.load(), 0);
    Do("LIVE_EditCallback");
    EXPECT_EQ(Lines(), "AB|DE");
    // Reopening puts the cursor at the start of the text, not where the last edit left it.
    EXPECT_EQ(G.liveTXTSelR, 0);
    EXPECT_EQ(G.liveTXTSelC, 0);
}

// ------------------------------------------------------------------------ codes

TEST_F(TextEditorTest, TypingKeepsTheLimitsAndOnlyPrintableCharacters)
{
    struct Case {
        const char* name;
        bool title;  // typed into the cleared title
        std::string codes;
        std::string want;
        // Characters in the text only; typing into the title leaves it at 0.
        int count;
    } cases[] = {
        {"41 characters keep 40", false, Times(41, "a"), Times(40, "a"), 40},
        {"16 title characters keep 15", true, Times(16, "b"), Times(15, "b"), 0},
        {"tab, line feed, escape and other bytes go nowhere", false, "a\tb\nc\x1b\x01\x7f\x80\xfb", "abc", 3},
        {"a title holds no path separator", true, "a/b\\c", "a_b_c", 0},
        {"inserting in the middle", false, "ac" + kLt + "b", "abc", 3},
        {"backspace deletes left of the cursor", false, "abc" + kLt + kBs, "ac", 2},
    };
    for (const Case& c : cases) {
        OpenNew();
        if (c.title) {
            Codes(kUp);
            Do("TEXT_ClearLine");
        }
        Codes(c.codes);
        EXPECT_EQ(c.title ? G.liveTXTDesc : Lines(), c.want) << c.name;
        EXPECT_EQ(G.liveTXTCharCnt, c.count) << c.name;
        rig.Reset();
        rig.Frame();
    }
}

TEST_F(TextEditorTest, CursorMovesScrollsAndNeverJoinsOrSplitsLines)
{
    struct Case {
        const char* name;
        std::string codes;
        std::string lines;
        // The row is counted from the first shown line, so the text line is offset + row: 30 steps
        // down stop at 7 + 12 = 19, the last of 20 lines. 14 steps down give offset 2, row 12; of
        // the 13 steps up, 12 reach row 0 and the last one lowers the offset to 1. Row -1 is the
        // title. The count includes one for each line break, so "ab|xyz" has 2 + 1 + 3 = 6.
        int offset, row, column, count;
    } cases[] = {
        {"down scrolls until line 20", Times(30, kDn), Times(19, "|"), 7, 12, 0, 19},
        {"up from line 0 reaches the title, cursor at its end", "ab" + kUp, "ab", 0, -1, 8, 2},
        {"down from the title returns to line 0", "ab" + kUp + kDn, "ab", 0, 0, 2, 2},
        {"up on the first shown row scrolls back", Times(14, kDn) + kUp + Times(12, kUp), Times(14, "|"), 1, 0, 0, 14},
        {"backspace at column 0 keeps lines apart", "ab" + kEnter + "cd" + kLt + kLt + kBs, "ab|cd", 0, 1, 0, 5},
        {"enter in the middle goes to the end of a new line", "abcd" + kLt + kLt + kEnter, "abcd|", 0, 1, 0, 5},
        {"enter goes to the end of the next line", "ab" + kEnter + "xyz" + kUp + kLt + kEnter, "ab|xyz", 0, 1, 3, 6},
        {"right stops at the end of the line", "ab" + kRt + kRt, "ab", 0, 0, 2, 2},
        {"down keeps the column within the line", "abc" + kDn + "x", "abc|x", 0, 1, 1, 5},
    };
    for (const Case& c : cases) {
        OpenNew();
        Codes(c.codes);
        EXPECT_EQ(Lines(), c.lines) << c.name;
        EXPECT_EQ(G.liveTXTOffsetR, c.offset) << c.name;
        EXPECT_EQ(G.liveTXTSelR, c.row) << c.name;
        EXPECT_EQ(G.liveTXTSelC, c.column) << c.name;
        EXPECT_EQ(G.liveTXTCharCnt, c.count) << c.name;
        rig.Reset();
        rig.Frame();
    }
}

TEST_F(TextEditorTest, ClearingAsksAndClearsTheTitleALineOrAll)
{
    OpenNew();
    Codes("AB" + kEnter + "CDE");
    Do("TEXT_ClearMenu");
    // The question follows the cursor: on a line it asks about the text, on the title about the
    // title. TEXT_ClearLine is the answer that clears just that part and closes the question.
    EXPECT_EQ(rig.Question(), std::vector<std::string>{"Clear Text?"});
    Do("TEXT_ClearLine");
    EXPECT_FALSE(G.currentQuestionActive.load());
    EXPECT_EQ(Lines(), "AB|");
    // The cleared line stays as an empty one, so its break still counts: 2 + 1 + 0 = 3.
    EXPECT_EQ(G.liveTXTCharCnt, 3);

    Codes(kUp + kUp);
    Do("TEXT_ClearMenu");
    EXPECT_EQ(rig.Question(), std::vector<std::string>{"Clear Title?"});
    Do("TEXT_ClearLine");
    EXPECT_EQ(G.liveTXTDesc, "");
    EXPECT_EQ(Lines(), "AB|");

    Do("TEXT_ClearAll");
    EXPECT_TRUE(G.liveTXTData.empty());
    EXPECT_EQ(G.liveTXTindex, 1) << "the entry stays the same";
    Codes("x");
    EXPECT_EQ(Lines(), "x");
    EXPECT_EQ(G.liveTXTCharCnt, 2);
}

// Each turn of the encoder in character mode, from a line (or the title) and cursor column.
TEST_F(TextEditorTest, CharacterModeTurnsTheCharacterUnderTheCursor)
{
    // At the end of a line a turn in either direction appends "A" and leaves the cursor on it, so
    // later turns change that same character: A, B, C after three turns. Blank and tilde are the
    // first and last printable ASCII characters, and stepping stops there instead of wrapping
    // round. A line already holding 40 characters gets no new one.
    struct Case {
        const char* name;
        std::string setup;  // codes before character mode
        std::vector<int> turns;
        std::string want;   // the line, or the title with `title`
        int column;
        bool title;
    } cases[] = {
        {"a turn at the end appends A", "AB", {1}, "ABA", 2, false},
        {"further turns step it", "AB", {1, 1, 1}, "ABC", 2, false},
        {"counter-clockwise at the end also appends A", "AB", {-1}, "ABA", 2, false},
        {"a blank stays a blank", " " + kLt, {-1}, " ", 0, false},
        {"a tilde stays a tilde", "~" + kLt, {1}, "~", 0, false},
        {"the title too", kUp, {1}, "untitledA", 8, true},
        {"a full line takes nothing more", Times(40, "z"), {1}, Times(40, "z"), 40, false},
    };
    for (const Case& c : cases) {
        OpenNew();
        Codes(c.setup);
        Do("TEXT_EncMode");
        for (int t : c.turns) {
            rig.Turn(t);
            // A frame after each turn makes the editor handle them one by one, not as one larger
            // turn.
            rig.Frame();
        }
        EXPECT_EQ(c.title ? G.liveTXTDesc : Lines(), c.want) << c.name;
        EXPECT_EQ(G.liveTXTSelC, c.column) << c.name;
        rig.Reset();
        rig.Frame();
    }
}

// Character mode on a text without lines (after clearing all, or opening an entry with no
// stored lines) makes line 0 first, as typing does.
TEST_F(TextEditorTest, CharacterModeOnATextWithoutLinesMakesTheLine)
{
    OpenNew();
    Codes("abc");
    Do("TEXT_ClearAll");
    Do("TEXT_EncMode");
    rig.Turn(1);
    rig.Frame();
    EXPECT_EQ(Lines(), "A");
    EXPECT_EQ(G.liveTXTCharCnt, 1);

    rig.Reset();
    rig.Frame();
    // The second way to a text without lines: nothing was ever sent under "L5;", so the entry
    // opens with none. Here the encoder's function is called directly with a count of 1.
    Fill({"L5;empty"});
    OpenChooser(0);
    Do("LIVE_EditCallback");
    ASSERT_TRUE(G.liveTXTData.empty());
    Do("TEXT_EncMode");
    Do("TEXT_Up 1");
    EXPECT_EQ(Lines(), "A");
}

// ------------------------------------------------------------------------ sending

TEST_F(TextEditorTest, SentLinesAreJoinedByLineBreaks)
{
    // Breaks stand between lines, with none after the last: "AB" and two Enters make three lines,
    // "AB", "" and "", sent as "AB\n\n".
    struct Case {
        std::string codes;
        std::string text;
    } cases[] = {
        {"AB" + kEnter + "DE", "AB\nDE"},
        {"AB", "AB"},
        {"AB" + kEnter + kEnter, "AB\n\n"},
    };
    for (const Case& c : cases) {
        OpenNew();
        Codes(c.codes);
        Do("TEXT_Ok");
        EXPECT_EQ(TxtNode::KeptLiveText("L1;"), std::optional<std::string>(c.text)) << c.codes;
        rig.Reset();
        rig.Frame();
        // Empties the set so that the next case's new entry is "L1;" again; with this one left in,
        // it would become "L2;".
        Fill({});
    }
}

// OK names the entry by its title, keeps the lines and closes; keyboard text entry ends.
TEST_F(TextEditorTest, OkNamesTheEntryAndCloses)
{
    Fill({"poem"});
    OpenNew();
    Codes(kUp);
    Do("TEXT_ClearLine");
    Codes("Hi/there" + kDn + "line");
    Do("TEXT_Ok");
    EXPECT_EQ(Name(0), "L1;Hi_there");
    EXPECT_EQ(Name(1), "poem");
    // The lines are kept under "L1;" without the title, so renaming the entry does not lose them.
    EXPECT_EQ(G.liveTXTDataHistory["L1;"], std::vector<std::string>{"line"});
    EXPECT_EQ(rig.Stack().back(), "PARAMS/FILE/TEXT");
    EXPECT_EQ(rig.Encoder(), "PFILE_Next/PFILE_Prev");
    EXPECT_EQ(EVENTS.kOverride.load(), 0);
    EXPECT_EQ(G.text_enc_mode, 0);
    std::lock_guard<std::mutex> lock(EVENTS.MTX_OKEY_PROT);
    EXPECT_TRUE(EVENTS.kOverrideKeyList.empty());
}

// Keys typed on the keyboard reach the editor through the keyboard poll; SEND loads the live
// entry into the text node, whose shared block then holds the text under the entry's name.
TEST_F(TextEditorTest, TypedTextReachesTheTextNodesBlock)
{
    Fill({"poem"});
    OpenNew();
    rig.Keyboard("type AB");
    rig.Keyboard("down 28");  // Enter
    rig.Keyboard("up 28");
    rig.Keyboard("type De");
    rig.Frame();
    EXPECT_EQ(Lines(), "AB|De");
    ::testing::internal::CaptureStdout();
    Do("TEXT_SendNow");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FILE SELECTION 0\n");
    EXPECT_EQ(rig.Stack().back(), "TEXT EDIT") << "SEND stays in the editor";

    IpcDataObj* block = txt->Block();
    ASSERT_NE(block, nullptr);
    // The text reaches the block only after further passes of the main loop, so each check runs
    // one first. The wait's own result is not used; the expectations below report a text that
    // never arrived.
    WaitForOwnThreads([&] {
        rig.Main();
        return CompanionNode::Str(block->livebuffer) == "AB\nDe";
    }, std::chrono::milliseconds(5));
    EXPECT_EQ(CompanionNode::Str(block->livebuffer), "AB\nDe");
    EXPECT_EQ(CompanionNode::Str(block->text_path), "L1;");
    EXPECT_EQ(set->GetCurrentName("TXT"), "L1;untitled");
    EXPECT_EQ(set->GetCurrentFilePath("TXT"), "L1;") << "a live entry is no path on the card";
}

// ------------------------------------------------------------------------ page

TEST_F(TextEditorTest, PageDrawsTitleCountLinesAndCursor)
{
    OpenNew();
    Codes("Hello" + kEnter + "x");
    EVENTS.capsLock = 1;
    rig.Frame();
    auto find = [&](const std::string& text) -> const DrawnText* {
        for (const DrawnText& t : rig.Text())
            if (t.text == text)
                return &t;
        return nullptr;
    };
    const DrawnText* name = find("L1;untitled");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->x, 10);
    EXPECT_EQ(name->size, 20);
    EXPECT_NE(find("MAX CHARS"), nullptr);
    // Five characters, one line break and one more character: 5 + 1 + 1 = 7.
    EXPECT_NE(find("(7/1024)"), nullptr);
    EXPECT_NE(find("CAPS"), nullptr);
    EXPECT_EQ(find("I"), nullptr) << "character mode is off";
    const DrawnText* number = find("  2:");
    ASSERT_NE(number, nullptr);
    // Rows are 12 pixels apart: the first at 40, the second at 52.
    EXPECT_EQ(number->y, 52);
    EXPECT_EQ(number->r + number->b, 2.0) << "magenta";
    EXPECT_NE(find(" 13:"), nullptr) << "numbers also for lines not made yet";
    EXPECT_EQ(find(" 14:"), nullptr);
    const DrawnText* line = find("Hello");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->x, 30);
    EXPECT_EQ(line->y, 40);
    const DrawnText* cursor = find("_");
    ASSERT_NE(cursor, nullptr);
    // Text starts at x 30 and each character is 7 wide; after "x" the cursor is in column 1, at
    // 37.
    EXPECT_EQ(cursor->x, 30 + 7 * 1);
    EXPECT_EQ(cursor->y, 52);
    EXPECT_TRUE(rig.Drawn("OK"));
    // The title bar: blue on the panel, red first in the image.
    const uint32_t bar = rig.Panel(200, 20);
    EXPECT_EQ((bar >> 16) & 0xff, 191u);
    EXPECT_EQ(bar & 0xffff, 0u);
    // EVENTS is shared with the other tests, so caps lock is switched off again.
    EVENTS.capsLock = 0;

    Do("TEXT_EncMode");
    rig.Frame();
    EXPECT_NE(find("I"), nullptr);
    // Scrolled to the end, the offset is 7, so the 13 shown rows carry the numbers 8 to 20.
    Codes(Times(30, kDn));
    EXPECT_NE(find("  8:"), nullptr);
    EXPECT_NE(find(" 20:"), nullptr);
    EXPECT_EQ(find("  7:"), nullptr);
}

// Leaving the page any other way than OK or BACK ends keyboard text entry too.
TEST_F(TextEditorTest, LeavingThePageEndsKeyboardTextEntry)
{
    OpenNew();
    Do("TEXT_EncMode");
    Codes("ab");
    {
        // This code is added without a frame, so it is still waiting when the page is left and
        // must be dropped, not handed to whatever reads codes next.
        std::lock_guard<std::mutex> lock(EVENTS.MTX_OKEY_PROT);
        EVENTS.kOverrideKeyList.push_back('c');
    }
    Do("Main_ExitTo");
    // The frame after the exit is part of what is tested: the checks on the override and the
    // character mode come only after it.
    rig.Frame();
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    EXPECT_EQ(EVENTS.kOverride.load(), 0);
    EXPECT_EQ(G.text_enc_mode, 0);
    std::lock_guard<std::mutex> lock(EVENTS.MTX_OKEY_PROT);
    EXPECT_TRUE(EVENTS.kOverrideKeyList.empty());
}

}  // namespace
