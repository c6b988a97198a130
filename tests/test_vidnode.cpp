// Video input node: the V4L2 request sequence, which field each frame's arrivals show,
// the pool kept whole, the pass's uniforms, and the set-up failures (exit status 1 with the
// step's text), all through the simulator's capture device.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "nodes/VidNode.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>

namespace {

// Drives a real node graph against the simulator's fake V4L2 device and checks it from both ends:
// the log of requests the device received, and the pixels the node rendered. SetUp resets the
// device and writes the shaders and file types, BuildVid builds the graph and looks up the node,
// and Frame renders once. The device belongs to the platform and the node to the graph, so
// BuildVid must run before the node is used, and again after a change of video format.
const char* const kLayouts = R"(
<l name="V">
  <nc f="VID" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

// The body becomes the whole of main(), so it must end its own statements with semicolons.
std::string Frag(const std::string& body)
{
    return "precision mediump float;\nuniform vec2 tres;\nuniform ivec4 iparams;\nuniform sampler2D tex;\n"
           "varying vec2 uv;\nvoid main()\n{\n" + body + "\n}\n";
}

constexpr int T = FakeV4l2Device::kTop;
constexpr int B = FakeV4l2Device::kBottom;

class VidNodeTest : public GraphTest {
protected:
    FakeV4l2Device* fake = nullptr;
    VidNode* vid = nullptr;

    void SetUp() override
    {
        GraphTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be checked
        // here before the rest goes on.
        if (IsSkipped())
            return;
        SimPlatform* sim = SimPlatformOrNull();
        ASSERT_NE(sim, nullptr) << "the video tests need the sim platform";
        fake = &sim->video;
        fake->Reset();
        inst.dir.Write("base/glsl/fixed/default_video.frag", Frag("gl_FragColor = texture2D(tex, uv);"));
        // The probe turns uniforms into a colour. The divisors bring the values into 0..1, since
        // an 8-bit target would clip anything larger.
        inst.dir.Write("base/glsl/video/a_probe.frag",
                       Frag("gl_FragColor = vec4(tres.x / 1000.0, tres.y / 1000.0, float(iparams.x) / 10.0, "
                            "float(iparams.y));"));
        inst.dir.Write("base/glsl/video/b_plain.frag", Frag("gl_FragColor = texture2D(tex, uv);"));
        inst.SetTypeFiles("VID", R"(
<f name="VID" ID="0" location="[BASE]/glsl/video" ext="frag" desc="FRAG" default="[BASE]/glsl/fixed/default_video.frag"/>
<f name="VID" FIXEDFILE="0" default="[BASE]/glsl/fixed/default.vert" desc="VERT"/>)");
    }

    void TearDown() override
    {
        // The setting is held by EVENTS, not by the fixture, so a test that switched to NTSC would
        // otherwise pass it on to the next one.
        EVENTS.SetSettingList("VFORMAT", "PAL");
        GraphTest::TearDown();
    }

    void BuildVid()
    {
        Build(kLayouts);
        vid = dynamic_cast<VidNode*>(nm->GetNode("VID"));
        ASSERT_NE(vid, nullptr);
    }
    // The first texel of the field texture: U = counter low byte, V = field value.
    RGBA FieldTexel()
    {
        return ReadPixel(vid->texture[1].framebufferId, 0, 0);
    }
    void Frame() { nm->Render(); }
};

TEST_F(VidNodeTest, SetUpRequestsInOrder)
{
    // The log is compared whole, so an extra, missing or swapped request fails. All 16 buffers are
    // queried before the first is queued, and all are queued before streaming starts.
    std::vector<std::string> expected = {"QUERYCAP", "S_STD 0xFF", "G_FMT", "S_FMT UYVY field 7 1472 bytes",
                                         "REQBUFS 16 MMAP"};
    for (int i = 0; i < 16; ++i)
        expected.push_back("QUERYBUF " + std::to_string(i));
    for (int i = 0; i < 16; ++i)
        expected.push_back("QBUF " + std::to_string(i));
    expected.push_back("STREAMON");

    BuildVid();
    EXPECT_EQ(fake->Requests(), expected);
    EXPECT_EQ(vid->PALMode, 1);
    // A texel holds four bytes, U Y V Y, for two pixels: 1472 / 4 = 368.
    EXPECT_EQ(vid->texture[1].width, 368);
    EXPECT_EQ(vid->texture[1].height, 288);
    EXPECT_EQ(fake->QueuedCount(), 16);

    // NTSC leaves the device's standard alone and takes 240-line fields.
    const std::string settings = inst.dir.Write(
        "system_settings.xml", "<?xml version=\"1.0\"?>\n<section name=\"Video\">\n"
                               "  <item name=\"VFORMAT\" type=\"LIST\" default=\"PAL\">PAL,NTSC</item>\n</section>\n");
    ASSERT_TRUE(EVENTS.LoadSystemSettings(settings));
    EVENTS.SetSettingList("VFORMAT", "NTSC");
    // Makes sure the switch took effect; otherwise the checks below would run against PAL.
    ASSERT_EQ(EVENTS.SettingList("VFORMAT"), "NTSC");
    // Entry 1 is the S_STD request; the rest of the sequence is the same for both formats.
    expected.erase(expected.begin() + 1);
    BuildVid();
    EXPECT_EQ(fake->Requests(), expected);
    EXPECT_EQ(vid->PALMode, 0);
    EXPECT_EQ(vid->texture[1].height, 240);
}

TEST_F(VidNodeTest, EachFrameShowsTheMostRecentBottomField)
{
    BuildVid();
    const struct {
        const char* name;
        std::vector<int> fields;
        int shown;  // position of the field shown; -1: the texture keeps the last one
    } cases[] = {
        {"[B, T]", {B, T}, 0}, {"[T, B]", {T, B}, 1}, {"[T]", {T}, -1},
        {"[B1, B2]", {B, B}, 1}, {"[]", {}, -1}, {"[B, T, B, T]", {B, T, B, T}, 2},
    };
    // Carries over between cases, as the node does: [T] must still show the bottom field of [T,
    // B]. The first case has to show a field, because no texel can equal -1.
    int lastShown = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the frame, which uses up counters, one for each field. With base 255,
        // position 1 gives 256 & 0xFF = 0.
        const uint32_t base = fake->NextCounter();
        fake->Schedule({c.fields});
        // Leaves only this frame's requests to be counted below.
        fake->ClearRequests();
        Frame();
        if (c.shown >= 0)
            lastShown = static_cast<int>((base + c.shown) & 0xFF);
        const RGBA texel = FieldTexel();
        EXPECT_EQ(texel[0], lastShown);
        if (lastShown >= 0) {
            EXPECT_EQ(texel[2], B);
        }
        EXPECT_EQ(vid->current_field, lastShown >= 0 ? B : 0);
        // Every buffer dequeued is queued again in the same frame, once.
        int dq = 0, q = 0;
        for (const std::string& r : fake->Requests()) {
            // rfind at position 0 tests for a prefix, so "QBUF " does not match a "DQBUF " entry.
            // "DQBUF none" is an attempt that returned no buffer.
            dq += r.rfind("DQBUF ", 0) == 0 && r != "DQBUF none" ? 1 : 0;
            q += r.rfind("QBUF ", 0) == 0 ? 1 : 0;
            EXPECT_EQ(r.find("refused"), std::string::npos) << r;
        }
        EXPECT_EQ(dq, static_cast<int>(c.fields.size()));
        EXPECT_EQ(q, dq);
        EXPECT_EQ(fake->QueuedCount(), 16);
        EXPECT_EQ(vid->bufferEmptyPool.size(), 16u);
    }
}

TEST_F(VidNodeTest, LostFieldsKeepTheLastPicture)
{
    BuildVid();
    Frame();  // top and bottom: the bottom one shows
    const RGBA shown = FieldTexel();
    for (const char* arrival : {"dqfail", "none"}) {
        SCOPED_TRACE(arrival);
        ASSERT_TRUE(fake->SetArrival(arrival));
        // Three frames, so that losing one buffer a frame would leave 13 queued instead of 16.
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_EQ(FieldTexel(), shown);
        EXPECT_EQ(fake->QueuedCount(), 16);
        EXPECT_EQ(vid->bufferEmptyPool.size(), 16u);
    }
    ASSERT_TRUE(fake->SetArrival("both"));
    Frame();
    EXPECT_NE(FieldTexel(), shown);
}

TEST_F(VidNodeTest, PassUniformsAndGatedQuartet)
{
    BuildVid();
    ASSERT_EQ(vid->LoadByName(0, "a_probe"), 0);
    Frame();
    const RGBA out = ReadPixel(vid->texture[0].framebufferId, 1, 1);
    // Adding 0.5 before the cast rounds to the nearest byte: a width of 720 gives 183.6, so 184.
    // The pass gets half the screen height, 3 in iparams.x, and at least 1 in iparams.y for full
    // alpha.
    EXPECT_TRUE(ColourNear(out, RGBA{static_cast<uint8_t>(nm->screenWidth / 1000.0f * 255 + 0.5f),
                                     static_cast<uint8_t>(nm->screenHeight / 2 / 1000.0f * 255 + 0.5f),
                                     static_cast<uint8_t>(0.3f * 255 + 0.5f), 255}));

    // "Random/Walk Shader" "Yes" (the start): the quartet steps the shader; "No": it does not.
    EXPECT_EQ(vid->GetFileListCurrentFileShortName(0), "a_probe");
    EVENTS.RunCommand("VID_Next");
    G.Process();
    EXPECT_EQ(vid->GetFileListCurrentFileShortName(0), "b_plain");
    EVENTS.RunCommand("ISET_VID_0 1");
    Frame();
    for (const char* step : {"VID_Next", "VID_Previous", "VID_Random", "VID_Last"})
        EVENTS.RunCommand(step);
    G.Process();
    EXPECT_EQ(vid->GetFileListCurrentFileShortName(0), "b_plain");
}

TEST_F(VidNodeTest, SetUpFailuresExitWithTheStepText)
{
    // The child process runs the test again from its start instead of going on from a fork of this
    // one, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* condition;
        const char* text;
    } cases[] = {
        {"absent", "Opening video device at /dev/video0: No such file or directory"},
        {"small", "Setting Pixel Format: Invalid argument"},
        {"fewbufs", "Insufficient buffers allocated! \\(4 of 16\\)"},
        {"nostream", "Unable to Start Capture!: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        // The statement runs in the child, so neither the configured condition nor the exit
        // reaches the next case. The text is a regular expression matched against stderr, hence
        // the escaped brackets in the "fewbufs" case.
        EXPECT_EXIT(
            {
                fake->Configure(c.condition);
                BuildVid();
            },
            ::testing::ExitedWithCode(1), c.text);
    }
}

}  // namespace
