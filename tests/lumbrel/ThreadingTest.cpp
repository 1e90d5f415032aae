// The bundle's mutex and self-deleting detached thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/Mutex.h"
#include "plugin/ThreadDetached.h"

namespace sdk = vantor::KELTPluginSDK;

// Exercises a mutex wrapper, a self-deleting detached thread and a millisecond sleep with real
// threads. The detached objects are made with new, started by run() and not deleted by the tests,
// which cannot join them either. They report through atomics on the test's stack instead, and
// waitFor polls the count raised in the destructor. That wait must succeed before a test reads the
// other results or returns, because the thread still holds references to those locals.
TEST(Mutex, TryLockFailsWhileAnotherThreadHoldsIt) {
    sdk::Mutex m("KeltEffectConvMut");
    ASSERT_TRUE(m.isOk());
    EXPECT_EQ(m.name(), "KeltEffectConvMut");
    ASSERT_TRUE(m.lock());
    bool other = true;
    // The attempt needs a second thread, since the question is whether someone other than the
    // holder is refused. The join makes the plain bool readable here, and its starting value of
    // true cannot pass for a refusal.
    std::thread([&] { other = m.tryLock(); }).join();
    EXPECT_FALSE(other);
    ASSERT_TRUE(m.unlock());
    std::thread([&] {
        other = m.tryLock();
        // The thread that took the mutex also gives it back, before it ends.
        if (other) m.unlock();
    }).join();
    EXPECT_TRUE(other);
}

namespace {
struct Counters {
    std::atomic<int> entered{0}, exited{0}, destroyed{0};
    std::atomic<pthread_t> ranOn{0};
};

class Worker : public sdk::ThreadDetached {
public:
    Worker(Counters& c, std::atomic<bool>& go) : sdk::ThreadDetached(false), c_(c), go_(go) {}
    ~Worker() override { c_.destroyed++; }
    // Waits for go_, so the object is still alive when the test makes its second run() call;
    // without the gate it could already have deleted itself.
    long entry() override {
        while (!go_.load()) sdk::sleep(1);
        c_.ranOn = sdk::ThreadGetCurrentId();
        c_.entered++;
        return 7;
    }
    void onExit() override { c_.exited++; }

private:
    Counters& c_;
    std::atomic<bool>& go_;
};

bool waitFor(const std::atomic<int>& v, int want) {
    // Gives up after 2000 sleeps of 1 ms, so a thread that does not finish fails the test instead
    // of hanging it.
    for (int i = 0; i < 2000 && v.load() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return v.load() == want;
}
}  // namespace

TEST(ThreadDetached, RunsEntryThenOnExitThenDeletesItselfOnItsOwnThread) {
    Counters c;
    std::atomic<bool> go{false};
    auto* w = new Worker(c, go);
    w->setPriority(50);
    EXPECT_EQ(w->getPriority(), 50u);
    ASSERT_TRUE(w->run());
    EXPECT_FALSE(w->run());  // already started: nothing more starts
    go = true;
    ASSERT_TRUE(waitFor(c.destroyed, 1));
    EXPECT_EQ(c.entered.load(), 1);
    EXPECT_EQ(c.exited.load(), 1);
    EXPECT_FALSE(pthread_equal(c.ranOn.load(), pthread_self()));
}

TEST(ThreadDetached, RealTimeFlagStartsTheThreadWithItsCreatorsScheduling) {
    // The real-time flag asks for SCHED_RR after the priority is placed;
    // the thread inherits its creator's scheduling, so it starts whether or
    // not the process may use real-time scheduling (tests run without).
    struct Seen {
        std::atomic<int> destroyed{0};
        std::atomic<int> policy{-1};
    } seen;
    class RealTime : public sdk::ThreadDetached {
    public:
        explicit RealTime(Seen& s) : sdk::ThreadDetached(true), s_(s) {}
        ~RealTime() override { s_.destroyed++; }
        long entry() override {
            int policy = -1;
            sched_param param{};
            if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) s_.policy = policy;
            return 0;
        }

    private:
        Seen& s_;
    };
    int creatorPolicy = -1;
    sched_param creatorParam{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &creatorPolicy, &creatorParam), 0);
    for (unsigned priority : {0u, 50u, 100u}) {
        // The previous pass waited for its thread's destructor, so nothing else writes to seen
        // while it is reset.
        seen.destroyed = 0;
        seen.policy = -1;
        auto* t = new RealTime(seen);
        t->setPriority(priority);
        ASSERT_TRUE(t->run()) << "priority " << priority;
        ASSERT_TRUE(waitFor(seen.destroyed, 1)) << "priority " << priority;
        EXPECT_EQ(seen.policy.load(), creatorPolicy) << "priority " << priority;
    }
}

TEST(ThreadDetached, SchedulingValueIsAPercentageOfTheRange) {
    struct Case {
        int lo, hi;
        unsigned percent;
        // Worked example: 50 percent of 15..47 is 15 + 32 * 50 / 100 = 31; 33 percent of 1..99 is
        // 1 + 32.34, which gives 33.
        int want;
    } cases[] = {{15, 47, 50, 31}, {15, 47, 0, 15}, {15, 47, 100, 47}, {1, 99, 33, 33}, {0, 0, 80, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(sdk::ThreadDetached::schedulingValue(c.lo, c.hi, c.percent), c.want) << c.lo << ".." << c.hi;
}

TEST(Sleep, SuspendsForTheGivenMilliseconds) {
    auto t0 = std::chrono::steady_clock::now();
    sdk::sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}
