#include "nodes/MovieIndex.h"

#include <cstring>
#include <sys/stat.h>

namespace {

uint32_t AtomU32(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

uint64_t AtomU64(const uint8_t* b)
{
    return (uint64_t(AtomU32(b)) << 32) | AtomU32(b + 4);
}

// One atom inside a buffer: its type and body.
struct Atom {
    std::string type;
    const uint8_t* body = nullptr;
    size_t size = 0;
};

// The atoms of a buffer, in order, up to the first that does not fit (which ends the list:
// a broken size cannot be stepped over).
std::vector<Atom> Children(const uint8_t* p, size_t n)
{
    std::vector<Atom> out;
    size_t at = 0;
    while (n - at >= 8) {
        uint64_t size = AtomU32(p + at);
        size_t header = 8;
        if (size == 1) {
            if (n - at < 16)
                break;
            size = AtomU64(p + at + 8);
            header = 16;
        } else if (size == 0) {
            size = n - at;  // to the end of the parent
        }
        if (size < header || size > n - at)
            break;
        out.push_back(Atom{std::string(reinterpret_cast<const char*>(p + at + 4), 4), p + at + header,
                           static_cast<size_t>(size) - header});
        at += static_cast<size_t>(size);
    }
    return out;
}

const Atom* Find(const std::vector<Atom>& atoms, const char* type)
{
    for (const Atom& a : atoms)
        if (a.type == type)
            return &a;
    return nullptr;
}

// A full-atom table: version and flags, a 32-bit entry count, then `count` entries of
// `entryBytes` each starting `first` bytes into the body. Null when the body is too short.
const uint8_t* Table(const Atom* a, size_t first, size_t entryBytes, uint32_t& count)
{
    if (!a || a->size < first)
        return nullptr;
    count = AtomU32(a->body + first - 4);
    if (count > MovieIndex::kMaxSamples || (a->size - first) / entryBytes < count)
        return nullptr;
    return a->body + first;
}

// The body of the file's first "moov" atom, read whole; empty when there is none (or it is
// too large to be a clip's index).
std::vector<uint8_t> ReadMovieAtom(FILE* f, uint64_t fileSize)
{
    if (fseeko(f, 0, SEEK_SET) != 0)
        return {};
    uint64_t at = 0;
    while (fileSize - at >= 8) {
        uint8_t header[16];
        if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || fread(header, 1, 8, f) != 8)
            return {};
        uint64_t size = AtomU32(header);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (fread(header + 8, 1, 8, f) != 8)
                return {};
            size = AtomU64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < headerSize || size > fileSize - at)
            return {};
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            const uint64_t body = size - headerSize;
            if (body > MovieIndex::kMaxIndexBytes)
                return {};
            std::vector<uint8_t> out(static_cast<size_t>(body));
            if (fread(out.data(), 1, out.size(), f) != out.size())
                return {};
            return out;
        }
        at += size;
    }
    return {};
}

} // namespace

bool MovieIndex::Read(FILE* file)
{
    format.clear();
    samples.clear();
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0)
        return false;
    fileSize = static_cast<uint64_t>(st.st_size);
    const std::vector<uint8_t> moov = ReadMovieAtom(file, fileSize);
    for (const Atom& trak : Children(moov.data(), moov.size()))
        if (trak.type == "trak" && ParseTrack(trak.body, trak.size))
            return true;
        else if (!format.empty())
            return false;  // the first video track is the clip; its tables are broken
    return false;
}

bool MovieIndex::ParseTrack(const uint8_t* body, size_t size)
{
    const std::vector<Atom> trak = Children(body, size);
    const Atom* mdia = Find(trak, "mdia");
    if (!mdia)
        return false;
    const std::vector<Atom> media = Children(mdia->body, mdia->size);
    const Atom* hdlr = Find(media, "hdlr");
    // Version and flags, component type, then the component subtype: "vide" for video.
    if (!hdlr || hdlr->size < 12 || std::memcmp(hdlr->body + 8, "vide", 4) != 0)
        return false;
    const Atom* minf = Find(media, "minf");
    if (!minf)
        return false;
    const std::vector<Atom> info = Children(minf->body, minf->size);
    const Atom* stblAtom = Find(info, "stbl");
    if (!stblAtom)
        return false;
    const std::vector<Atom> stbl = Children(stblAtom->body, stblAtom->size);

    // The first sample description: its size, then its format.
    const Atom* stsd = Find(stbl, "stsd");
    if (!stsd || stsd->size < 16 || AtomU32(stsd->body + 4) < 1)
        return false;
    format.assign(reinterpret_cast<const char*>(stsd->body + 12), 4);

    // Sample sizes: one size for all (non-zero), or a table.
    const Atom* stsz = Find(stbl, "stsz");
    if (!stsz || stsz->size < 12)
        return false;
    const uint32_t commonSize = AtomU32(stsz->body + 4);
    uint32_t count = 0;
    const uint8_t* sizes = nullptr;
    if (commonSize == 0) {
        sizes = Table(stsz, 12, 4, count);
        if (!sizes)
            return false;
    } else {
        count = AtomU32(stsz->body + 8);
        if (count > kMaxSamples)
            return false;
    }
    // Every frame the index lists needs its bytes in the file, and no JPEG image is smaller
    // than its headers: a count the file cannot hold is a broken table, refused before
    // anything is set aside for it.
    const uint64_t leastBytes = commonSize > kMinFrameBytes ? commonSize : kMinFrameBytes;
    if (count == 0 || count > fileSize / leastBytes)
        return false;

    uint32_t chunks = 0;
    const uint8_t* offsets = nullptr;
    size_t offsetBytes = 4;
    if (const Atom* stco = Find(stbl, "stco")) {
        offsets = Table(stco, 8, 4, chunks);
    } else if (const Atom* co64 = Find(stbl, "co64")) {
        offsets = Table(co64, 8, 8, chunks);
        offsetBytes = 8;
    }
    uint32_t runs = 0;
    const uint8_t* stsc = Table(Find(stbl, "stsc"), 8, 12, runs);
    if (!offsets || !stsc || chunks == 0 || runs == 0)
        return false;

    // Each run of the sample-to-chunk table covers the chunks from its first chunk to the
    // next run's first chunk; the samples of a chunk lie back to back from its offset.
    samples.reserve(count);
    uint32_t next = 0;
    uint32_t previousFirst = 0;
    for (uint32_t r = 0; r < runs && next < count; ++r) {
        const uint8_t* run = stsc + 12 * r;
        const uint32_t first = AtomU32(run);
        const uint32_t perChunk = AtomU32(run + 4);
        const uint32_t last = r + 1 < runs ? AtomU32(run + 12) - 1 : chunks;
        if (first <= previousFirst || first > chunks || last < first - 1 || last > chunks || perChunk == 0)
            break;
        previousFirst = first;
        for (uint32_t c = first; c <= last && next < count; ++c) {
            const uint8_t* entry = offsets + offsetBytes * (c - 1);
            uint64_t at = offsetBytes == 8 ? AtomU64(entry) : AtomU32(entry);
            for (uint32_t s = 0; s < perChunk && next < count; ++s, ++next) {
                const uint32_t bytes = sizes ? AtomU32(sizes + 4 * next) : commonSize;
                if (bytes > kMaxSampleBytes) {
                    samples.clear();
                    return false;
                }
                samples.push_back(Sample{at, bytes});
                at += bytes;
            }
        }
    }
    if (next != count) {
        samples.clear();
        return false;
    }
    return true;
}

bool MovieIndex::IsMotionJpeg() const
{
    // "jpeg" is what QuickTime and ffmpeg write for Motion-JPEG, "mjpa" Motion-JPEG format A
    // (whole JPEG images with an extra marker segment); format B carries no JPEG markers.
    return format == "jpeg" || format == "mjpa";
}
