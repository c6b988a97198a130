// Parameter tables: per-frame evaluation (modes, joystick offset, clamp, curves, range), the
// named setters, int settings with labels, names, and the joystick deflection mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/EventSystem.h"
#include "modulation/ModMatrix.h"
#include "modulation/Parameters.h"
#include "support/ModWarnings.h"

namespace {

// Checks a parameter table wired to a real event system and modulation matrix. Settings arrive as
// named calls such as FSET_TST_0 or as direct writes to the table's arrays; GenerateLocalParams
// then turns them into the values of one frame, which the tests read from local_fParams and
// local_iParams. Sources and joystick axes are pointers to cells of the matrix, so a test changes
// an input by writing through the pointer and evaluating again. The joystick deflection mapping is
// a plain function and is tested apart, without the table.
class ParametersTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so p goes before the event system and the matrix it
    // points to. Keep p declared after both.
    EventSystem events;
    ModMatrix matrix;
    Parameters p{&matrix};
    WarningCapture capture;

    void SetUp() override
    {
        // E has to be set before InitFParams, because the named setters of the three parameters
        // are registered with it there.
        p.E = &events;
        p.InitFParams(3, "TST");
        p.joystick_x = matrix.GetModPointer("X JSTICK");
        p.joystick_y = matrix.GetModPointer("Y JSTICK");
    }
    // Recomputes the whole table, then returns one entry, so a change made just before the call is
    // already in the result.
    float Eval(int i = 0)
    {
        p.GenerateLocalParams();
        return p.local_fParams[i];
    }
};

// One row of the evaluation table. Mode 0 takes the source if there is one, else the constant; 1
// the constant; 2 and 3 add or subtract the source; 4 the source alone. joyMap 1 adds the X axis,
// 2 the Y axis, 0 neither. mn may be greater than mx, which reverses the output.
struct EvalCase {
    const char* what;
    int mode;
    float constant;
    const char* source;  // nullptr: no source
    float sourceValue;
    int joyMap;
    float joyX, joyY;
    int curve;
    float mn, mx;
    float expected;
};

// The order of steps matters: mode, joystick offset, clamp to 0..1, curve, range. In the joystick
// X row 0.8 + 0.5 = 1.3 clamps to 1, curve 2 turns that into 0, and the range 0.1..0.9 gives 0.1.
// In the row that scales after the curve, 0.25 inverts to 0.75 and 2 + 0.75 * 2 = 3.5. A NaN
// joystick makes the whole sum 0, not just the offset, so 0.3 does not survive.
TEST_F(ParametersTest, EvaluationFollowsModeJoystickClampCurveAndRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const EvalCase cases[] = {
        {"auto without source is the constant", 0, 0.3f, nullptr, 0, 0, 0, 0, 0, 0, 1, 0.3f},
        {"auto with source is the source", 0, 0.3f, "LFO 3", 0.8f, 0, 0, 0, 0, 0, 1, 0.8f},
        {"def ignores the source", 1, 0.3f, "LFO 3", 0.8f, 0, 0, 0, 0, 0, 1, 0.3f},
        {"def+mod adds", 2, 0.3f, "LFO 3", 0.25f, 0, 0, 0, 0, 0, 1, 0.55f},
        {"def+mod without source", 2, 0.3f, nullptr, 0, 0, 0, 0, 0, 0, 1, 0.3f},
        {"def-mod subtracts and clamps at 0", 3, 0.3f, "LFO 3", 0.8f, 0, 0, 0, 0, 0, 1, 0.0f},
        {"mod without source gives the min", 4, 0.3f, nullptr, 0, 0, 0, 0, 0, 0.2f, 0.9f, 0.2f},
        {"mod with source", 4, 0.3f, "CV 3", 0.6f, 0, 0, 0, 0, 0, 1, 0.6f},
        {"undefined mode uses the constant", 9, 0.4f, "LFO 3", 0.9f, 0, 0, 0, 0, 0, 1, 0.4f},
        {"joystick X before clamp, then curve 2", 1, 0.8f, nullptr, 0, 1, 0.5f, -1, 2, 0.1f, 0.9f, 0.1f},
        {"joystick map 2 reads Y", 1, 0.5f, nullptr, 0, 2, 0.9f, -0.25f, 0, 0, 1, 0.25f},
        {"curve 1 inverts", 1, 0.2f, nullptr, 0, 0, 0, 0, 1, 0, 1, 0.8f},
        {"curve 2 peaks in the middle", 1, 0.5f, nullptr, 0, 0, 0, 0, 2, 0, 1, 1.0f},
        {"curve 2 at the ends", 1, 1.0f, nullptr, 0, 0, 0, 0, 2, 0, 1, 0.0f},
        {"curve 3 dips in the middle", 1, 0.5f, nullptr, 0, 0, 0, 0, 3, 0, 1, 0.0f},
        {"curve 3 at 0", 1, 0.0f, nullptr, 0, 0, 0, 0, 3, 0, 1, 1.0f},
        {"curve 4 behaves as 0", 1, 0.3f, nullptr, 0, 0, 0, 0, 4, 0, 1, 0.3f},
        {"constant above 1 clamps", 1, 1.7f, nullptr, 0, 0, 0, 0, 0, 0, 1, 1.0f},
        {"reversed range gives 1 - v", 1, 0.25f, nullptr, 0, 0, 0, 0, 0, 1, 0, 0.75f},
        {"range scales after the curve", 1, 0.25f, nullptr, 0, 0, 0, 0, 1, 2, 4, 3.5f},
        {"a NaN source counts as 0", 0, 0.3f, "CV 4", nan, 0, 0, 0, 0, 0.5f, 1, 0.5f},
        {"a NaN joystick counts as 0", 1, 0.3f, nullptr, 0, 1, nan, 0, 0, 0, 1, 0.0f},
    };
    // All rows run on the same parameter 0, so each pass sets every input the evaluation reads; a
    // field left out would carry over from the row before.
    for (const EvalCase& c : cases) {
        SCOPED_TRACE(c.what);
        p.fParams_mode[0] = c.mode;
        p.fParamsLocalConstants[0] = c.constant;
        p.fParams[0] = c.source ? matrix.GetModPointer(c.source) : nullptr;
        // Writes straight into the matrix cell that the source name stands for, so it may only
        // happen when the pointer was set.
        if (c.source)
            *p.fParams[0] = c.sourceValue;
        p.fParamsJoystickMap[0] = c.joyMap;
        *p.joystick_x = c.joyX;
        *p.joystick_y = c.joyY;
        p.fParams_curve[0] = c.curve;
        p.fParams_min[0] = c.mn;
        p.fParams_max[0] = c.mx;
        EXPECT_NEAR(Eval(), c.expected, 1e-6f);
    }
}

TEST_F(ParametersTest, JoystickMappingWithoutBoundCellsAddsNothing)
{
    // Both axes lose their cells while the parameters still map to them; evaluation has to skip
    // the offset rather than follow a null pointer.
    p.joystick_x = p.joystick_y = nullptr;
    p.fParamsJoystickMap[0] = 1;
    p.fParamsJoystickMap[1] = 2;
    p.fParamsLocalConstants[0] = 0.4f;
    p.fParamsLocalConstants[1] = 0.6f;
    p.GenerateLocalParams();
    EXPECT_FLOAT_EQ(p.local_fParams[0], 0.4f);
    EXPECT_FLOAT_EQ(p.local_fParams[1], 0.6f);
}

TEST_F(ParametersTest, SettersReadTheLeadingNumberAndIgnoreTheRest)
{
    events.callFunc("FSET_TST_0", "0.25x");
    events.callFunc("FMIN_TST_0", "  0.1");
    events.callFunc("FMAX_TST_0", "0.9");
    // Integer settings drop the fraction: 4.9 becomes mode 4 and 3.7 becomes curve 3, without
    // rounding up.
    events.callFunc("FMODE_TST_0", "4.9");
    events.callFunc("FCURVE_TST_0", "3.7");
    events.callFunc("JSET_TST_0", "2");
    EXPECT_FLOAT_EQ(p.fParamsLocalConstants[0], 0.25f);
    EXPECT_FLOAT_EQ(p.fParams_min[0], 0.1f);
    EXPECT_FLOAT_EQ(p.fParams_max[0], 0.9f);
    EXPECT_EQ(p.fParams_mode[0], 4);
    EXPECT_EQ(p.fParams_curve[0], 3);
    EXPECT_EQ(p.fParamsJoystickMap[0], 2);

    // Texts without a number, or with one that is not finite or out of range, change nothing.
    for (const char* bad : {"", "abc", "nan", "inf", "1e40"}) {
        SCOPED_TRACE(bad);
        events.callFunc("FSET_TST_0", bad);
        events.callFunc("FMODE_TST_0", bad);
        EXPECT_FLOAT_EQ(p.fParamsLocalConstants[0], 0.25f);
        EXPECT_EQ(p.fParams_mode[0], 4);
    }
    // This fits a float but not an int, so the integer setter has to check the range before
    // converting and keeps curve 3.
    events.callFunc("FCURVE_TST_0", "99999999999999");
    EXPECT_EQ(p.fParams_curve[0], 3);
    // A number too small for a float is still a number: it reads as (nearly) 0.
    events.callFunc("FSET_TST_1", "1e-50");
    EXPECT_EQ(p.fParamsLocalConstants[1], 0.0f);
    // 1e-40 lies below the smallest normal float but can still be held as a subnormal, so the
    // result is tiny yet above 0.
    events.callFunc("FMIN_TST_1", "1e-40 ");
    EXPECT_GT(p.fParams_min[1], 0.0f);
    EXPECT_LT(p.fParams_min[1], 1e-30f);

    // A command string with one blank reaches the same setter.
    events.RunCommand("FSET_TST_2 0.75");
    EXPECT_FLOAT_EQ(p.fParamsLocalConstants[2], 0.75f);
    // Only indexes below the count are registered.
    EXPECT_TRUE(events.HasFunc1Arg("JSET_TST_2"));
    EXPECT_FALSE(events.HasFunc1Arg("FSET_TST_3"));
    EXPECT_EQ(events.LongNameCmdToASType("FMODSET_TST_1", 0), "MODMAPPING");
}

TEST_F(ParametersTest, ModSourceSetterAssignsClearsAndRefusesUnknownNames)
{
    events.callFunc("FMODSET_TST_1", "LFO 3");
    EXPECT_EQ(p.fParams[1], matrix.GetModPointer("LFO 3"));
    EXPECT_EQ(p.fParamsModNames[1], "LFO 3");
    *matrix.GetModPointer("LFO 3") = 0.125f;
    // The mode is still the initial 0, so the assigned source replaces the constant.
    EXPECT_FLOAT_EQ(Eval(1), 0.125f);

    events.callFunc("FMODSET_TST_1", "None");
    EXPECT_EQ(p.fParams[1], nullptr);
    EXPECT_EQ(p.fParamsModNames[1], "None");
    EXPECT_TRUE(capture.warnings.empty());

    // A name that is not a slot: a warning, no source, and the program goes on.
    events.callFunc("FMODSET_TST_1", "LFO 3");
    events.callFunc("FMODSET_TST_1", "LFO 99");
    EXPECT_EQ(p.fParams[1], nullptr);
    EXPECT_EQ(p.fParamsModNames[1], "None");
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_NE(capture.warnings[0][1].find("LFO 99"), std::string::npos);

    p.SetFModMap(7, "LFO 1"); // past the table: nothing
    EXPECT_EQ(capture.warnings.size(), 1u);
}

// An int setting holds the index of a label, not the label's number. With labels 5 to 8, "3.7" is
// cut to index 3, whose label is "8". Indexes outside the labels are held at the nearest end, so 7
// becomes 2 for three labels; a setting without labels, like Free, takes 9 as it is.
TEST_F(ParametersTest, IntSettingsStayWithinTheirLabels)
{
    int wave = p.AddIParams("Wave", "TST");
    p.AddIParamsEnumSetting(wave, "A");
    p.AddIParamsEnumSetting(wave, "B");
    p.AddIParamsEnumSetting(wave, "C");
    int free = p.AddIParams("Free", "TST");
    int range = p.AddIParams("Range", "TST");
    p.AddIParamsEnumSettingRange(range, 5, 8);
    int empty = p.AddIParams("Empty", "TST");
    // A range whose start is above its end adds no labels.
    p.AddIParamsEnumSettingRange(empty, 8, 5);
    EXPECT_EQ(p.iMaxParamsCount, 4);
    EXPECT_EQ(p.iParamsEnums[range], (std::vector<std::string>{"5", "6", "7", "8"}));
    EXPECT_TRUE(p.iParamsEnums[empty].empty());

    // The rows run in order on the same settings: "x" changes nothing, so it expects the 0 left by
    // "-3".
    struct { int index; const char* arg; int expected; } cases[] = {
        {wave, "1", 1}, {wave, "7", 2}, {wave, "-3", 0}, {wave, "x", 0},
        {free, "9", 9}, {range, "3.7", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        events.callFunc("ISET_TST_" + std::to_string(c.index), c.arg);
        EXPECT_EQ(p.iParamsLocalConstants[c.index], c.expected);
    }
    p.GenerateLocalParams();
    EXPECT_EQ(p.local_iParams[free], 9);
    EXPECT_EQ(p.GetIParamLabel(range), "8");

    // A value written in place past the labels has no label instead of a stray read.
    p.iParamsLocalConstants[wave] = 12;
    EXPECT_EQ(p.GetIParamLabel(wave), "");
    EXPECT_EQ(p.GetIParamLabel(42), "");
}

// Only indexes registered with a shader key follow the shader. Index 0 has no mapping and keeps
// "Own" throughout, the unmapped key "9" is ignored, and "Other" stays because the update does not
// mention key "2".
TEST_F(ParametersTest, NamesFollowTheShaderUnlessLocked)
{
    p.fParamsNames = {"Own", "Mapped", "Other"};
    p.RegisterFParamNameMapping("1", 1);
    p.RegisterFParamNameMapping("2", 2);
    p.UpdateFParamsNames({{"1", "Speed"}, {"9", "Ignored"}});
    EXPECT_EQ(p.fParamsNames, (std::vector<std::string>{"Own", "Speed", "Other"}));
    p.UpdateFParamsNames({{"1", ""}});
    EXPECT_EQ(p.fParamsNames[1], "None");
    // Gives the entry a real name again so that the clear below has something to reset.
    p.fParamsNames[1] = "Speed";
    p.ClearFParamsNames();
    EXPECT_EQ(p.fParamsNames, (std::vector<std::string>{"Own", "None", "None"}));
}

TEST_F(ParametersTest, InitializeForLoadAndResetModSources)
{
    p.fParams_system_default[0] = 0.75f;
    p.fParamsLocalConstants[0] = 0.1f;
    p.fParams_min[0] = 0.3f;
    p.fParams_max[0] = 0.2f;
    p.fParams_mode[0] = 3;
    p.fParams_curve[0] = 2;
    p.fParamsJoystickMap[0] = 1;
    p.SetFModMap(0, "CV 3");
    int i = p.AddIParams("I", "TST");
    p.iParamsLocalConstants[i] = 5;

    // Loading defaults restores values, range, mode and curve, but leaves the source and joystick
    // assignments alone; ResetModSources below is the separate step that drops those.
    p.InitializeForLoad();
    EXPECT_FLOAT_EQ(p.fParamsLocalConstants[0], 0.75f);
    EXPECT_FLOAT_EQ(p.fParams_min[0], 0.0f);
    EXPECT_FLOAT_EQ(p.fParams_max[0], 1.0f);
    EXPECT_EQ(p.fParams_mode[0], 0);
    EXPECT_EQ(p.fParams_curve[0], 0);
    EXPECT_EQ(p.iParamsLocalConstants[i], 0);
    EXPECT_EQ(p.fParams[0], matrix.GetModPointer("CV 3")); // sources stay
    EXPECT_EQ(p.fParamsJoystickMap[0], 1);

    p.ResetModSources();
    EXPECT_EQ(p.fParams[0], nullptr);
    EXPECT_EQ(p.fParamsModNames[0], "None");
    EXPECT_EQ(p.fParamsJoystickMap[0], 0);
}

// Int setters are registered by AddIParams, one per setting, so they work even when the float
// count is 0.
TEST(ParametersOwner, WithoutFloatParametersRegistersOnlyIntSetters)
{
    EventSystem events;
    ModMatrix matrix;
    Parameters p(&matrix);
    p.E = &events;
    p.InitFParams(0, "EMPTY");
    int i = p.AddIParams("Only", "EMPTY");
    EXPECT_FALSE(events.HasFunc1Arg("FSET_EMPTY_0"));
    EXPECT_TRUE(events.HasFunc1Arg("ISET_EMPTY_0"));
    events.callFunc("ISET_EMPTY_0", "4");
    p.GenerateLocalParams();
    EXPECT_EQ(p.local_iParams[i], 4);
}

// Deflection is measured from the edge of the dead zone, not from the centre: raw 2550 gives (550
// - 100) / (1000 - 100) = 0.5. The result is scaled by J and held within -J..J. A span of zero or
// less, as with maximum 2100 where 100 - 100 = 0, gives 0 on that side.
TEST(JoystickDeflection, DeadZoneSpanAndBadCalibration)
{
    // centre 2000, dead zone 100, range 1000..3000, J = 1 unless given.
    struct { int16_t raw, centre, mn, mx, dead; float J, expected; } cases[] = {
        {2000, 2000, 1000, 3000, 100, 1.0f, 0.0f},     // centre
        {2099, 2000, 1000, 3000, 100, 1.0f, 0.0f},     // inside the dead zone, above
        {1901, 2000, 1000, 3000, 100, 1.0f, 0.0f},     // inside the dead zone, below
        {2550, 2000, 1000, 3000, 100, 1.0f, 0.5f},     // half way up
        {1450, 2000, 1000, 3000, 100, 1.0f, -0.5f},    // half way down
        {3500, 2000, 1000, 3000, 100, 1.0f, 1.0f},     // past the maximum: held at 1
        {500, 2000, 1000, 3000, 100, 1.5f, -1.5f},     // past the minimum, JMAX 150
        {2500, 2000, 1000, 2100, 100, 1.0f, 0.0f},     // zero span above: no division
        {1500, 2000, 1950, 3000, 100, 1.0f, 0.0f},     // negative span below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        float v = JoystickDeflection(c.raw, c.centre, c.mn, c.mx, c.dead, c.J);
        EXPECT_FALSE(std::isnan(v));
        EXPECT_NEAR(v, c.expected, 1e-6f);
    }
}

} // namespace
