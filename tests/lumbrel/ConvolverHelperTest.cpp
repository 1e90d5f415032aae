// Response shaping (ImpulseResponse::Modify) and the convolver helper's
// worker: rebuilds, the hand-over to the audio side, die and its
// acknowledgement, and a worker that cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

#include "common/Common.h"
#include "plugin/ConvolverHelper.h"
#include "plugin/ImpulseResponse.h"

using raro::ConvolverHelper;
using raro::ImpulseResponse;

namespace {
std::vector<float> shaped(const ImpulseResponse& r, unsigned long c = 0) {
    return std::vector<float>(r.modified(c), r.modified(c) + r.modifiedLength());
}
}  // namespace

TEST(ImpulseResponse, ModifyShapes) {
    const std::vector<float> src = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        long pre;
        float a, b;
        int result;
        std::vector<float> want;
    } cases[] = {
        {"as loaded", 0, 1, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"cut by A", 0, 0.5f, 1, 0, {1, 2, 3, 4}},
        {"zero-extended by A", 0, 1.5f, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}},
        {"half then doubled", 0, 0.5f, 2.0f, 0, {1, 2, 3, 4, 0, 0, 0, 0}},
        {"pre-delay", 3, 1, 0.5f, 0, {0, 0, 0, 1, 2, 3, 4}},
        {"negative pre-delay cuts the start", -2, 1, 1, 0, {3, 4, 5, 6, 7, 8}},
        {"shaped length below 1", 0, 0, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"cut away entirely", -8, 1, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"zeros only", 4, 0, 1, 0, {0, 0, 0, 0}},
        {"NaN length", 0, std::nanf(""), 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        const float* ch[2] = {src.data(), src.data()};
        ImpulseResponse r(ch, 2, src.size());
        EXPECT_EQ(r.Modify(c.pre, c.a, c.b), c.result) << c.what;
        EXPECT_EQ(shaped(r, 0), c.want) << c.what;
        EXPECT_EQ(shaped(r, 1), c.want) << c.what;
        EXPECT_EQ(std::vector<float>(src), src);
    }
}

TEST(ImpulseResponse, OutOfMemoryKeepsTheShape) {
    const std::vector<float> src = {1, 2, 3, 4};
    const float* ch[1] = {src.data()};
    ImpulseResponse r(ch, 1, src.size());
    ASSERT_EQ(r.Modify(1, 1, 1), 0);
    for (uint64_t failAt = 1; failAt <= 3; ++failAt) {
        brinmoor::common::ArmAllocationFailure(failAt);
        const int result = r.Modify(0, 0.5f, 1);
        brinmoor::common::DisarmAllocationFailure();
        EXPECT_EQ(result, 2) << failAt;
        EXPECT_EQ(shaped(r), (std::vector<float>{0, 1, 2, 3, 4})) << failAt;
    }
}

namespace {
ConvolverHelper::Options fast() {
    ConvolverHelper::Options o;
    o.pollMs = 2;
    o.dieWaitMs = 1;
    return o;
}

// Runs blocks of a unit impulse followed by zeros through the helper until
// the output shows a response of length want (or gives up).
struct Driver {
    ConvolverHelper* h;
    unsigned long channels;
    std::vector<std::vector<float>> in, out;
    explicit Driver(ConvolverHelper* helper, unsigned long ch, unsigned long frames)
        : h(helper), channels(ch), in(ch, std::vector<float>(frames)), out(ch, std::vector<float>(frames)) {}
    void block(long pre, float a, float b) {
        std::vector<const float*> ip;
        std::vector<float*> op;
        for (unsigned long c = 0; c < channels; ++c) {
            ip.push_back(in[c].data());
            op.push_back(out[c].data());
        }
        h->process(op.data(), ip.data(), channels, in[0].size(), pre, a, b);
    }
};
}  // namespace

TEST(ConvolverHelper, PairsAndDieEndsEveryMaster) {
    const std::vector<float> r(100, 0.5f);
    const float* ch[4] = {r.data(), r.data(), r.data(), r.data()};
    struct Case {
        unsigned long channels, pairs;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}};
    for (const Case& c : cases) {
        const long live = ConvolverHelper::mastersLive();
        auto* h = new ConvolverHelper(64, ch, c.channels, r.size(), 0, 1, 1, fast());
        EXPECT_EQ(h->pairCount(), c.pairs);
        EXPECT_EQ(ConvolverHelper::mastersLive(), live + static_cast<long>(c.pairs));
        std::atomic<int> ack{0};
        h->die(&ack);
        EXPECT_EQ(ack.load(), 1);
        EXPECT_EQ(ConvolverHelper::mastersLive(), live);
    }
}

TEST(ConvolverHelper, ConstructionFailures) {
    const std::vector<float> r(10, 1.0f);
    const float* ch[1] = {r.data()};
    const long live = ConvolverHelper::mastersLive();
    EXPECT_THROW(new ConvolverHelper(64, ch, 0, r.size(), 0, 1, 1), raro::ConvolverHelper_init_error);
    ConvolverHelper::Options noWorker = fast();
    noWorker.failRun = true;
    // A worker that cannot start fails construction instead of leaving a
    // helper whose die would wait for ever.
    EXPECT_THROW(new ConvolverHelper(64, ch, 1, r.size(), 0, 1, 1, noWorker), raro::ConvolverHelper_init_error);
    EXPECT_EQ(ConvolverHelper::mastersLive(), live);
    brinmoor::common::ArmAllocationFailure(1);
    EXPECT_THROW(new ConvolverHelper(64, ch, 1, r.size(), 0, 1, 1, fast()), std::bad_alloc);
    brinmoor::common::DisarmAllocationFailure();
    EXPECT_EQ(ConvolverHelper::mastersLive(), live);
}

TEST(ConvolverHelper, ChangeAndReversalWithinOnePollGiveOneRebuildWithTheLastValues) {
    std::vector<float> r(64, 0.0f);
    r[0] = 1.0f;
    r[40] = 0.5f;
    const float* ch[2] = {r.data(), r.data()};
    ConvolverHelper::Options slow = fast();
    slow.pollMs = 200;
    auto* h = new ConvolverHelper(16, ch, 2, r.size(), 0, 1, 1, slow);
    Driver d(h, 2, 16);
    const long built = ConvolverHelper::mastersBuilt();
    // Once the worker sleeps in its first poll, the audio side's try-lock
    // cannot meet it holding the mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.block(0, 0.5f, 1);  // cut to 32 frames...
    d.block(0, 1, 1);     // ...and back, within one poll
    // Wait for the rebuild, then swap it in with a block.
    for (int i = 0; i < 200 && ConvolverHelper::mastersBuilt() == built; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ConvolverHelper::mastersBuilt(), built + 1);
    // The swapped-in set has a silent history and the last values: the
    // echo at 40 is there.
    std::fill(d.in[0].begin(), d.in[0].end(), 0.0f);
    d.in[0][0] = 1.0f;
    std::vector<float> got;
    for (int b = 0; b < 4; ++b) {
        d.block(0, 1, 1);
        got.insert(got.end(), d.out[0].begin(), d.out[0].end());
        d.in[0][0] = 0.0f;
    }
    EXPECT_FLOAT_EQ(got[0], 1.0f);
    EXPECT_FLOAT_EQ(got[40], 0.5f);
    ConvolverHelper::kill(h);
}

TEST(ConvolverHelper, DestructionWithARebuildInProgress) {
    // A long response keeps the worker busy building while die arrives.
    std::vector<float> r(200000, 0.001f);
    const float* ch[4] = {r.data(), r.data(), r.data(), r.data()};
    for (int round = 0; round < 3; ++round) {
        const long live = ConvolverHelper::mastersLive();
        auto* h = new ConvolverHelper(256, ch, 4, r.size(), 0, 1, 1, fast());
        Driver d(h, 4, 256);
        d.block(10, 0.9f, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 5));
        ConvolverHelper::kill(h);
        EXPECT_EQ(ConvolverHelper::mastersLive(), live);
    }
}
