// The video input node "VID": the analogue video input in the render graph. It captures
// from the Video4Linux2 device /dev/video0 (PLATFORM().Video(): the system calls on the Pi,
// the simulator's capture device elsewhere) with 16 memory-mapped streaming buffers, one
// field per buffer, uploads the most recent bottom field raw into texture 1 and draws it
// through the current fragment shader, which converts UYVY to RGB.
//
// Texture 1 is 368 x VIDHeight RGBA: each texel is one UYVY group of two pixels (red = U,
// green = left Y, blue = V, alpha = right Y); texel row r is line r of the field as
// delivered. It is sampled nearest, so the shader reads whole groups.
//
// The pass: texture 1 on unit 0 as "tex", "tres" = (output width, output height / 2) (the
// field's height on the output), "iparams" = (current_field, PALMode, 0, 0), where
// current_field is the V4L2 field value of the field shown (3) or 0 before the first.
//
// Set-up failures end the program with status 1 after one line on stderr: the step's text,
// ": " and the system's error text. The device must settle on UYVY with 1472 bytes a line
// and buffers of at least one field, or the upload would read past the mapping.
//
// Capture never blocks the render loop: a zero time-out poll takes only what has arrived;
// every buffer dequeued in a frame is queued again before CaptureVideo returns.
//
// Threads: everything runs on the render (main) thread; the quartet is queued there.
#pragma once

#include "graph/MediaNode.h"

#include <linux/videodev2.h>

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

class VideoDevice;

class VidNode : public MediaNode {
public:
    static constexpr int kBufferCount = 16;
    static constexpr int kFieldTexels = 368;
    static constexpr int kBytesPerLine = 1472;
    enum { kRandWalkShader = 0 };

    struct buffer {
        void* start = nullptr;
        size_t length = 0;
    };

    int fd_video = -1;
    int PALMode = 1;
    int VIDHeight = 288;
    std::vector<buffer> buffers;
    unsigned n_buffers = 0;
    v4l2_buffer buf_ref_pool[kBufferCount];
    std::deque<int> bufferEmptyPool;  // slots free for the next dequeue
    std::deque<int> bufferFullPool;   // slots dequeued this frame, newest first
    int current_field = 0;

    VidNode(const std::string& name, NodeMaster* master);
    ~VidNode() override;

    void Render() override;
    void RegisterEvents() override;

    int InitVideo();
    int SetCapability();
    int InitMMAP();
    void CaptureVideo();
    void FreePool(int count);
    int xioctl(int fd, unsigned long request, void* arg);

protected:
    void BindTextures() override;
    void SetExtraUniforms() override;
    std::array<int, 4> IParams() override { return {current_field, PALMode, 0, 0}; }

private:
    VideoDevice& dev;

    // The set-up failure: one line on stderr, exit status 1.
    [[noreturn]] static void Fatal(const std::string& text, int err);
    [[noreturn]] static void FatalLine(const std::string& line);
    // The quartet, active while "Random/Walk Shader" is "Yes".
    void StepIfWalking(Step step);
};
