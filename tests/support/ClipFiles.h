// Clip files for the clip tests: the clips and JPEG frames that scripts/make-clips.sh made for
// this build (LUMAGEN_TEST_CLIPS), QuickTime atoms built around JPEG bytes for damaged files,
// and the frame number that a flat test frame's colour names.
#pragma once

#include <cstdint>
#include <string>

// "<test clips folder>/<name>"
std::string TestClip(const std::string& name);
// The whole file ("" when it cannot be read).
std::string ReadBytes(const std::string& path);
// Test frame n (0-based) of the flat clips as JPEG bytes (frames 0 to 9 exist).
std::string FrameJpeg(int n);
// The first 640 x 480 frame as JPEG bytes.
std::string BigFrameJpeg();

// An atom: 32-bit big-endian size (the whole atom), the 4-character type, the body.
std::string Atom(const std::string& type, const std::string& body);
// An atom with the given size field, whatever the body's length.
std::string AtomWithSize(uint32_t size, const std::string& type, const std::string& body);
// An atom with size field 1 and a 64-bit size after the type.
std::string Atom64(const std::string& type, const std::string& body);
// A file type atom as QuickTime writes it.
std::string FileTypeAtom();
// Writes at `path` a file type atom and a media data atom of `bodyBytes` zero bytes (a 64-bit
// size), sparse: large files cost no disk. Returns the path.
std::string WriteSparseMediaFile(const std::string& path, uint64_t bodyBytes);

// JPEG bytes whose quantisation table names table 5, which libjpeg refuses as a fatal error.
std::string CorruptJpeg(const std::string& jpeg);

// The frame number that a flat test frame shows at its middle (green 20 + 20 * (n mod 10),
// blue 20 + 20 * (n div 10)); -1 when the colour is none of them. `rgb` is one pixel.
int FlatFrameNumber(const uint8_t* rgb);
// The same for the middle pixel of a bottom-up RGB frame.
int FlatFrameNumber(const uint8_t* frame, int width, int height);
