// The recorder over a stand-in libsndfile whose writes come up short and
// whose closes fail: each failure is an error line naming the file, on the
// direct path and through the disk writer; and the commands sent at open
// depend on the sample format.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RecordingFixtures.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

// True when log holds an error line that contains every one of texts.
bool hasErrorLine(const std::string& log, std::initializer_list<std::string> texts) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("E:", 0) != 0) continue;
        bool all = true;
        for (const auto& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) return true;
    }
    return false;
}

class FailingLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = Sndfile::libraryName();
        Sndfile::setLibraryName(KELT_FAKE_SNDFILE);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Sndfile::instance()->init(""));
        ASSERT_TRUE(Sndfile::instance()->available());
        // The binding holds the library; this only reaches its controls.
        stub = dlopen(KELT_FAKE_SNDFILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(stub, nullptr) << dlerror();
        reset = reinterpret_cast<void (*)()>(dlsym(stub, "fakeSndfileReset"));
        normFloat = reinterpret_cast<int (*)()>(dlsym(stub, "fakeSndfileNormFloatCommands"));
        headerAuto = reinterpret_cast<int (*)()>(dlsym(stub, "fakeSndfileHeaderAutoCommands"));
        ASSERT_TRUE(reset && normFloat && headerAuto);
    }
    void TearDown() override {
        writer.stop();
        log = testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(log.c_str(), stderr);
        Sndfile::destroy();
        Sndfile::setLibraryName(saved);
        if (stub) dlclose(stub);
    }
    std::string takeLog() {
        writer.stop();
        log = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return log;
    }

    std::string saved;
    void* stub = nullptr;
    void (*reset)() = nullptr;
    int (*normFloat)() = nullptr;
    int (*headerAuto)() = nullptr;
    testenv::ScopedHome home;
    recfix::RunningWriter writer;
    std::string log;
};

TEST_F(FailingLibraryTest, ShortWritesAndFailedClosesAreErrors) {
    auto samples = recfix::ramp(1000);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    const std::string offline = home / "offline.wav";
    const std::string live = home / "live.wav";

    StreamedAudioFileWrite* f = writer.writer->openWrite(offline, 0, 0, 44100, 16, 2, false);
    f->writeSamples(bytes, 2000, true);
    writer.writer->closeFile(f, true);

    StreamedAudioFileWrite* g = writer.writer->openWrite(live, 0, 0, 44100, 16, 2, false);
    g->writeSamples(bytes, 2000, false);
    writer.writer->closeFile(g, false);
    const std::string out = takeLog();  // the writer has finished

    for (const std::string& path : {offline, live}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(hasErrorLine(out, {"sf_write_float failed for " + path, "wrote 1000 of 2000",
                                       "No space left on device"}))
            << out;
        EXPECT_TRUE(hasErrorLine(out, {"sf_close failed for " + path, "Input/output error"})) << out;
    }
}

TEST_F(FailingLibraryTest, FloatFilesGetNoNormalisationCommand) {
    struct Case {
        unsigned bits;
        int normFloat;
    };
    for (const Case& c : {Case{16, 1}, Case{24, 1}, Case{32, 0}}) {
        SCOPED_TRACE(c.bits);
        reset();
        {
            StreamedAudioFileWrite f(home / "cmd.aif", 1, 0, 44100, c.bits, 2, 2, false);
            EXPECT_EQ(normFloat(), c.normFloat);
            EXPECT_EQ(headerAuto(), 1);  // the header follows every write
        }
    }
}

}  // namespace
