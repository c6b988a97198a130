// The clip file reader on files that ffmpeg made and on damaged files built here around the
// same JPEG frames: which frames a clip keeps, in which row order, what is rejected and
// counted, and that every damaged file ends the walk without losing a frame buffer; movies
// read by their index (a sound track between the frames, 64-bit offsets, files cut short).
#include "nodes/ClipReader.h"
#include "nodes/ClipStore.h"
#include "nodes/MovieIndex.h"
#include "support/ClipFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFrameBytes = 320 * 240 * 3;

// Reads one file as the loader does. -1: no start marker; else what the reader answered
// (0 accepted, 1 rejected).
int ReadClip(const std::string& path, ClipStore& store, ClipProblem* why = nullptr)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -2;
    ClipProblem problem;
    std::string format;
    int result = ReadClipFile(f, store, problem, format);
    std::fclose(f);
    if (why)
        *why = problem;
    return problem == ClipProblem::NoFrames ? -1 : result;
}

// The frame numbers the last clip of the store shows.
std::vector<int> FrameNumbers(const ClipStore& store)
{
    std::vector<int> out;
    if (store.clips.empty())
        return out;
    for (const tdFrame& fr : store.clips.back())
        out.push_back(FlatFrameNumber(fr.data, store.width, store.height));
    return out;
}

std::vector<int> Range(int first, int last, int step = 1)
{
    std::vector<int> out;
    for (int i = first; i <= last; i += step)
        out.push_back(i);
    return out;
}

std::string Frames(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += FrameJpeg(i);
    return out;
}

class ClipReaderTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen-clips"};
    ClipStore store;

    std::string WriteFile(const std::string& bytes) { return dir.Write("clip.mov", bytes); }
};

TEST_F(ClipReaderTest, IndexBeforeOrAfterTheMediaDataGivesTheSameFrames)
{
    ASSERT_EQ(ReadClip(TestClip("flat10.mov"), store), 0);
    ASSERT_EQ(ReadClip(TestClip("flat10_faststart.mov"), store), 0);
    ASSERT_EQ(store.clips.size(), 2u);
    ASSERT_EQ(store.clips[0].size(), 10u);
    ASSERT_EQ(store.clips[1].size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_EQ(store.clips[0][i].size, 320 * 240 * 3);
        EXPECT_EQ(std::memcmp(store.clips[0][i].data, store.clips[1][i].data, 320 * 240 * 3), 0) << i;
    }
    EXPECT_EQ(FrameNumbers(store), Range(0, 9));
    EXPECT_EQ(store.frameCount.load(), 20);
}

TEST_F(ClipReaderTest, FramesAreStoredBottomRowFirst)
{
    ASSERT_EQ(ReadClip(TestClip("flat10.mov"), store), 0);
    const uint8_t* frame = store.clips[0][0].data;
    const uint8_t* bottom = frame + (5 * 320 + 160) * 3;            // row 5 of the buffer
    const uint8_t* top = frame + ((240 - 6) * 320 + 160) * 3;      // 6th row from the end
    EXPECT_LT(bottom[0], 40);
    EXPECT_GT(bottom[2], 215);  // blue at the picture's bottom
    EXPECT_GT(top[0], 215);
    EXPECT_LT(top[2], 40);      // red at its top
}

TEST_F(ClipReaderTest, WrongSizeIsRejectedAndCountedWithNoFrameKept)
{
    EXPECT_EQ(ReadClip(TestClip("big10.mov"), store), 1);
    EXPECT_EQ(store.badSize.load(), 1);
    EXPECT_EQ(store.badColors.load(), 0);
    EXPECT_EQ(store.frameCount.load(), 0);
    EXPECT_TRUE(store.clips.empty());

    // The same file at the 480 size is a clip.
    store.ApplySize(ClipSize::FromSetting("480"));
    EXPECT_EQ(ReadClip(TestClip("big10.mov"), store), 0);
    EXPECT_EQ(store.clips.at(0).size(), 10u);
    EXPECT_EQ(FrameNumbers(store), Range(0, 9));
}

TEST_F(ClipReaderTest, GreyscaleIsRejectedAsAColourFormat)
{
    EXPECT_EQ(ReadClip(TestClip("grey4.mov"), store), 1);
    EXPECT_EQ(store.badColors.load(), 1);
    EXPECT_EQ(store.badSize.load(), 0);
    EXPECT_TRUE(store.clips.empty());
}

TEST_F(ClipReaderTest, SkipKeepsTheFirstAndEveryNthAfterIt)
{
    struct Case {
        int skip;
        std::vector<int> frames;
    } cases[] = {
        {3, {0, 3, 6, 9}},
        {1, Range(0, 9)},
        {0, Range(0, 9)},   // a setting below 1 counts as 1
        {-4, Range(0, 9)},
        {20, {0}},
    };
    for (const Case& c : cases) {
        ClipStore s;
        s.clipSkip = c.skip;
        ASSERT_EQ(ReadClip(TestClip("flat10.mov"), s), 0) << c.skip;
        EXPECT_EQ(FrameNumbers(s), c.frames) << "skip " << c.skip;
        EXPECT_EQ(s.frameCount.load(), static_cast<int>(c.frames.size()));
        // Dropped frames give their memory back at once.
        EXPECT_EQ(s.pool.Used(), c.frames.size() * kFrameBytes);
    }
}

TEST_F(ClipReaderTest, MaxClipLenIsReadPerFrame)
{
    int maxLen = 5;
    store.maxClipLen = [&] { return maxLen; };
    ASSERT_EQ(ReadClip(TestClip("flat100.mov"), store), 0);
    EXPECT_EQ(FrameNumbers(store), Range(0, 4));

    maxLen = 0;
    ASSERT_EQ(ReadClip(TestClip("flat100.mov"), store), 0);
    EXPECT_EQ(FrameNumbers(store), Range(0, 99));
    EXPECT_EQ(store.frameCount.load(), 105);

    // A change during the read takes effect at the next frame.
    int calls = 0;
    store.maxClipLen = [&] { return ++calls >= 3 ? 7 : 0; };
    ASSERT_EQ(ReadClip(TestClip("flat100.mov"), store), 0);
    EXPECT_EQ(store.clips.back().size(), 7u);
}

TEST_F(ClipReaderTest, TheBudgetEndsAClipThatIsStillAccepted)
{
    store.adjustedMaxFrames = 400;
    store.frameCount = 398;
    ASSERT_EQ(ReadClip(TestClip("flat100.mov"), store), 0);
    EXPECT_EQ(FrameNumbers(store), Range(0, 1));
    EXPECT_EQ(store.frameCount.load(), 400);
}

TEST_F(ClipReaderTest, AStopRequestEndsTheClipBetweenFrames)
{
    int frames = 0;
    store.maxClipLen = [&] {
        if (++frames == 3)
            store.stopRequested = 1;
        return 0;
    };
    ASSERT_EQ(ReadClip(TestClip("flat100.mov"), store), 0);
    EXPECT_EQ(store.clips.back().size(), 3u);
}

// A file without an index is scanned for its first frame: the scan looks at the stop request
// as it goes, and gives up with a warning past 16 MB, which no clip needs before its first
// frame; frames further apart than any frame can be end the clip.
TEST_F(ClipReaderTest, TheScanStopsWhenAskedAndGivesUpAtItsBound)
{
    const std::string ftyp = FileTypeAtom();
    const std::string zeros(1 << 20, '\0');
    const std::string behindAMegabyte = WriteFile(ftyp + Atom("mdat", zeros + Frames(3)));
    store.stopRequested = 1;
    ClipProblem stopped = ClipProblem::None;
    EXPECT_NE(ReadClip(behindAMegabyte, store, &stopped), 0);
    EXPECT_TRUE(store.clips.empty());
    // Stopped in the scan, not by the frame loop (which would call the file undecodable).
    EXPECT_STREQ(ClipProblemText(stopped), "");
    store.stopRequested = 0;
    ASSERT_EQ(ReadClip(behindAMegabyte, store), 0);
    EXPECT_EQ(FrameNumbers(store), Range(0, 2));

    struct Case {
        const char* name;
        size_t zeroMegabytes;
        bool between;             // the zeros lie between the first two frames
        const char* why;          // of a refused file
        std::vector<int> frames;  // of an accepted one
    } cases[] = {
        {"15 MB before the first frame", 15, false, "", Range(0, 2)},
        {"17 MB before the first frame", 17, false, "no JPEG frame in its first 16 MB", {}},
        {"15 MB between two frames", 15, true, "", Range(0, 2)},
        {"17 MB between two frames", 17, true, "", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gap(c.zeroMegabytes << 20, '\0');
        ClipStore s;
        ClipProblem problem = ClipProblem::None;
        const int result = ReadClip(
            WriteFile(ftyp + Atom("mdat", c.between ? FrameJpeg(0) + gap + Frames(3).substr(FrameJpeg(0).size())
                                                    : gap + Frames(3))),
            s, &problem);
        EXPECT_STREQ(ClipProblemText(problem), c.why);
        EXPECT_EQ(result, c.frames.empty() ? 1 : 0);
        EXPECT_EQ(FrameNumbers(s), c.frames);
    }
}

// Damaged files: each must end the walk; the result and the frames kept are as listed.
TEST_F(ClipReaderTest, DamagedFilesEndTheWalk)
{
    const std::string ftyp = FileTypeAtom();
    const std::string moov = Atom("moov", std::string(40, 'm'));
    std::string truncated = Atom("mdat", Frames(10));
    truncated.resize(truncated.size() - FrameJpeg(9).size() / 2);
    std::string fifthBad, firstBad, fifthBig;
    for (int i = 0; i < 10; ++i) {
        fifthBad += i == 4 ? CorruptJpeg(FrameJpeg(i)) : FrameJpeg(i);
        firstBad += i == 0 ? CorruptJpeg(FrameJpeg(i)) : FrameJpeg(i);
        fifthBig += i == 4 ? BigFrameJpeg() : FrameJpeg(i);
    }
    struct Case {
        const char* name;
        std::string bytes;
        int result;               // -1 no marker, 0 accepted, 1 rejected
        std::vector<int> frames;  // of an accepted clip
        int badSize;
    } cases[] = {
        {"size 0: to the end of the file", ftyp + AtomWithSize(0, "mdat", Frames(10)), 0, Range(0, 9), 0},
        {"size 0 on an atom before the media data", ftyp + AtomWithSize(0, "free", Frames(10)), -1, {}, 0},
        {"size 1: 64-bit size", ftyp + Atom64("mdat", Frames(3)) + moov, 0, Range(0, 2), 0},
        {"size 1 on a skipped atom", Atom64("free", std::string(30, 'x')) + Atom("mdat", Frames(2)), 0, Range(0, 1), 0},
        {"64-bit size below its header", ftyp + AtomWithSize(1, "mdat", std::string(8, '\0') + Frames(2)), -1, {}, 0},
        {"size 2", ftyp + AtomWithSize(2, "free", "") + Atom("mdat", Frames(2)), -1, {}, 0},
        {"size 5", ftyp + AtomWithSize(5, "free", "") + Atom("mdat", Frames(2)), -1, {}, 0},
        {"size 7", ftyp + AtomWithSize(7, "mdat", Frames(2)), -1, {}, 0},
        {"no media data", ftyp + moov, -1, {}, 0},
        {"empty file", "", -1, {}, 0},
        {"header cut short", ftyp + "\x00\x00", -1, {}, 0},
        {"media data without a marker, then one with",
         ftyp + Atom("mdat", std::string(64, '\x11')) + Atom("mdat", Frames(2)), 0, Range(0, 1), 0},
        {"media data of odd length without a marker", ftyp + Atom("mdat", "abc") + Atom("mdat", Frames(2)), 0,
         Range(0, 1), 0},
        {"marker at an odd offset", ftyp + Atom("mdat", "\x01" + FrameJpeg(0)) + moov, -1, {}, 0},
        // The walk finds the first marker at an even offset: here the second frame's.
        {"first marker at an odd offset", ftyp + Atom("mdat", "\x01" + FrameJpeg(0) + FrameJpeg(1) + FrameJpeg(2)), 0,
         Range(1, 2), 0},
        {"FF FF D8 between frames", ftyp + Atom("mdat", FrameJpeg(0) + "\xFF" + FrameJpeg(1) + "\xFF\xFF" + FrameJpeg(2)),
         0, Range(0, 2), 0},
        {"media data size past the end of the file", ftyp + AtomWithSize(100000, "mdat", Frames(3)), 0, Range(0, 2), 0},
        {"truncated last frame", ftyp + truncated, 0, Range(0, 8), 0},
        {"cut first frame", ftyp + Atom("mdat", FrameJpeg(0).substr(0, 600)), 1, {}, 0},
        {"corrupt 5th frame", ftyp + Atom("mdat", fifthBad), 0, Range(0, 3), 0},
        {"corrupt 1st frame", ftyp + Atom("mdat", firstBad), 1, {}, 0},
        {"wrong size in the 5th frame", ftyp + Atom("mdat", fifthBig), 1, {}, 1},
        {"marker with no JPEG behind it", ftyp + Atom("mdat", std::string("\xFF\xD8\x00\x00", 4)), 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipStore s;
        const int result = ReadClip(WriteFile(c.bytes), s);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(s.badSize.load(), c.badSize);
        if (c.result == 0) {
            ASSERT_EQ(s.clips.size(), 1u);
            EXPECT_EQ(FrameNumbers(s), c.frames);
            EXPECT_EQ(s.frameCount.load(), static_cast<int>(c.frames.size()));
            EXPECT_EQ(s.pool.Used(), c.frames.size() * kFrameBytes);
        } else {
            EXPECT_TRUE(s.clips.empty());
            EXPECT_EQ(s.frameCount.load(), 0);
            EXPECT_EQ(s.pool.Used(), 0u);
        }
    }
}

std::string Be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string FullAtom(const std::string& type, const std::string& body)
{
    return Atom(type, std::string(4, '\0') + body);
}

// A track of the given handler ("vide", "soun") and sample format whose tables list the frames
// at `offsets` in chunks of `perChunk` frames each.
// With `commonCount`, the frames are listed as that many of one size, sizes[0].
std::string Track(const std::string& handler, const std::string& format, const std::vector<uint32_t>& sizes,
                  const std::vector<uint64_t>& chunkOffsets, const std::vector<uint32_t>& perChunk, bool offsets64,
                  uint32_t commonCount = 0)
{
    std::string stsz = Be32(0) + Be32(static_cast<uint32_t>(sizes.size()));
    for (uint32_t size : sizes)
        stsz += Be32(size);
    if (commonCount)
        stsz = Be32(sizes.at(0)) + Be32(commonCount);
    std::string co = Be32(static_cast<uint32_t>(chunkOffsets.size()));
    for (uint64_t o : chunkOffsets)
        co += offsets64 ? Be32(uint32_t(o >> 32)) + Be32(uint32_t(o)) : Be32(uint32_t(o));
    // One run per change of the frames per chunk.
    std::string runs;
    uint32_t count = 0;
    for (size_t c = 0; c < perChunk.size(); ++c)
        if (c == 0 || perChunk[c] != perChunk[c - 1]) {
            runs += Be32(uint32_t(c + 1)) + Be32(perChunk[c]) + Be32(1);
            ++count;
        }
    const std::string stbl = FullAtom("stsd", Be32(1) + Be32(16) + format + std::string(8, '\0')) +
                             FullAtom("stsz", stsz) + FullAtom("stsc", Be32(count) + runs) +
                             FullAtom(offsets64 ? "co64" : "stco", co);
    const std::string hdlr = FullAtom("hdlr", "mhlr" + handler + std::string(12, '\0'));
    return Atom("trak", Atom("tkhd", std::string(84, '\0')) +
                            Atom("mdia", hdlr + Atom("minf", Atom("stbl", stbl))));
}

// A movie of frames 0..9 in chunks of `perChunk` frames, with bytes holding FF D8 pairs
// before and between the chunks (as a sound track's chunks may), and its index at the end.
std::string IndexedMovie(const std::vector<uint32_t>& perChunk, bool offsets64, const std::string& format,
                         size_t offsetsListed = 0)
{
    const std::string noise = std::string("\x00\xFF\xD8\xFF\xD8\x12", 6) + std::string(30, '\x55');
    const std::string ftyp = FileTypeAtom();
    std::string body;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;
    int frame = 0;
    for (uint32_t n : perChunk) {
        body += noise;
        offsets.push_back(ftyp.size() + 8 + body.size());
        for (uint32_t i = 0; i < n; ++i, ++frame) {
            body += FrameJpeg(frame);
            sizes.push_back(static_cast<uint32_t>(FrameJpeg(frame).size()));
        }
    }
    if (offsetsListed)
        offsets.resize(offsetsListed);
    const std::string sound = Track("soun", "sowt", {4}, {ftyp.size() + 9}, {1}, false);
    return ftyp + Atom("mdat", body) +
           Atom("moov", Atom("mvhd", std::string(100, '\0')) + sound +
                            Track("vide", format, sizes, offsets, perChunk, offsets64));
}

// Sound between the frames holds FF D8 pairs; read by the index, the clip keeps every frame.
TEST_F(ClipReaderTest, AMovieWithSoundKeepsAllItsFrames)
{
    const std::string bytes = ReadBytes(TestClip("flat100_sound.mov"));
    size_t markers = 0;
    for (size_t p = bytes.find("\xFF\xD8"); p != std::string::npos; p = bytes.find("\xFF\xD8", p + 1))
        ++markers;
    ASSERT_GT(markers, 100u) << "the sound track of the test clip holds no start marker";
    ASSERT_EQ(ReadClip(TestClip("flat100_sound.mov"), store), 0);
    EXPECT_EQ(FrameNumbers(store), Range(0, 99));
    EXPECT_EQ(store.pool.Used(), 100 * kFrameBytes);
}

TEST_F(ClipReaderTest, TheIndexNamesTheFrames)
{
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::vector<int> frames;
        ClipProblem problem;
    } cases[] = {
        {"32-bit offsets", IndexedMovie({3, 3, 4}, false, "jpeg"), 0, Range(0, 9), ClipProblem::None},
        {"64-bit offsets, chunks of changing length", IndexedMovie({1, 2, 3, 4}, true, "jpeg"), 0, Range(0, 9),
         ClipProblem::None},
        {"Motion-JPEG format A", IndexedMovie({10}, false, "mjpa"), 0, Range(0, 9), ClipProblem::None},
        {"H.264", IndexedMovie({10}, false, "avc1"), 1, {}, ClipProblem::OtherFormat},
        // Tables that do not add up are no index: the scan reads the first chunk and stops at
        // the noise after it, as it would in any file without an index.
        {"a chunk offset missing", IndexedMovie({3, 3, 4}, false, "jpeg", 2), 0, Range(0, 2), ClipProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipStore s;
        ClipProblem problem = ClipProblem::None;
        EXPECT_EQ(ReadClip(WriteFile(c.bytes), s, &problem), c.result);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(FrameNumbers(s), c.frames);
    }
}

// A movie cut short inside a frame the index lists ends at the frame before; an H.264 movie
// and an AVI file say what they are.
TEST_F(ClipReaderTest, CutAndForeignMoviesByTheirIndex)
{
    std::string cut = ReadBytes(TestClip("flat10_faststart.mov"));
    const size_t sixth = cut.find(FrameJpeg(5));
    ASSERT_NE(sixth, std::string::npos);
    cut.resize(sixth + FrameJpeg(5).size() / 2);
    ASSERT_EQ(ReadClip(WriteFile(cut), store), 0);
    EXPECT_EQ(FrameNumbers(store), Range(0, 4));
    EXPECT_EQ(store.pool.Used(), 5 * kFrameBytes);

    // A frame size no frame can have makes the index unusable: the file is scanned instead.
    std::string huge = ReadBytes(TestClip("flat10_faststart.mov"));
    const size_t stsz = huge.find("stsz");
    ASSERT_NE(stsz, std::string::npos);
    huge.replace(stsz + 16, 4, std::string("\xFF\xFF\xFF\xF0", 4));
    ClipStore scanned;
    ASSERT_EQ(ReadClip(WriteFile(huge), scanned), 0);
    EXPECT_EQ(FrameNumbers(scanned), Range(0, 9));

    ClipProblem problem = ClipProblem::None;
    EXPECT_EQ(ReadClip(TestClip("h264_5.mov"), store, &problem), 1);
    EXPECT_EQ(problem, ClipProblem::OtherFormat);
    EXPECT_EQ(ReadClip(TestClip("mjpeg5.avi"), store, &problem), 1);
    EXPECT_EQ(problem, ClipProblem::NotQuickTime);
    EXPECT_EQ(store.clips.size(), 1u);
}

// The frame count of an index that gives one size for all frames is bounded by the file: a
// 212-byte file listing 2^24 frames sets nothing aside for them (a 256 MB table before).
TEST_F(ClipReaderTest, AnIndexListsNoMoreFramesThanTheFileHolds)
{
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t count;
    } cases[] = {
        {"2^24 frames of 1 byte", 1, 1u << 24},
        {"2^24 frames of 64 bytes", 64, 1u << 24},
        {"100 frames of 16 MB", 16u << 20, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes =
            FileTypeAtom() + Atom("moov", Track("vide", "jpeg", {c.size}, {28}, {c.count}, false, c.count));
        const std::string path = WriteFile(bytes);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        MovieIndex index;
        EXPECT_FALSE(index.Read(f));
        EXPECT_LE(index.samples.capacity() * sizeof(MovieIndex::Sample), bytes.size());
        std::fclose(f);
        ClipProblem problem = ClipProblem::None;
        EXPECT_EQ(ReadClip(path, store, &problem), -1);
    }
    // The bound leaves a whole clip listed by one size alone.
    const std::string frame = FrameJpeg(0);
    const std::string ftyp = FileTypeAtom();
    const uint32_t at = static_cast<uint32_t>(ftyp.size() + 8);
    std::string same;
    for (int i = 0; i < 5; ++i)
        same += frame;
    ASSERT_EQ(ReadClip(WriteFile(ftyp + Atom("mdat", same) +
                                 Atom("moov", Track("vide", "jpeg", {uint32_t(frame.size())}, {at}, {5}, false, 5))),
                       store),
              0);
    EXPECT_EQ(FrameNumbers(store), (std::vector<int>{0, 0, 0, 0, 0}));
}

// A fragmented movie built here: an index without frames, the frame size given once for the
// track ("trex"), and `frames` fragments of one frame each, whose offsets count from their own
// fragment (as "default-base-is-moof" says).
std::string FragmentedMovie(int frames)
{
    const std::string frame = FrameJpeg(0);
    std::string track = Track("vide", "jpeg", {}, {}, {}, false);
    track.replace(track.find("tkhd") + 4 + 12, 4, Be32(1));  // the track's id
    const std::string trex = FullAtom("trex", Be32(1) + Be32(1) + Be32(0) + Be32(uint32_t(frame.size())) + Be32(0));
    std::string out = FileTypeAtom() + Atom("moov", Atom("mvhd", std::string(100, '\0')) + track + Atom("mvex", trex));
    for (int i = 0; i < frames; ++i) {
        auto moof = [&](uint32_t dataOffset) {
            return Atom("moof", FullAtom("mfhd", Be32(uint32_t(i + 1))) +
                                    Atom("traf", Atom("tfhd", Be32(0x20000) + Be32(1)) +
                                                     Atom("trun", Be32(0x1) + Be32(1) + Be32(dataOffset))));
        };
        out += moof(uint32_t(moof(0).size() + 8)) + Atom("mdat", frame);
    }
    return out;
}

// Fragmented movies (each frame a fragment of its own, sound between them) and Motion-JPEG in
// an MPEG-4 file play every frame; MPEG-4 video is refused as another format. A fragment whose
// table cannot be read refuses the clip rather than playing part of it as if whole; a movie
// cut inside a fragment ends at the frame before.
TEST_F(ClipReaderTest, FragmentedAndMpeg4MoviesPlayEveryFrame)
{
    std::string badRun = ReadBytes(TestClip("flat50_frag.mov"));
    size_t at = 0;
    for (int moof = 0; moof < 3; ++moof)
        at = badRun.find("moof", at + 1);
    const size_t trun = badRun.find("trun", at);
    ASSERT_NE(trun, std::string::npos);
    badRun.replace(trun + 8, 4, std::string("\xFF\xFF\xFF\xF0", 4));  // its frame count
    std::string cut = ReadBytes(TestClip("flat50_frag.mov"));
    size_t mdat = 0;
    for (int n = 0; n < 20; ++n)
        mdat = cut.find("mdat", mdat + 1);
    ASSERT_NE(mdat, std::string::npos);
    cut.resize(mdat + 4 + 500);  // 500 bytes into the 20th frame

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> frames;  // of an accepted clip
        const char* why;          // of a refused one
    } cases[] = {
        {"fragmented", ReadBytes(TestClip("flat50_frag.mov")), Range(0, 49), ""},
        {"fragmented with sound", ReadBytes(TestClip("flat50_frag_sound.mov")), Range(0, 49), ""},
        {"fragmented, the frame size from the track's defaults", FragmentedMovie(3), {0, 0, 0}, ""},
        {"MPEG-4 file", ReadBytes(TestClip("flat10.mp4")), Range(0, 9), ""},
        {"MPEG-4 file, fragmented with sound", ReadBytes(TestClip("flat50_frag_sound.mp4")), Range(0, 49), ""},
        {"MPEG-4 video", ReadBytes(TestClip("mpeg4_5.mp4")), {}, "not Motion-JPEG"},
        {"a fragment's table broken", badRun, {}, "its fragments can't be read"},
        {"cut inside a fragment", cut, Range(0, 18), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipStore s;
        ClipProblem problem = ClipProblem::None;
        const int result = ReadClip(WriteFile(c.bytes), s, &problem);
        EXPECT_EQ(result, c.frames.empty() ? 1 : 0);
        EXPECT_STREQ(ClipProblemText(problem), c.why);
        EXPECT_EQ(FrameNumbers(s), c.frames);
    }
}

TEST_F(ClipReaderTest, ARejectedClipGivesBackItsFramesToTheCount)
{
    ASSERT_EQ(ReadClip(TestClip("flat10.mov"), store), 0);
    std::string fifthBig;
    for (int i = 0; i < 10; ++i)
        fifthBig += i == 4 ? BigFrameJpeg() : FrameJpeg(i);
    EXPECT_EQ(ReadClip(WriteFile(Atom("mdat", fifthBig)), store), 1);
    EXPECT_EQ(store.frameCount.load(), 10);
    EXPECT_EQ(store.clips.size(), 1u);
    EXPECT_EQ(store.pool.Used(), 10 * kFrameBytes);
    store.Reset();
    EXPECT_EQ(store.pool.Used(), 0u);
}

TEST(FramePoolTest, TakesFrontToBackAndRewinds)
{
    FramePool pool;
    const FramePool::Mark empty = pool.Position();
    const size_t big = FramePool::kBlockSize / 3 + 100;
    uint8_t* a = pool.Take(big);
    const FramePool::Mark afterA = pool.Position();
    uint8_t* b = pool.Take(big);
    uint8_t* c = pool.Take(big);  // a second block
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b, a + (big + 15) / 16 * 16);
    a[0] = 1;
    c[big - 1] = 2;  // writable to its end
    pool.Rewind(afterA);
    EXPECT_EQ(pool.Used(), (big + 15) / 16 * 16);
    EXPECT_EQ(pool.Take(big), b);  // the same memory again
    uint8_t* huge = pool.Take(FramePool::kBlockSize + 1);  // a block of its own
    ASSERT_NE(huge, nullptr);
    huge[FramePool::kBlockSize] = 3;
    pool.Rewind(empty);
    EXPECT_EQ(pool.Used(), 0u);
    pool.Clear();
    EXPECT_EQ(pool.Position().used, 0u);
}

} // namespace
