// Every bundled shader of the spectrum, vector XY, raster (fragment and vertex), delay and
// feedback folders, drawn through its real node on the test display: the audio nodes with
// test data written under lock 1, the others over a moving test picture. Each shader loads
// without a warning, shows a picture that is neither black nor uniform, and answers to every
// parameter it names and to its node's data (spectrum, trace and "Line Spread", input
// picture and line mode, taps, the clear flag).
#include "support/BuildPaths.h"
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "hardware/PanelHardware.h"
#include "platform/Log.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Ends in a slash, so folder names are appended without one. Both the directory listing and the
// type files written in Build() start from this path.
const std::string kGlsl = std::string(LUMAGEN_SOURCE_BASE) + "/glsl/";

// In each connection f is the source, t the target and the number the target's input. The FBK set
// closes a loop: EFX1 feeds the output of FBK1 back into its input 1, while GEN1 stays on input 0.
const char* const kLayouts = R"(
<l name="FREQ"><nc f="FREQ" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>
<l name="VXY"><nc f="VXY" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>
<l name="RAST"><nc f="GEN1" t="RAST">0</nc><nc f="RAST" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>
<l name="DLY"><nc f="GEN1" t="DLY1">0</nc><nc f="DLY1" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>
<l name="FBK">
  <nc f="GEN1" t="FBK1">0</nc><nc f="FBK1" t="EFX1">0</nc><nc f="EFX1" t="FBK1">1</nc>
  <nc f="EFX1" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc>
</l>
)";

// A picture that moves: bright rings of drifting colours on black, different in every frame.
const char* const kPicture = R"(//f0:A:
precision mediump float;
uniform float ftime;
uniform int itime;
varying vec2 uv;
void main()
{
    float T = float(itime) + ftime;
    float ring = 0.5 + 0.5 * sin(length(uv - vec2(0.4 + 0.2 * sin(T), 0.5)) * 30.0 - T * 5.0);
    vec3 c = 0.5 + 0.5 * cos(6.2831853 * (uv.x + uv.y * 0.5 + T * 0.37 + vec3(0.0, 0.33, 0.67)));
    gl_FragColor = vec4(c * smoothstep(0.45, 0.9, ring), 1.0);
}
)";

struct Folder {
    const char* set;        // node set that shows the node
    const char* node;
    int fileSet;
    const char* folder;
    const char* ext;
    // Each character is one digit that the test turns into an index with k - '0', so only
    // parameters 0 to 9 can be written here.
    const char* keys;       // parameters every shader of the folder names
    int frames;             // frames drawn for one picture (history: ring, loop)
    double minLit;          // share of lit pixels at least
    double minChange;       // share of pixels a parameter or the data must change
    size_t atLeast;         // the library's minimum size
};

// RAST has two rows because its fragment and vertex shaders are separate file sets, each answering
// for its own parameter. The VXY limits are lower than the others, 0.004 lit and 0.002 changed,
// because a trace covers far fewer pixels than a filled picture.
const Folder kFolders[] = {
    {"FREQ", "FREQ", 0, "freq", ".frag", "012", 1, 0.02, 0.01, 6},
    {"VXY", "VXY", 0, "vxy", ".frag", "012", 1, 0.004, 0.002, 4},
    {"RAST", "RAST", 0, "rast", ".frag", "1", 1, 0.02, 0.01, 5},
    {"RAST", "RAST", 1, "rast_vert", ".vert", "0", 1, 0.02, 0.01, 4},
    {"DLY", "DLY1", 0, "dly", ".frag", "0", 20, 0.02, 0.01, 5},
    {"FBK", "FBK1", 0, "fb", ".frag", "012", 6, 0.02, 0.01, 5},
};

// GoogleTest finds this by argument-dependent lookup and prints the folder name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const Folder& f, std::ostream* os) { *os << f.folder; }

// The order of a directory_iterator is unspecified, so the stems are sorted to draw the shaders in
// the same order on each run. A folder that does not exist throws, which fails the test.
std::vector<std::string> StemsIn(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(kGlsl + folder))
        if (e.is_regular_file() && e.path().extension() == ext)
            out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A pixel is lit when its brightest colour channel is above 40 of 255; alpha is ignored. An empty
// image gives 0/0, a NaN, which also fails the EXPECT_GT of the caller.
double LitShare(const std::vector<uint8_t>& img)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < img.size(); i += 4)
        if (std::max({img[i], img[i + 1], img[i + 2]}) > 40)
            ++n;
    return double(n) / double(img.size() / 4);
}

// Share of pixels that differ from the first one.
double VariedShare(const std::vector<uint8_t>& img)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < img.size(); i += 4) {
        // The largest difference of a single channel decides. With a first pixel of (0, 0, 0), a
        // pixel of (0, 12, 3) gives 12 and counts, while (10, 10, 10) gives 10 and does not.
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(img[i + c]) - int(img[c])));
        if (d > 10)
            ++n;
    }
    return double(n) / double(img.size() / 4);
}

// Both images must have the same size, since the loop runs over a and reads b at the same index
// unchecked. A channel difference of 6 is still ignored; 7 counts as a change.
double ChangedShare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(a[i + c]) - int(b[i + c])));
        if (d > 6)
            ++n;
    }
    return double(n) / double(a.size() / 4);
}

class MediaShaders : public GraphTest, public ::testing::WithParamInterface<Folder> {
protected:
    // Owned by the fixture while the node master holds only a raw pointer to it, so TearDown()
    // must take that pointer away before this is destroyed.
    std::unique_ptr<PanelHardware> hw;

    void Build()
    {
        // The type files and the test picture are written first, and only then does
        // GraphTest::Build() create the graph. An entry with an ID names a folder to choose
        // shaders from; one with FIXEDFILE names a single file.
        const std::string g = kGlsl;
        inst.SetTypeFiles("FREQ", "<f name=\"FREQ\" ID=\"0\" location=\"" + g + "freq\" ext=\"frag\" desc=\"FRAG\" default=\"" + g +
                                      "fixed/default_freq.frag\"/>\n<f name=\"FREQ\" FIXEDFILE=\"0\" default=\"" + g +
                                      "fixed/default.vert\" desc=\"VERT\"/>");
        inst.SetTypeFiles("VXY", "<f name=\"VXY\" ID=\"0\" location=\"" + g + "vxy\" ext=\"frag\" desc=\"FRAG\" default=\"" + g +
                                     "fixed/default_vxy.frag\"/>\n<f name=\"VXY\" FIXEDFILE=\"0\" default=\"" + g +
                                     "fixed/vxy.vert\" desc=\"VERT\"/>");
        inst.SetTypeFiles("RAST", "<f name=\"RAST\" ID=\"0\" location=\"" + g + "rast\" ext=\"frag\" desc=\"FRAG\" default=\"" + g +
                                      "fixed/default_rast.frag\"/>\n<f name=\"RAST\" ID=\"1\" location=\"" + g +
                                      "rast_vert\" ext=\"vert\" desc=\"VERT\" default=\"" + g + "fixed/default_rast.vert\"/>");
        inst.SetTypeFiles("DLY", "<f name=\"DLY\" ID=\"0\" location=\"" + g + "dly\" ext=\"frag\" desc=\"FRAG\" default=\"" + g +
                                     "fixed/default_dly.frag\"/>\n<f name=\"DLY\" FIXEDFILE=\"0\" default=\"" + g +
                                     "fixed/default.vert\" desc=\"VERT\"/>\n<f name=\"DLY\" FIXEDFILE=\"1\" default=\"" + g +
                                     "fixed/copy.vert\" desc=\"CVERT\"/>\n<f name=\"DLY\" FIXEDFILE=\"2\" default=\"" + g +
                                     "fixed/copy.frag\" desc=\"CFRAG\"/>");
        inst.SetTypeFiles("FBK", "<f name=\"FBK\" ID=\"0\" location=\"" + g + "fb\" ext=\"frag\" desc=\"FRAG\" default=\"" + g +
                                     "fixed/default_fb.frag\"/>\n<f name=\"FBK\" FIXEDFILE=\"0\" default=\"" + g +
                                     "fixed/default.vert\" desc=\"VERT\"/>");
        inst.dir.Write("base/glsl/gen/p_picture.frag", kPicture);
        GraphTest::Build(kLayouts);
        hw = std::make_unique<PanelHardware>();
        nm->HW = hw.get();
        // The RAST, DLY and FBK sets all take their input from GEN1, so without this picture their
        // shaders would have nothing moving to work on.
        ASSERT_EQ(nm->GetNode("GEN1")->LoadByName(0, "p_picture"), 0);
        // The loop closes through the bypassed effect: FBK1 feeds its own input 1.
        dynamic_cast<EfxNode*>(nm->GetNode("EFX1"))->bypassState = 1;
        // These are the reference data behind every base picture. DataChange() puts the same
        // values back after its own changes.
        Spectrum(1.0);
        Trace(3.0, 2.0);
        // Drops whatever the set-up queued, so that the first LastWarnings() check covers the
        // shader load alone.
        ClearWarnings();
    }
    void TearDown() override
    {
        // nm can still be null here when the set-up stopped early.
        if (nm)
            nm->HW = nullptr;
        GraphTest::TearDown();
    }
    // A falling spectrum with a few peaks, scaled by `level`.
    void Spectrum(double level)
    {
        PiLockGuard audio(1);
        for (int i = 0; i < 10; ++i) {
            // The i % 3 term makes the peaks in the falling curve: at level 1, band 3 is about
            // 0.47 and band 4 rises to about 0.48. The highest value is 0.85 at band 0.
            hw->fft_buffer[i] = level * (0.85 * std::exp(-i * 0.2) + 0.1 * (i % 3));
            hw->fft_buffer[10 + i] = std::min(1.0, hw->fft_buffer[i] + 0.1 * level);
        }
        // Rows 2 to 4 get three values each, at indices 20 to 22, 30 to 32 and 40 to 42: 0.8, 0.6
        // and 0.4 at level 1.
        for (int b = 0; b < 3; ++b)
            for (int row = 2; row <= 4; ++row)
                hw->fft_buffer[10 * row + b] = level * (0.8 - 0.2 * b);
        // Starts at 1, so elements 0 and 720 are left as they are. The second half, from 720 on,
        // gets a slightly different curve than the first.
        for (int x = 1; x < 720; ++x) {
            const double v = level * 0.8 * std::exp(-x / 90.0) * (0.6 + 0.4 * std::sin(x * 0.2));
            hw->fft_buffer2[x] = v;
            hw->fft_buffer2[720 + x] = 0.8 * v + 0.05 * level;
        }
    }
    // A Lissajous figure of frequencies a (left) and b (right).
    void Trace(double a, double b)
    {
        PiLockGuard audio(1);
        for (int i = 0; i < 1024; ++i) {
            // Dividing by 1023 makes the last point land on a full turn, so the figure closes for
            // whole-number frequencies.
            const double t = 6.283185307179586 * i / 1023.0;
            // Centre 0.5 and amplitude 0.4 keep both coordinates within 0.1 to 0.9. Each point
            // takes four floats.
            hw->vXYArray[4 * i] = static_cast<float>(0.5 + 0.4 * std::sin(a * t));
            hw->vXYArray[4 * i + 1] = static_cast<float>(0.5 + 0.4 * std::sin(b * t + 0.5));
            hw->vXYArray[4 * i + 2] = 0.0f;
            hw->vXYArray[4 * i + 3] = 1.0f;
        }
    }
    // The node's picture after the folder's frames, always from the same times (and, for the
    // loop, from a cleared start), so two pictures differ only by what the test changed.
    std::vector<uint8_t> Picture(const Folder& f, int timeOffset = 0)
    {
        if (std::string(f.node) == "FBK1")
            EVENTS.RunCommand("FBK1_Clear");
        for (int k = 0; k < f.frames; ++k) {
            // Frame k gets the whole-number time 2 + k + timeOffset. Repeating the same times is
            // what makes two calls comparable, as the test picture moves with the time.
            SetTime(2 + k + timeOffset, 0.3f);
            nm->Render();
        }
        Node* n = nm->GetNode(f.node);
        // Reads the node's own output and not the final display, so nothing drawn after the node
        // enters the comparison.
        const GLTexture& t = n->GetOutputTexture();
        return ReadFramebufferRGBA(t.framebufferId, 0, 0, t.width, t.height);
    }
    void FSet(const Folder& f, int i, double v)
    {
        EVENTS.RunCommand("FSET_" + std::string(f.node) + "_" + std::to_string(i) + " " + std::to_string(v));
    }
    // How the node's data changes its picture.
    double DataChange(const Folder& f, const std::vector<uint8_t>& base)
    {
        const std::string node = f.node;
        // Stays 0 for a node that has no branch below, and 0 cannot pass the caller's minimum.
        // Where a node has two kinds of data the smaller change is returned, so both have to show.
        double most = 0;
        if (node == "FREQ") {
            Spectrum(0.3);
            most = ChangedShare(base, Picture(f));
            Spectrum(1.0);
        } else if (node == "VXY") {
            Trace(1.0, 1.0);
            most = ChangedShare(base, Picture(f));
            Trace(3.0, 2.0);
            EVENTS.RunCommand("ISET_VXY_1 3");
            most = std::min(most, ChangedShare(base, Picture(f)));
            EVENTS.RunCommand("ISET_VXY_1 0");
        } else if (node == "RAST") {
            // An offset of 7 draws the input picture at time 9 instead of 2, with the rings and
            // colours moved on.
            most = ChangedShare(base, Picture(f, 7));
            EVENTS.RunCommand("ISET_RAST_1 1");
            most = std::min(most, ChangedShare(base, Picture(f)));
            EVENTS.RunCommand("ISET_RAST_1 0");
        } else if (node == "DLY1") {
            // The tap parameters 1 and 2 are not in the folder's keys, so they are tested here.
            // For each tap the larger change of its two values counts, then the smaller of the
            // taps: 0.2 and 0.03 give 0.03.
            for (int tap = 1; tap <= 2; ++tap) {
                double share = 0;
                for (double v : {0.05, 1.0}) {
                    FSet(f, tap, v);
                    share = std::max(share, ChangedShare(base, Picture(f)));
                }
                FSet(f, tap, 0.5);
                most = tap == 1 ? share : std::min(most, share);
            }
        } else if (node == "FBK1") {
            // A pass that takes the clear flag shows the fresh picture only.
            std::vector<uint8_t> cleared;
            for (int k = 0; k < f.frames; ++k) {
                // The clear comes just before the last of the six frames. That frame has the same
                // time, 7, as the last one in base, so the difference is the history the loop had
                // gathered.
                if (k == f.frames - 1)
                    EVENTS.RunCommand("FBK1_Clear");
                SetTime(2 + k, 0.3f);
                nm->Render();
            }
            const GLTexture& t = nm->GetNode("FBK1")->GetOutputTexture();
            cleared = ReadFramebufferRGBA(t.framebufferId, 0, 0, t.width, t.height);
            most = ChangedShare(base, cleared);
        }
        return most;
    }
};

TEST_P(MediaShaders, EveryBundledShaderDrawsThroughItsNode)
{
    Build();
    {
        const Folder& f = GetParam();
        nm->LoadNodeSet(f.set);
        Node* n = nm->GetNode(f.node);
        ASSERT_NE(n, nullptr);
        const auto stems = StemsIn(f.folder, f.ext);
        // Without a minimum, an empty folder would pass, because the loop below would have nothing
        // to check.
        EXPECT_GE(stems.size(), f.atLeast) << f.folder;
        for (const std::string& stem : stems) {
            SCOPED_TRACE(std::string(f.folder) + "/" + stem);
            // Sets all the parameters of the node, including ones the folder's keys leave out, so
            // each shader starts from the same middle values.
            for (int i = 0; i < n->fMaxParamsCount; ++i)
                FSet(f, i, 0.5);
            ASSERT_EQ(n->LoadByName(f.fileSet, stem), 0);
            EXPECT_EQ(LastWarnings(), "");
            ASSERT_TRUE(n->ProgramReady());
            for (char k : std::string(f.keys)) {
                const std::string name = n->fParamsNames[k - '0'];
                EXPECT_FALSE(name.empty() || name == "None") << "parameter " << k << " is not named";
            }

            const auto base = Picture(f);
            const double lit = LitShare(base);
            EXPECT_GT(lit, f.minLit) << "black";
            EXPECT_GT(VariedShare(base), f.minLit) << "uniform";

            for (char k : std::string(f.keys)) {
                const int i = k - '0';
                double most = 0;
                // Both ends are tried and the larger change kept, since a parameter may show
                // little difference from 0.5 at one of them.
                for (double v : {0.05, 0.95}) {
                    FSet(f, i, v);
                    most = std::max(most, ChangedShare(base, Picture(f)));
                }
                // Back to the middle before the next parameter, otherwise the next comparison with
                // base would contain two changes.
                FSet(f, i, 0.5);
                EXPECT_GT(most, f.minChange) << "parameter " << k << " (" << n->fParamsNames[i] << ") changes nothing";
            }
            EXPECT_GT(DataChange(f, base), f.minChange) << "does not answer to its data";
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
}

// The generator's names may hold only letters, digits and underscores, which a new folder name
// must respect. They let one folder be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Folders, MediaShaders, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<Folder>& info) { return std::string(info.param.folder); });

}  // namespace
