// The root page and the node graph, drawn by the real frame pump in the menu rig: the status
// line, the soft-key bar, the information panels, the user overlays and the wiring diagram,
// checked by the texts and pixels they leave in the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/EventSystem.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "modulation/ModMatrix.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "support/MenuPageTest.h"
#include "support/SimPanelTest.h"
#include "ui/GUI.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGreen = 0x00FF00;
// SetColor(0, 0, 1): the image holds blue in its first byte; the panel shows red.
constexpr uint32_t kPanelRed = 0x0000FF;
constexpr uint32_t kPanelYellow = 0x00FFFF;

class MainPageTest : public MenuPageTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        G.userActive = 0;
        G.isFiltered = 0;
        G.overrideChanged = 0;
        G.lem_overrideChanged = 0;
        G.main_menu_offset = 0;
        ClearUnsaved();
    }
    void TearDown() override { SetUp(); }

    uint32_t Rgb(int x, int y) const { return rig.Panel(x, y) & 0xFFFFFFu; }
    const DrawnText* Find(const std::string& text) const
    {
        for (const DrawnText& t : rig.Text())
            if (t.text == text)
                return &t;
        return nullptr;
    }
    // Switches the node set on the main thread and draws a frame of the root page.
    void ShowSet(const std::string& set)
    {
        NM->LoadNodeSet(set);
        rig.Main();
        ASSERT_EQ(NM->CurrentNodeSet(), set);
        rig.Frame();
    }
    // Pixels of the hatch (red only, in the image) in the strip above the soft-key bar.
    int LowerHatch() const
    {
        int n = 0;
        for (int y = 202; y < 208; ++y)
            for (int x = 80; x < 300; ++x)
                n += Rgb(x, y) >= 0x400000u && (Rgb(x, y) & 0xFFFFu) == 0;
        return n;
    }
};

TEST_F(MainPageTest, StatusLineNamesTheModeAndTheLowerStripFollowsIt)
{
    struct Case {
        int mode;
        const char* name;
        bool strip;
    } cases[] = {{0, "PREVIEW", true}, {1, "MODULATORS", true}, {2, "FILES", false}, {3, "PARAMETERS", false},
                 {7, "--", false}};
    for (const Case& c : cases) {
        rig.Preview(c.mode);
        NM->activeBufferType = -1;  // no preview copy over the frame
        rig.Frame();
        const DrawnText* t = nullptr;
        for (const DrawnText& d : rig.Text())
            if (d.text == c.name && d.y == 12)
                t = &d;
        ASSERT_NE(t, nullptr) << c.mode;
        EXPECT_EQ(t->x, 75);
        EXPECT_EQ(t->y, 12);
        EXPECT_EQ(t->size, 10);
        EXPECT_EQ(LowerHatch() > 10, c.strip) << c.name;
        EXPECT_FALSE(rig.Drawn("(FILTERED)"));
    }
    G.isFiltered = 1;
    rig.Frame();
    const DrawnText* f = Find("(FILTERED)");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->x, 140);
}

TEST_F(MainPageTest, UnsavedMarksOfThePerformanceAndTheOverrides)
{
    struct Case {
        bool perf, over;
        int perfX, overX;  // 0: not drawn
    } cases[] = {{false, false, 0, 0}, {true, false, 255, 0}, {false, true, 0, 255}, {true, true, 255, 285}};
    Performance& P = *G.PM->Current();
    for (const Case& c : cases) {
        P.unsavedChanges = 0;
        if (c.perf)
            P.SetChanged(PerfModMatrix);
        G.overrideChanged = 0;
        G.lem_overrideChanged = c.over ? 2 : 0;
        rig.Frame();
        EXPECT_EQ(rig.Drawn("UNSAVED:"), c.perf || c.over);
        const DrawnText* perf = Find("PERF");
        const DrawnText* over = Find("OVER");
        EXPECT_EQ(perf ? static_cast<int>(perf->x) : 0, c.perfX);
        EXPECT_EQ(over ? static_cast<int>(over->x) : 0, c.overX);
        if (perf) {
            EXPECT_EQ(Find("UNSAVED:")->x, 205);
            EXPECT_EQ(Rgb(254, 5), kPanelYellow);  // the (0, 1, 1) box behind "PERF"
            EXPECT_EQ(perf->r + perf->g + perf->b, 0) << "black on the box";
        }
    }
}

// The root bar pages through its four groups with key 10; every label stays inside its cell
// (cells 69..104, 104..161, 161..218, 218..274), smaller where it must.
TEST_F(MainPageTest, SoftKeyBarPagesByKey10AndEachLabelFitsItsCell)
{
    rig.Frame();
    const std::vector<std::vector<std::string>> groups = {{"PRESET", "SAVE", "PARAMS", "FILES"},
                                                          {"MODS", "NODESET", "MACROS", "MODMAT"},
                                                          {"PERF", "ACTIONS", "STATES", "SYSTEM"},
                                                          {"INFO", "OVERRIDE", "MOTION", "PREVIEW"}};
    const int edges[5] = {69, 104, 161, 218, 274};
    for (const auto& group : groups) {
        std::vector<std::pair<double, std::string>> row;
        for (const DrawnText& t : rig.Text())
            if (t.y == 229) {
                G.SetFontSize(static_cast<int>(t.size));
                const int end = static_cast<int>(t.x) + G.GetTextWidth(t.text);
                const int k = static_cast<int>(row.size());
                if (k < 4) {
                    EXPECT_GE(t.x, edges[k] + 1) << t.text;
                    EXPECT_LE(end, edges[k + 1] - 1) << t.text;
                }
                row.push_back({t.x, t.text});
            }
        std::sort(row.begin(), row.end());
        std::vector<std::string> shown;
        for (const auto& r : row)
            shown.push_back(r.second);
        EXPECT_EQ(shown, group);
        rig.Key(10);
        rig.Frame();
    }
}

TEST_F(MainPageTest, ModulatorsPanelWalksItsHistoryAndLabelsItsRows)
{
    rig.Preview(1);
    G.CVHistPtr = 0;
    rig.Frame();
    for (const char* label : {"CV1/X", "CV2/Y", "CV3", "CV4", "CV5", "XY", "G1", "G2", "G3", "Go", "CC", "L", "M", "H"})
        EXPECT_TRUE(rig.Drawn(label)) << label;
    EXPECT_EQ(G.CVHistPtr, 1);
    rig.Frame(97);
    EXPECT_EQ(G.CVHistPtr, 0) << "98 frames wrap the write position";
    // Another mode leaves the history where it is.
    rig.Preview(0);
    rig.Frame(3);
    EXPECT_EQ(G.CVHistPtr, 0);
}

TEST_F(MainPageTest, NoteCellLightsForItsCounterThenKeepsItsLabel)
{
    rig.Preview(1);
    EVENTS.midiNoteDispCnt = 2;
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("NTE"));
    EXPECT_EQ(EVENTS.midiNoteDispCnt.load(), 1);
    EVENTS.keyDispCnt = 1;
    rig.Frame(2);
    EXPECT_EQ(EVENTS.midiNoteDispCnt.load(), 0);
    EXPECT_EQ(EVENTS.keyDispCnt.load(), 0);
    EXPECT_TRUE(rig.Drawn("KEY"));
    rig.Frame();
    EXPECT_TRUE(rig.Drawn("KEY")) << "the label stays once the counters ran out";
}

TEST_F(MainPageTest, ParametersPanelSourceNamesByLength)
{
    NM->LoadNodeSet("GEN");
    rig.Main();
    Node* gen = NM->GetNode("GEN1");
    ASSERT_NE(gen, nullptr);
    ASSERT_GE(gen->fMaxParamsCount, 3);
    std::string six;
    for (const std::string& name : MATRIX.modList)
        if (name.size() == 6)
            six = name;
    ASSERT_FALSE(six.empty());
    gen->SetFModMap(0, "LFO 1");
    gen->SetFModMap(1, six);
    gen->SetFModMap(2, "None");
    rig.Preview(3);
    rig.Frame();
    struct Case {
        std::string text;
        int x, y, size;
    } cases[] = {{"LFO 1", 132, 29, 14}, {" " + six, 128, 44, 12}, {" None", 132, 59, 14}};
    for (const Case& c : cases) {
        const DrawnText* t = Find(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_EQ(t->x, c.x) << c.text;
        EXPECT_EQ(t->y, c.y) << c.text;
        EXPECT_EQ(t->size, c.size) << c.text;
    }
    // The name column is padded to 15 characters at x 183.
    const DrawnText* name = Find(Format("%-15.15s", gen->fParamsNames[0].c_str()));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->x, 183);
    for (int i = 0; i < 3; ++i)
        gen->SetFModMap(i, "None");
}

TEST_F(MainPageTest, UserOverlaysCpuBarAndCvBox)
{
    G.userActive = 1;
    EVENTS.SetSettingBool("USER_CPU", true);
    EVENTS.SetSettingBool("USER_CV", false);
    struct Case {
        std::chrono::nanoseconds frame;
        int bar;
    } cases[] = {{std::chrono::nanoseconds(33333333), 28}, {std::chrono::nanoseconds(16666667), 0},
                 {std::chrono::nanoseconds(8000000), 0}, {std::chrono::nanoseconds(0), 56}};
    for (const Case& c : cases) {
        const auto now = std::chrono::system_clock::now();
        G.SetFrameTime(now, now - c.frame);
        rig.Frame();
        EXPECT_TRUE(rig.Drawn("CPU"));
        int width = 0;
        for (int x = 257; x < 320 && Rgb(x, 34) == kGreen; ++x)
            ++width;
        EXPECT_EQ(width, c.bar) << c.frame.count();
    }
    EVENTS.SetSettingBool("USER_CV", true);
    rig.Frame();
    const DrawnText* cv = Find("CV");
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->y, 20 + 25 + 8) << "the CV box sits below the CPU box";
    EVENTS.SetSettingBool("USER_CPU", false);
    EVENTS.SetSettingBool("USER_CV", false);
    rig.Frame();
    EXPECT_FALSE(rig.Drawn("CPU"));
    EXPECT_FALSE(rig.Drawn("CV"));
    // DISP_UserToggle flips the overlays off and on.
    rig.Call("DISP_UserToggle");
    rig.Frame();
    EXPECT_EQ(G.userActive, 0);
}

// ------------------------------------------------------------------------ node graph

TEST_F(MainPageTest, GraphWiresRunInTheirLanes)
{
    ShowSet("GEN");
    EXPECT_EQ(Rgb(32, 100), kWhite) << "one straight wire in the centre lane";
    EXPECT_EQ(Rgb(18, 100), kBlack);
    EXPECT_EQ(Rgb(46, 100), kBlack);
    EXPECT_TRUE(rig.Drawn("GEN1"));
    EXPECT_TRUE(rig.Drawn("OUT"));

    ShowSet("MIX");
    EXPECT_EQ(Rgb(18, 40), kWhite) << "row 0 into the mixer, lane 2";
    EXPECT_EQ(Rgb(18, 95), kWhite);
    EXPECT_EQ(Rgb(46, 95), kWhite) << "row 1 into the mixer, lane 6";
    EXPECT_EQ(Rgb(46, 40), kBlack);
    // The wire from row 0 is cut by four black ticks just outside row 1's box.
    for (int y : {49, 50, 83, 84})
        EXPECT_EQ(Rgb(18, y), kBlack) << y;
    EXPECT_EQ(Rgb(18, 45), kWhite);
    // The arrowhead where the wire enters the mixer.
    EXPECT_EQ(Rgb(20, 105), kPanelRed);
}

TEST_F(MainPageTest, GraphFeedbackLineAndLockedOutline)
{
    ShowSet("FEEDBACK");
    EXPECT_EQ(Rgb(55, 67), kGreen) << "the feedback node's dot";
    EXPECT_EQ(Rgb(55, 120), kGreen) << "its source's dot";
    bool dashed = false;
    for (int y = 85; y < 105; ++y)
        dashed = dashed || Rgb(55, y) != kBlack;
    EXPECT_TRUE(dashed);

    ShowSet("GEN-FX-MIX");
    for (const char* n : {"GEN1", "EFX1", "GEN2", "MIX1", "OUT"})
        EXPECT_TRUE(rig.Drawn(n)) << n;
    Node* top = NM->GetNode("GEN1");
    top->lock = 1;
    rig.Frame();
    EXPECT_EQ(Rgb(2, 14), kPanelRed) << "a locked node is outlined red";
    top->lock = 0;
    rig.Frame();
    EXPECT_NE(Rgb(2, 14), kPanelRed);
}

TEST_F(MainPageTest, PlaceWireStaysInsideItsTables)
{
    GUI::WireTable wt = {};
    // Lane 4 taken from row 0 to row 4: a second wire over the same rows moves out to lane 0.
    EXPECT_TRUE(GUI::Place_Wire(115, wt, 4));
    EXPECT_EQ(wt[0][4], 1);
    EXPECT_EQ(wt[7][4], 1);
    EXPECT_TRUE(GUI::Place_Wire(115, wt, 4));
    EXPECT_EQ(wt[3][0], 1);
    // Lanes 0 and 1 full: the next search would step below lane 0, so the wire is dropped.
    for (int h = 0; h < GUI::kHalfRows; ++h)
        wt[h][1] = wt[h][2] = wt[h][3] = 5;
    EXPECT_FALSE(GUI::Place_Wire(115, wt, 3));
    GUI::WireTable outward = {};
    for (int h = 0; h < GUI::kHalfRows; ++h)
        outward[h][6] = outward[h][7] = outward[h][8] = 5;
    EXPECT_FALSE(GUI::Place_Wire(115, outward, 6)) << "past lane 8";
    // Codes whose rows do not fit: an input at or below its consumer, a row past OUT.
    GUI::WireTable empty = {};
    for (int code : {313, 516, 116, 416})
        EXPECT_FALSE(GUI::Place_Wire(code, empty, 4)) << code;
    for (auto& row : empty)
        for (int v : row)
            EXPECT_EQ(v, 0);
}

TEST_F(MainPageTest, CrowdedSetDrawsItsFirstFourNodesAndOut)
{
    // A set of five nodes besides OUT, and one whose wire would climb from below.
    NM->nodeSets.push_back({{"GEN1", "MIX1", 0}, {"GEN2", "MIX1", 1}, {"GEN3", "EFX1", 0}, {"MIX1", "MIX2", 0},
                            {"EFX1", "MIX2", 1}, {"MIX2", "OUT", 0}, {"OUT", "RENDER", 0}});
    NM->nodeSetNames.push_back("CROWD");
    NM->nodeSetConnectCnt.push_back(7);
    ++NM->nodeSetCnt;
    ShowSet("CROWD");
    ASSERT_EQ(NM->ReturnActiveNodes().size(), 7u);
    int boxes = 0;
    for (const std::string& n : NM->ReturnActiveNodes())
        boxes += rig.Drawn(n);
    EXPECT_EQ(boxes, 5) << "the first four nodes and OUT";
    EXPECT_TRUE(rig.Drawn("OUT"));

    ShowSet("WIPE");
    // Five names with OUT: the three-input node gets its stub and arrowhead.
    EXPECT_EQ(Rgb(33, 157), kPanelRed);
    NM->LoadNodeSet("GEN-FX-MIX");
    rig.Main();
}

}  // namespace
