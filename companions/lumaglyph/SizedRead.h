// Reading a whole text, program or font file within a size limit: a file over it is refused
// before a byte is read, so a huge file (a disk image renamed .txt) never keeps the companion
// busy past the node's 3 s.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kMaxTextBytes = 1 << 20;    // texts: "file of 3 MB, over 1 MB"
constexpr size_t kMaxProgramBytes = 64 << 10;  // programs: "file of 101 KB, over 64 KB"

// What a file that is there but is no regular file (a FIFO, a device, a folder) is refused
// with.
constexpr const char* kNotARegularFile = "not a regular file";

// True when something is at `path` that is not a regular file: opening a FIFO waits for a
// writer for ever, so no file is opened before it is asked this. Never blocks.
bool NotARegularFile(const std::string& path);

// The file's bytes in `out`; false with `error` set when it cannot be opened or is larger
// than `limit` (or is no regular file: kNotARegularFile): then the error gives the file's size and the limit (`what`, "1 MB"), or
// "file over <what>" for a file that grew past it while read.
bool ReadSized(const std::string& path, size_t limit, const char* what, std::string& out, std::string& error);
