// The HIDE pages through the menu rig on the bundled installation: the counts, hiding nodes
// (the sets that use them leave the choice) and node sets, and hiding files of a node type's
// set with the hide file the file manager reads at the next scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "platform/Paths.h"
#include "support/FakeFileSet.h"
#include "support/MenuPageTest.h"
#include "support/TextLayout.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

// Fixture that drives the HIDE pages by command name through the menu rig and then checks the page
// stack, the drawn text, the stored hide files and the state of NM and G. The hide lists, G's
// selections and the hide files outlive a single test, so Clean runs before and after each one. A
// test normally calls OpenHide first; the other helpers expect the HIDE page or plain NM state.
class HidePagesTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        Clean();
    }
    void TearDown() override
    {
        rig.Reset();
        Clean();
    }
    // The inner block releases stateMtx before GenNodesetMasterCache runs: it is a plain
    // std::mutex, so a callee locking it again on this thread would deadlock. The cache is rebuilt
    // from two empty lists because clearing the lists alone would leave it filtered.
    void Clean()
    {
        {
            std::lock_guard<std::mutex> lock(NM->stateMtx);
            NM->nodeHideList.clear();
            NM->nodesetHideList.clear();
        }
        NM->GenNodesetMasterCache({}, {});
        G.n_hide_selection = G.n_hide_offset = G.ns_hide_selection = G.ns_hide_offset = 0;
        // Deleting the hide file does not bring names back into lists already loaded, hence the
        // rescan. Only the IMG file is covered here; a test that hides files of another type has
        // to undo that itself.
        if (fs::exists(PATHS().hideFile("IMG", "IMG"))) {
            fs::remove(PATHS().hideFile("IMG", "IMG"));
            Rescan("IMG");
        }
    }
    // The type's lists are emptied first, then loaded again for each node of that type, so that
    // the hide file is applied to a fresh list.
    static void Rescan(const std::string& type)
    {
        FM.ClearFileLists(type);
        for (const std::string& name : NM->GetNodeNames())
            if (Node* n = NM->GetNode(name); n->nodeTypeName == type)
                FM.LoadNodeFileSets(n->nodeFiles);
    }
    // The assertion returns from this helper only; a caller that does not wrap the call carries on
    // after a failure.
    void OpenHide()
    {
        Do("STATE_NodeSet");
        Do("NSET_Hide");
        ASSERT_EQ(rig.Stack().back(), "HIDE");
    }
    // An unknown name records a test failure and yields row 0, so the caller goes on with an index
    // instead of a negative value.
    template <class Table>
    static int RowOf(const Table& table, const std::string& name)
    {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].first == name)
                return static_cast<int>(i);
        ADD_FAILURE() << name;
        return 0;
    }
    // Counts a set once however many of its entries name the node: a set with two entries from
    // MIX1 adds 1, not 2. Only the from side is compared.
    int SetsUsing(const std::string& node) const
    {
        int n = 0;
        for (size_t l = 0; l < NM->nodeSets.size(); ++l) {
            bool uses = false;
            for (const NodeSets& c : NM->nodeSets[l])
                uses = uses || c.from == node;
            n += uses;
        }
        return n;
    }
    // Takes stateMtx itself, so the caller must not hold it.
    bool Selectable(const std::string& set) const
    {
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        for (const NodesetItem& s : NM->nodesetMasterCache)
            if (s.name == set)
                return true;
        return false;
    }
    // Hide and Show act on the selected row, so the selection is looked up by name before each
    // command. Must be called from the HIDE page, and HIDEN_Back returns there; the tests read the
    // stored file and the counts only after that.
    void HideNodes(const std::vector<std::string>& names, bool hide = true)
    {
        Do("HIDE_Node");
        for (const std::string& name : names) {
            G.n_hide_selection = RowOf(G.n_hide_table, name);
            Do(hide ? "HIDEN_Hide" : "HIDEN_Show");
        }
        Do("HIDEN_Back");
    }
};

}  // namespace

TEST_F(HidePagesTest, CountsAndTheNodeList)
{
    OpenHide();
    // The encoder is given as the next and prev commands joined by a slash, so a bare slash means
    // that turning does nothing on this page.
    EXPECT_EQ(rig.Encoder(), "/");
    HideNodes({"GEN2", "MIX1"});
    EXPECT_EQ(rig.Stack().back(), "HIDE");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("   Active Nodes: 24/26"));
    EXPECT_TRUE(rig.Drawn("Active Nodesets: " + std::to_string(NM->ActiveNodesetCnt()) + "/25"));
    const std::string stored = rig.File("config/node_hide.xml");
    EXPECT_NE(stored.find("<hn n=\"GEN2\" />"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<hn n=\"MIX1\" />"), std::string::npos) << stored;
    EXPECT_FALSE(Selectable("GEN-FX-MIX"));
    // Only an upper bound: GEN2 is hidden as well and may take out further sets that do not use
    // MIX1.
    EXPECT_LE(NM->ActiveNodesetCnt(), 25 - SetsUsing("MIX1"));

    // The list shows the marks; Reset and Back store an empty list.
    Do("HIDE_Node");
    G.n_hide_selection = RowOf(G.n_hide_table, "GEN2");
    // Puts the selected row last in a window of ten rows: row 24 gives offset 15, while row 4
    // would give -5 and is held at 0.
    G.n_hide_offset = std::max(0, G.n_hide_selection - 9);
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("**HIDDEN**"));
    Do("HIDEN_Reset");
    Do("HIDEN_Back");
    EXPECT_EQ(rig.File("config/node_hide.xml").find("<hn"), std::string::npos);
    EXPECT_EQ(NM->ActiveNodesetCnt(), 25);
    Do("HIDE_Back");
    EXPECT_EQ(rig.Stack().back(), "NODESET");
    EXPECT_EQ(rig.Encoder(), "NSET_Next/NSET_Prev");
}

TEST_F(HidePagesTest, StepsMoveOneRowPerDetentAndTheWindowFollows)
{
    OpenHide();
    Do("HIDE_Node");
    // From row 9, three steps reach row 12, and the window moves to 12 - 9 = 3 to keep it visible.
    // In the second case the selection is already at 0, yet the window still moves back one row,
    // from 4 to 3. Row 24 is the last, so four steps from 23 stop there.
    struct Case {
        int selection, offset;
        const char* call;
        int wantSelection, wantOffset;
    } cases[] = {{9, 0, "HIDEN_Next 3", 12, 3}, {0, 4, "HIDEN_Prev -1", 0, 3}, {24, 15, "HIDEN_Next 1", 24, 15},
                 {5, 5, "HIDEN_Prev -2", 3, 3}, {23, 14, "HIDEN_Next 4", 24, 15}};
    for (const Case& c : cases) {
        G.n_hide_selection = c.selection;
        G.n_hide_offset = c.offset;
        Do(c.call);
        EXPECT_EQ(G.n_hide_selection, c.wantSelection) << c.call << " from " << c.selection;
        EXPECT_EQ(G.n_hide_offset, c.wantOffset) << c.call << " from " << c.selection;
    }
}

// A set can be out of the choice for two independent reasons: its own entry on the hide list, or a
// hidden node it uses. Showing the node again must lift only the second.
TEST_F(HidePagesTest, HiddenSetThatUsesAHiddenNodeStaysHidden)
{
    OpenHide();
    Do("HIDE_NodeSet");
    G.ns_hide_selection = RowOf(G.ns_hide_table, "GEN-FX-MIX");
    Do("HIDENS_Hide");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("**HIDDEN**"));
    Do("HIDENS_Back");
    EXPECT_NE(rig.File("config/nodeset_hide.xml").find("<hns ns=\"GEN-FX-MIX\" />"), std::string::npos);
    EXPECT_FALSE(Selectable("GEN-FX-MIX"));

    HideNodes({"MIX1"});
    Do("HIDE_NodeSet");
    for (const auto& row : G.ns_hide_table)
        EXPECT_NE(row.first, "GEN-FX-MIX") << "a set using a hidden node is not listed";
    Do("HIDENS_Back");
    HideNodes({"MIX1"}, false);
    EXPECT_FALSE(Selectable("GEN-FX-MIX")) << "still on the node-set hide list";
    // Locked only now because Selectable above takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(NM->stateMtx);
    EXPECT_EQ(NM->nodesetHideList, (std::vector<std::string>{"GEN-FX-MIX"}));
}

// The search starts on the row after the selection and comes to the selection itself last: with 3
// and 7 hidden, 7 wraps to 3, and with only 4 hidden, 4 stays at 4.
TEST_F(HidePagesTest, NextHiddenWrapsAndEndsOnTheSelection)
{
    struct Case {
        std::vector<int> hidden;
        int from;
        int to;
    } cases[] = {{{3, 7}, 3, 7}, {{3, 7}, 7, 3}, {{5}, 4, 5}, {{4}, 4, 4}};
    for (const Case& c : cases) {
        G.fs_hide_files.assign(10, FILEID());
        for (size_t i = 0; i < 10; ++i)
            G.fs_hide_files[i].name = "f" + std::to_string(i);
        for (int h : c.hidden)
            G.fs_hide_files[static_cast<size_t>(h)].hidden = 1;
        G.ff_hide_selection = c.from;
        Do("HIDEF_NextHidden");
        EXPECT_EQ(G.ff_hide_selection, c.to) << c.from;
    }
    for (FILEID& f : G.fs_hide_files)
        f.hidden = 0;
    // Older messages are dropped so that the text read below can only come from this command.
    G.ClearMessages();
    Do("HIDEF_NextHidden");
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "No hidden files!");
    // The made-up rows live in the global G and would otherwise be left for the next test.
    G.fs_hide_files.clear();
}

TEST_F(HidePagesTest, HiddenFilesGoToTheHideFileAndLeaveTheSetAtTheNextScan)
{
    const std::vector<std::string> types = NM->GetNodeTypeNames();
    OpenHide();
    Do("HIDE_File");
    EXPECT_EQ(rig.Stack().back(), "HIDE/FILE/NODE");
    G.fn_hide_selection = static_cast<int>(std::find(types.begin(), types.end(), "IMG") - types.begin());
    Do("HIDEF_SelectNode");
    ASSERT_EQ(rig.Stack().back(), "HIDE/FILE/SET");
    G.fs_hide_selection = 0;
    Do("HIDEF_SelectSet");
    ASSERT_EQ(rig.Stack().back(), "HIDE/FILE");
    ASSERT_GE(G.fs_hide_files.size(), 3u);
    const std::string first = G.fs_hide_files[0].name, second = G.fs_hide_files[1].name;
    // The second file is hidden before the first, so the expected order in the hide file below
    // shows that it follows the list, not the order of hiding.
    G.ff_hide_selection = 1;
    Do("HIDEF_HideF");
    Do("HIDEF_PrevF -1");
    Do("HIDEF_HideF");
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("**HIDDEN**"));
    Do("HIDEF_BackF");
    EXPECT_EQ(rig.Stack().back(), "HIDE/FILE/SET");
    EXPECT_EQ(rig.Encoder(), "HIDEF_NextS/HIDEF_PrevS");

    const std::string path = PATHS().hideFile("IMG", "IMG");
    XMLParser X;
    ASSERT_TRUE(X.LoadFile(path)) << path;
    std::vector<std::string> names;
    for (pugi::xml_node f : X.doc.children("f"))
        names.push_back(f.attribute("name").as_string());
    EXPECT_EQ(names, (std::vector<std::string>{first, second}));

    Node* img = NM->GetNode("IMG1");
    // Copies the names under the set's own mutex, so the checks run on a snapshot with the lock
    // released.
    auto shown = [&] {
        std::vector<std::string> out;
        std::lock_guard<std::recursive_mutex> lock(img->nodeFiles.fileSets[0]->mtx);
        for (const FILEID& f : img->nodeFiles.fileSets[0]->fileList)
            out.push_back(f.name);
        return out;
    };
    for (const std::string& n : shown())
        EXPECT_TRUE(n != first && n != second) << n << " is hidden at once";
    // The check above saw the list changed in memory; after this reload the names can only be
    // missing because the hide file was read.
    Rescan("IMG");
    for (const std::string& n : shown())
        EXPECT_TRUE(n != first && n != second) << n << " is hidden after a scan";

    // Reset and Back delete the hide file.
    Do("HIDEF_SelectSet");
    // BackF had returned to the set page with row 0 still selected, so selecting the set again is
    // enough to reopen the same list.
    Do("HIDEF_ResetF");
    Do("HIDEF_BackF");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(shown().front(), first);
    // Clean rescans only when the hide file exists, and it has just been deleted, so the test
    // reloads the lists itself.
    Rescan("IMG");
}

// The text node's font list, every row walked with one font hidden: the names stay within
// their column and clear of the "**HIDDEN**" mark beside them, and the selected one is whole.
TEST_F(HidePagesTest, FontNamesStayInTheirColumnAndClearOfTheHiddenMark)
{
    const std::vector<std::string> types = NM->GetNodeTypeNames();
    OpenHide();
    Do("HIDE_File");
    G.fn_hide_selection = static_cast<int>(std::find(types.begin(), types.end(), "TXT") - types.begin());
    Do("HIDEF_SelectNode");
    G.fs_hide_selection = 2;  // FONT
    Do("HIDEF_SelectSet");
    ASSERT_EQ(rig.Stack().back(), "HIDE/FILE");
    ASSERT_NE(G.fs_hide_file_list, nullptr);
    ASSERT_EQ(G.fs_hide_file_list->ftype, "FONT");
    std::vector<std::string> names;
    for (const FILEID& f : G.fs_hide_files)
        names.push_back(f.name);
    const auto longest = std::find(names.begin(), names.end(), "DejaVuSansCondensed-BoldOblique");
    ASSERT_NE(longest, names.end());
    G.ff_hide_selection = static_cast<int>(longest - names.begin());
    Do("HIDEF_HideF");
    // Relies on the step being clamped at the first row, so the walk starts at 0.
    Do("HIDEF_PrevF -100");
    std::map<int, std::string> rows;
    // The walk to the end and one step back, so the last row is seen unselected too.
    for (size_t step = 0; step <= names.size(); ++step) {
        rig.Frame();
        for (const DrawnText& t : rig.Text())
            if (t.x == 111) {
                // Rows are 15 pixels apart from y 44: text at y 74 with offset 5 is row 5 + 30 /
                // 15 = 7.
                const int index = G.ff_hide_offset + static_cast<int>(t.y - 44) / 15;
                EXPECT_LE(t.right, 214) << t.text << " runs past the selection band";
                if (index == G.ff_hide_selection)
                    EXPECT_EQ(t.text, names[static_cast<size_t>(index)]) << "the selected row's whole name";
                else
                    rows[index] = t.text;
            }
        EXPECT_EQ(TouchingTexts(rig.Text()), std::vector<std::string>{});
        // With three names the frames show rows 0, 1, 2 and then 1 again, which is when row 2 is
        // drawn unselected.
        Do(step + 1 < names.size() ? "HIDEF_NextF 1" : "HIDEF_PrevF -1");
    }
    // Only unselected rows are recorded, so equal sizes prove that each name was also checked in
    // that state.
    ASSERT_EQ(rows.size(), names.size());
    // The column is narrow: at the list's one font size some names cut in the middle read
    // alike ("DejaVu…Oblique"); each of them reads whole on its selected row (above).
    Do("HIDEF_ResetF");
    Do("HIDEF_BackF");
    EXPECT_FALSE(fs::exists(PATHS().hideFile("TXT", "FONT")));
    Rescan("TXT");
}

// The file list opens with the window on the file in use (ending on the last file near the
// end of the set), and names that differ only in case sit side by side.
TEST_F(HidePagesTest, FileListOpensOnTheFileInUseAndKeepsCaseOnlyNamesTogether)
{
    const std::vector<std::string> active = NM->ReturnActiveNodes();
    ASSERT_GE(active.size(), 2u);
    Node* node = NM->GetNode(active.front());
    ASSERT_NE(node, nullptr);
    ASSERT_GE(node->nodeFiles.FileSetCount(), 1);
    const std::vector<std::string> types = NM->GetNodeTypeNames();
    const int type = static_cast<int>(std::find(types.begin(), types.end(), node->nodeTypeName) - types.begin());
    auto openFiles = [&] {
        OpenHide();
        Do("HIDE_File");
        G.fn_hide_selection = type;
        Do("HIDEF_SelectNode");
        G.fs_hide_selection = 0;
        Do("HIDEF_SelectSet");
        ASSERT_EQ(rig.Stack().back(), "HIDE/FILE");
    };

    // The offset is the current row, limited to the last full window: 37 of 40 becomes 40 - 10 =
    // 30, and 11 stays. Five files do not fill a window, and there the offset stays at 3.
    struct Case {
        int files, current, offset;
    } cases[] = {{5, 3, 3}, {40, 37, 30}, {40, 11, 11}};
    for (const Case& c : cases) {
        FakeFileSet fake(node, 0, FakeFileNames(c.files), c.current);
        openFiles();
        EXPECT_EQ(G.ff_hide_selection, c.current) << c.files << " files";
        EXPECT_EQ(G.ff_hide_offset, c.offset) << c.files << " files, current " << c.current;
        // The page is left while the fake set still exists; it is destroyed at the end of this
        // iteration.
        rig.Reset();
    }

    // Neither this order nor plain byte order (A, B, a, b, c) puts the pairs side by side, so only
    // a sort that ignores case first can pass.
    FakeFileSet fake(node, 0, {"b", "a", "B", "c", "A"}, -1);
    openFiles();
    std::vector<std::string> names;
    for (const FILEID& f : G.fs_hide_files)
        names.push_back(f.name);
    const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(std::abs(at("a") - at("A")), 1) << "a and A apart";
    EXPECT_EQ(std::abs(at("b") - at("B")), 1) << "b and B apart";
    EXPECT_EQ(names.back(), "c");
    rig.Reset();
    G.fs_hide_files.clear();
}
