// The FIR resampler: each lowpass table's response, GetResamplerInfo, the
// stream phase kept across blocks of any length, and a 96 -> 48 -> 96 kHz
// round trip beside soxr and libsamplerate.
#include <gtest/gtest.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "resample/FIRResampler20khz.h"
#include "resample/LowpassTables.h"

using namespace brinmoor::resample;
using brinmoor::exceptions::FIRResampler20khz_init_error;

namespace {

// One lowpass and the figures it must meet: taps is the length of h, rate, pass and stop are in
// Hz, and db is the stopband attenuation as a positive number. The flag chooses which shape test
// applies, symmetric or front-loaded.
struct Table {
    const char* name;
    const float* h;
    int taps;
    double rate, pass, stop, db;
    bool minimumPhase;
};
// The figures repeat those in the table names, and each stop edge is half of 44100 or 48000, the
// lower rate of that family. The round-trip test takes entry 2 by index, so the order matters.
const Table kTables[] = {
    {"88 linear", LOWPASS88_18000_TO_22050_106DB, 95, 88200, 18000, 22050, 106, false},
    {"88 minimum", LOWPASS88_18000_TO_22050_102DB_MINPHASE, 95, 88200, 18000, 22050, 102, true},
    {"96 linear", LOWPASS96_19000_TO_24000_125DB, 95, 96000, 19000, 24000, 125, false},
    {"96 minimum", LOWPASS96_19000_TO_24000_117DB_MINPHASE, 95, 96000, 19000, 24000, 117, true},
    {"176 linear", LOWPASS176_18000_TO_22050_106DB, 191, 176400, 18000, 22050, 106, false},
    {"176 minimum", LOWPASS176_18000_TO_22050_115DB_MINPHASE, 223, 176400, 18000, 22050, 115, true},
    {"192 linear", LOWPASS192_19000_TO_24000_123DB, 191, 192000, 19000, 24000, 123, false},
    {"192 minimum", LOWPASS192_19000_TO_24000_126DB_MINPHASE, 223, 192000, 19000, 24000, 126, true},
};

// |H| at frequency f (Hz), in double precision.
double magnitude(const Table& t, double f) {
    std::complex<double> s = 0;
    // The angle per tap, negative as in the Fourier transform. At f = 0 every factor is 1 and the
    // result is the plain sum of the taps.
    const double w = -2.0 * M_PI * f / t.rate;
    for (int k = 0; k < t.taps; ++k) s += static_cast<double>(t.h[k]) * std::polar(1.0, w * k);
    return std::abs(s);
}

// The first three are linear gains; stopPeakDb is in dB relative to a gain of 1, not to dc.
struct Response {
    double dc, passMin, passMax, stopPeakDb;
};
// Samples the response from 0 to half the rate, both ends included. At 96 kHz the step is 48000 /
// 16384, about 2.9 Hz. Frequencies between pass and stop count towards neither band.
Response measure(const Table& t) {
    // The starting values are beyond any real result, so the first sample in each band replaces
    // them.
    Response r{magnitude(t, 0), 1e9, 0, -400};
    const int points = 16384;
    for (int i = 0; i <= points; ++i) {
        const double f = t.rate / 2 * i / points;
        const double m = magnitude(t, f);
        if (f <= t.pass) {
            r.passMin = std::min(r.passMin, m);
            r.passMax = std::max(r.passMax, m);
        }
        // The floor of 1e-20 keeps a perfect zero from becoming minus infinity; it gives -400 dB,
        // the starting value.
        if (f >= t.stop) r.stopPeakDb = std::max(r.stopPeakDb, 20 * std::log10(std::max(m, 1e-20)));
    }
    return r;
}

}  // namespace

TEST(LowpassTables, ReachTheFiguresOfTheirNames) {
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        const Response r = measure(t);
        EXPECT_NEAR(r.dc, 1.0, 0.005);
        EXPECT_LE(r.passMax - r.passMin, 0.01);
        // Half a dB of slack: a table named 125 dB has to stay at or below -124.5 dB.
        EXPECT_LE(r.stopPeakDb, -t.db + 0.5);
        int peak = 0;
        double energy = 0, front = 0;
        for (int k = 0; k < t.taps; ++k) {
            if (std::fabs(t.h[k]) > std::fabs(t.h[peak])) peak = k;
            energy += double(t.h[k]) * t.h[k];
            // The energy in the first quarter of the taps, 23 of 95, is what tells a minimum-phase
            // table from a linear one.
            if (k < t.taps / 4) front += double(t.h[k]) * t.h[k];
        }
        if (t.minimumPhase) {
            EXPECT_LT(peak, t.taps / 8);
            EXPECT_GT(front / energy, 0.95);
        } else {
            // For 95 taps the peak is tap 47. The exact mirror symmetry checked next is what gives
            // every frequency the same delay.
            EXPECT_EQ(peak, (t.taps - 1) / 2);
            for (int k = 0; k < t.taps; ++k) EXPECT_EQ(t.h[k], t.h[t.taps - 1 - k]) << k;
        }
    }
}

TEST(FIRResampler, GetResamplerInfo) {
    // The first line holds the arguments and the second the expected outputs, with the tap counts
    // of the two filters last.
    struct Case {
        unsigned long rate, minimumPhase, filterDown;
        unsigned long needed, factor, down, up;
    } cases[] = {
        {44100, 0, 1, 0, 1, 0, 0},     {48000, 1, 1, 0, 1, 0, 0},     {64000, 0, 1, 0, 1, 0, 0},
        {88200, 0, 1, 1, 2, 95, 95},   {96000, 1, 1, 1, 2, 95, 95},   {96000, 0, 0, 1, 2, 0, 95},
        {176400, 0, 1, 1, 4, 191, 191}, {192000, 1, 1, 1, 4, 223, 223}, {192000, 1, 0, 1, 4, 0, 223},
    };
    for (const Case& c : cases) {
        // Set to 9, which no case expects, so an output left unwritten is noticed.
        unsigned long needed = 9, factor = 9, down = 9, up = 9;
        unsigned long r = FIRResampler20khz::GetResamplerInfo(&needed, &factor, &down, &up, c.rate, c.minimumPhase,
                                                               c.filterDown);
        // The return value is the taps of the downward filter. It is 0 both when no resampling is
        // needed and when filterDown is off, so it cannot stand in for needed.
        EXPECT_EQ(r, c.down) << c.rate;
        EXPECT_EQ(needed, c.needed) << c.rate;
        EXPECT_EQ(factor, c.factor) << c.rate;
        EXPECT_EQ(down, c.down) << c.rate;
        EXPECT_EQ(up, c.up) << c.rate;
    }
}

TEST(FIRResampler, ConstructionFailures) {
    // 44100 Hz needs no resampling, and such a rate is refused at construction, as 64000 is below.
    // The next line refuses a block length of zero.
    EXPECT_THROW(FIRResampler20khz(44100, 512, 0, 1), FIRResampler20khz_init_error);
    EXPECT_THROW(FIRResampler20khz(96000, 0, 0, 1), FIRResampler20khz_init_error);
    try {
        FIRResampler20khz(64000, 16, 0, 0);
        FAIL();
    } catch (const FIRResampler20khz_init_error& e) {
        EXPECT_STREQ(e.what(), "Resampler_init_error");
    }
    // The capacity may exceed the request: 513 becomes 516, the next multiple of four.
    EXPECT_EQ(makeFIRResampler20khz(96000, 513, 0, 1)->maxFrames(), 516u);
    EXPECT_EQ(makeFIRResampler20khz(192000, 512, 1, 0)->factor(), 4u);
}

namespace {
// The seed is fixed, so a run can be repeated. Values lie from -0.5 up to 0.5.
std::vector<float> whiteNoise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// Collected output of both stages; the down vectors are shorter than the up ones by the
// resampler's factor.
struct Stream {
    std::vector<float> downL, downR, upL, upR;
};

// The stream through Downsample and Upsample in the given block lengths
// (cycled), the decimated frames passed straight back.
Stream runBlocks(FIRResampler20khz& rs, const std::vector<float>& l, const std::vector<float>& r,
                 const std::vector<unsigned long>& blocks) {
    Stream s;
    // Each as long as the whole input, so they hold the result of any block.
    std::vector<float> dl(l.size()), dr(l.size()), ul(l.size()), ur(l.size());
    size_t pos = 0, b = 0;
    while (pos < l.size()) {
        // The final block is cut to what is left: with 8000 frames and the lengths used below, the
        // last call gets 214.
        unsigned long n = std::min<unsigned long>(blocks[b++ % blocks.size()], l.size() - pos);
        unsigned long m = 0, back = 0;
        rs.Downsample(dl.data(), dr.data(), &m, l.data() + pos, r.data() + pos, n);
        s.downL.insert(s.downL.end(), dl.begin(), dl.begin() + static_cast<long>(m));
        s.downR.insert(s.downR.end(), dr.begin(), dr.begin() + static_cast<long>(m));
        // Must follow its own Downsample. Blocks of different lengths can give the same m, yet
        // each must return its own n frames, so the count rests on state kept in the object.
        rs.Upsample(ul.data(), ur.data(), &back, dl.data(), dr.data(), m);
        EXPECT_EQ(back, n) << "each call gives back the frames it took";
        s.upL.insert(s.upL.end(), ul.begin(), ul.begin() + static_cast<long>(back));
        s.upR.insert(s.upR.end(), ur.begin(), ur.begin() + static_cast<long>(back));
        pos += n;
    }
    return s;
}
}  // namespace

TEST(FIRResampler, BlocksOfAnyLengthGiveTheOutputOfOneCall) {
    const size_t total = 8000;
    // Different noise on each side, so exchanged channels would not pass.
    const std::vector<float> l = whiteNoise(total, 1), r = whiteNoise(total, 2);
    for (unsigned long rate : {88200ul, 96000ul, 176400ul, 192000ul}) {
        for (unsigned long minimumPhase : {0ul, 1ul}) {
            for (unsigned long filterDown : {0ul, 1ul}) {
                SCOPED_TRACE(std::to_string(rate) + " minphase " + std::to_string(minimumPhase) + " filtered " +
                             std::to_string(filterDown));
                FIRResampler20khz whole(rate, total, minimumPhase, filterDown);
                const Stream ref = runBlocks(whole, l, r, {total});
                auto pieces = makeFIRResampler20khz(rate, 513, minimumPhase, filterDown);
                // Lengths that are odd, shorter than the factor, or equal to the 513 asked for, so
                // the decimation phase moves at the block borders.
                const Stream got = runBlocks(*pieces, l, r, {1, 7, 512, 513, 3, 2});
                // Both sizes are settled before the loops below index the two streams together.
                ASSERT_EQ(got.downL.size(), ref.downL.size());
                ASSERT_EQ(got.upL.size(), total);
                double worst = 0;
                for (size_t i = 0; i < ref.downL.size(); ++i)
                    worst = std::max({worst, double(std::fabs(got.downL[i] - ref.downL[i])),
                                      double(std::fabs(got.downR[i] - ref.downR[i]))});
                for (size_t i = 0; i < total; ++i)
                    worst = std::max({worst, double(std::fabs(got.upL[i] - ref.upL[i])),
                                      double(std::fabs(got.upR[i] - ref.upR[i]))});
                // Not exact equality: the limit leaves room for float rounding when the same sums
                // are split differently.
                EXPECT_LT(worst, 2e-5);
            }
        }
    }
}

TEST(FIRResampler, ConstantComesBackAsTheConstant) {
    auto rs = makeFIRResampler20khz(96000, 512, 0, 1);
    std::vector<float> c(4096, 0.5f);
    const Stream s = runBlocks(*rs, c, c, {512});
    EXPECT_EQ(s.downL.size(), 2048u);  // 512 frames give 256 decimated ones
    // The first 1000 frames are passed over while the filters fill; two 95-tap filters need 188.
    // The allowance is 1% of 0.5, or 0.005.
    for (size_t i = 1000; i < 4096; ++i) EXPECT_NEAR(s.upL[i], 0.5f, 0.5f * 0.01f) << i;
    rs->Reset();
    // With silence going in, any sample other than zero could only come from the history before
    // Reset.
    std::vector<float> z(512, 0.0f);
    const Stream after = runBlocks(*rs, z, z, {512});
    for (float v : after.upL) EXPECT_EQ(v, 0.0f);  // no history after Reset
}

namespace {
// White noise through a long windowed-sinc lowpass at cutoff Hz, in double.
std::vector<float> bandLimitedNoise(size_t n, double rate, double cutoff, uint32_t seed) {
    // The extra 4001 samples let the last output read a full set of taps.
    const std::vector<float> w = whiteNoise(n + 4001, seed);
    const int taps = 4001, mid = taps / 2;
    std::vector<double> h(taps);
    for (int k = 0; k < taps; ++k) {
        const double x = k - mid;
        // At the centre the formula would divide zero by zero, so its limit is used: 2 * 18000 /
        // 96000 = 0.375 for the call below.
        const double sinc = x == 0 ? 2 * cutoff / rate : std::sin(2 * M_PI * cutoff / rate * x) / (M_PI * x);
        // The cosine terms add up to 1 at the middle tap and to about 0.00006 at both ends, which
        // fades the sinc out instead of cutting it off.
        const double a = 2 * M_PI * k / (taps - 1);
        h[static_cast<size_t>(k)] = sinc * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                                            0.01168 * std::cos(3 * a));
    }
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 0; k < taps; ++k) s += h[static_cast<size_t>(k)] * w[i + static_cast<size_t>(k)];
        y[i] = static_cast<float>(s);
    }
    return y;
}

// The smallest residual energy (dB relative to the input) over delays 0..maxLag.
double residualDb(const std::vector<float>& in, const std::vector<float>& out, int maxLag, int* lagOut) {
    double best = 1e300;
    // Leaves out the ends, where filters start up and run out. The input must be longer than 6000
    // samples, or the unsigned range is wrong.
    const size_t from = 3000, to = in.size() - 3000;
    double ref = 0;
    for (size_t i = from; i < to; ++i) ref += double(in[i]) * in[i];
    // Both directions are tried. A positive lag means the output comes later than the input.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double e = 0;
        for (size_t i = from; i < to; ++i) {
            const long j = static_cast<long>(i) + lag;
            const double d = (j >= 0 && j < static_cast<long>(out.size()) ? out[static_cast<size_t>(j)] : 0) - in[i];
            e += d * d;
        }
        // Strictly less, so among equal residuals the lowest lag is kept.
        if (e < best) {
            best = e;
            *lagOut = lag;
        }
    }
    // Factor 10 because these are energies; an exact copy would give minus infinity.
    return 10 * std::log10(best / ref);
}
}  // namespace

TEST(FIRResampler, RoundTripBesideSoxrAndLibsamplerate) {
    const size_t n = 48000;
    // The noise ends below the table's 19 kHz pass edge, so what is lost is the resampler's doing
    // and not missing band.
    const std::vector<float> x = bandLimitedNoise(n, 96000, 18000, 5);

    // Ours, in host blocks of 512.
    auto rs = makeFIRResampler20khz(96000, 512, 0, 1);
    const Stream s = runBlocks(*rs, x, x, {512});
    int oursLag = 0;
    const double ours = residualDb(x, s.upL, 200, &oursLag);

    // soxr, high quality (its one-shot call would use low quality), linear phase.
    const soxr_quality_spec_t hq = soxr_quality_spec(SOXR_HQ, 0);
    // The 64 spare frames leave room if a library returns slightly more than the exact ratio.
    std::vector<float> half(n / 2 + 64), back(n + 64);
    size_t done = 0, made = 0;
    soxr_oneshot(96000, 48000, 1, x.data(), n, &done, half.data(), half.size(), &made, nullptr, &hq, nullptr);
    size_t made2 = 0;
    // Takes only the frames the first pass made, not the whole buffer.
    soxr_oneshot(48000, 96000, 1, half.data(), made, &done, back.data(), back.size(), &made2, nullptr, &hq,
                 nullptr);
    back.resize(made2);
    int soxrLag = 0;
    const double soxr = residualDb(x, back, 200, &soxrLag);

    // libsamplerate, best sinc.
    std::vector<float> half2(n / 2 + 64), back2(n + 64);
    SRC_DATA d{};
    d.data_in = x.data();
    d.input_frames = static_cast<long>(n);
    d.data_out = half2.data();
    d.output_frames = static_cast<long>(half2.size());
    // Output rate over input rate, so 0.5 halves and 2.0 below doubles.
    d.src_ratio = 0.5;
    ASSERT_EQ(src_simple(&d, SRC_SINC_BEST_QUALITY, 1), 0);
    SRC_DATA u{};
    u.data_in = half2.data();
    u.input_frames = d.output_frames_gen;
    u.data_out = back2.data();
    u.output_frames = static_cast<long>(back2.size());
    u.src_ratio = 2.0;
    ASSERT_EQ(src_simple(&u, SRC_SINC_BEST_QUALITY, 1), 0);
    back2.resize(static_cast<size_t>(u.output_frames_gen));
    int srcLag = 0;
    const double src = residualDb(x, back2, 200, &srcLag);

    // The other two results are printed for comparison only; just ours is held to a limit.
    std::printf("[ round trip 96 -> 48 -> 96 kHz, noise below 18 kHz ]\n");
    std::printf("  %-28s %10s %8s\n", "resampler", "residual", "delay");
    std::printf("  %-28s %7.1f dB %8d\n", "ours (95-tap linear phase)", ours, oursLag);
    std::printf("  %-28s %7.1f dB %8d\n", "soxr (HQ)", soxr, soxrLag);
    std::printf("  %-28s %7.1f dB %8d\n", "libsamplerate (best sinc)", src, srcLag);

    // The delay of two 95-tap linear-phase filters, and a residual within
    // what the passband ripple of two passes through the table allows.
    EXPECT_EQ(oursLag, 94);
    // Entry 2 is the 96 kHz linear-phase table, the same choice as the resampler made above.
    const Response r = measure(kTables[2]);
    const double ripple = std::max(r.passMax - 1.0, 1.0 - r.passMin);
    // Two passes multiply the gain error. A ripple of 0.005 gives 1.005 * 1.005 - 1 = 0.010025, or
    // about -40 dB.
    const double allowed = 20 * std::log10((1 + ripple) * (1 + ripple) - 1);
    EXPECT_LE(ours, allowed) << "allowed " << allowed;
}
