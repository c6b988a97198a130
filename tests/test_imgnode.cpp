// Image nodes: the picture's orientation, rejected PNGs with their messages, the sub-folder
// lists behind "Subdir Image List", and the gated quartet.
#include "support/BuildPaths.h"
#include "support/GLContext.h"
#include "support/GraphFixture.h"
#include "support/OddNames.h"
#include "support/PngFiles.h"

#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "nodes/ImgNode.h"
#include "platform/Log.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

const char* const kLayouts = R"(
<l name="I">
  <nc f="IMG1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

std::string ImgFrag(const std::string& body)
{
    return "precision mediump float;\nuniform vec4 fparams;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
           "void main()\n{\n" + body + "\n}\n";
}

// A flat RGB image.
std::vector<unsigned char> Flat(unsigned w, unsigned h, RGBA c)
{
    std::vector<unsigned char> raw(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < raw.size(); i += 3) {
        raw[i] = c[0];
        raw[i + 1] = c[1];
        raw[i + 2] = c[2];
    }
    return EncodePNG(raw, w, h, LCT_RGB, 8);
}

const RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
const RGBA kBlack{0, 0, 0, 255}, kYellow{255, 255, 0, 255}, kCyan{0, 255, 255, 255};

class ImgNodeTest : public GraphTest {
protected:
    ImgNode* img = nullptr;

    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped())
            return;
        // The top level: a 2 x 2 image (top row red, green; bottom row blue, white) and a
        // yellow one; sub-folders "b" and "a" with a cyan and a green image each.
        const std::vector<unsigned char> corners = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        WriteBytes("base/images/a_corners.png", EncodePNG(corners, 2, 2, LCT_RGB, 8));
        WriteBytes("base/images/b_yellow.png", Flat(4, 4, kYellow));
        WriteBytes("base/images/b/b1_cyan.png", Flat(4, 4, kCyan));
        WriteBytes("base/images/b/b2_green.png", Flat(4, 4, kGreen));
        WriteBytes("base/images/a/a1_white.png", Flat(4, 4, kWhite));
        inst.dir.Write("base/glsl/fixed/default_img.frag", ImgFrag("gl_FragColor = texture2D(tex, uv);"));
        inst.dir.Write("base/glsl/img/a_probe.frag", ImgFrag("gl_FragColor = texture2D(tex, uv);"));
        inst.dir.Write("base/glsl/img/b_alpha.frag", ImgFrag("gl_FragColor = vec4(vec3(texture2D(tex, uv).a), 1.0);"));
        inst.SetTypeFiles("IMG", R"(
<f name="IMG" ID="0" location="[BASE]/images" ext="png" desc="IMG" default="[BASE]/images/a_corners.png"/>
<f name="IMG" ID="1" location="[BASE]/glsl/img" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_img.frag"/>
<f name="IMG" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>)");
        Build(kLayouts);
        RebuildLists();
        img = dynamic_cast<ImgNode*>(nm->GetNode("IMG1"));
        ASSERT_NE(img, nullptr);
        ClearWarnings();
    }

    void WriteBytes(const std::string& relative, const std::vector<unsigned char>& bytes)
    {
        const std::string path = inst.dir.Write(relative, "");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // What start-up and a performance load do: the image lists again, then the choices.
    void RebuildLists() { ImgNode::RebuildLists(*nm, true); }
    RGBA Pixel(int x, int y)
    {
        nm->Render();
        return ReadPixel(img->texture[0].framebufferId, x, y);
    }
    RGBA TopLeft() { return Pixel(0, nm->screenHeight - 1); }
    RGBA BottomLeft() { return Pixel(0, 0); }
    std::string Image() { return img->GetFileListCurrentFileShortName(0); }
    std::string Shader() { return img->GetFileListCurrentFileShortName(1); }
    std::string Path(const std::string& relative) { return inst.Base(relative); }
};

TEST_F(ImgNodeTest, ImageIsDrawnTopRowUp)
{
    ASSERT_EQ(img->LoadNewImage(Path("images/a_corners.png")), 1);
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));
    EXPECT_TRUE(ColourNear(BottomLeft(), kBlue));
    EXPECT_TRUE(ColourNear(Pixel(nm->screenWidth - 1, 0), kWhite));
    EXPECT_EQ(img->texture[1].width, 2);
    EXPECT_EQ(img->texture[1].height, 2);

    // RGBA, with the alpha channel reaching the shader.
    WriteBytes("base/rgba.png", EncodePNG({10, 20, 30, 64, 10, 20, 30, 64, 10, 20, 30, 64, 10, 20, 30, 64}, 2, 2,
                                          LCT_RGBA, 8));
    ASSERT_EQ(img->LoadNewImage(Path("rgba.png")), 1);
    ASSERT_EQ(img->LoadByName(1, "b_alpha"), 0);
    EXPECT_TRUE(ColourNear(BottomLeft(), RGBA{64, 64, 64, 255}));

    // The largest image the node takes.
    WriteBytes("base/big.png", Flat(1024, 768, kGreen));
    ASSERT_EQ(img->LoadNewImage(Path("big.png")), 1);
    EXPECT_EQ(img->texture[1].width, 1024);
    EXPECT_EQ(img->texture[1].height, 768);
    EXPECT_EQ(LastWarnings(), "");
}

TEST_F(ImgNodeTest, RejectedImagesWarnAndKeepThePicture)
{
    WriteBytes("base/wide.png", Flat(1025, 768, kGreen));
    WriteBytes("base/tall.png", Flat(1024, 769, kGreen));
    WriteBytes("base/deep.png", EncodePNG(std::vector<unsigned char>(2 * 2 * 6, 9), 2, 2, LCT_RGB, 16));
    WriteBytes("base/grey.png", EncodePNG(std::vector<unsigned char>(4, 9), 2, 2, LCT_GREY, 8));
    WriteBytes("base/palette.png", EncodePNG({0, 1, 1, 0}, 2, 2, LCT_PALETTE, 8, false, {kRed, kBlue}));
    // The start of a JPEG (JFIF) file.
    WriteBytes("base/photo.png", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00});
    const std::vector<unsigned char> full = Flat(64, 64, kGreen);
    WriteBytes("base/cut.png", std::vector<unsigned char>(full.begin(), full.begin() + full.size() / 2));
    WriteBytes("base/signature.png", std::vector<unsigned char>(full.begin(), full.begin() + 8));
    // A header that declares 2^31-1 x 2^31-1.
    std::vector<unsigned char> huge = Flat(2, 2, kGreen);
    for (size_t i : {16u, 20u}) {
        huge[i] = 0x7F;
        huge[i + 1] = huge[i + 2] = huge[i + 3] = 0xFF;
    }
    WriteBytes("base/huge.png", huge);
    // Never opened: a FIFO would wait for a writer for ever.
    ASSERT_EQ(::mkfifo(Path("fifo.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", Path("device.png"));

    const struct {
        const char* file;
        const char* warning;
    } cases[] = {
        {"wide.png", "IMG Not Loadable / Size is > than 1024x768 / ( 1025x768 ) / wide.png"},
        {"tall.png", "IMG Not Loadable / Size is > than 1024x768 / ( 1024x769 ) / tall.png"},
        {"deep.png", "IMG Not Loadable / Bitdepth not 8: / deep.png"},
        {"grey.png", "IMG Not Loadable / Unknown colortype: / grey.png"},
        {"palette.png", "IMG Not Loadable / Unknown colortype: / palette.png"},
        {"photo.png", "IMG Not Loadable / Not a PNG: / photo.png"},
        {"cut.png", "IMG Not Loadable / PNG cut short: / cut.png"},
        {"signature.png", "IMG Not Loadable / PNG cut short: / signature.png"},
        {"huge.png", "IMG Not Loadable / Size is > than 1024x768 / ( 2147483647x2147483647 ) / huge.png"},
        {"absent.png", "IMG Not Loadable / Cannot open: / absent.png"},
        {"fifo.png", "IMG Not Loadable / not a regular file / fifo.png"},
        {"device.png", "IMG Not Loadable / not a regular file / device.png"},
    };
    ASSERT_EQ(img->LoadNewImage(Path("images/a_corners.png")), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ClearWarnings();
        EXPECT_EQ(img->LoadNewImage(Path(c.file)), 0);
        EXPECT_EQ(LastWarnings(), std::string(c.warning) + "\n");
        EXPECT_TRUE(ColourNear(TopLeft(), kRed));
        EXPECT_TRUE(ColourNear(BottomLeft(), kBlue));
    }
}

// Images whose names hold a newline, a tab, bytes that are not UTF-8 or 255 bytes are listed
// and shown.
TEST_F(ImgNodeTest, OddNamesAreListedAndShow)
{
    for (const OddName& odd : OddNames("png"))
        WriteBytes("base/images/" + odd.stem + ".png", Flat(4, 4, kGreen));
    RebuildLists();
    FileList* list = img->FileSet(0);
    for (const OddName& odd : OddNames("png")) {
        SCOPED_TRACE(odd.what);
        const FILEID* entry = list->FindFILEID(odd.stem);
        ASSERT_NE(entry, nullptr) << "listed";
        ASSERT_EQ(img->LoadNewImage(Path("images/a_corners.png")), 1);
        ASSERT_EQ(img->LoadNewImage(list->GetFullPath(entry)), 1);
        EXPECT_TRUE(ColourNear(TopLeft(), kGreen));
    }
    EXPECT_EQ(LastWarnings(), "");
}

TEST_F(ImgNodeTest, SubFoldersAreChoicesOfTheImageList)
{
    FileList* mainList = inst.fm.GetFileList("IMG", 0);
    FileList* listB = inst.fm.GetSubFileList("IMG", 0, "b");
    ASSERT_NE(listB, nullptr);
    EXPECT_EQ(img->iParamsEnums[ImgNode::kSubdirList], (std::vector<std::string>{"Default", "a", "b"}));
    EXPECT_EQ(img->FileSet(0), mainList);
    EXPECT_EQ(mainList->fileList.size(), 2u);  // only the top level

    ASSERT_EQ(img->LoadNewImage(Path("images/a_corners.png")), 1);
    EXPECT_EQ(img->ChangeDirTo(ImgNode::kSubdirList, "b"), 2);
    EXPECT_EQ(img->FileSet(0), listB);
    EXPECT_EQ(Image(), "b1_cyan");
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));  // the switch loads no image
    EVENTS.RunCommand("IMG1_NextImg");
    EXPECT_EQ(Image(), "b2_green");
    EXPECT_TRUE(ColourNear(TopLeft(), kGreen));
    // IMG2 keeps the main list.
    EXPECT_EQ(nm->GetNode("IMG2")->FileSet(0), mainList);

    // A text that is no choice: the main list.
    EXPECT_EQ(img->ChangeDirTo(ImgNode::kSubdirList, "nothing"), 0);
    EXPECT_EQ(img->FileSet(0), mainList);
    EXPECT_EQ(Image(), "a_corners");

    // Only the setting stored by text is written.
    img->ChangeDirTo(ImgNode::kSubdirList, "b");
    for (int other : {0, 1, 3, -1}) {
        EXPECT_EQ(img->ChangeDirTo(other, "Yes"), 0) << other;
        EXPECT_EQ(img->iParamsLocalConstants[0] + img->iParamsLocalConstants[1], 0) << other;
        EXPECT_EQ(img->FileSet(0), listB) << other;
    }

    // A setting outside the choices counts as the main list.
    for (int v : {9, -4}) {
        img->ChangeDirTo(ImgNode::kSubdirList, "b");
        img->iParamsLocalConstants[ImgNode::kSubdirList] = v;
        img->CheckDirList();
        EXPECT_EQ(img->FileSet(0), mainList) << v;
    }
    // The setter keeps a typed number within the choices; the list follows without reading
    // past them.
    EVENTS.RunCommand("ISET_IMG1_2 9");
    nm->Render();
    EXPECT_TRUE(img->FileSet(0) == listB || img->FileSet(0) == mainList);
}

// The entry a preset records for set 0 is always the picture the node shows: after a list
// switch by the setting, after a rebuild (start-up, performance load) and at start-up, where
// the sub-folder images leave the main list before the first image loads.
TEST_F(ImgNodeTest, TheImageEntryIsThePictureShown)
{
    // A switch through the setter, as PARAMS or a binding makes it: the first file shows.
    ASSERT_EQ(img->LoadByName(0, "a_corners"), 0);
    EVENTS.RunCommand("ISET_IMG1_2 2");
    nm->Render();  // the next frame switches
    EXPECT_EQ(Image(), "b1_cyan");
    EXPECT_TRUE(ColourNear(TopLeft(), kCyan));
    EVENTS.RunCommand("ISET_IMG1_2 0");
    nm->Render();
    EXPECT_EQ(Image(), "a_corners");
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));

    // A rebuild keeps a picture the new lists still hold, even when new files come first.
    ASSERT_EQ(img->LoadByName(0, "b_yellow"), 0);
    WriteBytes("base/images/aa_new.png", Flat(4, 4, kGreen));
    RebuildLists();
    EXPECT_EQ(Image(), "b_yellow");
    EXPECT_TRUE(ColourNear(TopLeft(), kYellow));
    // One it does not hold any more (a sub-folder's, or the last performance's) gives way to
    // the first file, shown.
    img->ChangeDirTo(ImgNode::kSubdirList, "b");
    EVENTS.RunCommand("IMG1_NextImg");
    ASSERT_TRUE(ColourNear(TopLeft(), kGreen));
    std::filesystem::remove(Path("images/aa_new.png"));
    RebuildLists();
    EXPECT_EQ(img->currentDirSet, "Default");
    EXPECT_EQ(img->FileSet(0), inst.fm.GetFileList("IMG", 0));
    EXPECT_EQ(Image(), "a_corners");
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));

    // Start-up: "a/a1_white" sorts first while the sub-folders are still in the main list.
    ImgNode::RebuildLists(*nm, false);
    nm->InitNodeFiles();
    EXPECT_EQ(Image(), "a_corners");
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));
    EXPECT_EQ(LastWarnings(), "");
}

// A list whose first picture cannot be shown: the switch shows the first one that can, which
// is the entry, warns about the one that cannot (its name and why), and saving stays allowed.
TEST_F(ImgNodeTest, SwitchToAListStartingWithAnImageTooLargeShowsTheFirstShowable)
{
    WriteBytes("base/images/c/c1_huge.png", Flat(1025, 768, kGreen));
    WriteBytes("base/images/c/c2_blue.png", Flat(4, 4, kBlue));
    RebuildLists();
    ASSERT_EQ(img->iParamsEnums[ImgNode::kSubdirList], (std::vector<std::string>{"Default", "a", "b", "c"}));
    ASSERT_TRUE(ColourNear(TopLeft(), kRed));
    ClearWarnings();
    EVENTS.RunCommand("ISET_IMG1_2 3");
    nm->Render();  // the next frame switches
    EXPECT_EQ(img->FileSet(0), inst.fm.GetSubFileList("IMG", 0, "c"));
    EXPECT_EQ(Image(), "c2_blue");
    EXPECT_TRUE(ColourNear(TopLeft(), kBlue));
    EXPECT_EQ(LastWarnings(), "IMG Not Loadable / Size is > than 1024x768 / ( 1025x768 ) / c1_huge.png\n");
    EXPECT_EQ(nm->AllValidFiles(), 1);

    // Nothing in the list can be shown: the picture stays and the node has no entry there.
    std::filesystem::remove(Path("images/c/c2_blue.png"));
    EVENTS.RunCommand("ISET_IMG1_2 0");
    nm->Render();
    RebuildLists();
    EVENTS.RunCommand("ISET_IMG1_2 3");
    nm->Render();
    EXPECT_EQ(Image(), "");
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));
}

TEST_F(ImgNodeTest, ListRebuildBringsTheNodeBackToTheMainList)
{
    img->ChangeDirTo(ImgNode::kSubdirList, "b");
    EVENTS.RunCommand("IMG1_NextImg");
    EXPECT_TRUE(ColourNear(TopLeft(), kGreen));
    RebuildLists();
    EXPECT_EQ(img->iParamsLocalConstants[ImgNode::kSubdirList], 0);
    EXPECT_EQ(img->iParamsEnums[ImgNode::kSubdirList], (std::vector<std::string>{"Default", "a", "b"}));
    EXPECT_EQ(img->currentDirSet, "Default");
    EXPECT_EQ(img->FileSet(0), inst.fm.GetFileList("IMG", 0));
    EXPECT_EQ(Image(), "a_corners");

    // Without sub-folders only "Default" is offered.
    inst.fm.subFileLists.clear();
    img->ResetSettingFileList();
    EXPECT_EQ(img->iParamsEnums[ImgNode::kSubdirList], (std::vector<std::string>{"Default"}));
}

// A node that does not draw at start loads its start files at its first frame; the lists
// are rebuilt before that (start-up's performance files, a performance switch). A start
// shader that then fails clears the node's selection in the list as it is now, and only while
// that list still names the file.
TEST_F(ImgNodeTest, PutOffStartShaderThatFailsAfterAListRebuildClearsTheRebuiltList)
{
    Node* img2 = nm->GetNode("IMG2");
    ASSERT_NE(img2, nullptr);
    // Start-up's order: IMG2 is in no set drawn, so its start files wait.
    auto startUp = [&] {
        inst.dir.Write("base/glsl/img/Aaa.frag", "void main() { gl_FragColor = vec4(1.0) +; }\n");
        ImgNode::RebuildLists(*nm, false);
        nm->InitNodeFiles(true);
        ASSERT_TRUE(img2->HasDeferredFiles());
        ASSERT_EQ(img2->GetFileListCurrentFileShortName(1), "Aaa");
    };
    // Still listed after the rebuild: the failed file is no longer named.
    startUp();
    RebuildLists();
    ASSERT_EQ(img2->GetFileListCurrentFileShortName(1), "Aaa");
    ClearWarnings();
    img2->LoadDeferredFiles();
    EXPECT_NE(LastWarnings().find("SHADER problem"), std::string::npos) << LastWarnings();
    EXPECT_EQ(img2->GetFileListCurrentFileShortName(1), "");

    // Gone by the rebuild, which shows the new first file: that one stays named.
    startUp();
    std::filesystem::remove(Path("glsl/img/Aaa.frag"));
    RebuildLists();
    EXPECT_FALSE(img2->HasDeferredFiles());
    EXPECT_EQ(img2->GetFileListCurrentFileShortName(1), "a_probe");
}

// A start picture that cannot be shown gives way as a list switch's does: the first picture
// of the list that shows is shown and becomes the entry (a preset can be saved), and each
// one passed is named. So at start-up for a node the start set draws, and at the first frame
// of one whose start was put off past a list rebuild (start-up's performance files, a
// performance switch).
TEST_F(ImgNodeTest, AStartPictureThatCannotBeShownGivesWayToTheFirstShowable)
{
    WriteBytes("base/images/Aaa.png", Flat(1600, 1200, kGreen));
    inst.dir.Write("base/images/Aab.png", "no picture\n");
    const std::string passed = "IMG Not Loadable / Size is > than 1024x768 / ( 1600x1200 ) / Aaa.png\n"
                               "IMG Not Loadable / Not a PNG: / Aab.png\n";
    auto* img2 = dynamic_cast<ImgNode*>(nm->GetNode("IMG2"));
    ASSERT_NE(img2, nullptr);

    // IMG1 draws at start: its start file loads at once.
    ClearWarnings();
    ImgNode::RebuildLists(*nm, false);
    nm->InitNodeFiles(true);
    EXPECT_EQ(Image(), "a_corners");
    EXPECT_TRUE(ColourNear(TopLeft(), kRed));
    EXPECT_EQ(LastWarnings(), passed);
    EXPECT_EQ(nm->AllValidFiles(), 1);

    // IMG2 waits for its first frame, after the rebuild that keeps its start entry.
    ASSERT_TRUE(img2->HasDeferredFiles());
    RebuildLists();
    ASSERT_EQ(img2->GetFileListCurrentFileShortName(0), "Aaa");
    ClearWarnings();
    img2->LoadDeferredFiles();
    EXPECT_EQ(img2->GetFileListCurrentFileShortName(0), "a_corners");
    EXPECT_EQ(img2->texture[1].width, 2) << "a_corners is on show";
    EXPECT_EQ(LastWarnings(), passed);

    // Nothing in the list shows: the node has no entry there.
    for (const char* f : {"images/a_corners.png", "images/b_yellow.png"})
        inst.dir.Write(std::string("base/") + f, "no picture\n");
    ImgNode::RebuildLists(*nm, false);
    nm->InitNodeFiles(true);
    EXPECT_EQ(Image(), "");
}

TEST_F(ImgNodeTest, QuartetStepsOnlyWhatRandWalkAllows)
{
    ASSERT_EQ(img->LoadByName(0, "a_corners"), 0);
    ASSERT_EQ(img->LoadByName(1, "a_probe"), 0);
    const RGBA picture = TopLeft();
    for (const char* step : {"_Next", "_Previous", "_Random", "_Last"}) {
        EVENTS.RunCommand(std::string("IMG1") + step);
        nm->Render();
        EXPECT_EQ(Image(), "a_corners") << step;
        EXPECT_EQ(Shader(), "a_probe") << step;
        EXPECT_TRUE(ColourNear(TopLeft(), picture)) << step;
    }

    // Image on: the image steps, the shader stays.
    EVENTS.RunCommand("ISET_IMG1_0 1");
    nm->Render();  // the evaluated value counts
    EVENTS.RunCommand("IMG1_Next");
    EXPECT_EQ(Image(), "b_yellow");
    EXPECT_EQ(Shader(), "a_probe");
    EXPECT_TRUE(ColourNear(TopLeft(), kYellow));
    // Shader on as well: both step.
    EVENTS.RunCommand("ISET_IMG1_1 1");
    nm->Render();
    EVENTS.RunCommand("IMG1_Next");
    EXPECT_EQ(Image(), "a_corners");
    EXPECT_EQ(Shader(), "b_alpha");

    // The separate families step their own list only.
    EVENTS.RunCommand("IMG1_NextShader");
    EXPECT_EQ(Shader(), "a_probe");
    EXPECT_EQ(Image(), "a_corners");
    EVENTS.RunCommand("IMG1_NextImg");
    EXPECT_EQ(Image(), "b_yellow");
    EXPECT_EQ(LastWarnings(), "");
}

TEST_F(ImgNodeTest, StepsFromAnotherThreadRunOnTheMainThread)
{
    std::thread([] { EVENTS.callFunc("IMG1_NextImg"); }).join();
    EXPECT_EQ(Image(), "a_corners");  // queued, not run
    G.Process();
    EXPECT_EQ(Image(), "b_yellow");
    EXPECT_TRUE(ColourNear(TopLeft(), kYellow));
}

// The bundled images: every one loads as the image node loads it, in the sizes the node
// takes, RGB and RGBA, in the top level and in at least two sub-folders.
class BundledImages : public GLTest {};

TEST_F(BundledImages, EveryImageLoadsAndSubFoldersOfferChoices)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(LUMAGEN_BUNDLED_BASE) / "images";
    int count = 0, rgba = 0, rgb = 0, topLevel = 0;
    std::set<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() != ".png")
            continue;
        SCOPED_TRACE(e.path().string());
        ++count;
        const fs::path rel = fs::relative(e.path(), root);
        if (rel.has_parent_path())
            folders.insert(rel.parent_path().string());
        else
            ++topLevel;
        GLTexture t;
        t.CreateRGBA(1, 1);
        int w = 0, h = 0;
        EXPECT_EQ(t.LoadPNG(e.path().string(), w, h, ImgNode::kMaxWidth, ImgNode::kMaxHeight),
                  std::vector<std::string>{});
        EXPECT_GE(w, 320);
        EXPECT_GE(h, 240);
        std::vector<unsigned char> bytes;
        ASSERT_EQ(lodepng::load_file(bytes, e.path().string()), 0u);
        lodepng::State st;
        unsigned iw = 0, ih = 0;
        ASSERT_EQ(lodepng_inspect(&iw, &ih, &st, bytes.data(), bytes.size()), 0u);
        rgba += st.info_png.color.colortype == LCT_RGBA;
        rgb += st.info_png.color.colortype == LCT_RGB;
    }
    EXPECT_GE(count, 12);
    EXPECT_GT(topLevel, 0);
    EXPECT_GE(folders.size(), 2u);
    EXPECT_GT(rgba, 0);
    EXPECT_GT(rgb, 0);
}

}  // namespace
