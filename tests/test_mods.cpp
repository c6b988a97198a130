// The modulators (LFO waveforms, envelope stages, combiners, randomisation), the modulator
// set with its default, user and override files, its named functions, and the hysteresis
// filter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/BuildPaths.h"
#include "core/EventSystem.h"
#include "modulation/Hysteresis.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "support/ModWarnings.h"
#include "support/Progress.h"
#include "support/TempDir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ------------------------------------------------------------------ single modulators

class ModulatorTest : public ::testing::Test {
protected:
    // The modulators in these tests are locals that hold plain pointers to the registry and the
    // matrix. Locals go before the fixture's members, so the pointers stay valid for as long as a
    // modulator lives.
    EventSystem events;
    ModMatrix matrix;
    WarningCapture capture;
};

TEST_F(ModulatorTest, LfoWaveformValues)
{
    LFO lfo(&matrix, &events, 0, nullptr);
    // The phase q is given in cycles, and third is the waveform's third float setting. For the
    // square it is the duty cycle: with 0.3 the output is high at 0.2 and low at 0.4, a duty of 0
    // is low even at phase 0, and a duty of 1 is still high at 0.99.
    struct { const char* what; int wave; int direction; float third; double q; double expected; } cases[] = {
        {"sin start", 0, 0, 0, 0.0, 0.5},    {"sin top", 0, 0, 0, 0.25, 1.0},    {"sin bottom", 0, 0, 0, 0.75, 0.0},
        {"ramp up", 1, 1, 0, 0.25, 0.25},    {"ramp up late", 1, 1, 0, 0.9, 0.9}, {"ramp down", 1, 0, 0, 0.25, 0.75},
        {"ramp negative phase", 1, 1, 0, -0.25, 0.75},
        {"tri start", 2, 0, 0, 0.0, 0.5},    {"tri top", 2, 0, 0, 0.25, 1.0},    {"tri middle", 2, 0, 0, 0.5, 0.5},
        {"tri bottom", 2, 0, 0, 0.75, 0.0},
        {"square high", 3, 0, 0.3f, 0.2, 1.0}, {"square low", 3, 0, 0.3f, 0.4, 0.0},
        {"square duty 0", 3, 0, 0.0f, 0.0, 0.0}, {"square duty 1", 3, 0, 1.0f, 0.99, 1.0},
        {"none", 5, 0, 0, 0.3, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lfo.SetIParam(0, c.wave);
        lfo.SetIParam(2, c.direction);
        lfo.fParamsLocalConstants[2] = c.third;
        // No Render runs in this loop, so the settings just written have to be evaluated by hand
        // before CalcValue is asked.
        lfo.GenerateLocalParams();
        EXPECT_NEAR(lfo.CalcValue(c.q * 2.0 * kPi), c.expected, 1e-9);
    }
}

TEST_F(ModulatorTest, LfoPhaseOffsetAndFirstFrames)
{
    LFO lfo(&matrix, &events, 0, nullptr);
    float* out = matrix.GetModPointer("LFO 1");
    lfo.MapValue(out);
    EXPECT_EQ(*out, 0.0f); // binding zeroes the slot

    lfo.Render(); // phase offset 0.5: starts at 0.5 and rises
    EXPECT_FLOAT_EQ(*out, 0.5f);
    lfo.Render();
    EXPECT_GT(*out, 0.5f);

    // Two frames have already moved the phase. Without the reset the new offset would be added to
    // that phase and the output would miss the bottom of the sine.
    lfo.ResetPhase();
    // The offset is centred on 0.5 and covers two cycles each way: (0.875 - 0.5) * 4 pi is 1.5 pi,
    // where the sine is lowest.
    lfo.fParamsLocalConstants[1] = 0.875f; // 1.5 pi ahead: starts at the bottom
    lfo.Render();
    EXPECT_NEAR(*out, 0.0f, 1e-6f);

    // Increment per frame: f0^8 * 0.67 + 0.001 + f0 / 16.
    lfo.fParamsLocalConstants[0] = 0.5f;
    lfo.GenerateLocalParams();
    EXPECT_NEAR(lfo.GenIncr(), std::pow(0.5, 8) * 0.67 + 0.001 + 0.5 / 16, 1e-12);
    // For 0.5 the increment is 0.0026 + 0.001 + 0.03125, about 0.0349 radians per frame, and 2 pi
    // divided by that gives 180.2 frames per cycle.
    EXPECT_NEAR(2 * kPi / lfo.GenIncr(), 180.2, 0.1);
}

TEST_F(ModulatorTest, LfoNamesFollowTheWaveformAndUnknownWaveformsAreNone)
{
    LFO lfo(&matrix, &events, 0, nullptr);
    lfo.MapValue(matrix.GetModPointer("LFO 1"));
    EXPECT_EQ(lfo.fParamsNames, (std::vector<std::string>{"Rel Frequency", "Phase Offset", "None"}));
    EXPECT_EQ(lfo.iParamsNames, (std::vector<std::string>{"Waveform", "Free Run", "None"}));

    // The waveform is set by text through the registered function, so the registration under the
    // modulator's name and the parsing of the value are covered as well.
    auto setWave = [&](const char* w) {
        events.callFunc("ISET_LFO 1_0", w);
        lfo.Render();
        lfo.Render(); // names follow the waveform evaluated in the frame before
    };
    setWave("1");
    EXPECT_EQ(lfo.iParamsNames[2], "Direction");
    EXPECT_EQ(lfo.iParamsEnums[2], (std::vector<std::string>{"Fall", "Rise"}));
    setWave("3");
    EXPECT_EQ(lfo.fParamsNames[2], "Duty Cycle");
    EXPECT_EQ(lfo.iParamsEnums[2], (std::vector<std::string>{"Fall", "Rise"})); // labels stay
    setWave("4");
    EXPECT_EQ(lfo.fParamsNames, (std::vector<std::string>{"Rel Rate Change", "None", "Smoothing"}));
    EXPECT_EQ(lfo.iParamsNames[1], "None");

    // The smoothing history is made dirty on purpose. Otherwise the checks below could not tell a
    // reset on the waveform change from values that were never touched.
    lfo.nHist[3] = 0.9f;
    lfo.nHistPtr = 7;
    setWave("6"); // past the labels: held at the last one, None
    EXPECT_EQ(lfo.iParamsLocalConstants[0], 5);
    EXPECT_EQ(lfo.fParamsNames, (std::vector<std::string>{"None", "None", "None"}));
    EXPECT_EQ(lfo.iParamsNames, (std::vector<std::string>{"Waveform", "None", "None"}));
    EXPECT_EQ(lfo.nHistPtr, 0);
    EXPECT_EQ(lfo.nHist[3], 0.5f);
    EXPECT_EQ(lfo.GetValue(), 0.0f);
}

TEST_F(ModulatorTest, LfoRandomWaveformDrawsOncePerCycleAndSmooths)
{
    LFO lfo(&matrix, &events, 0, nullptr);
    float* out = matrix.GetModPointer("LFO 1");
    lfo.MapValue(out);
    lfo.SetIParam(0, 4);
    lfo.fParamsLocalConstants[0] = 1.0f; // rate: ~1.16 frames per cycle
    lfo.fParamsLocalConstants[2] = 0.0f; // no smoothing
    lfo.GenerateLocalParams();

    // The two draws are taken by hand and the generator is seeded again, so the LFO must produce
    // exactly the same pair. Any other use of rand() between the second seeding and the last frame
    // would shift the sequence.
    std::srand(1234);
    const float first = static_cast<float>(std::rand() / 2147483647.0);
    const float second = static_cast<float>(std::rand() / 2147483647.0);
    std::srand(1234);
    std::vector<float> seen;
    for (int f = 0; f < 6; ++f) {
        lfo.Render();
        // A draw is held for the rest of its cycle and can show for more than one frame, so only
        // changes are recorded. With smoothing off each change is a whole new draw.
        if (seen.empty() || seen.back() != *out)
            seen.push_back(*out);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], 0.0f); // nothing drawn before the phase first passes 2 pi
    EXPECT_EQ(seen[1], first);
    EXPECT_EQ(seen[2], second);
    // At well over 5 radians per frame, six frames without a wrap would pass 30, far above this
    // bound of about 11.75.
    EXPECT_LT(lfo.accum, 2 * kPi + 5.37 + 0.1); // the phase wraps when it draws

    // Full smoothing: 1.2 % of the way per frame toward the held draw.
    lfo.fParamsLocalConstants[0] = 0.0f; // slow: the held value stays for thousands of frames
    lfo.fParamsLocalConstants[2] = 1.0f;
    // One frame runs first so that the new rate and smoothing are in force before the step is
    // measured. The target and the old output are then read between two frames.
    lfo.Render();
    const float target = lfo.nSaveValue;
    float before = *out;
    lfo.Render();
    // k is the share of the old output that is kept: 0.1 / 8.1 is 0.0123, so k is about 0.9877 and
    // the rest comes from the held draw.
    const double k = 1.0 - 0.1 / 8.1;
    EXPECT_NEAR(*out, (1 - k) * target + k * before, 1e-6);
    EXPECT_NEAR((*out - before) / (target - before), 0.0123, 0.0005);
}

TEST_F(ModulatorTest, RandomSettingsStayInTheirRanges)
{
    LFO lfo(&matrix, &events, 0, nullptr);
    ENV env(&matrix, &events, 0, nullptr);
    MATH math(&matrix, &events, 0, nullptr);
    // The fixed seed makes a failure among the 300 rounds repeatable.
    std::srand(77);
    for (int n = 0; n < 300; ++n) {
        lfo.Random();
        // Random writes the constants; the local copies checked next only follow once they are
        // generated from them.
        lfo.GenerateLocalParams();
        ASSERT_GE(lfo.local_iParams[0], 0);
        ASSERT_LE(lfo.local_iParams[0], 4); // never None
        EXPECT_LE(lfo.fParamsLocalConstants[0], 0.75f);
        EXPECT_GE(lfo.fParamsLocalConstants[1], 0.25f);
        EXPECT_LE(lfo.fParamsLocalConstants[1], 0.75f);
        EXPECT_LE(lfo.fParamsLocalConstants[2], 0.5f);
        EXPECT_EQ(lfo.iParamsLocalConstants[1], 0); // Free Run is never drawn
        env.Random();
        EXPECT_LE(env.iParamsLocalConstants[0], 1);
        EXPECT_LE(env.iParamsLocalConstants[1], 1);
        for (float c : env.fParamsLocalConstants)
            EXPECT_TRUE(c >= 0.0f && c <= 1.0f);
        math.Random();
        EXPECT_LE(math.iParamsLocalConstants[0], 7);
        EXPECT_LE(math.fParams_curve[0], 3);
        EXPECT_GE(math.fParamsLocalConstants[3], 0.25f);
        EXPECT_LE(math.fParamsLocalConstants[3], 0.75f);
        EXPECT_EQ(math.fParamsLocalConstants[0], 0.0f); // inputs are not drawn
    }
    // A Random LFO draws its next rate from the upper half.
    lfo.SetIParam(0, 4);
    // The waveform has to be evaluated before Random is called, because the range of the next rate
    // depends on the waveform in force before the draw.
    lfo.GenerateLocalParams();
    lfo.Random();
    EXPECT_GE(lfo.fParamsLocalConstants[0], 0.5f);
}

// Each modulator draws its settings from one seeded generator in a fixed order; replaying the
// same seed by hand must give exactly the same settings, so two draws taken in the wrong order
// fail here even when both values stay in their ranges.
TEST_F(ModulatorTest, RandomDrawsComeInTheirOrder)
{
    // With a 31-bit rand() the conversion to float rounds the highest draws up to 2147483648, so
    // the result can be exactly 1.0. Upper limits in these tests are therefore inclusive.
    const auto r01 = [] { return static_cast<float>(std::rand()) / 2147483648.0f; };
    LFO lfo(&matrix, &events, 0, nullptr);
    ENV env(&matrix, &events, 0, nullptr);
    MATH math(&matrix, &events, 0, nullptr);
    for (unsigned seed : {1u, 42u, 977u, 31337u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // The same seed is replayed after a sine and after a Random waveform. Only the rate
        // formula differs: 0 to 0.75 after the sine, 0.5 to 0.75 after Random, whatever waveform
        // is drawn now.
        for (int lastWave : {0, 4}) {
            lfo.SetIParam(0, lastWave);
            lfo.GenerateLocalParams();
            std::srand(seed);
            const int wave = std::rand() % 5;
            const float rate = lastWave == 4 ? r01() * 0.25f + 0.5f : r01() * 0.75f;
            const float phase = r01() * 0.5f + 0.25f;
            const int direction = std::rand() % 2;
            const float third = r01() * 0.5f;
            // Seeding again rewinds the generator, so Random starts from the same number as the
            // hand-made draws above.
            std::srand(seed);
            lfo.Random();
            EXPECT_EQ(lfo.iParamsLocalConstants[0], wave);
            // The floats are compared exactly, so this holds only while scale and shift are
            // computed in the same form on both sides. Rearranged arithmetic could differ in the
            // last bit.
            EXPECT_EQ(lfo.fParamsLocalConstants[0], rate);
            EXPECT_EQ(lfo.fParamsLocalConstants[1], phase);
            EXPECT_EQ(lfo.iParamsLocalConstants[2], direction);
            EXPECT_EQ(lfo.fParamsLocalConstants[2], third);
        }

        std::srand(seed);
        const int type = std::rand() % 2, symmetry = std::rand() % 2;
        // Declarators in one declaration are evaluated from left to right, so these draws have a
        // fixed order. As arguments of one function call their order would be unspecified and the
        // replay could swap them.
        const float rise = r01(), fall = r01(), shape = r01();
        std::srand(seed);
        env.Random();
        EXPECT_EQ(env.iParamsLocalConstants[0], type);
        EXPECT_EQ(env.iParamsLocalConstants[1], symmetry);
        EXPECT_EQ(env.fParamsLocalConstants[0], rise);
        EXPECT_EQ(env.fParamsLocalConstants[1], fall);
        EXPECT_EQ(env.fParamsLocalConstants[2], shape);

        std::srand(seed);
        // The operator is drawn first, then the curves of the two inputs, then offset and slew.
        // The inputs themselves take no draw; one extra rand() for them would shift the offset and
        // the slew.
        const int op = std::rand() % 8, curve1 = std::rand() % 4, curve2 = std::rand() % 4;
        const float offset = r01() * 0.5f + 0.25f, slew = r01() * 0.5f + 0.25f;
        std::srand(seed);
        math.Random();
        EXPECT_EQ(math.iParamsLocalConstants[0], op);
        EXPECT_EQ(math.fParams_curve[0], curve1);
        EXPECT_EQ(math.fParams_curve[1], curve2);
        EXPECT_EQ(math.fParamsLocalConstants[2], offset);
        EXPECT_EQ(math.fParamsLocalConstants[3], slew);
    }
}

TEST_F(ModulatorTest, EnvelopeShapes)
{
    ENV env(&matrix, &events, 0, nullptr);
    // Shape 0.5 is a straight line, and the ends are fifth powers: at the middle of the rise,
    // shape 0 gives 1 - 0.5^5 = 0.96875 and shape 1 gives 0.5^5 = 0.03125. Shape 0.75 lies halfway
    // between line and curve, (0.5 + 0.03125) / 2 = 0.265625. Symmetry 1 swaps the two curves for
    // the fall. Segment 3 holds 1, and segments 0 and 7 give 0.
    struct { float shape; int symmetry; int segment; float p; float expected; } cases[] = {
        {0.5f, 0, 1, 0.3f, 0.3f},       {0.0f, 0, 1, 0.5f, 0.96875f},  {1.0f, 0, 1, 0.5f, 0.03125f},
        {0.75f, 0, 1, 0.5f, 0.265625f}, {0.5f, 0, 2, 0.3f, 0.7f},      {0.0f, 0, 2, 0.5f, 0.03125f},
        {1.0f, 0, 2, 0.5f, 0.96875f},   {0.0f, 1, 2, 0.5f, 0.96875f},  {1.0f, 1, 2, 0.5f, 0.03125f},
        {0.2f, 0, 3, 0.4f, 1.0f},       {0.2f, 0, 0, 0.4f, 0.0f},      {0.2f, 0, 7, 0.4f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " sym " << c.symmetry << " seg " << c.segment);
        env.fParamsLocalConstants[2] = c.shape;
        env.SetIParam(1, c.symmetry);
        env.GenerateLocalParams();
        EXPECT_NEAR(env.CalcValue(c.p, c.segment), c.expected, 1e-6f);
    }
}

TEST_F(ModulatorTest, EnvelopeStages)
{
    ENV env(&matrix, &events, 0, nullptr);
    float* out = matrix.GetModPointer("ENV 1");
    env.MapValue(out);
    env.Render();
    EXPECT_EQ(*out, 0.0f); // idle

    // AD, Rise 1 and Fall 1: 101 frames of rise, 101 of fall, then idle; the gate has no say.
    env.fParamsLocalConstants[0] = 1.0f;
    env.fParamsLocalConstants[1] = 1.0f;
    env.Trigger(1);
    int rise = 0, fall = 0;
    // The loop ends when the envelope is idle again after at least one rise frame; the limit of
    // 400 stops it if the envelope never finishes.
    for (int f = 0; f < 400 && !(env.state == 0 && rise > 0); ++f) {
        (env.state == 1 ? rise : fall)++;
        // The gate is released in the middle of the rise. If the AD type obeyed it, the rise would
        // be shorter than 101 frames.
        if (f == 10)
            env.Trigger(0);
        env.Render();
    }
    EXPECT_EQ(rise, 101);
    EXPECT_EQ(fall, 101);
    env.Render();
    EXPECT_EQ(*out, 0.0f);

    // AR: holds 1 after the rise while the gate is held; the release starts the fall.
    env.SetIParam(0, 1);
    env.fParamsLocalConstants[0] = 0.0f; // 2-frame rise
    env.fParamsLocalConstants[1] = 0.0f;
    env.Trigger(1);
    // Twenty frames are far more than the two-frame rise needs, so reaching state 3 and staying
    // there shows that the held gate keeps the envelope up.
    for (int f = 0; f < 20; ++f)
        env.Render();
    EXPECT_EQ(env.state, 3);
    EXPECT_EQ(*out, 1.0f);
    env.Trigger(0);
    env.Render(); // still 1 this frame, falling from the next
    EXPECT_EQ(env.state, 2);
    for (int f = 0; f < 4; ++f)
        env.Render();
    EXPECT_EQ(env.state, 0);
    // The state can turn idle in a frame that still wrote a value of the fall; the next frame is
    // the one that must write the 0.
    env.Render();
    EXPECT_EQ(*out, 0.0f);

    // A new trigger during any stage restarts the rise from 0.
    env.Trigger(1);
    // One frame moves the envelope off its starting point, so the accumulator checked below can
    // only be 0 if the second trigger restarted it.
    env.Render();
    env.Trigger(1);
    EXPECT_EQ(env.state, 1);
    EXPECT_EQ(env.accum, 0.0f);
}

TEST_F(ModulatorTest, CombinerOperatorsAtTheirEdges)
{
    MATH math(&matrix, &events, 0, nullptr);
    float* out = matrix.GetModPointer("MATH 1");
    math.MapValue(out);
    // Without slew the output reaches its result within one frame, so a case does not depend on
    // the value the case before it left in the slot.
    math.fParamsLocalConstants[3] = 0.0f; // no slew
    // The offset adds (offset - 0.5) * 2 and the sum is clamped to 0..1: 0.2 - 0.7 is -0.5 and
    // ends at 0, but with offset 1 it becomes 0.5. Division by zero ends at the upper limit, while
    // modulo by zero counts as 0, so offset 0.75 alone gives 0.5.
    struct { const char* what; int op; float a, b, offset, expected; } cases[] = {
        {"add", 0, 0.2f, 0.3f, 0.5f, 0.5f},     {"sub clamps", 1, 0.2f, 0.7f, 0.5f, 0.0f},
        {"sub offset 1", 1, 0.2f, 0.7f, 1.0f, 0.5f}, {"mul", 2, 0.5f, 0.5f, 0.5f, 0.25f},
        {"div", 3, 0.2f, 0.8f, 0.5f, 0.25f},    {"div by 0", 3, 0.3f, 0.0f, 0.5f, 1.0f},
        {"mod", 4, 0.7f, 0.3f, 0.5f, 0.1f},     {"mod by 0", 4, 0.7f, 0.0f, 0.5f, 0.0f},
        {"mod by 0 offset", 4, 0.7f, 0.0f, 0.75f, 0.5f}, {"max", 5, 0.2f, 0.6f, 0.5f, 0.6f},
        {"min", 6, 0.2f, 0.6f, 0.5f, 0.2f},     {"avg", 7, 0.2f, 0.6f, 0.5f, 0.4f},
        {"offset 0", 0, 0.9f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        math.SetIParam(0, c.op);
        math.fParamsLocalConstants[0] = c.a;
        math.fParamsLocalConstants[1] = c.b;
        math.fParamsLocalConstants[2] = c.offset;
        math.Render();
        EXPECT_NEAR(*out, c.expected, 1e-6f);
    }
    // An operator written in place past the list contributes nothing but the offset.
    math.iParamsLocalConstants[0] = 12;
    math.fParamsLocalConstants[2] = 0.8f;
    math.Render();
    // Only the offset is left: (0.8 - 0.5) * 2 = 0.6.
    EXPECT_NEAR(*out, 0.6f, 1e-6f);

    // Slew 0.5: 9 % of the way per frame.
    *out = 0.0f;
    math.SetIParam(0, 0);
    math.fParamsLocalConstants[0] = 1.0f;
    math.fParamsLocalConstants[2] = 0.5f;
    math.fParamsLocalConstants[3] = 0.5f;
    math.Render();
    EXPECT_NEAR(*out, 0.1f / 1.1f, 1e-6f);

    // Unbound, a combiner leaves every slot alone.
    MATH loose(&matrix, &events, 1, nullptr);
    loose.Render();
    EXPECT_EQ(*matrix.GetModPointer("MATH 2"), 0.5f);
}

TEST(HysteresisFilter, HoldsUntilTheInputLeavesTheDeadBand)
{
    Hysteresis lines(1, 1, 0.75f);
    // One filter takes the steps in order, so an expected value depends on the step before it.
    // From 2, an input of 1.3 is 0.7 away and holds, while 1.2 is 0.8 away and moves to 1. A new
    // value is cut towards zero and not rounded: 2.9 gives 2 and -0.9 gives 0. Converting 1e30 or
    // NaN to int is undefined in C++, so both must leave the held value alone.
    struct { float y; int expected; } steps[] = {
        {1.7f, 1}, {1.8f, 1}, {1.76f, 1}, {2.9f, 2}, {1.3f, 2}, {2.75f, 2}, {1.2f, 1}, {0.0f, 0}, {-0.9f, 0},
        {1e30f, 0}, {std::nanf(""), 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.y);
        EXPECT_EQ(lines.NewValue(s.y), s.expected);
    }
    // The first argument scales the input before the comparison, so 2.9 / 240 behaves like 2.9
    // above and an input of 1.0 reaches the last step, 240.
    Hysteresis points(240, 1, 0.75f);
    EXPECT_EQ(points.NewValue(2.9f / 240.0f), 2);
    EXPECT_EQ(points.NewValue(1.0f), 240);
}

// ------------------------------------------------------------------ the modulator set

class ModSetTest : public ::testing::Test {
protected:
    TempDir dir;
    std::map<std::string, std::string> files;
    WarningCapture capture;
    // Members are destroyed in reverse order. The set holds plain pointers to the registry and the
    // matrix, so it has to stay declared after both.
    std::unique_ptr<EventSystem> events;
    std::unique_ptr<ModMatrix> matrix;
    std::unique_ptr<MODSet> mods;

    void SetUp() override
    {
        // Only the defaults file is put in place. The two user files get a path but do not exist
        // until a test or a save writes them, and a start without them must give no warning.
        files["default_mod_modulators"] = dir.Sub("base/config/default_mod_modulators.xml");
        files["user_mod_modulators"] = dir.Sub("sdcard/config/user_mod_modulators.xml");
        files["user_mod_overrides"] = dir.Sub("sdcard/config/user_mod_overrides.xml");
        std::filesystem::create_directories(dir.Sub("base/config"));
        std::filesystem::create_directories(dir.Sub("sdcard/config"));
        // The tests run on a copy of the bundled defaults. Numbers expected further down, such as
        // the 0.45 rate of LFO 1, come from that file and have to change together with it.
        std::filesystem::copy_file(std::string(LUMAGEN_BUNDLED_BASE) + "/config/default_mod_modulators.xml",
                                   files["default_mod_modulators"]);
    }
    ConfigPathLookup Lookup()
    {
        // The function reads the map through this at the time of the call, so a test can redirect
        // or erase a path before Start. It must not outlive the fixture. An unknown name is
        // answered with a marker text, not with an empty string.
        return [this](const std::string& name) {
            auto it = files.find(name);
            return it == files.end() ? std::string("Config File Not Found in XML") : it->second;
        };
    }
    // A fresh program start: new registry, matrix and modulator set over the same files.
    void Start()
    {
        // The old set goes first, while the registry and matrix it points to still exist.
        // Assigning a new registry before this would leave the set's destructor with a freed one.
        mods.reset();
        events = std::make_unique<EventSystem>();
        matrix = std::make_unique<ModMatrix>();
        mods = std::make_unique<MODSet>(Lookup(), matrix.get(), events.get(), 8, 4, 4);
        mods->BindOutputs(matrix.get());
    }
    void WriteUser(const std::string& key, const std::string& content)
    {
        // Opening truncates the file, and the temporary stream is flushed and closed at the end of
        // the statement, so a Start right after sees the whole content.
        std::ofstream(files[key]) << content;
    }
    int CountMods(const std::string& path, std::vector<std::string>* names = nullptr)
    {
        XMLParser x;
        // A file that cannot be loaded gives -1, which keeps it apart from a valid file without
        // any mod element.
        if (!x.LoadFile(path))
            return -1;
        int n = 0;
        // Names are appended in file order and the vector is not cleared, so callers pass an empty
        // one.
        for (pugi::xml_node m = x.doc.child("mod"); m; m = m.next_sibling("mod"), ++n)
            if (names)
                names->push_back(m.attribute("name").value());
        return n;
    }
};

TEST_F(ModSetTest, BundledDefaultsApplyAtStart)
{
    Start();
    EXPECT_TRUE(mods->startError.empty());
    EXPECT_TRUE(capture.warnings.empty());
    ASSERT_EQ(mods->GetMODNames().size(), 16u);
    EXPECT_EQ(mods->GetMODNames()[8], "ENV 1");
    EXPECT_FLOAT_EQ(mods->GetLFO(0)->fParamsLocalConstants[0], 0.45f);
    EXPECT_EQ(mods->GetLFO(2)->iParamsLocalConstants[0], 1);
    EXPECT_EQ(mods->GetLFO(5)->iParamsLocalConstants[1], 1);
    EXPECT_EQ(mods->GetMATH(0)->fParamsLocalConstants[0], 0.0f);

    // Each modulator writes its own slot from the first frame on.
    mods->Render();
    EXPECT_FLOAT_EQ(*matrix->GetModPointer("LFO 1"), 0.5f);
    EXPECT_EQ(*matrix->GetModPointer("ENV 1"), 0.0f);
    mods->Render();
    EXPECT_GT(*matrix->GetModPointer("LFO 1"), 0.5f);
    EXPECT_EQ(mods->GetTable().size(), 104u);
}

TEST_F(ModSetTest, UserDefaultsOverrideOnlyWhatTheyName)
{
    // Each line after the first carries one fault: LFO 99 is no source, the second f element has
    // no index, and there is no LFO 12. The file itself is well formed, so the valid entries must
    // still be applied.
    WriteUser("user_mod_modulators",
              "<mod name=\"LFO 1\"><f i=\"0\" c=\"0.2\" /></mod>\n"
              "<mod name=\"LFO 2\"><f i=\"1\" m=\"LFO 99\" /><f c=\"0.9\" /></mod>\n"
              "<mod name=\"LFO 12\"><f i=\"0\" c=\"0.1\" /></mod>\n");
    Start();
    LFO* l1 = mods->GetLFO(0);
    EXPECT_FLOAT_EQ(l1->fParamsLocalConstants[0], 0.2f);
    EXPECT_FLOAT_EQ(l1->fParamsLocalConstants[1], 0.5f);
    EXPECT_EQ(l1->iParamsLocalConstants[2], 1); // from the installation's file
    LFO* l2 = mods->GetLFO(1);
    EXPECT_FLOAT_EQ(l2->fParamsLocalConstants[0], 0.4f); // an f without i names no setter
    // A parameter without a source has a null pointer together with the name None; a refused
    // source must leave both in that state.
    EXPECT_EQ(l2->fParams[1], nullptr);
    EXPECT_EQ(l2->fParamsModNames[1], "None");
    // The unknown source and the unknown modulator are reported; the start goes on.
    ASSERT_EQ(capture.warnings.size(), 2u);
    EXPECT_TRUE(mods->startError.empty());
}

TEST_F(ModSetTest, UserFileReplacedByAFolderIsWarnedAbout)
{
    // A folder at the file's path exists but cannot be read as a file, so it must not be treated
    // like a missing user file, which is silent.
    for (const char* key : {"user_mod_modulators", "user_mod_overrides"}) {
        std::filesystem::remove_all(files[key]);
        std::filesystem::create_directory(files[key]);
        capture.warnings.clear();
        Start();
        bool warned = false;
        // The warnings are searched, not counted, because only this pair of text and path matters
        // here and other warnings are allowed.
        for (const auto& w : capture.warnings)
            warned = warned || (w.size() == 2 && w[0] == "Couldn't read" && w[1] == files[key]);
        EXPECT_TRUE(warned) << key;
        // The folder is removed so that the next round fails on its own key only.
        std::filesystem::remove_all(files[key]);
    }
}

TEST_F(ModSetTest, UnreadableDefaultsStopTheStart)
{
    files["default_mod_modulators"] = dir.Sub("base/config/missing.xml");
    Start();
    EXPECT_NE(mods->startError.find("Couldn't parse defaults for mods!"), std::string::npos);
    EventSystem ev;
    ModMatrix m;
    std::string error;
    // The constructor leaves its error text in the object, whereas CreateModSet hands back no set
    // at all and passes the text out through its last argument. It gets a registry and a matrix of
    // its own, apart from those of the failed set above.
    EXPECT_EQ(CreateModSet(Lookup(), &m, &ev, error), nullptr);
    EXPECT_NE(error.find("Couldn't parse defaults for mods"), std::string::npos) << error;
}

TEST_F(ModSetTest, CaptureSaveAndReloadGiveTheSameValues)
{
    Start();
    LFO* l1 = mods->GetLFO(0);
    l1->fParamsLocalConstants[0] = 0.0078125f;
    // 1/3 has no exact float, so it comes back equal only if the file carries enough digits; up to
    // nine significant digits are needed to restore a float. The 0.0078125 above is 1/128, exact
    // and short, which lets its text be compared literally.
    l1->fParamsLocalConstants[1] = 1.0f / 3.0f;
    l1->fParams_max[2] = 0.123456789f;
    l1->fParams_curve[2] = 2;
    l1->SetIParam(0, 3);
    mods->GetMATH(0)->SetFModMap(1, "LFO 2");
    mods->GetENV(2)->SetIParam(0, 1);
    mods->CaptureAllModset();

    std::vector<std::string> names;
    EXPECT_EQ(CountMods(files["user_mod_modulators"], &names), 16);
    EXPECT_EQ(names, mods->GetMODNames());
    EXPECT_EQ(mods->SetEntry("default", "LFO 1", "FSET_LFO 1_0"), "0.0078125");
    EXPECT_EQ(mods->SetEntry("default", "MATH 1", "FMODSET_MATH 1_1"), "LFO 2");

    // Capturing one again keeps one element per modulator.
    mods->CaptureCurrentModSet(l1);
    EXPECT_EQ(CountMods(files["user_mod_modulators"]), 16);

    Start();
    // The restart destroyed the old modulators, so the pointer must be fetched again before it is
    // used.
    l1 = mods->GetLFO(0);
    EXPECT_EQ(l1->fParamsLocalConstants[0], 0.0078125f);
    EXPECT_EQ(l1->fParamsLocalConstants[1], 1.0f / 3.0f);
    EXPECT_EQ(l1->fParams_max[2], 0.123456789f);
    EXPECT_EQ(l1->fParams_curve[2], 2);
    EXPECT_EQ(l1->iParamsLocalConstants[0], 3);
    // The file stores the source by name, so the pointer must lead into the matrix of this start
    // and not the previous one.
    EXPECT_EQ(mods->GetMATH(0)->fParams[1], matrix->GetModPointer("LFO 2"));
    EXPECT_EQ(mods->GetENV(2)->iParamsLocalConstants[0], 1);
    EXPECT_EQ(mods->SetEntry("default", "LFO 1", "FSET_LFO 1_0"), "0.0078125");
    EXPECT_TRUE(capture.warnings.empty());
}

TEST_F(ModSetTest, BrokenUserFileIsReportedAndKeptAsideOnSave)
{
    // The closing mod tag is missing. The 0.2 can be read before the error is reached, and it must
    // still not be applied.
    WriteUser("user_mod_modulators", "<mod name=\"LFO 1\"><f i=\"0\" c=\"0.2\" />");
    Start();
    EXPECT_FLOAT_EQ(mods->GetLFO(0)->fParamsLocalConstants[0], 0.45f); // nothing half-applied
    EXPECT_EQ(capture.warnings.size(), 1u);

    // Saving over the damaged file starts a new one that holds just this modulator, and the user's
    // text is kept beside it under the .broken name.
    mods->CaptureCurrentModSet(mods->GetENV(0));
    EXPECT_EQ(CountMods(files["user_mod_modulators"]), 1);
    EXPECT_TRUE(std::filesystem::exists(files["user_mod_modulators"] + ".broken"));
}

// A configuration the file reference does not list answers a marker text, not a path: the
// saves report it and write no file of that name into the working folder.
TEST_F(ModSetTest, SavesRefuseAConfigurationWithoutPath)
{
    files.erase("user_mod_modulators");
    files.erase("user_mod_overrides");
    Start();
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::create_directories(dir.Sub("cwd"));
    // Used as a path, the marker text would be relative and land in the working folder. Moving
    // into the temporary folder keeps such a stray file out of the real one and makes it easy to
    // find.
    std::filesystem::current_path(dir.Sub("cwd"));
    mods->SaveOverride(mods->GetLFO(0));
    mods->CaptureCurrentModSet(mods->GetENV(0));
    mods->CaptureAllModset();
    // The check uses a relative name too, so it must run before the old working folder is
    // restored. The restore in turn comes before the assertions, because the working folder
    // belongs to the whole process and a failed ASSERT would return early.
    const bool stray = std::filesystem::exists("Config File Not Found in XML");
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(stray);
    ASSERT_EQ(capture.warnings.size(), 3u);
    EXPECT_EQ(capture.warnings[0][0], "Couldn't save");
    // The sets in memory still follow the edits.
    EXPECT_EQ(mods->OverrideSetExists(mods->GetLFO(0)), 1);
}

// Commands that arrive after the modulator set is gone (shutdown, or a second start in the
// same process) find nothing to call instead of freed modulators.
TEST_F(ModSetTest, RegistrationsEndWithTheSet)
{
    Start();
    // Only the set is destroyed; the registry lives on. A registration left behind would still
    // point at a freed modulator when the commands below run.
    mods.reset();
    events->RunCommand("LFO_Reset 0");
    events->RunCommand("ENV_Trigger_1 1");
    events->callFunc("FSET_LFO 1_0", "0.3");
    events->callFunc("ISET_MATH 4_0", "2");
    events->callFunc("FMODSET_ENV 2_1", "LFO 1");
    EXPECT_TRUE(capture.warnings.empty());

    // A new set on the same registry takes the names over.
    mods = std::make_unique<MODSet>(Lookup(), matrix.get(), events.get(), 8, 4, 4);
    events->callFunc("FSET_LFO 1_0", "0.3");
    EXPECT_FLOAT_EQ(mods->GetLFO(0)->fParamsLocalConstants[0], 0.3f);
    events->RunCommand("ENV_Trigger_1 1");
    EXPECT_EQ(mods->GetENV(0)->state, 1);
}

TEST_F(ModSetTest, OverridesSwitchAndSave)
{
    Start();
    int changed = 0;
    // The callback is set on this one set. The restart further down creates another set without
    // it, so nothing is counted from there on.
    mods->onOverrideChanged = [&] { ++changed; };
    Mod* l3 = mods->GetMOD("LFO 3");
    ASSERT_NE(l3, nullptr);
    EXPECT_EQ(l3->iParamsLocalConstants[0], 1); // Ramp from the defaults
    l3->fParams_min[0] = 0.1f;

    // First switch-on since start: the settings it had when it was created.
    l3->globalOverride = 1;
    l3->LoadModulationSet();
    EXPECT_EQ(l3->iParamsLocalConstants[0], 0);
    EXPECT_FLOAT_EQ(l3->fParamsLocalConstants[0], 0.5f);
    EXPECT_FLOAT_EQ(l3->fParams_min[0], 0.1f); // min is not part of the override

    // Edits while on count once; off brings the defaults back, on again the edit.
    l3->fParamsLocalConstants[0] = 0.9f;
    l3->checkOverrideModChanged();
    // The second call finds the same values as the first and must not report again; an edit is
    // noticed by comparing with what was seen last.
    l3->checkOverrideModChanged();
    EXPECT_EQ(changed, 1);
    l3->globalOverride = 0;
    // Switching off restores the defaults, 0.35 for this rate, while the edited 0.9 stays in the
    // override set for the next switch-on.
    l3->LoadModulationSet();
    EXPECT_FLOAT_EQ(l3->fParamsLocalConstants[0], 0.35f);
    l3->checkOverrideModChanged(); // not active: nothing
    EXPECT_EQ(changed, 1);
    l3->globalOverride = 1;
    mods->LoadOverride(l3);
    EXPECT_FLOAT_EQ(l3->fParamsLocalConstants[0], 0.9f);

    mods->SaveOverride(l3);
    l3->fParamsLocalConstants[0] = 0.7f;
    // Saving again with another value must replace the element for LFO 3: the count stays 1, and
    // the restart below finds 0.7 and not 0.9.
    mods->SaveOverride(l3);
    std::vector<std::string> names;
    EXPECT_EQ(CountMods(files["user_mod_overrides"], &names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"LFO 3"});

    // The saved override is there after a restart.
    Start();
    l3 = mods->GetMOD("LFO 3");
    // After the start the override is loaded but not active, so the default still applies until
    // globalOverride is set and the set is loaded.
    EXPECT_FLOAT_EQ(l3->fParamsLocalConstants[0], 0.35f);
    EXPECT_EQ(mods->OverrideSetExists(l3), 1);
    l3->globalOverride = 1;
    l3->LoadModulationSet();
    EXPECT_FLOAT_EQ(l3->fParamsLocalConstants[0], 0.7f);
}

TEST_F(ModSetTest, NamesAndLookups)
{
    Start();
    // Names count from 1 and the getters from 0, so LFO 8 is GetLFO(7). LFO 0, LFO 9 and MATH -1
    // must not turn into an index outside the set.
    struct { const char* name; Mod* expected; } cases[] = {
        {"ENV 3", mods->GetENV(2)}, {"LFO 8", mods->GetLFO(7)}, {"MATH 1", mods->GetMATH(0)},
        {"MATH 4", mods->GetMATH(3)},
        // The kind word anywhere in the name, the number after the first blank.
        {"ENV 01", mods->GetENV(0)}, {"XLFO 2", mods->GetLFO(1)}, {"LFO 1 ", mods->GetLFO(0)},
        {"LFO", nullptr},           {"LFO 9", nullptr},         {"LFO 0", nullptr},
        {"ENV 5", nullptr},         {"MATH 5", nullptr},        {"LFO x", nullptr},
        {"MATH -1", nullptr},       {"CV 1", nullptr},          {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mods->GetMOD(c.name), c.expected);
    }
    EXPECT_EQ(mods->GetLFO(8), nullptr);
    EXPECT_EQ(mods->GetENV(-1), nullptr);

    // LFO resets are one command with an index counted from 0 as its argument, whereas each
    // envelope has its own command, counted from 1.
    std::vector<std::string> resets;
    for (int i = 0; i < 8; ++i)
        resets.push_back("LFO_Reset " + std::to_string(i));
    EXPECT_EQ(events->FuncOrderOf("ACTIONS", "LFO"), resets);
    EXPECT_EQ(events->FuncOrderOf("STATES", "ENVELOPE"),
              (std::vector<std::string>{"ENV_Trigger_1", "ENV_Trigger_2", "ENV_Trigger_3", "ENV_Trigger_4"}));
}

TEST_F(ModSetTest, ResetAndGateCommands)
{
    Start();
    // The phases have to leave 0 first, otherwise a reset could not be told from no reset.
    for (int f = 0; f < 10; ++f)
        mods->Render();
    events->RunCommand("LFO_Reset 3");
    EXPECT_EQ(mods->GetLFO(3)->accum, 0.0);
    EXPECT_GT(mods->GetLFO(2)->accum, 0.0);
    const double before = mods->GetLFO(7)->accum;
    // Index 8 is one past the last LFO and x is no number; neither may fall back to LFO 8, whose
    // phase is compared here.
    events->RunCommand("LFO_Reset 8");
    events->RunCommand("LFO_Reset x");
    EXPECT_EQ(mods->GetLFO(7)->accum, before);

    // Preset loads restart the LFOs that do not run free (LFO 6 to 8 do in the defaults).
    mods->ResetNonfreeLFOs();
    EXPECT_EQ(mods->GetLFO(0)->accum, 0.0);
    EXPECT_EQ(mods->GetLFO(7)->accum, before);

    ENV* e2 = mods->GetENV(1);
    events->RunCommand("ENV_Trigger_2 1");
    EXPECT_EQ(e2->state, 1);
    EXPECT_EQ(e2->gate, 1);
    mods->Render();
    // Closing the gate during the rise changes only the gate: the stage stays 1 and the
    // accumulator keeps its progress instead of starting over.
    events->RunCommand("ENV_Trigger_2 0");
    EXPECT_EQ(e2->state, 1);
    EXPECT_EQ(e2->gate, 0);
    EXPECT_GT(e2->accum, 0.0f);
}

TEST_F(ModSetTest, PresetFormHoldsEveryModulator)
{
    Start();
    XMLParser doc;
    mods->WriteXMLSettings(doc.doc);
    pugi::xml_node m = doc.doc.child("mods");
    ASSERT_TRUE(m);
    EXPECT_EQ(XMLParser::ChildrenSize(m, "mod"), 16);
    pugi::xml_node math4 = m.last_child();
    EXPECT_STREQ(math4.attribute("name").value(), "MATH 4");
    EXPECT_EQ(XMLParser::ChildrenSize(math4, "f"), 4);
    EXPECT_EQ(XMLParser::ChildrenSize(math4, "i"), 1);
    std::string attrs;
    // The attributes are joined in document order, each followed by a blank, so the comparison
    // fails on a renamed, missing or reordered attribute.
    for (pugi::xml_attribute a = math4.child("f").first_attribute(); a; a = a.next_attribute())
        attrs += std::string(a.name()) + " ";
    EXPECT_EQ(attrs, "i c mx m fmap ");
}

// A parameter whose source is set to "LFO 1" by name follows the LFO frame by frame with the
// LFO's period (rate 0.5: about 180 frames per cycle).
TEST_F(ModSetTest, LfoAssignedByNameMovesAParameterWithItsPeriod)
{
    Start();
    Parameters owner(matrix.get());
    // The registry must be set before the parameters are initialised, because that is what makes
    // FMODSET_OWNER_0 callable on the line after next.
    owner.E = events.get();
    owner.InitFParams(1, "OWNER");
    events->callFunc("FMODSET_OWNER_0", "LFO 1");
    events->callFunc("FSET_LFO 1_0", "0.5");
    ASSERT_EQ(owner.fParams[0], matrix->GetModPointer("LFO 1"));

    std::vector<int> upCrossings;
    float last = -1.0f;
    for (int f = 0; f < 700; ++f) {
        // The modulators render before the owner evaluates, so the parameter sees the LFO value of
        // the same frame.
        mods->Render();
        owner.GenerateLocalParams();
        float v = owner.local_fParams[0];
        if (f > 0) {
            EXPECT_NE(v, last) << "frame " << f;
            // A sine passes 0.5 upwards once per cycle, so the distance between two crossings is
            // the period. The first frame is left out because last still holds its -1 marker then.
            if (last < 0.5f && v >= 0.5f)
                upCrossings.push_back(f);
        }
        last = v;
    }
    ASSERT_GE(upCrossings.size(), 3u);
    for (size_t i = 1; i < upCrossings.size(); ++i)
        EXPECT_NEAR(upCrossings[i] - upCrossings[i - 1], 180, 1);
}

// The menu edits and randomises modulators on the display thread while the main loop renders;
// afterwards each edit the menu makes must reach the rendering thread's next evaluation.
TEST_F(ModSetTest, MenuEditsWhileRendering)
{
    Start();
    MATH* probe = mods->GetMATH(0);
    // The start value -1 is far from the values awaited below, so a rendering thread that never
    // evaluated anything cannot pass.
    std::atomic<float> seen{-1.0f};
    std::atomic<bool> stop{false};
    std::thread mainLoop([&] {
        while (!stop) {
            mods->Render();
            // The evaluated value is read under the parameter mutex, since the display thread
            // edits the same modulator. The lock ends with each round, which lets the edits in
            // between frames.
            std::lock_guard<std::recursive_mutex> lock(probe->paramsMtx);
            seen = probe->local_fParams[2];
        }
    });
    for (int n = 0; n < 200; ++n) {
        // The index walks through all 16 modulators, so LFOs, envelopes and combiners are edited
        // while they render.
        Mod* m = mods->GetMOD(mods->GetMODNames()[n % 16]);
        events->callFunc("FSET_" + m->name + "_0", "0.3");
        events->callFunc("FMODSET_" + m->name + "_1", n % 2 ? "LFO 2" : "None");
        mods->GetLFO(n % 8)->Random();
        mods->GetENV(n % 4)->Trigger(n % 2);
        m->globalOverride = n % 2;
        m->LoadModulationSet();
    }
    // The source is detached first so that the parameter follows the constant alone; with a source
    // attached the evaluated value need not equal the number set.
    events->callFunc("FMODSET_MATH 1_2", "None");
    for (float v : {0.2f, 0.45f, 0.7f, 0.95f}) {
        events->callFunc("FSET_MATH 1_2", std::to_string(v));
        // The wait polls until the value arrives and does not rely on a fixed pause. to_string
        // writes six decimals, which is enough for these values within the 1e-6 tolerance.
        WaitForOwnThreads([&] { return std::fabs(seen.load() - v) <= 1e-6f; }, std::chrono::microseconds(50));
        EXPECT_NEAR(seen.load(), v, 1e-6f) << "the rendering thread never evaluated the menu's edit";
    }
    stop = true;
    // The thread uses the set and this function's locals, so it must have ended before they go
    // away and before the captured warnings are read.
    mainLoop.join();
    EXPECT_TRUE(capture.warnings.empty());
}

} // namespace
