// Presets: the index and preset file formats (base64 thumbnails, the document built from the
// running graph), opening a performance with its slots and display tags, applying a preset to
// the graph and the modulators, the fade around a load, and the preset grid's menu calls.
#include "support/BuildPaths.h"
#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "app/MainLoop.h"
#include "core/MotionRecorder.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "nodes/ImgNode.h"
#include "platform/Log.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "support/GraphFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <lodepng.h>

namespace fs = std::filesystem;

namespace {

// Wraps the given links in one layout element and appends the OUT to RENDER link itself, so a body
// needs to supply just the links that lead up to OUT.
std::string Layout(const std::string& name, const std::string& body)
{
    return "<l name=\"" + name + "\">" + body + "<nc f=\"OUT\" t=\"RENDER\">0</nc></l>\n";
}

// Builds one link element: `f` is the source node, `t` the receiving node, and the text is the
// slot, "0" unless the caller passes another.
std::string Nc(const std::string& from, const std::string& to, const std::string& slot = "0")
{
    return "<nc f=\"" + from + "\" t=\"" + to + "\">" + slot + "</nc>";
}

// A (GEN1 -> OUT), CHAIN (GEN1 -> EFX1 -> OUT), B (GEN2 -> OUT), IMG (IMG1 -> OUT).
const std::string kSets = Layout("A", Nc("GEN1", "OUT")) +
                          Layout("CHAIN", Nc("GEN1", "EFX1") + Nc("EFX1", "OUT")) + Layout("B", Nc("GEN2", "OUT")) +
                          Layout("IMG", Nc("IMG1", "OUT"));

// Appends byte by byte, so zero bytes stay in the string. Building it from a C literal would stop
// at the first zero and lose the {0, 0, 0, 0xFB, 0xEF} case.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += static_cast<char>(v);
    return s;
}

std::string FromVec(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// Stands in for the config lookup that MODSet takes: one name resolves to the bundled modulator
// file, and any other name gets the "not found" text as its path.
ConfigPathLookup ModFiles()
{
    return [](const std::string& name) {
        if (name == "default_mod_modulators")
            return std::string(LUMAGEN_BUNDLED_BASE) + "/config/default_mod_modulators.xml";
        return std::string("Config File Not Found in XML");
    };
}

// Reads the local constant under the parameters' mutex and returns a copy, so the lock is already
// released when the caller compares the value.
float FloatSetting(Parameters& p, int i)
{
    std::lock_guard<std::recursive_mutex> lock(p.paramsMtx);
    return p.fParamsLocalConstants[i];
}

int IntSetting(Parameters& p, int i)
{
    std::lock_guard<std::recursive_mutex> lock(p.paramsMtx);
    return p.iParamsLocalConstants[i];
}

}  // namespace

// ------------------------------------------------------------------ base64 and names

TEST(PresetFormat, Base64)
{
    // The inputs cover one, two and three bytes in the last group, hence two, one or no "=" signs.
    // 0xFF 0x10 splits into the six-bit values 63, 49 and 0, which gives "/xA" plus one "="; 0xFB
    // 0xEF starts with 62 twice, which gives "++".
    const struct {
        std::string bytes;
        std::string text;
    } round[] = {
        {"", ""},
        {Bytes({0xFF, 0x10}), "/xA="},
        {Bytes({0x4D}), "TQ=="},
        {"Man", "TWFu"},
        {Bytes({0, 0, 0, 0xFB, 0xEF}), "AAAA++8="},
    };
    for (const auto& c : round) {
        EXPECT_EQ(Performance::base64_encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.text);
        EXPECT_EQ(FromVec(Performance::base64_decode(c.text)), c.bytes) << c.text;
    }
    // Decoding stops at "=", a blank or a line break; what follows is ignored.
    const struct {
        // Padding is not required: the three characters of "TWE" carry 18 bits, enough for two
        // whole bytes. A single leftover character has 6 bits, less than one byte, and a character
        // outside the alphabet at the start leaves the result empty.
        const char* text;
        std::string bytes;
    } stops[] = {
        {"TWFu=TWFu", "Man"},
        {"TWFu TWFu", "Man"},
        {"TWFu\nTWFu", "Man"},
        {"TWE", "Ma"},
        {"TWFuT", "Man"},  // a single leftover character gives nothing
        {"!TWFu", ""},
    };
    for (const auto& c : stops)
        EXPECT_EQ(FromVec(Performance::base64_decode(c.text)), c.bytes) << c.text;
    EXPECT_TRUE(Performance::is_base64('+'));
    EXPECT_FALSE(Performance::is_base64('='));
    // A byte above 127 must be refused as well. Where char is signed such a byte would be
    // negative, so the check has to treat it as an unsigned value.
    EXPECT_FALSE(Performance::is_base64(0xC3));
}

// ------------------------------------------------------------------ opening

class PerformanceFiles : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the folder, the file manager and the
    // paths are not shared between the tests.
    TempDir dir{"lumagen-presets"};
    FileManager fm;
    std::string root;

    // The performance folder has to exist before a test writes presets into it or opens it.
    // Warnings are cleared here so that LastWarnings() shows what this test caused.
    void SetUp() override
    {
        dir.PointSimOut();  // opening a performance logs the card's commands
        root = dir.Sub("performances");
        fs::create_directories(root + "/PERF001");
        ClearWarnings();
    }
    // Opens a performance with null in place of the node master and the modulators, so these tests
    // exercise the file side without a running graph. Output is captured to keep the log quiet;
    // GoogleTest allows one stdout capture at a time, so a caller must not have one open.
    std::unique_ptr<PresetSystem> Open(const std::string& perf = "PERF001")
    {
        testing::internal::CaptureStdout();
        auto ps = std::make_unique<PresetSystem>(perf, root, nullptr, &fm, nullptr);
        testing::internal::GetCapturedStdout();
        return ps;
    }
    // Adds the XML declaration in front of the body, so an empty body still leaves a file on disk.
    // That is enough for tests that depend on a file name being taken.
    void WritePreset(const std::string& stem, const std::string& body)
    {
        dir.Write("performances/PERF001/" + stem + ".xml", "<?xml version=\"1.0\"?>\n" + body);
    }
};

TEST_F(PerformanceFiles, GenPresetNameTakesTheFirstFreeNumber)
{
    // The performance is opened before the preset files are written, so the second answer shows
    // that the name comes from the folder as it is at the time of the call, not from the records
    // read on opening. With 1 and 3 taken, the gap at 2 is used rather than 4.
    auto ps = Open();
    EXPECT_EQ(ps->P->GenPresetName(), "PRESET1");
    WritePreset("PRESET1", "");
    WritePreset("PRESET3", "");
    EXPECT_EQ(ps->P->GenPresetName(), "PRESET2");
}

TEST_F(PerformanceFiles, IndexOpensIntoAtLeast64Slots)
{
    std::string index = "<?xml version=\"1.0\"?>\n";
    // Writes an index entry and a matching file for ten presets; without the files each entry
    // would count as a missing preset.
    for (int i = 1; i <= 10; ++i) {
        index += "<p name=\"PRESET" + std::to_string(i) + "\"/>\n";
        WritePreset("PRESET" + std::to_string(i), "<preset name=\"x\"/>");
    }
    dir.Write("performances/PERF001/performance.xml", index);
    auto ps = Open();
    // Ten entries are padded to 64 slots, so positions 10 to 63 exist and have empty names.
    ASSERT_EQ(ps->P->PresetCount(), 64);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ps->P->PresetName(i), "PRESET" + std::to_string(i + 1));
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ(ps->P->PresetName(i), "") << i;
    // Reading a performance must not count as an edit: the four change flags are still 0 right
    // after opening.
    for (PerfChangedFlag f : {PerfEvents, PerfMacros, PerfModMatrix, PerfFilter})
        EXPECT_EQ(ps->P->CheckChanged(f), 0);

    // A new performance's index: 64 empty slots.
    dir.Write("performances/PERF002/performance.xml", "<?xml version=\"1.0\"?>\n<metadata>\n</metadata>\n\n");
    auto fresh = Open("PERF002");
    ASSERT_EQ(fresh->P->PresetCount(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(fresh->P->PresetName(i), "");

    // More than 64 slots: the banks' 64 open, the others stay for the index writer.
    index.clear();
    // 70 empty entries: 64 become slots and the remaining 70 - 64 = 6 are kept in unreadSlots. The
    // cleared index text also has no XML declaration this time, and it still opens.
    for (int i = 0; i < 70; ++i)
        index += "<p name=\"\"/>";
    dir.Write("performances/PERF001/performance.xml", index);
    auto many = Open();
    EXPECT_EQ(many->P->PresetCount(), 64);
    EXPECT_EQ(many->P->unreadSlots.size(), 6u);
}

TEST_F(PerformanceFiles, DisplayTagsThumbnailAndReopening)
{
    // The bytes run through i * 7 modulo 256, so neighbouring bytes differ and a shifted or cut
    // thumbnail would not compare equal.
    std::vector<uint8_t> thumb(Preset::kThumbBytes);
    for (size_t i = 0; i < thumb.size(); ++i)
        thumb[i] = static_cast<uint8_t>(i * 7);
    const std::string img = Performance::base64_encode(thumb.data(), thumb.size());
    std::string nodes;
    // The order matters, since the display tags are expected in the order of the node elements.
    for (const char* n : {"VID", "AUD", "AUFX", "VXY", "XY", "IMG1", "TXT", "CLIP", "FBK", "GEN1"})
        nodes += "<n name=\"" + std::string(n) + "\"/>";
    WritePreset("PRESET1", "<preset name=\"PRESET1\"/><img>" + img + "</img><l name=\"A\"/>" + nodes);
    // Six bytes 9, 8, 7, 6, 5, 4: a thumbnail cut short.
    WritePreset("PRESET2", "<n name=\"FBK\"/><n name=\"FREQ\"/><n name=\"AUD\"/><img>CQgHBgUE</img>");
    dir.Write("performances/PERF001/performance.xml", "<p name=\"PRESET1\"/><p name=\"PRESET2\"/>");

    for (int round = 0; round < 2; ++round) {  // opening twice gives the same records
        auto ps = Open();
        auto a = ps->P->GetPreset(0), b = ps->P->GetPreset(1);
        ASSERT_TRUE(a && b);
        // VID gives V, AUD and AUFX share a single A, while VXY and XY each add their own XY.
        // IMG1, TXT and CLIP give I, T and C; FBK and GEN1 add nothing.
        EXPECT_EQ(a->specialType, "V+A+XY+XY+I+T+C");
        EXPECT_EQ(b->specialType, "A");  // "FBK" reads as FBK1, no tag; one "A" only
        EXPECT_TRUE(std::equal(thumb.begin(), thumb.end(), a->img.begin()));
        // A short thumbnail fills only the start; the rest stays black.
        const std::vector<uint8_t> start(b->img.begin(), b->img.begin() + 6);
        EXPECT_EQ(start, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4}));
        EXPECT_TRUE(std::all_of(b->img.begin() + 6, b->img.end(), [](uint8_t v) { return v == 0; }));
        // Reading "FBK" as FBK1 concerns the tags alone; the loaded document keeps the name
        // exactly as the file has it.
        EXPECT_EQ(b->XML.doc.child("n").attribute("name").as_string(), std::string("FBK"));
    }
}

// Bad content on the card: a warning and the record or field skipped, never a read outside
// the performance folder.
TEST_F(PerformanceFiles, BadIndexAndPresetFilesAreWarnings)
{
    // This is the file that "../../config/x" would reach from performances/PERF001. If the name
    // were followed, slot 0 would hold an `l` element and the empty-document check below would
    // fail.
    dir.Write("config/x.xml", "<?xml version=\"1.0\"?>\n<l name=\"SECRET\"/>");
    WritePreset("PRESET2", "<n name=\"GEN1\"><f i=\"0\"");  // does not parse
    // One slot for each kind of failure: a name that leaves the folder, a file that does not
    // parse, a file that does not exist, and a bare "..".
    dir.Write("performances/PERF001/performance.xml",
              "<p name=\"../../config/x\"/><p name=\"PRESET2\"/><p name=\"PRESET9\"/><p name=\"..\"/>");
    auto ps = Open();
    ASSERT_EQ(ps->P->PresetCount(), 64);
    auto outside = ps->P->GetPreset(0);
    EXPECT_EQ(outside->name, "../../config/x");  // kept for the index, nothing read
    EXPECT_FALSE(outside->XML.doc.first_child());
    // pugixml can keep the nodes it read before a parse error, so an empty document here means
    // that no half-read preset is left in the slot.
    EXPECT_FALSE(ps->P->GetPreset(1)->XML.doc.first_child());
    // A missing file does not cost the slot its name, so the index entry stays in place.
    EXPECT_EQ(ps->P->PresetName(2), "PRESET9");
    EXPECT_NE(LastWarnings().find("not a preset file name"), std::string::npos);
    EXPECT_NE(LastWarnings().find("PRESET2.xml could not be read"), std::string::npos);
    EXPECT_NE(LastWarnings().find("PRESET9.xml is missing"), std::string::npos);

    // An index that does not parse: 64 empty slots.
    dir.Write("performances/PERF001/performance.xml", "<p name=\"PRESET2\"");
    // A broken index is treated like an empty one: the name PRESET2 inside the cut-off element is
    // not picked up.
    auto broken = Open();
    EXPECT_EQ(broken->P->PresetCount(), 64);
    EXPECT_EQ(broken->P->PresetName(0), "");
}

// ------------------------------------------------------------------ the preset grid's calls

TEST(PresetGrid, StepsToTheNextFilledSlotByTheWrapSetting)
{
    // With 16 slots to a bank, 3 and 9 lie in bank 0, 20 in bank 1 and 60 in bank 3, while bank 2
    // is empty. That gives neighbours inside a bank, across banks and across an empty bank.
    std::vector<bool> filled(64, false);
    for (int s : {3, 9, 20, 60})
        filled[s] = true;
    const struct {
        // `last` is the slot stepped from, `bank` the shown bank, `dir` the step direction, and
        // `want` the slot expected, with -1 for no step. Two rows start outside the shown bank:
        // from 0 upwards with bank 1 shown the answer is 3, and from 40 downwards it is 20.
        int last, bank, dir;
        const char* wrap;
        int want;
    } cases[] = {
        {3, 0, 1, "BANK", 9},        {9, 0, 1, "BANK", -1},      {9, 0, 1, "WRAP BANK", 3},
        {3, 0, -1, "WRAP BANK", 9},  {9, 0, 1, "ALL BANK", 20},  {60, 3, 1, "ALL BANK", -1},
        {60, 3, 1, "WRAP ALL", 3},   {3, 0, -1, "WRAP ALL", 60}, {0, 1, 1, "BANK", 3},
        {40, 1, -1, "BANK", 20},     {3, 0, -1, "ALL BANK", -1}, {0, 0, -1, "ALL BANK", -1},
    };
    // The function takes the first slot of the shown bank rather than the bank number, so bank 3
    // is passed as 48.
    for (const auto& c : cases)
        EXPECT_EQ(GUI::StepPreset(filled, c.last, 16 * c.bank, c.dir, c.wrap), c.want)
            << c.last << " " << c.dir << " " << c.wrap;
}

// ------------------------------------------------------------------ the running graph

class PresetGraphTest : public GraphTest {
protected:
    // PresetSystem is given a raw pointer to the modulators, so they have to outlive it. Declaring
    // `mods` first makes the default destruction order right too.
    std::unique_ptr<MODSet> mods;
    std::unique_ptr<PresetSystem> ps;
    std::string root;

    void SetUp() override
    {
        GraphTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself before it uses a graph that may not have been built.
        if (IsSkipped())
            return;
        // A static local loads the settings once per process. Later tests see whatever an earlier
        // one left in EVENTS, which is why TearDown puts the fade settings back.
        static const bool settings =
            EVENTS.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml");
        ASSERT_TRUE(settings);
        // Paints a small red corner near uv (0, 0) on blue, which lets the thumbnail test tell top
        // from bottom and left from right. It is written before Build so that it is on disk when
        // the nodes are made.
        inst.dir.Write("base/glsl/gen/d_corner.frag",
                       "precision mediump float;\nvarying vec2 uv;\nvoid main()\n{\n"
                       "    gl_FragColor = (uv.x < 0.05 && uv.y < 0.05) ? vec4(1.0, 0.0, 0.0, 1.0)"
                       " : vec4(0.0, 0.0, 1.0, 1.0);\n}\n");
        inst.fm.LoadFileConfig("[BASE]/config/file_reference.xml");
        Build(kSets);
        // Asks for 8, 4 and 4 modulators, which appear in a saved document as LFO 1 to 8, ENV 1 to
        // 4 and MATH 1 to 4.
        mods = std::make_unique<MODSet>(ModFiles(), &MATRIX, &EVENTS, 8, 4, 4);
        mods->BindOutputs(&MATRIX);
        root = inst.dir.Sub("performances");
        fs::create_directories(root + "/PERF001");
        testing::internal::CaptureStdout();
        ps = std::make_unique<PresetSystem>("PERF001", root, nm.get(), &inst.fm, mods.get());
        testing::internal::GetCapturedStdout();
        // With preset fades off, LoadPreset applies a preset before it returns, so tests can check
        // the result on the next line. FadeTimeline switches them on again for itself.
        EVENTS.SetSettingBool("FADEP", false);
    }
    // The preset system goes before the modulators it points to. The settings and the nodes' lock
    // and override marks are put back while the graph still exists, ahead of the base TearDown.
    void TearDown() override
    {
        ps.reset();
        mods.reset();
        EVENTS.SetSettingInt("FADE", 25);
        EVENTS.SetSettingBool("FADEP", true);
        for (const char* n : {"GEN1", "GEN2", "EFX1", "IMG1"}) {
            nm->GetNode(n)->lock = 0;
            nm->GetNode(n)->globalOverride = 0;
        }
        GraphTest::TearDown();
    }
    // Runs the queued main-thread jobs before rendering, so that a change queued by a test is
    // already in the picture of the same frame.
    void Frame()
    {
        G.Process();
        nm->Render();
    }
    // Puts `rec` into slot `slot` and writes nothing.
    void Put(int slot, std::shared_ptr<Preset> rec)
    {
        // The slot table is guarded by this mutex, so the swap happens under it even though the
        // tests do it directly.
        std::lock_guard<std::mutex> lock(ps->P->presetsMtx);
        ps->P->presets[slot] = std::move(rec);
    }
    // A record from document text.
    static std::shared_ptr<Preset> Record(const std::string& stem, const std::string& body)
    {
        // Fills the name and the document and nothing else; thumbnail and display tags keep their
        // defaults. The parse check is an EXPECT because ASSERT compiles only in functions that
        // return void.
        auto rec = std::make_shared<Preset>();
        rec->name = stem;
        EXPECT_TRUE(rec->XML.doc.load_string(body.c_str())) << body;
        return rec;
    }
    // A record of the current state, as a save makes it.
    std::shared_ptr<Preset> Snapshot(const std::string& stem) { return ps->P->BuildPreset(stem); }
};

TEST_F(PresetGraphTest, DocumentHoldsTheActiveNodesAndTheModulators)
{
    nm->LoadNodeSet("CHAIN");
    // Sets the first three float parameters of the node; 0.1 is chosen for the exact text check
    // further down.
    SetColour("GEN1", 0.1f, 0.5f, 1.0f);
    Frame();
    auto rec = Snapshot("PRESET4");
    const pugi::xml_document& doc = rec->XML.doc;
    std::vector<std::string> top;
    for (pugi::xml_node n : doc.children())
        top.push_back(n.name());
    // Pins the order of the top-level elements. The layout precedes the nodes, and the two `n`
    // elements are GEN1 and EFX1: OUT gets none, although it is part of the set.
    EXPECT_EQ(top, (std::vector<std::string>{"preset", "img", "l", "n", "n", "mods"}));
    EXPECT_EQ(std::string(doc.child("preset").attribute("name").value()), "PRESET4");
    EXPECT_EQ(std::string(doc.child("l").attribute("name").value()), "CHAIN");
    std::vector<std::string> nodes;
    for (pugi::xml_node n : doc.children("n"))
        nodes.push_back(n.attribute("name").value());
    EXPECT_EQ(nodes, (std::vector<std::string>{"GEN1", "EFX1"}));

    const std::string img = doc.child("img").text().as_string();
    // A thumbnail is 72 * 48 pixels of 4 bytes, 13824 in all. Base64 turns each 3 bytes into 4
    // characters, so 13824 / 3 * 4 = 18432, and as 13824 divides by 3 there is no "=" padding.
    EXPECT_EQ(img.size(), 18432u);
    EXPECT_EQ(img.find('='), std::string::npos);
    // The float 0.1f is written with nine significant digits, which is enough for any float to
    // read back as the same value.
    EXPECT_EQ(std::string(doc.child("n").find_child_by_attribute("f", "i", "0").attribute("c").value()),
              "0.100000001");

    std::vector<std::string> modNames;
    for (pugi::xml_node m : doc.child("mods").children("mod"))
        modNames.push_back(m.attribute("name").value());
    // Builds the expected names group by group, so the comparison covers the order of the
    // modulators as well as their number.
    std::vector<std::string> want;
    for (int i = 1; i <= 8; ++i)
        want.push_back("LFO " + std::to_string(i));
    for (int i = 1; i <= 4; ++i)
        want.push_back("ENV " + std::to_string(i));
    for (int i = 1; i <= 4; ++i)
        want.push_back("MATH " + std::to_string(i));
    EXPECT_EQ(modNames, want);
}

// The image folder is stored by its name and chosen before the preset's image is looked up,
// so an image in a sub-folder is found there.
TEST_F(PresetGraphTest, ImageFolderIsChosenBeforeTheImage)
{
    // Writes a 4 by 4 image of one colour. The ASSERT leaves just this lambda when encoding fails;
    // the test itself goes on.
    auto png = [&](const std::string& rel, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<unsigned char> rgba, out;
        for (int i = 0; i < 16; ++i)
            rgba.insert(rgba.end(), {r, g, b, 255});
        lodepng::State st;  // 8-bit RGBA as written, not a palette
        st.encoder.auto_convert = 0;
        ASSERT_EQ(lodepng::encode(out, rgba, 4, 4, st), 0u);
        // The empty write creates the file and returns its full path; the stream then replaces the
        // content in binary mode, so no byte is changed on the way.
        const std::string path = inst.dir.Write(rel, "");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
    };
    // The names keep the cases apart: a_top is the default in the top folder, and b2_green is the
    // second file of folder b, so neither falling back to the default nor taking the first file of
    // b would pass.
    png("base/images/a_top.png", 255, 0, 0);
    png("base/images/b/b1_cyan.png", 0, 255, 255);
    png("base/images/b/b2_green.png", 0, 255, 0);
    inst.dir.Write("base/glsl/fixed/default_img.frag",
                   "precision mediump float;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
                   "void main()\n{\n    gl_FragColor = texture2D(tex, uv);\n}\n");
    inst.SetTypeFiles("IMG", R"(
<f name="IMG" ID="0" location="[BASE]/images" ext="png" desc="IMG" default="[BASE]/images/a_top.png"/>
<f name="IMG" ID="1" location="[BASE]/glsl/img" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_img.frag"/>
<f name="IMG" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>)");
    // The preset system holds a pointer to the node master, so it is dropped first and made again
    // below with the new one. The modulators do not take the node master and can stay.
    ps.reset();
    nm.reset();
    Build(kSets);
    inst.fm.ClearFileLists("IMG");
    for (const char* n : {"IMG1", "IMG2"})
        inst.fm.LoadNodeFileSets(nm->GetNode(n)->nodeFiles);
    inst.fm.MoveNonDefaultFiles(0, "IMG");
    for (const char* n : {"IMG1", "IMG2"})
        dynamic_cast<ImgNode*>(nm->GetNode(n))->ResetSettingFileList();
    testing::internal::CaptureStdout();
    ps = std::make_unique<PresetSystem>("PERF001", root, nm.get(), &inst.fm, mods.get());
    testing::internal::GetCapturedStdout();
    auto* img = dynamic_cast<ImgNode*>(nm->GetNode("IMG1"));
    ASSERT_NE(img, nullptr);

    nm->LoadNodeSet("IMG");
    ASSERT_EQ(img->ChangeDirTo(ImgNode::kSubdirList, "b"), 1);  // "Default", "b"
    ASSERT_EQ(img->LoadByName(0, "b2_green"), 0);
    auto rec = Snapshot("PRESET1");
    pugi::xml_node n = rec->XML.doc.find_child_by_attribute("n", "name", "IMG1");
    pugi::xml_node i = n.find_child_by_attribute("i", "i", std::to_string(ImgNode::kSubdirList).c_str());
    // The folder is saved as text in `s`, with no index in `c`, so the preset does not depend on
    // the folder's position in the list.
    EXPECT_EQ(std::string(i.attribute("s").value()), "b");
    EXPECT_FALSE(i.attribute("c"));
    EXPECT_EQ(std::string(n.find_child_by_attribute("nf", "i", "0").attribute("n").value()), "b2_green");

    // Moves the live node back to the top folder, so the load has to change both the folder and
    // the image to pass.
    img->ChangeDirTo(ImgNode::kSubdirList, "Default");
    img->LoadByName(0, "a_top");
    Put(0, rec);
    ClearWarnings();
    ps->P->LoadPresetLoadFiles(0);
    EXPECT_EQ(img->GetFileListCurrentFileShortName(0), "b2_green");
    // The node must now use the file manager's own list for sub-folder b, not merely show a
    // matching name.
    EXPECT_EQ(img->FileSet(0), inst.fm.GetSubFileList("IMG", 0, "b"));
    EXPECT_EQ(IntSetting(*img, ImgNode::kSubdirList), 1);
    // If the image were looked up before the folder was chosen, b2_green would be searched for in
    // the top folder and logged as not found.
    EXPECT_EQ(LastWarnings().find("Not found"), std::string::npos) << LastWarnings();

    // A locked image node keeps its folder and image.
    img->ChangeDirTo(ImgNode::kSubdirList, "Default");
    img->LoadByName(0, "a_top");
    // The lock is set after the node has been moved back, so the values to be kept differ from
    // those in the preset.
    img->lock = 1;
    ps->P->LoadPresetLoadFiles(0);
    EXPECT_EQ(img->GetFileListCurrentFileShortName(0), "a_top");
    EXPECT_EQ(IntSetting(*img, ImgNode::kSubdirList), 0);
}

TEST_F(PresetGraphTest, ThumbnailRunsTopRowFirst)
{
    nm->LoadNodeSet("A");
    ASSERT_EQ(nm->GetNode("GEN1")->LoadByName(0, "d_corner"), 0);
    Frame();
    std::vector<uint8_t> thumb(Preset::kThumbBytes);
    ps->P->GrabScreenShot(thumb.data(), 72, 48);
    // Pixel (x, y) starts at byte (y * 72 + x) * 4. For x = 0, y = 47 that is 3384 * 4 = 13536,
    // the first pixel of the last row.
    auto px = [&](int x, int y) { return RGBA{thumb[(y * 72 + x) * 4], thumb[(y * 72 + x) * 4 + 1],
                                              thumb[(y * 72 + x) * 4 + 2], thumb[(y * 72 + x) * 4 + 3]}; };
    // The shader's red corner is at the bottom left. With the top row first it has to appear in
    // row 47; red at (0, 0) would mean a picture upside down, and red at (71, 47) a mirrored one.
    EXPECT_TRUE(ColourNear(px(0, 47), RGBA{255, 0, 0, 255}));
    EXPECT_TRUE(ColourNear(px(0, 0), RGBA{0, 0, 255, 255}));
    EXPECT_TRUE(ColourNear(px(71, 47), RGBA{0, 0, 255, 255}));

    // OUT without an input: black, no crash.
    nm->outNode->SetInputNode(0, nullptr);
    ps->P->GrabScreenShot(thumb.data(), 72, 48);
    // The buffer still held red at this pixel from the first grab, so black shows that the call
    // wrote the pixels even without an input.
    EXPECT_TRUE(ColourNear(px(0, 47), RGBA{0, 0, 0, 255}));
}

TEST_F(PresetGraphTest, ApplyingRestoresNodesFilesAndModulators)
{
    nm->LoadNodeSet("CHAIN");
    ASSERT_EQ(nm->GetNode("GEN1")->LoadByName(0, "a_params"), 0);
    SetColour("GEN1", 0.25f, 0.5f, 0.75f);
    EVENTS.RunCommand("ISET_EFX1_0 1");
    nm->GetNode("GEN1")->timeScale = 0.5f;
    mods->GetMOD("LFO 2")->FSetText(0, "0.3");
    Put(0, Snapshot("PRESET1"));

    // Changes each value that is checked below away from its saved state, so a part the load
    // failed to restore would show up.
    nm->LoadNodeSet("B");
    nm->GetNode("GEN1")->LoadByName(0, "b_time");
    SetColour("GEN1", 0, 0, 0);
    EVENTS.RunCommand("ISET_EFX1_0 0");
    nm->GetNode("GEN1")->timeScale = 1.0f;
    mods->GetMOD("LFO 2")->FSetText(0, "0.9");

    ps->P->LoadPreset(0);
    Node* gen = nm->GetNode("GEN1");
    EXPECT_EQ(nm->CurrentNodeSet(), "CHAIN");
    EXPECT_EQ(gen->GetFileListCurrentFileShortName(0), "a_params");
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 1), 0.5f);
    EXPECT_EQ(IntSetting(*nm->GetNode("EFX1"), 0), 1);
    EXPECT_FLOAT_EQ(gen->timeScale.load(), 0.5f);
    EXPECT_FLOAT_EQ(FloatSetting(*mods->GetMOD("LFO 2"), 0), 0.3f);
    // Renders once with the restored set, file and settings, to show that they work together after
    // the load.
    Frame();
}

TEST_F(PresetGraphTest, LockedAndOverriddenNodes)
{
    nm->LoadNodeSet("A");
    Node* gen = nm->GetNode("GEN1");
    gen->LoadByName(0, "a_params");
    SetColour("GEN1", 0.25f, 0.5f, 0.75f);
    gen->timeScale = 0.5f;
    Put(0, Snapshot("PRESET1"));

    // Locked: files, settings and time scale stay.
    gen->LoadByName(0, "b_time");
    // The live values differ from the saved ones in file, colour and time scale, so each check can
    // tell "kept" from "loaded".
    SetColour("GEN1", 0.9f, 0.9f, 0.9f);
    gen->timeScale = 2.0f;
    gen->lock = 1;
    ps->P->LoadPresetLoadFiles(0);
    EXPECT_EQ(gen->GetFileListCurrentFileShortName(0), "b_time");
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.9f);
    EXPECT_FLOAT_EQ(gen->timeScale.load(), 2.0f);

    // Global override: floats stay, files and time scale come from the preset.
    gen->lock = 0;
    // This part builds on the one before: the lock kept the colour at 0.9, and that is the value
    // the override must now protect, while file and time scale change.
    gen->globalOverride = 1;
    ps->P->LoadPresetLoadFiles(0);
    EXPECT_EQ(gen->GetFileListCurrentFileShortName(0), "a_params");
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.9f);
    EXPECT_FLOAT_EQ(gen->timeScale.load(), 0.5f);
}

TEST_F(PresetGraphTest, IntSettingsOutsideTheChoicesLoadAsZero)
{
    for (const char* value : {"7", "-1", "1"}) {
        // Starts EFX1 from 1 in each round, so the 0 expected for "7" and "-1" has to be written
        // by the load and cannot be left over from before.
        EVENTS.RunCommand("ISET_EFX1_0 1");
        Put(0, Record("PRESET1", "<l name=\"CHAIN\"/><n name=\"EFX1\"><i i=\"0\" c=\"" + std::string(value) +
                                     "\"/></n><mods><mod name=\"LFO 1\"><i i=\"1\" c=\"" + value +
                                     "\"/></mod></mods>"));
        ps->P->LoadPresetLoadFiles(0);
        // The same rule holds for nodes and modulators: a choice outside the list becomes 0
        // instead of being clamped to the nearest one, and the valid "1" passes through.
        const int want = std::string(value) == "1" ? 1 : 0;
        EXPECT_EQ(IntSetting(*nm->GetNode("EFX1"), 0), want) << value;
        EXPECT_EQ(IntSetting(*mods->GetMOD("LFO 1"), 1), want) << value;
    }
}

// A preset naming missing files, nodes, modulators, sources and indexes past every table:
// warnings, the rest applied, no crash (the sanitizer stage runs this too).
TEST_F(PresetGraphTest, HostilePresetLoadsWithWarnings)
{
    nm->LoadNodeSet("A");
    G.Process();
    // Valid entries stand between the bad ones: `f` 0 and `f` 2 of GEN1 come before and after
    // indexes that cannot be used, so the load has to carry on past each bad entry.
    Put(0, Record("PRESET1",
                  "<l name=\"NO SUCH SET\"/>"
                  "<n name=\"GEN1\" ts=\"abc\"><nf i=\"0\" n=\"NOSUCH\"/><nf i=\"99\" n=\"a_params\"/>"
                  "<nf i=\"-1\" n=\"x\"/><lf i=\"0\">/some/where/ALSO_NOT.frag</lf>"
                  "<f i=\"0\" c=\"0.5\" m=\"NOSUCH\"/><f i=\"99\" c=\"1\"/><f i=\"x\" c=\"1\"/><f i=\"2\" c=\"0.25\"/>"
                  "<i i=\"40\" c=\"1\"/><i i=\"0\" s=\"b\"/></n>"
                  "<n name=\"GHOST\"><f i=\"0\" c=\"1\"/></n><n/>"
                  "<n name=\"IMG1\"><i i=\"77\" s=\"../../x\"/><i i=\"0\" s=\"b\"/></n>"
                  "<mods><mod name=\"LFO 9\"><f i=\"0\" c=\"1\"/></mod><mod name=\"NOPE\"/>"
                  "<mod name=\"LFO 1\"><f i=\"55\" c=\"1\"/><i i=\"-3\" c=\"1\"/><f i=\"0\" m=\"NOSUCH\"/></mod>"
                  "</mods>"));
    ps->P->LoadPreset(0);
    Node* gen = nm->GetNode("GEN1");
    // An unknown layout name leaves the running set as it was.
    EXPECT_EQ(nm->CurrentNodeSet(), "A");
    // The value of parameter 0 is taken although the modulator named beside it does not exist; the
    // modulator name itself ends up as "None".
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.5f);
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 2), 0.25f);
    {
        std::lock_guard<std::recursive_mutex> lock(gen->paramsMtx);
        EXPECT_EQ(gen->fParamsModNames[0], "None");
    }
    const std::string w = LastWarnings();
    // The path in the `lf` element is reported as ALSO_NOT, without its folders and its extension.
    for (const char* text : {"Not found / GEN1 : NOSUCH", "Not found / GEN1 : ALSO_NOT", "no node \"GHOST\"",
                             "no modulator \"LFO 9\"", "no modulator \"NOPE\"", "GEN1 has no file set \"99\"",
                             "GEN1 has no float parameter \"99\"", "LFO 1 has no float parameter \"55\""})
        EXPECT_NE(w.find(text), std::string::npos) << text << "\n" << w;
    Frame();
}

// The fade around a load, frame by frame: the queued request is handled in frame 1, the
// picture is black in frame FADE, the preset is applied in frame FADE + 1 and the fade is idle
// again in frame 2 FADE + 1.
TEST_F(PresetGraphTest, FadeTimeline)
{
    MotionRecorder motion;
    MainLoop loop(&EVENTS, &MATRIX, nullptr, nm.get(), ps.get(), mods.get(), &G, &motion);
    nm->LoadNodeSet("A");
    // Three red values tell the states apart: 0.25 is the first preset, 0.75 the second, and 0 the
    // live value while neither has been applied.
    SetColour("GEN1", 0.25f, 0, 0);
    Put(0, Snapshot("PRESET1"));
    SetColour("GEN1", 0.75f, 0, 0);
    Put(1, Snapshot("PRESET2"));
    Performance& P = *ps->P;
    P.fadeSkip = 0;
    EVENTS.SetSettingInt("FADE", 10);
    EVENTS.SetSettingBool("FADEP", true);
    Node* gen = nm->GetNode("GEN1");
    SetColour("GEN1", 0, 0, 0);

    // Hides the fixture's Frame() within this test, so the name here means the recorded values of
    // one frame.
    struct Frame {
        int fade, dir;
        float red;
    };
    // Each frame calls `before`, runs the queued jobs, then steps the fade, and the values are
    // recorded last. A job pushed by `before` is therefore handled in that same frame.
    auto run = [&](int frames, const std::function<void(int)>& before = nullptr) {
        std::vector<Frame> out;
        for (int f = 1; f <= frames; ++f) {
            if (before)
                before(f);
            loop.StepProcess();
            loop.StepFade();
            out.push_back({P.fade.load(), P.fadeDir.load(), FloatSetting(*gen, 0)});
        }
        return out;
    };

    G.PushProcess([&] { P.LoadPreset(0); });
    auto t = run(21);
    // t[f - 1] is frame f. The red value is still 0 in frame 10, where the fade reaches its full
    // 10.
    for (int f = 1; f <= 10; ++f) {
        EXPECT_EQ(t[f - 1].fade, f) << "frame " << f;
        EXPECT_FLOAT_EQ(t[f - 1].red, 0.0f) << "frame " << f;
    }
    // Index 10 is frame 11: the preset is applied there and the fade has already gone down to 9.
    // Frame 20 reaches 0 with the direction still -1, and frame 21, which is 2 * 10 + 1, is the
    // first idle one.
    EXPECT_EQ(t[10].fade, 9);
    EXPECT_FLOAT_EQ(t[10].red, 0.25f);
    EXPECT_EQ(t[19].fade, 0);
    EXPECT_EQ(t[19].dir, -1);
    EXPECT_EQ(t[20].dir, 0);

    // A second request during the fade-out: only the second preset, at the same midpoint.
    SetColour("GEN1", 0, 0, 0);
    // The second request comes in frame 5, with the fade half done. It replaces the waiting preset
    // without restarting the fade, so frame 11 shows 0.75 and 0.25 does not appear.
    t = run(12, [&](int f) {
        if (f == 1)
            G.PushProcess([&] { P.LoadPreset(0); });
        if (f == 5)
            G.PushProcess([&] { P.LoadPreset(1); });
    });
    EXPECT_FLOAT_EQ(t[9].red, 0.0f);
    EXPECT_FLOAT_EQ(t[10].red, 0.75f);
    EXPECT_EQ(t[10].fade, 9);

    // A request during the fade-in: it fades out again from where it is.
    t = run(3, [&](int f) {
        if (f == 2)
            G.PushProcess([&] { P.LoadPreset(0); });
    });
    // The run before ended in its frame 12 with the fade at 8. It drops to 7 here, then the new
    // request turns it round and it climbs to 8 and 9 instead of starting again from 0.
    EXPECT_EQ(t[0].fade, 7);
    EXPECT_EQ(t[1].fade, 8);
    EXPECT_EQ(t[1].dir, 1);
    EXPECT_EQ(t[2].fade, 9);
    // Far more frames than needed: one to reach 10, then eleven to apply the preset, fade back in
    // and go idle.
    run(30);
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.25f);
    EXPECT_EQ(P.fadeDir.load(), 0);

    // Without fades, and for slots that hold nothing: at once, or nothing at all.
    EVENTS.SetSettingBool("FADEP", false);
    P.LoadPreset(1);
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.75f);
    EXPECT_EQ(P.fade.load(), 0);
    EVENTS.SetSettingBool("FADEP", true);
    // A fade length of 0 works like fades switched off: the preset is applied within the call.
    EVENTS.SetSettingInt("FADE", 0);
    P.LoadPreset(0);
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.25f);
    EVENTS.SetSettingInt("FADE", 10);
    SetColour("GEN1", 0.5f, 0, 0);
    // 64 is one past the last slot, -1 lies before the first, and 2 is a valid slot that holds no
    // preset. None of them may start a fade, or the picture would go dark for nothing.
    for (int slot : {64, -1, 2}) {
        P.LoadPreset(slot);
        EXPECT_EQ(P.fadeDir.load(), 0) << slot;
    }
    EXPECT_FLOAT_EQ(FloatSetting(*gen, 0), 0.5f);
}

// "PRESET_Load n" queues the load of position n of the shown bank for the main thread; text
// that is not a whole number does nothing.
TEST_F(PresetGraphTest, MenuCallsQueueTheLoad)
{
    // G is global and keeps a raw pointer to this test's preset system, so the pointer is cleared
    // at the end, before TearDown destroys the object.
    G.PM = ps.get();
    nm->LoadNodeSet("A");
    SetColour("GEN1", 0.25f, 0, 0);
    // Slot 19 is position 3 of bank 1, as 16 + 3 = 19.
    Put(19, Snapshot("PRESET1"));
    SetColour("GEN1", 0, 0, 0);
    G.preset_grid_offset = 0;
    G.preset_grid_last = G.preset_grid_lastlast = -1;
    G.PresetGrid("1");
    EXPECT_EQ(G.preset_grid_offset, 16);
    // With bank 1 shown, "48" would mean slot 64 and "-17" slot -1, both outside the table. The
    // others are not plain digits: letters, trailing text, nothing at all, a plus sign or a
    // leading blank.
    for (const char* bad : {"x", "3x", "", "48", "-17", "+3", " 3"})
        G.PresetLoad(bad);
    EXPECT_EQ(G.preset_grid_last, -1);
    G.PresetLoad("3");
    EXPECT_EQ(G.preset_grid_last, 19);
    EXPECT_FLOAT_EQ(FloatSetting(*nm->GetNode("GEN1"), 0), 0.0f);  // not yet: a main-thread job
    G.Process();
    EXPECT_FLOAT_EQ(FloatSetting(*nm->GetNode("GEN1"), 0), 0.25f);

    G.PresetRandom();
    // The random pick stays within the shown bank, slots 16 to 31, and avoids the slot loaded
    // last. Since 19 is the one filled slot there, the pick is an empty one and loading it changes
    // nothing.
    EXPECT_GE(G.preset_grid_last, 16);
    EXPECT_LT(G.preset_grid_last, 32);
    EXPECT_NE(G.preset_grid_last, 19);
    EXPECT_EQ(G.preset_grid_lastlast, 19);
    G.Process();

    EVENTS.SetSettingBool("BANKWRAP", false);
    // From bank 0, "P" stays at offset 0 while BANKWRAP is off, and goes round to the last bank,
    // 64 - 16 = 48, once it is on.
    G.PresetGrid("0");
    G.PresetGrid("P");
    EXPECT_EQ(G.preset_grid_offset, 0);
    EVENTS.SetSettingBool("BANKWRAP", true);
    G.PresetGrid("P");
    EXPECT_EQ(G.preset_grid_offset, 48);
    G.preset_grid_offset = 0;
    G.PM = nullptr;
}

// The performance's node-set filter reaches the node master and the FILTER page's states, only
// with FILTER on; its macro settings name an empty slot "None".
TEST_F(PresetGraphTest, FilterAndMacroSettingsOfThePerformance)
{
    // Adds a perf_filter entry to the reference file and reads that file again, so the path can be
    // looked up by name.
    inst.dir.Write("base/config/file_reference.xml",
                   inst.dir.Read("base/config/file_reference.xml") +
                       "<f type=\"perf_filter\" location=\"[BASE]/perf/config/perf_filter.xml\"/>\n");
    inst.fm.LoadFileConfig("[BASE]/config/file_reference.xml");
    const std::string filter = inst.fm.GetConfigFullPath("perf_filter");
    ASSERT_FALSE(FileManager::IsMissingPath(filter));
    fs::create_directories(fs::path(filter).parent_path());
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is loaded. The NotNode without a name must be skipped, which is why one name
        // is expected in that list.
        std::ofstream(filter) << "<AONode name=\"3D\"/><NotNode name=\"CLIP\"/><NotNode/>";
    }
    {
        std::lock_guard<std::mutex> lock(Menu().FILTER_MTX);
        Menu().filter_settings["GEN1"] = 2;
    }
    // The filter file already exists at this point, so the empty list shows that the setting, not
    // a missing file, keeps it from being applied.
    EVENTS.SetSettingBool("FILTER", false);
    ps->LoadPerformancePreset();
    {
        std::lock_guard<std::mutex> lock(nm->stateMtx);
        EXPECT_TRUE(nm->LastAONodes.empty());
    }
    EVENTS.SetSettingBool("FILTER", true);
    ps->LoadPerformancePreset();
    {
        std::lock_guard<std::mutex> lock(nm->stateMtx);
        EXPECT_EQ(nm->LastAONodes, std::vector<std::string>{"3D"});
        EXPECT_EQ(nm->LastNotNodes, std::vector<std::string>{"CLIP"});
    }
    {
        std::lock_guard<std::mutex> lock(Menu().FILTER_MTX);
        // The menu stores an AONode entry as state 1 and a NotNode entry as state 2. The map is
        // emptied afterwards because the menu object outlives this test.
        EXPECT_EQ(Menu().filter_settings["3D"], 1);
        EXPECT_EQ(Menu().filter_settings["CLIP"], 2);
        EXPECT_EQ(Menu().filter_settings["GEN1"], 2) << "names the file does not hold keep their state";
        Menu().filter_settings.clear();
    }
    // The saved filter is what the node master holds.
    const std::string saved = inst.dir.Sub("filter.xml");
    EXPECT_EQ(ps->P->SaveFilter(saved), 1);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(saved.c_str()));
    EXPECT_EQ(std::string(doc.child("AONode").attribute("name").value()), "3D");
    EXPECT_EQ(std::string(doc.child("NotNode").attribute("name").value()), "CLIP");
    {
        // Removes the filter from the node master's lists under its mutex, then passes two empty
        // lists to the cache so that it no longer reflects the filter.
        std::lock_guard<std::mutex> lock(nm->stateMtx);
        nm->LastAONodes.clear();
        nm->LastNotNodes.clear();
    }
    nm->GenNodesetActiveCache({}, {});
    EVENTS.SetSettingBool("FILTER", false);

    auto* out = dynamic_cast<OutputNode*>(nm->outNode);
    ASSERT_NE(out, nullptr);
    out->SetMacroSetting(2, "None");
    const std::string macros = inst.dir.Sub("macros.xml");
    EXPECT_EQ(ps->P->SaveMacros(macros), 1);
    // Loading replaces what the document held, so nothing from the saved filter is left in the
    // checks that follow.
    ASSERT_TRUE(doc.load_file(macros.c_str()));
    std::vector<std::string> settings;
    for (pugi::xml_node m : doc.children("macro_config"))
        settings.push_back(m.attribute("setting").value());
    // One macro_config element is written for each of the three macros, in slot order. An unused
    // slot is written as "None" rather than left out, so the later ones would not move up.
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[2], "None");
    EXPECT_EQ(std::string(doc.child("n").attribute("name").value()), "OUT");
}
