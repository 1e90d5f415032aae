// The plug-in side of our layer, seen through the test host: a small
// instrument on AudioEffectX answers, plays, keeps its chunk, reaches the
// host's services, and never lets a null pointer or an exception through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "TestEnv.h"
#include "platform/vst2/AudioEffectX.h"
#include "testhosts/AllocationCounter.h"
#include "testhosts/VstHost.h"

using namespace vsthost;

namespace {

// Loads the built plug-in as a shared library and drives it through VstPlugin, so calls cross the
// same binary boundary a host would use. Most tests load a fresh instance, set up what the host
// will answer, call resume, run blocks and then compare what came back or what the host recorded.
// Order matters there: the rate is picked up at resume, and level and tempo during a block. The
// last test needs no library and calls the speaker helpers of AudioEffectX through a small
// subclass.
const std::string kSinePlug = KELT_LIB_DIR "/sineplug.so";
constexpr VstInt32 kInfoIndex = 0x696E666F;   // 'info'
constexpr VstInt32 kThrowIndex = 0x74687277;  // 'thrw'

// A function that returns a value cannot use ASSERT, so a failed load is reported here and null is
// returned. Callers check the pointer again before using it.
std::unique_ptr<VstPlugin> loadSine(const HostSettings& settings = HostSettings()) {
    std::string error;
    auto p = VstPlugin::load(kSinePlug, settings, &error);
    EXPECT_TRUE(p) << error;
    return p;
}

VstMidiEvent note(int status, int key, int velocity, int delta) {
    VstMidiEvent e;
    // Clears the fields not set below, so no stray bytes reach the plug-in or come back in the
    // echo.
    std::memset(&e, 0, sizeof e);
    e.type = kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(key);
    e.midiData[2] = static_cast<char>(velocity);
    return e;
}

// ptrs must stay declared after the vectors: members are initialised in declaration order, and it
// takes their data addresses. A copied Buffers would still point into the original's vectors.
struct Buffers {
    explicit Buffers(int frames) : left(frames), right(frames), ptrs{left.data(), right.data()} {}
    std::vector<float> left, right;
    float* ptrs[2];
};

std::string askInfo(VstPlugin& p) {
    // 256 bytes is the limit the plug-in writes to for this index.
    char text[256] = {0};
    EXPECT_EQ(p.vendorSpecific(kInfoIndex, 0, text, 0.0f), 1);
    return text;
}

}  // namespace

TEST(SinePlug, AnswersItsIdentity) {
    auto p = loadSine();
    ASSERT_TRUE(p);
    PluginInfo i = p->info();
    EXPECT_EQ(i.name, "Sine Test");
    EXPECT_EQ(i.vendor, "Kelt Tests");
    EXPECT_EQ(i.product, "Sine Test Instrument");
    EXPECT_EQ(i.uniqueId, 0x4B735470);
    EXPECT_EQ(i.numInputs, 0);
    EXPECT_EQ(i.numOutputs, 2);
    // Compared as a whole, so an extra flag fails the test as surely as a missing one.
    EXPECT_EQ(i.flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_EQ(i.category, kPlugCategSynth);
    ASSERT_EQ(i.parameterNames.size(), 1u);
    EXPECT_EQ(i.parameterNames[0], "Level");
    EXPECT_EQ(p->dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(p->canDo("receiveVstEvents"), 1);
    // The plug-in does send events back, yet its canDo says yes to just the two receive strings
    // and answers -1 to the rest.
    EXPECT_EQ(p->canDo("sendVstEvents"), -1);
    VstPinProperties pin;
    // Pins count from 0 and labels from 1, so index 1 reads "Out 2" and index 2 is already past
    // the end.
    EXPECT_TRUE(p->outputProperties(1, &pin));
    EXPECT_STREQ(pin.label, "Out 2");
    EXPECT_FALSE(p->outputProperties(2, &pin));
    EXPECT_FALSE(p->inputProperties(0, &pin));
}

TEST(SinePlug, PlaysANoteAtItsPitchAndEchoesItToTheHost) {
    auto p = loadSine();
    ASSERT_TRUE(p);
    p->setTimeInfo(rollingTransport(Transport()));
    p->settings().sampleRate = 48000;  // the plug-in asks at resume
    p->setSampleRate(48000.0f);
    p->resume();
    // 480 frames times 100 blocks is 48000 samples, one second at this rate, so cycles counted
    // over the run are directly hertz.
    const int frames = 480, blocks = 100;
    Buffers out(frames);
    std::vector<float> all;
    for (int b = 0; b < blocks; ++b) {
        std::vector<VstMidiEvent> events;
        if (b == 0) events.push_back(note(0x90, 69, 100, 0));
        p->processBlock(events, nullptr, out.ptrs, frames);
        all.insert(all.end(), out.left.begin(), out.left.end());
    }
    int crossings = 0;
    // A sine changes sign twice per cycle, so 440 Hz gives about 880 changes in the second, halved
    // below.
    for (size_t i = 1; i < all.size(); ++i) crossings += (all[i - 1] < 0) != (all[i] < 0);
    EXPECT_NEAR(crossings / 2.0, 440.0, 440.0 * 0.02);  // one second
    Recorded rec = p->recorded();
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].block, 0);
    // midiData is plain char; without the cast 0x90 could compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(rec.events[0].midi.midiData[0]), 0x90);
    EXPECT_EQ(rec.events[0].midi.midiData[1], 69);
    EXPECT_GE(rec.wantMidi, 1);
    // The plug-in asks for the time once in every block.
    EXPECT_EQ(rec.timeInfoAsked, blocks);
}

TEST(SinePlug, ReachesTheHostServices) {
    HostSettings cakewalk;
    cakewalk.product = "Cakewalk SONAR";
    auto p = loadSine(cakewalk);
    ASSERT_TRUE(p);
    Transport slow;
    slow.tempo = 93.5;
    p->setTimeInfo(rollingTransport(slow));
    p->setProcessLevel(kVstProcessLevelOffline);
    p->resume();
    Buffers out(64);
    // Level and tempo are captured while processing, so askInfo would still report zeros for both
    // without this block.
    p->processBlock({}, nullptr, out.ptrs, 64);
    EXPECT_EQ(askInfo(*p), "product=Cakewalk SONAR timeinfo=1 level=4 tempo=93.5 rate=44100");

    // A host that gives no time information and a rate of its own.
    p->settings().canDo.erase("sendVstTimeInfo");
    // Changed on the host side alone; the plug-in sees the new rate at the resume below.
    p->settings().sampleRate = 96000;
    p->setTimeInfo(nullptr);
    p->setProcessLevel(kVstProcessLevelRealtime);
    p->suspend();
    p->resume();
    p->processBlock({}, nullptr, out.ptrs, 64);
    // The tempo is still 93.5 because the plug-in keeps the last one when the host gives no time,
    // while level and rate follow the new answers.
    EXPECT_EQ(askInfo(*p), "product=Cakewalk SONAR timeinfo=-1 level=2 tempo=93.5 rate=96000");
}

TEST(SinePlug, ChunkRoundTripThroughAFile) {
    testenv::ScopedHome home;
    auto p = loadSine();
    ASSERT_TRUE(p);
    p->setParameter(0, 0.25f);
    std::string error;
    ASSERT_TRUE(p->saveChunk(home / "state.bin", false, &error)) << error;
    std::string saved = testenv::readFile(home / "state.bin");
    // Four bytes of tag and four of float.
    EXPECT_EQ(saved.size(), 8u);

    auto q = loadSine();
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->loadChunk(home / "state.bin", false, &error)) << error;
    // Exact comparison is fair here: the float travels as raw bytes, with no conversion to text.
    EXPECT_EQ(q->getParameter(0), 0.25f);
    EXPECT_EQ(q->chunk(), saved);
    // Seven characters cannot match the eight-byte chunk. The next line checks that the refusal
    // left the level alone.
    EXPECT_EQ(q->setChunk("garbage"), 1);
    EXPECT_EQ(q->getParameter(0), 0.25f);
}

TEST(SinePlug, NullPointersAndExceptionsStopAtTheEntry) {
    auto p = loadSine();
    ASSERT_TRUE(p);
    // Opcodes that read or write through the pointer argument. Each must answer 0 when it is null
    // instead of following it.
    const VstInt32 needPointer[] = {effSetProgramName, effGetProgramName,     effGetParamLabel,
                                    effGetParamDisplay, effGetParamName,     effEditGetRect,
                                    effGetChunk,        effSetChunk,         effProcessEvents,
                                    effGetProgramNameIndexed, effGetInputProperties, effGetOutputProperties,
                                    effGetEffectName,   effGetVendorString,  effGetProductString,
                                    effCanDo,           effGetSpeakerArrangement};
    for (VstInt32 op : needPointer) EXPECT_EQ(p->dispatch(op, 0, 0, nullptr), 0) << "opcode " << op;
    // The plug-in throws for this index; the layer must turn that into 0, or the exception would
    // leave through the host's call.
    EXPECT_EQ(p->vendorSpecific(kThrowIndex, 0, nullptr, 0.0f), 0);
    // Still answering afterwards.
    EXPECT_EQ(p->info().name, "Sine Test");
    // An unknown opcode answers 0.
    EXPECT_EQ(p->dispatch(9999, 0, 0, nullptr), 0);
}

TEST(SinePlug, ProcessingAllocatesNothing) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable in this build";
    auto p = loadSine();
    ASSERT_TRUE(p);
    p->setTimeInfo(rollingTransport(Transport()));
    p->resume();
    // The raw record is called directly in the counted part, so work done by the VstPlugin
    // wrapper's own processBlock stays out of the count.
    AEffect* e = p->effect();
    Buffers out(256);
    // Each block leaves one more voice on note 64, since only 60 is released. After fifteen blocks
    // fifteen voices stay busy, note 60 briefly takes the last one and further 64s find none free,
    // so the loop covers a full voice table too.
    std::vector<VstMidiEvent> notes = {note(0x90, 60, 100, 0), note(0x90, 64, 100, 10), note(0x80, 60, 0, 100)};
    // A list of three: the pointers run on past the declared two.
    alignas(VstEvents) char listBytes[offsetof(VstEvents, events) + 3 * sizeof(VstEvent*)] = {};
    auto* list = reinterpret_cast<VstEvents*>(listBytes);
    list->numEvents = 3;
    for (int i = 0; i < 3; ++i) {
        VstEvent* e = reinterpret_cast<VstEvent*>(&notes[i]);
        std::memcpy(listBytes + offsetof(VstEvents, events) + i * sizeof e, &e, sizeof e);
    }
    // The list and buffers are built before counting starts, so their allocations do not show.
    kelt_alloc_counter_begin();
    for (int b = 0; b < 50; ++b) {
        e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
        e->processReplacing(e, nullptr, out.ptrs, 256);
    }
    EXPECT_EQ(kelt_alloc_counter_end(), 0u);
}

TEST(SinePlug, HostOfTheFirstVersionGetsNoEffect) {
    HostSettings old;
    old.version = 0;
    std::string error;
    EXPECT_FALSE(VstPlugin::load(kSinePlug, old, &error));
    EXPECT_NE(error.find("answered no effect"), std::string::npos) << error;
}

namespace {

// Has no host callback and no programs or parameters. The using declarations make the helpers
// callable from the test.
class Arrangements : public AudioEffectX {
public:
    Arrangements() : AudioEffectX(nullptr, 0, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
    using AudioEffectX::allocateArrangement;
    using AudioEffectX::deallocateArrangement;
    using AudioEffectX::matchArrangement;
};

}  // namespace

TEST(AudioEffectX, SpeakerArrangementHelpers) {
    Arrangements a;
    VstSpeakerArrangement* big = nullptr;
    ASSERT_TRUE(a.allocateArrangement(&big, 32));
    EXPECT_EQ(big->numChannels, 32);
    big->type = kSpeakerArrStereo;
    // Room for every channel: the speakers run on past the declared eight.
    auto speakersOf = [](VstSpeakerArrangement* a) {
        return reinterpret_cast<VstSpeakerProperties*>(reinterpret_cast<char*>(a) +
                                                       offsetof(VstSpeakerArrangement, speakers));
    };
    // Index 31 is the last of the 32, so writing there and reading it back from the copy shows
    // that both blocks have full length.
    std::strcpy(speakersOf(big)[31].name, "last");

    VstSpeakerArrangement* copy = nullptr;
    ASSERT_TRUE(a.matchArrangement(&copy, big));
    EXPECT_EQ(copy->numChannels, 32);
    EXPECT_EQ(copy->type, kSpeakerArrStereo);
    EXPECT_STREQ(speakersOf(copy)[31].name, "last");
    // Source and target are the same block here; freeing the target before reading the source
    // would lose the data.
    EXPECT_TRUE(a.matchArrangement(&copy, copy));  // itself: kept
    EXPECT_EQ(copy->numChannels, 32);
    EXPECT_FALSE(a.matchArrangement(&copy, nullptr));

    VstSpeakerArrangement* bad = nullptr;
    // A negative count must be refused and leave the pointer null.
    EXPECT_FALSE(a.allocateArrangement(&bad, -1));
    EXPECT_EQ(bad, nullptr);
    a.deallocateArrangement(&big);
    a.deallocateArrangement(&copy);
    EXPECT_EQ(big, nullptr);
    // Without a host every service answers nothing.
    EXPECT_EQ(a.getTimeInfo(kVstTempoValid), nullptr);
    EXPECT_EQ(a.getMasterVersion(), 0);
    // With no host to ask, the rate stays at the default 44100.
    EXPECT_EQ(a.updateSampleRate(), 44100.0);
}
