// Converter base names, GM curves, and the folder and sample-list
// conversions of MODConverter (which the program itself never calls).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>

#include "ConverterBase.h"
#include "GMCurves.h"
#include "MODConverter.h"
#include "TestEnv.h"

namespace {

// Checks how converters name presets and pick the first one, the values and text layout of the GM
// curves, and two MODConverter conversions run on files made here. Base supplies the one override
// needed to create a ConverterBase, so its inherited methods can be called directly. The
// conversion tests share a fixture that moves into a fresh home folder; each writes its inputs
// there, converts, then reads back the sfz text and the raw sample files.
class Base : public ConverterBase {
public:
    std::string process() override { return std::string(); }
};

TEST(ConverterBaseTest, PresetNames) {
    EXPECT_EQ(ConverterBase::createPresetName(5, "Grand Piano"), "005_Grand Piano.sfz");
    EXPECT_EQ(ConverterBase::zeroPad(7), "07");
    EXPECT_EQ(ConverterBase::createThreeDigits(42), "042");
    Base base;
    struct Case {
        const char* name;
        const char* file;
    };
    // Blanks at both ends are dropped, and a name with nothing left becomes UNNAMED. The
    // characters / and : turn into underscores, so a name cannot add a folder to the path.
    const Case cases[] = {
        {"  ", "007_UNNAMED.sfz"},
        {"", "007_UNNAMED.sfz"},
        {" a/b:c ", "007_a_b_c.sfz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base.addPreset(0, 7, "Bank A", c.name), c.file);
    }
    EXPECT_EQ(base.banks().at(0).name, "Bank A");
    // The three calls used the same bank 0 and preset 7, so each replaced the one before and a
    // single entry remains.
    EXPECT_EQ(base.banks().at(0).presets.size(), 1u);
}

TEST(ConverterBaseTest, FirstUsablePreset) {
    Base base;
    EXPECT_EQ(base.getFirstUsable("/x"), "");
    // Preset 9 is added before 2, yet 2 is found first: the lowest number counts, not the order of
    // adding. The same holds for banks, where bank 1 goes before bank 3. A bank with an empty name
    // adds no folder to the path.
    base.addPreset(3, 9, "Strings", "Cello");
    base.addPreset(3, 2, "Strings", "Violin");
    EXPECT_EQ(base.getFirstUsable("/x"), "/x/Strings/002_Violin.sfz");
    base.addPreset(1, 4, "", "Organ");
    EXPECT_EQ(base.getFirstUsable("/x"), "/x/004_Organ.sfz");
}

TEST(ConverterBaseTest, GMCurveTables) {
    using vantor::GMCurves;
    // Fills the tables, so it has to run before any of them is read.
    GMCurves::init();
    EXPECT_DOUBLE_EQ(GMCurves::ConcavedB[127], 0.0);
    EXPECT_DOUBLE_EQ(GMCurves::ConcaveLin[127], 1.0);
    EXPECT_DOUBLE_EQ(GMCurves::PanRightdB[127], 0.0);
    // Silence is a gain of 0, which is minus infinity in decibels; full level is a gain of 1, or 0
    // dB. Code that adds up the dB tables must expect the infinity.
    EXPECT_TRUE(std::isinf(GMCurves::ConcavedB[0]) && GMCurves::ConcavedB[0] < 0);
    EXPECT_EQ(GMCurves::ConcaveLin[0], 0.0);
    EXPECT_TRUE(std::isinf(GMCurves::PanLeftdB[127]) && GMCurves::PanLeftdB[127] < 0);
    // The gain here is the square root of 63/64, about 0.992, so it is squared and compared with a
    // tolerance.
    EXPECT_NEAR(GMCurves::PanLeftLin[64] * GMCurves::PanLeftLin[64], 63.0 / 64.0, 1e-12);

    std::ostringstream out;
    GMCurves::writeCurve(GMCurves::ConcaveLin, out);
    const std::string text = out.str();
    std::istringstream lines(text);
    std::string line;
    int full = 0, partial = 0, empty = 0;
    while (std::getline(lines, line)) {
        // A cell is 18 characters: 6 for " v000=" and a value padded to 12. With five cells a
        // line, 128 values fill 25 lines and leave 3 for a partial one; the closing second newline
        // gives the empty line.
        if (line.empty()) ++empty;
        else if (line.size() == 5 * (6 + 12)) ++full;
        else ++partial;
    }
    EXPECT_EQ(full, 25);
    EXPECT_EQ(partial, 1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(text.substr(0, 18), " v000=0           ");
    EXPECT_NE(text.find(" v127=1           \n\n"), std::string::npos);
}

class SampleListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called with a null buffer, getcwd allocates the string itself, so TearDown has to free
        // it.
        oldCwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(home.path().c_str()), 0);
    }
    void TearDown() override {
        // The working directory belongs to the whole process. It is put back before the member
        // home is destroyed, so later tests do not start in that folder.
        chdir(oldCwd);
        free(oldCwd);
    }
    testenv::ScopedHome home;
    char* oldCwd = nullptr;
};

// One list entry of 30 bytes: a name cut or zero-filled to 22 bytes, then four 16-bit numbers,
// high byte first. Lengths are in words of two bytes, but the loop start is used as a frame
// number: start 10 with 20 words covers frames 10 to 49.
std::string record(const std::string& name, unsigned words, unsigned loopStart, unsigned loopWords) {
    std::string r = name.substr(0, 22);
    r.resize(22, '\0');
    for (unsigned v : {words, 64u, loopStart, loopWords}) {
        r += static_cast<char>(v >> 8);
        r += static_cast<char>(v & 0xFF);
    }
    return r;
}

TEST_F(SampleListTest, SampleDiskListBecomesOneInstrument) {
    testenv::writeFile(home / "disk/inst/bass", std::string(100, '\x10'));
    testenv::writeFile(home / "disk/lead", std::string(40, '\xF0'));
    testenv::writeFile(home / "outside", std::string(10, '\x01'));
    // The first record yields no sample, and numbering starts at the one after it. Skipped records
    // still use up a number: the three bad ones take 2, 3 and 4, so the second disk:lead becomes
    // sample 5.
    std::string list = record("ignored", 0, 0, 0);
    list += record("disk:inst:bass", 30, 10, 20);            // 60 frames, loop 10..50
    list += record("disk:lead", 500, 0, 1);                   // longer than its file: 40
    list += record("disk:..:outside", 5, 0, 1);               // leaves its folder: skipped
    list += record("/etc/hostname", 5, 0, 1);                 // absolute: skipped
    list += record("disk:missing", 5, 0, 1);                  // no file: skipped
    list += record(std::string("disk:lead\0junkjunk", 18), 20, 0, 1);  // name ends at its zero
    list += "extra";                                           // not a whole record
    testenv::writeFile(home / "lists/set.st01", list);

    trackport::MODConverter converter(home / "lists/set.st01", home / "out");
    testing::internal::CaptureStdout();
    std::string sfz = converter.processST01();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sfz, home / "out/set_st01/set.sfz");
    const std::string text = testenv::readFile(sfz);
    EXPECT_NE(text.find("// Original interal name:ST-01\n"), std::string::npos);
    EXPECT_NE(text.find("// sample id: 0 name:disk_inst_bass\n"), std::string::npos);
    EXPECT_NE(text.find("loop_start=10\nloop_end=49\n"), std::string::npos);
    EXPECT_NE(text.find("// sample id: 1 name:disk_lead\n"), std::string::npos);
    // The name disk_lead is already taken, so a digit is appended and the earlier sample's file is
    // not overwritten.
    EXPECT_NE(text.find("// sample id: 5 name:disk_lead0\n"), std::string::npos);
    EXPECT_EQ(text.find("outside"), std::string::npos);
    EXPECT_EQ(text.find("hostname"), std::string::npos);
    EXPECT_EQ(text.find("missing"), std::string::npos);
    // Of the file's 100 bytes, 30 words = 60 are copied. Each has its top bit flipped, which turns
    // signed samples into unsigned ones: 0x10 becomes 0x90 and 0xF0 becomes 0x70.
    EXPECT_EQ(testenv::readFile(home / "out/set_st01/samples/disk_inst_bass"), std::string(60, '\x90'));
    EXPECT_EQ(testenv::readFile(home / "out/set_st01/samples/disk_lead"), std::string(40, '\x70'));
    EXPECT_EQ(testenv::readFile(home / "out/set_st01/samples/disk_lead0").size(), 40u);
}

TEST_F(SampleListTest, FolderOfRawFilesBecomesOneInstrument) {
    testenv::writeFile(home / "in/b.raw", std::string(3, '\0'));
    testenv::writeFile(home / "in/sub/a_name_longer_than_twenty_one.raw", std::string(2, '\x7F'));
    testenv::writeFile(home / "in/empty.raw", "");
    testenv::writeFile(home / "in/other.txt", "x");
    // No file "anything" exists: its folder is what gets searched, subfolders included, and its
    // name only labels the output folder.
    trackport::MODConverter converter(home / "in/anything", home / "out");
    std::string sfz = converter.processFolder();
    EXPECT_EQ(sfz, home / "out/anything/folder.sfz");
    const std::string text = testenv::readFile(sfz);
    EXPECT_NE(text.find("// Original interal name:Folder\n"), std::string::npos);
    EXPECT_NE(text.find("name:b\n"), std::string::npos);
    // Sample names are cut to 21 characters. The empty .raw file and the .txt file are left out.
    EXPECT_NE(text.find("name:a_name_longer_than_tw\n"), std::string::npos);
    EXPECT_EQ(text.find("empty"), std::string::npos);
    EXPECT_EQ(text.find("other"), std::string::npos);
    EXPECT_EQ(testenv::readFile(home / "out/anything/samples/b"), std::string(3, '\x80'));
}

}  // namespace
