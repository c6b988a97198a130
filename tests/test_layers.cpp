// The project's layers, lowest first; a source file includes only its own layer and those
// below it, and nothing includes the application:
//
//   platform -> core -> modulation -> hardware -> graph, nodes -> presets -> ui -> app
//
// Sub-folders (platform/sim, hardware/sim, ui/pages, ...) belong to their folder's layer.
// The one exception: hardware may include ui/CairoDraw.h, the panel's drawing base, which
// itself includes only Cairo. Since no include reaches up, no circle of includes can cross
// a layer; circles left are inside one layer (the node master and its nodes, the panel and
// its sim model, the application files).
//
// The check reads the `#include` lines of every source file; a folder with sources
// that is not in the table fails it too, so a new folder gets a layer before it gets code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Layer {
    const char* folder;
    int rank;
};

const Layer kLayers[] = {
    {"platform", 0}, {"core", 1}, {"modulation", 2}, {"hardware", 3}, {"graph", 4},
    {"nodes", 4},    {"presets", 5}, {"ui", 6},      {"app", 7},
};
constexpr int kApplication = 7;

// Folders of the source tree that hold no layered code.
const char* const kOutside[] = {"tests", "bench", "install", "scripts", "tools", "build", "docs", "companions"};

int RankOf(const std::string& folder)
{
    for (const Layer& l : kLayers)
        if (folder == l.folder)
            return l.rank;
    return -1;
}

bool Allowed(const std::string& fromFolder, const std::string& include)
{
    const std::string to = include.substr(0, include.find('/'));
    const int from = RankOf(fromFolder);
    const int target = RankOf(to);
    if (target < 0)
        return true;  // not a project folder: a library header
    if (target == kApplication)
        return from == kApplication;
    if (fromFolder == "hardware" && include == "ui/CairoDraw.h")
        return true;
    return target <= from;
}

bool IsSource(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".c";
}

bool Outside(const std::string& folder)
{
    if (folder.empty() || folder[0] == '.')
        return true;
    for (const char* o : kOutside)
        if (folder.rfind(o, 0) == 0)  // build, build-asan, build-tsan, ...
            return true;
    return false;
}

// Every upward include of the tree at `root`, as "<file>: <include>", and every source in a
// folder without a layer, as "<file>: no layer".
std::vector<std::string> LayerViolations(const fs::path& root)
{
    static const std::regex includeLine(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::vector<std::string> found;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string folder = top.path().filename().string();
        if (!top.is_directory() || Outside(folder))
            continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path())) {
            if (!e.is_regular_file() || !IsSource(e.path()))
                continue;
            const std::string rel = fs::relative(e.path(), root).string();
            if (RankOf(folder) < 0) {
                found.push_back(rel + ": no layer");
                continue;
            }
            std::ifstream in(e.path());
            std::string line;
            std::smatch m;
            while (std::getline(in, line))
                if (std::regex_search(line, m, includeLine) && !Allowed(folder, m[1].str()))
                    found.push_back(rel + ": " + m[1].str());
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += x + "\n";
    return s;
}

TEST(Layers, SourceTreeIncludesOnlyDownward)
{
    const fs::path root = fs::path(LUMAGEN_TEST_SOURCE_DIR).parent_path();
    ASSERT_TRUE(fs::is_directory(root / "core"));
    const std::vector<std::string> violations = LayerViolations(root);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
}

// The checker on a small tree of its own: each case is one file with one include line.
TEST(Layers, FixtureCatchesUpwardIncludes)
{
    struct Case {
        const char* file;
        const char* line;
        bool violation;
    };
    const Case cases[] = {
        {"core/A.cpp", "#include \"ui/GUI.h\"", true},                 // the engine reaching the menu
        {"core/B.cpp", "#include \"platform/Log.h\"", false},
        {"core/C.cpp", "#include \"core/Utils.h\"", false},            // its own layer
        {"core/D.cpp", "  #  include \"modulation/ModMatrix.h\"", true},
        {"core/E.cpp", "// #include \"ui/GUI.h\"", false},             // a comment is no include
        {"platform/sim/F.cpp", "#include \"core/Utils.h\"", true},     // sub-folders share the layer
        {"hardware/G.cpp", "#include \"ui/CairoDraw.h\"", false},      // the one exception
        {"hardware/H.cpp", "#include \"ui/GUI.h\"", true},
        {"hardware/sim/I.cpp", "#include \"app/WorkerThreads.h\"", true},
        {"graph/J.cpp", "#include \"nodes/ClipNode.h\"", false},       // graph and nodes: one layer
        {"graph/K.cpp", "#include \"presets/PresetSystem.h\"", true},
        {"ui/pages/L.cpp", "#include \"app/MainLoop.h\"", true},       // nothing includes the application
        {"ui/pages/M.cpp", "#include \"presets/PresetSystem.h\"", false},
        {"app/N.cpp", "#include \"app/Startup.h\"", false},
        {"app/O.h", "#include \"ui/GUI.h\"", false},
        {"media/P.cpp", "#include \"core/Utils.h\"", true},            // a folder without a layer
        {"tests/Q.cpp", "#include \"app/MainLoop.h\"", false},         // tests are outside the layers
        {"core/R.cpp", "#include <ui/GUI.h>", true},                   // brackets reach the same file
        {"core/S.cpp", "#include <pugixml.hpp>", false},               // a library
    };
    for (const Case& c : cases) {
        TempDir tree("lumagen-layers");
        tree.Write(c.file, std::string("// fixture\n") + c.line + "\n");
        const std::vector<std::string> violations = LayerViolations(tree.path);
        EXPECT_EQ(!violations.empty(), c.violation) << c.file << " " << c.line << "\n" << Joined(violations);
    }
}

}  // namespace
