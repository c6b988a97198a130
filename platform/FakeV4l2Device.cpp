/*
 * Plays a V4L2 capture driver on heap memory. Configure picks the start condition, Open begins a
 * fresh session, REQBUFS allocates the buffers and QBUF puts their indices in a first-in,
 * first-out queue. Poll opens a cycle by listing the field values to deliver; DQBUF pairs the next
 * value with the oldest queued buffer and draws the picture only then. The private helpers run
 * with the mutex already held, and it is not recursive, so they must not call a public method that
 * locks.
 */
#include "platform/FakeV4l2Device.h"

#include "platform/Log.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/mman.h>

namespace {

// Buffer k is mapped at offset k * kOffsetStride.
constexpr uint32_t kOffsetStride = 1u << 20;

// One colour; the pattern writes u and v once and y twice for each pair of pixels.
struct YUV {
    uint8_t y, u, v;
};

// Studio-range BT.601 of an RGB colour (0..1).
YUV ToYUV(float r, float g, float b)
{
    // Adding 0.5 makes the cast round to the nearest value. The white bar at .75 gives y = 16 +
    // 0.75 * 219 = 180.25, stored as 180, with u and v at 128.
    auto clamp = [](float x) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, x + 0.5f))); };
    return {clamp(16 + 65.481f * r + 128.553f * g + 24.966f * b),
            clamp(128 - 37.797f * r - 74.203f * g + 112.0f * b),
            clamp(128 + 112.0f * r - 93.786f * g - 18.214f * b)};
}

// The eight 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
const YUV* Bars()
{
    static const YUV bars[8] = {ToYUV(.75f, .75f, .75f), ToYUV(.75f, .75f, 0), ToYUV(0, .75f, .75f),
                                ToYUV(0, .75f, 0),       ToYUV(.75f, 0, .75f),  ToYUV(.75f, 0, 0),
                                ToYUV(0, 0, .75f),       ToYUV(0, 0, 0)};
    return bars;
}

std::string HexText(unsigned long long v)
{
    char s[32];
    std::snprintf(s, sizeof s, "0x%llX", v);
    return s;
}

}  // namespace

FakeV4l2Device::FakeV4l2Device() { ConfigureFromEnvironment(); }

bool FakeV4l2Device::Configure(const std::string& spec)
{
    std::lock_guard<std::mutex> lk(mutex);
    filePath.clear();
    fileData.clear();
    start = Start::Pattern;
    if (spec.empty() || spec == "pattern")
        return true;
    // Searching from position 0 matches the prefix only at the start: file:/a/b gives the path
    // /a/b. The file is read in Open, so a wrong path shows there, as ENOENT, and not here.
    if (spec.rfind("file:", 0) == 0) {
        start = Start::File;
        filePath = spec.substr(5);
        return true;
    }
    static const struct {
        const char* name;
        Start start;
    } names[] = {{"absent", Start::Absent}, {"small", Start::Small}, {"fewbufs", Start::FewBufs},
                 {"nostream", Start::NoStream}};
    for (const auto& n : names)
        if (spec == n.name) {
            start = n.start;
            return true;
        }
    return false;
}

void FakeV4l2Device::ConfigureFromEnvironment()
{
    const char* v = std::getenv("LUMAGEN_SIM_VIDEO");
    // An unset variable becomes the empty text, which Configure accepts as the pattern, so no
    // warning is logged.
    const std::string spec = v ? v : "";
    if (!Configure(spec))
        LogWarning("LUMAGEN_SIM_VIDEO=%s is not pattern, file:PATH, absent, small, fewbufs or nostream; "
                   "using the pattern", spec.c_str());
}

bool FakeV4l2Device::SetArrival(const std::string& name)
{
    static const struct {
        const char* name;
        Arrival arrival;
    } names[] = {{"both", Arrival::Both}, {"bottom", Arrival::Bottom}, {"top", Arrival::Top},
                 {"none", Arrival::None}, {"dqfail", Arrival::DqFail}};
    for (const auto& n : names)
        if (name == n.name) {
            // The other overload takes the lock; holding it here as well would deadlock.
            SetArrival(n.arrival);
            return true;
        }
    return false;
}

void FakeV4l2Device::SetArrival(Arrival a)
{
    std::lock_guard<std::mutex> lk(mutex);
    arrival = a;
    // Fields still waiting belong to the old arrival (a failing dequeue never takes them).
    ready.clear();
    // Makes the next poll while streaming build its list from the new arrival.
    cycleOpen = false;
}

void FakeV4l2Device::SetNativeLines(int lines)
{
    std::lock_guard<std::mutex> lk(mutex);
    // The frame height follows only at the next Open or Reset, whereas Fill uses the new value at
    // once for the size of a file's fields.
    nativeLines = lines;
}

void FakeV4l2Device::Schedule(const std::vector<std::vector<int>>& cycles)
{
    std::lock_guard<std::mutex> lk(mutex);
    schedule.insert(schedule.end(), cycles.begin(), cycles.end());
}

std::vector<std::string> FakeV4l2Device::Requests()
{
    std::lock_guard<std::mutex> lk(mutex);
    // Returned as a copy, so the caller can read it while the render thread goes on recording.
    return requests;
}

void FakeV4l2Device::ClearRequests()
{
    std::lock_guard<std::mutex> lk(mutex);
    requests.clear();
}

int FakeV4l2Device::QueuedCount()
{
    std::lock_guard<std::mutex> lk(mutex);
    return static_cast<int>(queue.size());
}

bool FakeV4l2Device::Streaming()
{
    std::lock_guard<std::mutex> lk(mutex);
    return streaming;
}

uint32_t FakeV4l2Device::NextCounter()
{
    std::lock_guard<std::mutex> lk(mutex);
    return counter;
}

void FakeV4l2Device::Reset()
{
    // Comes before the lock because it locks the mutex itself.
    ConfigureFromEnvironment();
    std::lock_guard<std::mutex> lk(mutex);
    arrival = Arrival::Both;
    // Has to be set before ResetSession, which derives the height from it: 288 lines a field give
    // 576.
    nativeLines = 288;
    schedule.clear();
    requests.clear();
    openFd = -1;
    ResetSession();
}

// Returns the format, buffers and queues to those of a newly opened device. The field counter is
// left alone, so numbering runs on across sessions.
void FakeV4l2Device::ResetSession()
{
    width = 736;
    height = static_cast<uint32_t>(nativeLines * 2);
    bytesPerLine = kBytesPerLine;
    pixelFormat = V4L2_PIX_FMT_UYVY;
    fieldOrder = V4L2_FIELD_ALTERNATE;
    buffers.clear();
    queue.clear();
    ready.clear();
    cycleOpen = false;
    streaming = false;
}

int FakeV4l2Device::Fail(int err)
{
    errno = err;
    return -1;
}

void FakeV4l2Device::SetPix(v4l2_pix_format& p) const
{
    p.width = width;
    p.height = height;
    p.pixelformat = pixelFormat;
    p.field = fieldOrder;
    p.bytesperline = bytesPerLine;
    p.sizeimage = static_cast<uint32_t>(BufferSize());
}

int FakeV4l2Device::FieldLines() const { return static_cast<int>(height / 2); }

// The height counts both fields of a frame but a buffer holds one: 1472 bytes * 288 lines = 423936
// bytes.
size_t FakeV4l2Device::BufferSize() const { return static_cast<size_t>(bytesPerLine) * FieldLines(); }

// ---------------------------------------------------------------- calls

int FakeV4l2Device::Open(const char* path, int /*flags*/)
{
    std::lock_guard<std::mutex> lk(mutex);
    if (start == Start::Absent || std::strcmp(path, "/dev/video0") != 0)
        return Fail(ENOENT);
    if (start == Start::File) {
        std::ifstream in(filePath, std::ios::binary);
        if (!in)
            return Fail(ENOENT);
        fileData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fileField = 0;
        // Fill takes a remainder by the number of whole fields in the file, so a file shorter than
        // one field is refused here.
        if (fileData.size() < static_cast<size_t>(kBytesPerLine) * nativeLines)
            return Fail(EINVAL);  // not even one field
    }
    // The record starts anew with each successful open; a refused one returns above and leaves the
    // earlier record in place.
    requests.clear();
    // This frees the old buffers, so pointers Mmap gave out in an earlier session end here.
    ResetSession();
    // Numbers count up and are not reused, so a descriptor kept from an earlier session gets
    // EBADF.
    openFd = nextFd++;
    return openFd;
}

int FakeV4l2Device::Close(int fd)
{
    std::lock_guard<std::mutex> lk(mutex);
    if (fd != openFd)
        return Fail(EBADF);
    // The buffers are left in place, so mapped pointers outlast the close until the next Open or
    // Reset.
    openFd = -1;
    streaming = false;
    return 0;
}

int FakeV4l2Device::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lk(mutex);
    if (fd != openFd)
        return Fail(EBADF);
    return DoIoctl(request, arg);
}

int FakeV4l2Device::DoIoctl(unsigned long request, void* arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        requests.push_back("QUERYCAP");
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "lumagen-sim");
        std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "Simulated video input");
        cap->capabilities = cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    case VIDIOC_S_STD: {
        const v4l2_std_id id = *static_cast<v4l2_std_id*>(arg);
        requests.push_back("S_STD " + HexText(id));
        // One shared PAL bit is enough. An id without any succeeds too, but changes nothing.
        if (id & V4L2_STD_PAL)
            nativeLines = 288, height = 576;
        return 0;
    }
    case VIDIOC_G_FMT: {
        requests.push_back("G_FMT");
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        // Clears only the union; the caller's type field stays as it was given.
        std::memset(&f->fmt, 0, sizeof f->fmt);
        SetPix(f->fmt.pix);
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        v4l2_pix_format& p = f->fmt.pix;
        // A pixel format code keeps its first letter in the lowest byte, so these shifts spell it
        // in reading order, as in UYVY.
        char fourcc[5] = {char(p.pixelformat), char(p.pixelformat >> 8), char(p.pixelformat >> 16),
                          char(p.pixelformat >> 24), 0};
        // Recorded ahead of the checks, so a refused request is in the list as well.
        requests.push_back(std::string("S_FMT ") + fourcc + " field " + std::to_string(p.field) + " " +
                           std::to_string(p.bytesperline) + " bytes");
        // Buffers were sized from the format in force, so it cannot change while they exist. A
        // caller that is not streaming can drop them with a REQBUFS of count 0.
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || streaming || !buffers.empty())
            return Fail(f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ? EINVAL : EBUSY);
        if (start == Start::Small) {
            // The device settles on what it can do, as drivers do, and says so.
            width = 320, height = 240, bytesPerLine = 640;
        } else {
            // A longer line is granted and a shorter one raised to two bytes a pixel: at width 736
            // a request of 0 settles on 1472.
            bytesPerLine = std::max<uint32_t>(p.bytesperline, width * 2);
        }
        pixelFormat = V4L2_PIX_FMT_UYVY;
        fieldOrder = V4L2_FIELD_ALTERNATE;
        // The struct is both request and answer, so it is cleared only after bytesperline has been
        // read.
        std::memset(&p, 0, sizeof p);
        SetPix(p);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        requests.push_back("REQBUFS " + std::to_string(r->count) +
                           (r->memory == V4L2_MEMORY_MMAP ? " MMAP" : " OTHER"));
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
            return Fail(EINVAL);
        if (streaming)
            return Fail(EBUSY);
        // The grant may be smaller than the request, and the caller learns it from count: 40
        // becomes 32, or 4 under FewBufs.
        uint32_t n = std::min<uint32_t>(r->count, 32);
        if (start == Start::FewBufs)
            n = std::min<uint32_t>(n, 4);
        buffers.assign(n, Buffer{});
        for (Buffer& b : buffers)
            b.mem.assign(BufferSize(), 0x55);
        // The queue holds indices into the buffers just replaced, so it must be emptied with them.
        queue.clear();
        r->count = n;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        requests.push_back("QUERYBUF " + std::to_string(b->index));
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buffers.size())
            return Fail(EINVAL);
        const Buffer& buf = buffers[b->index];
        b->memory = V4L2_MEMORY_MMAP;
        b->length = static_cast<uint32_t>(buf.mem.size());
        b->m.offset = b->index * kOffsetStride;
        b->flags = buf.queued ? V4L2_BUF_FLAG_QUEUED : 0;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        requests.push_back("QBUF " + std::to_string(b->index));
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
            b->index >= buffers.size() || buffers[b->index].queued)
            return Fail(EINVAL);
        // The flag and the queue change together, here and in Dequeue; the flag is what stops an
        // index from being queued twice.
        buffers[b->index].queued = true;
        queue.push_back(static_cast<int>(b->index));
        return 0;
    }
    case VIDIOC_DQBUF:
        return Dequeue(arg);
    case VIDIOC_STREAMON: {
        requests.push_back("STREAMON");
        // For this request arg points to a plain int holding the buffer type, not to a struct.
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffers.empty())
            return Fail(EINVAL);
        if (start == Start::NoStream)
            return Fail(EIO);
        streaming = true;
        return 0;
    }
    default:
        requests.push_back("UNKNOWN " + HexText(request));
        // ENOTTY is the usual answer to a request a device does not know.
        return Fail(ENOTTY);
    }
}

int FakeV4l2Device::Dequeue(void* arg)
{
    auto* b = static_cast<v4l2_buffer*>(arg);
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP || !streaming) {
        requests.push_back("DQBUF refused");
        return Fail(EINVAL);
    }
    if (arrival == Arrival::DqFail) {
        requests.push_back("DQBUF failed");
        return Fail(EIO);
    }
    // A delivery needs both a waiting field and a buffer to hold it. Without either the call
    // returns at once instead of blocking, whatever flags Open was given.
    if (ready.empty() || queue.empty()) {
        requests.push_back("DQBUF none");
        return Fail(EAGAIN);
    }
    const int index = queue.front();
    queue.pop_front();
    Buffer& buf = buffers[index];
    buf.queued = false;
    // The picture is drawn at the dequeue, not when the field became ready, so a queued buffer
    // keeps its old content and the counter numbers delivered fields only.
    Fill(buf, ready.front());
    ready.pop_front();
    requests.push_back("DQBUF " + std::to_string(index));
    b->index = static_cast<uint32_t>(index);
    b->field = buf.field;
    b->sequence = buf.sequence;
    b->bytesused = static_cast<uint32_t>(buf.mem.size());
    b->length = static_cast<uint32_t>(buf.mem.size());
    b->m.offset = static_cast<uint32_t>(index) * kOffsetStride;
    b->flags = V4L2_BUF_FLAG_DONE;
    return 0;
}

void* FakeV4l2Device::Mmap(size_t length, int /*prot*/, int /*flags*/, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lk(mutex);
    // Turns the offset QUERYBUF reported back into an index: 3145728 / 1048576 is buffer 3. A
    // negative offset gives a meaningless index, which the check below refuses before it is used.
    const size_t index = static_cast<size_t>(offset) / kOffsetStride;
    if (fd != openFd || offset < 0 || offset % kOffsetStride != 0 || index >= buffers.size() ||
        length > buffers[index].mem.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Points into the vector's own storage, so it holds until REQBUFS, Open or Reset replaces the
    // buffers.
    return buffers[index].mem.data();
}

// The memory belongs to the buffers, so there is nothing to release.
int FakeV4l2Device::Munmap(void* /*addr*/, size_t /*length*/) { return 0; }

int FakeV4l2Device::Poll(int fd, short events, short& revents, int /*timeoutMs*/)
{
    std::lock_guard<std::mutex> lk(mutex);
    revents = 0;
    if (fd != openFd)
        return Fail(EBADF);
    if (!streaming) {
        // An error counts as an event for poll, hence the result 1 and not -1.
        revents = POLLERR;
        return 1;
    }
    if (!cycleOpen)
        StartCycle();
    // With the default arrival, one poll lists 2 and 3 and reports them. After two dequeues the
    // next poll finds the list empty, returns 0 and shuts the cycle, and the one after that opens
    // another. A caller polling until 0 thus gets one pair of fields a round. The timeout is not
    // waited out.
    if (!ready.empty() && !queue.empty()) {
        revents = static_cast<short>(events & POLLIN);
        return revents ? 1 : 0;
    }
    cycleOpen = false;  // the next poll starts the next cycle
    return 0;
}

void FakeV4l2Device::StartCycle()
{
    cycleOpen = true;
    // Drops fields left over when a cycle ended for want of queued buffers. They were never
    // numbered, so the sequence shows no gap.
    ready.clear();
    // Each cycle uses up one scheduled list; an empty list makes a cycle without fields.
    if (!schedule.empty()) {
        ready.assign(schedule.front().begin(), schedule.front().end());
        schedule.pop_front();
        return;
    }
    switch (arrival) {
    case Arrival::Both: ready = {kTop, kBottom}; break;
    case Arrival::Bottom: ready = {kBottom}; break;
    case Arrival::Top: ready = {kTop}; break;
    case Arrival::None: break;
    // The field is there only so that Poll reports something. Dequeue fails before taking it, so
    // polls go on reporting it while a buffer is queued.
    case Arrival::DqFail: ready = {kBottom}; break;
    }
}

// ---------------------------------------------------------------- pictures

void FakeV4l2Device::Fill(Buffer& b, int field)
{
    b.field = static_cast<uint32_t>(field);
    b.sequence = counter;
    // Limited by what the buffer holds too, since S_STD can raise the height after the buffers
    // were allocated.
    const int lines = std::min<int>(FieldLines(), static_cast<int>(b.mem.size() / bytesPerLine));
    if (start == Start::File && !fileData.empty()) {
        const size_t fieldBytes = static_cast<size_t>(kBytesPerLine) * nativeLines;
        const size_t fields = fileData.size() / fieldBytes;
        // Loops over whole fields: a file of two and a half has two, and the third fill returns to
        // the first. The position in the file does not depend on whether a top or a bottom field
        // was asked for.
        const uint8_t* src = fileData.data() + (fileField++ % fields) * fieldBytes;
        // Copied line by line because the pitches can differ: at 1600 bytes a line, 1472 come from
        // the file and the rest of the row stays as it was.
        for (int y = 0; y < lines && y < nativeLines; ++y)
            std::memcpy(b.mem.data() + static_cast<size_t>(y) * bytesPerLine, src + static_cast<size_t>(y) * kBytesPerLine,
                        std::min<size_t>(bytesPerLine, kBytesPerLine));
    } else {
        FillPattern(b, field, lines);
    }
    ++counter;
}

void FakeV4l2Device::FillPattern(Buffer& b, int field, int lines)
{
    // Four bytes, U Y V Y, cover two pixels, so 1472 bytes make 368 pairs; x below counts pairs,
    // not pixels.
    const int pairs = static_cast<int>(bytesPerLine / 4);
    const int drift = static_cast<int>(counter % static_cast<uint32_t>(pairs));
    // Wraps so that the box stays inside the picture: with 368 pairs, counter 118 gives 354 % 352
    // = 2. The max keeps the divisor above zero when the picture is no larger than the box.
    const int boxX = static_cast<int>((counter * 3) % static_cast<uint32_t>(std::max(1, pairs - 16)));
    const int boxY = static_cast<int>((counter * 2) % static_cast<uint32_t>(std::max(1, lines - 32)));
    const YUV* bars = Bars();
    for (int y = 0; y < lines; ++y) {
        uint8_t* row = b.mem.data() + static_cast<size_t>(y) * bytesPerLine;
        for (int x = 0; x < pairs; ++x) {
            const bool inBox = x >= boxX && x < boxX + 16 && y >= boxY && y < boxY + 32;
            // Multiplying before dividing spreads the eight bars evenly: of 368 pairs each bar
            // takes 46, so position 45 is bar 0 and position 46 is bar 1.
            const YUV c = inBox ? YUV{235, 128, 128} : bars[((x + drift) % pairs) * 8 / pairs];
            row[4 * x + 0] = c.u;
            row[4 * x + 1] = c.y;
            row[4 * x + 2] = c.v;
            row[4 * x + 3] = c.y;
        }
    }
    // Written last, over the first pair of the picture, so that a reader can identify the field:
    // counter 300 is stored as 44 in byte 0 and 1 in byte 1, with 44 again in byte 3.
    if (lines > 0 && pairs > 0) {
        b.mem[0] = static_cast<uint8_t>(counter & 0xFF);
        b.mem[1] = static_cast<uint8_t>((counter >> 8) & 0xFF);
        b.mem[2] = static_cast<uint8_t>(field);
        b.mem[3] = static_cast<uint8_t>(counter & 0xFF);
    }
}
