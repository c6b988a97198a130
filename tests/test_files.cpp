// File lists and the file manager on temporary trees: path tokens, configuration lookup,
// scanning with override marks, hide files, limits, sorting, the per-node selection family,
// sub-folder lists, and bad expressions that must not escape as exceptions.
#include "core/FileList.h"
#include "core/FileManager.h"
#include "core/XMLParser.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/OddNames.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

void Touch(const fs::path& p) { WriteText(p, "x"); }

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> Names(const std::vector<FILEID>& list)
{
    std::vector<std::string> out;
    for (const FILEID& f : list)
        out.push_back(f.name);
    return out;
}

// A temporary installation ("<tmp>/inst/lumagen", hide files beside it in "<tmp>/inst") and
// card ("<tmp>/card"), with PATHS() pointed at them for the test's duration.
class FilesTest : public ::testing::Test {
protected:
    TempDir dir{"lumagen_files"};
    fs::path root{dir.path};
    fs::path base, card;

    void SetUp() override
    {
        dir.KeepPaths();
        base = root / "inst" / "lumagen";
        card = root / "card";
        fs::create_directories(base);
        fs::create_directories(card);
        PATHS().base = base.string();
        PATHS().sdcard = card.string();
    }

    // Writes <base>/config/file_reference.xml and loads it into `fm`.
    void LoadReference(FileManager& fm, const std::string& body)
    {
        WriteText(base / "config" / "file_reference.xml", "<?xml version=\"1.0\"?>\n" + body);
        ASSERT_TRUE(fm.LoadFileConfig("[BASE]/config/file_reference.xml"));
    }

    fs::path HideFile(const std::string& type, const std::string& tag)
    {
        return root / "inst" / ("node_" + type + "_" + tag + "_hide.xml");
    }
};

// A list of plain names (no files), for the selection family.
void FillList(FileList& l, const std::vector<std::string>& names)
{
    int dir = l.GenDirCache("/d");
    int cat = l.GenCatCache("default");
    for (const std::string& n : names) {
        FILEID f;
        f.name = n;
        f.dirRef = dir;
        f.catRef = cat;
        l.fileList.push_back(f);
    }
}

} // namespace

// --- path tokens and configuration lookup ---------------------------------------------------

TEST_F(FilesTest, TranslatePathReplacesFirstTokenOfEachKind)
{
    FileManager fm;
    fm.baseDir = "/B";
    fm.sdcardDir = "/S";
    struct Case { const char* in; const char* perf; const char* out; } cases[] = {
        {"[BASE]/config/x.xml", "", "/B/config/x.xml"},
        {"[BASE]/a/[BASE]", "", "/B/a/[BASE]"},  // a second token stays
        {"[SDCARD]/performances/[PERF]/config", "PERF007", "/S/performances/PERF007/config"},
        {"[SDCARD]/performances/[PERF]/text", "", "/S/performances//text"},  // no performance yet
        {"/plain/path", "PERF001", "/plain/path"},
    };
    for (const Case& c : cases) {
        fm.perfName = c.perf;
        EXPECT_EQ(fm.TranslatePath(c.in), c.out) << c.in;
    }
}

TEST_F(FilesTest, ConfigLookupAndMissingNames)
{
    FileManager fm;
    LoadReference(fm, "<f type=\"system_settings\" location=\"[BASE]/config/system_settings.xml\"/>\n"
                      "<f type=\"user_eventmap\" location=\"[SDCARD]/performances/[PERF]/config/user_eventmap.xml\"/>\n"
                      "<f type=\"system_settings\" location=\"[BASE]/second.xml\"/>\n"
                      "<g type=\"color_table\" location=\"[BASE]/ignored.xml\"/>\n");
    EXPECT_EQ(fm.GetConfigFullPath("system_settings"), (base / "config/system_settings.xml").string());
    fm.perfName = "PERF002";
    EXPECT_EQ(fm.GetConfigFullPath("user_eventmap"), (card / "performances/PERF002/config/user_eventmap.xml").string());

    // Unknown names (and elements other than f) answer exactly the message, which is no path.
    EXPECT_EQ(fm.GetConfigFullPath("color_table"), "Config File Not Found in XML");
    EXPECT_TRUE(FileManager::IsMissingPath(fm.GetConfigFullPath("nothing")));
    EXPECT_FALSE(FileManager::IsMissingPath(fm.GetConfigFullPath("system_settings")));
    EXPECT_EQ(fm.ConfigPathOrEmpty("nothing"), "");

    // A writer handed the message must not create a file of that name.
    XMLParser x;
    x.AppendChild("setting");
    const fs::path bogus = root / FileManager::kConfigNotFound;
    EXPECT_EQ(x.SaveFile(bogus.string()), 0);
    EXPECT_FALSE(fs::exists(bogus));
}

TEST_F(FilesTest, MissingOrBrokenReferenceKnowsNothing)
{
    FileManager fm;
    EXPECT_FALSE(fm.LoadFileConfig("[BASE]/config/file_reference.xml"));
    EXPECT_EQ(fm.GetConfigFullPath("system_settings"), FileManager::kConfigNotFound);

    WriteText(base / "config" / "file_reference.xml", "<f type=\"a\" location=\"/x\"/><f type=\"b\" location=");
    FileManager broken;
    ClearWarnings();
    EXPECT_FALSE(broken.LoadFileConfig("[BASE]/config/file_reference.xml"));
    EXPECT_NE(LastWarnings().find("file_reference.xml"), std::string::npos);
    // What was read before the error stays usable; the cut entry is no usable path.
    EXPECT_EQ(broken.GetConfigFullPath("a"), "/x");
    EXPECT_TRUE(FileManager::IsMissingPath(broken.GetConfigFullPath("b")));

    NodeFileSets node{"GEN1", "GEN", {}, {}};
    node.Init(1, 1);
    broken.LoadNodeFileSets(node);  // no sets configured: the node still gets valid, empty ones
    ASSERT_NE(node.fileSets[0], nullptr);
    ASSERT_NE(node.fixedFileSets[0], nullptr);
    EXPECT_TRUE(node.fileSets[0]->fileList.empty());
    EXPECT_EQ(node.fileSets[0]->GetNextFile("GEN1"), "");
}

TEST_F(FilesTest, FileExists)
{
    FileManager fm;
    Touch(root / "f.txt");
    EXPECT_EQ(fm.FileExists((root / "f.txt").string()), 1);
    EXPECT_EQ(fm.FileExists(root.string()), 1);
    EXPECT_EQ(fm.FileExists((root / "none").string()), 0);
    EXPECT_EQ(fm.FileExists(""), 0);
}

// --- scanning ------------------------------------------------------------------------------

TEST_F(FilesTest, ScanAcceptsOnlyTheExtensionAndKeepsCategories)
{
    const fs::path d = root / "shaders";
    for (const char* n : {"a.frag", "x.frag.bak", "x.FRAG", "x.y.frag", ".hidden.frag", "sub/a.frag", "sub/deep/z.frag"})
        Touch(d / n);
    FileList l("frag");
    EXPECT_EQ(l.ScanFiles(d.string(), "default", 2, -1, {}), -1);
    l.SortFiles();
    EXPECT_EQ(Names(l.fileList), (std::vector<std::string>{"a", "a", "x.y", "z"}));
    std::set<std::string> cats;
    for (const FILEID& f : l.fileList)
        cats.insert(l.GetCategoryName(f) + ":" + f.name);
    EXPECT_EQ(cats, (std::set<std::string>{"default:a", "sub:a", "default:x.y", "deep:z"}));
    EXPECT_EQ(l.GetFullPath(l.FindFILEID("x.y")), (d / "x.y.frag").string());

    // A missing folder adds nothing.
    FileList none("frag");
    EXPECT_EQ(none.ScanFiles((root / "missing").string(), "default", 2, 5, {}), 5);
    EXPECT_TRUE(none.fileList.empty());
}

// Every file of the set's extension is listed, whatever bytes its name holds, and its path
// names it: clips, images, objects, fonts, text programs, texts and 2D scripts alike.
TEST_F(FilesTest, OddNamesAreListedUnderTheirOwnPaths)
{
    for (const char* ext : {"mov", "png", "obj", "ttf", "prg", "txt", "py"}) {
        SCOPED_TRACE(ext);
        const fs::path d = root / ext;
        std::vector<std::string> stems;
        for (const OddName& odd : OddNames(ext)) {
            Touch(d / (odd.stem + "." + ext));
            stems.push_back(odd.stem);
        }
        Touch(d / ("z_a\nb." + std::string(ext) + "\n"));  // ends in a newline: another extension
        FileList l(ext);
        l.ScanFiles(d.string(), "default", 2, -1, {});
        l.SortFiles();
        ASSERT_EQ(Names(l.fileList), stems);
        for (const FILEID& f : l.fileList)
            EXPECT_TRUE(fs::is_regular_file(l.GetFullPath(&f))) << f.name;
    }
}

TEST_F(FilesTest, ExtensionIsLiteralEvenWhenItLooksLikeAnExpression)
{
    const fs::path d = root / "src";
    for (const char* n : {"a.c++", "b.cxx", "c.c", "d.c+"})
        Touch(d / n);
    ClearWarnings();
    FileList l("c++");  // must not throw
    l.ScanFiles(d.string(), "default", 2, -1, {});
    EXPECT_EQ(Names(l.fileList), (std::vector<std::string>{"a"}));

    FileList dot("f.g");
    EXPECT_TRUE(dot.Matches("x.f.g"));
    EXPECT_FALSE(dot.Matches("x.fag"));
}

TEST_F(FilesTest, BadNamePatternWarnsAndMatchesNothing)
{
    FileList l("frag");
    ClearWarnings();
    EXPECT_FALSE(l.SetMatchPattern("^PERF[("));
    EXPECT_NE(LastWarnings().find("not a valid regular expression"), std::string::npos);
    EXPECT_FALSE(l.Matches("PERF001"));
    EXPECT_TRUE(l.SetMatchPattern("^PERF[^.]+.*"));
    EXPECT_TRUE(l.Matches("PERF001"));
}

TEST_F(FilesTest, ScanDirsListsMatchingFoldersByTheirWholeName)
{
    const fs::path perfs = card / "performances";
    for (const char* n : {"PERF001", "PERF002.old", ".PERF003", "other"})
        fs::create_directories(perfs / n);
    Touch(perfs / "PERF004");  // a file, not a folder
    FileList l("");
    ASSERT_TRUE(l.SetMatchPattern("^PERF[^.]+.*"));
    l.ScanDirs(perfs.string());
    l.SortFiles();
    ASSERT_EQ(Names(l.fileList), (std::vector<std::string>{"PERF001", "PERF002.old"}));
    // The path of every entry names its own folder.
    for (const FILEID& f : l.fileList)
        EXPECT_TRUE(fs::is_directory(l.GetFullPath(&f))) << f.name;
}

TEST_F(FilesTest, SortOrderAndJumpIndex)
{
    FileList l("frag");
    FillList(l, {"d", "b", "A", "9z", "_x", "1a", "Bb"});
    l.SortFiles();
    // Upper-cased byte order: digits, capitals, then '_' (0x5F) after 'Z'.
    EXPECT_EQ(Names(l.fileList), (std::vector<std::string>{"1a", "9z", "A", "b", "Bb", "d", "_x"}));
    std::map<char, int> expected{{'#', 0}, {'A', 2}, {'B', 3}, {'D', 5}, {'_', 6}};
    EXPECT_EQ(l.jumpIndex, expected);
}

// Files in a user folder listed before the installation keep their place and are marked
// as overriding the installed file of the same name and category.
TEST_F(FilesTest, UserFilesOverrideInstalledOnes)
{
    for (const char* n : {"wave.frag", "user_only.frag", "sub/wave.frag"})
        Touch(card / "glsl/gen" / n);
    for (const char* n : {"wave.frag", "plasma.frag", "sub/other.frag"})
        Touch(base / "glsl/gen" / n);
    FileManager fm;
    LoadReference(fm, "<f name=\"GEN\" ID=\"0\" location=\"[SDCARD]/glsl/gen\" ext=\"frag\" desc=\"FRAG\"/>"
                      "<f name=\"GEN\" ID=\"0\" location=\"[BASE]/glsl/gen\" ext=\"frag\" desc=\"FRAG\"/>"
                      "<f name=\"GEN\" FIXEDFILE=\"0\" default=\"[BASE]/glsl/fixed/default.vert\" desc=\"VERT\"/>");
    NodeFileSets node{"GEN1", "GEN", {}, {}};
    node.Init(1, 1);
    fm.LoadNodeFileSets(node);
    FileList& l = *node.fileSets[0];
    EXPECT_EQ(l.ftype, "FRAG");
    EXPECT_EQ(Names(l.fileList), (std::vector<std::string>{"other", "plasma", "user_only", "wave", "wave"}));
    for (const FILEID& f : l.fileList) {
        const std::string cat = l.GetCategoryName(f);
        const bool fromCard = l.GetFullPath(&f).rfind(card.string(), 0) == 0;
        if (f.name == "wave" && cat == "default") {
            EXPECT_TRUE(fromCard);
            EXPECT_EQ(f.userOverride, 1);
        } else {
            EXPECT_EQ(f.userOverride, 0) << cat << "/" << f.name;  // sub/wave has no installed twin
        }
    }
    EXPECT_EQ(node.fixedFileSets[0]->defaultFile, (base / "glsl/fixed/default.vert").string());
    EXPECT_EQ(node.fixedFileSets[0]->ftype, "VERT");
    // The node's selection starts at the first file; the override mark follows it.
    EXPECT_EQ(l.GetCurrentName("GEN1"), "other");
    l.SetCurrentFile("GEN1", (card / "glsl/gen/wave.frag").string());
    EXPECT_EQ(l.GetCurrentFileOverride("GEN1"), 1);
}

TEST_F(FilesTest, HideFilesMoveNamesToTheHiddenList)
{
    for (const char* n : {"a.frag", "b.frag", "c.frag", "sub/b.frag"})
        Touch(base / "glsl/fx" / n);
    WriteText(HideFile("EFX", "FRAG"), "<?xml version=\"1.0\"?>\n<f name=\"b\"/><f/><g name=\"c\"/>");
    FileManager fm;
    LoadReference(fm, "<f name=\"EFX\" ID=\"0\" location=\"[BASE]/glsl/fx\" ext=\"frag\" desc=\"FRAG\"/>");
    NodeFileSets node{"EFX1", "EFX", {}, {}};
    node.Init(1, 0);
    fm.LoadNodeFileSets(node);
    EXPECT_EQ(Names(node.fileSets[0]->fileList), (std::vector<std::string>{"a", "c"}));
    // A hidden name applies to every category of the set.
    EXPECT_EQ(Names(node.fileSets[0]->hiddenList), (std::vector<std::string>{"b", "b"}));
}

// A set entry without `desc` has an empty tag: its hide file is "node_<type>__hide.xml",
// the file the hide page writes for it.
TEST_F(FilesTest, SetWithoutTagReadsItsOwnHideFile)
{
    for (const char* n : {"a.py", "b.py"})
        Touch(base / "progs" / n);
    ASSERT_TRUE(FileManager::SaveHideFile("2D", "", {"a"}));
    EXPECT_TRUE(fs::exists(HideFile("2D", "")));
    FileManager fm;
    LoadReference(fm, "<f name=\"2D\" ID=\"0\" location=\"[BASE]/progs\" ext=\"py\"/>");
    NodeFileSets node{"2D", "2D", {}, {}};
    node.Init(1, 0);
    fm.LoadNodeFileSets(node);
    EXPECT_EQ(node.fileSets[0]->ftype, "");
    EXPECT_EQ(Names(node.fileSets[0]->fileList), (std::vector<std::string>{"b"}));
    EXPECT_EQ(Names(node.fileSets[0]->hiddenList), (std::vector<std::string>{"a"}));
}

TEST_F(FilesTest, BrokenHideFileOrUnsafeTagHidesNothing)
{
    for (const char* n : {"a.frag", "b.frag"})
        Touch(base / "glsl/fx" / n);
    WriteText(HideFile("EFX", "FRAG"), "<f name=\"a\"/><f name=");
    FileManager fm;
    LoadReference(fm, "<f name=\"EFX\" ID=\"0\" location=\"[BASE]/glsl/fx\" ext=\"frag\" desc=\"FRAG\"/>"
                      "<f name=\"EFX\" ID=\"1\" location=\"[BASE]/glsl/fx\" ext=\"frag\" desc=\"../x\"/>");
    ClearWarnings();
    NodeFileSets node{"EFX1", "EFX", {}, {}};
    node.Init(2, 0);
    fm.LoadNodeFileSets(node);
    EXPECT_EQ(Names(node.fileSets[0]->fileList), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Names(node.fileSets[1]->fileList), (std::vector<std::string>{"a", "b"}));
    const std::string w = LastWarnings();
    EXPECT_NE(w.find("hide file"), std::string::npos);
    EXPECT_NE(w.find("not a plain name"), std::string::npos);
}

// A hide file in the way of reading (a folder, a link loop: the tests run as root, whom
// permission bits do not stop) hides nothing and the warning names the file and the reason;
// a missing one is silent.
TEST_F(FilesTest, HideFileThatCannotBeOpenedSaysWhy)
{
    const std::string hide = HideFile("IMG", "IMG").string();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [] {}, ""},
        {"a folder", [&] { fs::create_directory(hide); }, "Is a directory"},
        {"a link to itself", [&] { fs::create_symlink(hide, hide); }, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(hide);
        c.make();
        ClearWarnings();
        EXPECT_TRUE(FileManager::ReadHideFile(hide).empty());
        const std::string reason = c.reason;
        EXPECT_EQ(LastWarnings(),
                  reason.empty() ? "" : "hide file " + hide + " could not be read (" + reason + "); it hides nothing\n");
    }
    fs::remove_all(hide);
}

// The image sets are scanned several times in one run (start-up three times, each
// performance switch again): a hide file that cannot be read is reported once, and again only
// with another reason or once it was read well in between.
TEST_F(FilesTest, AnUnreadableHideFileIsReportedOnceAcrossScans)
{
    Touch(base / "images" / "a.png");
    const fs::path hide = HideFile("IMG", "IMG");
    FileManager fm;
    LoadReference(fm, "<f name=\"IMG\" ID=\"0\" location=\"[BASE]/images\" ext=\"png\" desc=\"IMG\"/>");
    auto scan = [&](int times) {
        ClearWarnings();
        for (int i = 0; i < times; ++i) {
            fm.ClearFileLists("IMG");
            for (const char* n : {"IMG1", "IMG2"}) {
                NodeFileSets node{n, "IMG", {}, {}};
                node.Init(1, 0);
                fm.LoadNodeFileSets(node);
            }
        }
        return Count(LastWarnings(), "hide file " + hide.string() + " could not be read");
    };
    WriteText(hide, "<f name=\"a\"/><f name=");
    EXPECT_EQ(scan(3), 1);
    EXPECT_EQ(scan(2), 0) << "told already";
    fs::remove(hide);
    fs::create_directory(hide);
    EXPECT_EQ(scan(2), 1) << "another reason";
    fs::remove(hide);
    WriteText(hide, "<f name=\"a\"/>");
    EXPECT_EQ(scan(1), 0);
    WriteText(hide, "<f name=");
    EXPECT_EQ(scan(2), 1) << "broken again after a good read";
}

TEST_F(FilesTest, SaveHideFileWritesAndRemovesSafely)
{
    const fs::path hide = HideFile("IMG", "IMG");
    ASSERT_TRUE(FileManager::SaveHideFile("IMG", "IMG", {"sunset", "logo"}));
    EXPECT_EQ(FileManager::ReadHideFile(hide.string()), (std::map<std::string, int>{{"logo", 1}, {"sunset", 1}}));
    ASSERT_TRUE(FileManager::SaveHideFile("IMG", "IMG", {}));
    EXPECT_FALSE(fs::exists(hide));
    EXPECT_TRUE(FileManager::SaveHideFile("IMG", "IMG", {}));  // nothing to remove is fine

    // A list file that does not parse is kept aside, by a save and by a removal alike.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "removal" : "save");
        fs::remove(hide.string() + ".broken");
        { std::ofstream(hide) << "<f name=\"cut"; }
        ASSERT_TRUE(FileManager::SaveHideFile("IMG", "IMG", empty ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{"logo"}));
        std::ifstream kept(hide.string() + ".broken");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "<f name=\"cut");
        EXPECT_EQ(fs::exists(hide), !empty);
    }
    fs::remove(hide.string() + ".broken");

    // Tags that would leave the folder or inject anything are refused; nothing is written.
    for (const char* tag : {"../../etc", "a/b", ".."})
        EXPECT_FALSE(FileManager::SaveHideFile("IMG", tag, {"x"})) << tag;
    EXPECT_FALSE(FileManager::SaveHideFile("IMG;rm -rf", "..", {}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "inst"), fs::directory_iterator()), 1);  // only lumagen/
}

TEST_F(FilesTest, LimitsCountShownAndHiddenFiles)
{
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"})
        Touch(root / "img" / n);
    FileList none("png");
    EXPECT_EQ(none.ScanFiles((root / "img").string(), "default", 2, 0, {}), 0);
    EXPECT_TRUE(none.fileList.empty());

    FileList three("png");
    std::map<std::string, int> hide{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}};
    hide.erase("d");  // three of four hidden; the limit counts both lists
    EXPECT_EQ(three.ScanFiles((root / "img").string(), "default", 2, 3, hide), 0);
    EXPECT_EQ(three.fileList.size() + three.hiddenList.size(), 3u);
}

TEST_F(FilesTest, IgnoreAfterSkipsLaterLocationsOnlyWhenTheFirstShowsAFile)
{
    Touch(card / "clips/perf.mov");
    Touch(card / "clips/other.mov");
    Touch(base / "clips/stock.mov");
    const std::string ref =
        "<f name=\"CLIP\" ID=\"0\" location=\"[SDCARD]/clips\" ext=\"mov\" desc=\"CLIP\" ignore_after=\"1\"/>"
        "<f name=\"CLIP\" ID=\"0\" location=\"[BASE]/clips\" ext=\"mov\" desc=\"CLIP\"/>"
        "<f name=\"CLIP\" FIXEDFILE=\"0\" default=\"[BASE]/v\" desc=\"VERT\"/>";
    {
        FileManager fm;
        LoadReference(fm, ref);
        NodeFileSets node{"CLIP", "CLIP", {}, {}};
        node.Init(1, 1);
        fm.LoadNodeFileSets(node);
        EXPECT_EQ(Names(node.fileSets[0]->fileList), (std::vector<std::string>{"other", "perf"}));
        // The skipped element is the next one of the type; the fixed file still counts.
        EXPECT_EQ(node.fixedFileSets[0]->defaultFile, (base / "v").string());
    }
    WriteText(HideFile("CLIP", "CLIP"), "<f name=\"perf\"/><f name=\"other\"/>");
    {
        FileManager fm;
        LoadReference(fm, ref);
        NodeFileSets node{"CLIP", "CLIP", {}, {}};
        node.Init(1, 1);
        fm.LoadNodeFileSets(node);
        EXPECT_EQ(Names(node.fileSets[0]->fileList), (std::vector<std::string>{"stock"}));
    }
}

TEST_F(FilesTest, LoadNodeFileSetsByRankSharedListsAndClear)
{
    Touch(base / "s0/one.frag");
    Touch(base / "s7/p.obj");
    FileManager fm;
    LoadReference(fm, "<f name=\"3D\" ID=\"7\" location=\"[BASE]/s7\" ext=\"obj\" desc=\"OBJ\" default=\"[BASE]/cube.obj\"/>"
                      "<f name=\"3D\" ID=\"0\" location=\"[BASE]/s0\" ext=\"frag\" desc=\"FRAG\"/>"
                      "<f name=\"3D\" ID=\"3\" location=\"[BASE]/none\" ext=\"vert\" desc=\"VERT\" default=\"[BASE]/d.vert\"/>"
                      "<f name=\"3D\" FIXEDFILE=\"9\" default=\"[BASE]/b\" desc=\"B\"/>"
                      "<f name=\"3D\" FIXEDFILE=\"2\" default=\"[BASE]/a\"/>"
                      "<f name=\"3D\"/>");
    NodeFileSets a{"3D", "3D", {}, {}};
    a.Init(3, 2);
    fm.LoadNodeFileSets(a);
    EXPECT_EQ(a.fileSets[0]->ftype, "FRAG");
    EXPECT_EQ(a.fileSets[1]->ftype, "VERT");
    EXPECT_EQ(a.fileSets[2]->ftype, "OBJ");
    EXPECT_EQ(a.fixedFileSets[0]->defaultFile, (base / "a").string());
    EXPECT_EQ(a.fixedFileSets[0]->ftype, "");
    EXPECT_EQ(a.fixedFileSets[1]->ftype, "B");
    // An empty list answers its default file and gives the node no record.
    EXPECT_EQ(a.fileSets[1]->GetFirstFile("3D"), (base / "d.vert").string());
    EXPECT_EQ(a.fileSets[1]->refTable.count("3D"), 0u);
    EXPECT_EQ(a.fileSets[2]->GetCurrentFilePath("3D"), (base / "s7/p.obj").string());

    // A second node of the type shares the lists and starts at their first files.
    a.fileSets[0]->GetNextFile("3D");
    NodeFileSets b{"3Db", "3D", {}, {}};
    b.Init(3, 2);
    fm.LoadNodeFileSets(b);
    EXPECT_EQ(b.fileSets[0], a.fileSets[0]);
    EXPECT_EQ(b.fileSets[0]->GetCurrentName("3Db"), "one");

    // Clearing forgets the lists; the next load scans again and sees new files.
    Touch(base / "s0/two.frag");
    fm.ClearFileLists("3D");
    EXPECT_EQ(fm.GetFileList("3D", 0), nullptr);
    fm.LoadNodeFileSets(a);
    EXPECT_EQ(Names(a.fileSets[0]->fileList), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(a.fixedFileSets[1]->defaultFile, (base / "b").string());  // fixed files stay
}

TEST_F(FilesTest, CountMismatchWarnsAndLeavesNoNullSlot)
{
    Touch(base / "g/a.frag");
    FileManager fm;
    LoadReference(fm, "<f name=\"GEN\" ID=\"0\" location=\"[BASE]/g\" ext=\"frag\" desc=\"FRAG\"/>"
                      "<f name=\"GEN\" ID=\"1\" location=\"[BASE]/g\" ext=\"frag\" desc=\"FRAG\"/>");
    ClearWarnings();
    NodeFileSets fewer{"GEN1", "GEN", {}, {}};
    fewer.Init(1, 1);  // one set and one fixed file declared; two sets and no fixed file given
    fm.LoadNodeFileSets(fewer);
    EXPECT_NE(LastWarnings().find("node type \"GEN\""), std::string::npos);
    EXPECT_EQ(fewer.fileSets[0]->fileList.size(), 1u);
    ASSERT_NE(fewer.fixedFileSets[0], nullptr);
    EXPECT_EQ(fewer.fixedFileSets[0]->defaultFile, "");

    NodeFileSets more{"GEN2", "GEN", {}, {}};
    more.Init(3, 0);
    fm.LoadNodeFileSets(more);
    for (FileList* l : more.fileSets)
        EXPECT_NE(l, nullptr);
    EXPECT_TRUE(more.fileSets[2]->fileList.empty());
}

TEST_F(FilesTest, FileSetNumbersOutOfRangeAreSkippedWithAWarning)
{
    Touch(base / "g/a.frag");
    for (const char* id : {"2147483647", "-1", "99999999999", "x", ""}) {
        FileManager fm;
        LoadReference(fm, "<f name=\"GEN\" ID=\"0\" location=\"[BASE]/g\" ext=\"frag\"/>"
                          "<f name=\"GEN\" ID=\"" + std::string(id) + "\" location=\"[BASE]/g\" ext=\"frag\"/>"
                          "<f name=\"GEN\" FIXEDFILE=\"" + std::string(id) + "\" default=\"[BASE]/g/a.frag\"/>");
        ClearWarnings();
        NodeFileSets node{"GEN1", "GEN", {}, {}};
        node.Init(2, 1);  // the missing ones are added after the valid set
        fm.LoadNodeFileSets(node);
        EXPECT_NE(LastWarnings().find("file set number \"" + std::string(id) + "\""), std::string::npos) << id;
        EXPECT_EQ(node.fileSets[0]->fileList.size(), 1u) << id;
        ASSERT_NE(node.fileSets[1], nullptr) << id;
        EXPECT_TRUE(node.fileSets[1]->fileList.empty()) << id;
        ASSERT_NE(node.fixedFileSets[0], nullptr) << id;
        EXPECT_EQ(node.fixedFileSets[0]->defaultFile, "") << id;
    }
}

TEST_F(FilesTest, MoveNonDefaultFilesSplitsSubFolders)
{
    for (const char* n : {"top.png", "a/cat.png", "a/dog.png", "b/bird.png", "b/ant.png"})
        Touch(card / "images" / n);
    FileManager fm;
    LoadReference(fm, "<f name=\"IMG\" ID=\"0\" location=\"[SDCARD]/images\" ext=\"png\" desc=\"IMG\" default=\"[BASE]/x.png\"/>");
    NodeFileSets node{"IMG1", "IMG", {}, {}};
    node.Init(1, 0);
    fm.LoadNodeFileSets(node);
    fm.MoveNonDefaultFiles(0, "IMG");
    EXPECT_EQ(Names(node.fileSets[0]->fileList), (std::vector<std::string>{"top"}));
    EXPECT_EQ(node.fileSets[0]->jumpIndex, (std::map<char, int>{{'T', 0}}));
    auto& subs = fm.subFileLists["IMG"][0];
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(Names(subs.at("a").fileList), (std::vector<std::string>{"cat", "dog"}));
    EXPECT_EQ(Names(subs.at("b").fileList), (std::vector<std::string>{"ant", "bird"}));
    EXPECT_EQ(subs.at("b").ftype, "IMG");
    EXPECT_EQ(subs.at("a").GetFullPath(0), (card / "images/a/cat.png").string());
    EXPECT_TRUE(subs.at("a").refTable.empty());

    // A second call rebuilds the sub-folder lists from scratch (nothing is left to move).
    fm.MoveNonDefaultFiles(0, "IMG");
    EXPECT_TRUE(fm.subFileLists["IMG"].empty());
}

// --- selection family ----------------------------------------------------------------------

TEST(FileListSelection, StepsWrapAndRememberTheLastEntry)
{
    FileList l("frag");
    FillList(l, {"a", "b", "c"});
    EXPECT_EQ(l.GetFirstFile("N"), "/d/a.frag");
    struct Step { const char* op; const char* current; const char* last; } steps[] = {
        {"prev", "c", "a"}, {"next", "a", "c"}, {"next", "b", "a"}, {"last", "a", "b"},
        {"last", "b", "a"}, {"next", "c", "b"}, {"next", "a", "c"},
    };
    for (const Step& s : steps) {
        std::string path = s.op == std::string("next") ? l.GetNextFile("N")
                         : s.op == std::string("prev") ? l.GetPrevFile("N") : l.GetLastFile("N");
        EXPECT_EQ(path, std::string("/d/") + s.current + ".frag") << s.op;
        EXPECT_EQ(l.fileList[l.refTable["N"].last].name, s.last) << s.op;
    }
    // Another node's selection is its own.
    EXPECT_EQ(l.GetCurrentName("M"), "");
    EXPECT_EQ(l.GetNextFile("M").empty(), false);
    EXPECT_EQ(l.GetCurrentName("N"), "a");
}

TEST(FileListSelection, RandomAvoidsTheCurrentEntry)
{
    FileList two("frag");
    FillList(two, {"a", "b"});
    two.GetFirstFile("N");
    for (int i = 0; i < 6; ++i) {
        two.GetRandomFile("N");
        EXPECT_EQ(two.GetCurrentName("N"), i % 2 ? "a" : "b") << i;
    }

    FileList l("frag");
    FillList(l, {"a", "b", "c", "d"});
    l.GetFirstFile("N");
    for (int i = 0; i < 50; ++i) {
        std::string before = l.GetCurrentName("N");
        l.GetRandomFile("N");
        EXPECT_NE(l.GetCurrentName("N"), before);
    }
    // With nothing selected, Next picks a random entry other than the one left.
    l.SetCurrentFile("N", 2);
    l.SetCurrentFile("N", "");
    EXPECT_EQ(l.GetCurrentName("N"), "");
    EXPECT_EQ(l.GetCurrentFilePath("N"), "");
    l.GetNextFile("N");
    EXPECT_NE(l.GetCurrentName("N"), "");
    EXPECT_NE(l.GetCurrentName("N"), "c");

    FileList one("frag");
    FillList(one, {"only"});
    EXPECT_EQ(one.GetRandomFile("N"), "/d/only.frag");
}

TEST(FileListSelection, SetCurrentFileByPathAndIndex)
{
    FileList l("frag");
    FillList(l, {"a", "b"});
    FILEID other = l.fileList[1];
    other.dirRef = l.GenDirCache("/e");
    other.catRef = l.GenCatCache("sub");
    l.fileList.push_back(other);  // "b" again, in another folder
    l.SetCurrentFile("N", "/e/b.frag");
    EXPECT_EQ(l.GetCurrentIndex("N"), 2);
    l.SetCurrentFile("N", "/nowhere/b.frag");  // no such path: unchanged
    EXPECT_EQ(l.GetCurrentIndex("N"), 2);
    l.SetCurrentFile("N", 0);
    EXPECT_EQ(l.GetCurrentIndex("N"), 0);
    EXPECT_EQ(l.refTable["N"].last, 2);
}

TEST(FileListSelection, RegularExpressionSteps)
{
    FileList l("frag");
    FillList(l, {"emod_a", "plain", "emod_b", "other"});
    l.GetFirstFile("N");  // emod_a
    EXPECT_EQ(l.GetNextFileRegEx("^emod", "N"), "/d/emod_b.frag");
    EXPECT_EQ(l.GetNextFileRegEx("^emod", "N"), "/d/emod_a.frag");  // wraps
    EXPECT_EQ(l.GetPrevFileRegEx("^emod", "N"), "/d/emod_b.frag");
    EXPECT_EQ(l.GetNextFileRegEx("the", "N"), "/d/other.frag");  // searched, not anchored
    // No match: the current entry stays and becomes the last one too.
    l.SetCurrentFile("N", 1);
    EXPECT_EQ(l.GetNextFileRegEx("zzz", "N"), "/d/plain.frag");
    EXPECT_EQ(l.refTable["N"].last, 1);
    // Random among matches never repeats the current one while another matches.
    l.SetCurrentFile("N", 0);
    for (int i = 0; i < 20; ++i) {
        std::string before = l.GetCurrentName("N");
        std::string now = l.GetRandomFileRegEx("emod", "N");
        EXPECT_NE(now, "/d/" + before + ".frag");
        EXPECT_NE(now.find("emod"), std::string::npos);
    }
}

TEST(FileListSelection, BadExpressionsNeverThrow)
{
    FileList l("frag");
    FillList(l, {"a", "b"});
    l.GetFirstFile("N");
    ClearWarnings();
    for (const char* bad : {"(", "[a-", "*", "a{2,1}", "\\"}) {
        EXPECT_NO_THROW({
            EXPECT_EQ(l.GetNextFileRegEx(bad, "N"), "/d/a.frag");
            EXPECT_EQ(l.GetPrevFileRegEx(bad, "N"), "/d/a.frag");
            l.GetRandomFileRegEx(bad, "N");
        }) << bad;
    }
    EXPECT_NE(LastWarnings().find("not a valid regular expression"), std::string::npos);
}

TEST(FileListSelection, EmptyListsAndBufferEntries)
{
    FileList l("txt");
    l.defaultFile = "/inst/text/welcome.txt";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.GetFirstFile("N"), l.defaultFile);
        EXPECT_EQ(l.GetNextFile("N"), l.defaultFile);
        EXPECT_EQ(l.GetRandomFileRegEx("x", "N"), l.defaultFile);
        EXPECT_EQ(l.GetLastFile("N"), l.defaultFile);
    }
    EXPECT_EQ(l.GetCurrentName("N"), "");
    EXPECT_EQ(l.GetCurrentFileOverride("N"), 0);

    FILEID live;
    live.type = buffer_ref;
    live.name = "L3;untitled";
    l.fileList.push_back(live);
    EXPECT_EQ(l.GetFullPath(0), "L3;");
    EXPECT_EQ(l.NameBeginsWithExists("L3;"), 1);
    EXPECT_EQ(l.NameBeginsWithExists("L4;"), 0);
    live.name = "nolabel";
    l.fileList[0] = live;
    EXPECT_EQ(l.GetFullPath(0), "");
}

TEST(FileListSelection, CuesFollowTheNode)
{
    FileList l("frag");
    FillList(l, {"a", "b", "c"});
    l.CueFile("N", &l.fileList[1]);
    EXPECT_EQ(l.IsCued("N", &l.fileList[1]), 1);
    EXPECT_EQ(l.IsCued("N", &l.fileList[0]), 0);
    EXPECT_EQ(l.IsCued("M", &l.fileList[1]), 0);
    l.CueFile("N", 2);  // replaces the earlier cue
    ASSERT_NE(l.GetCue("N"), nullptr);
    EXPECT_EQ(l.GetCue("N")->name, "c");
    l.ClearCue("N");
    EXPECT_EQ(l.GetCue("N"), nullptr);
    FILEID outside;
    l.CueFile("N", &outside);  // not an entry of the list: ignored
    EXPECT_EQ(l.GetCue("N"), nullptr);
}

// The clip loader steps a shared list while the main thread does too.
TEST(FileListSelection, ConcurrentSteppingIsSafe)
{
    FileList l("mov");
    FillList(l, {"a", "b", "c", "d", "e"});
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go) {}
        for (int i = 0; i < 2000; ++i) {
            l.GetRandomFile("CLIP");
            l.GetCurrentFilePath("CLIP");
        }
    });
    go = true;
    for (int i = 0; i < 2000; ++i) {
        l.GetNextFile("VIEW");
        l.GetCurrentName("VIEW");
    }
    other.join();
    EXPECT_EQ(l.refTable.size(), 2u);
}
