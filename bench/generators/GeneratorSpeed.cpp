// generator_speed [pulse.so]
//
// What the generators cost on the engine's audio thread (--help says the
// same). Timed on one thread, checks off; absolute figures depend on the
// machine: compare rows, columns and runs.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
// main walks these with a fixed count of three and keeps three maxima in worstPercent, so another
// rate needs both of those changed too.
constexpr double kWorstRates[] = {44100.0, 96000.0, 192000.0};
constexpr double kGoalPercent = 5.0;  // of a block's real time, per voice

const char kUsage[] =
    "usage: generator_speed [pulse.so]\n"
    "\n"
    "Measures what the chip-sound generators cost on the audio thread, one voice\n"
    "at a time on one thread, host checks off:\n"
    "  1. nanoseconds per band-limited transition: the step routine called\n"
    "     directly (when its objects are part of the build) and per transition of\n"
    "     a rendered square voice, everything included;\n"
    "  2. typical table, 44.1 kHz: microseconds per 512-frame block and voices per\n"
    "     core for every id at middle C with default texts, and in a heavy case\n"
    "     (a 1 KB DMC pattern, a 16-tap LFSR, resynch with input 0, a long\n"
    "     pattern file, or a high note);\n"
    "  3. worst-case table at 44.1, 96 and 192 kHz: the heavy case at pitch ratio\n"
    "     1e300 (every generator at the work bound), the DAC PWM over a 64 KB\n"
    "     pattern at note 69 and in its stretch mode, and a looping BRR voice, as\n"
    "     microseconds per block and per cent of the block's real time, against\n"
    "     the goal of 5 %.\n"
    "Each figure is the best of five runs of at least 0.1 s. pulse.so defaults\n"
    "to the bundle of this build. --only TEXT measures only the ids that contain\n"
    "TEXT.\n";

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are usable as durations.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Microseconds per block: the best of five runs of at least 0.1 s each.
double microsPerBlock(bench::BenchVoice& v) {
    v.voice.start();
    // Twenty untimed blocks run first, so start-up work and cold caches stay out of the figures. A
    // render that returns 0 is taken as the end of the voice.
    for (int i = 0; i < 20; ++i) {
        if (v.voice.render(kBlock) == 0) {
            v.voice.end();
            v.voice.start();
        }
    }
    double best = 1e30;
    // The minimum is kept because interruptions by other work can only lengthen a run.
    for (int run = 0; run < 5; ++run) {
        long blocks = 0;
        double t0 = now(), t1 = t0;
        while (t1 - t0 < 0.1) {
            // The clock is read once per 50 blocks, which spreads its cost thinly; a run therefore
            // overshoots 0.1 s by up to one batch. At 100 us a block a batch takes 5 ms, so about
            // 20 batches or 1000 blocks make a run. Restarts fall inside the timed stretch, and a
            // call that returned 0 still counts as a block.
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

// Fills a file with n pseudo-random bytes that depend only on the seed, so every run measures the
// same patterns. The arithmetic relies on unsigned wrap-around at 2^32.
void writeBytes(const std::string& path, std::size_t n, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. Seed 1 becomes 1015568748, whose top byte is 60.
        out.put(static_cast<char>(seed >> 24));
    }
}

// What turns a typical setup into the heavy one: a pattern file path, a session text, modulation
// input 0 and a note. Branches of heavyFor that leave mod0 or note alone get the defaults here.
struct Heavy {
    std::string init, text, label;
    float mod0 = 0.5f;
    double note = 84;
};

// Picks the heavy case by matching parts of the id; the first match wins, so the order of the
// branches matters. An id that matches none keeps the 1 KB pattern at note 84. Only paths are
// built here: the files in dir must already be written when a voice is made from the result.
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
        // Two octaves above the default 84, which is four times the frequency.
        h.note = 108;
        h.label = "note 108";
    }
    return h;
}

// The worst-case rows: every id's heavy case at pitch ratio 1e300, with a
// BRR voice that loops (one that ends mid-block and starts again costs
// less), and the DAC PWM over a 64 KB pattern at a normal pitch and in its
// stretch mode.
struct Worst {
    std::string label;
    bench::VoiceSetup setup;
};

std::vector<Worst> worstCases(const platform::PluginBundle& bundle, const std::string& dir) {
    std::vector<Worst> rows;
    // Lists every id regardless of --only, and leaves the sample rate unset; main applies the
    // filter and fills in each rate.
    for (const auto& p : bundle.list()) {
        Heavy h = heavyFor(p.id, dir);
        Worst w;
        w.setup.id = p.id;
        w.setup.init = h.init;
        w.setup.settings.maxFrames = kBlock;
        w.setup.settings.sessionText = h.text;
        // All inputs get the middle value first, then input 0 is overwritten; the other way round
        // the heavy case's own value would be lost.
        for (float& m : w.setup.settings.modInputs) m = 0.5f;
        w.setup.settings.modInputs[0] = h.mod0;
        w.setup.settings.pitchRatio = 1e300;
        w.label = h.label + ", 1e300";
        if (p.id.find("BRR") != std::string::npos) {
            w.setup.settings.loopMode = 3;
            w.label = "64 KB BRR file, looping, 1e300";
        }
        rows.push_back(w);
        if (p.id == "com.Vantor.DAC.4Bit.Linear.PWM") {
            // A long pattern at a normal pitch: above the bound, every code a
            // change of level.
            Worst n = w;
            // Replaces the 1 KB file that heavyFor gives this id; the remaining settings come from
            // the copied row.
            n.setup.init = dir + "/long.bin";
            n.setup.settings.pitchRatio = platform::pitchRatioForNote(69);
            n.label = "64 KB pattern file, note 69";
            rows.push_back(n);
            // Copied from w rather than n, so this row keeps the pitch ratio of 1e300.
            Worst m = w;
            m.setup.init = dir + "/long.bin";
            m.setup.settings.modInputs[1] = 2.0f;  // stretch and wrap
            m.setup.settings.modInputs[2] = 1.0f;  // the largest stretch
            m.label = "mode 2, 64 KB pattern file, 1e300";
            rows.push_back(m);
            // A stretch so large that the read position is reduced from
            // beyond 2^24 pattern lengths at every code.
            m.setup.settings.modInputs[2] = 1e25f;
            m.label = "mode 2, 64 KB pattern file, stretch 1e25, 1e300";
            rows.push_back(m);
        }
    }
    return rows;
}

}  // namespace

// The pattern files are written before any voice is made, since the heavy and worst cases name
// them by path. Missing the goal only shows in the table; the exit status stays 0.
int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string only;
    // Rebuilds an argument list without --only and its text, so that openPulse finds the bundle
    // path at index 1. For "--only PWM a.so" it holds the program name and "a.so".
    std::vector<char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            // Consumes the following argument as well. A trailing --only with no text fails the
            // condition above and is reported as unknown.
            only = argv[++i];
        } else if (argv[i][0] == '-' || args.size() > 1) {
            std::fprintf(stderr, "generator_speed: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        } else {
            args.push_back(argv[i]);
        }
    }
    auto bundle = bench::openPulse(static_cast<int>(args.size()), args.data());
    const std::string dir = bench::scratchFolder();
    writeBytes(dir + "/pattern1k.dmc", 1024, 1);
    writeBytes(dir + "/long.bin", 65536, 2);
    // Rounds the size down to a multiple of nine bytes: 7281 * 9 = 65529.
    writeBytes(dir + "/long.brr", 65536 / 9 * 9, 3);

    std::printf("Generator speed at %.0f Hz, %d-frame blocks (block duration %.1f us)\n\n", kRate, kBlock,
                kBlock / kRate * 1e6);

#ifdef KELT_HAVE_BLITWORKER
    {
        raro::BLITWorker::init();
        // pos stays below 4096; the 16 extra floats leave room for a transition near the end that
        // writes past its own position.
        std::vector<float> buf(4096 + 16, 0.0f);
        const long calls = 20000000;
        double pos = 0, t0 = now();
        for (long i = 0; i < calls; ++i) {
            // Alternating signs keep the sums in the buffer from growing steadily, and the step of
            // 0.7071 moves the fractional position from call to call. The position wraps after
            // about 5793 calls.
            raro::BLITWorker::add_trans(pos, (i & 1) ? 0.5 : -0.5, buf.data());
            pos += 0.7071;
            if (pos >= 4096) pos -= 4096;
        }
        double t = now() - t0;
        // Printing one element makes the result observable, so the compiler cannot drop the timed
        // loop.
        std::printf("add_trans called directly:        %7.2f ns per transition (checksum %g)\n",
                    t * 1e9 / static_cast<double>(calls), static_cast<double>(buf[100]));
    }
    std::printf("work bound:                        %.0f codes per second of audio (at most", raro::kMaxCodesPerSecond);
    for (double rate : kWorstRates)
        std::printf(" %llu", static_cast<unsigned long long>(raro::maxStepsPerBlock(kBlock, rate)));
    std::printf(" steps per %d-frame block at", kBlock);
    for (double rate : kWorstRates) std::printf(" %.1f", rate / 1000.0);
    std::printf(" kHz)\n");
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
            // A square changes level twice per period: 2 * 4000 * 512 / 44100 is about 92.9
            // transitions per block. A block of 10 us would thus give about 108 ns each.
            double transitions = 2.0 * f * kBlock / kRate;
            std::printf("per rendered transition (4 kHz):  %7.2f ns (whole render: fill, integration, carry)\n\n",
                        us * 1e3 / transitions);
        }
    }

    std::printf("Typical and heavy cases at %.1f kHz\n", kRate / 1000.0);
    std::printf("%-42s | %10s %11s | %10s %11s | %s\n", "id", "typ us/blk", "voices/core", "hvy us/blk",
                "voices/core", "heavy case");
    // Dividing a block's real time, about 11610 us, by the cost of one voice gives voices per
    // core: 100 us per block means 116 voices.
    const double blockUs = kBlock / kRate * 1e6;
    for (const auto& p : bundle->list()) {
        // Without --only the text is empty and is found in every id, so nothing is skipped.
        if (p.id.find(only) == std::string::npos) continue;
        bench::VoiceSetup typical;
        typical.id = p.id;
        typical.settings.sampleRate = kRate;
        typical.settings.maxFrames = kBlock;
        typical.settings.pitchRatio = platform::pitchRatioForNote(60);
        for (float& m : typical.settings.modInputs) m = 0.5f;
        auto tv = bench::makeVoice(*bundle, typical);
        // A voice that cannot be made yields NaN, which passes through the divisions and prints as
        // such while the other rows go on.
        double tUs = tv ? microsPerBlock(*tv) : NAN;

        Heavy h = heavyFor(p.id, dir);
        // Starts from the typical setup, so rate, block size and the inputs after the first are
        // equal in both columns.
        bench::VoiceSetup heavy = typical;
        heavy.init = h.init;
        heavy.settings.sessionText = h.text;
        heavy.settings.modInputs[0] = h.mod0;
        heavy.settings.pitchRatio = platform::pitchRatioForNote(h.note);
        auto hv = bench::makeVoice(*bundle, heavy);
        double hUs = hv ? microsPerBlock(*hv) : NAN;

        std::printf("%-42s | %10.2f %11.0f | %10.2f %11.0f | %s\n", p.id.c_str(), tUs, blockUs / tUs, hUs,
                    blockUs / hUs, h.label.c_str());
    }

    std::printf("\nWorst cases: us per %d-frame block and %% of the block's real time (goal: %.0f %% or less)\n",
                kBlock, kGoalPercent);
    std::printf("%-42s", "id");
    for (double rate : kWorstRates) std::printf(" | %5.1f kHz us/blk   %%blk", rate / 1000.0);
    std::printf(" | case\n");
    double worstPercent[3] = {0, 0, 0};
    int over = 0;
    for (Worst& w : worstCases(*bundle, dir)) {
        if (w.setup.id.find(only) == std::string::npos) continue;
        std::printf("%-42s", w.setup.id.c_str());
        for (size_t r = 0; r < 3; ++r) {
            const double rate = kWorstRates[r];
            // The rate is part of what a voice is prepared with, so each column writes it into the
            // row's setup and makes a new voice.
            w.setup.settings.sampleRate = rate;
            auto v = bench::makeVoice(*bundle, w.setup);
            const double us = v ? microsPerBlock(*v) : NAN;
            // The same cost weighs more at higher rates: 100 us is 0.86 % of a block at 44.1 kHz
            // and 3.75 % at 192 kHz.
            const double percent = 100.0 * us / (kBlock / rate * 1e6);
            // The argument order matters for NaN: std::max returns its first argument when the
            // comparison is false, so a failed voice leaves the maximum as it was.
            worstPercent[r] = std::max(worstPercent[r], percent);
            // Written as a negated comparison so that NaN counts as above the goal; percent >
            // kGoalPercent would let a failed voice pass. The count is per row and rate, so one
            // row can add up to three.
            if (!(percent <= kGoalPercent)) ++over;
            std::printf(" | %16.2f %6.2f", us, percent);
        }
        std::printf(" | %s\n", w.label.c_str());
    }
    std::printf("%-42s", "largest");
    for (double p : worstPercent) std::printf(" | %16s %6.2f", "", p);
    std::printf(" | %d of the entries above the goal\n", over);
    return 0;
}
