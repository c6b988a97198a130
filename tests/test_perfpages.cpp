// The PERF page through the menu rig: the catalogue window, the selection, the soft keys, the
// questions and the main-thread jobs that load, copy settings into and delete performances.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/EventSystem.h"
#include "nodes/ClipNode.h"
#include "platform/Paths.h"
#include "presets/PerformanceFolders.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

// Runs the PERF page against real folders below the card's performances folder. A test makes
// folders, rescans so the catalogue knows them, opens the page and sends commands. A frame carries
// out the calls, and file work queued for the main thread waits for rig.Main. Each folder or link
// a test adds must be listed in made, because TearDown removes what is named there and then
// rescans, so the next test finds the original catalogue with PERF001 loaded.
class PerfPagesTest : public MenuPageTest {
protected:
    // Make adds its names here; tests that create a copy or a link on their own add the name
    // themselves.
    std::vector<std::string> made;
    void SetUp() override
    {
        // A fatal failure inside the base SetUp returns from that function alone; the wrapper
        // stops this one too.
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        ASSERT_EQ(G.LoadedPerformance(), "PERF001");
    }
    void TearDown() override
    {
        // remove_all accepts a name that is already gone, such as a performance the test deleted,
        // and removes a link without touching its target.
        for (const std::string& name : made)
            fs::remove_all(Perf(name));
        // Comes after the removal, so the catalogue lists no folder that is gone.
        G.PM->ScanPerformances();
        rig.Reset();
    }
    static std::string Perf(const std::string& name) { return PATHS().onCard("performances/" + name); }
    // A performance folder with the given files (relative paths, each holding its own path).
    void Make(const std::string& name, const std::vector<std::string>& files = {})
    {
        fs::create_directories(Perf(name));
        for (const std::string& f : files) {
            // ofstream creates no directories, so the parents must exist first.
            fs::create_directories(fs::path(Perf(name) + "/" + f).parent_path());
            // The file's own relative path as content lets a comparison notice a file that was
            // copied to the wrong place.
            std::ofstream(Perf(name) + "/" + f) << f;
        }
        made.push_back(name);
    }
    // Every file below `folder`, relative, with its content.
    static std::map<std::string, std::string> Tree(const std::string& folder)
    {
        std::map<std::string, std::string> out;
        // The directory iterator would throw on a missing folder; an empty map stands for one.
        if (!fs::exists(folder))
            return out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) {
                std::ifstream in(e.path());
                // Relative keys let the trees of two different folders be compared directly.
                out[fs::relative(e.path(), folder).string()] =
                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        return out;
    }
    void Open()
    {
        rig.Call("STATE_Perf");
        rig.Frame();
    }
};

TEST_F(PerfPagesTest, OpensWithTheLoadedPerformanceInItsWindow)
{
    // The window holds ten rows. The loaded entry opens on the top row, but not past total - 10:
    // with 12 names before it the offset is 12 of 30, yet 5 of 15. With 9 before it, it still fits
    // at offset 0.
    const struct {
        int before, total, wantOffset;
    } cases[] = {{12, 30, 12}, {12, 15, 5}, {9, 30, 0}};
    for (const auto& c : cases) {
        for (int i = 0; i < c.before; ++i)
            Make("PERF000" + std::to_string(10 + i));  // names before PERF001
        for (int i = 0; i < c.total - c.before - 2; ++i)
            Make("PERF9" + std::to_string(10 + i));    // after PERF002
        G.PM->ScanPerformances();
        ASSERT_EQ(G.PerfCatalogue().size(), static_cast<size_t>(c.total));
        Open();
        EXPECT_EQ(G.performance_selection, c.before);
        EXPECT_EQ(G.performance_offset, c.wantOffset) << c.before << " of " << c.total;
        EXPECT_TRUE(rig.Drawn("PERF001"));
        EXPECT_EQ(rig.SoftKeys()[0], "SAVE PERF");
        EXPECT_EQ(rig.SoftKeys()[2], "") << "copy is not drawn on the loaded entry";
        rig.Call("STATE_Perf");
        rig.Frame();
        // Removes this case's folders, so the next one counts its total from two entries again.
        TearDown();
        made.clear();
    }
}

TEST_F(PerfPagesTest, SelectionMovesByTheCount)
{
    for (int i = 0; i < 7; ++i)
        Make("PERF9" + std::to_string(10 + i));
    G.PM->ScanPerformances();  // 9 entries
    Open();
    // Nine entries give indexes 0 to 8: 7 + 3 is held at 8 and 2 - 5 at 0. A positive count sent
    // to PERF_Prev moves nothing.
    const struct {
        int from;
        const char* call;
        int want;
    } cases[] = {{7, "PERF_Next 3", 8}, {8, "PERF_Next 1", 8}, {2, "PERF_Prev -5", 0}, {4, "PERF_Prev 2", 4}};
    for (const auto& c : cases) {
        G.performance_selection = c.from;
        G.performance_offset = 0;
        rig.Call(c.call);
        rig.Frame();
        EXPECT_EQ(G.performance_selection, c.want) << c.call << " from " << c.from;
    }
    EXPECT_EQ(G.performance_offset, 0);
    // The last case leaves entry 4 selected, which is not the loaded one, so loading and copying
    // are offered.
    EXPECT_EQ(rig.SoftKeys()[0], "LOAD PERF");
    EXPECT_EQ(rig.SoftKeys()[2], "COPY");
}

TEST_F(PerfPagesTest, DeleteRemovesExactlyTheConfirmedFolder)
{
    // The question counts three clips because d.MOV with its upper-case ending is left out, though
    // it is deleted with the rest.
    Make("PERF901", {"clips/a.mov", "clips/b.mov", "clips/c.mov", "clips/d.MOV", "text/t.txt", "images/i.png"});
    Make("PERF902", {"config/keep.xml"});
    Make("PERF903");  // an outside folder reached through a link inside PERF901
    std::ofstream(Perf("PERF903") + "/precious.txt") << "x";
    // Deletion has to drop the link and leave what it points to; precious.txt shows whether it
    // did.
    fs::create_directory_symlink(Perf("PERF903"), Perf("PERF901") + "/link");
    G.PM->ScanPerformances();
    Open();
    G.performance_selection = 2;  // PERF001, PERF002, PERF901
    rig.Call("PERF_Delete");
    rig.Frame();
    EXPECT_EQ(rig.Question(), (std::vector<std::string>{"Are you sure you want", "to delete PERF901?",
                                                        "All clips(3) text(1)", "fonts(0) images(1)",
                                                        "files in perf will be deleted!"}));
    // The selection is now PERF902, so deletion must use the name the question was asked about,
    // not the current row.
    rig.Call("PERF_Next 1");  // the encoder moves the list under the question
    rig.Call("PERF_Delete_CB");
    rig.Frame();
    // The folder is removed by the main-thread job, not by the answer itself.
    rig.Main();
    EXPECT_FALSE(fs::exists(Perf("PERF901")));
    EXPECT_TRUE(fs::exists(Perf("PERF902") + "/config/keep.xml"));
    EXPECT_TRUE(fs::exists(Perf("PERF903") + "/precious.txt")) << "a link is removed as a link";
    EXPECT_EQ(G.PerfCatalogue(), (std::vector<std::string>{"PERF001", "PERF002", "PERF902", "PERF903"}));

    // The loaded performance and names leaving the folder are refused.
    std::string error;
    EXPECT_FALSE(PerformanceFolders::Remove(G.PM->Current()->path, "PERF001", "PERF001", error));
    // None of these is the plain name of a folder directly inside performances: they are empty,
    // point at the folder or above it, climb out and back, or reach deeper.
    for (const char* bad : {"", ".", "..", "../performances", "PERF902/config"})
        EXPECT_FALSE(PerformanceFolders::Remove(G.PM->Current()->path, bad, "PERF001", error)) << bad;
    // A second name for the loaded folder: comparing names alone would let it through.
    fs::create_directory_symlink(Perf("PERF001"), Perf("PERF904"));
    made.push_back("PERF904");
    EXPECT_FALSE(PerformanceFolders::Remove(G.PM->Current()->path, "PERF904", "PERF001", error));
    EXPECT_TRUE(fs::exists(Perf("PERF001") + "/performance.xml"));
}

TEST_F(PerfPagesTest, CopyReplacesTheLoadedConfigAndReloads)
{
    // Covers a plain file, one in a subfolder and a dot entry, which is not to be copied.
    Make("PERF901", {"config/user_eventmap.xml.none", "config/sub/notes.txt", "config/.hidden"});
    const std::string dest = Perf("PERF001") + "/config";
    fs::create_directories(dest);
    std::ofstream(dest + "/.keep") << "mine";
    // Has no counterpart in the source, so it must be gone after the copy.
    std::ofstream(dest + "/old.txt") << "old";
    const auto before = Tree(dest);
    G.PM->ScanPerformances();
    Open();
    G.performance_selection = 2;
    rig.Call("PERF_CopySettings");
    rig.Frame();
    ASSERT_EQ(rig.Question().size(), 5u);
    EXPECT_EQ(rig.Question()[1], "to copy settings from PERF901");
    EXPECT_EQ(rig.Question()[2], "into loaded PERF001?");
    // Moves the selection from PERF901 to PERF001 under the question; the source asked about must
    // still be used.
    rig.Call("PERF_Prev -2");
    rig.Call("PERF_CopySettings_CB");
    rig.Frame();
    rig.Main();  // the copy
    auto after = Tree(dest);
    EXPECT_EQ(after[".keep"], "mine") << "dot entries stay";
    // With the two dot entries taken out, equal trees prove both that the rest was copied and that
    // old.txt went.
    after.erase(".keep");
    auto source = Tree(Perf("PERF901") + "/config");
    source.erase(".hidden");
    EXPECT_EQ(after, source);
    EXPECT_EQ(rig.Jobs(), 1u) << "the reload follows";
    // The copy queued the reload as a job of its own, so a second pass is needed.
    rig.Main();
    EXPECT_EQ(G.LoadedPerformance(), "PERF001");
    (void)before;
}

TEST_F(PerfPagesTest, LoadSequenceSetsTheClipSystem)
{
    ClipNode* clip = GLB_CLIP_NODE;
    ASSERT_NE(clip, nullptr);
    // Half the width and height leaves room for four times the frames: 640 x 480 x 400 and 320 x
    // 240 x 1600 are the same number of pixels.
    const struct {
        bool on;
        const char* size;
        int w, h, frames;
    } cases[] = {{true, "480", 640, 480, 400}, {true, "240", 320, 240, 1600}};
    for (const auto& c : cases) {
        EVENTS.SetSettingBool("CLIPSON", c.on);
        EVENTS.SetSettingList("CLIPSIZE", c.size);
        G.LoadPerformanceJob("PERF001", 0);
        // The clip store is filled on another thread, so its fields are read after the wait.
        clip->WaitForLoad();
        EXPECT_EQ(clip->store.width, c.w) << c.size;
        EXPECT_EQ(clip->store.height, c.h) << c.size;
        EXPECT_EQ(clip->store.adjustedMaxFrames, c.frames) << c.size;
    }
    // With clips off, the load must leave no store and an empty clip list.
    EVENTS.SetSettingBool("CLIPSON", false);
    G.LoadPerformanceJob("PERF001", 0);
    EXPECT_EQ(clip->store.state.load(), NONE);
    EXPECT_EQ(clip->FileSet(0)->fileList.size(), 0u);
    // Loads once more with clips on at 240, so later tests do not inherit a clip node without a
    // store.
    EVENTS.SetSettingBool("CLIPSON", true);
    EVENTS.SetSettingList("CLIPSIZE", "240");
    G.LoadPerformanceJob("PERF001", 0);
    clip->WaitForLoad();
}

// Loading another performance from the panel: soft key 1 (LOAD PERF), then YES on soft key 2.
// The wait message shows at once, ahead of messages still queued; the start preset fades in;
// a clip loader whose thread has not started yet refuses the load like a running one.
TEST_F(PerfPagesTest, LoadFromThePanelShowsTheWaitAtOnceAndFadesIn)
{
    // A full copy, so PERF950 has what a load needs.
    fs::copy(Perf("PERF001"), Perf("PERF950"), fs::copy_options::recursive);
    made.push_back("PERF950");
    G.PM->ScanPerformances();
    EVENTS.SetSettingBool("FADEP", true);
    EVENTS.SetSettingInt("FADE", 25);
    EVENTS.SetSettingBool("AUTOLOAD", true);
    EVENTS.SetSettingInt("AUTOINDEX", 1);
    rig.Key(20);  // PERF
    rig.Frame();
    // Two detents from PERF001 pass PERF002 and reach PERF950.
    rig.Turn(2);
    rig.Frame();
    ASSERT_EQ(G.SelectedPerformance(), "PERF950");
    ASSERT_EQ(rig.SoftKeys()[0], "LOAD PERF");

    ClipNode* clip = GLB_CLIP_NODE;
    ASSERT_NE(clip, nullptr);
    EVENTS.SetSettingBool("CLIPSON", true);
    // Kept so the real state can return after INIT has stood in for a loader that has not started.
    const int state = clip->store.state.load();
    clip->store.state = INIT;
    rig.Key(3);
    rig.Frame();
    EXPECT_EQ(rig.Shown(), "Not while CLIPS loading!");
    EXPECT_TRUE(rig.Question().empty());
    clip->store.state = state;
    // The refusal would otherwise still be on show when the load's own message is checked.
    G.ClearMessages();

    rig.Key(3);
    rig.Frame();
    ASSERT_EQ(rig.Question().size(), 2u);
    EXPECT_EQ(rig.Question()[1], "to load PERF950?");
    // Waits in the queue so the test can tell whether the wait message overtakes it.
    G.QueueMessage({"queued before"}, "info");
    // What is on show when the load starts: the answer to YES runs on the display thread and
    // queues the load behind this probe, so the probe sees the screen the load runs under.
    rig.KeyHold(4, true);  // YES
    std::vector<std::string> onShow;
    // Pushed between pressing and releasing the key, since the release gives the answer. It writes
    // to onShow by reference, so it has to run while the test is still in scope.
    G.PushProcess([&onShow] {
        std::chrono::system_clock::time_point until;
        G.CurrentMessage(onShow, until);
    });
    rig.KeyHold(4, false);  // the answer, then the load
    // No job left means both the probe and the load have run, so onShow is filled.
    ASSERT_EQ(rig.Jobs(), 0u);
    EXPECT_EQ(onShow, std::vector<std::string>{"Performance loading!"}) << "shown at once, ahead of the queue";
    EXPECT_EQ(G.LoadedPerformance(), "PERF950");
    // Fetched after the load, so it is the new performance and not the one that was replaced.
    const std::shared_ptr<Performance> P = G.PM->Current();
    EXPECT_EQ(P->fadeDir.load(), 1) << "the start preset fades";
    EXPECT_EQ(P->fadeP.load(), 0);
    // PERF001 has to be loaded again, as SetUp insists on it; autoload goes off first so no start
    // preset comes with it.
    EVENTS.SetSettingBool("AUTOLOAD", false);
    G.LoadPerformanceJob("PERF001", 0);
    clip->WaitForLoad();
}

TEST_F(PerfPagesTest, UnsavedPartsAreListed)
{
    const std::shared_ptr<Performance> P = G.PM->Current();
    P->SetChanged(PerfMacros);
    P->SetChanged(PerfFilter);
    // With the filter turned off, its mark is set but must not be listed.
    EVENTS.SetSettingBool("FILTER", false);
    Open();
    EXPECT_TRUE(rig.Drawn("UNSAVED PERF:"));
    EXPECT_TRUE(rig.Drawn("MACROS"));
    EXPECT_FALSE(rig.Drawn("FILTER"));
    EXPECT_FALSE(rig.Drawn("MOD MATRIX"));
    // The heading goes away once no listed part is marked any more.
    P->ClearChanged(PerfMacros);
    P->ClearChanged(PerfFilter);
    rig.Frame();
    EXPECT_FALSE(rig.Drawn("UNSAVED PERF:"));
}

}  // namespace
