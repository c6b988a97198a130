#include "nodes/ClipReader.h"

#include "core/Utils.h"
#include "nodes/ClipStore.h"

#include <csetjmp>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include <jpeglib.h>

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

off_t FileSize(FILE* f)
{
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? st.st_size : -1;
}

// Searches byte by byte, from the current frame's marker, for the next FF D8 within the
// body bytes left. True: the file stands on the new marker and `remaining` counts from it.
bool NextMarker(FILE* f, off_t frameStart, uint64_t& remaining)
{
    if (remaining < 2 || fseeko(f, frameStart + 2, SEEK_SET) != 0)
        return false;
    remaining -= 2;
    uint8_t buf[4096];
    bool afterFF = false;
    while (remaining > 0) {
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
    Clip* clip = nullptr;
    FramePool::Mark frameStart;  // the pool before the frame being decoded
    uint8_t* buffer = nullptr;   // that frame, until it is kept
    uint64_t remaining = 0;
    int kept = 0;
    int decoded = 0;
    bool finished = false;
    bool rejected = false;
};

void my_error_exit(j_common_ptr cinfo)
{
    my_error_mgr* err = reinterpret_cast<my_error_mgr*>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(err->setjmp_buffer, 1);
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
    jpeg_stdio_src(&cinfo, f);
    const int skip = store.clipSkip < 1 ? 1 : store.clipSkip;
    while (store.frameCount.load() < store.adjustedMaxFrames && !err.finished && !err.rejected) {
        if (store.stopRequested.load())
            break;
        const off_t frameStart = ftello(f);
        jpeg_stdio_src(&cinfo, f);  // again: libjpeg reads from here with an empty buffer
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
            if (!NextMarker(f, frameStart, err.remaining))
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
            }
            err.rejected = true;
        }
        const int maxLen = store.maxClipLen ? store.maxClipLen() : 0;
        if (maxLen >= 1 && err.kept >= maxLen)
            err.finished = true;
    }
    return 0;
}

} // namespace

int ScanForJpeg(FILE* f, uint64_t& remaining)
{
    if (!f || fseeko(f, 0, SEEK_SET) != 0)
        return 0;
    for (;;) {
        const off_t atomStart = ftello(f);
        uint8_t header[8];
        if (atomStart < 0 || !ReadExact(f, header, sizeof header))
            return 0;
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
        printd("Section Size: %zu of type %s\n", static_cast<size_t>(size), type);

        if (std::memcmp(type, "mdat", 4) == 0) {
            printd("WE ARE IN MDAT, LOOKING!\n");
            uint64_t count = body;
            uint8_t pair[2];
            while (count >= 2) {
                if (!ReadExact(f, pair, 2))
                    return 0;
                count -= 2;
                if (pair[0] == 0xFF && pair[1] == 0xD8) {
                    if (fseeko(f, -2, SEEK_CUR) != 0)
                        return 0;
                    remaining = count + 2;
                    return 1;
                }
            }
        }
        if (body > static_cast<uint64_t>(std::numeric_limits<off_t>::max() - bodyStart))
            return 0;
        if (fseeko(f, bodyStart + static_cast<off_t>(body), SEEK_SET) != 0)
            return 0;
    }
}

int ReadJPEGAMovie(FILE* f, uint64_t& remaining, ClipStore& store)
{
    Clip clip;
    const FramePool::Mark clipStart = store.pool.Position();
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    my_error_mgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = my_error_exit;
    err.clip = &clip;
    err.remaining = remaining;

    const int jumped = FrameLoop(f, store, cinfo, err);
    if (jumped)
        printd("SOME SORT OF ERROR!\n");
    jpeg_destroy_decompress(&cinfo);
    if (err.buffer)
        store.pool.Rewind(err.frameStart);  // the frame libjpeg gave up on
    remaining = err.remaining;

    // A clip keeps at least one frame; after a libjpeg error it ends at its last good frame.
    const bool accepted = !err.rejected && !clip.empty();
    if (!accepted) {
        store.frameCount -= static_cast<int>(clip.size());
        store.pool.Rewind(clipStart);
        return 1;
    }
    store.clips.push_back(std::move(clip));
    return 0;
}
