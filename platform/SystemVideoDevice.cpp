/*
 * Hands each VideoDevice call straight to the system call of that name and keeps no state, so
 * results and errno reach the caller as the system gave them.
 */
#include "platform/SystemVideoDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int SystemVideoDevice::Open(const char* path, int flags) { return ::open(path, flags); }

int SystemVideoDevice::Close(int fd) { return ::close(fd); }

int SystemVideoDevice::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

void* SystemVideoDevice::Mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int SystemVideoDevice::Munmap(void* addr, size_t length) { return ::munmap(addr, length); }

int SystemVideoDevice::Poll(int fd, short events, short& revents, int timeoutMs)
{
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    // On a timeout or an error the caller gets 0, not events left from before.
    revents = r > 0 ? p.revents : 0;
    return r;
}
