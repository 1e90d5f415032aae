// The progress window: on a virtual display after 7 steps of 6 the bar is
// full and shows the last text; without a display nothing is shown or
// printed and the count is kept.
#include <string>

#include <gtest/gtest.h>

#include "ReporterFixtures.h"

namespace {

const std::string kDriver = std::string(KELT_BIN_DIR) + "/reporter_progress_driver";

// GTK and fontconfig keep their caches until exit by design.
std::string childEnv(const std::string& unset = "") {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
    return "env -u WAYLAND_DISPLAY " + unset + "LC_ALL=C.UTF-8 ASAN_OPTIONS='" + options + "' ";
}

// xvfb-run -a can pick a display number that a test started at the same
// moment takes too: a server that failed to start is tried again.
testenv::RunResult runOnVirtualDisplay(const std::string& command) {
    testenv::RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = testenv::run(testenv::xvfbRun() + "-s '-screen 0 1024x768x24' " + command);
        if (r.output.find("Xvfb failed to start") == std::string::npos) break;
    }
    return r;
}

TEST(ProgressWindow, SeventhStepOfSixFillsTheBarAndShowsItsText) {
    fixtures::ReporterHome home;
    const std::string shot = home / "progress.png";
    auto r = runOnVirtualDisplay(childEnv() + fixtures::quoted(kDriver) + " " + fixtures::quoted(shot));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {
             "half fraction=0.500 ends-differ=1\n",
             "full fraction=1.000 ends-same=1 filled-like-before=1\n",
             "text=Adding KeltReporter.log to tar\n",
             "title=Kelt Reporter modal=1\n",
             "window=400x70 label=20,20,360x20 bar=20,50,360x20\n",
             "screenshot=1\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "in\n" << r.output;
    // The screenshot is a 400 x 70 PNG.
    const std::string png = testenv::readFile(shot);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&png](size_t at) {
        return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 | (unsigned char)png[at + 2] << 8 |
               (unsigned char)png[at + 3];
    };
    EXPECT_EQ(be32(16), 400u);
    EXPECT_EQ(be32(20), 70u);
}

TEST(ProgressWindow, WithoutDisplayNothingIsShownOrPrinted) {
    auto r = testenv::run(childEnv("-u DISPLAY ") + fixtures::quoted(kDriver));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "no window value=7 fraction=1.000 text=step 7\n");
}

}  // namespace
