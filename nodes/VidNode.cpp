/*
 * Sets up a V4L2 capture stream, moves its newest bottom field into a texture each frame, and
 * draws that through the media node's shader. The constructor fixes the field height first,
 * because the format check, the buffer size check and the texture size depend on it. From then on
 * Render drives the work: CaptureVideo dequeues what has arrived, uploads one field, and FreePool
 * gives the buffers back to the driver. Slot numbers move between the two pools, while the
 * driver's own buffer index travels inside each slot's v4l2_buffer.
 */
#include "nodes/VidNode.h"

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>

VidNode::VidNode(const std::string& name, NodeMaster* master) : MediaNode(name, master), dev(PLATFORM().Video())
{
    // Every slot starts free. A slot is only a place in buf_ref_pool; which mapped buffer it holds
    // is known from b.index after a dequeue.
    for (int i = 0; i < kBufferCount; ++i)
        bufferEmptyPool.push_back(i);
    const std::string format = NM->E ? NM->E->SettingList("VFORMAT", "PAL") : std::string("PAL");
    // Any setting other than exactly "PAL" gives 240 lines. This must be settled before InitVideo,
    // which reads both values.
    PALMode = format == "PAL" ? 1 : 0;
    VIDHeight = PALMode ? 288 : 240;
    InitVideo();

    // The field texture: whole UYVY groups, never blended with their neighbours.
    CreateAdditionalTextures(1, kFieldTexels, VIDHeight);
    texture[1].SetSampling(GL_NEAREST, GL_CLAMP_TO_EDGE);

    // The order of the two settings matters: "Yes" is value 0, which StepIfWalking tests for.
    const int idx = AddIParams("Random/Walk Shader", nodeName);
    AddIParamsEnumSetting(idx, "Yes");
    AddIParamsEnumSetting(idx, "No");
}

VidNode::~VidNode()
{
    for (unsigned i = 0; i < n_buffers; ++i)
        dev.Munmap(buffers[i].start, buffers[i].length);
    if (fd_video >= 0)
        dev.Close(fd_video);
}

void VidNode::Fatal(const std::string& text, int err)
{
    FatalLine(text + ": " + std::strerror(err));
}

void VidNode::FatalLine(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(1);
}

int VidNode::xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    // A signal can interrupt the call before it has done anything, so EINTR means try again; other
    // errors go to the caller with errno intact.
    do {
        r = dev.Ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// =========================================================================== set-up

int VidNode::InitVideo()
{
    for (v4l2_buffer& b : buf_ref_pool) {
        std::memset(&b, 0, sizeof b);
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
    }
    fd_video = dev.Open("/dev/video0", O_RDWR);
    if (fd_video < 0)
        Fatal("Opening video device at /dev/video0", errno);
    // The format comes before the buffers, whose size depends on it, and InitMMAP queues them all
    // before streaming starts.
    SetCapability();
    InitMMAP();
    errno = 0;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_video, VIDIOC_STREAMON, &type) == -1)
        Fatal("Unable to Start Capture!", errno);
    return 0;
}

int VidNode::SetCapability()
{
    v4l2_capability caps{};
    if (xioctl(fd_video, VIDIOC_QUERYCAP, &caps) == -1)
        Fatal("Querying Capabilities", errno);
    if (PALMode == 1) {
        v4l2_std_id std = 0xFF;
        if (xioctl(fd_video, VIDIOC_S_STD, &std) == -1)
            Fatal("Error setting PAL", errno);
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_video, VIDIOC_G_FMT, &fmt);  // the current width and height, kept
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    // Alternate fields put one field in each buffer and label it top or bottom in b.field, which
    // CaptureVideo selects by.
    fmt.fmt.pix.field = V4L2_FIELD_ALTERNATE;
    fmt.fmt.pix.bytesperline = kBytesPerLine;
    if (xioctl(fd_video, VIDIOC_S_FMT, &fmt) == -1)
        Fatal("Setting Pixel Format", errno);
    // The device may settle on something else; the upload needs exactly this line layout.
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_UYVY || fmt.fmt.pix.bytesperline != kBytesPerLine)
        Fatal("Setting Pixel Format", EINVAL);
    return 0;
}

int VidNode::InitMMAP()
{
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_video, VIDIOC_REQBUFS, &req) == -1)
        Fatal("Requesting Buffer", errno);
    if (req.count != kBufferCount)
        FatalLine("Insufficient buffers allocated! (" + std::to_string(req.count) + " of " +
                  std::to_string(kBufferCount) + ")");
    try {
        buffers.assign(kBufferCount, buffer{});
    } catch (const std::bad_alloc&) {
        Fatal("Allocating buffer records", ENOMEM);
    }
    // For PAL this is 1472 * 288 = 423936 bytes, otherwise 1472 * 240 = 353280: exactly what one
    // texture upload reads.
    const size_t fieldBytes = static_cast<size_t>(kBytesPerLine) * VIDHeight;
    for (unsigned i = 0; i < kBufferCount; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (xioctl(fd_video, VIDIOC_QUERYBUF, &b) == -1)
            Fatal("VIDIOC_QUERYBUF", errno);
        if (b.index != i)
            FatalLine("VIDIOC_QUERYBUF: buffer " + std::to_string(i) + " answered as buffer " +
                      std::to_string(b.index));
        if (b.length < fieldBytes)
            Fatal("Setting Pixel Format", EINVAL);
        // The offset from VIDIOC_QUERYBUF tells the driver which buffer to map. Write access is
        // needed for the clearing below.
        void* start = dev.Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_video, b.m.offset);
        if (start == MAP_FAILED)
            Fatal("MMAP", errno);
        buffers[i] = {start, b.length};
        std::memset(start, 0, b.length);
        // Counts finished mappings: the destructor unmaps this many, and CaptureVideo checks
        // b.index against it.
        ++n_buffers;
    }
    for (unsigned i = 0; i < kBufferCount; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (xioctl(fd_video, VIDIOC_QBUF, &b) == -1)
            Fatal("Queue Buffer", errno);
    }
    return 0;
}

// =========================================================================== per frame

void VidNode::CaptureVideo()
{
    if (bufferEmptyPool.empty())
        return;
    int taken = 0;
    int chosen = -1;
    // Each pass uses up a free slot, so a frame takes at most 16 fields even if more keep
    // arriving.
    while (!bufferEmptyPool.empty()) {
        short revents = 0;
        // Only a buffer ready counts: an error (a lost device) ends the loop rather than
        // blocking the render thread in DQBUF.
        if (dev.Poll(fd_video, POLLIN, revents, 0) <= 0 || !(revents & POLLIN))
            break;
        const int slot = bufferEmptyPool.front();
        v4l2_buffer& b = buf_ref_pool[slot];
        std::memset(&b, 0, sizeof b);
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        // A failed dequeue gave us no buffer: the slot stays free and nothing is requeued.
        if (xioctl(fd_video, VIDIOC_DQBUF, &b) == -1)
            break;
        bufferEmptyPool.pop_front();
        // Newest at the front, so that FreePool, taking from the back, returns the oldest first.
        bufferFullPool.push_front(slot);
        ++taken;
        if (b.field == V4L2_FIELD_BOTTOM && b.index < n_buffers)
            chosen = slot;  // the most recent bottom field
    }
    // With bottom, top, bottom waiting, the third is shown. If only a top field came, nothing is
    // uploaded and the texture and current_field keep their last values.
    if (chosen >= 0) {
        const v4l2_buffer& b = buf_ref_pool[chosen];
        glBindTexture(GL_TEXTURE_2D, texture[1].id);
        // A row is 368 texels * 4 bytes = 1472 bytes, a multiple of 4, so GL expects no padding
        // between lines.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kFieldTexels, VIDHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                        buffers[b.index].start);
        glBindTexture(GL_TEXTURE_2D, 0);
        current_field = static_cast<int>(b.field);
    }
    // Must follow the upload: once queued again, a buffer belongs to the driver, which may
    // overwrite it with a new field.
    FreePool(taken);
}

void VidNode::FreePool(int count)
{
    for (int i = 0; i < count && !bufferFullPool.empty(); ++i) {
        // After dequeuing slots 0, 1, 2 the full pool reads 2, 1, 0; taking from the back requeues
        // 0, 1, 2 in arrival order.
        const int slot = bufferFullPool.back();
        bufferFullPool.pop_back();
        bufferEmptyPool.push_back(slot);
        // The slot still holds what the dequeue filled in, including the index that names the
        // buffer to requeue.
        if (xioctl(fd_video, VIDIOC_QBUF, &buf_ref_pool[slot]) == -1)
            Fatal("Queue Buffer", errno);
    }
}

void VidNode::Render()
{
    // The field is uploaded before the pass begins.
    LoadDeferredFiles();
    EnsureTextures();
    // While renderFlag is set, no field is dequeued and the texture stays as it is.
    if (!renderFlag)
        CaptureVideo();
    MediaNode::Render();
}

void VidNode::BindTextures()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture[1].id);
}

void VidNode::SetExtraUniforms()
{
    MediaNode::SetExtraUniforms();
    // The halving is done in integers before the cast, so a height of 1081 gives 540.
    glUniform2f(Loc("tres"), static_cast<float>(NM->screenWidth), static_cast<float>(NM->screenHeight / 2));
}

// =========================================================================== functions

void VidNode::StepIfWalking(Step step)
{
    NM->RunOnMain([this, step] {
        int walk = 0;
        {
            // The lock covers only the reading of the setting and is released before StepFile
            // runs.
            std::lock_guard<std::recursive_mutex> g(paramsMtx);
            // The local value wins, then the local constant; with neither present, walk stays 0
            // and the step is taken.
            if (kRandWalkShader < static_cast<int>(local_iParams.size()))
                walk = local_iParams[kRandWalkShader];
            else if (kRandWalkShader < static_cast<int>(iParamsLocalConstants.size()))
                walk = iParamsLocalConstants[kRandWalkShader];
        }
        if (walk == 0)  // "Yes"
            StepFile(step);
    });
}

void VidNode::RegisterEvents()
{
    if (!E)
        return;
    static const struct {
        const char* suffix;
        const char* shortName;
        const char* desc;
        Step step;
    } rows[] = {
        {"_Previous", "Prev", "Previous FRAG Shader", Step::Previous},
        {"_Next", "Next", "Next FRAG Shader", Step::Next},
        {"_Random", "Rand", "Random FRAG Shader", Step::Random},
        {"_Last", "Last", "Last FRAG Shader", Step::Last},
    };
    for (const auto& r : rows) {
        // The full name is the node's name plus the suffix, so a node named "VID" registers
        // "VID_Next".
        const std::string longName = nodeName + r.suffix;
        addEventFunc(nodeName, "ACTIONS", r.shortName, longName, r.desc);
        const Step step = r.step;
        E->AddFunc(longName, [this, step] { StepIfWalking(step); }, 0);
    }
}
