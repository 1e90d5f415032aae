/*
 * Tests the threading primitives: mutex, condition, counting semaphore, self-deleting thread,
 * millisecond clock and lazily created singleton. Timed waits are checked against a steady clock,
 * with a lower bound for waiting long enough and a loose upper bound for slow machines. The
 * detached thread cannot be joined, so its worker reports through a Trace owned by the test, and
 * its destructor posts a semaphore that the test waits on. The singleton tests follow creation,
 * destruction and a constructor that throws.
 */
#include "Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vantor;
using Clk = std::chrono::steady_clock;

namespace {

long msSince(Clk::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clk::now() - t0).count());
}

}  // namespace

TEST(MutexOLD, TryLockOnAMutexHeldElsewhereAnswersFalseQuietly) {
    MutexOLD m("held");
    ASSERT_TRUE(m.isOk());
    ASSERT_TRUE(m.lock());
    // Capturing starts before the second thread and ends after its join, so anything tryLock()
    // prints to stdout on failure would be seen.
    testing::internal::CaptureStdout();
    // Starts as true, so a false can only come from tryLock().
    bool got = true;
    std::thread other([&] { got = m.tryLock(); });
    other.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(got);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.tryLock());
    EXPECT_TRUE(m.unlock());
}

TEST(MutexOLD, SerialisesIncrementsFromSeveralThreads) {
    MutexOLD m("count");
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                m.lock();
                // A plain long, so the mutex alone prevents lost updates; 4 threads times 5000
                // rounds must give exactly 20000.
                ++counter;
                m.unlock();
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(Condition, WaitForTimesOutAfterSecondsAndMilliseconds) {
    Condition c("timeout");
    ASSERT_TRUE(c.lock());
    auto t0 = Clk::now();
    // 1050 ms is one whole second plus 50 ms. If the millisecond part were dropped, the wait would
    // end near 1000 and miss the lower bound.
    bool woken = c.waitFor(1050);
    long ms = msSince(t0);
    c.unlock();
    EXPECT_FALSE(woken);
    EXPECT_GE(ms, 1050);
    EXPECT_LT(ms, 3000);
}

TEST(Condition, SignalWakesAWaiter) {
    Condition c("wake");
    std::atomic<bool> ready{false};
    bool flag = false;  // guarded by c
    std::thread waiter([&] {
        c.lock();
        // Set while the lock is held: the main thread can then take the lock only once waitFor()
        // has released it, so the signal cannot come before the wait. The loop tests flag again
        // because a wake-up alone does not prove that it was set.
        ready = true;
        while (!flag)
            if (!c.waitFor(5000)) break;
        c.unlock();
    });
    while (!ready) std::this_thread::yield();
    c.lock();
    flag = true;
    c.signal();
    c.unlock();
    waiter.join();
    EXPECT_TRUE(flag);
}

TEST(Semaphore, CountsAgainstItsMaximum) {
    struct Case {
        unsigned long initial, maximum;
        bool postAnswer;
        unsigned long countAfterPost;
    };
    const Case cases[] = {
        {1, 1, false, 1},  // full: refused, count kept
        {0, 1, true, 1},
        {5, 0, true, 6},   // no maximum
        {2, 3, true, 3},
    };
    for (const auto& c : cases) {
        Semaphore s("sema", c.initial, c.maximum);
        EXPECT_EQ(s.post(), c.postAnswer) << c.initial << "/" << c.maximum;
        EXPECT_EQ(s.count(), c.countAfterPost) << c.initial << "/" << c.maximum;
    }
}

TEST(Semaphore, TryWaitTakesOnlyWhatIsThere) {
    Semaphore s("try", 2, 0);
    EXPECT_TRUE(s.tryWait());
    EXPECT_TRUE(s.tryWait());
    // The refused attempt must leave the count at 0 and not wrap below it.
    EXPECT_FALSE(s.tryWait());
    EXPECT_EQ(s.count(), 0u);
}

TEST(Semaphore, WaitTimeoutGivesUpWithoutAUnit) {
    Semaphore s("empty", 0, 0);
    auto t0 = Clk::now();
    EXPECT_FALSE(s.waitTimeout(100));
    EXPECT_GE(msSince(t0), 100);
    EXPECT_EQ(s.count(), 0u);
}

TEST(Semaphore, WaitTimeoutTakesAUnitPostedByAnotherThread) {
    Semaphore s("first callback", 0, 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.post();
    });
    auto t0 = Clk::now();
    EXPECT_TRUE(s.waitTimeout(5000));
    // Well under the 5000 ms limit, so the wait ended because of the post and not by running out.
    EXPECT_LT(msSince(t0), 4000);
    poster.join();
    EXPECT_EQ(s.count(), 0u);
}

TEST(Semaphore, EveryPostedUnitIsTakenOnce) {
    Semaphore s("units", 0, 0);
    const int perProducer = 500;
    std::atomic<int> taken{0};
    std::vector<std::thread> ts;
    for (int p = 0; p < 2; ++p)
        ts.emplace_back([&] {
            for (int i = 0; i < perProducer; ++i) s.post();
        });
    for (int c = 0; c < 2; ++c)
        ts.emplace_back([&] {
            // Producers post 2 x 500 units and consumers take 2 x 500. A lost unit would leave a
            // consumer blocked and the joins below would hang.
            for (int i = 0; i < perProducer; ++i)
                if (s.semaWait()) ++taken;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(taken.load(), 2 * perProducer);
    EXPECT_EQ(s.count(), 0u);
}

namespace {

// Outlives the worker, so the test can read the results after the worker has deleted itself.
struct Trace {
    Semaphore done{"done", 0, 0};
    std::atomic<int> entered{0}, exited{0}, destroyed{0};
    std::atomic<bool> exitBeforeDestroy{false};
};

// Deletes itself when its thread ends, so it must be created with new and not deleted by the test.
// A null gate lets entry() return at once; otherwise entry() blocks until a unit is posted.
class Worker : public ThreadDetached {
public:
    Worker(Trace& t, Semaphore* gate) : ThreadDetached(false), _t(t), _gate(gate) {}
    ~Worker() override {
        _t.exitBeforeDestroy = (_t.exited.load() == 1);
        ++_t.destroyed;
        // Posted last, so the flag and counters are already written when the waiting test wakes.
        _t.done.post();
    }
    void entry() override {
        ++_t.entered;
        if (_gate) _gate->semaWait();
    }
    void onExit() override { ++_t.exited; }

private:
    Trace& _t;
    Semaphore* _gate;
};

}  // namespace

TEST(ThreadDetached, RunsEntryThenOnExitThenDeletesItself) {
    Trace t;
    auto* w = new Worker(t, nullptr);
    w->setPriority(80);
    ASSERT_TRUE(w->run());
    // From run() on, w may already be gone, so only the Trace is read.
    ASSERT_TRUE(t.done.waitTimeout(5000));
    EXPECT_EQ(t.entered.load(), 1);
    EXPECT_EQ(t.exited.load(), 1);
    EXPECT_EQ(t.destroyed.load(), 1);
    EXPECT_TRUE(t.exitBeforeDestroy.load());
}

TEST(ThreadDetached, RunOnAStartedThreadAnswersFalse) {
    Trace t;
    Semaphore gate("gate", 0, 0);
    auto* w = new Worker(t, &gate);
    w->setPriority(60);
    ASSERT_TRUE(w->run());
    EXPECT_FALSE(w->run());  // the object lives until the gate opens
    gate.post();
    ASSERT_TRUE(t.done.waitTimeout(5000));
    // One entry and one destruction show that the refused second run() neither started the work
    // again nor deleted the object.
    EXPECT_EQ(t.entered.load(), 1);
    EXPECT_EQ(t.destroyed.load(), 1);
}

TEST(ThreadDetached, PriorityIsAShareOfThePolicyRange) {
    // The share is added to the minimum and the fraction cut off: 15 + 32 * 80 / 100 = 40.6 gives
    // 40, and 1 + 98 * 60 / 100 = 59.8 gives 59.
    EXPECT_EQ(ThreadDetached::scaledPriority(15, 47, 80), 40);
    EXPECT_EQ(ThreadDetached::scaledPriority(1, 99, 60), 59);
    EXPECT_EQ(ThreadDetached::scaledPriority(1, 99, 0), 1);
    EXPECT_EQ(ThreadDetached::scaledPriority(1, 99, 100), 99);
}

TEST(GetTimeMilli, RunsForwardInMilliseconds) {
    double a = getTimeMilli();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double b = getTimeMilli();
    // One millisecond below the sleep, to allow for rounding between the two clocks.
    EXPECT_GE(b - a, 29.0);
    EXPECT_LT(b - a, 2000.0);
}

namespace {

struct Made : Singleton<Made> {
    // Static, so the count survives destroy() and shows how many objects were built.
    static inline int constructed = 0;
    Made() { ++constructed; }
};

struct Refuses : Singleton<Refuses> {
    Refuses() { throw std::runtime_error("no"); }
};

}  // namespace

TEST(Singleton, CreatesOnceUntilDestroyed) {
    Made* a = Made::instance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Made::instance(), a);
    EXPECT_EQ(Made::constructed, 1);
    EXPECT_TRUE(Made::created());
    Made::destroy();
    EXPECT_FALSE(Made::created());
    Made* b = Made::instance();
    ASSERT_NE(b, nullptr);
    // The count proves a new object was built; comparing b with a would not, since the allocator
    // may reuse the address.
    EXPECT_EQ(Made::constructed, 2);
    Made::destroy();
}

TEST(Singleton, AFailedConstructionLeavesNoInstance) {
    EXPECT_THROW(Refuses::instance(), std::runtime_error);
    EXPECT_EQ(Refuses::instance(), nullptr);  // not tried again
    EXPECT_TRUE(Refuses::invoked());
    // Clears the record of the failed attempt, so the next instance() runs the constructor again
    // and throws once more.
    Refuses::forget();
    EXPECT_THROW(Refuses::instance(), std::runtime_error);
}
