// The saturation effect of one channel.
// process and everything it calls: processing thread, no allocation.
#include "VantorSaturationEffect.h"

#include <algorithm>
#include <cmath>

#include "HalfBandCoefficients.h"

namespace raro {

// Both tables are shared by all instances and only read once built, so channels need no locking
// around them.
const LinearInterpolatingWaveshaper VantorSaturationEffect::saturationLUTWaveshaper_(
    symmetrical_soft_saturation, VantorSaturationEffect::kTableSegments);
const LinearInterpolatingWaveshaper VantorSaturationEffect::cubicLUTWaveshaper_(
    cubic_waveshaper, VantorSaturationEffect::kTableSegments);

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRateNone = 0;
constexpr int kRateLPF = 2;
constexpr int kRateCount = 6;
constexpr int kQualityCount = 10;
constexpr const char* kRateNames[kRateCount] = {"none", "2x", "2x + LPF", "4x", "8x", "16x"};
constexpr const char* kQualityNames[kQualityCount] = {
    "O(4), 53dB, 0.05", "O(4), 70dB, 0.1",  "O(6), 51dB, 0.01",   "O(6), 80dB, 0.05",  "O(8), 69dB, 0.01",
    "O(8), 106dB, 0.05", "O(10), 86dB, 0.01", "O(10), 133dB, 0.05", "O(12), 104dB, 0.01", "O(12), 150dB, 0.05"};
// Doublings per rate index ("2x + LPF" doubles once).
constexpr int kDoublings[kRateCount] = {0, 1, 1, 2, 3, 4};
// Band-split cutoff per rate index (rate 5 keeps the last design).
constexpr double kSplitOmega[5] = {kPi / 5, kPi / 10, kPi / 20, kPi / 40, kPi / 80};

}  // namespace

int32_t VantorSaturationEffect::clampOversamplingRateIndex(int32_t i) { return std::clamp(i, 0, kRateCount - 1); }
int32_t VantorSaturationEffect::clampOversamplingQualityOptionIndex(int32_t i) {
    return std::clamp(i, 0, kQualityCount - 1);
}
const char* VantorSaturationEffect::oversamplingRateOptionName(int32_t i) {
    return kRateNames[clampOversamplingRateIndex(i)];
}
const char* VantorSaturationEffect::oversamplingQualityOptionName(int32_t i) {
    return kQualityNames[clampOversamplingQualityOptionIndex(i)];
}
int32_t VantorSaturationEffect::oversamplingFactor(int32_t i) { return 1 << kDoublings[clampOversamplingRateIndex(i)]; }

// Windowed-sinc low-pass with cutoff omega in radians per sample. The loop writes 2 * half + 1
// entries, so kFirTaps has to be odd to fill the array exactly.
void VantorSaturationEffect::designBandSplitTaps(float taps[kFirTaps], double omega) {
    const int half = kFirTaps / 2;
    float sum = 0.0f;
    for (int n = -half; n <= half; ++n) {
        float t;
        if (n == 0) {
            // The limit of the sinc at its centre, where the general formula would divide by zero;
            // the window is 1 there.
            t = static_cast<float>(omega / kPi);
        } else {
            const double window = 0.54 + 0.46 * std::cos(2.0 * kPi * n / kFirTaps);
            t = static_cast<float>(window * std::sin(omega * n) / (omega * n) * (omega / kPi));
        }
        taps[n + half] = t;
        sum += t;
    }
    // Dividing by the sum makes the gain at DC exactly one up to rounding, so the low band keeps
    // its level.
    for (int k = 0; k < kFirTaps; ++k) taps[k] /= sum;
}

VantorSaturationEffect::VantorSaturationEffect() {
    designBandSplitTaps(firTaps, kPi / 8);
    setMaxBS(kDefaultMaxBlock);
}

void VantorSaturationEffect::resetFilterStates() {
    for (auto& s : stages) s.reset();
}

void VantorSaturationEffect::setupInterpolatorDecimatorCoefficients() {
    // The states are past outputs of the old sections and mean nothing under other coefficients or
    // another order.
    resetFilterStates();
    const auto& opt = coefficientOptions_[clampOversamplingQualityOptionIndex(std::max(appliedQuality, 0))];
    coefficients = opt.table;
    order = opt.count;
}

bool VantorSaturationEffect::setMaxBS(int bs) { return buffers.allocate(bs); }

// Drive applied ahead of the table: amount 0 gives 1/3, 50 gives about 1.158 and 100 gives 4/3.
// The quadratic peaks near amount 88, so the last stretch falls slightly. b is not used by the
// saturation path.
void VantorSaturationEffect::computeSaturationGainFactors(float& a, float& b, float amt) {
    a = 1.0f / 3.0f + 0.01f * static_cast<float>(2.3 * amt - 0.013 * amt * amt);
    b = 1.0f;
}

// Crossfade between the shaped signal (a) and the dry one (b): amount 0 gives 0 and 2/3, 50 gives
// 0.5 and 1/3, 100 gives 1 and 0.
void VantorSaturationEffect::computeCubicWaveshaperGainFactors(float& a, float& b, float amt) {
    a = amt * 0.01f;
    b = (1.0f - a) * 2.0f / 3.0f;
}

// Needs at least one doubling; with none it would return A unwritten, so callers handle that case
// first. Three doublings put 2n samples in A, 4n in B and 8n in A again.
float* VantorSaturationEffect::upsample(const float* in, int n, int doublings) {
    // Alternates between A and B; returns where the last doubling wrote.
    float* bufs[2] = {buffers.A, buffers.B};
    const float* src = in;
    float* dst = bufs[0];
    int count = n;
    for (int k = 0; k < doublings; ++k) {
        dst = bufs[k & 1];
        // Even stages interpolate and odd ones decimate, so the two directions never share filter
        // state at the same rate.
        stages[2 * k].interpolateX2(dst, src, count, coefficients, order, buffers);
        src = dst;
        count *= 2;
    }
    return dst;
}

void VantorSaturationEffect::downsample(float* out, float* data, int n, int doublings) {
    // data holds n << doublings samples in A or B; halves through the odd
    // stages from the highest rate down, into out at the end.
    float* other = (data == buffers.A) ? buffers.B : buffers.A;
    float* src = data;
    for (int k = doublings - 1; k >= 0; --k) {
        const int count = n << k;
        float* dst = (k == 0) ? out : other;
        stages[2 * k + 1].decimateX2(dst, src, count, coefficients, order, buffers);
        // The buffer just read is free for the next halving. With 4n samples in B, the first pass
        // leaves 2n in A and the second writes n to out.
        other = src;
        src = dst;
    }
}

void VantorSaturationEffect::processWS_SATURATION(float* out, const float* in, int n, const Ramp& r) {
    const LinearInterpolatingWaveshaper& table = saturationLUTWaveshaper_;
    const int doublings = kDoublings[appliedRate];
    const int factor = 1 << doublings;
    // The ramp is given per input sample but advances per oversampled one: at 4x a step of 0.01
    // becomes 0.0025, so the gain covers the same distance in the same time.
    const float incA = r.incA / static_cast<float>(factor);
    if (doublings == 0) {
        float* A = buffers.A;
        for (int i = 0; i < n; ++i) A[i] = in[i] * (r.startA + static_cast<float>(i) * incA);
        table.map(out, A, n);
        return;
    }
    const int m = n * factor;
    float* up = upsample(in, n, doublings);
    float* work = (up == buffers.A) ? buffers.B : buffers.A;
    for (int i = 0; i < m; ++i) work[i] = up[i] * (r.startA + static_cast<float>(i) * incA);
    if (appliedRate == kRateLPF) {
        // The band below the split is saturated; the rest passes with the
        // input gain alone, aligned by the filter's delay of 10 samples.
        float* B = work;     // gained signal
        // The upsampled signal is no longer needed once its gained copy is in B, so its buffer is
        // reused.
        float* A = up;       // low band
        float* C = buffers.C;
        for (int i = 0; i < m; ++i) {
            const float h = B[i];
            float low = firTaps[0] * h;
            for (int k = 0; k < kFirTaps - 1; ++k) low += firTaps[k + 1] * firDelay[k];
            A[i] = low;
            // Taken before the shift, when firDelay[k] still holds the gained sample k + 1 steps
            // back; entry 9 is therefore ten samples old.
            C[i] = firDelay[9];
            // Runs from the oldest entry down, or the newest value would be copied through the
            // whole line.
            for (int k = kFirTaps - 2; k > 0; --k) firDelay[k] = firDelay[k - 1];
            firDelay[0] = h;
        }
        // Overwrites the gained signal, whose delayed copy is already in C.
        table.map(B, A, m);
        // C - A is the band above the split, added back to the saturated low band.
        for (int i = 0; i < m; ++i) A[i] = B[i] - A[i] + C[i];
        downsample(out, A, n, doublings);
        return;
    }
    // The result goes back into up, whose samples were consumed by the gain loop.
    table.map(up, work, m);
    downsample(out, up, n, doublings);
}

// Here the gains act after the table, blending the shaped signal with the unshaped one, so both
// must be kept until the blend.
void VantorSaturationEffect::processWS_THIRD_HARMONIC(float* out, const float* in, int n, const Ramp& r) {
    const LinearInterpolatingWaveshaper& table = cubicLUTWaveshaper_;
    const int doublings = kDoublings[appliedRate];
    const int factor = 1 << doublings;
    const float incA = r.incA / static_cast<float>(factor);
    const float incB = r.incB / static_cast<float>(factor);
    if (doublings == 0) {
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            const float fi = static_cast<float>(i);
            out[i] = (r.startA + fi * incA) * table.map(x) + (r.startB + fi * incB) * x;
        }
        return;
    }
    const int m = n * factor;
    float* up = upsample(in, n, doublings);
    float* work = (up == buffers.A) ? buffers.B : buffers.A;
    table.map(work, up, m);
    for (int i = 0; i < m; ++i) {
        const float fi = static_cast<float>(i);
        work[i] = (r.startA + fi * incA) * work[i] + (r.startB + fi * incB) * up[i];
    }
    downsample(out, work, n, doublings);
}

// out may be the same buffer as in: each path reads an input sample before overwriting it. An
// unknown type passes the audio through.
void VantorSaturationEffect::processSlice(float* out, const float* in, int n, const Ramp& r) {
    switch (appliedWSType) {
        case WS_SATURATION: processWS_SATURATION(out, in, n, r); break;
        case WS_THIRD_HARMONIC: processWS_THIRD_HARMONIC(out, in, n, r); break;
        default:
            if (out != in) std::copy(in, in + n, out);
            break;
    }
}

void VantorSaturationEffect::process(float* out, const float* in, int frames) {
    // Setting changes are picked up here, between blocks and ahead of the early return, so even an
    // empty call applies them.
    if (requestedQuality != appliedQuality) {
        appliedQuality = requestedQuality;
        setupInterpolatorDecimatorCoefficients();
    }
    if (requestedRate != appliedRate) {
        appliedRate = requestedRate;
        // A new rate changes which stages run and at what speed, so their old states no longer
        // fit.
        resetFilterStates();
        if (appliedRate < 5) designBandSplitTaps(firTaps, kSplitOmega[appliedRate]);
    }
    // Leaves a pending type or amount change for the next real block and keeps zero frames out of
    // the divisions below.
    if (frames <= 0 || !out || !in) return;

    // Gains ramp linearly over the block from the pair in force to the
    // targets of the current type and amount.
    float targetA = gainA, targetB = gainB;
    float incA = 0.0f, incB = 0.0f;
    if (!(wsType == appliedWSType && amount == appliedAmount)) {
        if (wsType != appliedWSType) {
            // The old gains have another meaning under the new type, so the ramp starts from that
            // type's gains at amount 0. Switching to saturation at amount 100 over 100 frames goes
            // from 1/3 to 4/3 in steps of 0.01.
            if (wsType == WS_SATURATION) computeSaturationGainFactors(gainA, gainB, 0.0f);
            else if (wsType == WS_THIRD_HARMONIC) computeCubicWaveshaperGainFactors(gainA, gainB, 0.0f);
            appliedWSType = wsType;
        }
        targetA = gainA;
        targetB = gainB;
        if (wsType == WS_SATURATION) computeSaturationGainFactors(targetA, targetB, amount);
        else if (wsType == WS_THIRD_HARMONIC) computeCubicWaveshaperGainFactors(targetA, targetB, amount);
        appliedAmount = amount;
        incA = (targetA - gainA) / static_cast<float>(frames);
        incB = (targetB - gainB) / static_cast<float>(frames);
    }

    // Blocks longer than the buffers are cut up; the minimum of 1 keeps the loop advancing if the
    // buffers report no capacity.
    const int slice = std::max(1, buffers.maxBlock());
    for (int done = 0; done < frames; done += slice) {
        const int n = std::min(slice, frames - done);
        const float f = static_cast<float>(done);
        // Each slice's start is computed from the block's start, so the ramp continues across
        // slices: with slices of 512, the second begins at gainA + 512 * incA.
        const Ramp r{gainA + f * incA, incA, gainB + f * incB, incB};
        processSlice(out + done, in + done, n, r);
    }
    // Storing the targets themselves keeps rounding in the steps from building up over blocks.
    gainA = targetA;
    gainB = targetB;
    wsType = appliedWSType;
}

}  // namespace raro
