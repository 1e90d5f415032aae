// The lumbrel bundle loaded, run with a response and unloaded again, over
// and over in one process, as an engine does: every round gives back what
// it took, FFTW's planner state included (this program does not link FFTW,
// so FFTW comes and goes with the bundle). Under AddressSanitizer the leak
// checker has the last word.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>

#include "LumbrelFixtures.h"
#include "testhosts/PluginHost.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sdk = vantor::KELTPluginSDK;
using namespace lumbreltest;

namespace {

constexpr char kUnloadDir[] = "lumbrel-unload";

size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// One round: the bundle loaded, each reverb made, given a response, run for
// a few blocks and ended, the bundle unloaded.
void round(const std::string& response) {
    std::string error;
    auto bundle = platform::PluginBundle::open(std::string(KELT_LIB_DIR) + "/lumbrel.so", error);
    ASSERT_TRUE(bundle) << error;
    for (const char* id : {"com.Halvoren.Kelt.Convolver.Simple", "com.Halvoren.Kelt.Convolver.Room"}) {
        platform::AudioFileHost files;
        auto fx = platform::EffectInstance::create(*bundle, id, files.host(), error);
        ASSERT_TRUE(fx) << id << ": " << error;
        fx->init((response + "|0.5|1").c_str());
        fx->setDSPInfo(44100.0, 64);  // 64 points: the transforms timed once per process
        fx->start();
        auto in = std::make_unique<sdk::HDMIDIEvents>();
        auto out = std::make_unique<sdk::HDMIDIEvents>();
        for (int b = 0; b < 32; ++b) {
            in->numEvents = 0;
            out->numEvents = 0;
            for (int c = 0; c < fx->channelCount(); ++c) std::fill_n(fx->channel(c), 64, b % 2 ? 0.5f : -0.5f);
            fx->process(64, in.get(), out.get(), nullptr);
        }
        fx->stop();
        EXPECT_EQ(files.loads(), 1) << id << ": " << files.lastError();
    }
}

}  // namespace

TEST(LumbrelUnload, RoundsOfLoadRunUnloadKeepNothing) {
    const std::string response = tempFolder<kUnloadDir>() + "/response.wav";
    ASSERT_TRUE(writeWav(response, 44100, decayingNoise(2, 4096, 11)));
    round(response);  // the first round may leave what the process keeps once
    const size_t afterFirst = heapInUse();
    round(response);
    round(response);
    const size_t afterThird = heapInUse();
    // A round that kept FFTW's state or the bundle's plans lost 120 to 165 KB;
    // the C library's own bookkeeping grows by a few KB in the first rounds.
    EXPECT_LT(afterThird, afterFirst + 64 * 1024) << "in use after the first round " << afterFirst
                                                   << " bytes, after the third " << afterThird;
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
