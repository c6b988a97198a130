// The OBJ subset the 3D node draws, read into the six arrays its buffers take.
//
// Accepted: "v" positions, "vt" texture coordinates, "vn" normals and faces naming a
// position, a texture and a normal index per corner ("f 1/1/1 2/2/2 3/3/3"). A face of more
// than three corners (a quad, a polygon) is taken as convex and drawn as a fan of triangles
// from its first corner; reading a face stops at the first word after its third corner that
// is not a whole corner. Each line is classified by its first two characters, whatever its
// length (a cap of hundreds of corners is one line); everything unrecognised is ignored. A
// line longer than kMaxLineBytes refuses the file ("Line N too long"): no real face comes
// near it, and the file is not an OBJ the node can draw.
//
// The mesh is expanded to one entry per drawn vertex (no index buffer), so the draw window
// can start at any triangle by a byte offset: triangle k sits at float k * 12 of `vertices`.
// The edges (the pairs c0-c1, c1-c2, c2-c0 of each triangle, at float k * 24 of the edge
// positions) are not kept: they repeat the corners, so EdgeEnds makes them from the triangle
// arrays a piece at a time, as they are uploaded. A large object thus never holds twice its
// corners in memory, and reading it writes a third of the bytes.
//
// Parse is pure (text in, arrays or the failure's message lines out): it never throws and
// never reads outside what it allocated, whatever the text holds. Numbers read as strtof and
// strtol read them, but never past the end of their line. A record with too few numbers
// gets 0 for the missing ones, a face naming a record further down the file sees zeros, a
// face line that does not give three whole corners, an index out of range or counts past
// kMaxRecords (triangles for the faces) are "File broken"; the counts are checked before
// anything is allocated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ObjMesh {
    // Triangles or records of one kind a file may hold: what the Pi's memory can take while
    // loading (the arrays in main memory and the buffers on the GPU, 360 bytes a triangle each).
    static constexpr std::size_t kMaxRecords = 500000;
    // The largest file read: room for kMaxRecords faces and records in the usual notation.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    // The longest line read: a face of some 3,000 corners with six-digit indices.
    static constexpr std::size_t kMaxLineBytes = 64u << 10;

    std::vector<float> vertices;   // x, y, z, 1 per corner, 3 corners per triangle
    std::vector<float> texCoords;  // u, v per corner
    std::vector<float> normals;    // nx, ny, nz, 1 per corner

    // Empty on success; else the message lines that go before the file name.
    std::vector<std::string> failure;

    bool Ok() const { return failure.empty(); }
    // Triangles, after the polygons are split.
    std::size_t Faces() const { return vertices.size() / 12; }

    static ObjMesh Parse(std::string_view text);
    // The edge ends of `count` triangles from triangle `first` of a corner array of `width`
    // floats a corner (vertices 4, texCoords 2, normals 4): corners c0, c1, c1, c2, c2, c0 of
    // each, into `out` (replaced). Triangles past the array's end are left out.
    static void EdgeEnds(const std::vector<float>& corners, int width, std::size_t first, std::size_t count,
                         std::vector<float>& out);
    // Reads the file and parses it; a file that cannot be opened gives "3D Object missing",
    // one larger than kMaxFileBytes (refused before it is read) "File broken".
    static ObjMesh Read(const std::string& path);
    // The whole warning for a failed load: the failure's lines, then the file name (the
    // path after its last '/').
    static std::vector<std::string> Warning(const ObjMesh& mesh, const std::string& path);
};
