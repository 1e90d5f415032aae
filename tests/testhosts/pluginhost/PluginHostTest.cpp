// The plug-in host against its own test bundle (hosttest.so): loading,
// listing, the session block it builds, the checks around every call, and
// the effect side with its audio file service.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <string>

#include "TestBundleState.h"
#include "TestEnv.h"
#include "testhosts/AllocationCounter.h"
#include "testhosts/PluginHost.h"

using platform::ViolationKind;
namespace sdk = vantor::KELTPluginSDK;

namespace {

std::string bundlePath() { return std::string(KELT_LIB_DIR) + "/hosttest.so"; }

// A failed open is recorded with the host's message but does not stop the test. EXPECT is used
// because ASSERT contains a plain return and would not compile in a function that returns a value,
// so a caller that needs the bundle has to assert on the result itself.
std::unique_ptr<platform::PluginBundle> openBundle() {
    std::string error;
    auto b = platform::PluginBundle::open(bundlePath(), error);
    EXPECT_TRUE(b) << error;
    return b;
}

// Reads the plug-in area of the session block through the same struct the test tone writes there,
// so both sides depend on TestBundleState.h for the layout. The area is filled during start(), and
// the next start() clears and refills it, so the reference shows the latest session rather than a
// snapshot.
const ToneState& toneState(const platform::GeneratorVoice& v) {
    return *reinterpret_cast<const ToneState*>(v.session()->pluginArea);
}

// Searches the kept entries, not the total count: a fault that arrives after the log is full is
// counted but cannot be found here.
bool hasKind(const platform::ViolationLog& log, ViolationKind k) {
    for (std::size_t i = 0; i < log.kept(); ++i)
        if (log.at(i).kind == k) return true;
    return false;
}

std::string describeAll(const platform::ViolationLog& log) {
    std::string s;
    for (const auto& l : log.describe("voice")) s += l + "\n";
    return s;
}

// Writes a mono WAV of 32-bit floats, so samples come back bit for bit and a test may compare them
// with EXPECT_EQ. The ASSERT leaves this helper but not the calling test, which goes on without
// the file.
void writeWav(const std::string& path, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

}  // namespace

TEST(PluginBundle, ListsIdsNamesAndMenuPaths) {
    auto b = openBundle();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->count(), 2);
    auto all = b->list();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "com.Test.Tone");
    EXPECT_EQ(all[1].name, "Gain");
    // The raw path keeps the tab the bundle puts between folder and name; displayMenuPath turns it
    // into " > " for people to read.
    EXPECT_EQ(all[1].menuPath, "Test\tGain");
    EXPECT_EQ(platform::displayMenuPath(all[1].menuPath), "Test > Gain");
    platform::PluginListing l;
    // Valid indexes are 0 and 1, so 2 is the first one past the end, for which the bundle's info
    // call answers non-zero.
    EXPECT_FALSE(b->describe(2, l));
}

TEST(PluginBundle, OpenFailuresSayWhy) {
    testenv::ScopedHome home;
    testenv::writeFile(home / "notabundle.so", "plain text\n");
    // The first three fail while loading. The last is a real shared library that loads, so it gets
    // as far as the search for the entry points and fails with a different message.
    struct Case {
        std::string path;
        std::string expect;
    } cases[] = {
        {home / "missing.so", "cannot load bundle"},
        {home / "notabundle.so", "cannot load bundle"},
        {"libm.so.6", "cannot load bundle"},  // a bare name is never looked up in the library path
        {"/lib/x86_64-linux-gnu/libm.so.6", "does not export getNumKeltPlugins"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto b = platform::PluginBundle::open(c.path, error);
        EXPECT_FALSE(b) << c.path;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.path << ": " << error;
    }
}

TEST(GeneratorInstance, RefusesUnknownIdsAndEffects) {
    auto b = openBundle();
    ASSERT_TRUE(b);
    // Ids are compared by exact case: "tone" is unknown although "Tone" exists. The second id
    // exists but belongs to the other kind of plug-in, which needs its own message.
    struct Case {
        const char* id;
        const char* expect;
    } cases[] = {
        {"com.Test.tone", "has no plug-in"},
        {"com.Test.Gain", "is an effect"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(platform::GeneratorInstance::create(*b, c.id, error)) << c.id;
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    std::string error;
    platform::AudioFileHost host;
    EXPECT_FALSE(platform::EffectInstance::create(*b, "com.Test.Tone", host.host(), error));
    EXPECT_NE(error.find("is a source"), std::string::npos) << error;
}

TEST(GeneratorVoice, BuildsTheSessionBlockTheEngineWay) {
    auto b = openBundle();
    ASSERT_TRUE(b);
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    ASSERT_TRUE(inst) << error;
    inst->init("");

    platform::VoiceSettings vs;
    vs.sampleRate = 48000;
    // The ratio is relative to middle C: note 69 is A4, so 440 / 261.6256 gives about 1.6818. The
    // check below multiplies it back to 440.
    vs.pitchRatio = platform::pitchRatioForNote(69);
    vs.maxFrames = 100;
    vs.sessionText = "hello";
    vs.loopMode = 3;
    vs.loopStart = 2;
    vs.loopEnd = 5;
    vs.constParams[1] = 3546895.0f;
    vs.startOffset = 5.5;
    float mods[4] = {0.25f, -1.5f, 7.0f, 0.0f};
    std::memcpy(vs.modInputs, mods, sizeof mods);
    vs.hasCustomData = true;
    vs.customData = {'0', 'F', '7', 1, 2};

    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error)) << error;
    v.start();
    const sdk::RenderingSession& s = *v.session();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&s) % 16, 0u);
    EXPECT_EQ(s.sampleRate, 48000.0);
    EXPECT_NEAR(s.pitchRatio * sdk::kMiddleCHz, 440.0, 1e-9);
    EXPECT_EQ(s.loopMode, 3);
    EXPECT_EQ(s.loopStart, 2u);
    EXPECT_EQ(s.loopEnd, 5u);
    EXPECT_EQ(s.constParams[1], 3546895.0f);
    EXPECT_EQ(s.startOffset, 5.5);
    // These two checks pin the value between 2147483647 and just under 2147483648. It must survive
    // a cast to a 32-bit int, and from 2147483648 on that conversion is undefined.
    EXPECT_GE(s.dataLengthLimit, 2147483647.0);
    EXPECT_EQ(static_cast<std::int32_t>(s.dataLengthLimit), 2147483647);
    for (auto b8 : s.engine6) EXPECT_EQ(b8, 0);  // reserved engine bytes are zero

    const ToneState& st = toneState(v);
    EXPECT_STREQ(st.text, "hello");
    // The tone records -1 for an input whose pointer is null. The 0.0 in the last slot therefore
    // also shows that the block points at a real value there, not just that nothing was set.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st.modSeen[i], mods[i]);
    EXPECT_EQ(st.customKind, 0x5759u);
    // The tone fills in length and head bytes only after it has recognised the block as
    // CUSTOM_DATA_KIND_BYTES, so a wrong kind would leave the length at 0.
    EXPECT_EQ(st.customLength, 5u);
    EXPECT_EQ(std::memcmp(st.customHead, "0F7\x01\x02", 5), 0);
    // Set by the tone in its start call, so this shows that the plug-in and the test look at the
    // same block.
    EXPECT_EQ(s.started, 1);

    // 440 Hz at 48 kHz: the test tone is 0.5 sin(2 pi 440 n / 48000).
    ASSERT_EQ(v.render(100), 1);
    // The tone counts its frames from 0 at session start, so sample n has phase 2 pi 440 n / 48000
    // with no offset. The tolerance leaves room for float rounding and for the rounded middle C
    // constant in the tone.
    for (int n = 0; n < 100; ++n) EXPECT_NEAR(v.output()[n], 0.5 * std::sin(2 * M_PI * 440.0 * n / 48000.0), 1e-5);
    v.end();
    EXPECT_EQ(v.violations().total(), 0u) << describeAll(v.violations());
}

TEST(GeneratorVoice, SessionTextNullOrPerVoice) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    ASSERT_TRUE(inst) << error;
    platform::VoiceSettings vs;
    // A null text is a case of its own, distinct from an empty one: the plug-in receives a null
    // pointer and the tone notes that in textWasNull.
    vs.nullSessionText = true;
    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    v.start();
    EXPECT_EQ(toneState(v).textWasNull, 1);
    EXPECT_EQ(v.session()->customData, nullptr);
    v.end();
    // A text for one voice only, then the prepared one again.
    std::string once = "once";
    v.start(once.c_str());
    EXPECT_STREQ(toneState(v).text, "once");
    v.end();
    // The text given to the previous start() is not kept. Without an argument the voice goes back
    // to the prepared setting, here the null text.
    v.start();
    EXPECT_EQ(toneState(v).textWasNull, 1);
    v.end();
}

TEST(GeneratorVoice, EachFaultIsReported) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    ASSERT_TRUE(inst) << error;
    struct Case {
        const char* text;
        bool faulty;
        ViolationKind kind;
    } cases[] = {
        {"overrun-output", true, ViolationKind::OutputCanary},
        {"overrun-scratch", true, ViolationKind::ScratchCanary},
        {"overrun-session", true, ViolationKind::SessionCanary},
        {"engine-bytes", true, ViolationKind::EngineBytes},
        {"nan", true, ViolationKind::NonFinite},
        {"alloc", true, ViolationKind::Allocation},
        {"allowed-writes", false, ViolationKind::EngineBytes},
        {"plain", false, ViolationKind::EngineBytes},
    };
    // The kind matters only where faulty is true; the two well-behaved texts carry a filler value
    // and are checked for an empty log instead.
    for (const auto& c : cases) {
        if (c.kind == ViolationKind::Allocation && !platform::GeneratorVoice::allocationCheckAvailable()) continue;
        // With maxFrames at 64, the middle size is the telling one: "overrun-output" writes
        // out[37], which still lies inside a 64-frame buffer. It is caught only if the guard
        // values start right after the frames asked for, not at the end of the buffer. Size 1 is
        // the smallest block and 64 a full one.
        for (int frames : {1, 37, 64}) {
            platform::VoiceSettings vs;
            vs.sessionText = c.text;
            vs.maxFrames = 64;
            platform::GeneratorVoice v;
            ASSERT_TRUE(v.prepare(*inst, vs, error));
            v.start();
            EXPECT_EQ(v.render(frames), 1);
            // The second block must be judged afresh. "engine-bytes" flips the same byte with an
            // exclusive or, so two flips can cancel out and one comparison at the end of the voice
            // could see no change. For the overruns, guard values damaged in block 0 must not hide
            // or multiply the report for block 1.
            EXPECT_EQ(v.render(frames), 1);
            v.end();
            if (c.faulty) {
                EXPECT_TRUE(hasKind(v.violations(), c.kind)) << c.text << " frames " << frames << "\n"
                                                             << describeAll(v.violations());
                // Reported per block, with the block index.
                EXPECT_EQ(v.violations().kept(), 2u) << c.text << "\n" << describeAll(v.violations());
                EXPECT_EQ(v.violations().at(1).block, 1u);
            } else {
                EXPECT_EQ(v.violations().total(), 0u) << c.text << "\n" << describeAll(v.violations());
            }
        }
    }
}

TEST(GeneratorVoice, FaultAtSessionStartIsReportedOnce) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    platform::VoiceSettings vs;
    vs.sessionText = "start-writes-engine";
    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    // The tone changes engine0[3] here and then renders normally. The two blocks that follow would
    // repeat the fault if they were still compared with the state from before the start call.
    v.start();
    v.render(64);
    v.render(64);
    v.end();
    ASSERT_EQ(v.violations().total(), 1u) << describeAll(v.violations());
    EXPECT_EQ(v.violations().at(0).kind, ViolationKind::EngineBytes);
    EXPECT_EQ(v.violations().at(0).call, 0);
    // The position is a byte offset into the session block, and the call number 0 stands for the
    // start call, which the text below spells out.
    EXPECT_EQ(v.violations().at(0).where, 3);
    EXPECT_EQ(v.violations().describe("tone")[0], "tone: start session: changed an engine byte of the session block (byte 3)");
}

TEST(GeneratorVoice, ChecksCanBeSwitchedOff) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    ASSERT_TRUE(inst);
    // A write past the output, a changed engine byte, a non-finite sample and a heap allocation:
    // the plug-in still commits them, but with the four switches off the log stays empty.
    for (const char* text : {"overrun-output", "engine-bytes", "nan", "alloc"}) {
        platform::VoiceSettings vs;
        vs.sessionText = text;
        platform::GeneratorVoice v;
        v.setChecks(platform::HostChecks{false, false, false, false});
        ASSERT_TRUE(v.prepare(*inst, vs, error));
        v.start();
        v.render(64);
        v.end();
        EXPECT_EQ(v.violations().total(), 0u) << text;
    }
}

TEST(GeneratorVoice, ManyFaultsAreCountedBeyondTheLog) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    platform::VoiceSettings vs;
    vs.sessionText = "nan";
    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    v.start();
    // Each block carries one NaN at frame 8, so 100 blocks make 100 faults. The log keeps its
    // first 64 and goes on counting; describe() then adds a closing line for the other 36.
    for (int i = 0; i < 100; ++i) v.render(16);
    v.end();
    EXPECT_EQ(v.violations().total(), 100u);
    EXPECT_EQ(v.violations().kept(), platform::ViolationLog::kMax);
    auto lines = v.violations().describe("x");
    EXPECT_NE(lines.back().find("36 more faults"), std::string::npos) << lines.back();
}

TEST(GeneratorVoice, RenderRefusesBadFrameCountsAndClosedSessions) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    platform::VoiceSettings vs;
    vs.maxFrames = 32;
    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    // The answer -1 marks a refused call. It is distinct from 0, which a voice gives when it has
    // ended, and from 1, while it is still sounding.
    EXPECT_EQ(v.render(16), -1);  // no session yet
    v.start();
    EXPECT_EQ(v.render(0), -1);
    // One frame more than maxFrames, the smallest size that has to be refused; the full 32 on the
    // next line must work, and the refusals before it must not have spoiled the session.
    EXPECT_EQ(v.render(33), -1);
    EXPECT_EQ(v.render(32), 1);
    v.end();
    EXPECT_EQ(v.render(16), -1);

    for (int bad : {0, -5}) {
        vs.maxFrames = bad;
        EXPECT_FALSE(v.prepare(*inst, vs, error));
    }
    // Puts back a valid block size so that the zero sample rate is the one reason left for prepare
    // to fail.
    vs.maxFrames = 32;
    vs.sampleRate = 0;
    EXPECT_FALSE(v.prepare(*inst, vs, error));
}

TEST(GeneratorVoice, VoiceThatEndsAnswersZeroAndBlockIsReusable) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    platform::VoiceSettings vs;
    // The tone counts 64 frames in the first block and reaches its 100th at frame 35 of the
    // second. It still fills that block and returns 0, so the tail of a voice is delivered
    // together with the end signal.
    vs.sessionText = "end:100";
    vs.maxFrames = 64;
    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    // The second round runs on the same prepared voice. The start call clears the tone's frame
    // count, so the same 1 and 0 come back; a count left over from round one would end the voice
    // in the first block.
    for (int round = 0; round < 2; ++round) {
        v.start();
        EXPECT_EQ(v.render(64), 1);
        EXPECT_EQ(v.render(64), 0);
        v.end();
        EXPECT_FALSE(v.sounding());
    }
    EXPECT_EQ(v.violations().total(), 0u) << describeAll(v.violations());
}

TEST(GeneratorVoice, EngineChangesBetweenBlocksAreNotFaults) {
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    platform::VoiceSettings vs;
    vs.sessionText = "mod-amp";
    vs.modInputs[0] = 0.25f;
    platform::GeneratorVoice v;
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    v.start();
    v.render(64);
    float peak1 = 0;
    // Has to be taken before the next render, after which output() shows the new block.
    for (int i = 0; i < 64; ++i) peak1 = std::max(peak1, std::fabs(v.output()[i]));
    // Both setters change what the plug-in sees between two blocks: the modulation value behind a
    // pointer in the session block and the pitch ratio in the block itself. The host must count
    // these as its own changes, or the next comparison would blame the plug-in for them.
    v.setModInput(0, 0.0f);
    v.setPitchRatio(2.0);
    v.render(64);
    // The amplitude is input 0 itself, so the products are exactly zero and no tolerance is
    // needed. A single non-zero sample would mean the new value arrived late.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(v.output()[i], 0.0f);
    v.end();
    EXPECT_GT(peak1, 0.2f);
    EXPECT_EQ(v.session()->pitchRatio, 2.0);
    EXPECT_EQ(v.violations().total(), 0u) << describeAll(v.violations());
}

// The engine renders voices on its audio thread: the host's own part of
// start, render and end must not touch the heap either.
TEST(GeneratorVoice, HostPathDoesNotAllocate) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counter not in this build";
    auto b = openBundle();
    std::string error;
    auto inst = platform::GeneratorInstance::create(*b, "com.Test.Tone", error);
    platform::VoiceSettings vs;
    vs.sessionText = "nan";  // faults are recorded without allocating too
    vs.hasCustomData = true;
    vs.customData = {1, 2, 3};
    platform::GeneratorVoice v;
    // Preparing the voice is left outside the counted stretch, since buffers and copies of the
    // settings may be made here. From start() on, the heap is off limits.
    ASSERT_TRUE(v.prepare(*inst, vs, error));
    kelt_alloc_counter_begin();
    for (int k = 0; k < 3; ++k) {
        v.start();
        for (int i = 0; i < 20; ++i) v.render(512);
        v.setModInput(1, 0.5f);
        v.setPitchRatio(1.5);
        v.end();
    }
    // Counting stops before the checks because the test framework may allocate while it evaluates
    // them.
    std::size_t n = kelt_alloc_counter_end();
    EXPECT_EQ(n, 0u);
    // Guards against an empty success: if render had refused the 512 frames, nothing would have
    // been allocated but no NaN would have been logged either.
    EXPECT_GT(v.violations().total(), 0u);
}

TEST(AllocationCounter, CountsOnlyTheCallingThreadWhileOn) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counter not in this build";
    kelt_alloc_counter_begin();
    // The volatile pointer keeps the compiler from dropping the malloc and free pair, which would
    // leave nothing to count.
    void* volatile p = std::malloc(10);
    std::free(p);
    void* q = ::operator new(8);  // a new-expression could be elided
    ::operator delete(q);
    // One malloc and one operator new make 2. The releases do not count, and an operator new that
    // gets its memory from malloc must not count twice.
    EXPECT_EQ(kelt_alloc_counter_end(), 2u);
    p = std::malloc(10);  // not counted: counting is off
    std::free(p);
    kelt_alloc_counter_begin();
    // Starting again resets the count, so the 2 from the first stretch does not carry over.
    EXPECT_EQ(kelt_alloc_counter_end(), 0u);
}

// --- effects -----------------------------------------------------------------

TEST(EffectInstance, DrivesSettingsDefaultsAndProcess) {
    auto b = openBundle();
    std::string error;
    platform::AudioFileHost host;
    auto fx = platform::EffectInstance::create(*b, "com.Test.Gain", host.host(), error);
    ASSERT_TRUE(fx) << error;
    fx->init("");
    fx->setDSPInfo(48000, 64);
    EXPECT_EQ(fx->numAudioIns(), 2);
    EXPECT_EQ(fx->numMIDIOuts(), 1);
    EXPECT_TRUE(fx->capableOf(0));
    // The gain effect answers yes when nothing but the bit of value 4 is set: 0 and 4 pass, while
    // 5 leaves a 1 behind and is refused.
    EXPECT_TRUE(fx->capableOf(4));
    EXPECT_FALSE(fx->capableOf(5));
    EXPECT_EQ(fx->channelCount(), 2);

    // An event list has room for 1024 events, so the tests keep it on the heap rather than the
    // stack.
    auto defaults = std::make_unique<sdk::HDMIDIEvents>();
    fx->getDefaults(*defaults);
    ASSERT_EQ(defaults->numEvents, 1u);
    EXPECT_EQ(defaults->events[0].status, 0xB0);
    EXPECT_EQ(defaults->events[0].data1, 7);

    auto in = std::make_unique<sdk::HDMIDIEvents>();
    auto out = std::make_unique<sdk::HDMIDIEvents>();
    std::memset(in.get(), 0, sizeof *in);
    std::memset(out.get(), 0, sizeof *out);
    in->numEvents = 1;
    in->events[0].status = 0xB0;
    in->events[0].data1 = 7;
    // Differs from the default gain of 0.5. The effect reads its input events before it touches
    // the samples, so this block already comes out at 0.25.
    in->events[0].value = 0.25f;
    fx->start();
    // With ones as input, the output samples are the gain itself.
    for (int i = 0; i < 64; ++i) fx->channel(0)[i] = fx->channel(1)[i] = 1.0f;
    fx->process(64, in.get(), out.get(), nullptr);
    EXPECT_EQ(fx->channel(0)[10], 0.25f);
    EXPECT_EQ(fx->channel(1)[63], 0.25f);
    ASSERT_EQ(out->numEvents, 1u);
    // The effect passes the event on with data1 raised by one, 7 to 8, which tells a processed
    // list from a mere copy of the input.
    EXPECT_EQ(out->events[0].data1, 8);
    fx->stop();
    void* chunk = nullptr;
    EXPECT_EQ(fx->getChunk(&chunk), 0);
    EXPECT_EQ(fx->violations().total(), 0u);
}

TEST(EffectInstance, EachFaultIsReported) {
    auto b = openBundle();
    platform::AudioFileHost host;
    struct Case {
        const char* init;
        ViolationKind kind;
    } cases[] = {
        {"nan", ViolationKind::NonFinite},
        {"overrun", ViolationKind::OutputCanary},
        {"alloc", ViolationKind::Allocation},
        {"events", ViolationKind::EventCount},
        {"spill", ViolationKind::EventListCanary},
        {"late", ViolationKind::EventFrame},
    };
    for (const auto& c : cases) {
        if (c.kind == ViolationKind::Allocation && !platform::allocationCounterAvailable()) continue;
        std::string error;
        // A new instance for each fault, because the effect keeps the init text and the expected
        // total of 1 needs a log that starts empty.
        auto fx = platform::EffectInstance::create(*b, "com.Test.Gain", host.host(), error);
        ASSERT_TRUE(fx) << error;
        fx->init(c.init);
        fx->setDSPInfo(44100, 128);
        auto in = std::make_unique<sdk::HDMIDIEvents>();
        auto out = std::make_unique<sdk::HDMIDIEvents>();
        std::memset(in.get(), 0, sizeof *in);
        fx->start();
        // 100 frames with a maximum of 128: "overrun" writes sample 100, still inside a full-size
        // buffer, so the guard has to follow the block length. "late" stamps its event with offset
        // 100, the first one outside 0 to 99.
        fx->process(100, in.get(), out.get(), nullptr);
        fx->stop();
        EXPECT_TRUE(hasKind(fx->violations(), c.kind)) << c.init;
        EXPECT_EQ(fx->violations().total(), 1u) << c.init;
    }
}

TEST(AudioFileHost, LoadsThroughTheCallbackAndReleasesOnDelete) {
    testenv::ScopedHome home;
    std::vector<float> ir = {1.0f, 0.5f, -0.25f, 0.125f};
    // The zero tail makes the file longer than the 64-frame block, so one process call does not
    // use it up.
    ir.resize(200, 0.0f);
    writeWav(home / "ir.wav", 44100, ir);
    auto b = openBundle();
    platform::AudioFileHost host;
    {
        std::string error;
        auto fx = platform::EffectInstance::create(*b, "com.Test.Gain", host.host(), error);
        ASSERT_TRUE(fx);
        fx->init("");
        // Must come before the path is set: the effect asks for the file at the rate it was given
        // here. With file and request both at 44100 Hz nothing is resampled, so the samples can be
        // compared exactly.
        fx->setDSPInfo(44100, 64);
        ASSERT_TRUE(fx->setCustomDataPath(home / "ir.wav"));
        EXPECT_EQ(host.loads(), 1) << host.lastError();
        fx->start();
        // Silent input leaves just the file's samples, which the effect adds to channel 0 after
        // the gain. Channel 1 therefore has to stay at zero.
        for (int i = 0; i < 64; ++i) fx->channel(0)[i] = fx->channel(1)[i] = 0.0f;
        fx->process(64, nullptr, nullptr, nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(fx->channel(0)[i], ir[static_cast<std::size_t>(i)]);
        EXPECT_EQ(fx->channel(1)[0], 0.0f);
        // A second path replaces the first: the old file is handed back.
        ASSERT_TRUE(fx->setCustomDataPath(home / "ir.wav"));
        EXPECT_EQ(host.loads(), 2);
        // The effect gives the first file back before it asks for the second. The second is still
        // held here and is released when the effect is deleted at the end of this scope, so the
        // host has to outlive the effect.
        EXPECT_EQ(host.releases(), 1);
    }
    EXPECT_EQ(host.outstanding(), 0);
}

TEST(AudioFileHost, DeliversAtTheAskedRateAndRefusesBadFiles) {
    testenv::ScopedHome home;
    // A 1 kHz sine at 22050 Hz delivered at 44100 Hz: twice the frames,
    // still a 1 kHz sine of the same level away from the edges.
    std::vector<float> tone(2205);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 22050.0));
    writeWav(home / "tone.wav", 22050, tone);
    testenv::writeFile(home / "junk.wav", "RIFF not really");

    platform::AudioFileHost host;
    sdk::HostAudioFile f{};
    f.version = 1;
    // The request holds a bare pointer to the path, so the string needs a name and a lifetime that
    // covers the load.
    std::string path = home / "tone.wav";
    f.path = path.c_str();
    f.sampleRate = 44100;
    ASSERT_TRUE(host.load(&f)) << host.lastError();
    EXPECT_EQ(f.numChannels, 1u);
    EXPECT_EQ(f.numFrames, 4410u);
    double worst = 0;
    // Skips about 400 frames at both ends, where the resampling filter reaches past the start or
    // end of the tone and the sine is not reproduced exactly.
    for (std::size_t n = 400; n < 4000; ++n)
        worst = std::max(worst, std::fabs(f.channels[0][n] - 0.5 * std::sin(2 * M_PI * 1000.0 * n / 44100.0)));
    EXPECT_LT(worst, 1e-3);
    host.releaseFile(&f);
    EXPECT_EQ(f.loaded, 0);
    EXPECT_EQ(f.channels[0], nullptr);

    for (std::string bad : {home / "junk.wav", home / "missing.wav"}) {
        sdk::HostAudioFile g{};
        g.version = 1;
        g.path = bad.c_str();
        g.sampleRate = 44100;
        EXPECT_FALSE(host.load(&g)) << bad;
        EXPECT_EQ(g.loaded, 0);
        EXPECT_NE(host.lastError().find("cannot read"), std::string::npos);
    }
}

// What the engine does not serve is refused at once, nothing delivered:
// anything but a regular file (a FIFO would block a plain open until a
// writer came), a file at a rate outside the served range (a 1 Hz response
// would be resampled to 44100 times its length), an asked rate outside it.
TEST(AudioFileHost, RefusesWhatTheEngineDoesNotServe) {
    testenv::ScopedHome home;
    const std::string fifo = home / "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = home / "folder.wav";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<float> ir(100, 0.0f);
    ir[0] = 1.0f;
    writeWav(home / "slow.wav", 1, ir);
    writeWav(home / "ok.wav", 44100, ir);
    // Each row has one thing wrong: the last four use a good file so that the asked rate alone
    // decides. NaN has a row of its own because comparisons with it are false, so a test for "too
    // low or too high" would let it through.
    struct Case {
        std::string path;
        double asked;
        const char* reason;
    } cases[] = {
        {fifo, 44100, "not a regular file"},
        {folder, 44100, "not a regular file"},
        {home / "slow.wav", 44100, "is at 1 Hz"},
        {home / "ok.wav", 1, "asked for at"},
        {home / "ok.wav", 0, "asked for at"},
        {home / "ok.wav", 1e9, "asked for at"},
        {home / "ok.wav", std::numeric_limits<double>::quiet_NaN(), "asked for at"},
    };
    platform::AudioFileHost host;
    for (const Case& c : cases) {
        sdk::HostAudioFile f{};
        f.version = 1;
        f.path = c.path.c_str();
        f.sampleRate = c.asked;
        // Runs on a second thread so that a load stuck on the FIFO shows up as a failure after ten
        // seconds instead of hanging the whole test program.
        auto result = std::async(std::launch::async, [&] { return host.load(&f); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << ": the load blocks";
            // Without this, result.get() would wait for ever on a blocked load. O_NONBLOCK makes
            // the open fail at once when no reader is waiting on the FIFO, so the rescue cannot
            // block in turn.
            const int fd = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked reader go
            if (fd >= 0) close(fd);
        }
        EXPECT_FALSE(result.get()) << c.path << " at " << c.asked;
        EXPECT_EQ(f.loaded, 0);
        EXPECT_EQ(f.channels[0], nullptr);
        EXPECT_NE(host.lastError().find(c.reason), std::string::npos) << host.lastError();
    }
    EXPECT_EQ(host.loads(), 0);
    // Refused requests are counted as requests but not as loads, which shows that all seven rows
    // reached the host.
    EXPECT_EQ(host.requests(), static_cast<int>(std::size(cases)));
}
