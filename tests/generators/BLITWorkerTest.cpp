// The band-limited impulse table and the adding of one impulse.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BLITWorker.h"

using raro::BLITWorker;

namespace {

struct BlitTable : ::testing::Test {
    static void SetUpTestSuite() { BLITWorker::init(); }
};

double centroid(int p) {
    double c = 0.0;
    for (int t = 0; t < BLITWorker::kTaps; ++t) c += t * BLITWorker::tap(p, t);
    return c;
}

}  // namespace

TEST_F(BlitTable, EveryRowSumsToOne) {
    for (int p = 0; p < BLITWorker::kPhases; ++p) {
        double sum = 0.0;
        for (int t = 0; t < BLITWorker::kTaps; ++t) sum += BLITWorker::tap(p, t);
        EXPECT_NEAR(sum, 1.0, 1e-14) << "row " << p;
    }
}

// A later sub-sample position moves the impulse later by 1/128 sample per
// row, centred between taps 7 and 8.
TEST_F(BlitTable, RowsStepLaterByOnePhase) {
    EXPECT_GT(centroid(0), 7.0);
    EXPECT_LT(centroid(0), 8.5);
    for (int p = 1; p < BLITWorker::kPhases; ++p) EXPECT_GT(centroid(p), centroid(p - 1)) << "row " << p;
    // About one sample from the first row to the last (the window bends it a little).
    EXPECT_GT(centroid(127) - centroid(0), 0.9);
    EXPECT_LT(centroid(127) - centroid(0), 1.3);
}

TEST_F(BlitTable, PositionSelectsStartSampleAndRow) {
    struct Case {
        double position;
        int start;
        int row;
    };
    const Case cases[] = {{0.0, 0, 0}, {3.999, 3, 127}, {2.5, 2, 64}, {7.0078125, 7, 1}, {10.99999999, 10, 127}};
    for (const auto& c : cases) {
        std::vector<float> buf(64 + 16, 0.0f);
        BLITWorker::add_trans(c.position, 1.0, buf.data());
        for (int i = 0; i < static_cast<int>(buf.size()); ++i) {
            const int t = i - c.start;
            const float want = (t >= 0 && t < 16) ? static_cast<float>(BLITWorker::tap(c.row, t)) : 0.0f;
            EXPECT_EQ(buf[i], want) << "position " << c.position << " sample " << i;
        }
    }
}

// After integration a change of size a raises the level by a.
TEST_F(BlitTable, IntegratedImpulseSettlesAtItsAmplitude) {
    for (double amplitude : {1.0, -1.6875, 0.05625}) {
        for (double position : {0.0, 0.3, 5.77}) {
            std::vector<float> buf(40, 0.0f);
            BLITWorker::add_trans(position, amplitude, buf.data());
            double sum = 0.0;
            for (float v : buf) sum += v;
            EXPECT_NEAR(sum, amplitude, 1e-6 * std::fabs(amplitude) + 1e-7);
        }
    }
}

TEST_F(BlitTable, OppositeChangesAtOneInstantCancel) {
    std::vector<float> buf(32, 0.0f);
    BLITWorker::add_trans(4.25, 0.84375, buf.data());
    BLITWorker::add_trans(4.25, -0.84375, buf.data());
    for (float v : buf) EXPECT_NEAR(v, 0.0f, 1e-7f);
}

// The table itself, at a few rows and taps, against values worked out apart
// from this code (64 tapered odd harmonics, increments over 128 points, the
// residual split over taps 7 and 8). Voices recorded with one table must
// sound the same with the next build.
TEST_F(BlitTable, TableValues) {
    struct Case {
        int row;
        double taps[6];  // taps 0, 3, 7, 8, 12, 15
    };
    const Case cases[] = {
        {0, {-0.018452316340104281, 0.043194037621447745, 0.57927837352504397, 0.59438364061892934,
             0.043184664402435513, -0.025663357670742015}},
        {1, {-0.01844233736539156, 0.043159647210031751, 0.57163335417999872, 0.60183904410521172,
             0.043140722661729969, -0.025637049874052686}},
        {64, {-0.0050499339460542423, 0.0019582904771108653, 0.075712738439109861, 0.85386175872510373,
              -0.0049190696859826577, 0.0021782035798985078}},
        {127, {0.0072200406713673572, -0.03487726574430064, -0.13608413351820731, 0.5740257261410957,
               -0.054595084023938756, 0.02987795887785416}},
    };
    const int taps[6] = {0, 3, 7, 8, 12, 15};
    for (const auto& c : cases)
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(BLITWorker::tap(c.row, taps[i]), c.taps[i], 1e-12) << "row " << c.row << " tap " << taps[i];
}
