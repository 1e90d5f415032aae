// Start-up of the VST front end: the engine's version first, the instance
// only when the host first needs it, the shared log, and the forms of the
// product block.
#include <gtest/gtest.h>

#include <cstring>

#include "SamplerVST.h"
#include "VstPlugSupport.h"

using namespace vstplugtest;
using enginetest::LogLine;

namespace {

// A host for instances constructed directly.
VstIntPtr directHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterGetSampleRate:
            return 48000;
        case audioMasterGetBlockSize:
            return 256;
        case audioMasterCanDo:
            // In VST 2 a canDo answer of 1 means yes, -1 means no and 0 means don't know. ptr is
            // tested first because strcmp must not be given null.
            return ptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : -1;
        default:
            return 0;
    }
}

}  // namespace

TEST(VstPlugStartup, VersionFirstThenTheInstanceWhenNeeded) {
    Installation inst;
    auto p = loadPlug();
    ASSERT_TRUE(p);
    // Loading makes a single engine call, so that call is log[0] below and whatever resume()
    // causes starts at log[1].
    EXPECT_EQ(inst.ops(), std::vector<int>{8});
    p->resume();
    auto log = inst.calls();
    // This has to be an ASSERT: the next lines index up to log[3], which a shorter log does not
    // have.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ((std::vector<int>{log[1].opcode, log[2].opcode, log[3].opcode}), (std::vector<int>{9, 33, 32}));
    EXPECT_EQ(log[1].get("in"), "0");
    EXPECT_EQ(log[1].get("out"), "32");
    EXPECT_EQ(log[1].get("compat"), "0");  // the stand-in answers 1026
    EXPECT_EQ(log[1].get("data"), inst.dataDir);
    EXPECT_EQ(log[2].get("rate"), "44100");
    EXPECT_EQ(log[2].get("block"), "512");
    EXPECT_EQ(log[3].get("i1"), "48");
    // Resume itself: the configuration again, then start.
    EXPECT_EQ(log.back().opcode, 13);
    EXPECT_EQ(log.back().get("offline"), "0");
}

TEST(VstPlugStartup, EngineVersionDecidesCompatibilityAndProcessCall) {
    struct Row {
        const char* version;
        const char* compat;
        int processOp;
    };
    // The rows sit on both sides of two limits: 1055 and 1056 part process call 15 from 31, and
    // 1025 gives compat 1 where the 1026 of the test above gives 0. Text that is not a number is
    // treated like a low version.
    const Row rows[] = {{"1056", "0", 31}, {"1055", "0", 15}, {"1025", "1", 15}, {"not a number", "1", 15}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        Installation inst;
        // Set before loadPlug(), because the version is asked for while loading. Each round has
        // its own Installation, so the counts below start from a fresh call log.
        inst.env.set("KELT_ENGINE_VERSION", row.version);
        auto p = loadPlug();
        ASSERT_TRUE(p);
        p->resume();
        Outputs out(32, 64);
        p->processBlock({}, nullptr, out.ptrs.data(), 64);
        auto log = inst.calls();
        auto creates = callsOf(log, 9);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0].get("compat"), row.compat);
        EXPECT_EQ(callsOf(log, row.processOp).size(), 1u);
        // The process call that does not belong to this version must be absent, so an engine
        // driven through both fails here.
        EXPECT_EQ(callsOf(log, row.processOp == 31 ? 15 : 31).size(), 0u);
    }
}

TEST(VstPlugStartup, TwoInstancesShareOneLogClosedByTheLast) {
    Installation inst;
    auto first = loadPlug();
    auto second = loadPlug();
    ASSERT_TRUE(first && second);
    std::string log = inst.find("VST_vstplug_test_Multi.log");
    ASSERT_NE(log, "");
    // find() compares just the end of the path, so the front of the file name is checked here.
    EXPECT_NE(log.find("blipforgeVST_vstplug_test_Multi.log"), std::string::npos) << log;
    // With one of the two instances gone the log must hold lines of both and must not yet end in
    // '@', the mark written on closing.
    first.reset();
    std::string text = testenv::readFile(log);
    EXPECT_NE(text.find(" instance:1"), std::string::npos);
    EXPECT_NE(text.find(" instance:2"), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '@');  // still open
    second.reset();
    text = testenv::readFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@');
    EXPECT_NE(text.find("SamplerVST::~SamplerVST() out"), std::string::npos);
}

TEST(VstPlugStartup, EmptyDataFolderConstructedDirectlyStartsWithoutEngineOrEditor) {
    Installation inst;
    // Overwrites the data folder the Installation has just configured. The engine path stays
    // valid, so the empty folder alone makes the load fail.
    inst.setBaseDir("");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The inner block destroys plug before the captured text and the log are read. conf is
        // declared first and therefore outlives the instance built from it.
        const ProductConf conf = makeProductConf(true);
        SamplerVST plug(directHost, conf);
        EXPECT_TRUE(g_engineLoadFailed);
        EXPECT_EQ(plug.getEditor(), nullptr);
        EXPECT_EQ(plug.getAeffect()->flags & effFlagsHasEditor, 0);
        plug.resume();
        EXPECT_EQ(plug.engineInstance(), nullptr);
        float l[16], r[16];
        float* outs[32] = {l, r};
        // Filled with a value other than 0, so that the zero checked below must have been written
        // by processReplacing().
        for (float& x : l) x = 5.0f;
        // Without engine the outputs are silence (others null here: skipped).
        plug.processReplacing(nullptr, outs, 16);
        EXPECT_EQ(l[0], 0.0f);
        char name[32];
        plug.getParameterName(12, name);
        // Without an engine to name it, parameter 12 gets a name made from its index, padded to
        // three digits.
        EXPECT_STREQ(name, "p012");
        EXPECT_EQ(plug.getParameter(12), 0.0f);
        void* data = nullptr;
        EXPECT_EQ(plug.getChunk(&data), 0);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    std::string log = testenv::readFile(inst.find("_Multi.log"));
    EXPECT_NE(log.find("Cant init, no datapath!"), std::string::npos) << log;
    EXPECT_NE(err.find("Cannot find data installation, please re-install"), std::string::npos) << err;
    // No engine instance was ever asked for.
    EXPECT_EQ(callsOf(inst.calls(), 9).size(), 0u);
    // Left true, the flag would still be set when the next test in this process starts.
    g_engineLoadFailed = false;  // this copy of the flag belongs to the test program
}

TEST(VstPlugStartup, StereoFormFromItsOwnBlock) {
    Installation inst;
    testing::internal::CaptureStdout();
    {
        const ProductConf conf = makeProductConf(false);
        SamplerVST plug(directHost, conf);
        ASSERT_FALSE(g_engineLoadFailed);
        EXPECT_FALSE(plug.isMulti());
        AEffect* e = plug.getAeffect();
        // Differs from the multi form's 0x564e4d4f in the third byte, 0x54 'T' against 0x4d 'M',
        // so a host can tell the two forms apart.
        EXPECT_EQ(e->uniqueID, 0x564E544F);  // 'VNTO'
        EXPECT_EQ(e->numInputs, 0);
        EXPECT_EQ(e->numOutputs, 2);
        char name[64];
        plug.getEffectName(name);
        EXPECT_STREQ(name, "blipforge");
        plug.resume();
        EXPECT_NE(plug.engineInstance(), nullptr);
        // The rate comes from directHost, which answers 48000.
        EXPECT_EQ(plug.getSampleRate(), 48000.0f);
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* outArr = nullptr;
        EXPECT_FALSE(plug.getSpeakerArrangement(&in, &outArr));
        // More outputs than the stereo form has buffers for: refused.
        VstSpeakerArrangement input{}, four{};
        input.type = kSpeakerArrStereo;
        four.type = kSpeakerArrUserDefined;
        four.numChannels = 4;
        EXPECT_FALSE(plug.setSpeakerArrangement(&input, &four));
        // A refused arrangement must leave the output count as it was.
        EXPECT_EQ(plug.currentOutputs(), 2);
    }
    // Ends the capture and drops the text; googletest permits one stdout capture at a time, so a
    // later test could not start its own.
    testing::internal::GetCapturedStdout();
    auto creates = callsOf(inst.calls(), 9);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].get("out"), "2");
}

TEST(VstPlugStartup, EnginePathMayNameItsFolder) {
    Installation inst;
    std::string folder = inst.home / "engine";
    std::filesystem::create_directories(folder);
    // The configured path will name the folder, so the library must be found in it under the file
    // name keltengine.so.
    std::filesystem::create_symlink(enginetest::engineLibrary(), folder + "/keltengine.so");
    inst.setEnginePath(folder);
    auto p = loadPlug();
    ASSERT_TRUE(p);
    p->resume();
    // A create call in the log shows that the engine was reached through the folder, since it is
    // the engine that writes this log.
    EXPECT_EQ(callsOf(inst.calls(), 9).size(), 1u);
}
