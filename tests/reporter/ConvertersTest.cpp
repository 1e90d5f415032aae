// The "Converters" section of the reporter's log. The configuration store's
// string-key listing finds no converters, so a run never reaches it; the
// section is driven here with a listing of its own.
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogGetter.h"
#include "ReporterFixtures.h"

namespace {

// Checks the converter section of the log by calling it directly with three names and comparing
// the captured standard output line by line. Thread id and time differ from run to run, so this
// helper keeps the level with its colon and the text after the third colon: "I:140:12:  gone"
// becomes "I:  gone". The names stand for an existing file, a configured path that does not exist
// and a key that is not configured.
std::vector<std::string> withoutThreadAndTime(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
        lines.push_back(line.substr(0, a + 1) + line.substr(c + 1));
    }
    return lines;
}

TEST(ReporterConverters, ExistingFilesGetTimeSizeAndDigestMissingOnesAnError) {
    fixtures::ReporterHome home;
    // The expected time is text, so the zone is fixed before anything is formatted: 1700000000 is
    // 22:13:20 on 14 November 2023 in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string converter = home / "Tools/trackport";
    testenv::writeFile(converter, fixtures::logText(4321, 2));
    fixtures::setModificationTime(converter, 1700000000);
    home.writeConfig("com.vantor.kelt", "{'Converters': {'trackport': r'" + converter + "', 'gone': '/missing/conv'}}");

    vantor::LogGetter getter;
    testing::internal::CaptureStdout();
    // "unlisted" has no configuration entry, so its path is empty and the error line ends in "()".
    getter.logConverters({"trackport", "gone", "unlisted"});
    const std::vector<std::string> lines = withoutThreadAndTime(testing::internal::GetCapturedStdout());

    const std::vector<std::string> expected = {
        "I:  trackport",
        "I:    config : com.vantor.kelt",
        "I:    key    : Converters.trackport",
        "I:    value  : " + converter,
        "I:",
        "I:    Time    : mtime : Tue Nov 14 22:13:20 2023",
        "I:    Size    : 4321",
        "I:    MD5     : " + fixtures::md5sumOf(converter),
        "I:",
        "I:  gone",
        "I:    config : com.vantor.kelt",
        "I:    key    : Converters.gone",
        "I:    value  : /missing/conv",
        "I:",
        "E:    File not found! (/missing/conv)",
        "I:",
        "I:  unlisted",
        "I:    config : com.vantor.kelt",
        "I:    key    : Converters.unlisted",
        "I:    Not found.",
        "I:",
        "E:    File not found! ()",
        "I:",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
