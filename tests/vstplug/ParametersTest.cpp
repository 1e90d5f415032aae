// Parameters, programs, capabilities, pins, arrangements, the vendor
// channel, the engine's callback and the saved chunk of the VST front end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SamplerVST.h"
#include "VstPlugSupport.h"

using namespace vstplugtest;

namespace {

// Loads and resumes a plug-in, then clears the call log, so a test sees the calls made after
// startup. Environment settings for the engine must be made before this. ASSERT can't be used in a
// function that returns a value, so callers check the pointer themselves.
std::unique_ptr<vsthost::VstPlugin> started(Installation& inst, const vsthost::HostSettings& s = {}) {
    auto p = loadPlug(s);
    EXPECT_TRUE(p);
    if (p) p->resume();
    inst.clearCalls();
    return p;
}

std::string sharedLog(const Installation& inst) {
    return testenv::readFile(inst.find("_Multi.log"));
}

}  // namespace

TEST(VstPlugParameters, NamesValuesAndProgramNames) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    // The stand-in names the first half of its parameters.
    EXPECT_EQ(p->parameterName(3), "Param 3");
    // The engine has no name for this one, so the front end makes its own from the index, padded
    // to three digits.
    EXPECT_EQ(p->parameterName(100), "p100");
    p->setParameter(5, 0.25f);
    EXPECT_EQ(p->getParameter(5), 0.25f);
    // The one call shows that reading the value back didn't set it again.
    auto sets = callsOf(inst.calls(), 17);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].get("index"), "5");

    // Programs: 0 programs, so only program 0 (the bound is inclusive).
    EXPECT_EQ(p->programName(), "empty slot0");
    // Longer than the 24-byte name field of the VST interface, so the tail "ters.." is cut.
    p->setProgramName("a name of thirty characters..");
    EXPECT_EQ(p->programName(), "a name of thirty charac");  // 23 and NUL
    std::string name;
    EXPECT_TRUE(p->programNameIndexed(0, &name));
    EXPECT_EQ(name, "a name of thirty charac");
    EXPECT_FALSE(p->programNameIndexed(1, &name));
    // Index 1 is past the bound, so the request is ignored and the program stays 0.
    p->setProgram(1);
    EXPECT_EQ(p->program(), 0);
}

// An empty name from the engine is handled like no name. Index 4 shows that the fallback applies
// per parameter and leaves its neighbour alone.
TEST(VstPlugParameters, EmptyEngineNameGivesOurs) {
    Installation inst;
    inst.env.set("KELT_ENGINE_EMPTY_NAME", "3");
    auto p = started(inst);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parameterName(3), "p003");
    EXPECT_EQ(p->parameterName(4), "Param 4");
}

TEST(VstPlugParameters, IdentityAndCapabilities) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    vsthost::PluginInfo info = p->info();
    EXPECT_EQ(info.name, "blipforge (Multi)");
    EXPECT_EQ(info.product, "blipforge (Multi)");
    EXPECT_EQ(info.vendor, "Vantor Sound Design, Inc");
    EXPECT_EQ(info.vendorVersion, 1000);
    EXPECT_EQ(info.uniqueId, 0x564E4D4F);  // 'VNMO'
    struct Row {
        const char* text;
        VstIntPtr answer;
    };
    // In VST 2, 1 means yes, -1 no and 0 don't know. Texts the plug-in doesn't support, the empty
    // one included, get a definite no.
    const Row rows[] = {{"receiveVstTimeInfo", 1}, {"sendVstTimeInfo", -1}, {"receiveVstEvents", 1},
                        {"receiveVstMidiEvent", 1}, {"sendVstEvents", 1},   {"sendVstMidiEvent", 1},
                        {"offline", -1},           {"", -1}};
    for (const Row& row : rows) EXPECT_EQ(p->canDo(row.text), row.answer) << row.text;
    VstPinProperties pin;
    // Pins count from 0 and labels from 1, so index 31 is the last output and reads "Out 32";
    // index 32 is refused.
    EXPECT_TRUE(p->outputProperties(31, &pin));
    EXPECT_STREQ(pin.label, "Out 32");
    EXPECT_EQ(pin.flags, 3);
    EXPECT_FALSE(p->outputProperties(32, &pin));
    EXPECT_FALSE(p->inputProperties(0, &pin));
    EXPECT_EQ(p->dispatch(effKeysRequired), 0);
}

// Three requests are made and two reach the engine. The one with a foreign index is answered 0 by
// the front end itself, while the junk text is passed on and refused there.
TEST(VstPlugParameters, VendorSpecificOnlyForKelt) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    char message[] = "message";
    EXPECT_EQ(p->vendorSpecific(0x4B656C74, 7, message, 0.5f), 1);
    char junk[] = "junk";
    EXPECT_EQ(p->vendorSpecific(0x4B656C74, 7, junk, 0.5f), 0);  // the engine refuses it
    EXPECT_EQ(p->vendorSpecific(0x12345678, 7, message, 0.5f), 0);
    auto calls = callsOf(inst.calls(), 30);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].get("i1"), "7");
}

TEST(VstPlugParameters, SpeakerArrangements) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    VstSpeakerArrangement* in = nullptr;
    VstSpeakerArrangement* out = nullptr;
    ASSERT_TRUE(p->getSpeakerArrangement(&in, &out));
    // The plug-in has no inputs, so a null input arrangement goes together with a successful
    // answer.
    EXPECT_EQ(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->numChannels, 32);
    EXPECT_EQ(out->type, kSpeakerArrStereo);

    // Two layouts the plug-in refuses: a 5.1 arrangement with six channels, and 33 channels, one
    // more than the 32 outputs.
    VstSpeakerArrangement stereoIn{}, surround{}, wide{};
    surround.type = kSpeakerArr51;
    surround.numChannels = 6;
    wide.type = kSpeakerArrUserDefined;
    wide.numChannels = 33;
    EXPECT_FALSE(p->setSpeakerArrangement(&stereoIn, &surround));
    EXPECT_FALSE(p->setSpeakerArrangement(&stereoIn, &wide));
    // A null input arrangement must be survived and leads to the same refusal.
    EXPECT_FALSE(p->setSpeakerArrangement(nullptr, &wide));

    // A Cakewalk host: anything is accepted, nothing changes.
    Installation other;
    // The host is recognised by its product string, so this has to be set before the plug-in is
    // loaded.
    vsthost::HostSettings cakewalk;
    cakewalk.product = "Cakewalk by BandLab";
    auto c = started(other, cakewalk);
    ASSERT_TRUE(c);
    // The same arrangement was refused above. Pin 31 below still exists, which shows that the yes
    // left the 32 outputs as they were.
    EXPECT_TRUE(c->setSpeakerArrangement(&stereoIn, &surround));
    VstPinProperties pin;
    EXPECT_TRUE(c->outputProperties(31, &pin));
    // One log for the process: the first instance's.
    EXPECT_NE(sharedLog(inst).find("Don't believe the speaker arrangement hype!"), std::string::npos);
}

TEST(VstPlugParameters, EngineCallbacks) {
    Installation inst;
    // The engine makes these callbacks while it starts, so the list must be in the environment
    // before started is called.
    inst.env.set("KELT_ENGINE_CALLBACKS", "message,warning,error,nulltext,progress,slot,parameter,unknown");
    auto p = started(inst);
    ASSERT_TRUE(p);
    auto set = callsOf(inst.calls(), 32);
    EXPECT_TRUE(set.empty());  // sent before the calls were cleared; look at the log lines
    std::string log = sharedLog(inst);
    EXPECT_NE(log.find("KELT INFO: Title:Kelt Content:stand-in engine message"), std::string::npos);
    EXPECT_NE(log.find("KELT WARNING: Title:Kelt Content:stand-in engine warning"), std::string::npos);
    EXPECT_NE(log.find("KELT ERROR: Title:Kelt Content:stand-in engine error"), std::string::npos);
    EXPECT_NE(log.find("KELT WARNING: Title: Content:\n"), std::string::npos);  // null texts
    EXPECT_NE(log.find("KELT ProgressDialog: OPEN: Title:Loading elements:3"), std::string::npos);
    EXPECT_NE(log.find("KELT ProgressDialog: CLOSE!"), std::string::npos);
    EXPECT_NE(log.find("KELT Slot:0 was changed, need to update display"), std::string::npos);
    EXPECT_NE(log.find("QSE_HostOpcode unknown id:12288"), std::string::npos);
    auto rec = p->recorded();
    // The slot change reports every parameter, then the display; the
    // parameter change reports parameter 3.
    ASSERT_EQ(rec.automation.size(), 129u);
    // The 129 reports are 128 from the slot change at positions 0 to 127, in parameter order, and
    // one from the parameter change at position 128.
    EXPECT_EQ(rec.automation[0].first, 0);
    EXPECT_EQ(rec.automation[127].first, 127);
    EXPECT_EQ(rec.automation[128], (std::pair<VstInt32, float>{3, 0.75f}));
    EXPECT_EQ(rec.displayUpdates, 1);
}

namespace {

// A global because the host callback is a plain function pointer and can't capture a counter.
int g_automated = 0;

// A minimal host that counts automation and answers the version question with 2400, that is VST
// 2.4. Other requests get 0.
VstIntPtr countingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterAutomate) ++g_automated;
    return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

// Builds the plug-in object directly, without the loader, so the callback can be called with
// chosen arguments and its return values checked.
TEST(VstPlugParameters, CallbackRulesCalledDirectly) {
    Installation inst;
    // Log text may go to standard output as well as to the file, so both are joined before the
    // search.
    testing::internal::CaptureStdout();
    {
        // conf is declared before plug, so it is destroyed after it. The inner block ends the
        // plug-in before the captured output is read.
        const ProductConf conf = makeProductConf(true);
        SamplerVST plug(countingHost, conf);
        plug.resume();
        ASSERT_NE(plug.engineInstance(), nullptr);
        // Drops anything counted while the plug-in was built and resumed.
        g_automated = 0;
        EXPECT_EQ(plug.onHostOpcode(QSE_HOST_PARAMETER_CHANGED, nullptr, nullptr, 1, 3, 0, 0.5f), 0);
        EXPECT_EQ(g_automated, 0);  // another slot: ignored
        EXPECT_EQ(plug.onHostOpcode(QSE_HOST_PARAMETER_CHANGED, nullptr, nullptr, 0, 3, 0, 0.5f), 0);
        EXPECT_EQ(g_automated, 1);
        EXPECT_EQ(plug.getParameter(3), 0.5f);  // and sent back to the engine
        // An unknown id is answered with 2, the known ones with 0.
        EXPECT_EQ(plug.onHostOpcode(5000, nullptr, nullptr, 0, 0, 0, 0.0f), 2);
        // Null texts log as empty.
        EXPECT_EQ(plug.onHostOpcode(QSE_HOST_MESSAGE, nullptr, nullptr, 1, 0, 0, 0.0f), 0);
        // A severity without a log level still returns 0, but leaves no line.
        EXPECT_EQ(plug.onHostOpcode(QSE_HOST_MESSAGE, "t", "c", 3, 0, 0, 0.0f), 0);
        // The trampoline is a free function that finds the plug-in through its last argument.
        EXPECT_EQ(hostOpcodeTrampoline(QSE_HOST_PROGRESS_STEP, nullptr, nullptr, 0, 0, 0, 0.0f, &plug), 0);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string log = testenv::readFile(inst.find("_Multi.log")) + out;
    EXPECT_NE(log.find("QSE_HostOpcode unknown id:5000"), std::string::npos);
    EXPECT_NE(log.find("KELT WARNING: Title: Content:"), std::string::npos);
    EXPECT_EQ(log.find("Title:t Content:c"), std::string::npos);  // severity 3: nothing
}

TEST(VstPlugParameters, ChunkRoundTripIsByteEqualThroughAFile) {
    Installation inst;
    auto p = started(inst);
    ASSERT_TRUE(p);
    // 0.125 has an exact binary form, so it can be compared for equality after the round trip.
    p->setParameter(7, 0.125f);
    std::string error;
    ASSERT_TRUE(p->saveChunk(inst.home / "state.bin", false, &error)) << error;
    std::string saved = testenv::readFile(inst.home / "state.bin");
    ASSERT_FALSE(saved.empty());

    auto q = started(inst);
    ASSERT_TRUE(q);
    // Shows that the second instance doesn't hold the value yet; otherwise the check after the
    // load would prove nothing.
    EXPECT_NE(q->getParameter(7), 0.125f);
    ASSERT_TRUE(q->loadChunk(inst.home / "state.bin", false, &error)) << error;
    EXPECT_EQ(q->getParameter(7), 0.125f);
    // Saving the loaded state again gives the same bytes, so the chunk can't depend on which
    // instance wrote it.
    EXPECT_EQ(q->chunk(), saved);
    // A refused state: the engine's result comes back unchanged.
    inst.env.set("KELT_ENGINE_REFUSE_STATE", "1");
    auto refusing = started(inst);
    ASSERT_TRUE(refusing);
    EXPECT_NE(refusing->setChunk(saved), 0);
}

TEST(VstPlugParameters, WithoutAnInstanceTheHostGetsTheDefaultAnswersAndNothingIsSent) {
    // The engine is bound but refuses the instance: each host call sends
    // nothing and answers as a plug-in with no engine behind it.
    Installation inst;
    inst.env.set("KELT_ENGINE_FAIL_CREATES", "1");
    auto p = started(inst);
    ASSERT_TRUE(p);
    // The host's effect record carries the plug-in object in its object field. The load itself
    // succeeded; what is absent is the engine instance.
    ASSERT_EQ(static_cast<SamplerVST*>(p->effect()->object)->engineInstance(), nullptr);
    VstInt32 kelt = QSE_VENDOR_SPECIFIC_INDEX;
    // The refused creation has logged its own errors already, so the count is taken now and
    // compared after all the cases.
    const size_t failures = occurrences(sharedLog(inst), " engine error:");  // the refused creation's
    // Each case turns its answer into text so that one table fits them all. to_string writes a
    // float zero as "0.000000", and calls without an answer return an empty string.
    const struct {
        const char* what;
        std::function<std::string(vsthost::VstPlugin&)> ask;
        std::string answer;
    } cases[] = {
        {"parameter value", [](vsthost::VstPlugin& q) { return std::to_string(q.getParameter(5)); }, "0.000000"},
        {"parameter name", [](vsthost::VstPlugin& q) { return q.parameterName(3); }, "p003"},
        {"parameter set", [](vsthost::VstPlugin& q) { q.setParameter(5, 0.5f); return std::string(); }, ""},
        {"chunk", [](vsthost::VstPlugin& q) { return q.chunk(); }, ""},
        {"chunk set", [](vsthost::VstPlugin& q) { return std::to_string(q.setChunk("state")); }, "0"},
        {"vendor specific",
         [&](vsthost::VstPlugin& q) { return std::to_string(q.vendorSpecific(kelt, 0, nullptr, 0.0f)); }, "0"},
        {"sample rate", [](vsthost::VstPlugin& q) { q.setSampleRate(48000.0f); return std::string(); }, ""},
        {"block size", [](vsthost::VstPlugin& q) { q.setBlockSize(256); return std::string(); }, ""},
        {"suspend", [](vsthost::VstPlugin& q) { q.suspend(); return std::string(); }, ""},
        {"resume", [](vsthost::VstPlugin& q) { q.resume(); return std::string(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a stray call is blamed on the right one. The resume row shows
        // that resuming doesn't try to create the instance again.
        inst.clearCalls();
        EXPECT_EQ(c.ask(*p), c.answer);
        EXPECT_EQ(inst.ops(), std::vector<int>{});
    }
    EXPECT_EQ(occurrences(sharedLog(inst), " engine error:"), failures) << sharedLog(inst);
}
