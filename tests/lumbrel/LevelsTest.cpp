// The dry level, wet level and wet scale of both reverbs stay finite: from
// the init text and from controllers 0 to 2, whatever numbers arrive, and
// the output of a reverb with a loaded response stays finite with them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "LumbrelFixtures.h"
#include "plugin/BasicConvolverPost.h"
#include "plugin/RoomConvolverPost.h"
#include "testhosts/PluginHost.h"

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = raro::ConvolverPost::kMaxLevel;

constexpr char kLevelsDir[] = "lumbrel-levels";

std::string response() {
    static const std::string path = [] {
        const std::string p = tempFolder<kLevelsDir>() + "/response.wav";
        writeWav(p, 44100, decayingNoise(2, 2048, 7));
        return p;
    }();
    return path;
}

// One reverb, Simple or Room, through its plug-in record, with the response
// loaded at 44.1 kHz in 64-frame blocks.
struct Reverb {
    platform::AudioFileHost files;
    std::unique_ptr<raro::ConvolverPost> p;
    explicit Reverb(bool room, const std::string& init) {
        if (room) {
            auto* r = new raro::RoomConvolverPost(files.host());
            raro::ConvolverHelper::Options o;
            o.pollMs = 5;
            o.dieWaitMs = 1;
            r->setHelperOptions(o);
            p.reset(r);
        } else {
            p.reset(new raro::BasicConvolverPost(files.host()));
        }
        sdk::PluginStruct* rec = p->getPluginStruct();
        rec->dispatch(rec, sdk::PLUGIN_OP_INIT, const_cast<char*>(init.c_str()), nullptr);
        sdk::DSPInfo info = dspInfo(44100, 64);
        rec->dispatch(rec, sdk::PLUGIN_OP_SET_DSP_INFO, &info, nullptr);
    }
    // One block of a full-scale input with one controller event; true when
    // every output sample is finite.
    bool block(int cc, float value) {
        auto in = std::make_unique<sdk::HDMIDIEvents>();
        auto out = std::make_unique<sdk::HDMIDIEvents>();
        std::memset(&in->events[0], 0, sizeof in->events[0]);
        in->numEvents = cc < 0 ? 0 : 1;
        in->events[0].status = 0xB0;
        in->events[0].data1 = static_cast<unsigned char>(cc < 0 ? 0 : cc);
        in->events[0].value = value;
        out->numEvents = 0;
        std::vector<float> l(64, 1.0f), r(64, -1.0f);
        float* ch[2] = {l.data(), r.data()};
        sdk::PluginStruct* rec = p->getPluginStruct();
        rec->process(rec, ch, 64, in.get(), out.get(), nullptr);
        for (size_t i = 0; i < 64; ++i)
            if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return false;
        return true;
    }
};

}  // namespace

TEST(ReverbLevels, InitTextLevelsThatAreNotFiniteAreRefused) {
    struct Case {
        const char* levels;  // the init text after the path
        float dry, wet;
    } cases[] = {
        {"|1e39|0.75", 0.0f, 0.75f},      // a float overflow: the dry level keeps its default
        {"|0.25|-1e39", 0.25f, 0.1f},     // and the wet level
        {"|inf|nan", 0.0f, 0.1f},         // spelled out
        {"|-INF|infinity", 0.0f, 0.1f},
        {"|1e30|-1e30", kMax, -kMax},     // finite but beyond the bound
        {"|0.5|2", 0.5f, 2.0f},           // ordinary levels as they are
    };
    for (bool room : {false, true})
        for (const Case& c : cases) {
            Reverb v(room, response() + c.levels);
            EXPECT_FLOAT_EQ(v.p->getDryLevel(), c.dry) << room << c.levels;
            EXPECT_FLOAT_EQ(v.p->getWetLevel(), c.wet) << room << c.levels;
            sdk::HDMIDIEvents d;
            v.p->getDefaults(&d);
            EXPECT_FLOAT_EQ(d.events[0].value, c.dry) << room << c.levels;
            EXPECT_FLOAT_EQ(d.events[1].value, c.wet) << room << c.levels;
            EXPECT_TRUE(v.block(-1, 0.0f)) << room << c.levels;
        }
}

TEST(ReverbLevels, ControllersKeepTheLevelsFinite) {
    struct Case {
        int cc;
        float value;
        float dry, wet, scale;  // the levels after the event
    } cases[] = {
        {0, std::nanf(""), 0.0f, 0.1f, 0.5f},  // NaN dropped
        {1, std::nanf(""), 0.0f, 0.1f, 0.5f},
        {2, std::nanf(""), 0.0f, 0.1f, 0.5f},
        {0, kInf, kMax, 0.1f, 0.5f},           // infinities bounded
        {1, -kInf, 0.0f, -kMax, 0.5f},
        {2, kInf, 0.0f, 0.1f, kMax},
        {1, 3e38f, 0.0f, kMax, 0.5f},          // finite, but its product with the scale is not
        {0, -0.5f, -0.5f, 0.1f, 0.5f},         // ordinary values as they come
        {2, 1.5f, 0.0f, 0.1f, 1.5f},
    };
    for (bool room : {false, true})
        for (const Case& c : cases) {
            Reverb v(room, response());
            ASSERT_TRUE(v.block(-1, 0.0f));
            const bool finite = v.block(c.cc, c.value);
            EXPECT_FLOAT_EQ(v.p->getDryLevel(), c.dry) << room << " cc" << c.cc << " " << c.value;
            EXPECT_FLOAT_EQ(v.p->getWetLevel(), c.wet) << room << " cc" << c.cc << " " << c.value;
            EXPECT_FLOAT_EQ(v.p->getWetScale(), c.scale) << room << " cc" << c.cc << " " << c.value;
            EXPECT_TRUE(finite) << room << " cc" << c.cc << " " << c.value;
            // The bounded levels leave the following blocks finite too.
            EXPECT_TRUE(v.block(-1, 0.0f)) << room << " cc" << c.cc << " " << c.value;
        }
}
