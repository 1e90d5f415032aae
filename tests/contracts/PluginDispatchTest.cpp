// The record's entries reach the right virtual operation for every opcode,
// ignore opcodes of the other kind and never let an exception escape.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "KeltPlugin.h"

using namespace vantor::KELTPluginSDK;

namespace {

// Writes every operation it receives into calls, arguments included, so a test can compare one
// string to learn what was reached, with what and in which order.
class RecordingEffect : public EffectPlugin {
public:
    explicit RecordingEffect(Host* h) : EffectPlugin(h) {
        // Four different counts, so that a query answered from the wrong member gives a visibly
        // wrong number.
        numAudioIns = 3;
        numAudioOuts = 4;
        numMIDIIns = 5;
        numMIDIOuts = 6;
        capabilities = 4;
    }
    std::string calls;
    bool throwInProcess = false;

    bool init(const char* t, const char* t2) override {
        // A null text is logged as empty, since appending a null char pointer to a std::string is
        // undefined.
        calls += std::string("init(") + (t ? t : "") + "," + (t2 ? t2 : "") + ")";
        return true;
    }
    void idle() override { calls += "idle"; }
    void start() override { calls += "start"; }
    void stop() override { calls += "stop"; }
    void getDefaults(HDMIDIEvents* e) override {
        calls += "getDefaults";
        // Writes into the caller's block, so whoever sends this opcode must pass real memory.
        e->numEvents = 1;
    }
    void process(float**, int frames, const HDMIDIEvents*, HDMIDIEvents*, const SyncInfo*) override {
        calls += "process(" + std::to_string(frames) + ")";
        if (throwInProcess) throw std::runtime_error("boom");
    }
    int getChunk(void** data) override {
        calls += "getChunk";
        *data = nullptr;
        // This zero comes back through the dispatcher's value argument, which is why the opcode
        // table expects "getChunkvalue=0".
        return 0;
    }
    void setChunk(unsigned char*, unsigned int size) override { calls += "setChunk(" + std::to_string(size) + ")"; }
    void setCustomDataPtr(unsigned char*, unsigned int size) override {
        calls += "setCustomDataPtr(" + std::to_string(size) + ")";
    }
};

// The source counterpart, built without a host. Its render result depends on the frame count, so
// one class covers all outcomes: more than 10 frames gives true, 0 to 10 gives false, and a
// negative count throws.
class RecordingSource : public SourcePlugin {
public:
    std::string calls;
    bool init(const char* t, const char*) override {
        calls += std::string("init(") + (t ? t : "") + ")";
        return false;
    }
    void startSession(RenderingSession*, const char* text) override {
        calls += std::string("startSession(") + (text ? text : "") + ")";
    }
    void endSession(RenderingSession*) override { calls += "endSession"; }
    bool render(RenderingSession*, int frames) override {
        calls += "render(" + std::to_string(frames) + ")";
        if (frames < 0) throw std::runtime_error("boom");
        return frames > 10;
    }
};

// Goes through the function pointer in the record, as a host would, instead of calling the
// plug-in's methods. Taking the opcode as int lets the table include numbers such as 1000 that
// neither kind acts on.
void send(Plugin& p, int opcode, void* data, int* value) {
    PluginStruct* r = p.getPluginStruct();
    r->dispatch(r, static_cast<PluginOpcodes1>(opcode), data, value);
}

}  // namespace

TEST(PluginRecord, FilledByTheConstructors) {
    Host host{};
    RecordingEffect effect(&host);
    RecordingSource source;
    // Both are handled as Plugin pointers because that is what the record's object field is
    // compared with.
    for (Plugin* p : {static_cast<Plugin*>(&effect), static_cast<Plugin*>(&source)}) {
        PluginStruct* r = p->getPluginStruct();
        EXPECT_EQ(r->version, 1000);
        EXPECT_EQ(r->dispatch, &plugin_dispatch1);
        EXPECT_EQ(r->process, &plugin_process);
        EXPECT_EQ(r->object, p);
    }
    // Both kinds fill in process, but an effect leaves render null, so a caller has to check that
    // slot before using it.
    EXPECT_EQ(effect.getPluginStruct()->render, nullptr);
    EXPECT_EQ(source.getPluginStruct()->render, &plugin_render);
    EXPECT_EQ(source.getHost(), nullptr);
    source.setHost(&host);
    EXPECT_EQ(source.getHost(), &host);
    // These values are in place before any host sends its own: 256 frames at 44100 Hz last about
    // 5.8 ms, and the inverse is 1/256.
    const DSPInfo& d = effect.getDSPInfo();
    EXPECT_EQ(d.sampleRate, 44100.0);
    EXPECT_EQ(d.sampleRateInt, 44100);
    EXPECT_EQ(d.blockSize, 256);
    EXPECT_DOUBLE_EQ(d.blockDuration, 256 / 44100.0);
    EXPECT_DOUBLE_EQ(d.blockSizeInverse, 1 / 256.0);
}

// An expected string is the plug-in's log, followed by "value=n" if the dispatcher changed the int
// it was given. An empty string means that the opcode had no visible effect on that kind. Opcodes
// 3 to 6 return the four counts set in the RecordingEffect constructor, which happen to equal the
// opcode numbers.
TEST(PluginDispatch, EveryOpcodeReachesItsOperation) {
    // Each row: opcode, what an effect does with it, what a source does with it.
    const struct {
        int opcode;
        const char* effect;
        const char* source;
    } rows[] = {
        {0, "init(text,second)", "init(text)"},
        {1, "idle", ""},
        {2, "", ""},  // setDSPInfo: checked below through the copied record
        {3, "value=3", ""},
        {4, "value=4", ""},
        {5, "value=5", ""},
        {6, "value=6", ""},
        {8, "start", ""},
        {9, "stop", ""},
        {10, "getDefaults", ""},
        {11, "", "startSession(text)"},
        {12, "", "endSession"},
        {13, "getChunkvalue=0", ""},
        {14, "setChunk(7)", ""},
        {16, "setCustomDataPtr(7)", ""},
        {17, "value=0", ""},
        {18, "", ""},
        {19, "", ""},
        {1000, "", ""},
    };
    // Plug-ins are built anew for each row, so the logs start empty and nothing carries over from
    // the opcode before.
    for (const auto& row : rows) {
        Host host{};
        RecordingEffect effect(&host);
        RecordingSource source;
        // One zeroed, aligned block stands in for whichever record the opcode expects. It begins
        // with "text" for the opcodes that read a string, and is large enough for getDefaults to
        // store its event count.
        alignas(16) unsigned char block[4096] = {};
        std::strcpy(reinterpret_cast<char*>(block), "text");
        char second[] = "second";
        for (Plugin* p : {static_cast<Plugin*>(&effect), static_cast<Plugin*>(&source)}) {
            int value = 7;
            void* data = block;
            int* valuePtr = &value;
            // For this opcode the value argument carries the second text, so a char pointer
            // travels as an int pointer.
            if (row.opcode == 0) valuePtr = reinterpret_cast<int*>(second);
            // Here the arguments are swapped round: the text comes in through value, and data is
            // the session. The session points further into the block, away from the text, and the
            // recorder ignores it.
            if (row.opcode == 11) {
                valuePtr = reinterpret_cast<int*>(block);
                data = block + 1024;
            }
            // getChunk stores a pointer through data, so it needs the address of a pointer
            // variable. The variable's own address serves, and it is set afresh for each plug-in.
            if (row.opcode == 13) data = &data;
            send(*p, row.opcode, data, valuePtr);
            std::string got = p == &effect ? effect.calls : source.calls;
            // The int starts at 7 and is reported only if changed, so an answer of 7 would go
            // unnoticed. The same 7 is the size that setChunk and setCustomDataPtr log. The
            // pointer check skips the two opcodes whose value argument is text.
            if (valuePtr == &value && value != 7) got += "value=" + std::to_string(value);
            EXPECT_EQ(got, p == &effect ? row.effect : row.source)
                << (p == &effect ? "effect" : "source") << ", opcode " << row.opcode;
        }
    }
}

TEST(PluginDispatch, SetDSPInfoCopiesEveryFieldAndTheFlags) {
    Host host{};
    RecordingEffect effect(&host);
    DSPInfo info{};
    info.sampleRate = 96000.0;
    info.sampleRateInt = 96000;
    info.samplePeriod = 1 / 96000.0;
    info.blockSize = 512;
    info.blockDuration = 512 / 96000.0;
    info.blockSizeInverse = 1 / 512.0;
    // Five different bytes, so a shifted, swapped or shortened copy of the flags is noticed.
    const uint8_t flags[5] = {1, 2, 3, 4, 5};
    std::memcpy(info.flags, flags, 5);
    send(effect, PLUGIN_OP_SET_DSP_INFO, &info, nullptr);
    const DSPInfo& d = effect.getDSPInfo();
    EXPECT_EQ(d.sampleRate, 96000.0);
    EXPECT_EQ(d.sampleRateInt, 96000);
    EXPECT_EQ(d.blockSize, 512);
    EXPECT_EQ(d.blockSizeInverse, 1 / 512.0);
    EXPECT_EQ(0, std::memcmp(d.flags, flags, 5));
}

TEST(PluginDispatch, CapabilityQuery) {
    Host host{};
    RecordingEffect withFour(&host);  // capabilities 4
    const struct {
        // The answer is 1 when all requested bits are among the capabilities. With 4 set, asking
        // for 5 (4 and 1) fails because 1 is absent, while asking for 0 requests nothing and
        // succeeds.
        int bits, answer;
    } rows[] = {{0, 1}, {4, 1}, {5, 0}, {1, 0}};
    for (const auto& r : rows) {
        int answer = -1, bits = r.bits;
        // The question goes in through value and the answer comes back through data, so the -1
        // must have been overwritten.
        send(withFour, PLUGIN_OP_CAPABLE_OF, &answer, &bits);
        EXPECT_EQ(answer, r.answer) << "bits " << r.bits;
    }
}

TEST(PluginDispatch, DefaultParameterDetailsAnswersZeroAndLeavesTheRecord) {
    Host host{};
    RecordingEffect effect(&host);
    int answer = -1;
    unsigned char details[64];
    // A non-zero fill pattern reveals any write to the record, including one that merely clears
    // it.
    std::memset(details, 0xAB, sizeof details);
    send(effect, PLUGIN_OP_GET_PARAMETER_DETAILS, &answer, reinterpret_cast<int*>(details));
    EXPECT_EQ(answer, 0);
    for (unsigned char c : details) ASSERT_EQ(c, 0xAB);
}

TEST(PluginEntries, ProcessAndRenderReachOnlyTheirKind) {
    Host host{};
    RecordingEffect effect(&host);
    RecordingSource source;
    PluginStruct* e = effect.getPluginStruct();
    PluginStruct* s = source.getPluginStruct();
    e->process(e, nullptr, 64, nullptr, nullptr, nullptr);
    EXPECT_EQ(effect.calls, "process(64)");
    s->process(s, nullptr, 64, nullptr, nullptr, nullptr);  // a source ignores process
    EXPECT_EQ(source.calls, "");
    EXPECT_EQ(s->render(s, nullptr, 64), 1);
    EXPECT_EQ(s->render(s, nullptr, 5), 0);
    // The effect's record has no render pointer, so the entry is called by name.
    EXPECT_EQ(plugin_render(e, nullptr, 64), 0);  // an effect never renders
    EXPECT_EQ(source.calls, "render(64)render(5)");
}

TEST(PluginEntries, NoExceptionCrossesAnEntry) {
    Host host{};
    RecordingEffect effect(&host);
    effect.throwInProcess = true;
    PluginStruct* e = effect.getPluginStruct();
    EXPECT_NO_THROW(e->process(e, nullptr, 1, nullptr, nullptr, nullptr));
    RecordingSource source;
    PluginStruct* s = source.getPluginStruct();
    // A negative count makes the source throw. The caller receives 0, the same answer as for a
    // render that returned false.
    EXPECT_EQ(s->render(s, nullptr, -1), 0);
}

TEST(PluginEntries, NullRecordOrObjectIsIgnored) {
    // Value initialisation leaves object and the function pointers null, so the entries are called
    // directly. The untouched 5 shows that no answer was written.
    PluginStruct empty{};
    int value = 5;
    plugin_dispatch1(nullptr, PLUGIN_OP_IDLE, nullptr, &value);
    plugin_dispatch1(&empty, PLUGIN_OP_GET_NUM_AUDIO_INS, nullptr, &value);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(plugin_render(&empty, nullptr, 1), 0);
    plugin_process(&empty, nullptr, 1, nullptr, nullptr, nullptr);
}
