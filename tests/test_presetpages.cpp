// The PRESET grid and the SAVE page through the menu rig: the functions as bindings call them,
// the main-thread jobs run by a main pass, and what the pages draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "nodes/ClipNode.h"
#include "nodes/G3DNode.h"
#include "platform/Paths.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

class PresetPagesTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        // One empty performance of its own for the whole program.
        static std::string perf;
        if (perf.empty()) {
            perf = G.PM->NewPerformance();
            ASSERT_FALSE(perf.empty());
            G.PushProcess([name = perf] { G.LoadPerformanceJob(name); });
            rig.Main();
            // The opened performance's clips load in the background; the program must not
            // end under the loader.
            if (GLB_CLIP_NODE)
                GLB_CLIP_NODE->WaitForLoad();
        }
        ASSERT_EQ(P().name, perf);
        Fill({});
        G.preset_grid_offset = 0;
        G.preset_grid_last = G.preset_grid_lastlast = -1;
        G.preset_selection = 0;
        EVENTS.SetSettingBool("FADEP", false);
    }
    Performance& P() { return *G.PM->Current(); }
    // Slots named "T<slot>" in memory; every other slot empty.
    void Fill(const std::vector<int>& slots)
    {
        std::lock_guard<std::mutex> lock(P().presetsMtx);
        for (auto& rec : P().presets)
            rec = std::make_shared<Preset>();
        for (int s : slots) {
            auto rec = std::make_shared<Preset>();
            rec->name = "T" + std::to_string(s);
            P().presets[static_cast<size_t>(s)] = rec;
        }
    }
    std::vector<std::string> Names(int from, int to)
    {
        std::vector<std::string> out;
        for (int s = from; s <= to; ++s)
            out.push_back(P().PresetName(s));
        return out;
    }
};

// ------------------------------------------------------------------------ the grid

TEST_F(PresetPagesTest, PreviousAndNextFollowPresetWrap)
{
    const struct {
        const char* wrap;
        std::vector<int> named;
        int offset, last;
        const char* arg;
        int wantLast, wantOffset;
    } cases[] = {
        // "BANK" stops at the bank's ends; positions count from the shown bank.
        {"BANK", {3, 9}, 0, 3, "N", 9, 0},
        {"BANK", {3, 9}, 0, 9, "N", 9, 0},
        {"BANK", {0}, 0, 0, "N", 0, 0},
        {"BANK", {0, 5}, 0, 0, "P", 0, 0},
        {"BANK", {20, 30}, 16, 40, "P", 30, 16},
        // "WRAP BANK" wraps inside the bank; a single named slot reloads itself.
        {"WRAP BANK", {3, 9}, 0, 9, "N", 3, 0},
        {"WRAP BANK", {3, 9}, 0, 3, "P", 9, 0},
        {"WRAP BANK", {7}, 0, 7, "N", 7, 0},
        // "ALL BANK" crosses banks, switching the shown one, and stops at 0 and 63.
        {"ALL BANK", {9, 20}, 0, 9, "N", 20, 16},
        {"ALL BANK", {0, 20}, 0, 0, "P", 0, 0},
        {"ALL BANK", {63}, 48, 63, "N", 63, 48},
        {"ALL BANK", {60}, 48, 60, "N", 60, 48},
        {"ALL BANK", {5}, 0, -1, "N", 5, 0},
        {"ALL BANK", {}, 0, -1, "N", 0, 0},  // nothing found, but the last slot is now 0
        // Any other value wraps over all 64 slots.
        {"ALL", {3, 60}, 48, 60, "N", 3, 0},
        {"ALL", {3, 60}, 0, 3, "P", 60, 48},
    };
    for (const auto& c : cases) {
        Fill(c.named);
        EVENTS.SetSettingList("PRESETWRAP", c.wrap);
        G.preset_grid_offset = c.offset;
        G.preset_grid_last = c.last;
        rig.Call(std::string("PRESET_Load ") + c.arg);
        rig.Frame();
        EXPECT_EQ(G.preset_grid_last, c.wantLast) << c.wrap << " " << c.arg << " from " << c.last;
        EXPECT_EQ(G.preset_grid_offset, c.wantOffset) << c.wrap << " " << c.arg << " from " << c.last;
        rig.Main();
    }
}

// By the panel's keys alone: four pages on, the root page's soft keys are back on their first
// page, whose first key opens the grid; one page on there, the grid's second key is DELETE,
// which warns with no preset of the shown bank selected.
TEST_F(PresetPagesTest, PanelKeysPageToTheGridsDelete)
{
    Fill({3});
    G.preset_grid_last = 3;
    G.preset_grid_offset = 32;
    G.main_menu_offset = 0;
    G.menu_offset = 0;
    for (int i = 0; i < 4; ++i)
        rig.Key(10);
    rig.Frame();
    rig.Key(3);
    rig.Frame();
    ASSERT_EQ(rig.Stack().back(), "PRESET");
    rig.Key(10);
    rig.Key(4);
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "No preset selected!");
    EXPECT_EQ(Names(3, 3), std::vector<std::string>{"T3"});
}

TEST_F(PresetPagesTest, BanksAndPositions)
{
    const struct {
        bool wrap;
        int offset;
        const char* arg;
        int want;
    } banks[] = {{false, 0, "P", 0}, {true, 0, "P", 48}, {false, 48, "N", 48}, {true, 48, "N", 0},
                 {false, 16, "P", 0}, {false, 0, "2", 32}, {false, 16, "4", 16}, {false, 16, "-1", 16}};
    for (const auto& b : banks) {
        EVENTS.SetSettingBool("BANKWRAP", b.wrap);
        G.preset_grid_offset = b.offset;
        rig.Call(std::string("PRESET_Grid ") + b.arg);
        rig.Frame();
        EXPECT_EQ(G.preset_grid_offset, b.want) << b.arg << " wrap " << b.wrap;
    }
    Fill({63});
    rig.Call("PRESET_Grid 3");
    rig.Call("PRESET_Load 15");
    rig.Frame();
    EXPECT_EQ(G.preset_grid_last, 63);
    EXPECT_EQ(rig.Jobs(), 1u);
    rig.Main();
    rig.Call("PRESET_Load 16");
    rig.Frame();
    EXPECT_EQ(G.preset_grid_last, 63);
    EXPECT_EQ(rig.Jobs(), 0u);
}

TEST_F(PresetPagesTest, RandomNeverRepeatsTheLastLoadedSlotOfTheBank)
{
    G.preset_grid_offset = 16;
    for (int i = 0; i < 40; ++i) {
        G.preset_grid_last = 20;
        G.PresetRandom();
        EXPECT_NE(G.preset_grid_last, 20);
        EXPECT_GE(G.preset_grid_last, 16);
        EXPECT_LE(G.preset_grid_last, 31);
        EXPECT_EQ(G.preset_grid_lastlast, 20);
    }
    rig.Main();
}

TEST_F(PresetPagesTest, DeleteAnswerDeletesTheSlotItsQuestionNamed)
{
    Fill({2, 5, 20});
    ASSERT_EQ(P().SavePerformanceIndex(), 1);
    G.preset_grid_last = 20;
    rig.Call("PRESET_Delete");
    rig.Frame();
    EXPECT_TRUE(rig.Shown().find("No preset selected!") != std::string::npos) << rig.Shown();
    rig.Reset();

    G.preset_grid_last = 3;
    rig.Call("PRESET_Delete");
    rig.Frame(2);
    EXPECT_EQ(rig.Shown(), "No preset to delete!");
    rig.Reset();

    G.preset_grid_last = 2;
    rig.Call("PRESET_Delete");
    rig.Frame();
    EXPECT_EQ(rig.Question(), std::vector<std::string>{"Delete PRESET 1-3 and ?"});
    rig.Call("PRESET_Load 5");  // a binding while the question shows
    rig.Frame();
    rig.Main();
    EXPECT_EQ(G.preset_grid_last, 5);
    rig.Call("PRESET_Delete_Callback2");  // SHIFT LEFT
    rig.Frame();
    rig.Main();
    EXPECT_EQ(G.preset_grid_last, -1);
    EXPECT_EQ(Names(1, 4), (std::vector<std::string>{"", "", "", "T5"}));
    EXPECT_EQ(P().PresetName(19), "T20");
    EXPECT_EQ(P().PresetName(63), "");
    EXPECT_NE(rig.File("performances/" + P().name + "/performance.xml").find("T20"), std::string::npos);
}

// A hand-edited index whose slots name the index itself and one preset twice, as the panel
// reaches them: deleting the slot named "performance" keeps the index, and replacing one of
// two slots naming PRESET1 keeps the other's preset.
class HandEditedIndexTest : public PresetPagesTest {
protected:
    std::string folder;
    const std::string preset1 = "<?xml version=\"1.0\"?>\n<preset name=\"PRESET1\"/>\n<l name=\"kept\"/>\n";

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PresetPagesTest::SetUp());
        folder = "performances/" + P().name;
        std::ofstream(PATHS().onCard(folder + "/PRESET1.xml")) << preset1;
        std::ofstream(PATHS().onCard(folder + "/performance.xml"))
            << "<?xml version=\"1.0\"?>\n<p name=\"PRESET1\"/>\n<p name=\"performance\"/>\n<p name=\"PRESET1\"/>\n";
        G.PushProcess([name = P().name] { G.LoadPerformanceJob(name); });
        rig.Main();
        if (GLB_CLIP_NODE)
            GLB_CLIP_NODE->WaitForLoad();
        ASSERT_EQ(P().PresetName(1), "performance");
    }
    std::vector<std::string> Index() const
    {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(PATHS().onCard(folder + "/performance.xml").c_str()));
        std::vector<std::string> names;
        for (pugi::xml_node p : doc.children("p"))
            names.push_back(p.attribute("name").as_string());
        return names;
    }
};

TEST_F(HandEditedIndexTest, DeletingASlotNamedLikeTheIndexKeepsIt)
{
    rig.Call("PRESET_Grid 0");
    rig.Call("PRESET_Load 1");
    rig.Frame();
    rig.Main();
    rig.Call("PRESET_Delete");
    rig.Frame();
    ASSERT_EQ(rig.Question(), std::vector<std::string>{"Delete PRESET 1-2 and ?"});
    rig.Key(4);  // LEAVE BLANK
    rig.Frame();
    rig.Main();
    const std::vector<std::string> index = Index();
    ASSERT_EQ(index.size(), 64u);
    EXPECT_EQ(index[0], "PRESET1");
    EXPECT_EQ(index[1], "");
    EXPECT_EQ(index[2], "PRESET1");
}

TEST_F(HandEditedIndexTest, ReplacingOneOfTwoSlotsNamingAFileKeepsTheOther)
{
    rig.Call("STATE_Save");
    rig.Frame();
    rig.Call("SAVE_BankSelect 0");
    rig.Call("SAVE_Add_Preset");
    rig.Frame();
    ASSERT_EQ(rig.Question(), (std::vector<std::string>{"Are you sure you want", "to replace PRESET 1 ?"}));
    rig.Key(4);  // YES
    rig.Frame();
    rig.Main();
    const std::vector<std::string> index = Index();
    ASSERT_EQ(index.size(), 64u);
    EXPECT_NE(index[0], "PRESET1");
    EXPECT_EQ(index[2], "PRESET1");
    EXPECT_TRUE(rig.File(folder + "/PRESET1.xml") == preset1) << "the other slot's preset was written over";
    EXPECT_TRUE(fs::exists(PATHS().onCard(folder + "/" + index[0] + ".xml")));
}

// The slot naming the index is skipped as a preset: the save page keys it, draws it and saves
// into it as an empty slot, asking nothing about a "PRESET 2" it does not hold.
TEST_F(HandEditedIndexTest, SavingIntoTheSkippedSlotAsksNothingAndKeepsTheIndexFile)
{
    rig.Key(19);  // the panel's save key
    ASSERT_EQ(rig.Stack().back(), "SAVE");
    ASSERT_EQ(G.preset_selection, 3) << "the first empty slot";
    for (int i = 0; i < 2; ++i) {
        rig.Turn(-1);
        rig.Frame();
    }
    ASSERT_EQ(G.preset_selection, 1);
    EXPECT_EQ(rig.SoftKeys(), (std::vector<std::string>{"ADD PRESET", "", "", ""}));
    // Its tile is crossed as an empty one: the cross's grey at the tile's middle.
    EXPECT_EQ(rig.Panel(76 + 12 + 24, 57 + 24) & 0xFFFFFFu, 0x404040u);
    rig.Key(3);  // ADD PRESET
    rig.Frame();
    EXPECT_TRUE(rig.Question().empty()) << rig.Question().at(0) << " " << rig.Question().at(1);
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    rig.Main();
    const std::vector<std::string> index = Index();
    ASSERT_EQ(index.size(), 64u);
    EXPECT_EQ(index[0], "PRESET1");
    EXPECT_NE(index[1], "performance");
    EXPECT_TRUE(Performance::IsPresetStem(index[1]));
    EXPECT_TRUE(fs::exists(PATHS().onCard(folder + "/" + index[1] + ".xml")));
    EXPECT_EQ(index[2], "PRESET1");
    EXPECT_TRUE(fs::exists(PATHS().onCard(folder + "/performance.xml")));
}

TEST_F(PresetPagesTest, SlotEditAfterTheSlotChangedDoesNothing)
{
    Fill({2});
    G.preset_grid_last = 2;
    rig.Call("PRESET_Delete");
    rig.Frame();
    Fill({3});  // the slot list changed under the question
    rig.Call("PRESET_Delete_Callback");
    rig.Frame();
    rig.Main();
    EXPECT_EQ(P().PresetName(3), "T3");
    rig.Frame(2);
    EXPECT_NE(rig.Shown().find("nothing done!"), std::string::npos);
}

TEST_F(PresetPagesTest, GridDrawsCrossesAndNoPresetsBox)
{
    rig.Call("STATE_Preset");
    rig.Frame();
    EXPECT_EQ(rig.Stack(), (std::vector<std::string>{"MAIN", "PRESET"}));
    EXPECT_EQ(rig.Encoder(), "PRESET_NextPreset/PRESET_PrevPreset");
    EXPECT_TRUE(rig.Drawn("[NO PRESETS]"));
    EXPECT_TRUE(rig.Drawn("1-1"));
    EXPECT_TRUE(rig.Drawn("1-16"));
    EXPECT_TRUE(rig.Drawn("PRESET SELECT"));
    EXPECT_TRUE(rig.Drawn("EXIT"));
    EXPECT_TRUE(rig.Drawn("DEL"));
    // The cross of cell 1-1 (origin 30, 0): grey on its diagonal, black beside it.
    const uint32_t cross = rig.Panel(30 + 36, 26);
    EXPECT_NEAR(static_cast<int>((cross >> 8) & 0xff), 0x40, 12);
    EXPECT_EQ(cross & 0xff, (cross >> 16) & 0xff) << "grey";
    EXPECT_EQ(rig.Panel(30 + 36, 20) & 0xffffffu, 0u);
    Fill({1});
    rig.Call("PRESET_Grid 0");
    rig.Frame();
    EXPECT_FALSE(rig.Drawn("[NO PRESETS]"));
    rig.Call("STATE_Preset");
    rig.Frame();
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
}

// ------------------------------------------------------------------------ the save page

TEST_F(PresetPagesTest, SaveOpensOnTheFirstEmptySlotInItsView)
{
    const struct {
        int firstEmpty, wantOffset;
    } cases[] = {{0, 0}, {7, 0}, {8, 4}, {11, 8}, {12, 8}, {63, 60}};
    for (const auto& c : cases) {
        std::vector<int> named;
        for (int s = 0; s < 64; ++s)
            if (s != c.firstEmpty)
                named.push_back(s);
        Fill(named);
        rig.Call("STATE_Save");
        rig.Frame();
        EXPECT_EQ(G.preset_selection, c.firstEmpty);
        EXPECT_EQ(G.preset_offset, c.wantOffset) << c.firstEmpty;
        EXPECT_EQ(rig.SoftKeys()[0], "ADD PRESET");
        rig.Call("STATE_Save");
        rig.Frame();
    }
    // No empty slot: the last loaded preset.
    std::vector<int> all;
    for (int s = 0; s < 64; ++s)
        all.push_back(s);
    Fill(all);
    G.preset_grid_last = 30;
    rig.Call("STATE_Save");
    rig.Frame();
    EXPECT_EQ(G.preset_selection, 30);
    EXPECT_EQ(rig.SoftKeys()[0], "REPLACE PRESET");
    EXPECT_TRUE(rig.Drawn("PERFORMANCE:"));
    EXPECT_TRUE(rig.Drawn("(64/64)"));
    EXPECT_TRUE(rig.Drawn("2-15"));
}

TEST_F(PresetPagesTest, MoveTargetSkipsTheSelectionsNeighbours)
{
    const struct {
        int S, L, B;
        const char* step;
        int wantL, wantB;
    } cases[] = {
        {20, 19, 0, "N", 21, 0}, {62, 61, 0, "N", 63, 0}, {63, 62, 0, "N", 62, 0}, {20, 25, 0, "N", 25, 1},
        {20, 25, 1, "N", 26, 0}, {20, 63, 1, "N", 63, 1}, {20, 25, -1, "N", 25, 0}, {1, 0, 0, "P", 0, 0},
        {5, 0, 0, "P", 0, -1},   {5, 0, -1, "P", 0, -1},  {20, 21, 0, "P", 19, 0}, {20, 25, 1, "P", 25, 0},
    };
    Fill({});
    for (const auto& c : cases) {
        G.preset_move_mode = 1;
        G.preset_selection = c.S;
        G.preset_move_location = c.L;
        G.preset_move_between = c.B;
        G.preset_offset = c.L / 4 * 4;
        rig.Call(std::string(c.step[0] == 'N' ? "SAVE_NextPreset" : "SAVE_PrevPreset") + " 1");
        rig.Frame();
        EXPECT_EQ(G.preset_move_location, c.wantL) << c.S << " " << c.L << " " << c.B << " " << c.step;
        EXPECT_EQ(G.preset_move_between, c.wantB) << c.S << " " << c.L << " " << c.B << " " << c.step;
    }
    G.preset_move_mode = 0;
}

TEST_F(PresetPagesTest, MoveIntoAGapAndSwap)
{
    Fill({3, 4, 5, 6, 7, 8, 9, 40});
    rig.Call("STATE_Save");
    rig.Frame();
    G.preset_selection = 3;
    rig.Call("SAVE_Move_Preset");
    rig.Frame();
    EXPECT_EQ(G.preset_move_location, 4);
    EXPECT_TRUE(rig.Drawn("FROM"));
    EXPECT_TRUE(rig.Drawn("TO"));
    EXPECT_TRUE(rig.Drawn("SWAP"));  // the confirm key over slot 1: "SWAP PRESET"
    G.preset_move_location = 9;
    G.preset_move_between = 1;
    G.preset_offset = 4;
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("INS >"));
    rig.Call("SAVE_Insert_Preset");  // confirms in move mode
    rig.Frame();
    rig.Main();
    EXPECT_EQ(G.preset_selection, 9);
    EXPECT_EQ(G.preset_move_mode, 0);
    EXPECT_EQ(Names(3, 9), (std::vector<std::string>{"T4", "T5", "T6", "T7", "T8", "T9", "T3"}));

    // A swap with an empty slot leaves the moved slot empty.
    G.preset_selection = 9;
    rig.Call("SAVE_Move_Preset");
    rig.Frame();
    G.preset_move_location = 41;
    G.preset_offset = 40;
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("MOVE"));  // "MOVE HERE"
    rig.Call("SAVE_Move_Preset_Callback");
    rig.Frame();
    rig.Main();
    EXPECT_EQ(P().PresetName(9), "");
    EXPECT_EQ(P().PresetName(41), "T3");

    // Cancel restores the soft keys and moves nothing.
    rig.Call("SAVE_Move_Preset");
    rig.Call("SAVE_Delete_Preset");
    rig.Frame();
    EXPECT_EQ(G.preset_move_mode, 0);
    EXPECT_EQ(P().PresetName(41), "T3");
}

TEST_F(PresetPagesTest, AddAndInsertSaveThroughTheMainThread)
{
    rig.Call("STATE_Save");
    rig.Frame();
    ASSERT_EQ(G.preset_selection, 0);
    rig.Call("SAVE_Add_Preset");  // an empty slot: no question
    rig.Frame();
    EXPECT_EQ(rig.Stack(), std::vector<std::string>{"MAIN"});
    EXPECT_EQ(rig.Shown(), "") << "reported only after the save";
    rig.Main();
    rig.Frame(2);
    EXPECT_EQ(rig.Shown(), "Preset saved");
    const std::string folder = "performances/" + P().name;
    EXPECT_NE(rig.File(folder + "/performance.xml").find("PRESET1"), std::string::npos);
    EXPECT_TRUE(fs::exists(PATHS().onCard(folder + "/PRESET1.xml")));
    rig.Reset();

    // Insert at 10 with 10..13 filled: they move to 11..14, the new preset takes 10.
    Fill({10, 11, 12, 13});
    rig.Call("STATE_Save");
    rig.Frame();
    G.preset_selection = 10;
    rig.Call("SAVE_Insert_Preset");
    rig.Frame();
    EXPECT_EQ(P().PresetName(10), "T10") << "nothing moves before the job";
    rig.Main();
    EXPECT_EQ(Names(11, 14), (std::vector<std::string>{"T10", "T11", "T12", "T13"}));
    EXPECT_EQ(P().PresetName(10).rfind("PRESET", 0), 0u);
    rig.Reset();

    // No empty slot from the selection on: a warning, and nothing moves.
    std::vector<int> tail;
    for (int s = 10; s < 64; ++s)
        tail.push_back(s);
    Fill(tail);
    rig.Call("STATE_Save");
    rig.Frame();
    G.preset_selection = 10;
    rig.Call("SAVE_Insert_Preset");
    rig.Frame(2);
    EXPECT_EQ(rig.Shown(), "No empty presets, free space!");
    EXPECT_EQ(rig.Jobs(), 0u);
    EXPECT_EQ(P().PresetName(10), "T10");

    // A filled slot asks with its number 1..64.
    G.preset_selection = 12;
    rig.Call("SAVE_Add_Preset");
    rig.Frame();
    EXPECT_EQ(rig.Question(), (std::vector<std::string>{"Are you sure you want", "to replace PRESET 13 ?"}));
    G.CloseQuestion();
}

// A preset saved while its object is still being read names the new object, so its thumbnail
// must show it: the save waits (frames going on) until a frame has drawn the object, and is
// taken at the first pass after that frame.
TEST_F(PresetPagesTest, ASaveWaitsUntilTheObjectItNamesIsDrawn)
{
    const std::string set = NM->CurrentNodeSet();
    NM->LoadNodeSet("3D");
    auto* g3d = dynamic_cast<G3DNode*>(NM->GetNode("3D"));
    ASSERT_NE(g3d, nullptr);
    g3d->WaitForObject();
    rig.Main();

    std::mutex m;
    std::condition_variable cv;
    bool reading = false, release = false;
    g3d->objectLoader.beforeRead = [&](const std::string&) {
        std::unique_lock<std::mutex> l(m);
        reading = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::minutes(1), [&] { return release; });
    };
    rig.Call("3D_ShapeNext");
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return reading; });
    }
    const std::string object = g3d->GetFileListCurrentFileShortName(G3DNode::kObjSet);
    rig.Call("STATE_Save");
    rig.Frame();
    rig.Call("SAVE_Add_Preset");
    rig.Frame();
    rig.Main(5);
    EXPECT_EQ(P().PresetName(0), "") << "saved while the object was still read";
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
        cv.notify_all();
    }
    g3d->objectLoader.Wait();

    bool drawnBefore = false;
    for (int pass = 0; pass < 100 && P().PresetName(0).empty(); ++pass) {
        // The pass's jobs run before its frame: the save sees the frames before it.
        drawnBefore = !g3d->ObjectLoadPending();
        rig.Main();
    }
    g3d->objectLoader.beforeRead = nullptr;
    ASSERT_NE(P().PresetName(0), "") << "never saved";
    EXPECT_TRUE(drawnBefore) << "the thumbnail was taken before a frame drew the object";
    const std::shared_ptr<const Preset> rec = P().GetPreset(0);
    ASSERT_TRUE(rec);
    const pugi::xml_node node = rec->XML.doc.find_child_by_attribute("n", "name", "3D");
    EXPECT_STREQ(node.find_child_by_attribute("nf", "i", "2").attribute("n").value(), object.c_str());
    NM->LoadNodeSet(set);
    rig.Main();
}

// ------------------------------------------------------------------------ saves that wait for an object

// Holds the 3D node's object reader before it reads a file, until Release: the object stays
// "loading" for as many passes as a test needs.
class ObjectReadGate {
public:
    explicit ObjectReadGate(G3DNode& node) : node(node)
    {
        node.objectLoader.beforeRead = [this](const std::string& p) {
            std::unique_lock<std::mutex> l(m);
            path = p;
            reading = true;
            cv.notify_all();
            cv.wait(l, [this] { return released; });
        };
    }
    ~ObjectReadGate()
    {
        Release();
        node.objectLoader.Wait();
        node.objectLoader.beforeRead = nullptr;
    }
    // The file the reader holds, once it holds one.
    std::string Reading()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return reading; });
        return path;
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }

private:
    G3DNode& node;
    std::mutex m;
    std::condition_variable cv;
    bool reading = false, released = false;
    std::string path;
};

// The 3D node set with a drawn object; the node set of the test before comes back after.
class WaitingSaveTest : public PresetPagesTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PresetPagesTest::SetUp());
        perf = P().name;
        set = NM->CurrentNodeSet();
        NM->LoadNodeSet("3D");
        g3d = dynamic_cast<G3DNode*>(NM->GetNode("3D"));
        ASSERT_NE(g3d, nullptr);
        g3d->WaitForObject();
        rig.Main();
    }
    void TearDown() override
    {
        if (G.PM->Current()->name != perf)
            OpenPerformance(perf);
        if (g3d) {
            NM->LoadNodeSet("3D");
            g3d->WaitForObject();
        }
        NM->LoadNodeSet(set);
        rig.Main();
        PresetPagesTest::TearDown();
    }
    // Opens a performance as the PERF page does; its clips load in the background, and the
    // program must not end under the loader.
    void OpenPerformance(const std::string& name)
    {
        G.PushProcess([name] { G.LoadPerformanceJob(name); });
        rig.Main();
        if (GLB_CLIP_NODE)
            GLB_CLIP_NODE->WaitForLoad();
    }
    // Steps the 3D node to its next object and holds its read; the object's name.
    std::string StepToAHeldObject(ObjectReadGate& gate)
    {
        rig.Call("3D_ShapeNext");
        gate.Reading();
        return g3d->GetFileListCurrentFileShortName(G3DNode::kObjSet);
    }
    // Save into slot 0 through the SAVE page: its ADD key, and YES when it asks.
    void SaveIntoTheFirstSlot()
    {
        Do("STATE_Save");
        Do("SAVE_BankSelect 0");
        Do("SAVE_Add_Preset");
        if (!rig.Question().empty())
            Do("SAVE_Replace_Preset_Callback");
        rig.Main();  // the save's job
    }
    static bool Queued(const std::string& line)
    {
        for (const GUIMessage& m : G.QueuedMessages())
            for (const std::string& l : m.lines)
                if (l == line)
                    return true;
        return false;
    }
    // Queued or on show.
    static bool Said(const std::string& line)
    {
        GUIMessage shown;
        if (G.ShownMessage(&shown))
            for (const std::string& l : shown.lines)
                if (l == line)
                    return true;
        return Queued(line);
    }
    // Replaces the object file `path` by one whose last face names a missing vertex, runs the
    // passes until its load has failed, and puts the file back.
    void FailTheObject(const std::string& path, ObjectReadGate& gate)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 9/1/1\n";
        gate.Release();
        g3d->objectLoader.Wait();
        for (int pass = 0; pass < 100 && g3d->ObjectLoadPending(); ++pass)
            rig.Main();
        rig.Main();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    }
    // The node set and the object a preset record names.
    static std::pair<std::string, std::string> SetAndObject(const pugi::xml_document& doc)
    {
        const pugi::xml_node node = doc.find_child_by_attribute("n", "name", "3D");
        return {doc.child("l").attribute("name").value(),
                node.find_child_by_attribute("nf", "i", "2").attribute("n").value()};
    }
    std::pair<std::string, std::string> OnCard(const std::string& perfName, const std::string& stem)
    {
        pugi::xml_document doc;
        if (!doc.load_file(PATHS().onCard("performances/" + perfName + "/" + stem + ".xml").c_str()))
            return {};
        return SetAndObject(doc);
    }

    std::string perf, set;
    G3DNode* g3d = nullptr;
};

// Replacing slot 1 while a large object is read, then loading another preset before the
// object shows: slot 1 gets the 3D state of the press (written before the load), not a copy of
// the preset loaded after it.
TEST_F(WaitingSaveTest, APresetLoadedMeanwhileDoesNotChangeWhatTheSaveWrites)
{
    NM->LoadNodeSet(set);
    rig.Main();
    Do("STATE_Save");
    Do("SAVE_BankSelect 0");
    for (int i = 0; i < 5; ++i)
        Do("SAVE_NextPreset 1");
    Do("SAVE_Add_Preset");
    rig.Main();
    const std::string other = P().PresetName(5);
    ASSERT_NE(other, "") << "the other preset";
    ASSERT_EQ(SetAndObject(P().GetPreset(5)->XML.doc).first, set);
    NM->LoadNodeSet("3D");
    rig.Main();
    Fill({0});
    {
        std::lock_guard<std::mutex> lock(P().presetsMtx);
        P().presets[5] = Performance::ReadPresetFile(other, P().Folder() + "/" + other + ".xml");
    }
    G.ClearMessages();

    std::string object;
    {
        ObjectReadGate gate(*g3d);
        object = StepToAHeldObject(gate);
        SaveIntoTheFirstSlot();
        EXPECT_EQ(P().PresetName(0), "T0") << "written before the object showed";
        Do("PRESET_Load 5");
        rig.Main();
        EXPECT_EQ(NM->CurrentNodeSet(), set) << "the other preset is loaded";
    }
    rig.Main(3);
    const std::string saved = P().PresetName(0);
    ASSERT_NE(saved, "T0") << "the save was not written";
    ASSERT_NE(saved, other);
    EXPECT_EQ(SetAndObject(P().GetPreset(0)->XML.doc), std::make_pair(std::string("3D"), object));
    EXPECT_EQ(OnCard(P().name, saved), std::make_pair(std::string("3D"), object));
    EXPECT_EQ(OnCard(P().name, other).first, set) << "the other preset stays as it was";
    EXPECT_TRUE(Queued("Preset saved"));
}

// An insert pressed while the object is read, then another performance opened: the insert's
// shift and the new preset stay in the performance it was pressed in; the other performance,
// with slots of the same names, is not touched.
TEST_F(WaitingSaveTest, AnotherPerformanceOpenedMeanwhileIsNotTouched)
{
    Fill({0, 1, 2, 3});
    const std::string other = G.PM->NewPerformance();
    ASSERT_FALSE(other.empty());
    std::string object;
    {
        ObjectReadGate gate(*g3d);
        object = StepToAHeldObject(gate);
        Do("STATE_Save");
        Do("SAVE_BankSelect 0");
        Do("SAVE_NextPreset 1");
        Do("SAVE_Insert_Preset");
        rig.Main();
        OpenPerformance(other);
        ASSERT_EQ(P().name, other);
        Fill({0, 1, 2, 3});  // the same slot names as the first performance
        rig.Main(3);
    }
    rig.Main(3);
    EXPECT_EQ(Names(0, 4), (std::vector<std::string>{"T0", "T1", "T2", "T3", ""})) << "the other performance";
    EXPECT_FALSE(fs::exists(PATHS().onCard("performances/" + other + "/PRESET1.xml")));

    OpenPerformance(perf);
    ASSERT_EQ(P().name, perf);
    // The index on the card, as the performance reopened it.
    std::vector<std::string> index;
    for (int s = 0; s < 5; ++s)
        index.push_back(P().PresetName(s));
    ASSERT_EQ(index[0], "T0");
    EXPECT_EQ(std::vector<std::string>(index.begin() + 2, index.end()),
              (std::vector<std::string>{"T1", "T2", "T3"}));
    EXPECT_EQ(OnCard(perf, index[1]), std::make_pair(std::string("3D"), object));
}

// An insert pressed while a save waits moves slots: the waiting save is written first, into
// the slot it was pressed on, and moves on with the presets after the insert.
TEST_F(WaitingSaveTest, AnInsertAfterAWaitingSaveMovesTheSavedPresetAlong)
{
    Fill({0, 1, 2, 3});
    std::string object;
    {
        ObjectReadGate gate(*g3d);
        object = StepToAHeldObject(gate);
        Do("STATE_Save");
        Do("SAVE_BankSelect 0");
        for (int i = 0; i < 3; ++i)
            Do("SAVE_NextPreset 1");
        Do("SAVE_Add_Preset");
        Do("SAVE_Replace_Preset_Callback");
        rig.Main();
        ASSERT_EQ(P().PresetName(3), "T3") << "the replace waits for the object";
        G.ClearMessages();
        Do("STATE_Save");
        Do("SAVE_BankSelect 0");
        Do("SAVE_NextPreset 1");
        Do("SAVE_Insert_Preset");
        rig.Main();
    }
    rig.Main(3);
    const std::vector<std::string> names = Names(0, 5);
    EXPECT_EQ(names[0], "T0");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.begin() + 4), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(names[5], "");
    for (const int s : {1, 4}) {
        ASSERT_EQ(names[static_cast<size_t>(s)].rfind("PRESET", 0), 0u) << "slot " << s;
        EXPECT_EQ(OnCard(perf, names[static_cast<size_t>(s)]), std::make_pair(std::string("3D"), object)) << "slot " << s;
    }
    EXPECT_FALSE(Queued("nothing done!"));
}

// A save that waited for an object whose load then fails is refused as a save after a broken
// file is: nothing is written, and the player is told why.
TEST_F(WaitingSaveTest, ASaveWaitingForAnObjectThatFailsIsRefused)
{
    {
        ObjectReadGate gate(*g3d);
        StepToAHeldObject(gate);
        SaveIntoTheFirstSlot();
        G.ClearMessages();
        FailTheObject(gate.Reading(), gate);
    }
    EXPECT_TRUE(Queued("3D Object error")) << "the object failed";
    EXPECT_TRUE(Queued("bad/missing file!"));
    EXPECT_FALSE(Queued("Preset saved"));
    EXPECT_EQ(P().PresetName(0), "");
    rig.Call("3D_ShapeNext");  // a good object again for the tests after
}

// A REPLACE asked while the object loads and confirmed after its load failed: the answer
// refuses as REPLACE would now, and nothing is written.
TEST_F(WaitingSaveTest, AReplaceConfirmedAfterTheObjectFailedIsRefused)
{
    Fill({0});
    {
        ObjectReadGate gate(*g3d);
        StepToAHeldObject(gate);
        Do("STATE_Save");
        Do("SAVE_BankSelect 0");
        Do("SAVE_Add_Preset");
        ASSERT_EQ(rig.Question(), (std::vector<std::string>{"Are you sure you want", "to replace PRESET 1 ?"}));
        FailTheObject(gate.Reading(), gate);
    }
    ASSERT_TRUE(Queued("3D Object error")) << "the object failed";
    ASSERT_FALSE(rig.Question().empty()) << "the question still shows";
    const auto folder = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(P().Folder()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = folder();
    G.ClearMessages();
    rig.Key(4);  // YES
    rig.Frame();
    rig.Main(3);
    EXPECT_TRUE(Said("bad/missing file!"));
    EXPECT_FALSE(Said("Preset saved"));
    EXPECT_EQ(P().PresetName(0), "T0");
    EXPECT_EQ(folder(), before) << "a preset file was written";
    rig.Call("3D_ShapeNext");  // a good object again for the tests after
}

// Two ADDs by the panel's keys while the first save waits for its object: the page shows the
// first one's slot taken, with the thumbnail of the press, and opens on the next empty slot;
// both presets are written, as the same keys with nothing loading save 1-1 and 1-2.
TEST_F(WaitingSaveTest, ASecondAddWhileTheFirstWaitsMakesASecondPreset)
{
    std::string object;
    {
        ObjectReadGate gate(*g3d);
        object = StepToAHeldObject(gate);
        rig.Key(19);  // SAVE
        ASSERT_EQ(G.preset_selection, 0);
        rig.Key(3);  // ADD PRESET
        rig.Frame();
        rig.Main();
        ASSERT_EQ(P().PresetName(0), "") << "the save waits for the object";
        rig.Key(19);
        rig.Frame();
        EXPECT_EQ(G.preset_selection, 1) << "the waiting save's slot is taken";
        EXPECT_EQ(rig.SoftKeys()[0], "ADD PRESET");
        EXPECT_TRUE(rig.Drawn("(1/64)"));
        EXPECT_NE(rig.Panel(12 + 24, 57 + 24) & 0xFFFFFFu, 0x404040u) << "slot 1-1 drawn empty";
        rig.Turn(-1);
        rig.Frame();
        EXPECT_EQ(rig.SoftKeys()[0], "REPLACE PRESET");
        rig.Turn(1);
        rig.Frame();
        rig.Key(3);  // ADD PRESET
        rig.Frame();
        rig.Main();
    }
    for (int pass = 0; pass < 100 && (P().PresetName(0).empty() || P().PresetName(1).empty()); ++pass)
        rig.Main();
    const std::vector<std::string> names = Names(0, 2);
    ASSERT_NE(names[0], "");
    ASSERT_NE(names[1], "");
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[2], "");
    for (const std::string& stem : {names[0], names[1]})
        EXPECT_EQ(OnCard(perf, stem), std::make_pair(std::string("3D"), object)) << stem;
    EXPECT_FALSE(Said("nothing done!"));
}

// A question asked on a slot a waiting save goes to (drawn taken, with the thumbnail of its
// press) is about what that save leaves there: the answer acts on it, whether the save was
// written before the answer's job or after, and never says "nothing done". The slot is that of
// a waiting ADD (empty until written) or of a waiting REPLACE whose preset gets another file
// name (its "T5" becomes the first free PRESET stem). A REPLACE saves the state of its YES (the
// object stepped on while the question showed); LEAVE BLANK empties the slot, SHIFT LEFT closes
// the gap, and the file the waiting save wrote goes: the card keeps the answer's preset only. A
// slot another edit changed after the save was written is no longer the one asked about: the
// answer does nothing and says so.
TEST_F(WaitingSaveTest, AQuestionOnAWaitingSavesSlotActsOnWhatThatSaveLeaves)
{
    enum class Waiting { Add, Replace };
    enum class Answer { Replace, LeaveBlank, ShiftLeft };
    enum class When {
        KeyWhileItWaits,  // the key goes down while it waits; that main pass writes it before the answer's job
        AfterItWasWritten,
        JobWhileItWaits,  // the answer's job runs before the save is written (this order worked before)
        AfterAnotherEdit,  // written, then the PRESET grid's SHIFT LEFT on the slot: refused
    };
    struct Case {
        const char* name;
        Waiting waiting;
        Answer answer;
        When when;
    } cases[] = {
        {"REPLACE, key while an ADD waits", Waiting::Add, Answer::Replace, When::KeyWhileItWaits},
        {"REPLACE after an ADD was written", Waiting::Add, Answer::Replace, When::AfterItWasWritten},
        {"REPLACE, job while an ADD waits", Waiting::Add, Answer::Replace, When::JobWhileItWaits},
        {"LEAVE BLANK, key while an ADD waits", Waiting::Add, Answer::LeaveBlank, When::KeyWhileItWaits},
        {"LEAVE BLANK after an ADD was written", Waiting::Add, Answer::LeaveBlank, When::AfterItWasWritten},
        {"REPLACE, key while a REPLACE waits", Waiting::Replace, Answer::Replace, When::KeyWhileItWaits},
        {"REPLACE after a REPLACE was written", Waiting::Replace, Answer::Replace, When::AfterItWasWritten},
        {"SHIFT LEFT, key while a REPLACE waits", Waiting::Replace, Answer::ShiftLeft, When::KeyWhileItWaits},
        {"SHIFT LEFT after a REPLACE was written", Waiting::Replace, Answer::ShiftLeft, When::AfterItWasWritten},
        {"SHIFT LEFT, job while a REPLACE waits", Waiting::Replace, Answer::ShiftLeft, When::JobWhileItWaits},
        {"REPLACE after an ADD was written and moved", Waiting::Add, Answer::Replace, When::AfterAnotherEdit},
        {"LEAVE BLANK after a REPLACE was written and moved", Waiting::Replace, Answer::LeaveBlank,
         When::AfterAnotherEdit},
    };
    constexpr int kSlot = 5;  // "PRESET 6", "1-6"
    const auto saveKeyOn = [this](int slot) {
        // The SAVE page opens on the first empty slot, 7 here; the encoder steps back.
        rig.Key(19);  // SAVE
        while (G.preset_selection > slot) {
            rig.Turn(-1);
            rig.Frame();
        }
        ASSERT_EQ(G.preset_selection, slot);
    };
    const auto settle = [this] {
        g3d->objectLoader.Wait();
        for (int pass = 0; pass < 100 && (g3d->ObjectLoadPending() || !G.PM->saves.Empty()); ++pass)
            rig.Main();
    };
    const auto files = [this] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(P().Folder()))
            names.insert(e.path().filename().string());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.waiting == Waiting::Add)
            Fill({0, 1, 2, 3, 4, 6});
        else
            Fill({0, 1, 2, 3, 4, kSlot, 6});
        const std::string pressed = P().PresetName(kSlot);
        std::set<std::string> card = files();
        G.ClearMessages();
        ObjectReadGate gate(*g3d);
        StepToAHeldObject(gate);

        // The save that waits for the object, by the commands the SAVE page's keys run.
        Do("STATE_Save");
        while (G.preset_selection > kSlot)
            Do("SAVE_PrevPreset 1");
        Do("SAVE_Add_Preset");
        if (c.waiting == Waiting::Replace)
            Do("SAVE_Replace_Preset_Callback");
        rig.Main();
        ASSERT_EQ(P().PresetName(kSlot), pressed) << "the save waits for the object";
        ASSERT_EQ(G.PM->saves.Count(), 1u);

        // The question on its slot, drawn taken; the object steps on while it shows.
        ASSERT_NO_FATAL_FAILURE(saveKeyOn(kSlot));
        ASSERT_EQ(rig.SoftKeys()[0], "REPLACE PRESET");
        int answerKey = 4;  // YES, LEAVE BLANK
        if (c.answer == Answer::Replace) {
            rig.Key(3);
            rig.Frame();
            ASSERT_EQ(rig.Question(), (std::vector<std::string>{"Are you sure you want", "to replace PRESET 6 ?"}));
        } else {
            rig.Key(8);  // DELETE
            rig.Frame();
            ASSERT_EQ(rig.Question(), std::vector<std::string>{"Delete PRESET 1-6 and ?"});
            if (c.answer == Answer::ShiftLeft)
                answerKey = 8;
        }
        rig.Call("3D_ShapeNext");
        const std::string confirmed = g3d->GetFileListCurrentFileShortName(G3DNode::kObjSet);

        std::string left;  // what the waiting save left in the slot
        switch (c.when) {
            case When::KeyWhileItWaits:
                gate.Release();
                g3d->objectLoader.Wait();
                for (int pass = 0; pass < 100 && g3d->ObjectLoadPending(); ++pass)
                    rig.Main();
                ASSERT_FALSE(g3d->ObjectLoadPending());
                ASSERT_EQ(P().PresetName(kSlot), pressed) << "written before the key";
                rig.KeyHold(answerKey, true);
                left = P().PresetName(kSlot);
                ASSERT_NE(left, pressed) << "not written in the key's pass";
                ASSERT_FALSE(rig.Question().empty()) << "answered before the save was written";
                rig.KeyHold(answerKey, false);
                break;
            case When::AfterItWasWritten:
            case When::AfterAnotherEdit:
                gate.Release();
                settle();
                left = P().PresetName(kSlot);
                ASSERT_NE(left, pressed) << "never written";
                ASSERT_FALSE(rig.Question().empty());
                if (c.when == When::AfterAnotherEdit) {
                    G.QueueSlotDelete(kSlot, left, 1);  // as the grid's answer queues it
                    rig.Main();
                    ASSERT_EQ(Names(kSlot, kSlot + 1), (std::vector<std::string>{"T6", ""}));
                }
                rig.Key(answerKey);
                break;
            case When::JobWhileItWaits:
                rig.Key(answerKey);
                rig.Frame();
                rig.Main();
                if (c.answer == Answer::Replace) {
                    ASSERT_EQ(P().PresetName(kSlot), pressed) << "the save still waits";
                }
                break;
        }
        rig.Frame();
        rig.Main();
        gate.Release();
        settle();
        ASSERT_TRUE(G.PM->saves.Empty());
        ASSERT_TRUE(rig.Question().empty());

        const std::string now = P().PresetName(kSlot);
        if (c.when == When::AfterAnotherEdit) {
            EXPECT_TRUE(Said("nothing done!"));
            EXPECT_EQ(Names(kSlot, kSlot + 1), (std::vector<std::string>{"T6", ""}));
            EXPECT_EQ(files(), card);
            continue;
        }
        EXPECT_FALSE(Said("nothing done!"));
        if (c.answer == Answer::Replace) {
            ASSERT_NE(now, "");
            ASSERT_NE(now, pressed);
            EXPECT_EQ(SetAndObject(P().GetPreset(kSlot)->XML.doc), std::make_pair(std::string("3D"), confirmed));
            EXPECT_EQ(OnCard(perf, now), std::make_pair(std::string("3D"), confirmed));
            EXPECT_TRUE(Said("Preset saved"));
            card.insert(now + ".xml");
        } else if (c.answer == Answer::LeaveBlank) {
            EXPECT_EQ(Names(kSlot, kSlot + 1), (std::vector<std::string>{"", "T6"}));
        } else {
            EXPECT_EQ(Names(kSlot, kSlot + 1), (std::vector<std::string>{"T6", ""}));
        }
        EXPECT_EQ(files(), card) << "the waiting save's file " << left << " stays, or the answer wrote none";
    }
}

}  // namespace
