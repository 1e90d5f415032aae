// The bundle's mutex and self-deleting detached thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/Mutex.h"
#include "plugin/ThreadDetached.h"

namespace sdk = vantor::KELTPluginSDK;

TEST(Mutex, TryLockFailsWhileAnotherThreadHoldsIt) {
    sdk::Mutex m("KeltEffectConvMut");
    ASSERT_TRUE(m.isOk());
    EXPECT_EQ(m.name(), "KeltEffectConvMut");
    ASSERT_TRUE(m.lock());
    bool other = true;
    std::thread([&] { other = m.tryLock(); }).join();
    EXPECT_FALSE(other);
    ASSERT_TRUE(m.unlock());
    std::thread([&] {
        other = m.tryLock();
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

TEST(ThreadDetached, RealTimeWithoutTheRightFailsAndLeavesTheObject) {
    Counters c;
    std::atomic<bool> go{true};
    // A real-time thread needs the right to SCHED_RR; where the process has
    // it the thread runs and deletes itself, else run() fails and the object
    // stays with its creator.
    class RealTime : public sdk::ThreadDetached {
    public:
        explicit RealTime(Counters& c) : sdk::ThreadDetached(true), c_(c) {}
        ~RealTime() override { c_.destroyed++; }
        long entry() override { return 0; }

    private:
        Counters& c_;
    };
    auto* t = new RealTime(c);
    if (t->run()) {
        EXPECT_TRUE(waitFor(c.destroyed, 1));
    } else {
        EXPECT_EQ(c.destroyed.load(), 0);
        delete t;
    }
}

TEST(ThreadDetached, SchedulingValueIsAPercentageOfTheRange) {
    struct Case {
        int lo, hi;
        unsigned percent;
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
