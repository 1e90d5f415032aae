/*
 * Checks what a Module with no overrides answers once an Instance has initialised it, and that
 * init() calls an overridden initialize().
 */
#include "Module.h"

#include <gtest/gtest.h>

using namespace vantor;

namespace {
struct Plain : Module {};
struct Counting : Module {
    int initialized = 0;
    void initialize() override { ++initialized; }
};
}  // namespace

TEST(Module, DefaultsDoNothingHarmful) {
    Instance ctx;
    ctx.init();
    Plain m;
    EXPECT_EQ(m.getContext(), nullptr);
    EXPECT_TRUE(m.init(&ctx, ctx.getDSPInfo()));
    EXPECT_EQ(m.getContext(), &ctx);
    EXPECT_EQ(m.getDSPInfo(), ctx.getDSPInfo());
    EXPECT_EQ(m.numAudioInputs(), 0u);
    EXPECT_EQ(m.numAudioOutputs(), 0u);

    // Marker values, not a usable buffer: saveChunk() must return false and leave both pointer and
    // size as they were.
    unsigned char* data = reinterpret_cast<unsigned char*>(0x1);
    long size = 77;
    EXPECT_FALSE(m.saveChunk(&data, size));
    EXPECT_EQ(data, reinterpret_cast<unsigned char*>(0x1));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(m.saveChunkEnd(), 0);
    unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(m.loadChunk(bytes, 4));
    EXPECT_EQ(m.showUI(nullptr), 0);
    EXPECT_EQ(m.closeUI(true), 0);
    EXPECT_FALSE(m.isUIShown());

    float l[8], r[8];
    for (int i = 0; i < 8; ++i) l[i] = r[i] = 0.25f;
    // Input and output share the same buffers, so a processor that added its input would leave 0.5
    // and one that cleared would leave 0.
    float* out[2] = {l, r};
    MIDIEventList events(3);
    m.processStereo(out, out, 8, false);
    m.processMIDIStereo(events, out, out, 8, true);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(l[i], 0.25f);
        EXPECT_EQ(r[i], 0.25f);
    }

    ctx.resetDSP(96000, 128);
    m.setDSPInfo(ctx.getDSPInfo());
    EXPECT_EQ(m.getDSPInfo()->sampleRate, 96000.0);
}

TEST(Module, InitCallsInitialize) {
    Counting m;
    // Null context and DSP info must still succeed, and the count of 1 rules out a second call.
    EXPECT_TRUE(m.init(nullptr, nullptr));
    EXPECT_EQ(m.initialized, 1);
}
