/*
 * Builds media bytes and files for tests: it reads ready-made frames from the test clip folder,
 * packs bodies into big-endian atoms and damages JPEGs. FlatFrameNumber goes the other way, from a
 * pixel's colour back to a frame number.
 */
#include "support/ClipFiles.h"
#include "support/BuildPaths.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string TestClip(const std::string& name)
{
    return std::string(LUMAGEN_TEST_CLIPS) + "/" + name;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FrameJpeg(int n)
{
    char name[32];
    // File names count from 1, so frame 0 is frame01.jpg.
    std::snprintf(name, sizeof name, "frame%02d.jpg", n + 1);
    return ReadBytes(TestClip(name));
}

std::string BigFrameJpeg()
{
    return ReadBytes(TestClip("big01.jpg"));
}

namespace {
std::string BigEndian32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
} // namespace

std::string AtomWithSize(uint32_t size, const std::string& type, const std::string& body)
{
    return BigEndian32(size) + type + body;
}

std::string Atom(const std::string& type, const std::string& body)
{
    // The 8 covers the size and type fields: a 12-byte body gives 20.
    return AtomWithSize(static_cast<uint32_t>(body.size() + 8), type, body);
}

std::string Atom64(const std::string& type, const std::string& body)
{
    const uint64_t size = body.size() + 16;
    return BigEndian32(1) + type + BigEndian32(uint32_t(size >> 32)) + BigEndian32(uint32_t(size)) + body;
}

std::string FileTypeAtom()
{
    return Atom("ftyp", std::string("qt  ") + BigEndian32(0x200) + "qt  ");
}

std::string WriteSparseMediaFile(const std::string& path, uint64_t bodyBytes)
{
    const uint64_t size = bodyBytes + 16;
    const std::string head =
        FileTypeAtom() + BigEndian32(1) + "mdat" + BigEndian32(uint32_t(size >> 32)) + BigEndian32(uint32_t(size));
    // The stream is a temporary that closes with this statement, so the head is written out before
    // resize_file extends the file.
    std::ofstream(path, std::ios::binary) << head;
    std::filesystem::resize_file(path, head.size() + bodyBytes);
    return path;
}

std::string CorruptJpeg(const std::string& jpeg)
{
    std::string out = jpeg;
    const size_t dqt = out.find("\xFF\xDB");
    // Two length bytes follow the marker, then the byte with precision and table number. Without a
    // marker the bytes come back unchanged.
    if (dqt != std::string::npos && dqt + 4 < out.size())
        out[dqt + 4] = 0x05;  // precision 0, table 5
    return out;
}

int FlatFrameNumber(const uint8_t* rgb)
{
    const double g = (rgb[1] - 20) / 20.0;
    const double b = (rgb[2] - 20) / 20.0;
    const long gi = std::lround(g);
    const long bi = std::lround(b);
    // Green 160 and blue 80 give 7 and 3, so frame 37. A channel may be off by about 6 levels
    // before the colour is rejected.
    if (gi < 0 || gi > 9 || bi < 0 || bi > 9 || std::fabs(g - gi) > 0.3 || std::fabs(b - bi) > 0.3)
        return -1;
    return static_cast<int>(bi * 10 + gi);
}

int FlatFrameNumber(const uint8_t* frame, int width, int height)
{
    return FlatFrameNumber(frame + (static_cast<size_t>(height / 2) * width + width / 2) * 3);
}
