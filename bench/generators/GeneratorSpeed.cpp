// generator_speed [pulse.so]
//
// What the generators cost on the engine's audio thread:
//   1. nanoseconds per band-limited transition: the step routine called
//      directly (when its objects are part of the build) and per transition
//      of a rendered square voice, everything included;
//   2. microseconds per 512-frame block at 44.1 kHz for every id, in a
//      typical case (middle C, default texts) and a heavy one (a 1 KB DMC
//      pattern, a 16-tap LFSR, resynch with input <= 0, a long pattern
//      file, or a high note), an extreme one (the heavy case at pitch ratio
//      1e300, where every generator runs at the work bound), and the voices
//      one core renders in real time (block duration / block time). Timed on
//      one thread, checks off.
// Absolute figures depend on the machine; compare rows and runs.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchVoice.h"

#ifdef KELT_HAVE_BLITWORKER
#include "BLITWorker.h"
#include "WorkBound.h"
#endif

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Microseconds per block: the best of five runs of at least 0.1 s each.
double microsPerBlock(bench::BenchVoice& v) {
    v.voice.start();
    for (int i = 0; i < 20; ++i) v.voice.render(kBlock);
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        long blocks = 0;
        double t0 = now(), t1 = t0;
        while (t1 - t0 < 0.1) {
            for (int i = 0; i < 50; ++i) {
                if (v.voice.render(kBlock) == 0) {  // a voice that ended starts again
                    v.voice.end();
                    v.voice.start();
                }
            }
            blocks += 50;
            t1 = now();
        }
        best = std::min(best, (t1 - t0) * 1e6 / static_cast<double>(blocks));
    }
    v.voice.end();
    return best;
}

void writeBytes(const std::string& path, std::size_t n, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.put(static_cast<char>(seed >> 24));
    }
}

struct Heavy {
    std::string init, text, label;
    float mod0 = 0.5f;
    double note = 84;
};

Heavy heavyFor(const std::string& id, const std::string& dir) {
    Heavy h;
    h.init = dir + "/pattern1k.dmc";
    h.label = "1 KB DMC pattern, note 84";
    if (id.find("Resynch") != std::string::npos) {
        h.mod0 = 0.0f;
        h.label = "1 KB DMC pattern, input 0";
    } else if (id == "com.Vantor.Pulse.LFSR") {
        h.init.clear();
        h.text = "1000000000001011";
        h.label = "16-tap LFSR, note 84";
    } else if (id.find("BRR") != std::string::npos) {
        h.init = dir + "/long.brr";
        h.label = "64 KB BRR file, note 84";
    } else if (id.find("Selector") != std::string::npos || id.find("Offset") != std::string::npos) {
        h.init = dir + "/long.bin";
        h.label = "64 KB pattern file, note 84";
    } else if (id.find("Noise") != std::string::npos || id.find("8Bit.Linear.LFSR") != std::string::npos ||
               id.find("Experiments") != std::string::npos || id == "com.Vantor.PWM" ||
               id.find("Additive") != std::string::npos) {
        h.init.clear();
        h.text = "0123456789ABCDEF";
        h.note = 108;
        h.label = "note 108";
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    auto bundle = bench::openPulse(argc, argv);
    const std::string dir = bench::scratchFolder();
    writeBytes(dir + "/pattern1k.dmc", 1024, 1);
    writeBytes(dir + "/long.bin", 65536, 2);
    writeBytes(dir + "/long.brr", 65536 / 9 * 9, 3);

    std::printf("Generator speed at %.0f Hz, %d-frame blocks (block duration %.1f us)\n\n", kRate, kBlock,
                kBlock / kRate * 1e6);

#ifdef KELT_HAVE_BLITWORKER
    {
        raro::BLITWorker::init();
        std::vector<float> buf(4096 + 16, 0.0f);
        const long calls = 20000000;
        double pos = 0, t0 = now();
        for (long i = 0; i < calls; ++i) {
            raro::BLITWorker::add_trans(pos, (i & 1) ? 0.5 : -0.5, buf.data());
            pos += 0.7071;
            if (pos >= 4096) pos -= 4096;
        }
        double t = now() - t0;
        std::printf("add_trans called directly:        %7.2f ns per transition (checksum %g)\n",
                    t * 1e9 / static_cast<double>(calls), static_cast<double>(buf[100]));
    }
    std::printf("work bound:                        %.0f codes per output sample (at most %llu steps per block)\n",
                raro::kMaxCodesPerSample, static_cast<unsigned long long>(raro::maxStepsPerBlock(kBlock)));
#else
    std::printf("add_trans called directly:        not part of this build\n");
#endif
    {
        // A square at a high pitch: nearly all of the render time is transitions.
        bench::VoiceSetup setup;
        setup.id = "com.Vantor.DAC.4Bit.Linear";
        setup.settings.sessionText = "F0";
        setup.settings.sampleRate = kRate;
        setup.settings.maxFrames = kBlock;
        const double f = 4000.0;
        setup.settings.pitchRatio = platform::pitchRatioForFrequency(f);
        auto v = bench::makeVoice(*bundle, setup);
        if (v) {
            double us = microsPerBlock(*v);
            double transitions = 2.0 * f * kBlock / kRate;
            std::printf("per rendered transition (4 kHz):  %7.2f ns (whole render: fill, integration, carry)\n\n",
                        us * 1e3 / transitions);
        }
    }

    std::printf("%-42s | %10s %11s | %10s %11s | %10s %11s | %s\n", "id", "typ us/blk", "voices/core",
                "hvy us/blk", "voices/core", "1e300 us/blk", "voices/core", "heavy case");
    const double blockUs = kBlock / kRate * 1e6;
    for (const auto& p : bundle->list()) {
        bench::VoiceSetup typical;
        typical.id = p.id;
        typical.settings.sampleRate = kRate;
        typical.settings.maxFrames = kBlock;
        typical.settings.pitchRatio = platform::pitchRatioForNote(60);
        for (float& m : typical.settings.modInputs) m = 0.5f;
        auto tv = bench::makeVoice(*bundle, typical);
        double tUs = tv ? microsPerBlock(*tv) : NAN;

        Heavy h = heavyFor(p.id, dir);
        bench::VoiceSetup heavy = typical;
        heavy.init = h.init;
        heavy.settings.sessionText = h.text;
        heavy.settings.modInputs[0] = h.mod0;
        heavy.settings.pitchRatio = platform::pitchRatioForNote(h.note);
        auto hv = bench::makeVoice(*bundle, heavy);
        double hUs = hv ? microsPerBlock(*hv) : NAN;

        bench::VoiceSetup extreme = heavy;
        extreme.settings.pitchRatio = 1e300;
        auto xv = bench::makeVoice(*bundle, extreme);
        double xUs = xv ? microsPerBlock(*xv) : NAN;

        std::printf("%-42s | %10.2f %11.0f | %10.2f %11.0f | %12.2f %11.0f | %s\n", p.id.c_str(), tUs,
                    blockUs / tUs, hUs, blockUs / hUs, xUs, blockUs / xUs, h.label.c_str());
    }
    return 0;
}
