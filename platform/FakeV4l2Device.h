// The simulator's capture device: a Video4Linux2 device in this process, answering the
// requests the video input node makes with the real linux/videodev2.h structures, so the
// node's own capture code runs unchanged in the simulator and in tests.
//
// It answers QUERYCAP, S_STD, G_FMT, S_FMT, REQBUFS, QUERYBUF, QBUF, DQBUF and STREAMON
// (one field per buffer, each marked top or bottom), maps its heap buffers through Mmap,
// and refuses what a driver refuses: QBUF of a buffer already queued and DQBUF before
// STREAMON fail with EINVAL, so a pool bug in the node shows at once. Every request is
// recorded ("QBUF 3", "S_STD 0xFF", ...) for tests.
//
// Fields arrive per poll cycle: the first poll after an empty one makes the next fields
// ready (by default a top and then a bottom field); polls then report them until they are
// dequeued. The picture is a moving test pattern (drifting colour bars, a box that moves by
// field, the field counter in the first texel: U = counter low byte, Y = high byte,
// V = field value), or the fields of a raw UYVY file played in a loop.
//
// Start-up conditions (Configure, from LUMAGEN_SIM_VIDEO): "pattern" (default),
// "file:PATH", "absent" (open fails, ENOENT), "small" (the format settles on 320x240),
// "fewbufs" (4 buffers granted), "nostream" (STREAMON fails). What arrives from a frame on
// (SetArrival, the sim action "video"): both, bottom, top, none, or dqfail (poll reports a
// field but DQBUF fails with EIO).
//
// Threads: the render thread makes the device calls, the sim script and tests set the
// knobs; everything runs under `mutex`.
#pragma once

#include "platform/VideoDevice.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class FakeV4l2Device : public VideoDevice {
public:
    enum class Start { Pattern, File, Absent, Small, FewBufs, NoStream };
    enum class Arrival { Both, Bottom, Top, None, DqFail };
    static constexpr int kTop = 2;     // V4L2_FIELD_TOP
    static constexpr int kBottom = 3;  // V4L2_FIELD_BOTTOM
    static constexpr int kBytesPerLine = 1472;

    FakeV4l2Device();

    // Sets the start-up condition from its text; false (and the pattern) for unknown text.
    bool Configure(const std::string& spec);
    // Configure(LUMAGEN_SIM_VIDEO), with a warning for an unknown value.
    void ConfigureFromEnvironment();
    // Parses and sets an arrival name; false for unknown text.
    bool SetArrival(const std::string& name);
    void SetArrival(Arrival a);
    // Lines of the device's own standard (288 PAL, 240 NTSC; S_STD PAL sets 288).
    void SetNativeLines(int lines);
    // The field values of the next poll cycles, one list a cycle, ahead of the arrival.
    void Schedule(const std::vector<std::vector<int>>& cycles);

    std::vector<std::string> Requests();
    void ClearRequests();
    // How many buffers are queued with the device now; buffers never dequeued twice.
    int QueuedCount();
    bool Streaming();
    // The counter the next field will carry.
    uint32_t NextCounter();
    // Back to the environment's condition, fresh state.
    void Reset();

    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
    int Munmap(void* addr, size_t length) override;
    int Poll(int fd, short events, short& revents, int timeoutMs) override;

private:
    struct Buffer {
        std::vector<uint8_t> mem;
        bool queued = false;
        uint32_t field = 0;
        uint32_t sequence = 0;
    };

    std::mutex mutex;
    Start start = Start::Pattern;
    std::string filePath;
    std::vector<uint8_t> fileData;
    size_t fileField = 0;
    Arrival arrival = Arrival::Both;
    int nativeLines = 288;
    std::deque<std::vector<int>> schedule;
    std::vector<std::string> requests;

    int openFd = -1;
    int nextFd = 1000;
    uint32_t width = 736, height = 576, bytesPerLine = kBytesPerLine, pixelFormat = 0, fieldOrder = 0;
    std::vector<Buffer> buffers;
    std::deque<int> queue;
    std::deque<int> ready;
    bool cycleOpen = false;
    bool streaming = false;
    uint32_t counter = 0;

    int Fail(int err);
    int FieldLines() const;
    void SetPix(struct v4l2_pix_format& p) const;
    size_t BufferSize() const;
    int DoIoctl(unsigned long request, void* arg);
    int Dequeue(void* arg);
    void Fill(Buffer& b, int field);
    void FillPattern(Buffer& b, int field, int lines);
    void StartCycle();
    void ResetSession();
};
