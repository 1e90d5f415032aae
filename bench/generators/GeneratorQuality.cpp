// generator_quality [pulse.so]
//
// How clean the band-limited pulse and PWM voices are. Each case renders a
// voice at f = m * fs / N (N = 65536, m odd: coherent sampling, so every
// harmonic falls on its own FFT bin and every alias between them) and
// measures, without a window:
//   A+N      alias-plus-noise to signal ratio: power in all non-harmonic bins
//            over power in the harmonic bins, over the full band and below
//            5 kHz (dB, lower is better);
//   h1.. top each harmonic's level against the ideal Fourier series of the
//            same pulse wave (dB; "top" is the highest harmonic below fs/2);
//   DC       the mean of the signal.
// Side by side: our build; the physical limit (the harmonics below fs/2
// summed in double precision, stored as floats); a naive square that jumps
// at sample boundaries without band-limiting.
// The wave's two levels and duty are read off a slow rendering of the same
// voice, whose flat stretches hold the exact levels. The summary at the end
// gives the range, over every case, of how far our A+N lies below the naive
// square's, in both bands.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchVoice.h"

namespace {

constexpr long N = 65536;
constexpr long kSkip = 8192;

struct Wave {
    double high = 0, low = 0, duty = 0.5;
};

// The two most frequent values of a slow rendering, and the share of the
// high one (a little short of the nominal duty: the samples around each
// step are neither level).
Wave probeLevels(const platform::PluginBundle& b, bench::VoiceSetup setup) {
    setup.settings.pitchRatio = platform::pitchRatioForFrequency(setup.settings.sampleRate / 4000.0);
    auto x = bench::render(b, setup, kSkip, 40000);
    std::map<float, long> count;
    for (float v : x) ++count[v];
    std::vector<std::pair<long, float>> byCount;
    for (auto& [v, c] : count) byCount.push_back({c, v});
    std::sort(byCount.rbegin(), byCount.rend());
    Wave w;
    if (byCount.size() < 2) return w;
    w.high = std::max(byCount[0].second, byCount[1].second);
    w.low = std::min(byCount[0].second, byCount[1].second);
    long hi = count[static_cast<float>(w.high)], lo = count[static_cast<float>(w.low)];
    w.duty = static_cast<double>(hi) / static_cast<double>(hi + lo);
    return w;
}

double idealHarmonic(const Wave& w, int h) {
    return 2.0 * std::fabs(w.high - w.low) * std::fabs(std::sin(M_PI * h * w.duty)) / (M_PI * h);
}

std::vector<float> additive(const Wave& w, double fs, double f) {
    std::vector<float> x(static_cast<std::size_t>(N));
    const double dc = w.low + w.duty * (w.high - w.low);
    for (long n = 0; n < N; ++n) {
        double acc = dc;
        for (int h = 1; h * f < fs / 2; ++h)
            acc += 2.0 * (w.high - w.low) * std::sin(M_PI * h * w.duty) / (M_PI * h) *
                   std::cos(2.0 * M_PI * h * f * static_cast<double>(n) / fs);
        x[static_cast<std::size_t>(n)] = static_cast<float>(acc);
    }
    return x;
}

std::vector<float> naive(const Wave& w, double fs, double f) {
    std::vector<float> x(static_cast<std::size_t>(N));
    for (long n = 0; n < N; ++n) {
        double p = static_cast<double>(n) * f / fs;
        p -= std::floor(p);
        x[static_cast<std::size_t>(n)] = static_cast<float>(p < w.duty ? w.high : w.low);
    }
    return x;
}

struct Analysis {
    double anrFull = 0, anr5k = 0, dc = 0;
    std::vector<double> harmonic;  // amplitude of harmonic h at index h
};

Analysis analyse(const std::vector<float>& x, long m, double fs) {
    Analysis a;
    std::vector<float> in(x.begin(), x.end());
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(N / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(N), in.data(), out, FFTW_ESTIMATE);
    fftwf_execute(plan);
    const long k5 = static_cast<long>(5000.0 * N / fs);
    double sig = 0, noise = 0, sig5 = 0, noise5 = 0;
    a.harmonic.assign(static_cast<std::size_t>(N / 2 / m + 2), 0.0);
    for (long k = 1; k <= N / 2; ++k) {
        double re = out[k][0], im = out[k][1];
        double p = re * re + im * im;
        bool harmonic = k % m == 0;
        (harmonic ? sig : noise) += p;
        if (k < k5) (harmonic ? sig5 : noise5) += p;
        if (harmonic) a.harmonic[static_cast<std::size_t>(k / m)] = 2.0 * std::sqrt(p) / N;
    }
    a.dc = out[0][0] / N;
    auto db = [](double n, double s) { return n > 0 && s > 0 ? 10.0 * std::log10(n / s) : -999.0; };
    a.anrFull = db(noise, sig);
    a.anr5k = db(noise5, sig5);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    return a;
}

double harmonicError(const Analysis& a, const Wave& w, int h) {
    double ideal = idealHarmonic(w, h);
    if (static_cast<std::size_t>(h) >= a.harmonic.size() || ideal < 1e-9 || a.harmonic[static_cast<std::size_t>(h)] <= 0)
        return NAN;
    return 20.0 * std::log10(a.harmonic[static_cast<std::size_t>(h)] / ideal);
}

struct Case {
    const char* id;
    const char* text;
    float mod0;
    double duty;  // share of the period at the high level
    const char* label;
};

const char kUsage[] =
    "usage: generator_quality [pulse.so]\n"
    "\n"
    "Measures how clean the band-limited pulse and PWM voices are, at 44.1 and\n"
    "96 kHz from 110 Hz to 3.5 kHz: alias-plus-noise over the full band and\n"
    "below 5 kHz, each harmonic against the ideal Fourier series, and DC; beside\n"
    "the physical limit (the harmonics below fs/2 summed in double precision) and\n"
    "a naive square that jumps at sample boundaries. Ends with the range of our\n"
    "A+N below the naive square's over all cases, in both bands.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "generator_quality: unknown argument '%s'\n%s", argv[argc - 1], kUsage);
        return 2;
    }
    auto bundle = bench::openPulse(argc, argv);
    double belowFull[2] = {1e9, -1e9}, below5k[2] = {1e9, -1e9};  // min, max of naive - ours (dB)
    const Case cases[] = {
        {"com.Vantor.Pulse", "", 0.0f, 0.5, "Pulse (1-bit square)"},
        {"com.Vantor.DAC.4Bit.Linear", "F0", 0.0f, 0.5, "DAC.4Bit.Linear \"F0\""},
        {"com.Vantor.PWM", "", 0.5f, 0.5, "PWM width 0.5"},
        {"com.Vantor.PWM", "", 0.25f, 0.25, "PWM width 0.25"},
    };
    const double targets[] = {110.0, 440.0, 1760.0, 3520.0};

    std::printf("Generator quality: N = %ld, f = m fs / N with m odd; A+N in dB (lower is better);\n"
                "harmonic errors in dB against the ideal Fourier series (ours only); DC as the signal's mean.\n",
                N);
    for (const Case& c : cases) {
        for (double fs : {44100.0, 96000.0}) {
            bench::VoiceSetup setup;
            setup.id = c.id;
            setup.settings.sampleRate = fs;
            setup.settings.sessionText = c.text;
            setup.settings.modInputs[0] = c.mod0;
            setup.settings.maxFrames = 512;
            Wave w = probeLevels(*bundle, setup);
            std::printf("\n%s at %.0f Hz: levels %+.5f / %+.5f, measured duty %.3f (nominal %.3f)\n", c.label, fs,
                        w.high, w.low, w.duty, c.duty);
            w.duty = c.duty;
            std::printf("%9s %5s | %23s | %23s | %26s | %6s %6s %6s %6s %6s\n", "f (Hz)", "m",
                        "A+N full: ours lim naive", "A+N <5k: ours lim naive", "DC: ours ideal naive", "h1", "h2",
                        "h3", "h5", "top");
            for (double target : targets) {
                long m = static_cast<long>(std::lround(target * N / fs));
                if (m % 2 == 0) ++m;
                const double f = static_cast<double>(m) * fs / N;
                setup.settings.pitchRatio = platform::pitchRatioForFrequency(f);
                auto ours = bench::render(*bundle, setup, kSkip, N);
                if (static_cast<long>(ours.size()) != N) continue;
                Analysis a = analyse(ours, m, fs);
                Analysis l = analyse(additive(w, fs, f), m, fs);
                Analysis z = analyse(naive(w, fs, f), m, fs);
                belowFull[0] = std::min(belowFull[0], z.anrFull - a.anrFull);
                belowFull[1] = std::max(belowFull[1], z.anrFull - a.anrFull);
                below5k[0] = std::min(below5k[0], z.anr5k - a.anr5k);
                below5k[1] = std::max(below5k[1], z.anr5k - a.anr5k);
                int top = static_cast<int>((fs / 2 - 1e-9) / f);
                while (top > 1 && idealHarmonic(w, top) < 1e-9) --top;
                std::printf("%9.2f %5ld | %7.1f %7.1f %7.1f | %7.1f %7.1f %7.1f | %8.5f %8.5f %8.5f | %6.2f %6.2f %6.2f %6.2f %6.2f\n",
                            f, m, a.anrFull, l.anrFull, z.anrFull, a.anr5k, l.anr5k, z.anr5k, a.dc, l.dc, z.dc,
                            harmonicError(a, w, 1), harmonicError(a, w, 2), harmonicError(a, w, 3),
                            harmonicError(a, w, 5), harmonicError(a, w, top));
            }
        }
    }
    std::printf("\nOur A+N below the naive square's, range over all cases above:\n"
                "  full band: %.1f to %.1f dB\n  below 5 kHz: %.1f to %.1f dB\n",
                belowFull[0], belowFull[1], below5k[0], below5k[1]);
    return 0;
}
