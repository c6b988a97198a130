// The capture device on the Pi: the system calls themselves (platform/VideoDevice.h).
#pragma once

#include "platform/VideoDevice.h"

class SystemVideoDevice : public VideoDevice {
public:
    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
    int Munmap(void* addr, size_t length) override;
    int Poll(int fd, short events, short& revents, int timeoutMs) override;
};
