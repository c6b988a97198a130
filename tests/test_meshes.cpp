// The bundled 3D objects: the generator's output is what install/obj holds, and every object
// is one the 3D node draws well: triangles read by the node's own reader, inside the unit
// sphere, unit normals pointing outward, faces wound counter-clockwise seen from outside,
// texture coordinates in 0..1 and a few thousand faces at most.
#include "support/BuildPaths.h"
#include "support/Emulator.h"
#include "nodes/ObjMesh.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kBundled = std::string(LUMAGEN_SOURCE_BASE) + "/obj";

// A file that cannot be opened gives an empty string, not an error; the comparison or the parse
// that follows then fails on it.
std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keyed by bare file name, so the same object in two folders meets under one key. Subfolders are
// not entered, and a folder that does not exist throws.
std::map<std::string, std::string> ObjFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".obj")
            files[e.path().filename().string()] = ReadText(e.path());
    return files;
}

// Runs the generator into `folder`; its exit status.
int Generate(const std::string& folder)
{
    // The argument array wants writable char pointers, so the path is held in a local string that
    // outlives the spawn call.
    std::string program = Runnable(LUMAGEN_MAKE_MESHES);
    std::vector<char*> argv{program.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number directly. The -1 for failure lies outside the 0..255 of
    // an exit status, so the two cannot be confused.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // Waiting for the child to end also means its files are complete before the caller reads them.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two texts equal line by line and word by word, numbers within 1e-6.
::testing::AssertionResult SameObj(const std::string& a, const std::string& b)
{
    std::istringstream la(a), lb(b);
    std::string x, y;
    for (int line = 1;; ++line) {
        // Both reads are made before either result is tested; a short-circuited test would let one
        // text get a line ahead of the other.
        const bool ea = !std::getline(la, x), eb = !std::getline(lb, y);
        if (ea || eb) {
            if (ea && eb)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "lengths differ at line " << line;
        }
        // Words are split on white space, so spacing and carriage returns at line ends do not
        // count as differences.
        std::istringstream wa(x), wb(y);
        std::string u, v;
        while (true) {
            const bool da = !(wa >> u), db = !(wb >> v);
            if (da || db) {
                if (da != db)
                    return ::testing::AssertionFailure() << "line " << line << ": " << x << " | " << y;
                break;
            }
            if (u == v)
                continue;
            char* endU = nullptr;
            char* endV = nullptr;
            const double nu = std::strtod(u.c_str(), &endU), nv = std::strtod(v.c_str(), &endV);
            // Both words must be numbers to their last character. 0.1234560 against 0.1234565
            // passes, being 5e-7 apart, while 1/1/1 against 1/1/2 stops at the slash and fails.
            if (*endU || *endV || std::fabs(nu - nv) > 1e-6)
                return ::testing::AssertionFailure() << "line " << line << ": " << x << " | " << y;
        }
    }
}

TEST(BundledMeshes, TheGeneratorWritesWhatIsBundled)
{
    TempDir dir("lumagen-meshes");
    ASSERT_EQ(Generate(dir.path), 0);
    const auto made = ObjFiles(dir.path);
    const auto bundled = ObjFiles(kBundled);
    // Without this an empty output folder would pass the loop below with nothing compared.
    ASSERT_FALSE(made.empty());
    for (const auto& kv : made) {
        // Has to be fatal, since at() on the next line throws for a missing name.
        ASSERT_TRUE(bundled.count(kv.first)) << kv.first << " is not bundled (run scripts/make-meshes.sh)";
        EXPECT_TRUE(SameObj(kv.second, bundled.at(kv.first))) << kv.first << " differs from the generator's";
    }
    for (const auto& kv : bundled)
        EXPECT_TRUE(made.count(kv.first)) << kv.first << " is bundled but not generated";
}

TEST(BundledMeshes, EveryObjectIsAClosedOutwardMeshTheNodeDraws)
{
    const auto bundled = ObjFiles(kBundled);
    // The names are a minimum; the loop after it checks whatever else the folder holds too.
    for (const char* shape : {"cube", "icosphere", "sphere", "torus", "cylinder", "cone", "torusknot", "gem"})
        EXPECT_TRUE(bundled.count(std::string(shape) + ".obj")) << shape;
    for (const auto& kv : bundled) {
        SCOPED_TRACE(kv.first);
        const ObjMesh m = ObjMesh::Parse(kv.second);
        ASSERT_TRUE(m.Ok());
        EXPECT_GT(m.Faces(), 0u);
        EXPECT_LE(m.Faces(), 4000u);
        // Every face line gives three corners of nine indices: the reader took all of them.
        size_t faceLines = 0;
        std::istringstream lines(kv.second);
        // The blank after the f and the match at position 0 pick face lines alone. A face dropped
        // or split in two by the reader makes the counts differ.
        for (std::string l; std::getline(lines, l);)
            faceLines += l.rfind("f ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(faceLines, m.Faces());

        double volume = 0;
        // Faults are counted and reported once per object, not once per corner.
        size_t badWinding = 0, badNormal = 0, badUV = 0, outside = 0;
        for (size_t f = 0; f < m.Faces(); ++f) {
            std::array<std::array<double, 3>, 3> p, n;
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) {
                    // Positions and normals take four floats a corner, texture coordinates two.
                    // Corner 1 of face 2 starts at 2 * 12 + 4 = 28 in the first two arrays and at
                    // 2 * 6 + 2 = 14 in the third.
                    p[c][k] = m.vertices[f * 12 + c * 4 + k];
                    n[c][k] = m.normals[f * 12 + c * 4 + k];
                }
                const double len = std::sqrt(n[c][0] * n[c][0] + n[c][1] * n[c][1] + n[c][2] * n[c][2]);
                badNormal += std::fabs(len - 1) > 1e-4 ? 1 : 0;
                const double r = std::sqrt(p[c][0] * p[c][0] + p[c][1] * p[c][1] + p[c][2] * p[c][2]);
                // The small allowance is for corners on the sphere itself, whose rounded length
                // can come out just above 1.
                outside += r > 1.0 + 1e-5 ? 1 : 0;
                for (int k = 0; k < 2; ++k) {
                    const float t = m.texCoords[f * 6 + c * 2 + k];
                    badUV += t < 0.0f || t > 1.0f ? 1 : 0;
                }
            }
            const std::array<double, 3> e1{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const std::array<double, 3> e2{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const std::array<double, 3> cross{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                              e1[0] * e2[1] - e1[1] * e2[0]};
            // The three corner normals are summed because on a smooth surface each leans its own
            // way. A triangle without area has a zero cross product and so counts as bad too.
            double along = 0;
            for (int k = 0; k < 3; ++k)
                along += cross[k] * (n[0][k] + n[1][k] + n[2][k]);
            // Counter-clockwise seen from where the normals point.
            badWinding += along <= 0 ? 1 : 0;
            // Signed volume: positive when the faces wind counter-clockwise seen from outside.
            volume += (p[0][0] * cross[0] + p[0][1] * cross[1] + p[0][2] * cross[2]) / 6;
        }
        EXPECT_EQ(badWinding, 0u) << "faces wound against their normals";
        EXPECT_EQ(badNormal, 0u) << "normals that are not unit length";
        EXPECT_EQ(badUV, 0u) << "texture coordinates outside 0..1";
        EXPECT_EQ(outside, 0u) << "corners outside the unit sphere";
        // Catches what the winding count cannot: with both normals and winding turned inward the
        // two still agree, but the volume comes out negative.
        EXPECT_GT(volume, 0.05) << "faces wound inward";
    }
}

}  // namespace
