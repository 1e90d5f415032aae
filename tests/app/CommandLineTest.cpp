// blipforge's command line: which document the start-up loads, and what is
// said on the terminal before anything starts.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"

using namespace vantor::samplerapp;

namespace {

// Lays the words out as main() receives them. The pointers borrow from `words`, which the caller
// keeps alive through the call.
CommandLine parse(std::vector<std::string> const& words) {
    std::vector<char const*> argv;
    for (auto const& w : words) argv.push_back(w.c_str());
    // The null that ends argv is not counted: argc is words.size(), so three words give argc 3 and
    // argv[3] null.
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(words.size()), argv.data());
}

// The document the start-up reads: the element after the program path.
std::string document(CommandLine const& line) { return line.arguments.size() >= 2 ? line.arguments[1] : ""; }

// Counts newline characters, so a last line without one would not count.
size_t lines(std::string const& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(CommandLine, EachLineGivesItsDocumentAndItsWords) {
    // The expected texts are built from the program's own usage text, so rewording it does not
    // break the rows.
    const std::string usage = commandLineUsage();
    struct Case {
        std::vector<std::string> words;  // after the program path
        int status;                      // -1: starts
        std::string document;
        std::string out;
        std::string err;
    };
    // The first "--" is dropped and ends the options, so {"--", "--help"} opens a document called
    // "--help" and {"--", "--"} one called "--". An empty word still takes the document's place:
    // in {"", "b.kelt"} it is b.kelt that is ignored. With -x before --help, the unknown option
    // decides: status 2, and the usage goes to standard error instead of standard output.
    const std::vector<Case> cases = {
        {{}, -1, "", "", ""},
        {{"song.kelt"}, -1, "song.kelt", "", ""},
        {{"--", "-song.kelt"}, -1, "-song.kelt", "", ""},
        {{"--"}, -1, "", "", ""},
        {{"--", "--"}, -1, "--", "", ""},
        {{"--", "--help"}, -1, "--help", "", ""},
        {{"song.kelt", "--", "-b.kelt"}, -1, "song.kelt", "",
         "blipforge: only the first document is opened; ignoring \"-b.kelt\"\n"},
        {{"-"}, -1, "-", "", ""},
        {{"a.kelt", "b.kelt"}, -1, "a.kelt", "", "blipforge: only the first document is opened; ignoring \"b.kelt\"\n"},
        {{"a.kelt", "b.kelt", "c.mid"}, -1, "a.kelt", "",
         "blipforge: only the first document is opened; ignoring 2 more arguments, from \"b.kelt\"\n"},
        {{"", "b.kelt"}, -1, "", "", "blipforge: only the first document is opened; ignoring \"b.kelt\"\n"},
        {{"--help"}, 0, "", usage, ""},
        {{"song.kelt", "-h"}, 0, "song.kelt", usage, ""},
        {{"--bogus"}, 2, "", "", "blipforge: unknown option --bogus\n" + usage},
        {{"--bogus", "song.kelt"}, 2, "", "", "blipforge: unknown option --bogus\n" + usage},
        {{"song.kelt", "-x", "--help"}, 2, "song.kelt", "", "blipforge: unknown option -x\n" + usage},
    };
    for (auto const& c : cases) {
        std::vector<std::string> words{"/opt/blipforge/bin/blipforge"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::string what;
        // The quotes keep an empty word visible in a failure message.
        for (auto const& w : c.words) what += " '" + w + "'";
        const CommandLine line = parse(words);
        EXPECT_EQ(line.exitStatus, c.status) << what;
        EXPECT_EQ(document(line), c.document) << what;
        EXPECT_EQ(line.standardOutput, c.out) << what;
        EXPECT_EQ(line.standardError, c.err) << what;
        if (c.status < 0) {
            // Guards front() below, which needs an element; a failure here leaves the whole test,
            // not just this row.
            ASSERT_FALSE(line.arguments.empty()) << what;
            EXPECT_EQ(line.arguments.front(), words.front()) << what << ": the program path comes first";
        }
    }
}

TEST(CommandLine, ManyExtraArgumentsAreToldInOneLineAndKept) {
    std::vector<std::string> words{"blipforge", "first.kelt"};
    // With the program path and the document this makes 20002 words, yet the message gives just
    // the count and the first extra.
    for (int i = 0; i < 20000; ++i) words.push_back("extra" + std::to_string(i) + ".kelt");
    const CommandLine line = parse(words);
    EXPECT_EQ(line.exitStatus, -1);
    EXPECT_EQ(document(line), "first.kelt");
    EXPECT_EQ(lines(line.standardError), 1u) << line.standardError;
    EXPECT_EQ(line.standardError,
              "blipforge: only the first document is opened; ignoring 20000 more arguments, from \"extra0.kelt\"\n");
    // The host core keeps the whole line, in order.
    EXPECT_EQ(line.arguments, words);
}

// Calls parseCommandLine directly because parse() passes a non-null array even for no words. The
// name "blipforge" has to come from the parser itself here.
TEST(CommandLine, AnEmptyArgumentVectorStillNamesTheProgram) {
    const CommandLine line = parseCommandLine(0, nullptr);
    EXPECT_EQ(line.exitStatus, -1);
    EXPECT_EQ(line.arguments, QEStringList{"blipforge"});
}
