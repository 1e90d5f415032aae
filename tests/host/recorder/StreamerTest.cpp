// The disk writer with real files: real-time writing through the request
// queue, closing (queued and direct), shutdown with requests still waiting,
// stopping while the writer is busy, and the request pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "RecordingFixtures.h"
#include "TestEnv.h"

using namespace vantor;

namespace {

constexpr long long kBlock = 512;  // frames per audio block

class StreamerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStdout(); }
    void TearDown() override {
        writer.stop();
        log = testing::internal::GetCapturedStdout();
        // The failure messages went into the captured output as well.
        if (HasFailure()) std::fputs(log.c_str(), stderr);
    }

    // Writes frames of samples (stereo) block by block as the audio thread does.
    static void writeBlocks(StreamedAudioFileWrite* f, const std::vector<float>& samples, long long fromFrame,
                            long long toFrame, bool direct, std::chrono::microseconds pace = {}) {
        for (long long at = fromFrame; at < toFrame; at += kBlock) {
            long long frames = std::min(kBlock, toFrame - at);
            f->writeSamples(reinterpret_cast<const uint8_t*>(samples.data() + 2 * at), 2 * frames, direct);
            if (pace.count() > 0) std::this_thread::sleep_for(pace);
        }
    }

    static void expectSame(const std::vector<float>& written, const std::string& path) {
        auto back = recfix::readBack(path);
        ASSERT_TRUE(back.ok) << path;
        ASSERT_EQ(back.samples.size(), written.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < written.size(); ++i)
            if (back.samples[i] != written[i]) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
    }

    testenv::ScopedHome home;
    recfix::BoundLibrary lib;
    recfix::RunningWriter writer;
    std::string log;
};

TEST_F(StreamerTest, RealTimePacedRampReadsBackSampleExact) {
    const long long frames = 44100 * 5 / 2;  // crosses a 2-second request
    auto ramp = recfix::ramp(frames);
    const std::string path = home / "ramp.wav";
    StreamedAudioFileWrite* f = writer.writer->openWrite(path, 0, 0, 44100, 32, 2, false);
    // One block every 11.6 ms, as the audio device asks for them.
    writeBlocks(f, ramp, 0, frames, false, std::chrono::microseconds(11610));
    writer.writer->closeFile(f, false);
    writer.stop();
    expectSame(ramp, path);
    auto stat = testenv::run("sox '" + path + "' -n stat");
    auto at = stat.output.find("Samples read:");
    ASSERT_NE(at, std::string::npos) << stat.output;
    EXPECT_EQ(std::stoll(stat.output.substr(at + 13)), 2 * frames) << stat.output;
}

TEST_F(StreamerTest, ShortRecordingIsWrittenAtClose) {
    auto ramp = recfix::ramp(44100);
    const std::string path = home / "short.aif";
    StreamedAudioFileWrite* f = writer.writer->openWrite(path, 1, 0, 44100, 32, 2, false);
    writeBlocks(f, ramp, 0, 44100, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recfix::readBack(path).info.frames, 0);  // still in the audio side's buffer
    writer.writer->closeFile(f, false);
    writer.stop();
    expectSame(ramp, path);
}

TEST_F(StreamerTest, DirectCloseHappensOnTheCallingThread) {
    auto ramp = recfix::ramp(3 * 44100);
    const std::string path = home / "offline.wav";
    StreamedAudioFileWrite* f = writer.writer->openWrite(path, 0, 0, 44100, 32, 2, false);
    writeBlocks(f, ramp, 0, 3 * 44100, true);
    writer.writer->closeFile(f, true);
    // Complete before the writer had any part in it.
    expectSame(ramp, path);
}

TEST_F(StreamerTest, RealTimeFileClosedDirectlyStillGoesThroughTheQueue) {
    // Recorded live, then the host switched to offline and closed it there:
    // requests of the file are still queued, so it must not be deleted now.
    auto ramp = recfix::ramp(5 * 44100);
    const std::string path = home / "switched.wav";
    StreamedAudioFileWrite* f = writer.writer->openWrite(path, 0, 0, 44100, 32, 2, false);
    writeBlocks(f, ramp, 0, 5 * 44100, false);
    writer.writer->closeFile(f, true);
    writer.stop();
    expectSame(ramp, path);
}

TEST_F(StreamerTest, ShutdownFinishesRequestsStillWaiting) {
    auto ramp = recfix::ramp(9 * 44100);
    const std::string path = home / "pending.wav";
    StreamedAudioFileWrite* f = writer.writer->openWrite(path, 0, 0, 44100, 32, 2, false);
    writeBlocks(f, ramp, 0, 9 * 44100, false);  // four full requests handed in at once
    writer.writer->closeFile(f, false);
    writer.stop();  // returns only when everything is on disk
    expectSame(ramp, path);
    EXPECT_EQ(IORequest::pooledWriteRequests(), 0u);  // the pools are freed at the end
}

TEST_F(StreamerTest, StopWhileTheWriterIsBusy) {
    // An audio thread records block after block; the main thread stops the
    // recording (the audio side stops feeding the file, then the file is
    // closed) while the writer still writes earlier requests.
    const long long frames = 7 * 44100;
    auto ramp = recfix::ramp(frames);
    const std::string path = home / "stopped.wav";
    StreamedAudioFileWrite* f = writer.writer->openWrite(path, 0, 0, 44100, 32, 2, false);
    std::atomic<bool> recording{true};
    std::atomic<long long> written{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        long long at = 0;
        while (at < frames) {
            if (!recording.load()) break;
            writeBlocks(f, ramp, at, std::min(at + kBlock, frames), false);
            at += kBlock;
            written.store(std::min(at, frames));
            blocks.fetch_add(1);
        }
    });
    while (written.load() < 5 * 44100) std::this_thread::yield();
    recording.store(false);
    audio.join();
    writer.writer->closeFile(f, false);
    writer.stop();
    auto back = recfix::readBack(path);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.info.frames, written.load());
    for (long long i = 0; i < 2 * written.load(); ++i) ASSERT_EQ(back.samples[size_t(i)], ramp[size_t(i)]);
}

TEST_F(StreamerTest, AudioThreadNeverWaitsForAWriterHeldInsideItsWork) {
    // The writer is stuck inside the first request, holding its mutex. The
    // audio thread records on: it uses the file's spare requests, then drops
    // blocks and counts them, but it never waits for the writer.
    const long long frames = 20 * 44100;
    auto ramp = recfix::ramp(frames);
    const std::string path = home / "held.wav";
    auto* f = new testenv::GatedFile(path, 44100);
    const uint64_t missedBefore = IORequest::missedWriteRequests();
    ASSERT_EQ(f->spareRequests(), size_t(f->spareTarget()));

    auto audio = std::async(std::launch::async, [&] {
        writeBlocks(f, ramp, 0, 2 * 44100 / kBlock * kBlock + 2 * kBlock, false);  // hands in the first request
        f->waitUntilHeld();
        writeBlocks(f, ramp, 2 * 44100 / kBlock * kBlock + 2 * kBlock, frames, false);
    });
    // Generous: a blocked audio thread never finishes at all.
    const bool finished = audio.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    f->open();
    ASSERT_TRUE(finished) << "the audio thread waited for the held writer";
    audio.get();

    // The first request and the spares hold 2 seconds each; the blocks
    // after them were dropped, one count per block.
    const long long kept = (1 + f->spareTarget()) * (2 * 44100 / kBlock) * kBlock;
    const uint64_t droppedBlocks = uint64_t((frames - kept + kBlock - 1) / kBlock);
    EXPECT_EQ(f->droppedBlocks(), droppedBlocks);
    EXPECT_EQ(IORequest::missedWriteRequests() - missedBefore, droppedBlocks);
    writer.writer->closeFile(f, false);
    writer.stop();
    auto back = recfix::readBack(path);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.info.frames, kept);
    for (long long i = 0; i < 2 * kept; ++i) ASSERT_EQ(back.samples[size_t(i)], ramp[size_t(i)]) << i;
    log = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_NE(log.find("blocks dropped, the disk writer fell behind"), std::string::npos);
}

TEST_F(StreamerTest, WriterStalledForSecondsLosesNothing) {
    // The writer is held inside the first request for a while of audio time
    // (blocks come faster than real time here, which only makes it harder),
    // then goes on: every block reaches the file, sample for sample.
    struct Row {
        unsigned rate;
        double stallSeconds;
    };
    for (const Row& r : std::vector<Row>{{44100, 1.0}, {96000, 1.0}, {48000, 6.0}}) {
        const long long rate = r.rate;
        const long long firstRequest = 2 * rate / kBlock * kBlock + 2 * kBlock;  // hands the first request in
        const long long stalled = firstRequest + (long long)(r.stallSeconds * double(rate));
        const long long frames = stalled + 3 * rate;
        auto ramp = recfix::ramp(frames);
        const std::string path = home / ("stall-" + std::to_string(r.rate) + ".wav");
        auto* f = new testenv::GatedFile(path, r.rate);
        // The spares alone hold at least two seconds of audio.
        EXPECT_GE(double(f->spareRequests()) * double(f->capacity()) / double(2 * rate), 2.0);
        writeBlocks(f, ramp, 0, firstRequest, false);
        f->waitUntilHeld();
        writeBlocks(f, ramp, firstRequest, stalled, false);
        f->open();
        // After the stall, real time: the writer catches up meanwhile.
        writeBlocks(f, ramp, stalled, frames, false, std::chrono::microseconds(1000000 * kBlock / rate / 4));
        EXPECT_EQ(f->droppedBlocks(), 0u) << r.rate << " Hz, " << r.stallSeconds << " s";
        writer.writer->closeFile(f, false);
        writer.stop();
        std::vector<float> expected(ramp.begin(), ramp.begin() + 2 * frames);
        expectSame(expected, path);
        writer.writer = Streamer::instance();
    }
}

TEST_F(StreamerTest, OpeningAFileFillsThePool) {
    StreamedAudioFileWrite* f = writer.writer->openWrite(home / "pool.wav", 0, 0, 48000, 16, 2, false);
    EXPECT_GE(IORequest::pooledWriteRequests(), size_t(StreamedAudioFileWrite::kPrefilledRequests - 1));
    // A full request and the next one come from the pool with buffers ready.
    IORequest* r = IORequest::getWriteRequest(f, f->capacity());
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->getAllocated(), 192000LL * 4);  // 768000 bytes per 2-second request
    EXPECT_TRUE(r->release());
    writer.writer->closeFile(f, false);
    writer.stop();
}

TEST_F(StreamerTest, PoolKeepsNoBufferTooSmallForTheOpenedFile) {
    // A mono 22050 Hz recording leaves small buffers in the pool; a stereo
    // 96 kHz file opened next must not meet one of them on the audio thread.
    StreamedAudioFileWrite* low = writer.writer->openWrite(home / "low.wav", 0, 0, 22050, 16, 1, false);
    std::vector<IORequest*> taken;
    for (int i = 0; i < 8; ++i) taken.push_back(IORequest::getWriteRequest(low, low->capacity()));
    for (IORequest* r : taken)
        if (!r->release()) delete r;
    writer.writer->closeFile(low, true);
    ASSERT_GT(IORequest::pooledWriteRequests(), IORequest::pooledWriteRequestsHolding(96000 * 2 * 2));

    StreamedAudioFileWrite* high = writer.writer->openWrite(home / "high.wav", 0, 0, 96000, 16, 2, false);
    EXPECT_GE(IORequest::pooledWriteRequests(), size_t(StreamedAudioFileWrite::kPrefilledRequests - 1));
    EXPECT_EQ(IORequest::pooledWriteRequestsHolding(high->capacity()), IORequest::pooledWriteRequests());
    EXPECT_LE(IORequest::pooledWriteRequests(), IORequest::kMaxPooled);
    writer.writer->closeFile(high, true);
}

TEST_F(StreamerTest, ClosingFileGetsNoWriteRequest) {
    StreamedAudioFileWrite* f = writer.writer->openWrite(home / "closing.wav", 0, 0, 44100, 16, 2, false);
    f->setClosing();
    EXPECT_EQ(IORequest::getWriteRequest(f, 16), nullptr);
    writer.writer->closeFile(f, false);
}

TEST_F(StreamerTest, PoolsKeepAtMostTwentyOneRequests) {
    StreamedAudioFileWrite* f = writer.writer->openWrite(home / "pool.wav", 0, 0, 44100, 16, 2, false);
    std::vector<IORequest*> requests;
    for (int i = 0; i < 30; ++i) requests.push_back(IORequest::createCloseRequest(f));
    EXPECT_EQ(IORequest::pooledCloseRequests(), 0u);
    size_t kept = 0;
    for (IORequest* r : requests) {
        if (r->release())
            ++kept;
        else
            delete r;
    }
    EXPECT_EQ(kept, IORequest::kMaxPooled);
    EXPECT_EQ(IORequest::pooledCloseRequests(), IORequest::kMaxPooled);
    writer.writer->closeFile(f, true);  // never streamed: closed here and now
}

TEST_F(StreamerTest, IdleWriterReportsNearZeroUsage) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));  // one measuring period
    EXPECT_LT(writer.writer->getDiskUsage(), 0.05f);
}

TEST_F(StreamerTest, FileSizeGrowsWithWrittenAudio) {
    auto ramp = recfix::ramp(44100);
    StreamedAudioFileWrite* f = writer.writer->openWrite(home / "size.wav", 0, 0, 44100, 16, 2, false);
    const int64_t empty = f->getFileSize();
    writeBlocks(f, ramp, 0, 44100, true);
    EXPECT_GE(f->getFileSize(), empty + 44100 * 4);
    writer.writer->closeFile(f, true);
}

}  // namespace
