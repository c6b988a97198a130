// The video capture device seam: the system calls the video input node makes on its
// Video4Linux2 device, one virtual each. The node passes the real linux/videodev2.h
// structures and requests on every platform.
//
//   pi   SystemVideoDevice: the calls themselves, on the device node.
//   sim  FakeV4l2Device: an in-process capture device that answers the same requests and
//        records them.
//
// Every call returns what the system call returns (-1 with errno set on failure).
// Threads: the render thread makes every call; the fake guards its own state.
#pragma once

#include <cstddef>
#include <sys/types.h>

class VideoDevice {
public:
    virtual ~VideoDevice() = default;
    // open(path, flags)
    virtual int Open(const char* path, int flags) = 0;
    // close(fd)
    virtual int Close(int fd) = 0;
    // ioctl(fd, request, arg)
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // mmap(nullptr, length, prot, flags, fd, offset); MAP_FAILED on failure
    virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) = 0;
    // munmap(addr, length)
    virtual int Munmap(void* addr, size_t length) = 0;
    // poll() of the one descriptor for `events`; the ready events in `revents`.
    virtual int Poll(int fd, short events, short& revents, int timeoutMs) = 0;
};
