// kelt-host effect against the host's test bundle: events in from a text
// list and the command line, audio in and out, the listing of output
// events, faults (exit 1) and usage errors (exit 2), sox judging the WAV.
#include <gtest/gtest.h>

#include <string>

#include "TestEnv.h"

namespace {

std::string tool() { return std::string(KELT_BIN_DIR) + "/kelt-host"; }
std::string bundle() { return std::string(KELT_LIB_DIR) + "/hosttest.so"; }

}  // namespace

TEST(KeltHostEffect, EventsInAudioThroughAndOutputEventsListed) {
    testenv::ScopedHome home;
    const std::string in = home / "in.wav", out = home / "out.wav", events = home / "events.txt";
    ASSERT_EQ(testenv::run("sox -n -r 44100 -c 1 -e float " + in + " synth 0.5 sine 441 vol 0.8").status, 0);
    // The gain plug-in takes controller 7 as its gain and passes every event
    // on with data1 + 1; the listing shows each at its absolute sample.
    testenv::writeFile(events, "# frame kind number value\n0 cc 7 0.25\n1000 on 60 0.5\n300 off 61\n");
    auto r = testenv::run("(" + tool() + " effect " + bundle() + " com.Test.Gain --no-defaults --block 256 --in " + in +
                          " --out " + out + " --events " + events + " --cc 700:9:0.5 2>/dev/null)");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "0\t0xB0\t8\t0.25\n300\t0x80\t62\t0\n700\t0xB0\t10\t0.5\n1000\t0x90\t61\t0.5\n");
    auto info = testenv::run("sox --i " + out);
    EXPECT_NE(info.output.find("= 22050 samples"), std::string::npos) << info.output;
    auto stat = testenv::run("sox " + out + " -n stat");
    EXPECT_NE(stat.output.find("Maximum amplitude:     0.2"), std::string::npos) << stat.output;
}

TEST(KeltHostEffect, FaultsExitOneAndUsageErrorsTwo) {
    testenv::ScopedHome home;
    testenv::writeFile(home / "bad.txt", "12 sideways 3\n");
    testenv::writeFile(home / "not.mid", "hello");
    struct Case {
        std::string args;
        int status;
        std::string expect;
    } cases[] = {
        {"com.Test.Gain --init spill", 1, "wrote past the 1024 events of the output list"},
        {"com.Test.Gain --init late", 1, "stamped an output event outside the block"},
        {"com.Test.Gain --init nan", 1, "produced NaN or Inf"},
        {"com.Test.Gain --cc 5:7", 2, "bad controller"},
        {"com.Test.Gain --events " + (home / "bad.txt"), 2, "bad.txt:1: cannot read the event"},
        {"com.Test.Gain --midi " + (home / "not.mid"), 2, "not a readable Standard MIDI File"},
        {"com.Test.Gain --midi " + (home / "missing.mid"), 2, "cannot read"},
        {"com.Test.Tone", 2, "is a source, not an effect"},
        {"com.Test.Nothing", 2, "has no plug-in"},
    };
    for (const auto& c : cases) {
        auto r = testenv::run(tool() + " effect " + bundle() + " " + c.args + " --seconds 0.1");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expect), std::string::npos) << c.args << "\n" << r.output;
    }
    auto r = testenv::run(tool() + " effect " + bundle());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("effect takes a bundle path and a plug-in id"), std::string::npos) << r.output;
}
