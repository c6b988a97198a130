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

// Calls `visit` (type, atom start, body start, body size) for each top-level atom of the file
// in order, until it returns false or an atom does not fit in the file.
template <typename Visit>
void ForEachTopAtom(FILE* f, uint64_t fileSize, Visit visit)
{
    uint64_t at = 0;
    while (fileSize - at >= 8) {
        uint8_t header[16];
        if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || fread(header, 1, 8, f) != 8)
            return;
        uint64_t size = AtomU32(header);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (fread(header + 8, 1, 8, f) != 8)
                return;
            size = AtomU64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < headerSize || size > fileSize - at)
            return;
        if (!visit(std::string(reinterpret_cast<const char*>(header + 4), 4), at, at + headerSize, size - headerSize))
            return;
        at += size;
    }
}

// `size` bytes of the file from `at`; empty when they cannot be read (or are more than an
// index can be).
std::vector<uint8_t> ReadBody(FILE* f, uint64_t at, uint64_t size)
{
    if (size > MovieIndex::kMaxIndexBytes || fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(size));
    if (fread(out.data(), 1, out.size(), f) != out.size())
        return {};
    return out;
}

// The body of the file's first "moov" atom, read whole; empty when there is none (or it is
// too large to be a clip's index).
std::vector<uint8_t> ReadMovieAtom(FILE* f, uint64_t fileSize)
{
    std::vector<uint8_t> out;
    ForEachTopAtom(f, fileSize, [&](const std::string& type, uint64_t, uint64_t body, uint64_t size) {
        if (type != "moov")
            return true;
        out = ReadBody(f, body, size);
        return false;
    });
    return out;
}

// The object type of an MPEG-4 elementary stream description ("esds": its ES descriptor
// holds a decoder configuration descriptor whose first byte names the coding); 0 when the
// atom does not hold one.
uint8_t EsdsObjectType(const Atom& esds)
{
    const uint8_t* p = esds.body + 4;  // after version and flags
    const uint8_t* end = esds.body + esds.size;
    // A descriptor: a tag byte, then a length of up to four bytes, 7 bits each.
    auto descriptor = [&](uint8_t tag) {
        if (p >= end || *p++ != tag)
            return false;
        for (int i = 0; i < 4 && p < end; ++i)
            if (!(*p++ & 0x80))
                return true;
        return false;
    };
    if (esds.size < 4 || !descriptor(0x03) || end - p < 3)
        return 0;
    const uint8_t flags = p[2];
    size_t skip = 3;  // ES id, flags
    if (flags & 0x80)
        skip += 2;  // the stream it depends on
    if ((flags & 0x40) && static_cast<size_t>(end - p) > skip)
        skip += 1 + p[skip];  // a URL
    if (flags & 0x20)
        skip += 2;  // the OCR stream
    if (static_cast<size_t>(end - p) < skip)
        return 0;
    p += skip;
    if (!descriptor(0x04) || p >= end)
        return 0;
    return *p;
}

} // namespace

bool MovieIndex::Read(FILE* file)
{
    format.clear();
    samples.clear();
    objectType = 0;
    fragmented = false;
    trackId = 0;
    defaultSampleSize = 0;
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0)
        return false;
    fileSize = static_cast<uint64_t>(st.st_size);
    const std::vector<uint8_t> moov = ReadMovieAtom(file, fileSize);
    const std::vector<Atom> movie = Children(moov.data(), moov.size());
    // A movie with "mvex" continues in fragments after it, each with a table of its own.
    const Atom* mvex = Find(movie, "mvex");
    fragmented = mvex != nullptr;
    for (const Atom& trak : movie) {
        if (trak.type != "trak")
            continue;
        if (ParseTrack(trak.body, trak.size))
            break;
        if (!format.empty())
            return false;  // the first video track is the clip; its tables are broken
    }
    if (format.empty())
        return false;
    if (fragmented) {
        if (mvex)
            for (const Atom& trex : Children(mvex->body, mvex->size))
                if (trex.type == "trex" && trex.size >= 24 && AtomU32(trex.body + 4) == trackId)
                    defaultSampleSize = AtomU32(trex.body + 16);
        if (!ReadFragments(file)) {
            samples.clear();
            return false;
        }
    }
    return !samples.empty();
}

bool MovieIndex::ReadFragments(FILE* file)
{
    bool whole = true;
    ForEachTopAtom(file, fileSize, [&](const std::string& type, uint64_t start, uint64_t body, uint64_t size) {
        if (type != "moof")
            return true;
        const std::vector<uint8_t> moof = ReadBody(file, body, size);
        whole = !moof.empty() && ParseFragment(moof.data(), moof.size(), start);
        return whole;
    });
    return whole;
}

// One "moof": each track fragment ("traf") names its track and defaults ("tfhd") and lists
// runs of samples ("trun") that lie back to back from a data offset.
bool MovieIndex::ParseFragment(const uint8_t* body, size_t size, uint64_t moofStart)
{
    // Without an offset of its own, a track fragment's data follows the one before it.
    uint64_t dataEnd = moofStart;
    for (const Atom& traf : Children(body, size)) {
        if (traf.type != "traf")
            continue;
        const std::vector<Atom> parts = Children(traf.body, traf.size);
        const Atom* tfhd = Find(parts, "tfhd");
        if (!tfhd || tfhd->size < 8)
            return false;
        const uint8_t* p = tfhd->body;
        const uint8_t* end = p + tfhd->size;
        const uint32_t flags = AtomU32(p) & 0xFFFFFF;
        const uint32_t track = AtomU32(p + 4);
        p += 8;
        // Optional fields in flag order: base offset (8), description index, duration, size,
        // flags (4 each).
        const size_t optional = ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0) + ((flags & 0x8) ? 4 : 0) +
                                ((flags & 0x10) ? 4 : 0) + ((flags & 0x20) ? 4 : 0);
        if (static_cast<size_t>(end - p) < optional)
            return false;
        uint64_t base = (flags & 0x20000) ? moofStart : dataEnd;
        if (flags & 0x1) {
            base = AtomU64(p);
            p += 8;
        }
        p += ((flags & 0x2) ? 4 : 0) + ((flags & 0x8) ? 4 : 0);
        uint32_t sampleSize = track == trackId ? defaultSampleSize : 0;
        if (flags & 0x10)
            sampleSize = AtomU32(p);
        uint64_t at = base;
        for (const Atom& trun : parts) {
            if (trun.type != "trun")
                continue;
            if (!ParseRun(trun.body, trun.size, track == trackId, base, sampleSize, at))
                return false;
        }
        dataEnd = at;
    }
    return true;
}

bool MovieIndex::ParseRun(const uint8_t* body, size_t size, bool ours, uint64_t base, uint32_t sampleSize, uint64_t& at)
{
    if (size < 8)
        return false;
    const uint32_t flags = AtomU32(body) & 0xFFFFFF;
    const uint32_t count = AtomU32(body + 4);
    size_t p = 8;
    if (flags & 0x1) {
        if (size < p + 4)
            return false;
        at = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(AtomU32(body + p))));
        p += 4;
    }
    if (flags & 0x4)
        p += 4;  // the first sample's flags
    // Per sample, in order: duration, size, flags, composition offset (4 bytes each).
    const size_t entry = 4 * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) + ((flags & 0x400) ? 1 : 0) +
                              ((flags & 0x800) ? 1 : 0));
    if (size < p || (entry && (size - p) / entry < count))
        return false;
    const size_t sizeAt = p + ((flags & 0x100) ? 4 : 0);
    if (!ours) {
        // Only where the data ends matters, for a fragment after it.
        if (!(flags & 0x200)) {
            at += static_cast<uint64_t>(count) * sampleSize;
            return true;
        }
        for (uint32_t i = 0; i < count; ++i)
            at += AtomU32(body + sizeAt + entry * i);
        return true;
    }
    // The same bound as the movie's own tables, over every fragment together.
    if (count > fileSize / kMinFrameBytes - samples.size())
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bytes = (flags & 0x200) ? AtomU32(body + sizeAt + entry * i) : sampleSize;
        if (bytes == 0 || bytes > kMaxSampleBytes)
            return false;
        samples.push_back(Sample{at, bytes});
        at += bytes;
    }
    return true;
}

bool MovieIndex::ParseTrack(const uint8_t* body, size_t size)
{
    const std::vector<Atom> trak = Children(body, size);
    const Atom* tkhd = Find(trak, "tkhd");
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
    // The track's id, which its fragments name: after version, flags and two times of 4 bytes
    // (version 0) or 8 (version 1).
    if (tkhd && tkhd->size >= 24)
        trackId = AtomU32(tkhd->body + (tkhd->body[0] == 1 ? 20 : 12));
    // An MPEG-4 sample description ("mp4v") names its coding in an "esds" atom among the atoms
    // that follow its 78 bytes of picture fields.
    const uint32_t entrySize = AtomU32(stsd->body + 8);
    if (entrySize >= 86 && entrySize <= stsd->size - 8) {
        const std::vector<Atom> entry = Children(stsd->body + 8 + 86, entrySize - 86);
        if (const Atom* esds = Find(entry, "esds"))
            objectType = EsdsObjectType(*esds);
    }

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
    if (count > fileSize / leastBytes)
        return false;
    if (count == 0)
        return fragmented;  // all its frames are in the fragments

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
    // An MPEG-4 file (ffmpeg's "-f mp4 -c:v mjpeg") calls it "mp4v" with the JPEG object type.
    return format == "jpeg" || format == "mjpa" || (format == "mp4v" && objectType == kJpegObjectType);
}
