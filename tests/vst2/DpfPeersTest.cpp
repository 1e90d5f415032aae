// kelt-vsthost against real Linux VST 2 plug-ins: Debian's DPF builds of
// Kars and Nekobi (instruments) and 3BandEQ (effect). Their LV2 builds
// describe the same parameters independently. Skipped when not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace {

// The directory macros must expand to quoted strings, because they are joined to the rest as
// adjacent literals.
const std::string kTool = KELT_BIN_DIR "/kelt-vsthost";
const std::string kPitch = KELT_SOURCE_DIR "/tests/vst2/pitch.py";

bool installed(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// Reads the number after the first colon that follows the field name. The name must match sox's
// output to the space, padding included. A missing field gives NAN, which fails the comparisons
// made on it.
double statField(const std::string& output, const std::string& field) {
    size_t at = output.find(field);
    if (at == std::string::npos) return NAN;
    return std::atof(output.c_str() + output.find(':', at) + 1);
}

// Names of the control input ports of an LV2 description, in index order.
std::vector<std::string> lv2ControlNames(const std::string& ttl) {
    // Each bracketed block that is both a control port and an input port yields its index and
    // name. Sorting by the number makes the result independent of the order in the file.
    const std::string script =
        "import re,sys\n"
        "t=open(sys.argv[1]).read()\n"
        "ports=[]\n"
        "for b in re.findall(r'\\[(.*?)\\]\\s*[,;.]', t, re.S):\n"
        "  if 'lv2:ControlPort' in b and 'lv2:InputPort' in b:\n"
        "    i=int(re.search(r'lv2:index\\s+(\\d+)', b).group(1))\n"
        "    n=re.search(r'lv2:name\\s+\"([^\"]*)\"', b).group(1)\n"
        "    ports.append((i,n))\n"
        "for i,n in sorted(ports): print(n)\n";
    // The process id keeps test processes running at the same time from overwriting or deleting
    // each other's script.
    std::string file = "/tmp/kelt-lv2names-" + std::to_string(getpid()) + ".py";
    testenv::writeFile(file, script);
    auto r = testenv::run(testenv::python() + " " + file + " " + ttl);
    unlink(file.c_str());
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

std::vector<std::string> vstParameterNames(const std::string& plugin) {
    auto r = testenv::run(kTool + " info " + plugin);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    std::istringstream lines(r.output);
    std::string line;
    // The name starts after the first ": ", so a name that contains the same two characters itself
    // stays whole.
    while (std::getline(lines, line))
        if (line.rfind("parameter ", 0) == 0) names.push_back(line.substr(line.find(": ") + 2));
    return names;
}

}  // namespace

TEST(DpfPeers, InstrumentsHoldingANotePlayItsPitch) {
    struct Row {
        const char* plugin;
        int note;
        double hz;
    };
    // Equal temperament with note 69 at 440 Hz: note 57 is one octave lower at 220 Hz, note 45 two
    // octaves lower at 110 Hz.
    const Row rows[] = {{"/usr/lib/vst/Kars-vst.so", 57, 220.0}, {"/usr/lib/vst/Nekobi-vst.so", 45, 110.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        // The skip returns from the whole test, so one missing plug-in also ends the rows after
        // it.
        if (!installed(row.plugin)) GTEST_SKIP() << "dpf-plugins-vst is not installed";
        testenv::ScopedHome home;
        std::string out = home / "note.wav";
        auto r = testenv::run(kTool + " render " + row.plugin + " " + out + " --note " + std::to_string(row.note) +
                              " --seconds 1.5 --rate 44100 --block 256");
        ASSERT_EQ(r.status, 0) << r.output;
        auto stat = testenv::run("sox " + out + " -n stat");
        // 1.5 s at 44100 Hz is 66150 samples, or 258 blocks of 256 plus 102. The exact count shows
        // that the last block is cut short and not rounded up to 66304.
        EXPECT_EQ(statField(stat.output, "Samples read"), 66150.0) << stat.output;
        // Rules out silence before a pitch is looked for.
        EXPECT_GT(statField(stat.output, "RMS     amplitude"), 0.001) << stat.output;
        auto pitch = testenv::run(testenv::python() + " " + kPitch + " " + out);
        ASSERT_EQ(pitch.status, 0) << pitch.output;
        // Two percent is 4.4 Hz at 220 Hz; a semitone is about 6 percent, so a neighbouring note
        // fails.
        EXPECT_NEAR(std::atof(pitch.output.c_str()), row.hz, row.hz * 0.02);
    }
}

TEST(DpfPeers, InfoNamesTheParametersTheLv2DescriptionsGive) {
    struct Row {
        const char* vst;
        const char* ttl;
    };
    const Row rows[] = {{"/usr/lib/vst/Kars-vst.so", "/usr/lib/lv2/Kars.lv2/Kars_dsp.ttl"},
                        {"/usr/lib/vst/Nekobi-vst.so", "/usr/lib/lv2/Nekobi.lv2/Nekobi_dsp.ttl"},
                        {"/usr/lib/vst/3BandEQ-vst.so", "/usr/lib/lv2/3BandEQ.lv2/3BandEQ_dsp.ttl"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vst);
        if (!installed(row.vst) || !installed(row.ttl)) GTEST_SKIP() << "dpf plug-ins are not installed";
        std::vector<std::string> lv2 = lv2ControlNames(row.ttl);
        // Two empty lists would compare equal, so a description that yields no names must stop the
        // test here.
        ASSERT_FALSE(lv2.empty());
        // Compares order as well as spelling: the position in the tool's output has to match the
        // LV2 index order.
        EXPECT_EQ(vstParameterNames(row.vst), lv2);
    }
}

TEST(DpfPeers, SineThroughThreeBandEqAtItsDefaultsKeepsItsLevel) {
    const std::string eq = "/usr/lib/vst/3BandEQ-vst.so";
    if (!installed(eq)) GTEST_SKIP() << "dpf-plugins-vst is not installed";
    testenv::ScopedHome home;
    std::string in = home / "sine.wav", out = home / "eq.wav";
    // The gain of -6 dB leaves headroom, so a small boost in the effect does not reach full scale.
    auto made = testenv::run("sox -n -r 44100 -c 2 -b 32 -e floating-point " + in + " synth 2 sine 1000 gain -6");
    ASSERT_EQ(made.status, 0) << made.output;
    auto r = testenv::run(kTool + " render " + eq + " " + out + " --input " + in + " --seconds 2");
    ASSERT_EQ(r.status, 0) << r.output;
    // Levels after the first half second (filters settle).
    double before = statField(testenv::run("sox " + in + " -n trim 0.5 stat").output, "RMS     amplitude");
    double after = statField(testenv::run("sox " + out + " -n trim 0.5 stat").output, "RMS     amplitude");
    // Both levels must be above zero for the logarithm below; NAN from a missing field fails here
    // as well.
    ASSERT_GT(before, 0.0);
    ASSERT_GT(after, 0.0);
    // Half a decibel either way allows an amplitude ratio from about 0.944 to 1.059.
    EXPECT_NEAR(20.0 * std::log10(after / before), 0.0, 0.5);
}
