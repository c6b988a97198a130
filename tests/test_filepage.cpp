// The node file page and its set chooser in the menu rig on the bundled installation: which
// node the page opens on, its window, steps, loads and cues (only inside the shown set), the
// soft keys that need several sets, the set chooser, the letter jump, the drawing, and the
// page staying sound while a performance load replaces the node's sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "graph/NodeMaster.h"
#include "support/FakeFileSet.h"
#include "support/MenuPageTest.h"
#include "ui/GUI.h"

namespace {

// `count` names beginning with `letter`, in order.
std::vector<std::string> Starting(char letter, int count)
{
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i)
        v.push_back(std::string(1, letter) + std::to_string(100 + i));
    return v;
}

class FilePageTest : public MenuPageTest {
protected:
    std::vector<std::unique_ptr<FakeFileSet>> fakes;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        G.jumpActive = 0;
        G.file_node_ref = nullptr;
    }
    void TearDown() override
    {
        fakes.clear();
        Deselect();
        G.jumpActive = 0;
        MenuPageTest::TearDown();
    }
    // Loads a node set and selects the named nodes.
    void Set(const std::string& nodeSet, const std::vector<std::string>& selected = {})
    {
        NM->LoadNodeSet(nodeSet);
        ASSERT_EQ(NM->CurrentNodeSet(), nodeSet);
        Deselect();
        for (const std::string& n : selected)
            NM->GetNode(n)->selected = 1;
    }
    static void Deselect()
    {
        for (const std::string& n : NM->GetNodeNames())
            NM->GetNode(n)->selected = 0;
    }
    FileList* Fake(const std::string& node, int set, const std::vector<std::string>& names, int current)
    {
        fakes.push_back(std::make_unique<FakeFileSet>(NM->GetNode(node), set, names, current));
        return fakes.back()->set;
    }
    std::string Top() const { return rig.Stack().back(); }
    std::string PageNode() const
    {
        Node* n = G.file_node_ref.load();
        return n ? n->nodeName : std::string("-");
    }
    static bool SetKeysShown() { return G.menu_selections.at(1).visible && G.menu_selections.at(5).visible; }
    static bool SetKeysHidden() { return !G.menu_selections.at(1).visible && !G.menu_selections.at(5).visible; }
    char JumpLetter() const { return G.jumpChars.at(static_cast<size_t>(G.jumpPointer)); }
};

// ------------------------------------------------------------------------ opening

// The installation names the entry a set starts on: the video node starts on its plain
// shader and the text node on a text face; sets without a name start on their first entry.
TEST_F(FilePageTest, NodesStartOnTheEntriesTheInstallationNames)
{
    const struct {
        const char* node;
        int set;
        const char* name;
    } cases[] = {{"VID", 0, "Video"}, {"TXT", 2, "DejaVuSans"}, {"EFX2", 0, "Arabesque"}};
    for (const auto& c : cases) {
        Node* node = G.NM->GetNode(c.node);
        ASSERT_NE(node, nullptr) << c.node;
        EXPECT_EQ(node->GetFileListCurrentFileShortName(c.set), c.name) << c.node;
    }
}

TEST_F(FilePageTest, OpeningChoosesTheNodeFromTheSelection)
{
    struct Case {
        const char* nodeSet;
        std::vector<std::string> selected;
        const char* node;  // "-" for none
        bool nodesLeftSelected;
    } cases[] = {
        {"GEN-FX", {"GEN1", "EFX1"}, "-", false},  // two selected: all deselected
        {"GEN", {}, "GEN1", true},                  // one node and OUT: that node, selected
        {"GEN-FX", {}, "-", false},                 // two nodes and OUT: the user chooses
        {"GEN-FX", {"EFX1"}, "EFX1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nodeSet) + " -> " + c.node);
        Set(c.nodeSet, c.selected);
        Do("FILE_Select");
        EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "FILE"}));
        EXPECT_EQ(rig.Encoder(), "FILE_Next/FILE_Prev");
        EXPECT_EQ(PageNode(), c.node);
        int selected = 0;
        for (const std::string& n : NM->ReturnActiveNodes())
            selected += NM->GetNode(n)->selected.load();
        EXPECT_EQ(selected, c.nodesLeftSelected ? 1 : 0);
        if (std::string(c.node) == "-") {
            EXPECT_EQ(G.file_selection, -1);
            EXPECT_EQ(G.file_offset, -1);
            Do("FILE_Next 1");
            Do("FILE_Cue");
            EXPECT_EQ(G.file_selection, -1) << "nothing moves without a node";
        }
        rig.Frame();
        EXPECT_EQ(rig.Drawn("SELECT NODE"), std::string(c.node) == "-");
        // Leaving keeps the node and the fields; the encoder goes back to the node sets.
        const int selection = G.file_selection;
        Do("FILE_Select");
        EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
        EXPECT_EQ(rig.Encoder(), "NM_Next_NodeSet/NM_Prev_NodeSet");
        EXPECT_EQ(PageNode(), c.node);
        EXPECT_EQ(G.file_selection, selection);
    }
}

TEST_F(FilePageTest, OpeningBringsTheCurrentFileIntoTheWindow)
{
    struct Case {
        int files, current, selection, offset;
    } cases[] = {
        {40, 37, 37, 30},  // the 38th of 40: the window ends on the last file
        {40, 11, 11, 11},  // the 12th: the window starts on it
        {40, -1, 0, 0},    // no current file: the first
        {40, 9, 9, 0},     // on the last row of the first window
        {12, 10, 10, 2},
        {5, 3, 3, 0},      // a short set never scrolls
        {0, -1, 0, 0},
    };
    Set("GEN");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " of " + std::to_string(c.files));
        FakeFileSet fake(NM->GetNode("GEN1"), 0, FakeFileNames(c.files), c.current);
        Do("FILE_Select");
        EXPECT_EQ(G.file_selection, c.selection);
        EXPECT_EQ(G.file_offset, c.offset);
        Do("FILE_Select");
    }
}

// ------------------------------------------------------------------------ steps

TEST_F(FilePageTest, StepsStopAtTheEndsAndTheWindowFollows)
{
    struct Case {
        int from, offset;
        const char* command;
        int selection, newOffset;
    } cases[] = {
        {16, 10, "FILE_Next 5", 19, 10},  // three files after the selection: the last
        {19, 10, "FILE_Next 1", 19, 10},  // at the last file nothing
        {1, 0, "FILE_Prev -4", 0, 0},     // from the second: the first
        {9, 0, "FILE_Next 1", 10, 1},     // below the window: it follows one row
        {12, 12, "FILE_Prev -3", 9, 9},   // above the window: it starts on the selection
        {0, 6, "FILE_Prev -4", 0, 2},     // at the first file the window alone scrolls back
        {5, 0, "FILE_Next -2", 5, 0},     // a count of the wrong sign moves nothing
        {5, 0, "FILE_Prev x", 5, 0},
    };
    Set("GEN");
    Fake("GEN1", 0, FakeFileNames(20), 0);
    Do("FILE_Select");
    ASSERT_EQ(PageNode(), "GEN1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" from ") + std::to_string(c.from));
        G.file_selection = c.from;
        G.file_offset = c.offset;
        Do(c.command);
        EXPECT_EQ(G.file_selection, c.selection);
        EXPECT_EQ(G.file_offset, c.newOffset);
    }
}

TEST_F(FilePageTest, ChoosingANodeByNumber)
{
    Set("GEN-FX-MIX", {"EFX1"});
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    ASSERT_EQ(active.size(), 5u);
    ASSERT_EQ(active.back(), "OUT");
    ASSERT_NE(active[0], "EFX1");
    Do("FILE_Select");
    ASSERT_EQ(PageNode(), "EFX1");
    const int second = static_cast<int>(std::find(active.begin(), active.end(), "EFX1") - active.begin()) + 1;
    struct Case {
        std::string arg;
        std::string node;  // the page's node afterwards
    } cases[] = {
        {std::to_string(second), "EFX1"},  // the node already chosen: nothing
        {"5", "EFX1"},                     // OUT is not a choice
        {"0", "EFX1"},
        {"x", "EFX1"},                     // not a number: nothing
        {"1x", "EFX1"},
        {"", "EFX1"},
        {"1", active[0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("FILE_Select_Node '" + c.arg + "'");
        G.file_selection = 3;
        Do("FILE_Select_Node " + c.arg);
        EXPECT_EQ(PageNode(), c.node);
        if (c.node == "EFX1") {
            EXPECT_EQ(G.file_selection, 3) << "the page's fields stay";
        }
    }
    EXPECT_EQ(NM->GetNode("EFX1")->selected.load(), 0) << "the former node is deselected";
    EXPECT_EQ(NM->GetNode(active[0])->selected.load(), 1);

    // Two nodes and OUT: "3" is OUT's place, no node.
    Do("FILE_Select");
    Set("GEN-FX", {"GEN1"});
    Do("FILE_Select");
    Do("FILE_Select_Node 3");
    EXPECT_EQ(PageNode(), "GEN1");
}

TEST_F(FilePageTest, SetKeysFollowTheNodesSetCount)
{
    // IMG1 has an image set and a shader set, EFX1 one shader set.
    ASSERT_EQ(NM->GetNode("IMG1")->GetFileListCount(), 2);
    ASSERT_EQ(NM->GetNode("EFX1")->GetFileListCount(), 1);
    Set("IMG-FX");
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    const std::string efxNumber =
        std::to_string(std::find(active.begin(), active.end(), "EFX1") - active.begin() + 1);
    const std::string imgNumber =
        std::to_string(std::find(active.begin(), active.end(), "IMG1") - active.begin() + 1);

    Set("IMG-FX", {"EFX1"});
    Do("FILE_Select");
    EXPECT_TRUE(SetKeysHidden()) << "after FILE_Select on a node of one set";
    Do("FILE_Select_Node " + imgNumber);
    EXPECT_TRUE(SetKeysShown()) << "after FILE_Select_Node on a node of two sets";
    Do("FILE_Select_Node " + efxNumber);
    EXPECT_TRUE(SetKeysHidden()) << "after FILE_Select_Node on a node of one set";
    Do("FILE_Select");
    Set("IMG-FX", {"IMG1"});
    Do("FILE_Select");
    EXPECT_TRUE(SetKeysShown()) << "after FILE_Select on a node of two sets";
    rig.Frame();
    EXPECT_EQ(rig.SoftKeys()[1], "SET");
    Do("FILE_Select");
    Set("IMG-FX");
    Do("FILE_Select");
    EXPECT_TRUE(SetKeysHidden()) << "without a node";
}

// Through the panel: the NODE keys on the soft-key pages of "FILE" are those of the set's
// nodes, also when the set changes while the page is open.
TEST_F(FilePageTest, NodeKeysOnlyForTheSetsNodes)
{
    const auto shownNodeKeys = [&] {
        std::string shown;
        for (int page = 0; page < 3; ++page) {
            for (const std::string& label : rig.SoftKeys())
                if (label.compare(0, 5, "NODE ") == 0)
                    shown += label.substr(5);
            rig.Key(10);
            rig.Frame();
        }
        return shown;
    };
    struct Case {
        const char* nodeSet;
        const char* keys;
    } cases[] = {{"IMG-FX", "12"}, {"TXT-MIX", "123"}, {"GEN-FX-MIX", "1234"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodeSet);
        Set(c.nodeSet);
        ASSERT_EQ(NM->ReturnActiveNodes().size(), std::string(c.keys).size() + 1);
        rig.Key(29);
        rig.Frame();
        ASSERT_EQ(Top(), "FILE");
        EXPECT_EQ(shownNodeKeys(), c.keys);
        rig.Key(127);
        rig.Frame();
    }
    // A set switched under the open page.
    Set("GEN-FX-MIX");
    rig.Key(29);
    rig.Frame();
    Set("IMG-FX");
    rig.Frame();
    EXPECT_EQ(shownNodeKeys(), "12");
}

// ------------------------------------------------------------------------ load and cue

TEST_F(FilePageTest, LoadAndCueActOnlyInsideTheShownSet)
{
    Set("GEN");
    FileList* set = Fake("GEN1", 0, FakeFileNames(12), 11);
    Do("FILE_Select");
    ASSERT_EQ(G.file_selection, 11);
    // Files hidden while the page kept its selection: the set now ends before it.
    {
        std::lock_guard<std::recursive_mutex> lock(set->mtx);
        set->fileList.resize(6);
    }
    ::testing::internal::CaptureStdout();
    Do("FILE_Load");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FILE SELECTION 11\n");
    EXPECT_EQ(rig.Jobs(), 0u);
    Do("FILE_Cue");
    EXPECT_TRUE(set->cueFileMap.empty());
    // An empty set the same.
    {
        std::lock_guard<std::recursive_mutex> lock(set->mtx);
        set->fileList.clear();
    }
    G.file_selection = 0;
    ::testing::internal::CaptureStdout();
    Do("FILE_Load");
    ::testing::internal::GetCapturedStdout();
    Do("FILE_Cue");
    EXPECT_EQ(rig.Jobs(), 0u);
    EXPECT_TRUE(set->cueFileMap.empty());
}

TEST_F(FilePageTest, LoadJobLoadsTheChosenFileWhereverItMoved)
{
    Set("GEN");
    Node* gen = NM->GetNode("GEN1");
    FileList* set = gen->FileSet(0);
    ASSERT_GE(set->fileList.size(), 4u);
    const std::vector<FILEID> saved = set->fileList;
    set->SetCurrentFile("GEN1", 0);
    Do("FILE_Select");
    Do("FILE_Next 3");
    const std::string chosen = saved[3].name;
    ::testing::internal::CaptureStdout();
    Do("FILE_Load");
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rig.Jobs(), 1u);
    // Before the job runs a file ahead of it is hidden: position 3 now holds another file.
    {
        std::lock_guard<std::recursive_mutex> lock(set->mtx);
        set->fileList.erase(set->fileList.begin());
    }
    rig.Main();
    EXPECT_EQ(set->GetCurrentName("GEN1"), chosen);
    EXPECT_EQ(set->GetCurrentIndex("GEN1"), 2);
    std::lock_guard<std::recursive_mutex> lock(set->mtx);
    set->fileList = saved;
    set->SetCurrentFile("GEN1", 0);
}

TEST_F(FilePageTest, CueMovesWithinASetUntilTheCueLoad)
{
    Set("GEN");
    Node* gen = NM->GetNode("GEN1");
    FileList* set = gen->FileSet(0);
    ASSERT_GE(set->fileList.size(), 4u);
    set->SetCurrentFile("GEN1", 0);
    Do("FILE_Select");
    Do("FILE_Next 1");
    Do("FILE_Cue");
    EXPECT_EQ(set->IsCued("GEN1", 1), 1);
    Do("FILE_Next 2");
    Do("FILE_Cue");
    EXPECT_EQ(set->IsCued("GEN1", 3), 1);
    EXPECT_EQ(set->IsCued("GEN1", 1), 0) << "one cue per node and set";
    EXPECT_EQ(set->GetCurrentIndex("GEN1"), 0) << "a cue loads nothing by itself";
    rig.Call("NM_Load_Cue");
    rig.Main();
    EXPECT_EQ(set->GetCurrentIndex("GEN1"), 3);
    EXPECT_EQ(set->GetCue("GEN1"), nullptr);
    set->SetCurrentFile("GEN1", 0);
}

// ------------------------------------------------------------------------ set chooser

TEST_F(FilePageTest, SetChooserSwitchesTheShownSetPerNode)
{
    Set("IMG-FX", {"IMG1"});
    Node* img = NM->GetNode("IMG1");
    img->lastFileListSel = 0;
    Fake("IMG1", 0, FakeFileNames(30), 25);
    Fake("IMG1", 1, FakeFileNames(15), 12);
    Do("FILE_Select");
    ASSERT_EQ(G.file_list, 0);
    ASSERT_EQ(G.file_selection, 25);
    const int offset = G.file_offset;

    // Ok without moving the highlight keeps the selection and window.
    Do("FILE_File_Set");
    EXPECT_EQ(Top(), "FILE/SET");
    EXPECT_EQ(rig.Encoder(), "FILE_SET_Next/FILE_SET_Prev");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("Select File Set:"));
    EXPECT_TRUE(rig.Drawn("IMG") && rig.Drawn("FRAG"));
    G.file_selection = 27;
    Do("FILE_SET_Ok");
    EXPECT_EQ(Top(), "FILE");
    EXPECT_EQ(rig.Encoder(), "FILE_Next/FILE_Prev");
    EXPECT_EQ(G.file_selection, 27);
    EXPECT_EQ(G.file_offset, offset);

    // One set per call, within the node's sets.
    Do("FILE_File_Set");
    Do("FILE_SET_Next 5");
    EXPECT_EQ(G.file_set_selection, 1);
    Do("FILE_SET_Next 1");
    EXPECT_EQ(G.file_set_selection, 1);
    Do("FILE_SET_Prev -3");
    Do("FILE_SET_Prev -1");
    EXPECT_EQ(G.file_set_selection, 0);
    Do("FILE_SET_Next 1");
    Do("FILE_SET_Cancel");
    EXPECT_EQ(G.file_list, 0) << "cancel switches nothing";

    // Ok after moving: the node's current file in the new set, brought into view.
    Do("FILE_File_Set");
    Do("FILE_SET_Next 1");
    Do("FILE_SET_Ok");
    EXPECT_EQ(G.file_list, 1);
    EXPECT_EQ(img->lastFileListSel.load(), 1);
    EXPECT_EQ(G.file_selection, 12);
    EXPECT_EQ(G.file_offset, 5);

    // The page opens again on the set chosen last.
    Do("FILE_Select");
    Do("FILE_Select");
    EXPECT_EQ(G.file_list, 1);
    EXPECT_EQ(G.file_selection, 12);
    img->lastFileListSel = 0;

    // A node of one set, or none, gets no chooser.
    for (const char* node : {"EFX1", ""}) {
        Do("FILE_Select");
        Set("IMG-FX", node[0] ? std::vector<std::string>{node} : std::vector<std::string>{});
        Do("FILE_Select");
        Do("FILE_File_Set");
        EXPECT_EQ(Top(), "FILE") << node;
    }
}

// ------------------------------------------------------------------------ letter jump

TEST_F(FilePageTest, LetterJump)
{
    Set("GEN");
    struct Case {
        std::vector<std::string> names;
        int selection, offset;  // before
        char letter;
        const char* command;
        char newLetter;
        int newSelection, newOffset;
    } cases[] = {
        {{"2d", "bee", "cat"}, 0, 0, 0, "FILE_Jump 1", '#', 0, 0},          // a digit: '#'
        {{"2d", "bee", "cat"}, 1, 0, 0, "FILE_Jump 1", 'B', 1, 0},          // lower-case b: 'B'
        {{}, 0, 0, 'Q', "FILE_Jump 1", '#', 0, 0},                           // an empty set: '#'
        {{"ant", "eel", "fox"}, 0, 0, 'A', "FILE_JumpNext 1", 'B', 0, 0},   // no B file: stays
        {{"ant", "eel", "fox"}, 0, 0, 'B', "FILE_JumpNext 3", 'E', 1, 0},
        {{"ant", "bee", "fox"}, 2, 0, 'F', "FILE_JumpPrev -2", 'D', 2, 0},  // D, E empty: first F
        {{"ant", "yak"}, 0, 0, 'X', "FILE_JumpNext 5", 'Z', 0, 0},          // stops at 'Z'
        {{"ant", "yak"}, 1, 0, '#', "FILE_JumpPrev -1", '#', 1, 0},         // nothing below '#'
        {{}, 0, 0, 'C', "FILE_JumpNext 2", 'E', 0, 0},                       // empty: the letter only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " on '" + (c.letter ? std::string(1, c.letter) : "") + "'");
        FakeFileSet fake(NM->GetNode("GEN1"), 0, c.names, -1);
        Do("FILE_Select");
        G.file_selection = c.selection;
        G.file_offset = c.offset;
        if (c.letter)
            G.jumpPointer = static_cast<int>(std::find(G.jumpChars.begin(), G.jumpChars.end(), c.letter) -
                                             G.jumpChars.begin());
        Do(c.command);
        EXPECT_EQ(JumpLetter(), c.newLetter);
        EXPECT_EQ(G.file_selection, c.newSelection);
        EXPECT_EQ(G.file_offset, c.newOffset);
        Do("FILE_Jump 0");
        Do("FILE_Select");
    }
}

TEST_F(FilePageTest, LetterJumpWindowAndHold)
{
    // 60 files: A at 0..44, M at 45..54, T at 55..59.
    std::vector<std::string> names = Starting('a', 45);
    for (const auto& n : Starting('m', 10))
        names.push_back(n);
    for (const auto& n : Starting('t', 5))
        names.push_back(n);
    Set("GEN");
    Fake("GEN1", 0, names, 0);
    Do("FILE_Select");
    Do("FILE_Jump 1");
    EXPECT_EQ(G.jumpActive, 1);
    EXPECT_EQ(JumpLetter(), 'A');
    EXPECT_EQ(rig.Encoder(), "FILE_JumpNext/FILE_JumpPrev");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("A") && rig.Drawn("D")) << "the jump strip over the title";
    rig.Turn(12);  // the encoder, as the player turns it
    rig.Frame();
    EXPECT_EQ(JumpLetter(), 'M');
    EXPECT_EQ(G.file_selection, 45);
    EXPECT_EQ(G.file_offset, 45) << "the first M file on top";
    Do("FILE_JumpNext 7");
    EXPECT_EQ(G.file_selection, 55);
    EXPECT_EQ(G.file_offset, 50) << "near the end the window shows the last 10";
    Do("FILE_Jump 0");
    EXPECT_EQ(G.jumpActive, 0);
    EXPECT_EQ(rig.Encoder(), "FILE_Next/FILE_Prev");

    // Without a node the jump key does nothing.
    Do("FILE_Select");
    Set("GEN-FX");
    Do("FILE_Select");
    Do("FILE_Jump 1");
    EXPECT_EQ(G.jumpActive, 0);
    EXPECT_EQ(rig.Encoder(), "FILE_Next/FILE_Prev");
}

// ------------------------------------------------------------------------ drawing

TEST_F(FilePageTest, DrawsTitleRowsMarksAndCueColour)
{
    Set("GEN-FX");
    ASSERT_EQ(NM->ReturnActiveNodes()[0], "GEN1");
    rig.Key(29);  // the panel's file key
    rig.Frame();
    ASSERT_EQ(Top(), "FILE");
    EXPECT_TRUE(rig.Drawn("SELECT NODE"));
    EXPECT_TRUE(rig.Drawn("OUT"));
    EXPECT_EQ(rig.Panel(300, 12) & 0xFFFFFFu, 0xBF0000u) << "title bar (0.75, 0, 0)";

    Fake("GEN1", 0, {"abcdefghijklmnopqrst", "alpha", "twice", "zeta"}, 0);
    Do("FILE_Select_Node 1");
    {
        FileList* set = NM->GetNode("GEN1")->FileSet(0);
        std::lock_guard<std::recursive_mutex> lock(set->mtx);
        set->fileList[2].userOverride = 1;
    }
    Do("FILE_Next 3");
    Do("FILE_Cue");
    rig.Frame();
    EXPECT_FALSE(rig.Drawn("SELECT NODE"));
    const DrawnText* title = nullptr;
    std::map<std::string, DrawnText> rows;
    for (const DrawnText& t : rig.Text()) {
        if (t.text == "GEN1:FRAG")
            title = &t;
        if (t.x == 190)
            rows[t.text] = t;
    }
    ASSERT_NE(title, nullptr) << "\"%s:%s\" of node and set";
    EXPECT_EQ(title->size, 20);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows.count("abcdefg\xE2\x80\xA6nopqrst")) << "the start and the end around an ellipsis";
    EXPECT_TRUE(rows.count("twice*")) << "a name found twice";
    ASSERT_TRUE(rows.count("zeta"));
    EXPECT_EQ(rows["zeta"].y, 44 + 15 * 3);
    EXPECT_EQ(rows["zeta"].r, 0);
    EXPECT_EQ(rows["zeta"].g, 1);
    EXPECT_EQ(rows["zeta"].b, 1) << "the cued file in (0, 1, 1)";
    EXPECT_EQ(rows["alpha"].b, 1);
    EXPECT_EQ(rows["alpha"].r, 1) << "the others white";
    // The current-file mark on the first row, the selection band on the fourth.
    EXPECT_EQ(rig.Panel(179, 44 - 4) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(rig.Panel(179, 44 + 15 * 3 - 4) & 0xFFFFFFu, 0u);
    EXPECT_NE(rig.Panel(300, 44 + 15 * 3 - 4) & 0xFFFFFFu, 0u);
    EXPECT_EQ(rig.Panel(300, 44 - 4) & 0xFFFFFFu, 0u);
    EXPECT_TRUE(rig.Drawn("GEN1")) << "the preview label";

    // The cue load takes the mark's colour away.
    rig.Call("NM_Load_Cue");
    rig.Main();
    rig.Frame();
    for (const DrawnText& t : rig.Text()) {
        if (t.text == "zeta") {
            EXPECT_EQ(t.r, 1);
        }
    }
}

// The corner under the node graph is cleared from the soft keys' top: on the third soft-key
// page of a set of three nodes the first key (NODE 4) is hidden, and nothing of the graph's
// lowest box may show in its place.
TEST_F(FilePageTest, HiddenFirstSoftKeyLeavesTheCornerBlack)
{
    Set("TXT-MIX", {"GEN1"});
    ASSERT_EQ(NM->ReturnActiveNodes().size(), 4u) << "three nodes and OUT";
    rig.Key(29);  // the panel's file key
    ASSERT_EQ(Top(), "FILE");
    rig.Key(10);
    rig.Key(10);  // the third group of four soft keys
    rig.Frame();
    ASSERT_EQ(rig.SoftKeys(), (std::vector<std::string>{"", "LOAD CUES", "PREVIEW", "BACK"}));
    int lit = 0;
    for (int y = 190; y < 240; ++y)
        for (int x = 0; x < 80; ++x)
            lit += (rig.Panel(x, y) & 0xFFFFFFu) != 0;
    EXPECT_EQ(lit, 0) << "pixels of the graph under the hidden key";
}

// Names that differ only in the middle, too long for the column: the list keeps its one font
// size, and the selected row shows the whole name, scrolled through the column a pixel a
// frame after a rest at its start, clipped to the column, then back to its start.
TEST_F(FilePageTest, SelectedRowScrollsThroughItsWholeNameAtOneFontSize)
{
    const std::string a(20, 'A');
    const std::vector<std::string> names = {a + "1" + a + ".mov", a + "2" + a + ".mov", "short.mov"};
    Set("TXT-MIX", {"GEN1"});
    NM->GetNode("GEN1")->lastFileListSel = 0;
    Fake("GEN1", 0, names, 2);
    rig.Key(29);  // the panel's file key
    ASSERT_EQ(Top(), "FILE");
    ASSERT_EQ(PageNode(), "GEN1");
    ASSERT_EQ(G.file_selection, 2) << "the page opens on the current file";
    rig.Turn(-1);  // the second name
    rig.Frame();
    ASSERT_EQ(G.file_selection, 1);
    const DrawnText* row = nullptr;
    for (const DrawnText& t : rig.Text())
        if (t.y == 44 + 15 && t.x <= 190 && t.x > 100)
            row = &t;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text, names[1]) << "the selected row's whole name";
    for (const DrawnText& t : rig.Text())
        if (t.x == 190) {
            EXPECT_EQ(t.size, 12) << t.text << ": the list at its one size";
        }
    const double over = row->w - (302 - 190);
    ASSERT_GT(over, 20);
    // Frame by frame: where the name starts, and whether anything of it shows left of the column.
    std::vector<double> starts;
    bool outside = false;
    for (int f = 0; f < 2 * CairoDraw::kRowScrollRest + static_cast<int>(over) + 10; ++f) {
        for (const DrawnText& t : rig.Text())
            if (t.text == names[1]) {
                starts.push_back(t.x);
                EXPECT_LE(t.right, 303);
            }
        for (int x = 184; x < 189; ++x)
            for (int y = 44 + 15 - 11; y < 44 + 15 + 2; ++y)
                outside = outside || (rig.Panel(x, y) & 0xFFFFFFu) != 0;
        rig.Frame();
    }
    EXPECT_FALSE(outside) << "the name is clipped to the column";
    ASSERT_EQ(starts.size(), static_cast<size_t>(2 * CairoDraw::kRowScrollRest + static_cast<int>(over) + 10));
    EXPECT_EQ(starts.front(), 190) << "it starts at rest";
    const double least = *std::min_element(starts.begin(), starts.end());
    EXPECT_NEAR(least + row->w, 302, 1) << "its end comes into view";
    EXPECT_EQ(starts.back(), 190) << "and it starts again";
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_TRUE(starts[i] == starts[i - 1] || starts[i] == starts[i - 1] - 1 || starts[i] == 190)
            << "a pixel a frame, at frame " << i;
}

// Every list the page shows of the bundled fonts, clips and objects, walked with the encoder:
// each name that is drawn fits the column, the selected row shows its whole name and no two
// rows read the same (the DejaVu fonts differ in the middle and at the end:
// "DejaVuSansCondensed-BoldOblique").
TEST_F(FilePageTest, BundledListsShowEveryNameApartWithinTheColumn)
{
    const struct {
        const char* nodeSet;
        const char* node;
        int set;
        const char* type;
    } cases[] = {
        {"TXT-MIX", "TXT", 2, "FONT"}, {"TXT-MIX", "TXT", 1, "TEXT"}, {"CLIP-FX", "CLIP", 0, "CLIP"},
        {"3D", "3D", 2, "OBJ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Set(c.nodeSet, {c.node});
        Node* node = NM->GetNode(c.node);
        ASSERT_NE(node, nullptr);
        node->lastFileListSel = c.set;
        rig.Key(29);  // the panel's file key
        ASSERT_EQ(Top(), "FILE");
        ASSERT_EQ(PageNode(), c.node);
        ASSERT_EQ(G.file_list, c.set);
        rig.Turn(-100);
        rig.Frame();
        std::vector<std::string> names;
        {
            FileList* list = node->FileSet(c.set);
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->ftype, c.type);
            std::lock_guard<std::recursive_mutex> lock(list->mtx);
            for (const FILEID& f : list->fileList)
                names.push_back(f.name);
        }
        ASSERT_GE(names.size(), 2u);
        std::map<int, std::string> drawn;  // list index -> text
        // The walk to the end and one step back, so the last row is seen unselected too.
        for (size_t step = 0; step <= names.size(); ++step) {
            for (const DrawnText& t : rig.Text())
                if (t.x == 190) {
                    const int index = G.file_offset + static_cast<int>(t.y - 44) / 15;
                    EXPECT_LE(t.right, 303) << t.text << " runs past the column";
                    if (index == G.file_selection)
                        EXPECT_EQ(t.text, names[static_cast<size_t>(index)]) << "the selected row's whole name";
                    else
                        drawn[index] = t.text;
                }
            rig.Turn(step + 1 < names.size() ? 1 : -1);
            rig.Frame();
        }
        ASSERT_EQ(drawn.size(), names.size());
        std::map<std::string, std::string> seen;
        for (const auto& row : drawn) {
            const std::string& name = names[static_cast<size_t>(row.first)];
            const auto twin = seen.emplace(row.second, name);
            EXPECT_TRUE(twin.second) << name << " and " << twin.first->second << " both read " << row.second;
        }
        if (std::string(c.type) == "FONT") {
            EXPECT_TRUE(std::find(names.begin(), names.end(), "DejaVuSansCondensed-BoldOblique") != names.end());
        }
        Do("FILE_Select");  // closes the page
        node->lastFileListSel = 0;
    }
}

// ------------------------------------------------------------------------ threads

// A performance load replaces the node's sets on the main thread (under the layout lock) while
// the page steps, cues, jumps and draws on the display thread.
TEST_F(FilePageTest, PageStaysSoundWhileTheSetsAreReplaced)
{
    Set("IMG-FX", {"IMG1"});
    Do("FILE_Select");
    ASSERT_EQ(PageNode(), "IMG1");
    std::atomic<bool> stop{false};
    std::thread rescans([&] {
        while (!stop.load()) {
            {
                NodeMaster::LayoutLock layout(*NM);
                FM.ClearFileLists("IMG");
                for (const char* n : {"IMG1", "IMG2"})
                    FM.LoadNodeFileSets(NM->GetNode(n)->nodeFiles);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 40; ++i) {
        Do("FILE_Next 3");
        Do("FILE_Prev -1");
        Do("FILE_Cue");
        Do("FILE_Jump 1");
        Do("FILE_JumpNext 2");
        Do("FILE_Jump 0");
        Do("FILE_File_Set");
        Do("FILE_SET_Next 1");
        rig.Frame();
        Do(i % 2 ? "FILE_SET_Ok" : "FILE_SET_Cancel");
        rig.Frame();
    }
    stop = true;
    rescans.join();
    EXPECT_EQ(Top(), "FILE");
    NM->GetNode("IMG1")->lastFileListSel = 0;
}

}  // namespace
