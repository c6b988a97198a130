#include "nodes/ObjMesh.h"

#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

constexpr std::size_t kPiece = 255;

enum class Kind { Other, Position, Texture, Normal, Face };

Kind Classify(std::string_view piece)
{
    if (piece.empty())
        return Kind::Other;
    if (piece[0] == 'f')
        return Kind::Face;
    if (piece.size() < 2 || piece[0] != 'v')
        return Kind::Other;
    if (piece[1] == ' ' || piece[1] == '\t')
        return Kind::Position;
    if (piece[1] == 't')
        return Kind::Texture;
    if (piece[1] == 'n')
        return Kind::Normal;
    return Kind::Other;
}

// Calls visit(piece) for every piece of at most kPiece characters, each ending at a newline
// or where the limit cuts the line.
template <class Visit>
void ForEachPiece(std::string_view text, Visit visit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (end - at > kPiece)
            end = at + kPiece;
        visit(text.substr(at, end - at));
        at = end;
    }
}

// The piece as a C string (the numeric parsers need the terminator), past its first word.
const char* AfterWord(std::string_view piece, std::string& buffer)
{
    buffer.assign(piece.data(), piece.size());
    const char* p = buffer.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
        ++p;
    while (*p && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v'))
        ++p;
    return p;
}

// Up to n numbers; the missing ones stay 0.
void ReadFloats(std::string_view piece, std::string& buffer, float* out, int n)
{
    const char* p = AfterWord(piece, buffer);
    for (int i = 0; i < n; ++i) {
        char* end = nullptr;
        float v = std::strtof(p, &end);
        if (end == p)
            return;
        out[i] = v;
        p = end;
    }
}

// The nine indices "a/b/c a/b/c a/b/c"; false when the piece does not give all nine.
bool ReadFace(std::string_view piece, std::string& buffer, long (&idx)[9])
{
    const char* p = AfterWord(piece, buffer);
    for (int i = 0; i < 9; ++i) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            return false;
        if (errno == ERANGE)
            v = -1;  // out of range whichever way it overflowed
        idx[i] = v;
        p = end;
        if (i % 3 != 2) {
            if (*p != '/')
                return false;
            ++p;
        }
    }
    return true;
}

ObjMesh Fail(const char* a, const char* b = nullptr)
{
    ObjMesh m;
    m.failure.push_back(a);
    if (b)
        m.failure.push_back(b);
    return m;
}

void Append(std::vector<float>& to, const float* from, int n, bool one)
{
    to.insert(to.end(), from, from + n);
    if (one)
        to.push_back(1.0f);
}

}  // namespace

ObjMesh ObjMesh::Parse(std::string_view text)
{
    std::size_t nv = 0, nt = 0, nn = 0, nf = 0;
    ForEachPiece(text, [&](std::string_view piece) {
        switch (Classify(piece)) {
        case Kind::Position: ++nv; break;
        case Kind::Texture: ++nt; break;
        case Kind::Normal: ++nn; break;
        case Kind::Face: ++nf; break;
        case Kind::Other: break;
        }
    });
    if (nv == 0)
        return Fail("3D Object error", "No vertexes");
    if (nt == 0)
        return Fail("3D Object error", "No UV defined");
    if (nn == 0)
        return Fail("3D Object error", "No normals defined");
    if (nf > kMaxRecords || nv > kMaxRecords || nt > kMaxRecords || nn > kMaxRecords)
        return Fail("3D Object error", "File broken");

    try {
        // Zeroed, so a face naming a record not read yet sees zeros.
        std::vector<float> pos(nv * 3, 0.0f), tex(nt * 2, 0.0f), nrm(nn * 3, 0.0f);
        ObjMesh m;
        m.vertices.reserve(nf * 12);
        m.texCoords.reserve(nf * 6);
        m.normals.reserve(nf * 12);
        std::size_t iv = 0, it = 0, in = 0;
        bool broken = false;
        std::string buffer;
        buffer.reserve(kPiece + 1);
        ForEachPiece(text, [&](std::string_view piece) {
            if (broken)
                return;
            switch (Classify(piece)) {
            case Kind::Position: ReadFloats(piece, buffer, &pos[3 * iv++], 3); break;
            case Kind::Texture: ReadFloats(piece, buffer, &tex[2 * it++], 2); break;
            case Kind::Normal: ReadFloats(piece, buffer, &nrm[3 * in++], 3); break;
            case Kind::Face: {
                long idx[9];
                if (!ReadFace(piece, buffer, idx)) {
                    broken = true;
                    return;
                }
                const long limit[3] = {static_cast<long>(nv), static_cast<long>(nt), static_cast<long>(nn)};
                for (int i = 0; i < 9; ++i)
                    if (idx[i] < 1 || idx[i] > limit[i % 3]) {
                        broken = true;
                        return;
                    }
                for (int c = 0; c < 3; ++c) {
                    Append(m.vertices, &pos[3 * (idx[3 * c] - 1)], 3, true);
                    Append(m.texCoords, &tex[2 * (idx[3 * c + 1] - 1)], 2, false);
                    Append(m.normals, &nrm[3 * (idx[3 * c + 2] - 1)], 3, true);
                }
                break;
            }
            case Kind::Other: break;
            }
        });
        if (broken)
            return Fail("3D Object error", "File broken");

        const std::size_t faces = m.Faces();
        m.lineVertices.reserve(faces * 24);
        m.lineTexCoords.reserve(faces * 12);
        m.lineNormals.reserve(faces * 24);
        static const int kEdgeCorner[6] = {0, 1, 1, 2, 2, 0};
        for (std::size_t f = 0; f < faces; ++f)
            for (int c : kEdgeCorner) {
                Append(m.lineVertices, &m.vertices[f * 12 + c * 4], 4, false);
                Append(m.lineTexCoords, &m.texCoords[f * 6 + c * 2], 2, false);
                Append(m.lineNormals, &m.normals[f * 12 + c * 4], 4, false);
            }
        return m;
    } catch (const std::bad_alloc&) {
        return Fail("3D Object error", "File broken");
    } catch (const std::length_error&) {
        return Fail("3D Object error", "File broken");
    }
}

ObjMesh ObjMesh::Read(const std::string& path)
{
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
