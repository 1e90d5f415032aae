/*
 * Checks how message windows answer with and without a display, and the random, clock and
 * compression helpers beside them. The message tests steer the choice through DISPLAY,
 * WAYLAND_DISPLAY and KELT_MESSAGE_WINDOWS, held by ScopedEnv objects that undo themselves at the
 * end of their scope, and compare the text written to standard error. The window presenter and the
 * random generator belong to the whole process: the test that installs a presenter removes it
 * again, and the random tests seed before each sequence they compare.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"
#include "VTC/Compress.h"
#include "VTC/PlatformMessages.h"

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value removes the variable. had_ keeps a variable that was set but empty apart from
    // one that was not set at all, so each is restored as it was.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // The comma joins both assignments into the one statement the condition governs.
        if (old) saved_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), saved_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

// Failure messages print the kind as its number, from 0 for Message to 3 for Stop.
enum Kind { Message, YesNo, OkCancel, Stop };

// Message and stop windows have no choice to report, so they count as true; their rows in the
// table below expect that.
bool show(Kind kind, const std::string& title, const std::string& text) {
    switch (kind) {
        case YesNo: return popupModalYesNoWindow(nullptr, title, text);
        case OkCancel: return popupModalOkCancelWindow(nullptr, title, text);
        case Stop: vantor::showStopAlert(title, text); return true;
        default: popupModalMessageWindow(nullptr, title, text); return true;
    }
}

}  // namespace

TEST(MessageWindows, WithoutADisplayTheyAnswerOnStandardError) {
    struct Row {
        const char* mode;  // KELT_MESSAGE_WINDOWS, or nullptr
        Kind kind;
        bool answer;
        const char* line;
    };
    // Unset, "console" and "first" all give the first button, and "second" gives the other one. A
    // window with only an OK button prints the same line in either case.
    const std::vector<Row> rows = {
        {nullptr, YesNo, true, "Alert: Title: Some text [Yes/No] -> Yes\n"},
        {nullptr, OkCancel, true, "Alert: Title: Some text [Ok/Cancel] -> Ok\n"},
        {nullptr, Message, true, "Alert: Title: Some text [OK]\n"},
        {"console", YesNo, true, "Alert: Title: Some text [Yes/No] -> Yes\n"},
        {"first", OkCancel, true, "Alert: Title: Some text [Ok/Cancel] -> Ok\n"},
        {"second", YesNo, false, "Alert: Title: Some text [Yes/No] -> No\n"},
        {"second", OkCancel, false, "Alert: Title: Some text [Ok/Cancel] -> Cancel\n"},
        {"second", Message, true, "Alert: Title: Some text [OK]\n"},
        {nullptr, Stop, true, "Stop alert: Title: Some text [OK]\n"},
        {"second", Stop, true, "Stop alert: Title: Some text [OK]\n"},
    };
    // Both variables are cleared, so that a desktop session running the tests offers no display of
    // either sort.
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    for (const auto& r : rows) {
        // Lives for one row only, so the next row starts from the outer value again.
        ScopedEnv mode("KELT_MESSAGE_WINDOWS", r.mode);
        testing::internal::CaptureStderr();
        bool answer = show(r.kind, "Title", "Some text");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, r.answer) << (r.mode ? r.mode : "(unset)") << " kind " << r.kind;
        EXPECT_EQ(err, r.line) << (r.mode ? r.mode : "(unset)") << " kind " << r.kind;
    }
}

TEST(MessageWindows, SwitchWinsOverADisplayAndTextStaysOneLine) {
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv mode("KELT_MESSAGE_WINDOWS", "second");
    testing::internal::CaptureStderr();
    // The line break in the title becomes a space. The null text counts as empty, which leaves two
    // spaces before the bracket.
    EXPECT_FALSE(popupModalYesNoWindowCocoa(nullptr, "Two\nlines", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Alert: Two lines:  [Yes/No] -> No\n");
    // Other control bytes (in a file name the text quotes) are escaped.
    testing::internal::CaptureStderr();
    // The carriage return and the line feed each turn into one space, hence two before E:forged.
    // The escape byte and the vertical tab come out as the visible characters \x1b and \x0b; the b
    // after the tab belongs to b.log.
    popupModalMessageWindow(nullptr, "Title", "Cannot open a\x1b[2K\vb.log\r\nE:forged");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Alert: Title: Cannot open a\\x1b[2K\\x0bb.log  E:forged [OK]\n");
}

TEST(MessageWindows, PresenterIsToldTheWindowsKind) {
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv mode("KELT_MESSAGE_WINDOWS", nullptr);
    // The presenter is a lambda without captures, so what it records has to be in a static. That
    // outlives the test, so it is cleared before use.
    static std::vector<vantor::MessageWindowKind> seen;
    seen.clear();
    vantor::setMessageWindowPresenter([](vantor::MessageWindowKind kind, const char*, const char*) {
        seen.push_back(kind);
        return static_cast<int>(vantor::kMessageSecondButton);
    });
    // The presenter's second button does not matter for the first two calls, which return no
    // answer; for the yes/no window it has to come back as false.
    vantor::showStopAlert("Title", "Text");
    popupModalMessageWindow(nullptr, "Title", "Text");
    EXPECT_FALSE(popupModalYesNoWindow(nullptr, "Title", "Text"));
    // Later tests in this process count on having no presenter.
    vantor::setMessageWindowPresenter(nullptr);
    const std::vector<vantor::MessageWindowKind> expected = {
        vantor::MessageWindowKind::Stop, vantor::MessageWindowKind::Message, vantor::MessageWindowKind::YesNo};
    EXPECT_EQ(seen, expected);
}

TEST(MessageWindows, ConsoleLineReachesACapturedErrorStream) {
    // A console logger captures std::cerr by swapping its buffer, not the
    // file descriptor: the line must go through the stream.
    ScopedEnv mode("KELT_MESSAGE_WINDOWS", "console");
    std::ostringstream log;
    // The old buffer has to be put back before log goes out of scope, or std::cerr would keep
    // writing to a destroyed one.
    std::streambuf* old = std::cerr.rdbuf(log.rdbuf());
    popupModalMessageWindow(nullptr, "KELT Standalone", "This MIDI device is currently unavailable");
    std::cerr.rdbuf(old);
    EXPECT_EQ(log.str(), "Alert: KELT Standalone: This MIDI device is currently unavailable [OK]\n");
}

// The check for KeltAlert comes first because a missing program could lead to the same console
// answer and hide that it was never started.
TEST(MessageWindows, UnreachableDisplayFallsBackToStandardError) {
    // Without a presenter in this program the alert program is started; it
    // cannot open the display and the answer comes from the console.
    ASSERT_TRUE(std::filesystem::exists(std::string(KELT_BIN_DIR) + "/KeltAlert"));
    ScopedEnv display("DISPLAY", ":64999");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv mode("KELT_MESSAGE_WINDOWS", nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(popupModalOkCancelWindow(nullptr, "Kelt Reporter", "Collect the logs?"));
    std::string err = testing::internal::GetCapturedStderr();
    // Searches for the line instead of comparing everything, since the started program can write
    // messages of its own to the same standard error.
    EXPECT_NE(err.find("Alert: Kelt Reporter: Collect the logs? [Ok/Cancel] -> Ok\n"), std::string::npos) << err;
}

TEST(AlertProgram, RefusesBadArgumentsAndAnswersTwoWithoutADisplay) {
    const std::string prog = std::string(KELT_BIN_DIR) + "/KeltAlert";
    struct Row {
        std::string args;
        int status;
    };
    // 64 stands for a wrong number of arguments or an unknown kind, 2 for correct arguments with
    // no display to show the window on.
    const std::vector<Row> rows = {
        {"", 64},
        {"yesno Title", 64},
        {"maybe Title Text", 64},
        {"yesno Title Text", 2},
    };
    for (const auto& r : rows) {
        // env removes both variables for the child only. The arguments are left unquoted so that
        // the shell splits them into words.
        auto res = testenv::run("env -u DISPLAY -u WAYLAND_DISPLAY '" + prog + "' " + r.args);
        EXPECT_EQ(res.status, r.status) << r.args << "\n" << res.output;
    }
}

TEST(Random, SameSeedSameValuesInRange) {
    std::vector<double> a, b;
    Psrand(30945095);
    // Odd steps draw from PUrand and even ones from PBrand, so both must advance the same
    // sequence. The range check below uses the same parity to pick the limits.
    for (int i = 0; i < 1000; ++i) a.push_back(i % 2 ? PUrand() : PBrand());
    Psrand(30945095);
    for (int i = 0; i < 1000; ++i) b.push_back(i % 2 ? PUrand() : PBrand());
    EXPECT_EQ(a, b);
    for (int i = 0; i < 1000; ++i) {
        if (i % 2) {
            EXPECT_GE(a[i], 0.0);
            EXPECT_LE(a[i], 1.0);
        } else {
            EXPECT_GE(a[i], -1.0);
            EXPECT_LE(a[i], 1.0);
        }
    }
}

TEST(Random, AllFormsReadOneOutputOfTheSameGenerator) {
    // Seeds use only the low 32 bits.
    Psrand(7);
    double u = PUrand();
    double u2 = PUrand();
    // 7 + 2^32 is 4294967303, whose low 32 bits are 7 again, so the two float values must repeat u
    // and u2.
    Psrand(7 + (1ull << 32));
    EXPECT_EQ(PUrandf(), static_cast<float>(u));
    EXPECT_EQ(PUrandf(), static_cast<float>(u2));
    Psrand(7);
    double b = PBrand();
    // The same output stretched from 0..1 to -1..1: 0.25 would become -0.5. The tolerance allows
    // for rounding in the last digits.
    EXPECT_NEAR(b, 2.0 * u - 1.0, 1e-15);
    Psrand(7);
    EXPECT_EQ(PBrandf(), static_cast<float>(b));
    // The C generator itself: the same state as rand().
    Psrand(11);
    int r = std::rand();
    Psrand(11);
    // 2147483647 is RAND_MAX in glibc, so PUrand is one rand() result divided by its largest
    // value.
    EXPECT_NEAR(PUrand(), r / 2147483647.0, 1e-16);
}

TEST(Time, SleepWaitsAtLeastTheTimeAndClockMovesForward) {
    double t0 = PTimeMilli();
    EXPECT_EQ(PmilliSleep(30), 0);
    double t1 = PTimeMilli();
    EXPECT_GE(t1 - t0, 30.0);
    EXPECT_EQ(PmilliSleep(0), 0);
    double last = PTimeMilli();
    for (int i = 0; i < 100000; ++i) {
        // Two readings may be equal but never go back. ASSERT ends the test at the first step
        // backwards instead of reporting up to 100000 of them.
        double now = PTimeMilli();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(CompressionStubs, BoundAndStandInAnswers) {
    struct Row {
        unsigned long n, bound;
    };
    // The rows fit n + n/4096 + n/16384 + 11 in whole numbers: 16384 gives 16384 + 4 + 1 + 11 =
    // 16400. 4095 and 4096 lie on either side of the first step, and 2^30 shows that large sizes
    // do not overflow.
    for (const Row& r : std::vector<Row>{{0, 11}, {16384, 16400}, {4095, 4106}, {4096, 4108}, {1ul << 30, (1ul << 30) + (1ul << 18) + (1ul << 16) + 11}})
        EXPECT_EQ(PcompressBound(r.n), r.bound) << r.n;

    testenv::ScopedHome home;
    testenv::writeFile(home / "in.tar", "some bytes");
    // The source file exists, so the refusal does not come from missing input, and no output file
    // may be left behind.
    EXPECT_FALSE(PGzipFile(home / "in.tar", home / "out.tar.gz"));
    EXPECT_FALSE(std::filesystem::exists(home / "out.tar.gz"));
    EXPECT_EQ(PcalcMD5(home / "in.tar"), "DUMMYMD5");
    EXPECT_EQ(PcalcMD5(home / "missing"), "DUMMYMD5");
}
