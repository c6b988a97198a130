// The spectrum node: packing of the analysis results into its two data textures, the
// peak-hold fall speed it sets, and the preview's audio mode, which shows the last copy.
#include "support/GLContext.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "hardware/PanelHardware.h"
#include "nodes/FFTNode.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FFTPacking, ValuesAreClampedAndDecaySetsTheFallSpeed)
{
    // Half of 65535 is 32767.5 and packs to 32767, so the fraction is dropped. NaN and 1e300 have
    // to be caught before the conversion, because casting a double outside the range of uint32_t
    // is undefined.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double v;
        uint32_t u;
    } packs[] = {{1.0, 65535}, {0.5, 32767}, {0.0, 0}, {-0.5, 0}, {nan, 0}, {1.7, 65535}, {1e300, 65535}};
    for (const auto& p : packs)
        EXPECT_EQ(FFTNode::Pack(p.v), p.u) << p.v;
    // The speed is 0.001 + 0.04 * decay with decay held to 0..1: 0.5 gives 0.021, and 9.0 gives
    // the same 0.041 as 1.0. NaN falls to the slow end.
    const struct {
        float decay, speed;
    } speeds[] = {{0.0f, 0.001f}, {0.5f, 0.021f}, {1.0f, 0.041f}, {-3.0f, 0.001f}, {9.0f, 0.041f}};
    for (const auto& s : speeds)
        EXPECT_FLOAT_EQ(FFTNode::SpeedOf(s.decay), s.speed) << s.decay;
    EXPECT_FLOAT_EQ(FFTNode::SpeedOf(std::numeric_limits<float>::quiet_NaN()), 0.001f);
}

class FFTNodeTest : public GraphTest {
protected:
    std::unique_ptr<PanelHardware> hw;
    FFTNode* fft = nullptr;

    void Build()
    {
        GraphTest::Build(R"(<l name="F"><nc f="FREQ" t="OUT">0</nc><nc f="OUT" t="RENDER">0</nc></l>)");
        hw = std::make_unique<PanelHardware>();
        nm->HW = hw.get();
        fft = dynamic_cast<FFTNode*>(nm->GetNode("FREQ"));
        ASSERT_NE(fft, nullptr);
    }
    void TearDown() override
    {
        // nm is null when no graph was built. The pointer is dropped first because the fixture
        // owns the hardware, so the node master is torn down without a reference to it.
        if (nm)
            nm->HW = nullptr;
        GraphTest::TearDown();
    }
    void Draw()
    {
        // Render is called directly on the node here, not through a frame of nm, so the flag is
        // reset by hand to let each call draw again.
        fft->ResetRenderedFlag();
        fft->Render();
    }
    RGBA Texel(int t, int x, int y) { return ReadPixel(fft->texture[t].framebufferId, x, y); }
};

TEST_F(FFTNodeTest, ResultsArePackedIntoTheDataTextures)
{
    Build();
    EXPECT_EQ(fft->fParamsNames[FFTNode::kDecay], "Decay");
    {
        // The buffers are filled under lock 1, and the block ends before Draw so that the lock is
        // not held while the node renders.
        PiLockGuard audio(1);
        hw->fft_buffer[0] = 1.0;
        hw->fft_buffer[1] = 0.5;
        hw->fft_buffer[23] = 2.0;  // too loud: clamped, never wrapped into a quiet value
        hw->fft_buffer[59] = 0.25;
        hw->fft_buffer2[5] = 1.0;
        hw->fft_buffer2[720 + 7] = 0.5;
    }
    Draw();
    EXPECT_EQ(Texel(1, 0, 0), (RGBA{255, 255, 0, 0}));
    // Red holds the low byte and green the high byte: 0.5 packs to 32767 = 0x7FFF, read back as
    // 255 and 127.
    EXPECT_EQ(Texel(1, 1, 0), (RGBA{255, 127, 0, 0}));
    EXPECT_EQ(Texel(1, 2, 0), (RGBA{0, 0, 0, 0}));
    // Texture 1 has rows of ten values, so index 23 is x 3, y 2 and index 59 is x 9, y 5.
    EXPECT_EQ(Texel(1, 3, 2), (RGBA{255, 255, 0, 0}));
    EXPECT_EQ(Texel(1, 9, 5), (RGBA{255, 63, 0, 0}));
    EXPECT_EQ(Texel(2, 5, 0), (RGBA{255, 255, 0, 0}));
    // Texture 2 has rows of 720 values: index 720 + 7 is x 7 in the second row, and the same
    // column in the first row stays zero.
    EXPECT_EQ(Texel(2, 7, 1), (RGBA{255, 127, 0, 0}));
    EXPECT_EQ(Texel(2, 7, 0), (RGBA{0, 0, 0, 0}));

    // Reached through the preview's audio mode: the previous copy is shown again.
    {
        PiLockGuard audio(1);
        hw->fft_buffer[0] = 0.0;
    }
    // The buffer already holds 0.0, so the old 255, 255 can only come from the earlier copy.
    // Leaving the mode lets the new zero through.
    nm->previewAudioMode = 1;
    Draw();
    EXPECT_EQ(Texel(1, 0, 0), (RGBA{255, 255, 0, 0}));
    nm->previewAudioMode = 0;
    Draw();
    EXPECT_EQ(Texel(1, 0, 0), (RGBA{0, 0, 0, 0}));
}

TEST_F(FFTNodeTest, DecaySetsThePeakFallEveryFrame)
{
    Build();
    const struct {
        const char* value;
        float speed;
    } cases[] = {{"0", 0.001f}, {"0.5", 0.021f}, {"1", 0.041f}};
    for (const auto& c : cases) {
        EVENTS.RunCommand(std::string("FSET_FREQ_3 ") + c.value);
        nm->previewAudioMode = 1;  // also while the preview shows the last copy
        Draw();
        EXPECT_FLOAT_EQ(hw->speed.load(), c.speed) << c.value;
    }
    nm->previewAudioMode = 0;
}

}  // namespace
