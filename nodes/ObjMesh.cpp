#include "nodes/ObjMesh.h"

#include "platform/Files.h"
#include "platform/FloatChars.h"
#include "platform/Prefault.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

// The longest number word handed to libc for its rare forms (see ReadFloat).
constexpr std::size_t kNumberChars = 255;

enum class Kind { Other, Position, Texture, Normal, Face };

Kind Classify(std::string_view line)
{
    if (line.empty())
        return Kind::Other;
    if (line[0] == 'f')
        return Kind::Face;
    if (line.size() < 2 || line[0] != 'v')
        return Kind::Other;
    if (line[1] == ' ' || line[1] == '\t')
        return Kind::Position;
    if (line[1] == 't')
        return Kind::Texture;
    if (line[1] == 'n')
        return Kind::Normal;
    return Kind::Other;
}

// Calls visit(line) for every line, its newline included. False, with `longLine` the line's
// number from 1, at the first line longer than ObjMesh::kMaxLineBytes: nothing after it is
// visited.
template <class Visit>
bool ForEachLine(std::string_view text, std::size_t& longLine, Visit visit)
{
    const char* const base = text.data();
    std::size_t at = 0, number = 0;
    while (at < text.size()) {
        ++number;
        const std::size_t window = std::min(text.size() - at, ObjMesh::kMaxLineBytes + 1);
        const void* nl = std::memchr(base + at, '\n', window);
        if (!nl && window > ObjMesh::kMaxLineBytes) {
            longLine = number;
            return false;
        }
        const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1 : at + window;
        visit(text.substr(at, end - at));
        at = end;
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

// Past the line's first word and the blanks around it.
const char* AfterWord(const char* p, const char* end)
{
    p = SkipBlanks(p, end);
    while (p < end && !IsBlank(*p))
        ++p;
    return p;
}

// The words after the first one: the corners a face line names at most.
std::size_t CountCorners(std::string_view line)
{
    const char* end = line.data() + line.size();
    const char* p = AfterWord(line.data(), end);
    std::size_t words = 0;
    for (;;) {
        p = SkipBlanks(p, end);
        if (p == end)
            return words;
        ++words;
        while (p < end && !IsBlank(*p))
            ++p;
    }
}

// One number read as strtof reads it (leading blanks, a sign, decimal, "inf", "nan"), but
// never past `end`: the line is not a C string. False, with `p` unmoved, when there is none.
bool ReadFloat(const char*& p, const char* end, float& out)
{
    const char* q = SkipBlanks(p, end);
    const char* digits = q < end && *q == '+' && q + 1 < end && q[1] != '-' ? q + 1 : q;
    float v = 0.0f;
    const auto r = FloatFromChars(digits, end, v);
    if (r.ec == std::errc::invalid_argument)
        return false;
    const bool hex = r.ptr < end && (*r.ptr == 'x' || *r.ptr == 'X');
    if (r.ec == std::errc::result_out_of_range || hex) {
        // Rare forms (an overflow, a hexadecimal number): libc decides, on a bounded copy.
        char copy[kNumberChars + 1];
        const std::size_t n = std::min(static_cast<std::size_t>(end - q), kNumberChars);
        std::memcpy(copy, q, n);
        copy[n] = '\0';
        char* stop = nullptr;
        v = std::strtof(copy, &stop);
        if (stop == copy)
            return false;
        p = q + (stop - copy);
    } else {
        p = r.ptr;
    }
    out = v;
    return true;
}

// One index read as strtol reads it in base 10; an index too large for a long reads as -1
// (out of range whichever way it overflowed).
bool ReadIndex(const char*& p, const char* end, long& out)
{
    const char* q = SkipBlanks(p, end);
    const char* digits = q < end && *q == '+' && q + 1 < end && q[1] != '-' ? q + 1 : q;
    long v = 0;
    const auto r = std::from_chars(digits, end, v);
    if (r.ec == std::errc::invalid_argument)
        return false;
    out = r.ec == std::errc::result_out_of_range ? -1 : v;
    p = r.ptr;
    return true;
}

// Up to n numbers after the record's word; the missing ones stay as they are (0).
void ReadFloats(std::string_view line, float* out, int n)
{
    const char* end = line.data() + line.size();
    const char* p = AfterWord(line.data(), end);
    for (int i = 0; i < n && ReadFloat(p, end, out[i]); ++i) {
    }
}

// One corner "a/b/c": its position, texture and normal indices.
bool ReadCorner(const char*& p, const char* end, long (&idx)[3])
{
    const char* q = p;
    for (int i = 0; i < 3; ++i) {
        if (!ReadIndex(q, end, idx[i]))
            return false;
        if (i < 2) {
            if (q == end || *q != '/')
                return false;
            ++q;
        }
    }
    p = q;
    return true;
}

ObjMesh Fail(const char* a, const std::string& b = std::string())
{
    ObjMesh m;
    m.failure.push_back(a);
    if (!b.empty())
        m.failure.push_back(b);
    return m;
}

// The expanded arrays of a mesh being read, and the tables the faces index.
class Builder {
public:
    Builder(ObjMesh& m, std::size_t nv, std::size_t nt, std::size_t nn, std::size_t triangles)
        : pos(nv * 3, 0.0f), tex(nt * 2, 0.0f), nrm(nn * 3, 0.0f),
          m(m), limit{static_cast<long>(nv), static_cast<long>(nt), static_cast<long>(nn)}
    {
        Reserve(m.vertices, triangles * 12);
        Reserve(m.texCoords, triangles * 6);
        Reserve(m.normals, triangles * 12);
    }

    std::vector<float> pos, tex, nrm;  // zeroed, so a face naming a record not read yet sees zeros
    std::size_t iv = 0, it = 0, in = 0;

    // A face line: its corners as a fan of triangles (c0, ck, ck+1) over a convex polygon.
    // Reading stops at the first word after the third corner that is not a whole corner.
    // False for fewer than three corners or an index out of range.
    bool Face(std::string_view line)
    {
        const char* end = line.data() + line.size();
        const char* p = AfterWord(line.data(), end);
        long first[3], prev[3], cur[3];
        if (!ReadCorner(p, end, first) || !InRange(first) || !ReadCorner(p, end, prev) || !InRange(prev))
            return false;
        int corners = 2;
        while (ReadCorner(p, end, cur)) {
            if (!InRange(cur))
                return false;
            Triangle(first, prev, cur);
            std::memcpy(prev, cur, sizeof cur);
            ++corners;
        }
        return corners >= 3;
    }

private:
    ObjMesh& m;
    const long limit[3];

    // Room for the whole array, its pages mapped at once rather than faulted in one by one.
    static void Reserve(std::vector<float>& v, std::size_t n)
    {
        v.reserve(n);
        Prefault(v.data(), n * sizeof(float));
    }

    bool InRange(const long (&idx)[3]) const
    {
        for (int i = 0; i < 3; ++i)
            if (idx[i] < 1 || idx[i] > limit[i])
                return false;
        return true;
    }

    void Corner(const long (&idx)[3], std::vector<float>& v, std::vector<float>& t, std::vector<float>& n)
    {
        const float* p = &pos[3 * (idx[0] - 1)];
        const float* u = &tex[2 * (idx[1] - 1)];
        const float* q = &nrm[3 * (idx[2] - 1)];
        v.push_back(p[0]);
        v.push_back(p[1]);
        v.push_back(p[2]);
        v.push_back(1.0f);
        t.push_back(u[0]);
        t.push_back(u[1]);
        n.push_back(q[0]);
        n.push_back(q[1]);
        n.push_back(q[2]);
        n.push_back(1.0f);
    }

    void Triangle(const long (&a)[3], const long (&b)[3], const long (&c)[3])
    {
        Corner(a, m.vertices, m.texCoords, m.normals);
        Corner(b, m.vertices, m.texCoords, m.normals);
        Corner(c, m.vertices, m.texCoords, m.normals);
    }
};

}  // namespace

ObjMesh ObjMesh::Parse(std::string_view text)
{
    std::size_t nv = 0, nt = 0, nn = 0, triangles = 0, longLine = 0;
    const bool whole = ForEachLine(text, longLine, [&](std::string_view line) {
        switch (Classify(line)) {
        case Kind::Position: ++nv; break;
        case Kind::Texture: ++nt; break;
        case Kind::Normal: ++nn; break;
        case Kind::Face: {
            // At most words - 2 triangles; a face of fewer words is refused when it is read.
            const std::size_t words = CountCorners(line);
            triangles += words > 3 ? words - 2 : 1;
            break;
        }
        case Kind::Other: break;
        }
    });
    if (!whole)
        return Fail("3D Object error", "Line " + std::to_string(longLine) + " too long");
    if (nv == 0)
        return Fail("3D Object error", "No vertexes");
    if (nt == 0)
        return Fail("3D Object error", "No UV defined");
    if (nn == 0)
        return Fail("3D Object error", "No normals defined");
    if (triangles > kMaxRecords || nv > kMaxRecords || nt > kMaxRecords || nn > kMaxRecords)
        return Fail("3D Object error", "File broken");

    try {
        ObjMesh m;
        Builder b(m, nv, nt, nn, triangles);
        bool broken = false;
        ForEachLine(text, longLine, [&](std::string_view line) {
            if (broken)
                return;
            switch (Classify(line)) {
            case Kind::Position: ReadFloats(line, &b.pos[3 * b.iv++], 3); break;
            case Kind::Texture: ReadFloats(line, &b.tex[2 * b.it++], 2); break;
            case Kind::Normal: ReadFloats(line, &b.nrm[3 * b.in++], 3); break;
            case Kind::Face: broken = !b.Face(line); break;
            case Kind::Other: break;
            }
        });
        if (broken)
            return Fail("3D Object error", "File broken");
        return m;
    } catch (const std::bad_alloc&) {
        return Fail("3D Object error", "File broken");
    } catch (const std::length_error&) {
        return Fail("3D Object error", "File broken");
    }
}

void ObjMesh::EdgeEnds(const std::vector<float>& corners, int width, std::size_t first, std::size_t count,
                       std::vector<float>& out)
{
    out.clear();
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t triangles = w ? corners.size() / (3 * w) : 0;
    if (first >= triangles)
        return;
    count = std::min(count, triangles - first);
    out.resize(count * 6 * w);
    float* o = out.data();
    static const int kEnd[6] = {0, 1, 1, 2, 2, 0};
    for (std::size_t t = first; t < first + count; ++t) {
        const float* tri = corners.data() + t * 3 * w;
        for (int e : kEnd) {
            std::copy(tri + e * w, tri + (e + 1) * w, o);
            o += w;
        }
    }
}

ObjMesh ObjMesh::Read(const std::string& path)
{
    // Something there that is no file (a FIFO would never be read to its end) is no object.
    if (NotARegularFile(path))
        return Fail("3D Object error", kNotARegularFile);
    std::string text;
    if (ReadWholeFile(path, text, kMaxFileBytes))
        return Parse(text);
    // A regular file that could not be taken is too large (or unreadable): broken, not missing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        return Fail("3D Object error", "File broken");
    return Fail("3D Object missing");
}

std::vector<std::string> ObjMesh::Warning(const ObjMesh& mesh, const std::string& path)
{
    std::vector<std::string> lines = mesh.failure;
    auto slash = path.rfind('/');
    lines.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    return lines;
}
