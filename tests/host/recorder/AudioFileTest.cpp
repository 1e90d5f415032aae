// The libsndfile binding and the recording file: formats, open failures,
// direct (offline) writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "RecordingFixtures.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

// The log goes to standard output, so the capture has to start before init. Success is checked
// three ways: the return value, available(), and a function pointer that is really filled in.
TEST(SndfileTest, BindsTheLibraryAndLogsItsVersion) {
    testing::internal::CaptureStdout();
    bool ok = Sndfile::instance()->init("");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Sndfile::instance()->available());
    EXPECT_NE(log.find("I:"), std::string::npos);
    EXPECT_NE(log.find("Success attaching to libsndfile"), std::string::npos);
    EXPECT_NE(Sndfile::instance()->sf_write_sync, nullptr);  // the last one bound
    // Because init acts once per instance, dropping the instance here lets the next test bind, or
    // fail to bind, from a fresh state.
    Sndfile::destroy();
}

// The library name outlives the instance, so it is saved first and put back before the test ends;
// otherwise later tests would look for the missing library too.
TEST(SndfileTest, MissingLibraryLeavesRecordingUnavailable) {
    const std::string saved = Sndfile::libraryName();
    Sndfile::setLibraryName("libsndfile-not-installed.so.1");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Sndfile::instance()->init(""));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("E:"), std::string::npos);
    EXPECT_NE(log.find("libsndfile.bundle isn't present"), std::string::npos);
    EXPECT_FALSE(Sndfile::instance()->available());

    // Only the first call acts.
    Sndfile::setLibraryName(saved);
    // The repeated call returns true although nothing was bound, so the return value alone doesn't
    // tell whether recording works; available() does.
    EXPECT_TRUE(Sndfile::instance()->init(""));
    EXPECT_FALSE(Sndfile::instance()->available());

    // A file cannot be opened without the library, and says so.
    testenv::ScopedHome home;
    EXPECT_THROW(StreamedAudioFileWrite(home / "x.wav", 0, 0, 44100, 16, 2, 2, false), AudioFileException);
    Sndfile::destroy();
}

// The math library loads but has no sf_open, so this reaches the function lookup, a later failure
// than the missing library above. The log names the function, which tells the two cases apart.
TEST(SndfileTest, LibraryWithoutTheFunctionsNamesTheFirstMissing) {
    const std::string saved = Sndfile::libraryName();
    Sndfile::setLibraryName("libm.so.6");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Sndfile::instance()->init(""));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("CFBundleGetFunctionPointerForName failed for sf_open"), std::string::npos);
    EXPECT_FALSE(Sndfile::instance()->available());
    Sndfile::setLibraryName(saved);
    Sndfile::destroy();
}

// One row of the format table: the codes handed to the constructor, the libsndfile format expected
// when the file is read back, and a text to look for in the log.
struct FormatCase {
    const char* name;
    unsigned format, extensible, bits;
    int expectedFormat;
    const char* logText;
};

TEST(AudioFileTest, FormatFromCodes) {
    recfix::BoundLibrary lib;
    testenv::ScopedHome home;
    // The extensible flag matters for WAV alone: code 0 with flag 1 gives WAVEX, while the 16-bit
    // AIFF row sets the flag too and still expects plain AIFF.
    const std::vector<FormatCase> cases = {
        {"extensible 24-bit WAV", 0, 1, 24, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "*writing WAVEFORMATEXTENSIBLE*"},
        {"plain 16-bit WAV", 0, 0, 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "*writing WAVEFORMATEX*"},
        {"float AIFF", 1, 0, 32, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ""},
        {"16-bit AIFF", 1, 1, 16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ""},
        {"unknown format falls back to WAV", 2, 0, 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         "unknown format reverting to wav"},
        {"unknown depth gives 16 bits", 0, 0, 20, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
    };
    // Two stereo frames. These values fall exactly on 16-bit steps, for example 0.5 * 32768 =
    // 16384, so one step of tolerance is enough at each depth in the table.
    const float half[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same .snd ending is used for each case, so the container can come from the format
        // code but not from the file name.
        std::string path = home / (std::string(c.name) + ".snd");
        testing::internal::CaptureStdout();
        {
            // The inner scope destroys the writer before the file is read back, so the check sees
            // a closed file.
            StreamedAudioFileWrite f(path, c.format, c.extensible, 48000, c.bits, 2, 2, false);
            EXPECT_EQ(f.capacity(), 192000);  // 2 seconds of 48 kHz stereo
            // The count is in single floats, not frames or bytes: 4 floats make 2 stereo frames.
            // No RunningWriter exists here, so the samples must reach the file through this call
            // and the close.
            f.writeSamples(reinterpret_cast<const uint8_t*>(half), 4, true);
        }
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.logText), std::string::npos) << log;
        auto back = recfix::readBack(path);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.info.format, c.expectedFormat);
        EXPECT_EQ(back.info.samplerate, 48000);
        EXPECT_EQ(back.info.channels, 2);
        // A fatal check, because the loop below indexes four samples.
        ASSERT_EQ(back.samples.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(back.samples[size_t(i)], half[i], 1.0 / 32768);
    }
}

// Opening a pipe for writing can block until a reader appears, so each attempt runs on its own
// thread with a time limit. A hang then becomes a reported failure instead of stopping the whole
// run.
TEST(AudioFileTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
    recfix::BoundLibrary lib;
    testenv::ScopedHome home;
    const std::string lonelyPipe = home / "lonely.aif";
    const std::string readPipe = home / "read.aif";
    ASSERT_EQ(mkfifo(lonelyPipe.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(readPipe.c_str(), 0600), 0);
    // A reader on the second pipe: its open would not block, but it is no file.
    const int reader = ::open(readPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directories(home / "folder.aif");
    // These bytes are not audio, so reading back a valid file with 0 frames later proves the old
    // content is gone.
    testenv::writeFile(home / "old.aif", std::string(4096, 'x'));

    struct Row {
        std::string path;
        bool opens;
        bool append = false;
    };
    const std::vector<Row> rows = {
        {home / "no/such/folder/take.aif", false},
        {home / "folder.aif", false},
        {lonelyPipe, false},
        {readPipe, false},
        {"/dev/null", false},
        // Appending empties nothing, and the library takes an empty device
        // for a new file: only the check for a regular file refuses it.
        {"/dev/null", false, true},
        {home / "new.aif", true},
        {home / "old.aif", true},  // emptied and written anew
    };
    for (const Row& r : rows) {
        testing::internal::CaptureStdout();
        // The lambda turns the outcome into text: an empty string means the file opened, otherwise
        // it is the exception's message.
        auto attempt = std::async(std::launch::async, [&] {
            try {
                StreamedAudioFileWrite f(r.path, 1, 0, 44100, 16, 2, 2, r.append);
                return std::string();
            } catch (const AudioFileException& e) {
                return std::string(e.what());
            }
        });
        if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a blocked open go before failing.
            const int unblock = ::open(r.path.c_str(), O_RDONLY | O_NONBLOCK);
            // Opening the read end releases a writer stuck on a pipe. The thread must finish
            // before that end is closed and before the future goes away, since the destructor of
            // an async future waits for its thread.
            attempt.wait();
            if (unblock >= 0) ::close(unblock);
            testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "opening " << r.path << " waited";
            continue;
        }
        const std::string error = attempt.get();
        const std::string log = testing::internal::GetCapturedStdout();
        if (r.opens) {
            EXPECT_EQ(error, "") << r.path;
            const auto back = recfix::readBack(r.path);
            EXPECT_TRUE(back.ok) << r.path;
            // Nothing was written, yet opening and closing alone must leave a readable file with
            // no frames.
            EXPECT_EQ(back.info.frames, 0) << r.path;
        } else {
            EXPECT_EQ(error, "Can not open file for writing : " + r.path);
            EXPECT_NE(log.find("E:"), std::string::npos) << log;
            EXPECT_NE(log.find("Can not open file for writing : " + r.path), std::string::npos) << log;
        }
    }
    ::close(reader);
    // A refused open must leave the folder in place.
    EXPECT_TRUE(std::filesystem::is_directory(home / "folder.aif"));
}

TEST(AudioFileTest, AppendContinuesAfterExistingAudio) {
    recfix::BoundLibrary lib;
    testenv::ScopedHome home;
    const std::string path = home / "append.wav";
    // ramp counts stereo frames, so this is 200 floats and the second ramp is 100.
    auto first = recfix::ramp(100);
    auto second = recfix::ramp(50);
    testing::internal::CaptureStdout();
    {
        StreamedAudioFileWrite f(path, 0, 0, 44100, 32, 2, 2, false);
        f.writeSamples(reinterpret_cast<const uint8_t*>(first.data()), (long long)first.size(), true);
    }
    {
        StreamedAudioFileWrite f(path, 0, 0, 44100, 32, 2, 2, true);
        f.writeSamples(reinterpret_cast<const uint8_t*>(second.data()), (long long)second.size(), true);
    }
    testing::internal::GetCapturedStdout();
    auto back = recfix::readBack(path);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.info.frames, 150);
    // The first take fills indexes 0 to 199 (100 frames * 2 channels), so the appended one starts
    // at 200. At 32 bits the samples come back unchanged, which allows exact comparison.
    EXPECT_EQ(back.samples[200], second[0]);
    EXPECT_EQ(back.samples[199], first[199]);
}

// Tools outside the program judge the file here, so a mistake shared by the writer and the
// read-back helper would still show.
TEST(AudioFileTest, SixteenBitAiffJudgedBySox) {
    recfix::BoundLibrary lib;
    testenv::ScopedHome home;
    const std::string path = home / "take.aif";
    auto samples = recfix::ramp(44100);
    testing::internal::CaptureStdout();
    {
        StreamedAudioFileWrite f(path, 1, 0, 44100, 16, 2, 2, false);
        f.writeSamples(reinterpret_cast<const uint8_t*>(samples.data()), (long long)samples.size(), true);
    }
    testing::internal::GetCapturedStdout();
    auto info = testenv::run("sox --i '" + path + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate    : 44100"), std::string::npos);
    EXPECT_NE(info.output.find("Precision      : 16-bit"), std::string::npos);
    // sox counts samples per channel: the 88200 floats written are 44100 stereo frames, one
    // second.
    EXPECT_NE(info.output.find("44100 samples"), std::string::npos);
    auto header = testenv::run("sndfile-info '" + path + "'");
    EXPECT_NE(header.output.find("AIFF"), std::string::npos) << header.output;
}

}  // namespace
