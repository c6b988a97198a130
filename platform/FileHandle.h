// An open file descriptor that is closed when its holder goes. A write on the card keeps its
// folder and its temporary file open from the card check to the rename: every step acts on
// what was checked, and a path looked up again could lead elsewhere once a mount has come or
// gone. Whatever way the write ends, nothing stays open.
#pragma once

#include <unistd.h>

class FileHandle {
public:
    FileHandle() = default;
    // Takes `fd` (or nothing, for a negative one: a failed open).
    explicit FileHandle(int fd) : fd(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(FileHandle&& other) noexcept : fd(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            fd = other.Release();
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int held = fd;
        fd = -1;
        return held;
    }
    // Closes it now: the system's answer (0, or -1 with errno set), 0 when nothing was open.
    int Close()
    {
        if (fd < 0)
            return 0;
        const int rc = ::close(fd);
        fd = -1;
        return rc;
    }

private:
    int fd = -1;
};
