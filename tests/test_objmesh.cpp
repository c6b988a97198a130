// The OBJ reader: the accepted subset, the arrays it expands to, each failure's message, and
// hostile files that must fail cleanly (run under ASan/UBSan in CI).
#include "support/TempDir.h"

#include "nodes/ObjMesh.h"
#include "platform/FloatChars.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

// The largest single allocation made while g_watch is set.
std::atomic<bool> g_watch{false};
std::atomic<std::size_t> g_largest{0};

// Replaces the global allocation functions of this test program only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    if (g_watch && n > g_largest)
        g_largest = n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::string Repeat(const std::string& s, std::size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// The edge ends of the whole mesh, as the upload makes them.
struct Edges {
    std::vector<float> vertices, texCoords, normals;
    explicit Edges(const ObjMesh& m)
    {
        ObjMesh::EdgeEnds(m.vertices, 4, 0, m.Faces(), vertices);
        ObjMesh::EdgeEnds(m.texCoords, 2, 0, m.Faces(), texCoords);
        ObjMesh::EdgeEnds(m.normals, 4, 0, m.Faces(), normals);
    }
};

const std::string kRecords = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0.25 0.75\nvn 0 0 1\n";

std::vector<std::string> Lines(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

TEST(ObjMesh, OneTriangleExpandsToTrianglesAndEdges)
{
    ObjMesh m = ObjMesh::Parse(kRecords + "f 1/1/1 2/1/1 3/1/1\n");
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(m.vertices, (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(m.texCoords, (std::vector<float>{0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f}));
    EXPECT_EQ(m.normals, (std::vector<float>{0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}));
    const Edges e(m);
    ASSERT_EQ(e.vertices.size(), 24u);
    ASSERT_EQ(e.normals.size(), 24u);
    ASSERT_EQ(e.texCoords.size(), 12u);
    // Edge ends are corners 1,2,2,3,3,1 (x, y of each), every fourth component 1.
    const float xy[6][2] = {{0, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(e.vertices[i * 4], xy[i][0]) << i;
        EXPECT_EQ(e.vertices[i * 4 + 1], xy[i][1]) << i;
        EXPECT_EQ(e.vertices[i * 4 + 3], 1.0f) << i;
        EXPECT_EQ(e.normals[i * 4 + 3], 1.0f) << i;
        EXPECT_EQ(e.texCoords[i * 2], 0.25f) << i;
    }
}

TEST(ObjMesh, AcceptedForms)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t faces;
    } cases[] = {
        {"junk after the third corner is ignored", kRecords + "f 1/1/1 2/1/1 3/1/1 x 4/1/1\n", 1},
        {"a half corner after the third one is ignored", kRecords + "f 1/1/1 2/1/1 3/1/1 4/1\n", 1},
        {"records without faces load empty", kRecords, 0},
        {"comments mentioning records are ignored", kRecords + "# f 9/9/9 9/9/9 9/9/9\n", 0},
        {"object, group, smoothing and material lines are ignored",
         "o a\ng b\ns 1\nusemtl m\nvp 1 2\n" + kRecords + "f 1/1/1 2/1/1 3/1/1\n", 1},
        {"no newline at the end", kRecords + "f 1/1/1 2/1/1 3/1/1", 1},
        {"CRLF line ends", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvt 0 0\r\nvn 0 0 1\r\nf 1/1/1 2/1/1 3/1/1\r\n", 1},
        {"two faces", kRecords + "f 1/1/1 2/1/1 3/1/1\nf 2/1/1 4/1/1 3/1/1\n", 2},
    };
    for (const Case& c : cases) {
        ObjMesh m = ObjMesh::Parse(c.text);
        ASSERT_TRUE(m.Ok()) << c.what << ": " << (m.failure.empty() ? "" : m.failure.back());
        EXPECT_EQ(m.Faces(), c.faces) << c.what;
        EXPECT_EQ(m.vertices.size(), c.faces * 12) << c.what;
        EXPECT_EQ(Edges(m).vertices.size(), c.faces * 24) << c.what;
    }
}

// Real exports are mostly quads and polygons: each is a fan from its first corner, every
// triangle with its own three edges.
TEST(ObjMesh, PolygonsAreFansOfTriangles)
{
    const std::string pentagon = "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n";
    ObjMesh m = ObjMesh::Parse(pentagon + "f 1/1/1 2/2/1 3/1/1 4/2/1 5/1/1\n");
    ASSERT_TRUE(m.Ok());
    ASSERT_EQ(m.Faces(), 3u);
    // Corners by position: (1,2,3), (1,3,4), (1,4,5); x of each, then the texture u.
    const float x[9] = {0, 1, 2, 0, 2, 1, 0, 1, 0};
    const float u[9] = {0, 1, 0, 0, 0, 1, 0, 1, 0};
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(m.vertices[c * 4], x[c]) << c;
        EXPECT_EQ(m.vertices[c * 4 + 3], 1.0f) << c;
        EXPECT_EQ(m.texCoords[c * 2], u[c]) << c;
    }
    // The third triangle's edges, made from it alone: 1-4, 4-5, 5-1.
    std::vector<float> edges;
    ObjMesh::EdgeEnds(m.vertices, 4, 2, 5, edges);
    ASSERT_EQ(edges.size(), 24u) << "only the triangles there are";
    const float ex[6] = {0, 1, 1, 0, 0, 0};
    const float ey[6] = {0, 2, 2, 1, 1, 0};
    for (int e = 0; e < 6; ++e) {
        EXPECT_EQ(edges[e * 4], ex[e]) << e;
        EXPECT_EQ(edges[e * 4 + 1], ey[e]) << e;
    }
    ObjMesh::EdgeEnds(m.vertices, 4, 3, 1, edges);
    EXPECT_TRUE(edges.empty()) << "past the end";
    EXPECT_EQ(ObjMesh::Parse(kRecords + "f 1/1/1 2/1/1 3/1/1 4/1/1\n").Faces(), 2u) << "a quad";
    EXPECT_EQ(ObjMesh::Parse(kRecords + "f 1/1/1 2/1/1 3/1/1 9/1/1\n").failure,
              Lines({"3D Object error", "File broken"}))
        << "a fourth corner out of range";
}

TEST(ObjMesh, VtxCountsAndReadsAsTextureCoordinate)
{
    ObjMesh m = ObjMesh::Parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nvtx 0.5 0.125\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n");
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(m.texCoords[0], 0.5f);
    EXPECT_EQ(m.texCoords[1], 0.125f);
}

TEST(ObjMesh, ShortRecordsAndForwardReferencesReadZeros)
{
    // "v 1" has no y or z; the face names normal 2 and texture 2 before they are read.
    ObjMesh m = ObjMesh::Parse("v 1\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvn 0 0 1\n"
                               "f 1/2/2 2/1/1 3/1/1\nvt 0.75 0.25\nvn 0 1 0\n");
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(m.vertices[0], 1.0f);
    EXPECT_EQ(m.vertices[1], 0.0f);
    EXPECT_EQ(m.vertices[2], 0.0f);
    EXPECT_EQ(m.texCoords[0], 0.0f);
    EXPECT_EQ(m.texCoords[1], 0.0f);
    EXPECT_EQ(m.normals[0], 0.0f);
    EXPECT_EQ(m.normals[2], 0.0f);
    EXPECT_EQ(m.normals[3], 1.0f);
}

TEST(ObjMesh, FailuresGiveTheirMessageLines)
{
    const auto broken = Lines({"3D Object error", "File broken"});
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> failure;
    } cases[] = {
        {"empty file", "", Lines({"3D Object error", "No vertexes"})},
        {"no positions", "vt 0 0\nvn 0 0 1\n", Lines({"3D Object error", "No vertexes"})},
        {"no UVs, even with faces", "v 0 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n",
         Lines({"3D Object error", "No UV defined"})},
        {"no normals", "v 0 0 0\nvt 0 0\n", Lines({"3D Object error", "No normals defined"})},
        {"texture index past the end", kRecords + "f 1/1/1 2/2/1 3/1/1\n", broken},
        {"position index past the end", kRecords + "f 1/1/1 2/1/1 5/1/1\n", broken},
        {"normal index past the end", kRecords + "f 1/1/1 2/1/1 3/1/2\n", broken},
        {"index zero", kRecords + "f 0/1/1 2/1/1 3/1/1\n", broken},
        {"negative index", kRecords + "f 1/1/1 -1/1/1 3/1/1\n", broken},
        {"overflowing index", kRecords + "f 1/1/1 99999999999999999999999/1/1 3/1/1\n", broken},
        {"positions only", kRecords + "f 1 2 3\n", broken},
        {"no texture index", kRecords + "f 1//1 2//1 3//1\n", broken},
        {"no normal index", kRecords + "f 1/1 2/1 3/1\n", broken},
        {"two corners", kRecords + "f 1/1/1 2/1/1\n", broken},
        {"junk after f", kRecords + "foo bar\n", broken},
        {"non-numeric index", kRecords + "f a/b/c 1/1/1 2/1/1\n", broken},
        {"a good face then a bad one", kRecords + "f 1/1/1 2/1/1 3/1/1\nf 1/1/1 2/1/1 9/1/1\n", broken},
    };
    for (const Case& c : cases) {
        ObjMesh m = ObjMesh::Parse(c.text);
        EXPECT_EQ(m.failure, c.failure) << c.what;
        EXPECT_TRUE(m.vertices.empty() && m.texCoords.empty() && m.normals.empty()) << c.what;
    }
}

// A disc's cap is one face line of all its rim corners: far past 255 characters with many
// corners or long indices. The fan must reach the last corner.
TEST(ObjMesh, LongFaceLinesAreReadWhole)
{
    struct Case {
        const char* what;
        int padding;  // positions before the rim, so its indices get longer
        int corners;
    } cases[] = {
        {"300 corners", 0, 300},
        {"32 corners with 5-digit indices", 10000, 32},
    };
    for (const Case& c : cases) {
        std::string text = Repeat("v 9 9 9\n", c.padding) + "vt 0 0\nvn 0 0 1\n";
        std::string face = "f";
        for (int k = 0; k < c.corners; ++k) {
            text += "v " + std::to_string(k) + " 0 0\n";
            face += " " + std::to_string(c.padding + k + 1) + "/1/1";
        }
        ASSERT_GT(face.size(), 255u) << c.what;
        ObjMesh m = ObjMesh::Parse(text + face + "\n");
        ASSERT_TRUE(m.Ok()) << c.what;
        ASSERT_EQ(m.Faces(), std::size_t(c.corners - 2)) << c.what;
        // The last triangle is corners 1, n-1, n: x 0, n-2, n-1.
        const float* last = &m.vertices[(m.Faces() - 1) * 12];
        EXPECT_EQ(last[0], 0.0f) << c.what;
        EXPECT_EQ(last[4], float(c.corners - 2)) << c.what;
        EXPECT_EQ(last[8], float(c.corners - 1)) << c.what;
    }

    // A long comment is one comment, whatever its tail looks like.
    const std::string comment = "#" + std::string(300, ' ') + "f junk\n";
    EXPECT_EQ(ObjMesh::Parse(kRecords + comment + "f 1/1/1 2/1/1 3/1/1\n").Faces(), 1u);

    // Up to the limit a line is read; one character past it (newline or not) refuses the
    // file, naming the line.
    const std::string atLimit = "v 0 0 0" + std::string(ObjMesh::kMaxLineBytes - 7, ' ');
    ASSERT_EQ(atLimit.size(), ObjMesh::kMaxLineBytes);
    EXPECT_TRUE(ObjMesh::Parse(atLimit + "\n" + kRecords + "f 1/1/1 2/1/1 3/1/1\n").Ok());
    for (const std::string& tail : {std::string(" \n"), std::string(" ")}) {
        EXPECT_EQ(ObjMesh::Parse(kRecords + atLimit + tail).failure,
                  Lines({"3D Object error", "Line 7 too long"}));
    }
}

TEST(ObjMesh, CountsOverTheLimitAreRejectedBeforeAllocating)
{
    const std::string face = "f 1/1/1 2/1/1 3/1/1\n";
    const std::string quad = "f 1/1/1 2/1/1 3/1/1 4/1/1\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"one triangle too many", kRecords + Repeat(face, ObjMesh::kMaxRecords + 1)},
        // Half as many quads: the limit counts the triangles they split into.
        {"quads giving one triangle too many", kRecords + face + Repeat(quad, ObjMesh::kMaxRecords / 2)},
        {"one position too many", Repeat("v 0 0 0\n", ObjMesh::kMaxRecords + 1) + "vt 0 0\nvn 0 0 1\n"},
    };
    for (const Case& c : cases) {
        g_largest = 0;
        g_watch = true;
        ObjMesh m = ObjMesh::Parse(c.text);
        g_watch = false;
        EXPECT_EQ(m.failure, Lines({"3D Object error", "File broken"})) << c.what;
        // The tables alone would take 6 MB; the message needs a few bytes.
        EXPECT_LT(g_largest, std::size_t(4096)) << c.what << ": allocated before the counts were checked";
    }
}

TEST(ObjMesh, BinaryNoiseNeverCrashes)
{
    std::mt19937 rng(20);
    for (int round = 0; round < 200; ++round) {
        std::string text = kRecords;
        std::size_t n = rng() % 2000;
        for (std::size_t i = 0; i < n; ++i) {
            // Mostly the characters of the format, so faces and records come out half-formed.
            static const char kAlphabet[] = "vtnf /0123456789-.e\n\0\xff#";
            text += rng() % 4 ? kAlphabet[rng() % (sizeof kAlphabet - 1)] : static_cast<char>(rng());
        }
        ObjMesh m = ObjMesh::Parse(text);
        if (m.Ok()) {
            EXPECT_EQ(Edges(m).vertices.size(), m.vertices.size() * 2);
            EXPECT_EQ(m.texCoords.size() * 2, m.vertices.size());
        } else {
            EXPECT_EQ(m.failure.front(), "3D Object error");
        }
    }
}

TEST(ObjMesh, ReadNamesTheFileInItsWarning)
{
    ObjMesh missing = ObjMesh::Read("/nonexistent/a/b/cube.obj");
    EXPECT_EQ(ObjMesh::Warning(missing, "/a/b/cube.obj"), Lines({"3D Object missing", "cube.obj"}));
    EXPECT_EQ(ObjMesh::Warning(missing, "cube.obj"), Lines({"3D Object missing", "cube.obj"}));

    TempDir dir("lumagen-objmesh");
    ObjMesh m = ObjMesh::Read(dir.Write("one.obj", kRecords + "f 1/1/1 2/1/1 3/1/1\n"));
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(m.Faces(), 1u);
}

// The reader's numbers, read as std::from_chars reads them: this table holds in a build that
// calls the C++ library and in one that reads through the C library instead
// (LUMAGEN_FORCE_FALLBACKS, as the ARM test stage builds), so the second reads what the first
// does, to the bit, and never past the end it is given.
TEST(FloatFromChars, ReadsWhatFromCharsReads)
{
    constexpr float kUnchanged = 42.0f;
    const float inf = INFINITY;
    const std::string longOne = "1" + std::string(299, '0') + "e-299";
    const std::string longDigits = "0." + std::string(200, '3') + "x";
    struct Case {
        std::string text;
        std::size_t given;  // characters handed over (the rest lies past `last`)
        std::size_t read;
        std::errc ec;
        float value;  // kUnchanged where nothing is stored
    } cases[] = {
        {"0", 1, 1, std::errc(), 0.0f},
        {"-0", 2, 2, std::errc(), -0.0f},
        {"-2.5 7", 6, 4, std::errc(), -2.5f},
        {".5", 2, 2, std::errc(), 0.5f},
        {"5.", 2, 2, std::errc(), 5.0f},
        {"1.e2", 4, 4, std::errc(), 100.0f},
        {"0.1", 3, 3, std::errc(), 0.1f},
        {"1E+2x", 5, 4, std::errc(), 100.0f},
        {"7e-1/", 5, 4, std::errc(), 0.7f},
        {"1e", 2, 1, std::errc(), 1.0f},
        {"1e+", 3, 1, std::errc(), 1.0f},
        {"1e-x", 4, 1, std::errc(), 1.0f},
        {"1,5", 3, 1, std::errc(), 1.0f},
        {"0x10", 4, 1, std::errc(), 0.0f},
        {"1.5e3", 4, 3, std::errc(), 1.5f},
        {"123", 2, 2, std::errc(), 12.0f},
        {"3.4028235e38", 12, 12, std::errc(), FLT_MAX},
        {"1e-40", 5, 5, std::errc(), 1e-40f},
        {"1.4e-45", 7, 7, std::errc(), 1.4e-45f},
        {longOne, longOne.size(), longOne.size(), std::errc(), 1.0f},
        {longDigits, longDigits.size(), longDigits.size() - 1, std::errc(), 1.0f / 3.0f},
        {"inf", 3, 3, std::errc(), inf},
        {"-Infinity", 9, 9, std::errc(), -inf},
        {"INFINIT", 7, 3, std::errc(), inf},
        {"inf", 2, 0, std::errc::invalid_argument, kUnchanged},
        {"", 0, 0, std::errc::invalid_argument, kUnchanged},
        {"+1", 2, 0, std::errc::invalid_argument, kUnchanged},
        {" 1", 2, 0, std::errc::invalid_argument, kUnchanged},
        {".", 1, 0, std::errc::invalid_argument, kUnchanged},
        {"-", 1, 0, std::errc::invalid_argument, kUnchanged},
        {"-.e1", 4, 0, std::errc::invalid_argument, kUnchanged},
        {"e5", 2, 0, std::errc::invalid_argument, kUnchanged},
        {"1e39", 4, 4, std::errc::result_out_of_range, kUnchanged},
        {"-1e39", 5, 5, std::errc::result_out_of_range, kUnchanged},
        {"3.4028236e38", 12, 12, std::errc::result_out_of_range, kUnchanged},
        {"1e-50", 5, 5, std::errc::result_out_of_range, kUnchanged},
        {"-7e-46", 6, 6, std::errc::result_out_of_range, kUnchanged},
        {"1e99999999999999999999", 22, 22, std::errc::result_out_of_range, kUnchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text.substr(0, c.given) + "\"");
        // A copy of exactly the characters given, so a read past them is one past the block.
        std::vector<char> given(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(c.given));
        float v = kUnchanged;
        const auto r = FloatFromChars(given.data(), given.data() + given.size(), v);
        EXPECT_EQ(static_cast<std::size_t>(r.ptr - given.data()), c.read);
        EXPECT_EQ(r.ec, c.ec);
        EXPECT_EQ(std::memcmp(&v, &c.value, sizeof v), 0) << v << " read, " << c.value << " expected";
    }

    const struct {
        const char* text;
        std::size_t read;
    } nans[] = {{"nan", 3}, {"-NaN", 4}, {"nan(12_ab)", 10}, {"nan()", 5}, {"nan(", 3}, {"nan(a-b)", 3}};
    for (const auto& c : nans) {
        SCOPED_TRACE(c.text);
        float v = kUnchanged;
        const auto r = FloatFromChars(c.text, c.text + std::strlen(c.text), v);
        EXPECT_EQ(static_cast<std::size_t>(r.ptr - c.text), c.read);
        EXPECT_EQ(r.ec, std::errc());
        EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(std::signbit(v), c.text[0] == '-');
    }
}

}  // namespace
