#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnv.h"

namespace {

const std::string kBin = KELT_BIN_DIR;

// Leak checking is off for the children: GTK and fontconfig keep their
// caches until exit by design.
std::string childEnv() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
    return "env -u KELT_MESSAGE_WINDOWS -u WAYLAND_DISPLAY ASAN_OPTIONS='" + options + "' ";
}

// xvfb-run -a picks the first free display number; tests starting at the
// same moment can pick the same one, so a server that failed to start is
// tried again.
testenv::RunResult runOnVirtualDisplay(const std::string& command) {
    testenv::RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = testenv::run(testenv::xvfbRun() + "" + command);
        if (r.output.find("Xvfb failed to start") == std::string::npos) break;
    }
    return r;
}

}  // namespace

TEST(GtkMessageWindows, ButtonsAnswerAndClosingCountsAsTheSecond) {
    auto r = runOnVirtualDisplay(childEnv() + "LC_ALL=C.UTF-8 '" + kBin + "/system_gtk_driver'");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> expected = {
        "yesno No answer=1 buttons=Yes,No text=Question secondary=Keep going?\n",
        "yesno Yes answer=0 buttons=Yes,No text=Question secondary=Keep going?\n",
        "yesno close answer=1 buttons=Yes,No text=Question secondary=Keep going?\n",
        "okcancel Cancel answer=1 buttons=Ok,Cancel text=Careful secondary=Overwrite the file?\n",
        "okcancel Ok answer=0 buttons=Ok,Cancel text=Careful secondary=Overwrite the file?\n",
        "message OK answer=0 buttons=OK text=File Recording secondary=Disk full\nsecond line\n",
        // GTK must not have switched the process to the user's locale.
        "locale=C\n",
    };
    for (const auto& line : expected) EXPECT_NE(r.output.find(line), std::string::npos) << line << "in\n" << r.output;
    EXPECT_EQ(r.output.find("Alert:"), std::string::npos) << r.output;
}

TEST(GtkMessageWindows, ProgramWithoutGtkShowsTheWindowThroughTheAlertProgram) {
    struct Row {
        const char* kind;
        const char* answer;
    };
    for (const Row& row : std::vector<Row>{{"yesno", "answer=1"}, {"message", "answer=0"}}) {
        const std::string script = "'" + kBin + "/system_window_closer' 'Plug-in question' & '" + kBin +
                                   "/system_child' popup " + row.kind + " 'Plug-in question' 'Keep going?'; wait";
        auto r = runOnVirtualDisplay(childEnv() + "sh -c \"" + script + "\"");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("closed\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(std::string(row.answer) + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Alert:"), std::string::npos) << "answered on the console instead:\n" << r.output;
    }
}

TEST(GtkMessageWindows, PluginBundleFindsTheAlertProgramBesideItsLibraryFolder) {
    const std::string bundle = std::string(KELT_LIB_DIR) + "/system_alert_bundle.so";
    // The bundle must not drag GTK into its host.
    auto needed = testenv::run("readelf -d '" + bundle + "'");
    ASSERT_EQ(needed.status, 0) << needed.output;
    EXPECT_EQ(needed.output.find("gtk"), std::string::npos) << needed.output;
    EXPECT_EQ(needed.output.find("gdk"), std::string::npos) << needed.output;

    // A host in a folder of its own: only the bundle's location leads to
    // KeltAlert (lib/../bin).
    testenv::ScopedHome home;
    const std::string host = home / "Host";
    std::filesystem::copy_file(kBin + "/system_bundle_host", host);
    const std::string script = "'" + kBin + "/system_window_closer' 'Plug-in alert' & '" + host + "' '" + bundle +
                               "' 'Plug-in alert' 'Keep going?'; wait";
    auto r = runOnVirtualDisplay(childEnv() + "sh -c \"" + script + "\"");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("closed\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("answer=1\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Alert:"), std::string::npos) << "answered on the console instead:\n" << r.output;
}
