#include "nodes/ClipReader.h"

#include "core/Utils.h"
#include "nodes/ClipStore.h"
#include "nodes/MovieIndex.h"

#include <csetjmp>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

namespace {

uint32_t BigEndian32(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t BigEndian64(const uint8_t* b)
{
    return (uint64_t(BigEndian32(b)) << 32) | BigEndian32(b + 4);
}

bool ReadExact(FILE* f, void* buf, size_t n)
{
    return fread(buf, 1, n, f) == n;
}

// The most bytes the scan reads looking for the first frame: frames follow the media data's
// header at once in a clip, so a file that has none this far in holds none (a large file of
// anything else would otherwise hold up the loader for minutes).
constexpr uint64_t kMaxScanBytes = 16u << 20;
// The most bytes between two frames' start markers: no frame of a clip comes near it.
constexpr uint64_t kMaxFrameGap = MovieIndex::kMaxSampleBytes;

off_t FileSize(FILE* f)
{
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? st.st_size : -1;
}

// Searches byte by byte, from the current frame's marker, for the next FF D8 within the
// body bytes left. True: the file stands on the new marker and `remaining` counts from it.
// The search gives up past kMaxFrameGap bytes (no frame is that large, so the rest is no run
// of frames) and when a stop is asked for.
bool NextMarker(FILE* f, off_t frameStart, uint64_t& remaining, const std::atomic<int>* stop)
{
    if (remaining < 2 || fseeko(f, frameStart + 2, SEEK_SET) != 0)
        return false;
    remaining -= 2;
    uint8_t buf[4096];
    bool afterFF = false;
    uint64_t searched = 0;
    while (remaining > 0) {
        if (searched >= kMaxFrameGap || (stop && stop->load()))
            return false;
        const size_t want = remaining < sizeof buf ? static_cast<size_t>(remaining) : sizeof buf;
        const size_t got = fread(buf, 1, want, f);
        if (got == 0)
            return false;
        for (size_t i = 0; i < got; ++i) {
            if (afterFF && buf[i] == 0xD8) {
                // The marker starts one byte before i (possibly at the end of the last chunk).
                remaining = remaining - (i + 1) + 2;
                return fseeko(f, -static_cast<off_t>(got - i) - 1, SEEK_CUR) == 0;
            }
            afterFF = buf[i] == 0xFF;  // FF FF: the second FF may start the marker
        }
        remaining -= got;
        searched += got;
        if (got < want)
            return false;
    }
    return false;
}

// libjpeg's error manager and, beside it, everything the reader must find again when libjpeg
// jumps out of a frame: the clip, where the frame being decoded began in the pool and the
// loop's counts. They live here rather than in locals of the function that armed the jump,
// whose values would be indeterminate after it; and libjpeg holds this struct's address, so
// every call sees them written to memory.
struct my_error_mgr {
    jpeg_error_mgr pub;
    jmp_buf setjmp_buffer;
    void (*stdEmitMessage)(j_common_ptr, int) = nullptr;
    Clip* clip = nullptr;
    FramePool::Mark frameStart;  // the pool before the frame being decoded
    uint8_t* buffer = nullptr;   // that frame, until it is kept
    uint64_t remaining = 0;
    const std::atomic<int>* stop = nullptr;
    // With an index: its frames, the next one to read and the bytes of the one being decoded.
    const MovieIndex* index = nullptr;
    size_t nextSample = 0;
    std::vector<uint8_t>* sampleBytes = nullptr;
    int kept = 0;
    int decoded = 0;
    int attempted = 0;  // frames handed to libjpeg, the one being read included
    const char* clipName = "";
    bool told = false;  // libjpeg's first message about this clip has been passed on
    ClipFrameSize wrongSize;  // of the frame that rejected the clip for its size
    bool cut = false;  // libjpeg ran out of data inside the frame being decoded
    bool finished = false;
    bool rejected = false;
};

// libjpeg's own texts ("Premature end of JPEG file", "Corrupt JPEG data: ...") would reach
// standard error with no file name, once per frame of a damaged clip. The first one of a
// clip is passed on as a warning naming the clip and the frame; the rest add nothing.
void my_output_message(j_common_ptr cinfo)
{
    my_error_mgr* err = reinterpret_cast<my_error_mgr*>(cinfo->err);
    if (err->told)
        return;
    err->told = true;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    LogWarning("clip %s, frame %d: %s", err->clipName, err->attempted, text);
}

void my_error_exit(j_common_ptr cinfo)
{
    my_error_mgr* err = reinterpret_cast<my_error_mgr*>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(err->setjmp_buffer, 1);
}

// libjpeg decodes a frame that ends early to its end all the same, the missing part grey,
// and only warns: such a frame is cut (a file cut short, or a frame whose data another
// frame's marker interrupts) and must not be shown.
void my_emit_message(j_common_ptr cinfo, int level)
{
    my_error_mgr* err = reinterpret_cast<my_error_mgr*>(cinfo->err);
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        err->cut = true;
    err->stdEmitMessage(cinfo, level);
}

// Points the decompressor at the next frame. Without an index that is the marker the file
// stands on; with one, the next frame's bytes as the index gives them. False when there is
// no further frame.
bool AttachNextFrame(FILE* f, jpeg_decompress_struct& cinfo, my_error_mgr& err)
{
    if (!err.index) {
        jpeg_stdio_src(&cinfo, f);  // again: libjpeg reads from here with an empty buffer
        return true;
    }
    if (err.nextSample >= err.index->samples.size())
        return false;
    const MovieIndex::Sample& s = err.index->samples[err.nextSample++];
    if (s.offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(f, static_cast<off_t>(s.offset), SEEK_SET) != 0)
        return false;
    err.sampleBytes->resize(s.size);
    const size_t got = fread(err.sampleBytes->data(), 1, s.size, f);
    if (got == 0)
        return false;  // the file ends before this frame
    // A frame the file ends inside is handed over as it is: libjpeg reports it cut.
    jpeg_mem_src(&cinfo, err.sampleBytes->data(), static_cast<unsigned long>(got));
    return true;
}

// After a kept or dropped frame: whether another one follows.
bool MoreFrames(FILE* f, off_t frameStart, my_error_mgr& err)
{
    if (err.index)
        return err.nextSample < err.index->samples.size();
    return NextMarker(f, frameStart, err.remaining, err.stop);
}

// One frame into `err.buffer`, taken from the pool, rows bottom-up. False when the pool has
// no memory for it.
bool DecodeFrame(jpeg_decompress_struct& cinfo, my_error_mgr& err, FramePool& pool, int width, int height)
{
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(width) * 3;
    err.frameStart = pool.Position();
    err.buffer = pool.Take(stride * height);
    if (!err.buffer) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = err.buffer + (static_cast<size_t>(height) - 1 - cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// The frame loop, with the jump point armed before the decompressor exists. Returns 1 when
// libjpeg jumped out, else 0; the outcome is in `err`. No local here needs destroying, so the
// jump skips nothing.
__attribute__((noinline)) int FrameLoop(FILE* f, ClipStore& store, jpeg_decompress_struct& cinfo, my_error_mgr& err)
{
    if (setjmp(err.setjmp_buffer))
        return 1;
    jpeg_create_decompress(&cinfo);
    const int skip = store.clipSkip < 1 ? 1 : store.clipSkip;
    while (store.frameCount.load() < store.adjustedMaxFrames && !err.finished && !err.rejected) {
        if (store.StopAsked())
            break;
        const off_t frameStart = ftello(f);
        if (!AttachNextFrame(f, cinfo, err))
            break;
        ++err.attempted;
        jpeg_read_header(&cinfo, TRUE);
        const bool sizeOk = static_cast<int>(cinfo.image_width) == store.width &&
                            static_cast<int>(cinfo.image_height) == store.height;
        const bool colourOk = cinfo.out_color_space == JCS_RGB && cinfo.num_components == 3;
        if (sizeOk && colourOk) {
            ++err.decoded;
            if (!DecodeFrame(cinfo, err, store.pool, store.width, store.height)) {
                err.finished = true;  // out of memory: the clip ends here
                break;
            }
            if (err.cut) {
                // The clip ends at the frame before.
                store.pool.Rewind(err.frameStart);
                err.buffer = nullptr;
                err.finished = true;
                break;
            }
            if (skip == 1 || (err.decoded - 1) % skip == 0) {
                tdFrame frame;
                frame.size = store.width * store.height * 3;
                frame.data = err.buffer;
                err.buffer = nullptr;
                err.clip->push_back(frame);
                ++store.frameCount;
                ++err.kept;
            } else {
                store.pool.Rewind(err.frameStart);
                err.buffer = nullptr;
            }
            if (!MoreFrames(f, frameStart, err))
                err.finished = true;
        } else {
            if (!colourOk) {
                printd("Unsupported color format !\n");
                ++store.badColors;
            }
            if (!sizeOk) {
                printd("Wrong size %d x %d !\n", static_cast<int>(cinfo.image_width),
                       static_cast<int>(cinfo.image_height));
                ++store.badSize;
                err.wrongSize = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
            }
            err.rejected = true;
        }
        const int maxLen = store.maxClipLen ? store.maxClipLen() : 0;
        if (maxLen >= 1 && err.kept >= maxLen)
            err.finished = true;
    }
    return 0;
}

// Searches an "mdat" body from the file's position for an FF D8 word at an even distance from
// its start, `count` body bytes at most. 1: found, the file stands on it and `remaining`
// counts from it; 0: not in this body; -1: the walk ends (the file ended, a stop, the bound).
int SearchBody(FILE* f, uint64_t count, uint64_t& remaining, uint64_t& searched,
               const std::atomic<int>* stop, ClipProblem& problem)
{
    std::vector<uint8_t> buf(64 * 1024);
    while (count >= 2) {
        if (stop && stop->load()) {
            problem = ClipProblem::Stopped;
            return -1;
        }
        if (searched >= kMaxScanBytes) {
            problem = ClipProblem::ScanLimit;
            return -1;
        }
        uint64_t want = count & ~uint64_t(1);
        if (want > buf.size())
            want = buf.size();
        const size_t got = fread(buf.data(), 1, static_cast<size_t>(want), f);
        for (size_t i = 0; i + 1 < got; i += 2)
            if (buf[i] == 0xFF && buf[i + 1] == 0xD8) {
                if (fseeko(f, -static_cast<off_t>(got - i), SEEK_CUR) != 0)
                    return -1;
                remaining = count - i;
                return 1;
            }
        count -= got;
        searched += got;
        if (got < want)
            return -1;
    }
    return 0;
}

int ScanAtoms(FILE* f, uint64_t& remaining, const std::atomic<int>* stop, ClipProblem& problem)
{
    if (!f || fseeko(f, 0, SEEK_SET) != 0)
        return 0;
    // Headers count against the bound as well: a file of nothing but tiny atoms ends too.
    uint64_t searched = 0;
    for (;;) {
        if (stop && stop->load()) {
            problem = ClipProblem::Stopped;
            return 0;
        }
        if (searched >= kMaxScanBytes) {
            problem = ClipProblem::ScanLimit;
            return 0;
        }
        const off_t atomStart = ftello(f);
        uint8_t header[8];
        if (atomStart < 0 || !ReadExact(f, header, sizeof header))
            return 0;
        searched += sizeof header;
        uint64_t size = BigEndian32(header);
        uint64_t headerSize = 8;
        if (size == 1) {
            uint8_t large[8];
            if (!ReadExact(f, large, sizeof large))
                return 0;
            size = BigEndian64(large);
            headerSize = 16;
            if (size < headerSize)
                return 0;
        } else if (size == 0) {
            const off_t end = FileSize(f);
            if (end < atomStart + 8)
                return 0;
            size = static_cast<uint64_t>(end - atomStart);
        } else if (size < headerSize) {
            return 0;
        }
        const uint64_t body = size - headerSize;
        const off_t bodyStart = atomStart + static_cast<off_t>(headerSize);
        const char type[5] = {char(header[4]), char(header[5]), char(header[6]), char(header[7]), 0};
        printd("Section Size: %llu of type %s\n", static_cast<unsigned long long>(size), type);

        if (std::memcmp(type, "mdat", 4) == 0) {
            printd("WE ARE IN MDAT, LOOKING!\n");
            const int found = SearchBody(f, body, remaining, searched, stop, problem);
            if (found != 0)
                return found > 0 ? 1 : 0;
        }
        if (body > static_cast<uint64_t>(std::numeric_limits<off_t>::max() - bodyStart))
            return 0;
        if (fseeko(f, bodyStart + static_cast<off_t>(body), SEEK_SET) != 0)
            return 0;
    }
}

} // namespace

int ScanForJpeg(FILE* f, uint64_t& remaining, const std::atomic<int>* stop, ClipProblem* problem)
{
    ClipProblem why = ClipProblem::NoFrames;
    const int found = ScanAtoms(f, remaining, stop, why);
    if (problem)
        *problem = found ? ClipProblem::None : why;
    return found;
}

namespace {

// The frame loop over either kind of frame source and the clip's acceptance.
int ReadFrames(FILE* f, my_error_mgr& err, ClipStore& store, ClipProblem* problem, ClipFrameSize* wrongSize)
{
    Clip clip;
    const FramePool::Mark clipStart = store.pool.Position();
    std::vector<uint8_t> sampleBytes;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = my_error_exit;
    err.stdEmitMessage = err.pub.emit_message;
    err.pub.emit_message = my_emit_message;
    err.pub.output_message = my_output_message;
    err.clip = &clip;
    err.sampleBytes = &sampleBytes;
    err.stop = &store.stopRequested;

    const int jumped = FrameLoop(f, store, cinfo, err);
    if (jumped)
        printd("SOME SORT OF ERROR!\n");
    jpeg_destroy_decompress(&cinfo);
    if (err.buffer)
        store.pool.Rewind(err.frameStart);  // the frame libjpeg gave up on

    // A clip keeps at least one frame; after a libjpeg error it ends at its last good frame.
    const bool accepted = !err.rejected && !clip.empty();
    if (!accepted) {
        store.frameCount -= static_cast<int>(clip.size());
        store.pool.Rewind(clipStart);
        // Size and colour rejections are counted in the store; anything else left no frame,
        // which is no fault of the file when the load stopped before its first one.
        if (problem)
            *problem = err.rejected                                         ? ClipProblem::Counted
                       : err.attempted == 0 && store.stopRequested.load() ? ClipProblem::Stopped
                                                                          : ClipProblem::Undecodable;
        if (wrongSize)
            *wrongSize = err.wrongSize;
        return 1;
    }
    store.clips.push_back(std::move(clip));
    return 0;
}

} // namespace

int ReadJPEGAMovie(FILE* f, uint64_t& remaining, ClipStore& store, ClipProblem* problem, ClipFrameSize* wrongSize,
                   const char* clipName)
{
    my_error_mgr err;
    err.clipName = clipName ? clipName : "";
    err.remaining = remaining;
    const int result = ReadFrames(f, err, store, problem, wrongSize);
    remaining = err.remaining;
    return result;
}

int ReadJPEGAMovie(FILE* f, const MovieIndex& index, ClipStore& store, ClipProblem* problem,
                   ClipFrameSize* wrongSize, const char* clipName)
{
    my_error_mgr err;
    err.clipName = clipName ? clipName : "";
    err.index = &index;
    return ReadFrames(f, err, store, problem, wrongSize);
}

int ReadClipFile(FILE* f, ClipStore& store, ClipProblem& problem, std::string& format, ClipFrameSize* wrongSize,
                 const char* clipName)
{
    problem = ClipProblem::None;
    format.clear();
    // An AVI file (often Motion-JPEG too) only looks like a broken movie to the atom walk.
    char magic[4] = {};
    if (fseeko(f, 0, SEEK_SET) == 0 && fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "RIFF", 4) == 0) {
        problem = ClipProblem::NotQuickTime;
        return 1;
    }
    MovieIndex index;
    const bool indexed = index.Read(f);
    for (char c : index.format)
        format += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (!index.format.empty() && !index.IsMotionJpeg()) {
        problem = ClipProblem::OtherFormat;
        return 1;
    }
    // A scan would find only the first fragment's frames and play them as the whole clip.
    if (!indexed && index.fragmented) {
        problem = ClipProblem::BrokenFragments;
        return 1;
    }
    if (indexed)
        return ReadJPEGAMovie(f, index, store, &problem, wrongSize, clipName);
    uint64_t remaining = 0;
    if (!ScanForJpeg(f, remaining, &store.stopRequested, &problem))
        return 1;
    return ReadJPEGAMovie(f, remaining, store, &problem, wrongSize, clipName);
}

const char* ClipProblemText(ClipProblem problem)
{
    switch (problem) {
    case ClipProblem::OtherFormat: return "not Motion-JPEG";
    case ClipProblem::NotQuickTime: return "not a QuickTime movie";
    case ClipProblem::NoFrames: return "no JPEG frames found";
    case ClipProblem::Undecodable: return "frames can't be decoded";
    case ClipProblem::Unopened: return "can't be opened";
    case ClipProblem::NotAFile: return "not a regular file";
    case ClipProblem::BrokenFragments: return "its fragments can't be read";
    case ClipProblem::ScanLimit: return "no JPEG frame in its first 16 MB";
    default: return "";
    }
}
