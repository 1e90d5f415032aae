// The RTAS library through its C table, in process, with the probing
// plug-in of ProbePlugIn.cpp as the bundle's group.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProbePlugIn.h"
#include "platform/rtas/CarbonTypes.h"
#include "platform/rtas/RTASPlugInTable.h"
#include "testhosts/AllocationCounter.h"

extern "C" const RTASPlugInTable* NewMachOPlugIn(const RTASHostCallbacks* host);
extern "C" void CloseMachOPlugIn(void);

namespace {

// One controlEvent call as the host received it, without the process ID. The vector keeps arrival
// order, so tests can check both how many calls came and in which order.
struct HostEvent {
    int32_t kind, index, value;
};

// Opens the library before each test and closes it after. GoogleTest builds a fresh fixture per
// test, so events starts empty and process IDs never carry over from one test to the next.
class RTASLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        callbacks_.size = sizeof callbacks_;
        callbacks_.context = this;
        // A lambda without captures converts to the plain function pointer a C table needs. The
        // fixture therefore travels through context, which must be cast back to exactly the type
        // stored there.
        callbacks_.controlEvent = [](void* ctx, RTASProcessID, int32_t kind, int32_t index, int32_t value) {
            static_cast<RTASLibrary*>(ctx)->events.push_back({kind, index, value});
        };
        // The callbacks live in the fixture rather than on the stack of SetUp, so this pointer
        // stays valid until after TearDown.
        t = NewMachOPlugIn(&callbacks_);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use t
        // without checking it.
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override { CloseMachOPlugIn(); }

    // Creates and initialises a process, leaving it ready to render. A failure is recorded but
    // does not stop the test. The attribute reaches the probe's EffectInit, where 2 selects
    // another default view setting.
    RTASProcessID make(int32_t type, int32_t maxBlock = 64, int32_t attribute = 0) {
        RTASProcessSetup s{sizeof(RTASProcessSetup), 48000, maxBlock, maxBlock, attribute};
        RTASProcessID p = 0;
        EXPECT_EQ(t->createProcess(type, &s, &p), RTAS_OK);
        EXPECT_EQ(t->initProcess(p), RTAS_OK);
        return p;
    }

    // Renders in place: inputs and outputs share the same two buffers. The count is turned into a
    // vector size, so it may be zero but not negative. The status is handed back so that refusals
    // can be tested too.
    int32_t renderBlock(RTASProcessID p, int32_t frames = 64) {
        std::vector<float> a(static_cast<size_t>(frames)), b(static_cast<size_t>(frames));
        float* outs[2] = {a.data(), b.data()};
        float* ins[2] = {a.data(), b.data()};
        return t->render(p, ins, outs, frames);
    }

    // The empty braces zero the whole record, including the fourth MIDI byte, which is not set
    // here but is compared when the events come back.
    static RTASMIDIEvent event(uint32_t offset, uint8_t status, uint8_t d1, uint8_t d2, uint8_t now) {
        RTASMIDIEvent e{};
        e.offset = offset;
        e.bytes[0] = status;
        e.bytes[1] = d1;
        e.bytes[2] = d2;
        e.now = now;
        return e;
    }

    const RTASPlugInTable* t = nullptr;
    std::vector<HostEvent> events;

private:
    RTASHostCallbacks callbacks_{};
};

TEST_F(RTASLibrary, GroupAndTypeTable) {
    RTASGroupInfo g{};
    // The caller states the record's size before the call. The table refuses a record that is too
    // short, as the end of this test shows for the type information.
    g.size = sizeof g;
    ASSERT_EQ(t->getGroupInfo(&g), RTAS_OK);
    EXPECT_STREQ(g.plugInNames, "Probe Group");
    EXPECT_EQ(g.version, 3);
    EXPECT_EQ(g.manufacturerID, 0x50524D4Bu);
    EXPECT_EQ(g.numTypes, 3);
    ASSERT_EQ(g.numGroupSelectors, 1);
    EXPECT_EQ(g.groupSelectors[0], 14);

    struct Row {
        int32_t type;
        uint32_t id, category;
        std::vector<int32_t> selectors;
        int32_t setting;
    };
    // Row order is registration order, since the index passed to getTypeInfo follows the
    // AddEffectType calls. Type 2 adds no selector of its own, so its single 29 comes from the
    // stream configuration alone.
    const Row rows[] = {
        {0, 0x50524F31, 0x2000, {8, 48, 55, 29}, 6},  // stream 1, 1, 0 adds 29
        {1, 0x54485257, 0x800, {41, 30}, 0},          // 41 brings 30; stream 1, 1, 1 adds nothing
        {2, 0x4E4F4D44, 0x800, {29}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        RTASTypeInfo ty{};
        ty.size = sizeof ty;
        ASSERT_EQ(t->getTypeInfo(row.type, &ty), RTAS_OK);
        EXPECT_EQ(ty.typeID, row.id);
        EXPECT_EQ(ty.productID, 0x50524F30u);
        EXPECT_EQ(ty.category, row.category);
        // Comparing whole vectors checks the count and the order of the selectors as well as their
        // values.
        EXPECT_EQ(std::vector<int32_t>(ty.selectors, ty.selectors + ty.numSelectors), row.selectors);
        // Starts at -1 because two rows expect 0: a query that returned OK without writing an
        // answer would otherwise pass.
        int32_t answer = -1;
        EXPECT_EQ(t->queryType(row.type, RTAS_QUERY_TYPE_SETTING, &answer), RTAS_OK);
        EXPECT_EQ(answer, row.setting);
    }
    RTASTypeInfo ty{};
    ty.size = sizeof ty;
    ASSERT_EQ(t->getTypeInfo(0, &ty), RTAS_OK);
    // Reading names as a C string also relies on the terminator, so the cut must leave 63
    // characters and a zero byte after them.
    EXPECT_EQ(std::string(ty.names),
              std::string("Probe with a name far longer than sixty-three characters, which the library cuts")
                  .substr(0, 63));
    // Three types give the valid indices 0 to 2, so 3 and -1 are the nearest values outside on
    // either side.
    EXPECT_EQ(t->getTypeInfo(3, &ty), RTAS_ERR_INDEX);
    EXPECT_EQ(t->getTypeInfo(-1, &ty), RTAS_ERR_INDEX);
    ty.size = 8;  // a record older and shorter than ours
    EXPECT_EQ(t->getTypeInfo(0, &ty), RTAS_ERR_ARGUMENT);
}

TEST_F(RTASLibrary, TypeNameAsPascalString) {
    make(0);
    unsigned char name[64];
    probe::last()->GetProcessType()->GetProcessTypeName(name);
    // A Pascal string holds its length in the first byte and has no terminator. 63 characters and
    // the length byte fill the 64-byte buffer exactly, so the text below is read by length.
    EXPECT_EQ(name[0], 63);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), 63),
              std::string("Probe with a name far longer than sixty-three characters, which the library cuts")
                  .substr(0, 63));
}

TEST_F(RTASLibrary, ProcessLifecycleAndHandles) {
    RTASProcessSetup s{sizeof(RTASProcessSetup), 48000, 64, 64, 0};
    RTASProcessID p = 0;
    EXPECT_EQ(t->createProcess(1, &s, &p), RTAS_ERR_FAILED);  // the creator throws
    // The handle stays 0 after a failed creation. Zero is no valid process, as the render call
    // near the end of this test confirms.
    EXPECT_EQ(p, 0u);
    EXPECT_EQ(t->createProcess(7, &s, &p), RTAS_ERR_INDEX);
    s.size = 4;
    EXPECT_EQ(t->createProcess(0, &s, &p), RTAS_ERR_ARGUMENT);
    s.size = sizeof s;
    ASSERT_EQ(t->createProcess(0, &s, &p), RTAS_OK);
    EXPECT_EQ(renderBlock(p), RTAS_ERR_STATE);  // before init
    ASSERT_EQ(t->initProcess(p), RTAS_OK);
    EXPECT_EQ(t->initProcess(p), RTAS_ERR_STATE);
    EXPECT_EQ(renderBlock(p, 64), RTAS_OK);
    EXPECT_EQ(renderBlock(p, 65), RTAS_ERR_ARGUMENT);  // above the maximum block size
    EXPECT_EQ(renderBlock(p, 0), RTAS_ERR_ARGUMENT);
    // The exception has to become a status inside the library, because the table's callers may be
    // C code. The process survives it: the delete that follows still succeeds.
    probe::last()->throwInRender = true;
    EXPECT_EQ(renderBlock(p), RTAS_ERR_FAILED);
    EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
    // After deletion the old ID must be recognised as stale. The same answer is wanted for 0 and
    // for a number that was never handed out.
    EXPECT_EQ(t->deleteProcess(p), RTAS_ERR_HANDLE);
    EXPECT_EQ(renderBlock(p), RTAS_ERR_HANDLE);
    EXPECT_EQ(renderBlock(0), RTAS_ERR_HANDLE);
    EXPECT_EQ(renderBlock(100000), RTAS_ERR_HANDLE);
}

TEST_F(RTASLibrary, ProcessInfoAndAuxOutputs) {
    // Attribute 2 makes the probe choose view setting 2; with the default attribute it would be
    // 128.
    const RTASProcessID p = make(0, 64, 2);
    RTASProcessInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(t->getProcessInfo(p, &info), RTAS_OK);
    EXPECT_EQ(info.numInputs, 2);
    // Three stereo stems add six channels to the two main ones: 2 + 3 * 2 = 8.
    EXPECT_EQ(info.numOutputs, 8);  // stems at 3, 5 and 7
    EXPECT_EQ(info.numControls, 2);
    // Controls are numbered from 1 in the order they were added, and the probe adds its bypass
    // control first.
    EXPECT_EQ(info.masterBypassIndex, 1);
    EXPECT_EQ(info.numAuxOutputs, 3);
    EXPECT_EQ(info.defaultViewSetting, 2);
    EXPECT_EQ(info.midiConnected, 1);
    EXPECT_EQ(info.viewFlag, -1);
    const char* names[] = {"Stereo 3", "Stereo 5", "Stereo 7"};
    for (int i = 0; i < 3; ++i) {
        RTASAuxOutputInfo a{};
        a.size = sizeof a;
        ASSERT_EQ(t->getAuxOutputInfo(p, i, &a), RTAS_OK);
        EXPECT_STREQ(a.name, names[i]);
        // For the last stem this is 3 + 2 * 2 = 7, so it covers channels 7 and 8, the end of the
        // eight outputs.
        EXPECT_EQ(a.firstChannel, 3 + 2 * i);
        EXPECT_EQ(a.stemFormat, 1);
        EXPECT_EQ(a.flag, 1);
    }
    RTASAuxOutputInfo a{};
    a.size = sizeof a;
    EXPECT_EQ(t->getAuxOutputInfo(p, 3, &a), RTAS_ERR_INDEX);
    // The text is shortened to make room and the number is kept whole: ten letters, a space and
    // two digits.
    EXPECT_EQ(CAOSInfo::NumberedName("Multichannel", 12), "Multichann 12");
}

TEST_F(RTASLibrary, ChunkRecordsRoundTripAndRefusals) {
    const RTASProcessID p = make(0);
    const std::vector<unsigned char> state = {1, 2, 3, 4, 5};
    // The 0xEE fill leaves junk in the header fields other than the size, so loading must not
    // depend on them. The chunk is chosen by the ID passed to setChunk.
    std::vector<unsigned char> record(RTAS_CHUNK_HEADER_BYTES + state.size(), 0xEE);
    // The size counts header and state together, here 56 + 5 = 61, and goes into the first four
    // bytes of the record.
    const uint32_t size = static_cast<uint32_t>(record.size());
    std::memcpy(record.data(), &size, 4);
    std::memcpy(record.data() + RTAS_CHUNK_HEADER_BYTES, state.data(), state.size());
    ASSERT_EQ(t->setChunk(p, probe::kChunk, record.data(), size), RTAS_OK);
    EXPECT_EQ(probe::last()->state, state);

    uint32_t got = 0;
    ASSERT_EQ(t->getChunkSize(p, probe::kChunk, &got), RTAS_OK);
    EXPECT_EQ(got, size);
    std::vector<unsigned char> back(got);
    // A buffer one byte short is refused, and the refusal does not use up the earlier size query:
    // the next call succeeds without asking again.
    EXPECT_EQ(t->getChunk(p, probe::kChunk, back.data(), got - 1), RTAS_ERR_BUFFER);
    ASSERT_EQ(t->getChunk(p, probe::kChunk, back.data(), got), RTAS_OK);
    RTASChunkHeader h;
    std::memcpy(&h, back.data(), sizeof h);
    EXPECT_EQ(h.size, size);
    // The probe's GetChunk writes just the size and the state bytes. The ID, user value and name
    // checked here are those it registered with AddChunk, filled in by the library.
    EXPECT_EQ(h.chunkID, probe::kChunk);
    EXPECT_EQ(h.userValue, -152);
    EXPECT_STREQ(h.name, "Probe State");
    EXPECT_EQ(std::vector<unsigned char>(back.begin() + RTAS_CHUNK_HEADER_BYTES, back.end()), state);

    // Records whose size field cannot be believed never reach the plug-in.
    struct Row {
        const char* what;
        uint32_t field;
        uint32_t length;
        int32_t status;
    };
    // The records hold 61 bytes, except for the 20-byte one. A size field of 56 is accepted
    // although more bytes follow: the field, not the length, decides how much state is read, here
    // none.
    const Row rows[] = {
        {"size below the header", 40, 61, RTAS_ERR_RECORD},
        {"size beyond the bytes handed over", 1000, 61, RTAS_ERR_RECORD},
        {"shorter than a header", 20, 20, RTAS_ERR_RECORD},
        {"header only", 56, 61, RTAS_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A one-byte marker tells the outcomes apart. A refused record leaves it in place, while
        // the accepted header-only record replaces it with an empty state.
        probe::last()->state = {9};
        // At least four bytes are allocated so that copying the size field always fits, even if a
        // row with a smaller length is added.
        std::vector<unsigned char> r(std::max<uint32_t>(row.length, 4), 0);
        std::memcpy(r.data(), &row.field, 4);
        EXPECT_EQ(t->setChunk(p, probe::kChunk, r.data(), row.length), row.status);
        EXPECT_EQ(probe::last()->state.size(), row.status == RTAS_OK ? 0u : 1u);
    }
    EXPECT_EQ(t->setChunk(p, 0x3F3F3F3F, record.data(), size), RTAS_ERR_UNKNOWN_CHUNK);
}

TEST_F(RTASLibrary, GetChunkWithoutSizeIsRefused) {
    const RTASProcessID p = make(0);
    std::vector<unsigned char> buf(1024);
    // The buffer is large enough and the chunk is known, so what is missing is the getChunkSize
    // call that must come first.
    EXPECT_EQ(t->getChunk(p, probe::kChunk, buf.data(), 1024), RTAS_ERR_STATE);
}

TEST_F(RTASLibrary, ControlsChunkRestoresValues) {
    const RTASProcessID p = make(0);
    ASSERT_EQ(t->setControl(p, 2, 4), RTAS_OK);
    uint32_t size = 0;
    ASSERT_EQ(t->getChunkSize(p, kControlsChunkID, &size), RTAS_OK);
    // The probe's two controls take eight bytes after the header.
    EXPECT_EQ(size, RTAS_CHUNK_HEADER_BYTES + 8u);
    std::vector<unsigned char> rec(size);
    ASSERT_EQ(t->getChunk(p, kControlsChunkID, rec.data(), size), RTAS_OK);
    // A second process starts with the gain at its default position 10, so the 4 read back below
    // can only have come from the chunk.
    const RTASProcessID q = make(0);
    ASSERT_EQ(t->setChunk(q, kControlsChunkID, rec.data(), size), RTAS_OK);
    int32_t v = -1;
    EXPECT_EQ(t->getControl(q, 2, &v), RTAS_OK);
    EXPECT_EQ(v, 4);
}

TEST_F(RTASLibrary, MIDIArrivesPerBlockInArrivalOrder) {
    const RTASProcessID p = make(0);
    // The offsets 10, 5, 20 are deliberately out of order. The node must hand events over as they
    // arrived, without sorting them by time.
    const RTASMIDIEvent in[] = {event(10, 0x90, 60, 100, 0), event(5, 0x91, 62, 90, 1), event(20, 0x80, 60, 0, 2)};
    ASSERT_EQ(t->pushMIDI(p, in, 3), RTAS_OK);
    ASSERT_EQ(renderBlock(p), RTAS_OK);
    ASSERT_EQ(renderBlock(p), RTAS_OK);  // the next block starts empty
    probe::ProbeProcess* pr = probe::last();
    EXPECT_EQ(pr->eventCounts[0], 3);
    EXPECT_EQ(pr->eventCounts[1], 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pr->firstBlockEvents[i].offset, in[i].offset);
        EXPECT_EQ(std::memcmp(pr->firstBlockEvents[i].bytes, in[i].bytes, 4), 0);
        EXPECT_EQ(pr->firstBlockEvents[i].now, in[i].now);
    }
    EXPECT_EQ(t->pushMIDI(p, nullptr, 2), RTAS_ERR_ARGUMENT);
}

TEST_F(RTASLibrary, MIDINodeKeepsItsCapacityAndCountsTheRest) {
    const RTASProcessID p = make(0);
    // Five events more than the node can hold, in one push. The push still reports OK; the surplus
    // shows up in midiDropped and not as an error.
    std::vector<RTASMIDIEvent> many(CEffectMIDIRTASBufferedNode::kCapacity + 5, event(0, 0x90, 60, 1, 0));
    ASSERT_EQ(t->pushMIDI(p, many.data(), static_cast<int32_t>(many.size())), RTAS_OK);
    ASSERT_EQ(renderBlock(p), RTAS_OK);
    EXPECT_EQ(probe::last()->eventCounts[0], CEffectMIDIRTASBufferedNode::kCapacity);
    RTASProcessInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(t->getProcessInfo(p, &info), RTAS_OK);
    EXPECT_EQ(info.midiDropped, 5);
}

TEST_F(RTASLibrary, TempoQuery) {
    struct Row {
        const char* what;
        int32_t type;
        int32_t hostStatus;
        double hostTempo;
        int32_t status;
        double tempo;
    };
    // The host's own status, such as -3, must reach the plug-in unchanged. Type 2 still builds a
    // tempo query, but on a connection that was never set up, so the library supplies the error.
    const Row rows[] = {
        {"host answers", 0, 0, 133.5, RTAS_OK, 133.5},
        {"host cannot answer", 0, -3, 0.0, -3, 0.0},
        {"connection never set up", 2, 0, 133.5, RTAS_ERR_NO_TEMPO, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const RTASProcessID p = make(row.type);
        if (row.type == 0) {
            ASSERT_EQ(t->setTempo(p, row.hostStatus, row.hostTempo), RTAS_OK);
        }
        ASSERT_EQ(renderBlock(p), RTAS_OK);
        EXPECT_EQ(probe::last()->tempoStatus, row.status);
        // Exact comparison works because the tempo is passed through without arithmetic.
        EXPECT_EQ(probe::last()->tempo, row.tempo);
        // The recorded values have to be read before this call, since the probe's destructor makes
        // last() return null.
        EXPECT_EQ(t->deleteProcess(p), RTAS_OK);
    }
    CMIDIConnection closed;
    double bpm = 0.0;
    EXPECT_EQ(CTempoQuery(&closed).GetTempo(&bpm), RTAS_ERR_NO_TEMPO);
    EXPECT_EQ(CTempoQuery(nullptr).GetTempo(&bpm), RTAS_ERR_NO_TEMPO);
}

// Follows the edit depth through 1, 2, 1 and 0. The host hears about the change from 0 to 1 and
// from 1 to 0, and nothing in between.
TEST_F(RTASLibrary, NestedEditsTellTheHostOnFirstAndLast) {
    const RTASProcessID p = make(0);
    CProcess* pr = probe::last();
    EXPECT_EQ(pr->BeginControlEdit(2), RTAS_OK);
    EXPECT_EQ(pr->BeginControlEdit(2), RTAS_OK);
    EXPECT_EQ(pr->EndControlEdit(2), RTAS_OK);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RTAS_EDIT_BEGIN);
    RTASControlInfo c{};
    c.size = sizeof c;
    ASSERT_EQ(t->getControlInfo(p, 2, &c), RTAS_OK);
    EXPECT_EQ(c.editDepth, 1);
    EXPECT_EQ(pr->EndControlEdit(2), RTAS_OK);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, RTAS_EDIT_END);
    EXPECT_EQ(events[1].index, 2);
    // An unbalanced end changes nothing.
    EXPECT_EQ(pr->EndControlEdit(2), RTAS_ERR_STATE);
    ASSERT_EQ(t->getControlInfo(p, 2, &c), RTAS_OK);
    EXPECT_EQ(c.editDepth, 0);
    EXPECT_EQ(events.size(), 2u);
    // With two controls numbered from 1, both 3 and 0 lie outside.
    EXPECT_EQ(pr->BeginControlEdit(3), RTAS_ERR_INDEX);
    EXPECT_EQ(pr->BeginControlEdit(0), RTAS_ERR_INDEX);
}

TEST_F(RTASLibrary, ControlValuesFromPlugInAndHost) {
    const RTASProcessID p = make(0);
    CProcess* pr = probe::last();
    EXPECT_EQ(pr->SetControlValue(2, 3), RTAS_OK);  // the host hears of it
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RTAS_AUTOMATE);
    EXPECT_EQ(events[0].value, 3);
    // A change that comes from the host is not reported back to it, which keeps automation from
    // feeding on itself. The event count therefore stays at 1.
    EXPECT_EQ(t->setControl(p, 2, 7), RTAS_OK);  // no echo to the host
    EXPECT_EQ(events.size(), 1u);
    int32_t v = 0;
    EXPECT_EQ(t->getControl(p, 2, &v), RTAS_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(t->setControl(p, 2, 11), RTAS_ERR_ARGUMENT);  // positions 0 .. 10
    EXPECT_EQ(t->setControl(p, 9, 0), RTAS_ERR_INDEX);
    // The query returns the default position rather than the current one, which is 7 here. With 11
    // steps from 0.0 to 1.0, a default of 1.0 is position 10.
    EXPECT_EQ(pr->GetControlQuery(2, &v), RTAS_OK);
    EXPECT_EQ(v, 10);  // the gain's default, 1.0
    EXPECT_EQ(pr->GetControlQuery(9, &v), RTAS_ERR_INDEX);
    // A failed query writes 0; the 10 from the previous query must not remain.
    EXPECT_EQ(v, 0);
}

TEST_F(RTASLibrary, ResourceFileUseCount) {
    make(0);
    CProcess* pr = probe::last();
    EXPECT_EQ(pr->UseResourceFile(), 0);
    EXPECT_EQ(pr->UseResourceFile(), 0);
    EXPECT_EQ(pr->GetResourceUseCount(), 2);
    EXPECT_TRUE(pr->IsResourceMapOpen());
    // The first of two restores lowers the count from 2 to 1, so the map stays open, yet the file
    // passed in becomes current at once.
    EXPECT_EQ(pr->RestoreResourceFile(5), RTAS_OK);
    EXPECT_TRUE(pr->IsResourceMapOpen());
    EXPECT_EQ(pr->GetCurrentResourceFile(), 5);
    EXPECT_EQ(pr->RestoreResourceFile(7), RTAS_OK);
    EXPECT_FALSE(pr->IsResourceMapOpen());
    EXPECT_EQ(pr->GetResourceUseCount(), 0);
    EXPECT_EQ(pr->GetCurrentResourceFile(), 7);
    // One restore too many still answers OK and must not take the count below zero.
    EXPECT_EQ(pr->RestoreResourceFile(8), RTAS_OK);
    EXPECT_EQ(pr->GetResourceUseCount(), 0);
}

TEST_F(RTASLibrary, ViewDescriptions) {
    struct Row {
        const char* description;
        bool made;
        const char* id;
    };
    // A description is an exclamation mark, a registered view name and an optional ID in
    // [('...')]. Anything missing, unknown or left over at the end gives no view, and the ID is
    // empty when not stated.
    const Row rows[] = {
        {"!ProbeView[('Main')]", true, "Main"},
        {"!ProbeView", true, ""},
        {"ProbeView", false, nullptr},
        {"!Unknown[('X')]", false, nullptr},
        {"!ProbeView[('X')", false, nullptr},
        {"!ProbeView[('X')]tail", false, nullptr},
        {"!", false, nullptr},
        {"", false, nullptr},
        {nullptr, false, nullptr},
    };
    const RTASProcessID p = make(0);
    probe::ProbeProcess* pr = probe::last();
    pr->descriptions.clear();
    for (const auto& row : rows) pr->descriptions.push_back(row.description);
    ASSERT_EQ(t->makeCustomView(p), RTAS_OK);
    // Refused descriptions leave a null entry, so made lines up with rows by index. The check is
    // fatal because the loop below depends on equal lengths.
    ASSERT_EQ(pr->made.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].description ? rows[i].description : "(null)");
        EXPECT_EQ(pr->made[i] != nullptr, rows[i].made);
        if (pr->made[i]) {
            EXPECT_EQ(pr->made[i]->GetViewID(), rows[i].id);
        }
    }
}

TEST_F(RTASLibrary, ViewHooksReachTheCustomView) {
    const RTASProcessID p = make(0);
    const RTASRect area{10, 20, 110, 220};
    EXPECT_EQ(t->drawView(p, &area), RTAS_ERR_STATE);  // no view yet
    ASSERT_EQ(t->makeCustomView(p), RTAS_OK);
    // The cast is valid because the probe's default description names ProbeView, so the first
    // sub-view is of that type.
    auto* view = static_cast<probe::ProbeView*>(probe::last()->made[0]);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(t->drawView(p, &area), RTAS_OK);
    EXPECT_EQ(view->draws, 1);
    EXPECT_EQ(view->lastDraw.top, 10);
    EXPECT_EQ(view->lastDraw.right, 220);
    ASSERT_EQ(t->clickView(p, 30, 40), RTAS_OK);
    EXPECT_EQ(view->clicks, 1);
    EXPECT_EQ(view->lastClick.h, 30);
    EXPECT_EQ(view->lastClick.v, 40);
    // The view is 200 wide, so a click at 500 lands on nothing. The call still succeeds, and the
    // view's click count shows that it was not delivered.
    ASSERT_EQ(t->clickView(p, 500, 40), RTAS_OK);  // outside the view
    EXPECT_EQ(view->clicks, 1);

    // The window number only has to come back unchanged. The rectangle's fields run top, left,
    // bottom, right, so this one is 100 high and begins 22 above zero.
    RTASPort port{sizeof(RTASPort), 0, 0x1234, {-22, 0, 78, 200}};
    ASSERT_EQ(t->attachPort(p, &port), RTAS_OK);
    GrafPtr got = probe::last()->GetPort();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(GetWindowFromPort(got), 0x1234u);
    Rect bounds{};
    EXPECT_EQ(GetPortBounds(got, &bounds), &bounds);
    EXPECT_EQ(bounds.top, -22);
    EXPECT_EQ(bounds.bottom, 78);
    ASSERT_EQ(t->attachPort(p, nullptr), RTAS_OK);
    EXPECT_EQ(probe::last()->GetPort(), nullptr);
    port.size = 8;
    EXPECT_EQ(t->attachPort(p, &port), RTAS_ERR_ARGUMENT);

    // The Carbon calls answer safely for a null port.
    EXPECT_EQ(GetWindowFromPort(nullptr), 0u);
    // Filled with other values first, so that the zeros found afterwards must have been written by
    // the call.
    bounds = Rect{1, 2, 3, 4};
    GetPortBounds(nullptr, &bounds);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 0);
    EXPECT_EQ(GetPortBounds(nullptr, nullptr), nullptr);

    // Preset to a nonzero value so that the 0 is seen to be written. Since controls are numbered
    // from 1, 0 means that no control was hit.
    int32_t index = 5;
    EXPECT_EQ(t->controlAtPoint(p, 10, 10, &index), RTAS_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(t->highlightControl(p, 1, 2, 3), RTAS_OK);
    EXPECT_EQ(probe::last()->GetHighlightKind(), 1);
    uint32_t answer = 9;
    EXPECT_EQ(t->idle(p, &answer), RTAS_OK);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(probe::last()->GetIdleCount(), 1);
    EXPECT_EQ(t->setIdleState(p, 1, 77), RTAS_OK);
    EXPECT_EQ(probe::last()->GetEffectProcessState(), 1);
    EXPECT_EQ(probe::last()->GetPendingValue(), 77u);
}

TEST_F(RTASLibrary, ScheduleNotificationCarriesTheFloat) {
    const RTASProcessID p = make(0);
    RTASScheduleRecord r{};
    r.value = 2.5f;
    ASSERT_EQ(t->scheduleNotify(p, &r), RTAS_OK);
    EXPECT_EQ(probe::last()->schedule, 2.5f);
    // The probe reads the record without checking it, so the table has to stop a null pointer
    // before it gets there.
    EXPECT_EQ(t->scheduleNotify(p, nullptr), RTAS_ERR_ARGUMENT);
}

TEST_F(RTASLibrary, RenderPathAllocatesNothing) {
    if (!platform::allocationCounterAvailable()) GTEST_SKIP() << "allocation counting unavailable here";
    const RTASProcessID p = make(0, 256);
    ASSERT_EQ(t->setTempo(p, 0, 100.0), RTAS_OK);
    std::vector<float> a(256), b(256);
    float* outs[2] = {a.data(), b.data()};
    const RTASMIDIEvent in[] = {event(0, 0x90, 60, 100, 0), event(100, 0x80, 60, 0, 1)};
    // Buffers, events and the process are all made before counting begins, so the count covers
    // just the pushes and renders.
    kelt_alloc_counter_begin();
    for (int i = 0; i < 4; ++i) {
        t->pushMIDI(p, in, 2);
        t->render(p, outs, outs, 256);
    }
    EXPECT_EQ(kelt_alloc_counter_end(), 0u);
    // Statuses are ignored inside the counted loop. This confirms that all four blocks really
    // reached the plug-in and that the zero count was not the result of refused calls.
    EXPECT_EQ(probe::last()->blocks, 4);
}

TEST(RTASCarbon, TickCountIsSixtiethsOfTheMonotonicClock) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds are taken first and then scaled, so 2.5 s gives 2500 * 60 / 1000 = 150
    // ticks. Reading the clock on both sides of TickCount brackets its answer without assuming how
    // long the call takes.
    const uint64_t before = (static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) * 60 / 1000;
    const uint32_t ticks = TickCount();
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t after = (static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) * 60 / 1000;
    EXPECT_GE(ticks, static_cast<uint32_t>(before));
    EXPECT_LE(ticks, static_cast<uint32_t>(after));
}

}  // namespace
