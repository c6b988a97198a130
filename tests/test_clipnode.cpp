// The clip node on a small installation with a folder of test clips: what texture 0 shows
// frame after frame (flat colours name the frames), the node's functions, the selection at the
// end of a load, the settings change while a load runs, and the loader running against render
// passes, display reads and a settings change (a ThreadSanitizer target).
#include "nodes/ClipNode.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "platform/Log.h"
#include "support/ClipFiles.h"
#include "support/GraphFixture.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const kSettings = R"(<?xml version="1.0"?>
<section name="Clips">
	<item name="CLIPSON" desc="Video Clips" type="BOOL" default="1" command="CLIPS_SystemChanged"/>
	<item name="CLIPSIZE" desc="Clip Size" type="LIST" default="240" command="CLIPS_SystemChanged">240,480</item>
	<item name="MAXCLIPLEN" desc="Max" type="INT" min="0" max="1600" default="0"/>
	<item name="CLIPSKIP" desc="Skip" type="INT" min="1" max="8" default="1"/>
</section>
)";

const char* const kLayouts = R"(<l name="CLIPS">
	<nc f="CLIP" t="OUT">0</nc>
	<nc f="OUT" t="RENDER">0</nc>
</l>
)";

class ClipNodeTest : public GraphTest {
protected:
    ClipNode* clip = nullptr;

    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped())
            return;
        const std::string settings = inst.dir.Write("base/config/system_settings.xml", kSettings);
        ASSERT_TRUE(EVENTS.LoadSystemSettings(settings));
        // The clip set reads the installation's clips folder.
        const std::string ref = inst.Base("config/file_reference.xml");
        std::string text = ReadBytes(ref);
        text = std::regex_replace(text, std::regex("<f name=\"CLIP\" ID=\"0\"[^>]*/>"),
                                  "<f name=\"CLIP\" ID=\"0\" location=\"[BASE]/clips\" ext=\"mov\" desc=\"CLIP\"/>");
        text += "<f type=\"user_settings\" location=\"[SDCARD]/config/user_settings.xml\"/>\n";
        inst.dir.Write("base/config/file_reference.xml", text);
        inst.fm.LoadFileConfig("[BASE]/config/file_reference.xml");
        fs::create_directories(inst.Base("clips"));
    }

    void TearDown() override
    {
        if (clip)
            clip->StopLoading();
        GraphTest::TearDown();
    }

    void Add(const std::string& testClip, const std::string& name)
    {
        fs::copy_file(TestClip(testClip), inst.Base("clips/" + name + ".mov"), fs::copy_options::overwrite_existing);
    }

    // Builds the graph and loads the clips as start-up does; waits for the load.
    void Start()
    {
        Build(kLayouts);
        clip = dynamic_cast<ClipNode*>(nm->GetNode("CLIP"));
        ASSERT_NE(clip, nullptr);
        clip->ReloadClips();
        clip->WaitForLoad();
        ASSERT_TRUE(clip->store.Loaded());
    }

    void Run(const std::string& command) { EVENTS.RunCommand(command); }

    // Renders the node once and names the frame texture 0 shows (-1: black, -2: other).
    int Frame()
    {
        clip->ResetRenderedFlag();
        clip->Render();
        const int w = clip->texture[0].width, h = clip->texture[0].height;
        const std::vector<uint8_t> rgba = ReadTextureRGBA(clip->texture[0].id, w, h);
        const RGBA mid = PixelAt(rgba, w, w / 2, h / 2);
        if (mid[0] < 8 && mid[1] < 8 && mid[2] < 8)
            return -1;
        const uint8_t rgb[3] = {mid[0], mid[1], mid[2]};
        const int n = FlatFrameNumber(rgb);
        return n < 0 ? -2 : n;
    }
    std::vector<int> Frames(int count)
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(Frame());
        return out;
    }
    void FreeRunning(int mode, float control)
    {
        Run("ISET_CLIP_0 " + std::to_string(mode));
        Run("ISET_CLIP_5 1");  // "Manual Step" "Off"
        Run("FSET_CLIP_0 " + std::to_string(control));
    }
};

TEST_F(ClipNodeTest, PlayModesShowTheseFrames)
{
    Add("flat10.mov", "a");
    Start();
    EXPECT_EQ(clip->store.clipCount.load(), 1);
    EXPECT_EQ(clip->texture[0].width, 320);
    FreeRunning(kPlayForward, 0.5f);
    EXPECT_EQ(Frames(21), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 0, 0}));
    EXPECT_EQ(clip->shownFrames.load(), 10);

    // "Pos": the first frame at 0, the last at 1; holding reverse inverts it.
    FreeRunning(kPosition, 0.0f);
    Frames(2);
    EXPECT_EQ(Frame(), 0);
    Run("FSET_CLIP_0 1");
    Frames(1);
    EXPECT_EQ(Frame(), 9);
    Run("CLIP_RevDir 1");
    Frames(1);
    EXPECT_EQ(Frame(), 0);
    Run("CLIP_RevDir 0");
    Frames(1);
    EXPECT_EQ(Frame(), 9);
}

TEST_F(ClipNodeTest, PingPongOnThreeFrames)
{
    EVENTS.SetSettingInt("MAXCLIPLEN", 3);
    Add("flat10.mov", "a");
    Start();
    ASSERT_EQ(clip->store.FramesOf(0), 3);
    FreeRunning(kPlayPingPong, 1.0f);
    EXPECT_EQ(Frames(10), (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2, 2}));
    EVENTS.SetSettingInt("MAXCLIPLEN", 0);
}

TEST_F(ClipNodeTest, RandomSegmentsAndRandomPositions)
{
    Add("flat100.mov", "a");
    Start();
    FreeRunning(kRandomSegments, 1.0f);
    Run("ISET_CLIP_2 2");  // "Rand Segments" "4"
    const std::vector<int> shown = Frames(150);
    int jumps = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] != shown[i - 1] + 1) {
            ++jumps;
            EXPECT_TRUE(shown[i] == 0 || shown[i] == 25 || shown[i] == 50 || shown[i] == 75) << shown[i];
        }
    }
    EXPECT_GT(jumps, 2);

    // "_RandP" unquantized on a clip of 37 frames.
    EVENTS.SetSettingInt("MAXCLIPLEN", 37);
    clip->ReloadClips();
    clip->WaitForLoad();
    ASSERT_EQ(clip->store.FramesOf(0), 37);
    FreeRunning(kPosition, 0.0f);  // "Pos" ignores _RandP
    Frames(2);
    Run("CLIP_RandP");
    EXPECT_EQ(Frame(), 0);
    Run("ISET_CLIP_0 " + std::to_string(kPlayForward));
    Run("FSET_CLIP_0 0");
    Run("ISET_CLIP_3 1");  // "Rand Pos Quantized" "Off"
    std::set<int> seen;
    for (int i = 0; i < 60; ++i) {
        Run("CLIP_RandP");
        const int f = Frame();
        ASSERT_GE(f, 0);
        ASSERT_LE(f, 36);
        seen.insert(f);
    }
    EXPECT_GT(seen.size(), 10u);
    EVENTS.SetSettingInt("MAXCLIPLEN", 0);
}

TEST_F(ClipNodeTest, LoadPlaysAClipByNumber)
{
    Add("flat10.mov", "a");
    Add("flat100.mov", "b");
    Add("flat150.mov", "c");
    Start();
    ASSERT_EQ(clip->store.clipCount.load(), 3);
    FreeRunning(kPosition, 1.0f);
    Frames(2);
    EXPECT_EQ(Frame(), 9);
    for (const char* bad : {"CLIP_Load 20", "CLIP_Load 3", "CLIP_Load x", "CLIP_Load -1", "CLIP_Load 1x"}) {
        Run(bad);
        EXPECT_EQ(clip->currentClip.load(), 0) << bad;
    }
    Run("CLIP_Load 2");
    Frames(1);
    EXPECT_EQ(Frame(), 49);  // frame 149 of the third clip
    EXPECT_EQ(clip->shownFrames.load(), 150);
    EXPECT_EQ(clip->FileSet(0)->GetCurrentName("CLIP"), "c");
    Run("CLIP_Previous");
    Frames(1);
    EXPECT_EQ(Frame(), 99);
    EXPECT_EQ(clip->FileSet(0)->GetCurrentName("CLIP"), "b");
}

TEST_F(ClipNodeTest, OneShotIsBlackAfterItsRunWithClearClipOn)
{
    EVENTS.SetSettingInt("MAXCLIPLEN", 3);
    Add("flat10.mov", "a");
    Start();
    FreeRunning(kOneForward, 1.0f);
    EXPECT_EQ(Frame(), -1);
    Run("CLIP_Trigger");
    EXPECT_EQ(Frames(5), (std::vector<int>{0, 1, 2, -1, -1}));
    // "Off": the last frame of the run stays.
    Run("ISET_CLIP_1 1");
    Run("CLIP_Trigger");
    EXPECT_EQ(Frames(5), (std::vector<int>{0, 1, 2, 2, 2}));
    EVENTS.SetSettingInt("MAXCLIPLEN", 0);
}

TEST_F(ClipNodeTest, ManualStepMovesOneFramePerStep)
{
    Add("flat10.mov", "a");
    Start();
    Run("ISET_CLIP_0 0");
    Run("ISET_CLIP_5 0");  // "Manual Step" "On"
    Run("FSET_CLIP_0 0.1");
    EXPECT_EQ(Frames(3), (std::vector<int>{0, 0, 0}));
    Run("CLIP_Step");
    EXPECT_EQ(Frames(3), (std::vector<int>{0, 1, 1}));
}

// A load that waits inside its second clip until the test lets it go on.
class HeldLoad {
public:
    explicit HeldLoad(ClipStore& s) : store(s)
    {
        store.maxClipLen = [this] {
            std::unique_lock<std::mutex> lock(m);
            if (store.clipCount.load() == 1) {
                reached = true;
                cv.notify_all();
                cv.wait(lock, [this] { return released; });
            }
            return 0;
        };
    }
    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return reached; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }

private:
    ClipStore& store;
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    bool released = false;
};

TEST_F(ClipNodeTest, AClipChosenDuringTheLoadIsSelectedAtItsEnd)
{
    Add("flat10.mov", "a");
    Add("flat100.mov", "b");
    Start();
    FreeRunning(kPosition, 1.0f);

    struct Case {
        const char* name;
        std::string path;
        int clip;
        bool notFound;
    } cases[] = {
        {"loaded", inst.Base("clips/b.mov"), 1, false},
        {"not loaded", inst.Base("clips/zzz.mov"), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldLoad hold(clip->store);
        clip->ReloadClips();
        hold.WaitUntilHeld();
        EXPECT_FALSE(clip->store.Loaded());
        EXPECT_EQ(clip->SelectClip(c.path), 0);  // remembered
        EXPECT_EQ(Frame(), -1);                  // nothing new while loading: black after the reload
        ClearWarnings();
        hold.Release();
        clip->WaitForLoad();
        clip->store.maxClipLen = [] { return 0; };
        EXPECT_EQ(clip->currentClip.load(), c.clip);
        EXPECT_EQ(LastWarnings().find("Not found") != std::string::npos, c.notFound) << LastWarnings();
        Frames(1);
        EXPECT_EQ(Frame(), c.clip == 1 ? 99 : 9);
    }
}

TEST_F(ClipNodeTest, SwitchingClipsOffDuringALoadIsUndoneAndSaved)
{
    Add("flat10.mov", "a");
    Add("flat100.mov", "b");
    inst.dir.Write("sdcard/config/.keep", "");  // a card in the slot from the start
    Start();
    HeldLoad hold(clip->store);
    clip->ReloadClips();
    hold.WaitUntilHeld();
    ClearWarnings();
    EVENTS.SetSettingBool("CLIPSON", false);
    clip->SystemClipCallback();
    EXPECT_TRUE(EVENTS.SettingBool("CLIPSON"));
    EXPECT_NE(LastWarnings().find("Not while CLIPS loading!"), std::string::npos);
    const std::string saved = ReadBytes(inst.dir.Sub("sdcard/config/user_settings.xml"));
    EXPECT_TRUE(std::regex_search(saved, std::regex("name=\"CLIPSON\"[^>]*value=\"1\""))) << saved;
    hold.Release();
    clip->WaitForLoad();
    clip->store.maxClipLen = [] { return 0; };
    EXPECT_EQ(clip->store.clipCount.load(), 2);

    // After the load, switching off empties the store through the main thread's queue.
    EVENTS.SetSettingBool("CLIPSON", false);
    clip->SystemClipCallback();
    G.Process();
    EXPECT_EQ(clip->store.state.load(), NONE);
    EXPECT_TRUE(clip->FileSet(0)->fileList.empty());
    EXPECT_EQ(Frame(), -1);
    EVENTS.SetSettingBool("CLIPSON", true);
}

// Colour rejections give one counted warning; a file of the wrong resolution, and any other
// file that gave no clip, one warning naming it (with the size found and the size needed).
// Asking whether there are warnings takes none.
TEST_F(ClipNodeTest, ErrorsAreReportedOnceForTheMenu)
{
    Add("big10.mov", "a_big");
    Add("grey4.mov", "b_grey");
    Add("flat10.mov", "c");
    Add("h264_5.mov", "d_h264");
    Add("mjpeg5.avi", "e_avi");
    std::ofstream(inst.Base("clips/f_text.mov")) << "not a movie";
    Start();
    EXPECT_TRUE(clip->ClipErrorsWaiting());
    EXPECT_TRUE(clip->ClipErrorsWaiting());
    const auto errors = clip->TakeClipErrors();
    const std::vector<std::vector<std::string>> expected = {
        {"", "1 Video(s)", "Wrong Color Format"},
        {"Wrong Resolution", "a_big.mov", "640x480, needs 320x240"},
        {"Can't play clip", "d_h264.mov", "video is avc1, not Motion-JPEG"},
        {"Can't play clip", "e_avi.mov", "not a QuickTime movie"},
        {"Can't play clip", "f_text.mov", "no JPEG frames found"},
    };
    EXPECT_EQ(errors, expected);
    EXPECT_FALSE(clip->ClipErrorsWaiting());
    EXPECT_TRUE(clip->TakeClipErrors().empty());
    EXPECT_EQ(clip->store.badSize.load(), 0);
    EXPECT_EQ(clip->store.clipCount.load(), 1);
}

TEST_F(ClipNodeTest, TheSizeSettingResizesTheTextureAtTheNextLoad)
{
    Add("big10.mov", "a");
    EVENTS.SetSettingList("CLIPSIZE", "480");
    Start();
    EXPECT_EQ(clip->texture[0].width, 640);
    EXPECT_EQ(clip->texture[0].height, 480);
    FreeRunning(kPlayForward, 1.0f);
    EXPECT_EQ(Frames(3), (std::vector<int>{0, 1, 2}));
    EVENTS.SetSettingList("CLIPSIZE", "240");
    clip->SystemClipCallback();
    G.Process();
    clip->WaitForLoad();
    EXPECT_EQ(clip->texture[0].width, 320);
    EXPECT_EQ(clip->store.state.load(), NONE);  // the only file has the other size
}

// The loader against render passes on this thread, the menu's reads on a display thread and a
// settings change from that thread in the middle of it all.
TEST_F(ClipNodeTest, LoaderRunsAgainstRenderDisplayAndSettings)
{
    for (const char* n : {"a", "b", "c", "d"})
        Add("flat10.mov", n);
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread display([&] {
        int reads = 0;
        while (!stop.load()) {
            reads += clip->store.state.load() + clip->store.checking.load() + clip->store.clipCount.load() +
                     clip->store.frameCount.load() + clip->shownFrames.load() + static_cast<int>(clip->shownPosition.load());
            reads += static_cast<int>(clip->store.LoadName().size());
            clip->TakeClipErrors();
            if (changes.load() < 3 && clip->store.Loaded()) {
                clip->SystemClipCallback();
                ++changes;
            }
            std::this_thread::yield();
        }
        EXPECT_GE(reads, 0);
    });
    FreeRunning(kPlayForward, 1.0f);
    for (int i = 0; i < 200 || !clip->store.Loaded() || changes.load() < 3; ++i) {
        G.Process();
        Frame();
        if (i > 5000)
            break;
    }
    stop = true;
    display.join();
    G.Process();
    clip->WaitForLoad();
    EXPECT_EQ(clip->store.clipCount.load(), 4);
    EXPECT_GE(changes.load(), 3);
}

} // namespace
