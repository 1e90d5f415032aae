/*
 * Tests an audio context and its helpers: settings derived from a sample rate and block size, a
 * timer that turns uneven polling into periodic ticks, and listener lists for clock and idle
 * calls. The timer tests pass in a clock that is moved by hand, so their results do not depend on
 * real time. Small probe listeners record what they receive, and the tests compare those records
 * after firing. An Instance has no settings until init() has run, and one test covers the calls
 * made before that.
 */
#include "Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vantor;

TEST(DSPInfo, DerivesItsFieldsFromRateAndBlockSize) {
    struct Case {
        long rate, block;
        double expectRate;
        double expectInverse;
    };
    // The inverses of 512, 256 and 64 are powers of two and exact in float. 1/300 is not, so its
    // expected value is rounded to float before widening; a plain double 1.0/300 would fail the
    // exact comparison below.
    const Case cases[] = {
        {48000, 512, 48000.0, 0.001953125},
        {50000, 256, 44100.0, 0.00390625},  // unknown rate falls back to 44100
        {192000, 64, 192000.0, 0.015625},
        {22050, 300, 22050.0, static_cast<double>(1.0f / 300.0f)},  // single precision
    };
    for (const auto& c : cases) {
        DSPInfo d(c.rate, c.block);
        EXPECT_EQ(d.sampleRate, c.expectRate) << c.rate;
        EXPECT_EQ(d.sampleRateInt, static_cast<int64_t>(c.expectRate));
        EXPECT_DOUBLE_EQ(d.samplePeriod, 1.0 / c.expectRate);
        EXPECT_EQ(d.blockSize, static_cast<uint64_t>(c.block));
        // The duration uses the rate after the fallback: 256 frames asked for at 50000 last
        // 256/44100 s, about 5.8 ms.
        EXPECT_DOUBLE_EQ(d.blockDuration, c.block / c.expectRate);
        EXPECT_EQ(d.blockSizeInverse, c.expectInverse);
        EXPECT_EQ(d.offline, 0);
    }
}

TEST(DSPInfo, ListsTheSupportedRatesAfterWhatIsThere) {
    DSPInfo d(44100, 512);
    // The 1 is a marker already in the vector; it must survive, because the call appends and does
    // not clear.
    std::vector<int> rates = {1};
    d.listSupportedSampleRates(rates);
    EXPECT_EQ(rates, (std::vector<int>{1, 22050, 44100, 48000, 64000, 88200, 96000, 192000}));
}

TEST(Instance, NewSettingsStartOnline) {
    Instance ctx;
    ctx.init();
    ASSERT_NE(ctx.getDSPInfo(), nullptr);
    EXPECT_EQ(ctx.getDSPInfo()->sampleRate, 44100.0);
    EXPECT_EQ(ctx.getDSPInfo()->blockSize, 512u);
    ctx.setOffline(true);
    EXPECT_EQ(ctx.getDSPInfo()->offline, 1);
    // A reset builds fresh settings, so the offline flag set above is lost and must be set again
    // by whoever still needs it.
    ctx.resetDSP(48000, 256);
    EXPECT_EQ(ctx.getDSPInfo()->offline, 0);
    EXPECT_EQ(ctx.getDSPInfo()->sampleRate, 48000.0);
    EXPECT_EQ(ctx.getDSPInfo()->blockSize, 256u);
}

TEST(Instance, UninitialisedAnswersHarmlessly) {
    Instance ctx;
    EXPECT_EQ(ctx.getDSPInfo(), nullptr);
    EXPECT_FALSE(ctx.removePreGraphClockListener(nullptr));
    ctx.firePreGraphClockTick(0);
    ctx.fireGUIIdle();
    ctx.setOffline(true);
}

namespace {

// Time in seconds, shared by the timer tests. Each sets it before constructing its timer, because
// the starting point is taken at construction.
double g_fakeNow = 0.0;
double fakeNow() { return g_fakeNow; }

struct IdleProbe : GUIIdleListener {
    std::vector<double> calls;
    void guiIdle(double ms) override { calls.push_back(ms); }
};

}  // namespace

TEST(TimerRectifier, TicksOncePerPeriodAndDropsTheExcess) {
    g_fakeNow = 100.0;
    TimerRectifier t(8.0, &fakeNow);  // period 0.125 s; the steps are exact in binary
    struct Step {
        double advance;
        bool tick;
        double elapsed;
    };
    // With a high mark of 105.1875 after the 5.0 step, going back 1.0 and forward 1.0625 reaches
    // 105.25, so only 0.0625 counts. The last step brings the sum to exactly 0.125, which already
    // ticks.
    const Step steps[] = {
        {0.0625, false, 0.0625}, {0.03125, false, 0.09375}, {0.0625, true, 0.15625},  // accumulates to a tick
        {0.03125, false, 0.03125},                                                    // excess was dropped
        {5.0, true, 0.15625},                                 // one call counts at most a period
        {-1.0, false, 0.0},                                   // time going back counts nothing
        {1.0625, false, 0.0625},                              // only time past the high mark counts
        {0.0625, true, 0.125},
    };
    for (const auto& s : steps) {
        g_fakeNow += s.advance;
        // Starts at an impossible value, so the check also proves that update() writes the elapsed
        // time when it does not tick.
        double elapsed = -1.0;
        EXPECT_EQ(t.update(elapsed), s.tick) << s.advance;
        EXPECT_NEAR(elapsed, s.elapsed, 1e-9) << s.advance;
    }
}

TEST(TimerRectifier, StandingTimeNeverTicks) {
    g_fakeNow = 0.0;
    TimerRectifier t(60.0, &fakeNow);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(t.update());
}

TEST(GUIIdleGenerator, CallsListenersInOrderWhenAPeriodPassed) {
    g_fakeNow = 1.0;
    GUIIdleGenerator gen(60.0, &fakeNow);
    IdleProbe a, b;
    gen.addGUIIdleListener(&a);
    gen.addGUIIdleListener(nullptr);
    gen.addGUIIdleListener(&b);
    gen.addGUIIdleListener(&a);  // twice is allowed
    gen.fireGUIIdle();           // no time passed
    EXPECT_TRUE(a.calls.empty());
    // Two periods of 1/60 s go by, yet one call to fireGUIIdle() makes a single round: a is called
    // twice only because it is registered twice.
    g_fakeNow += 1.0 / 30.0;
    gen.fireGUIIdle();
    ASSERT_EQ(a.calls.size(), 2u);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_NEAR(b.calls[0], 1000.0 / 60.0, 1e-6);  // capped at one period
    EXPECT_FALSE(gen.removeGUIIdleListener(nullptr));
    IdleProbe never;
    EXPECT_FALSE(gen.removeGUIIdleListener(&never));
    // Each removal takes out one registration, so the third attempt finds nothing left.
    EXPECT_TRUE(gen.removeGUIIdleListener(&a));
    EXPECT_TRUE(gen.removeGUIIdleListener(&a));
    EXPECT_FALSE(gen.removeGUIIdleListener(&a));
}

namespace {

// Keeps the position and the pre/post flag together. The vector has no lock, so a probe must be
// ticked from one thread at a time.
struct TickProbe : ClockListener {
    std::vector<std::pair<unsigned long long, bool>> ticks;
    void clockTick(unsigned long long pos, bool pre) override { ticks.emplace_back(pos, pre); }
};

struct NonGuiProbe : NonGUIIdleListener {
    int calls = 0;
    void nonGUIIdle() override { ++calls; }
};

}  // namespace

TEST(Clock, PreAndPostListenersHearTheirOwnTicks) {
    Instance ctx;
    ctx.init();
    TickProbe pre, post;
    ctx.firePreGraphClockTick(0);  // nobody listens: nothing happens
    ctx.addPreGraphClockListener(&pre);
    ctx.addPostGraphClockListener(&post);
    ctx.firePreGraphClockTick(512);
    ctx.firePostGraphClockTick(512);
    EXPECT_EQ(pre.ticks, (std::vector<std::pair<unsigned long long, bool>>{{512, true}}));
    EXPECT_EQ(post.ticks, (std::vector<std::pair<unsigned long long, bool>>{{512, false}}));
    EXPECT_TRUE(ctx.removePreGraphClockListener(&pre));
    EXPECT_FALSE(ctx.removePreGraphClockListener(&pre));
    // The two lists are separate: pre was never in the post list, so removing it there fails.
    EXPECT_FALSE(ctx.removePostGraphClockListener(&pre));
    ctx.firePreGraphClockTick(1024);
    EXPECT_EQ(pre.ticks.size(), 1u);
}

TEST(Clock, ListenersChangeWhileTheAudioThreadTicks) {
    Instance ctx;
    ctx.init();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        unsigned long long pos = 0;
        while (!stop) {
            ctx.firePreGraphClockTick(pos);
            ctx.firePostGraphClockTick(pos);
            pos += 64;
        }
    });
    // No tick counts are checked, since a probe may be removed before the audio thread reaches it.
    // The probes must stay alive until removed from both lists, as the audio thread calls them
    // through pointers.
    std::vector<TickProbe> probes(8);
    for (int round = 0; round < 200; ++round) {
        auto& p = probes[static_cast<size_t>(round % 8)];
        ctx.addPreGraphClockListener(&p);
        ctx.addPostGraphClockListener(&p);
        EXPECT_TRUE(ctx.removePreGraphClockListener(&p));
        EXPECT_TRUE(ctx.removePostGraphClockListener(&p));
    }
    // The loop ends only on this flag, so it must be set before join(). Leaving the test with the
    // thread still joinable would terminate the program.
    stop = true;
    audio.join();
}

TEST(NonGUIIdleGenerator, FiresRegisteredListenersFromAnyThread) {
    Instance ctx;
    ctx.init();
    NonGuiProbe a, b;
    ctx.addNonGUIIdleListener(&a);
    ctx.addNonGUIIdleListener(&b);
    std::thread other([&] { ctx.fireNonGUIIdle(); });
    // Joining before the next fire keeps the plain int counters from being incremented by two
    // threads at once.
    other.join();
    ctx.fireNonGUIIdle();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 2);
    EXPECT_TRUE(ctx.removeNonGUIIdleListener(&a));
    EXPECT_FALSE(ctx.removeNonGUIIdleListener(&a));
    ctx.fireNonGUIIdle();
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 3);
}
