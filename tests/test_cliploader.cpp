// The clip loader on folders of clips: the clip and frame limits, the list that ends up
// holding exactly the loaded clips, the counters and the load name, the end-of-load
// selection under the holder's lock, and stopping a load between frames.
#include "core/FileList.h"
#include "nodes/ClipLoader.h"
#include "nodes/ClipStore.h"
#include "support/ClipFiles.h"
#include "support/OddNames.h"
#include "support/TempDir.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/sim/SimPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class ClipLoaderTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen-cliploader"};
    ClipStore store;
    FileList list{"mov"};
    ClipLoader loader;
    std::vector<std::string> holderSeen;

    // Copies a test clip into the folder under a new name.
    void Add(const std::string& clip, const std::string& name)
    {
        fs::copy_file(TestClip(clip), dir.Sub(name + ".mov"), fs::copy_options::overwrite_existing);
    }
    void Scan()
    {
        list.ScanFiles(dir.path, "default", 2, -1, {});
        list.SortFiles();
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (const FILEID& f : list.fileList)
            out.push_back(f.name);
        return out;
    }
    // A load of the folder's list into the store.
    ClipLoader::Job Job()
    {
        ClipLoader::Job job;
        job.store = &store;
        job.list = &list;
        job.nodeName = "CLIP";
        return job;
    }
    void Load()
    {
        ClipLoader::Job job = Job();
        job.selectAtEnd = [this](std::string& holder) { holderSeen.push_back(holder); };
        ASSERT_TRUE(loader.Start(job));
        loader.Wait();
    }
    // Scans the folder afresh, starts a load and stops it at once: the stop must return, with
    // the store marked loaded, wherever the load was.
    void StartAgainAndStop()
    {
        list.fileList.clear();
        store.Reset();
        Scan();
        ASSERT_TRUE(loader.Start(Job()));
        loader.Stop();
        EXPECT_TRUE(store.Loaded());
    }
};

TEST_F(ClipLoaderTest, TwentyClipsGiveSixteenAndTheListHoldsThem)
{
    char name[16];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(name, sizeof name, "c%02d", i);
        Add("flat10.mov", name);
    }
    Scan();
    Load();
    EXPECT_EQ(store.clipCount.load(), 16);
    EXPECT_EQ(store.clips.size(), 16u);
    EXPECT_EQ(store.frameCount.load(), 160);
    ASSERT_EQ(list.fileList.size(), 16u);
    EXPECT_EQ(list.fileList.back().name, "c15");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(store.clipReference.at(list.GetFullPath(i)), i);
    EXPECT_EQ(store.state.load(), LOADED);
    EXPECT_TRUE(store.Loaded());
    EXPECT_EQ(store.checkClipErrors.load(), 1);
    EXPECT_EQ(list.GetCurrentIndex("CLIP"), 0);
}

TEST_F(ClipLoaderTest, TheFrameBudgetEndsTheLoad)
{
    for (const char* n : {"a", "b", "c", "d", "e"})
        Add("flat150.mov", n);
    Scan();
    store.adjustedMaxFrames = 400;
    Load();
    ASSERT_EQ(store.clips.size(), 3u);
    EXPECT_EQ(store.clips[0].size(), 150u);
    EXPECT_EQ(store.clips[1].size(), 150u);
    EXPECT_EQ(store.clips[2].size(), 100u);
    EXPECT_EQ(store.frameCount.load(), 400);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store.checking.load(), 3);  // no fourth file was started
}

TEST_F(ClipLoaderTest, RejectedFilesLeaveTheListAndAreCounted)
{
    Add("flat10.mov", "a");
    Add("big10.mov", "b_big");
    Add("grey4.mov", "c_grey");
    dir.Write("d_text.mov", "not a movie");
    Add("flat10_faststart.mov", "e");
    Scan();
    Load();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(store.clipCount.load(), 2);
    EXPECT_EQ(store.badSize.load(), 1);
    EXPECT_EQ(store.badColors.load(), 1);
    EXPECT_EQ(store.clipReference.at(list.GetFullPath(1)), 1);
}

TEST_F(ClipLoaderTest, ALoneWrongSizeFileGivesNone)
{
    Add("big10.mov", "big");
    Scan();
    Load();
    EXPECT_EQ(store.state.load(), NONE);
    EXPECT_TRUE(list.fileList.empty());
    EXPECT_EQ(store.badSize.load(), 1);
    EXPECT_EQ(store.checkClipErrors.load(), 1);
    EXPECT_TRUE(store.Loaded());
    EXPECT_EQ(list.GetCurrentIndex("CLIP"), -1);
}

TEST_F(ClipLoaderTest, AnEmptyListGivesNoneAndStillSelects)
{
    Scan();
    store.SetFirstClipName("/somewhere/x.mov");
    Load();
    EXPECT_EQ(store.state.load(), NONE);
    EXPECT_TRUE(store.Loaded());
    EXPECT_EQ(holderSeen, (std::vector<std::string>{"/somewhere/x.mov"}));
}

TEST_F(ClipLoaderTest, TheLoadNameShowsTwentyCharacters)
{
    EXPECT_EQ(store.LoadName(), std::string(20, ' '));
    Add("flat10.mov", "abcdefghijklmnopqrstuvwxy");
    Scan();
    Load();
    EXPECT_EQ(store.LoadName(), "abcdefghijklmnopqrst");
}

TEST_F(ClipLoaderTest, StopEndsTheLoadBetweenFramesWithTheStoreWhole)
{
    for (const char* n : {"a", "b", "c", "d"})
        Add("flat150.mov", n);
    Scan();
    // Stop once the second clip has started; the end steps still run.
    store.maxClipLen = [this] {
        if (store.clipCount.load() == 1)
            store.stopRequested = 1;
        return 0;
    };
    Load();
    EXPECT_TRUE(store.Loaded());
    EXPECT_EQ(store.clipCount.load(), 2);
    EXPECT_EQ(store.clips[1].size(), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(holderSeen.size(), 1u);
}

TEST_F(ClipLoaderTest, ANewLoadWaitsForTheOldOne)
{
    for (const char* n : {"a", "b", "c", "d"})
        Add("flat10.mov", n);
    Scan();
    const ClipLoader::Job job = Job();
    ASSERT_TRUE(loader.Start(job));
    // The second start stops the first and joins it before anything is reset.
    loader.Stop();
    EXPECT_TRUE(store.Loaded());
    store.Reset();
    EXPECT_FALSE(store.Loaded());
    EXPECT_EQ(store.frameCount.load(), 0);
    list.fileList.clear();
    Scan();
    ASSERT_TRUE(loader.Start(job));
    loader.Wait();
    EXPECT_EQ(store.clipCount.load(), 4);
    EXPECT_EQ(store.frameCount.load(), 40);
}

// A FIFO (or any file that is not a regular file) among the clips is refused without being
// opened for reading, which would wait for a writer that never comes: the clips after it load,
// the load ends by itself and a stop is answered. No writer is ever attached to the FIFO, so a
// loader that opened it would never end.
TEST_F(ClipLoaderTest, AFifoIsRefusedAndNeitherTheLoadNorAStopWaitsForIt)
{
    Add("flat10.mov", "a");
    ASSERT_EQ(::mkfifo(dir.Sub("b_fifo.mov").c_str(), 0600), 0);
    Add("flat10.mov", "d");
    Scan();
    ASSERT_EQ(list.fileList.size(), 3u) << "the scan lists the FIFO";
    Load();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(store.clipCount.load(), 2);
    const auto problems = store.TakeProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, "b_fifo.mov");
    EXPECT_EQ(problems[0].why, "not a regular file");

    // A stop asked for while the load may be at the FIFO returns.
    StartAgainAndStop();
}

// A 4 GiB media data atom of zeros (sparse) and no index: the scan gives up at its bound with a
// warning naming the file, and the clip after it loads; a stop asked for while such a file is
// being read is answered.
TEST_F(ClipLoaderTest, AHugeFileWithoutFramesIsGivenUpAndAStopIsAnswered)
{
    WriteSparseMediaFile(dir.Sub("a_zeros.mov"), uint64_t(4) << 30);
    Add("flat10.mov", "b");
    Scan();
    Load();
    EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
    const auto problems = store.TakeProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, "a_zeros.mov");
    EXPECT_EQ(problems[0].why, "no JPEG frame in its first 16 MB");

    StartAgainAndStop();
    EXPECT_TRUE(store.TakeProblems().empty()) << "a stopped file is not reported";
}

// A clip beyond 2 GiB on the card (FAT32 allows 4 GiB) loads on a 32-bit system as well: the
// file is opened, listed and read past the 2 GiB mark. Its frames follow a sparse "free"
// atom of 2.2 GiB, so the file takes a few kilobytes of disk.
TEST_F(ClipLoaderTest, AClipLargerThanTwoGigabytesLoads)
{
    const uint64_t gap = 2200ull << 20;
    std::string head = FileTypeAtom();
    const char freeHeader[8] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    head.append(freeHeader, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        head += static_cast<char>((gap >> shift) & 0xff);
    std::string frames;
    for (int i = 0; i < 10; ++i)
        frames += FrameJpeg(i);
    const std::string mdat = Atom("mdat", frames);
    const std::string path = dir.Sub("huge.mov");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << head;
        out.seekp(static_cast<std::streamoff>(FileTypeAtom().size() + gap));
        out << mdat;
        ASSERT_TRUE(out.flush());
    }
    ASSERT_GT(fs::file_size(path), 2200ull << 20);

    Scan();
    ASSERT_EQ(Names(), (std::vector<std::string>{"huge"}));
    Load();
    ASSERT_EQ(store.clips.size(), 1u) << "the file was opened and read";
    EXPECT_EQ(store.frameCount.load(), 10);
    EXPECT_EQ(FlatFrameNumber(store.clips[0][9].data, store.width, store.height), 9);
}

// A clip plays whatever its name holds: a newline, a tab, bytes that are not UTF-8, 255 bytes.
TEST_F(ClipLoaderTest, OddNamesAreListedAndPlay)
{
    std::vector<std::string> stems;
    for (const OddName& odd : OddNames("mov")) {
        Add("flat10.mov", odd.stem);
        stems.push_back(odd.stem);
    }
    Scan();
    ASSERT_EQ(Names(), stems);
    Load();
    EXPECT_EQ(Names(), stems);
    ASSERT_EQ(store.clips.size(), stems.size());
    for (size_t i = 0; i < stems.size(); ++i)
        EXPECT_EQ(store.clipReference.at(list.GetFullPath(static_cast<int>(i))), static_cast<int>(i));
}

// libjpeg's own messages reach stderr once per clip, as a warning naming the clip and the
// frame, not once per frame and nameless.
TEST_F(ClipLoaderTest, LibjpegMessagesNameTheClipOnce)
{
    // Every frame has bytes between its image data and its end marker ("Corrupt JPEG data"),
    // which libjpeg skips: all frames play.
    std::string padded;
    for (int i = 0; i < 5; ++i) {
        const std::string jpeg = FrameJpeg(i);
        padded += jpeg.substr(0, jpeg.size() - 2) + std::string(64, '\x11') + jpeg.substr(jpeg.size() - 2);
    }
    dir.Write("a_padded.mov", FileTypeAtom() + Atom("mdat", padded));
    // The third frame is cut in half ("Premature end of JPEG file"): the clip ends before it.
    const std::string third = FrameJpeg(2);
    dir.Write("b_cut.mov", FileTypeAtom() + Atom("mdat", FrameJpeg(0) + FrameJpeg(1) + third.substr(0, third.size() / 2)));
    Scan();
    ClearWarnings();
    ::testing::internal::CaptureStderr();
    Load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(store.clips.size(), 2u);
    EXPECT_EQ(store.clips[0].size(), 5u);
    EXPECT_EQ(store.clips[1].size(), 2u);

    const std::string warnings = LastWarnings();
    EXPECT_NE(warnings.find("clip a_padded.mov, frame 1: Corrupt JPEG data"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("clip b_cut.mov, frame 3: Premature end of JPEG file"), std::string::npos) << warnings;
    for (const char* text : {"Corrupt JPEG data", "Premature end of JPEG file"}) {
        size_t count = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << text << " in:\n" << err;
    }
}

// A load of the card's clips stops before its next frame when the card leaves the slot
// (pulled, or pulled and put in again, the same card or another): its file is closed, the
// store is whole with the frames read so far, one warning names the file, and the files it
// did not read leave the list.
TEST_F(ClipLoaderTest, APullStopsALoadOfTheCardsClipsBetweenFrames)
{
    // The card's insertion as the test sets it.
    class Slot : public SimPlatform {
    public:
        std::atomic<uint64_t> insertion{1};
        uint64_t CardInsertion() override { return insertion.load(); }
    };
    struct SimAgain {
        ~SimAgain() { SetPlatform(std::make_unique<SimPlatform>()); }
    } simAgain;
    auto owned = std::make_unique<Slot>();
    Slot& slot = *owned;
    SetPlatform(std::move(owned));
    dir.KeepPaths();
    PATHS().sdcard = dir.path;
    for (const char* n : {"a", "b", "c", "d"})
        Add("flat150.mov", n);
    const struct {
        const char* name;
        uint64_t atStart;       // the insertion when the load starts
        uint64_t inSecondClip;  // ... once the second clip has a frame
        int frames;             // loaded
        std::vector<std::string> names;
        const char* stoppedAt;  // the file the warning names
    } cases[] = {
        {"pulled", 1, 0, 151, {"a", "b"}, "b.mov"},
        {"pulled and put in again", 1, 2, 151, {"a", "b"}, "b.mov"},
        {"out before the load", 0, 0, 0, {}, "a.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.fileList.clear();
        store.Reset();
        holderSeen.clear();
        Scan();
        slot.insertion = c.atStart;
        store.maxClipLen = [&] {
            if (store.clipCount.load() == 1)
                slot.insertion = c.inSecondClip;
            return 0;
        };
        ClearWarnings();
        Load();
        EXPECT_TRUE(store.Loaded());
        EXPECT_EQ(store.frameCount.load(), c.frames);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(holderSeen.size(), 1u) << "the end steps ran";
        EXPECT_TRUE(store.TakeProblems().empty()) << "a stopped file is no fault of its own";
        const std::string said = std::string("the clip load stopped at ") + c.stoppedAt + ": the SD card was pulled";
        EXPECT_NE(LastWarnings().find(said), std::string::npos) << LastWarnings();
    }
}

} // namespace
