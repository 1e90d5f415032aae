// The DAC level tables.
#include <gtest/gtest.h>

#include <vector>

#include "VantorPulseBase.h"

using raro::VantorPulseBase;

namespace {

// Checks the level tables that VantorPulseBase holds as static arrays, and the free functions that
// build tables of this kind. The suite setup calls fill_dacs once before the first fixture test,
// so the fixture tests share one set of filled tables and only read them. They pin single entries,
// the spacing of the linear levels, the entries that must remain zero, and the lookup by kind and
// bit depth. The builder tests fill vectors of their own and need no fixture.
struct DacTables : ::testing::Test {
    static void SetUpTestSuite() { VantorPulseBase::fill_dacs(); }
};

}  // namespace

TEST_F(DacTables, Entries) {
    struct Case {
        const char* table;
        const double* levels;
        int index;
        double expected;
    };
    // Linear level i of n is 0.9 * (1 - (2 * i + 1) / n), so 4 bits give 0.9 * 15 / 16 = 0.84375
    // at index 0. The 4-bit tables also answer to the hex characters '0' to '9' and 'A' to 'F',
    // while index '0' (48) of the 5-bit tables is 0. Index 256 is the rest entry: 0 in the linear
    // tables, -0.055568259 in the logarithmic ones.
    const Case cases[] = {
        {"lin4", VantorPulseBase::lin4_deltas, 0, 0.84375},
        {"lin4", VantorPulseBase::lin4_deltas, 7, 0.05625},
        {"lin4", VantorPulseBase::lin4_deltas, 8, -0.05625},
        {"lin4", VantorPulseBase::lin4_deltas, 15, -0.84375},
        {"lin4", VantorPulseBase::lin4_deltas, '0', 0.84375},
        {"lin4", VantorPulseBase::lin4_deltas, '9', 0.84375 - 9 * 0.1125},
        {"lin4", VantorPulseBase::lin4_deltas, 'A', 0.84375 - 10 * 0.1125},
        {"lin4", VantorPulseBase::lin4_deltas, 'F', -0.84375},
        {"lin4", VantorPulseBase::lin4_deltas, 'a', 0.0},
        {"lin4", VantorPulseBase::lin4_deltas, 16, 0.0},
        {"lin4", VantorPulseBase::lin4_deltas, 256, 0.0},
        {"lin5", VantorPulseBase::lin5_deltas, 0, 0.871875},
        {"lin5", VantorPulseBase::lin5_deltas, 31, -0.871875},
        {"lin5", VantorPulseBase::lin5_deltas, '0', 0.0},
        {"lin6", VantorPulseBase::lin6_deltas, 0, 0.8859375},
        {"lin6", VantorPulseBase::lin6_deltas, 63, -0.8859375},
        {"lin8", VantorPulseBase::lin8_deltas, 0, 0.896484375},
        {"lin8", VantorPulseBase::lin8_deltas, 255, -0.896484375},
        {"lin8", VantorPulseBase::lin8_deltas, 256, 0.0},
        {"bin", VantorPulseBase::bin_deltas, 0, 0.84375},
        {"bin", VantorPulseBase::bin_deltas, '0', 0.84375},
        {"bin", VantorPulseBase::bin_deltas, '1', -0.84375},
        {"bin", VantorPulseBase::bin_deltas, 1, -0.84375},
        {"bin", VantorPulseBase::bin_deltas, 255, -0.84375},
        {"bin", VantorPulseBase::bin_deltas, 256, 0.0},
        {"log4", VantorPulseBase::log4_deltas, 0, -0.003887073},
        {"log4", VantorPulseBase::log4_deltas, 15, -0.9},
        {"log4", VantorPulseBase::log4_deltas, 'F', -0.9},
        {"log4", VantorPulseBase::log4_deltas, '7', -0.047720664},
        {"log4", VantorPulseBase::log4_deltas, 256, -0.055568259},
        {"log5", VantorPulseBase::log5_deltas, 0, -0.00218574},
        {"log5", VantorPulseBase::log5_deltas, 20, -0.10773},
        {"log5", VantorPulseBase::log5_deltas, 31, -0.9},
        {"log5", VantorPulseBase::log5_deltas, '0', 0.0},
        {"log5", VantorPulseBase::log5_deltas, 256, -0.055568259},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.levels[c.index], c.expected) << c.table << "[" << c.index << "]";
}

TEST_F(DacTables, LinearTablesStepEvenlyDownward) {
    struct Case {
        const double* levels;
        int bits;
    };
    for (const Case& c : {Case{VantorPulseBase::lin4_deltas, 4}, Case{VantorPulseBase::lin5_deltas, 5},
                          Case{VantorPulseBase::lin6_deltas, 6}, Case{VantorPulseBase::lin8_deltas, 8}}) {
        const int n = 1 << c.bits;
        // Neighbours differ by 1.8 / n, which is 0.1125 for 4 bits. The loop stops at the last
        // level, because character codes and the rest entry do not follow this spacing.
        for (int i = 1; i < n; ++i) EXPECT_NEAR(c.levels[i - 1] - c.levels[i], 1.8 / n, 1e-12) << c.bits << " bits";
    }
}

TEST_F(DacTables, UnusedEntriesStayZero) {
    // Starts at 257 because 256 is the rest entry, which is not zero in the logarithmic tables.
    for (const double* t : {VantorPulseBase::bin_deltas, VantorPulseBase::lin4_deltas, VantorPulseBase::lin8_deltas,
                            VantorPulseBase::log4_deltas, VantorPulseBase::log5_deltas})
        for (int i = 257; i < VantorPulseBase::kLevelCount; ++i) EXPECT_EQ(t[i], 0.0) << i;
}

TEST_F(DacTables, TableByKindAndDepth) {
    using raro::DAC_LINEAR;
    using raro::DAC_LOGARITHMIC;
    EXPECT_EQ(VantorPulseBase::levelTable(DAC_LINEAR, 1), VantorPulseBase::bin_deltas);
    EXPECT_EQ(VantorPulseBase::levelTable(DAC_LINEAR, 6), VantorPulseBase::lin6_deltas);
    EXPECT_EQ(VantorPulseBase::levelTable(DAC_LOGARITHMIC, 5), VantorPulseBase::log5_deltas);
    // A pair of kind and depth without a table gives null, so callers have to check the result
    // before indexing it.
    EXPECT_EQ(VantorPulseBase::levelTable(DAC_LOGARITHMIC, 8), nullptr);
    EXPECT_EQ(VantorPulseBase::levelTable(DAC_LINEAR, 16), nullptr);
}

TEST(DacBuilders, MakeLinearDACWritesOnlyItsLevelsAndRest) {
    // The filler 7.0 is no level of the table, so an entry that still holds it was not written.
    std::vector<double> out(512, 7.0);
    raro::makeLinearDAC(out.data(), 4);
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(out[i], 0.9 * (1.0 - (2.0 * i + 1.0) / 16)) << i;
    for (int i = 16; i < 256; ++i) EXPECT_EQ(out[i], 7.0) << i;
    EXPECT_EQ(out[256], 0.0);
    EXPECT_EQ(out[257], 7.0);
}

TEST(DacBuilders, QuantizeTableListsDividerFrequenciesHighestLast) {
    std::vector<double> out(4, 0.0);
    // 1200 / (2 * 3) = 200 is divided by 1, 2, 3 and 4 and stored from the end, so the table rises
    // with the index.
    raro::fillQuantizeHZtable(out.data(), 1200.0, 2, 3, 2);
    EXPECT_DOUBLE_EQ(out[3], 200.0);
    EXPECT_DOUBLE_EQ(out[2], 100.0);
    EXPECT_DOUBLE_EQ(out[1], 200.0 / 3);
    EXPECT_DOUBLE_EQ(out[0], 50.0);
}
