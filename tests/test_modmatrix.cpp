// The modulation matrix: slot layout and lookups, the MIDI CC lists and the mod-matrix
// assignments file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modulation/ModMatrix.h"
#include "support/ModWarnings.h"
#include "support/TempDir.h"

namespace {

// The count check comes first because operator[] on the table would insert an empty entry for a CC
// that has none and so change what is being tested. The result is a copy, so a list taken earlier
// does not follow later edits.
std::vector<float*> Cells(ModMatrix& m, int cc) { return m.ccMapTable.count(cc) ? m.ccMapTable[cc] : std::vector<float*>{}; }

TEST(ModMatrix, SlotLayout)
{
    ModMatrix m;
    ASSERT_EQ(m.matrix.size(), 76u);
    ASSERT_EQ(m.intMatrix.size(), 2u);
    EXPECT_EQ(m.modList.size(), 65u);
    EXPECT_EQ(m.modList.front(), "None");
    EXPECT_EQ(m.modList[1], "CV 1X");
    EXPECT_EQ(m.modList.back(), "CC S#32");
    EXPECT_TRUE(m.intModList.empty());

    // Neighbouring entries pin whole blocks: CC S#n sits at index 38 + n, so S#1 is 39 and S#32 is
    // 70. An index that shifts would bind a name to another source's value.
    struct { const char* name; int index; } slots[] = {
        {"None", 0}, {"X JSTICK", 1}, {"CV 5", 7}, {"LFO 1", 8}, {"ENV 1", 16}, {"MATH 4", 23},
        {"MACRO 1", 24}, {"MREC 2Y", 30}, {"FREQ H", 33}, {"C LUM", 34}, {"MID C:D", 38},
        {"CC S#1", 39}, {"CC S#32", 70}, {"TIME", 71}, {"GATE 3", 74}, {"TIME ABS", 75},
    };
    for (const auto& s : slots) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(m.GetModPointer(s.name), &m.matrix[s.index]);
    }
    for (float v : m.matrix)
        EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(m.GetIntPointer("TIME"), &m.intMatrix[0]);
    EXPECT_EQ(m.GetIntPointer("TIME ABS"), &m.intMatrix[1]);
    EXPECT_EQ(*m.GetIntPointer("TIME"), 0);

    // Outside input is looked up without ending anything.
    EXPECT_EQ(m.FindModPointer("LFO 9"), nullptr);
    // LFO 1 exists, but only in the float table; each Find function answers from its own table and
    // gives nullptr for the rest.
    EXPECT_EQ(m.FindIntPointer("LFO 1"), nullptr);
    // A second registration keeps the first index.
    m.AddModulator("LFO 1", 1);
    EXPECT_EQ(m.modIndexLookup["LFO 1"], 8);
}

TEST(ModMatrix, ProgramSlotNamesMissingFromTheTableAreReportedForStartUp)
{
    ModMatrix m;
    EXPECT_EQ(m.MissingSlot(), "");
    int* i = m.GetIntPointer("LFO 1");
    float* f = m.GetModPointer("NOPE");
    ASSERT_NE(i, nullptr);  // a spare cell: callers never hold nullptr
    ASSERT_NE(f, nullptr);
    // The spare cell must not be a real slot, or a write through a misspelt name would drive LFO
    // 1.
    EXPECT_NE(f, m.GetModPointer("LFO 1"));
    EXPECT_EQ(m.MissingSlot(), "LFO 1 is not in the Int Mod Table") << "the first one is kept";
}

TEST(ModMatrix, CCListsAndValues)
{
    ModMatrix m;
    WarningCapture capture;
    float* s5 = m.GetModPointer("CC S#5");
    float* s7 = m.GetModPointer("CC S#7");
    // At the start CC n drives slot n alone, and the numbers just outside, 0 and 33, have no list.
    for (int n = 1; n <= 32; ++n)
        EXPECT_EQ(Cells(m, n), std::vector<float*>{m.GetModPointer("CC S#" + std::to_string(n))});
    EXPECT_TRUE(Cells(m, 0).empty());
    EXPECT_TRUE(Cells(m, 33).empty());

    // The pair is already in the table, so the list must not grow; a second pointer to the same
    // slot would survive one removal.
    m.UpdateCCTable(5, "CC S#5");
    EXPECT_EQ(Cells(m, 5), std::vector<float*>{s5});
    // UpdateCCTable adds and does not move: slot 5 is now listed under both CC 5 and CC 7, behind
    // the slot that was there first. The CC 5 write further down still reaches it.
    m.UpdateCCTable(7, "CC S#5");
    EXPECT_EQ(Cells(m, 7), (std::vector<float*>{s7, s5}));

    // The full MIDI value 127 becomes 1.0 in both slots listed under CC 7. CC 99 has no list, so
    // the call has to cope with a number that leads nowhere.
    m.ApplyCCValues({{7, 127}, {99, 64}});
    EXPECT_EQ(*s5, 1.0f);
    EXPECT_EQ(*s7, 1.0f);
    m.ApplyCCValues({{5, 0}});
    EXPECT_EQ(*s5, 0.0f);
    // The reset also reaches CC S#32, which no value has touched since it started at 0.5, and it
    // stops at the CC block.
    m.ResetCCSlots();
    EXPECT_EQ(*s7, 0.0f);
    EXPECT_EQ(*m.GetModPointer("CC S#32"), 0.0f);
    EXPECT_EQ(*m.GetModPointer("LFO 1"), 0.5f);

    m.CleanCCTable(7, "CC S#5");
    m.CleanCCTable(7, "CC S#9"); // not there: nothing
    EXPECT_EQ(Cells(m, 7), std::vector<float*>{s7});

    m.PopulateModMatValDispList();
    ASSERT_EQ(m.modSrcValDispList.size(), 32u);
    // Unlike UpdateCCTable this moves the slot: it leaves CC 3, joins CC 64, and its row, at slot
    // number minus one, shows the new number. The rows must have been populated before they are
    // read here.
    EXPECT_TRUE(m.SetCCAssignment("CC S#3", 64));
    EXPECT_EQ(m.GetCCAssignment("CC S#3"), 64);
    EXPECT_EQ(m.modSrcValDispList[2].currentValue, 64);
    EXPECT_TRUE(Cells(m, 3).empty());
    EXPECT_EQ(Cells(m, 64), std::vector<float*>{m.GetModPointer("CC S#3")});
    EXPECT_FALSE(m.SetCCAssignment("LFO 1", 10));
    EXPECT_EQ(m.GetCCAssignment("LFO 1"), -1);
}

TEST(ModMatrix, RowsListTheCCSlots)
{
    ModMatrix m;
    m.PopulateModMatValDispList();
    ASSERT_EQ(m.modSrcValDispList.size(), 32u);
    for (int n = 0; n < 32; ++n) {
        const ModMatValItem& row = m.modSrcValDispList[n];
        EXPECT_EQ(row.isFirstListed, 1);
        EXPECT_EQ(row.modName, "CC S#" + std::to_string(n + 1));
        EXPECT_EQ(row.modValName, "CC #");
        EXPECT_EQ(row.currentValue, n + 1);
        EXPECT_EQ(row.minValue, 0);
        EXPECT_EQ(row.maxValue, 127);
        EXPECT_EQ(row.type, ModValType::MidiCC);
    }
}

TEST(ModMatrix, LoadModMatMovesAssignmentsAndSkipsBadEntries)
{
    TempDir dir;
    ModMatrix m;
    WarningCapture capture;
    m.PopulateModMatValDispList();
    const std::string path = dir.Write("user_modmat.xml",
                                       "<mod_source modName=\"CC S#5\" modValName=\"CC #\" currentValue=\"20\" />\n"
                                       "<mod_source modName=\"LFO 1\" modValName=\"CC #\" currentValue=\"3\" />\n"
                                       "<mod_source modName=\"CC S#6\" modValName=\"VAL\" currentValue=\"4\" />\n"
                                       "<mod_source modName=\"CC S#7\" modValName=\"CC #\" currentValue=\"500\" />\n"
                                       "<mod_source modName=\"CC S#8\" modValName=\"CC #\" currentValue=\"8\" />\n");
    // Only a real move counts. Of the five entries one moves, three are refused with a warning,
    // and CC S#8 is already on CC 8, so it adds neither to the count nor to the warnings.
    EXPECT_EQ(m.LoadModMat(path), 1);
    float* s5 = m.GetModPointer("CC S#5");
    EXPECT_TRUE(Cells(m, 5).empty());
    EXPECT_EQ(Cells(m, 20), (std::vector<float*>{m.GetModPointer("CC S#20"), s5}));
    EXPECT_EQ(m.modSrcValDispList[4].currentValue, 20);
    // Unknown slot, unknown item and a number outside 0..127: skipped with a warning.
    EXPECT_EQ(m.GetCCAssignment("CC S#6"), 6);
    EXPECT_EQ(m.GetCCAssignment("CC S#7"), 7);
    EXPECT_EQ(Cells(m, 8), std::vector<float*>{m.GetModPointer("CC S#8")});
    EXPECT_EQ(capture.warnings.size(), 3u);

    // A malformed file changes nothing and is reported; a missing one is silent.
    const std::string broken = dir.Write("broken.xml", "<mod_source modName=\"CC S#1\" currentValue=\"9\"");
    capture.warnings.clear();
    EXPECT_EQ(m.LoadModMat(broken), 0);
    EXPECT_EQ(m.GetCCAssignment("CC S#1"), 1);
    EXPECT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(m.LoadModMat(dir.Sub("missing.xml")), 0);
    EXPECT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(m.modSrcValDispList[4].currentValue, 20);
}

// The menu moves CC assignments on the display thread while the main loop applies values.
TEST(ModMatrix, CCEditsAndValueWritesRunConcurrently)
{
    ModMatrix m;
    std::atomic<bool> stop{false};
    std::thread mainLoop([&] {
        while (!stop)
            m.ApplyCCValues({{10, 64}, {11, 127}});
    });
    // Each call moves the slot between CC 10 and CC 11 while the other thread walks those same two
    // lists. The last round has i = 1999, which is odd, so the slot must end on CC 11.
    for (int i = 0; i < 2000; ++i)
        m.SetCCAssignment("CC S#1", 10 + (i % 2));
    stop = true;
    // The join comes before the final reads, so the list is compared when nothing else uses the
    // table. One entry for CC S#1 shows that 2000 moves left no duplicate behind.
    mainLoop.join();
    EXPECT_EQ(m.GetCCAssignment("CC S#1"), 11);
    EXPECT_EQ(Cells(m, 11), (std::vector<float*>{m.GetModPointer("CC S#11"), m.GetModPointer("CC S#1")}));
}

} // namespace
