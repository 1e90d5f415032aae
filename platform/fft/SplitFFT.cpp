#include "platform/SplitFFT.h"

#include <dlfcn.h>
#include <elf.h>
#include <fftw3.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace platform::fft {

struct SplitSetup {
    size_t n = 0;
    // Plans for arrays laid out as the setup was told (aligned or not, fixed
    // at creation); a plan only runs on arrays laid out as when it was made,
    // so forward and inverse each have their own.
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    bool shared = false;  // the plans belong to the process-wide choice below
};

namespace {

// Setups made and not yet destroyed: the process-wide state is released only
// when none is left.
std::atomic<long> liveSetups{0};

// FFTW's planner keeps global state: once per process, every planner call
// (here and anywhere else in the process) is made to take FFTW's own lock.
void makePlannerThreadSafe() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// Whether plans for aligned arrays may run on the callers' arrays: FFTW's
// SIMD alignment must divide kArrayAlignment (it asks for 16 bytes on x86),
// and the imaginary halves, n floats on, must keep it.
bool alignedPlansFit(size_t n) {
    const auto boundary = reinterpret_cast<float*>(uintptr_t(kArrayAlignment));
    return fftwf_alignment_of(boundary) == 0 && (n * sizeof(float)) % kArrayAlignment == 0;
}

// FFTW's split transform is always the forward (e^-) DFT; the inverse is the
// same transform with the real and imaginary parts swapped on both sides.
fftwf_plan planSplit(size_t n, float* in, float* out, bool inverse, unsigned flags) {
    fftwf_iodim dim;
    dim.n = static_cast<int>(n);
    dim.is = 1;
    dim.os = 1;
    if (inverse) return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, in + n, in, out + n, out, flags);
    return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, in, in + n, out, out + n, flags);
}

void execute(fftwf_plan p, size_t n, float* in, float* out, bool inverse) {
    if (inverse)
        fftwf_execute_split_dft(p, in + n, in, out + n, out);
    else
        fftwf_execute_split_dft(p, in, in + n, out, out + n);
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The fastest of FFTW's estimated, measured and patient plans, by the median
// of interleaved timed rounds (the thread's own CPU time, so preemption on a
// busy machine counts against none of them). FFTW's own measurement keeps the
// first plan that looked fastest while it searched, which on a loaded
// machine is not the same plan from one run to the next; the estimated plan
// is always the same one and bounds how slow the choice can be. Null when
// no plan could be made.
fftwf_plan fastestPlan(size_t n, bool inverse, unsigned alignment, float* in, float* out) {
    // A planner call uses what it learnt from an equally or more careful
    // search of the same problem, so the less careful ones are made first.
    // Nothing here takes memory beyond FFTW's own: a setup's allocations are
    // the same whether or not it is the one that chooses.
    constexpr int kRounds = 15;
    constexpr int kCalls = 256;
    constexpr size_t kRigours = 3;
    const unsigned rigours[kRigours] = {FFTW_ESTIMATE, FFTW_MEASURE, FFTW_PATIENT};
    fftwf_plan plans[kRigours] = {};
    size_t count = 0;
    for (unsigned rigour : rigours)
        if (fftwf_plan p = planSplit(n, in, out, inverse, rigour | alignment)) plans[count++] = p;
    if (count == 0) return nullptr;
    for (size_t i = 0; i < 2 * n; ++i) in[i] = float(int(i % 17) - 8) * 0.0625f;  // planning overwrote it
    double seconds[kRigours][kRounds] = {};
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms up
        for (size_t k = 0; k < count; ++k) {
            const size_t c = (size_t(round + 1) + k) % count;
            const double t0 = threadSeconds();
            for (int i = 0; i < kCalls; ++i) execute(plans[c], n, in, out, inverse);
            if (round >= 0) seconds[c][round] = threadSeconds() - t0;
        }
    }
    size_t best = 0;
    double bestMedian = 0;
    for (size_t c = 0; c < count; ++c) {
        std::nth_element(seconds[c], seconds[c] + kRounds / 2, seconds[c] + kRounds);
        const double median = seconds[c][kRounds / 2];
        if (c == 0 || median < bestMedian) {
            best = c;
            bestMedian = median;
        }
    }
    for (size_t c = 0; c < count; ++c)
        if (c != best) fftwf_destroy_plan(plans[c]);
    return plans[best];
}

// The process-wide choice for the sizes timed at set-up: made by the first
// setup of a size and kept for the life of the process (the plans are never
// destroyed, so setups released during static destruction are safe).
struct TimedPlans {
    std::mutex lock;
    fftwf_plan plans[2][2] = {};  // [log2n - 6][inverse]
};

TimedPlans& timedPlans() {
    static TimedPlans table;
    return table;
}

bool timedSize(unsigned log2n) { return log2n == 6 || log2n == 7; }

// Both plans of a timed size, choosing them on first use. False when a plan
// could not be made.
bool sharedPlans(unsigned log2n, unsigned alignment, SplitSetup* setup) {
    TimedPlans& t = timedPlans();
    std::lock_guard<std::mutex> hold(t.lock);
    fftwf_plan* pair = t.plans[log2n - 6];
    if (!pair[0] || !pair[1]) {
        const size_t n = setup->n;
        float* in = fftwf_alloc_real(2 * n);
        float* out = fftwf_alloc_real(2 * n);
        if (in && out) {
            if (!pair[0]) pair[0] = fastestPlan(n, false, alignment, in, out);
            if (!pair[1]) pair[1] = fastestPlan(n, true, alignment, in, out);
        }
        fftwf_free(in);
        fftwf_free(out);
        if (!pair[0] || !pair[1]) return false;
    }
    setup->forward = pair[0];
    setup->inverse = pair[1];
    setup->shared = true;
    return true;
}

}  // namespace

SplitSetup* createSplitSetup(unsigned log2n) {
    if (log2n > 30) throw std::bad_alloc();
    makePlannerThreadSafe();
    auto* setup = new SplitSetup;
    liveSetups.fetch_add(1);
    setup->n = size_t(1) << log2n;
    const unsigned alignment = alignedPlansFit(setup->n) ? 0u : unsigned(FFTW_UNALIGNED);
    bool made = false;
    if (timedSize(log2n)) {
        made = sharedPlans(log2n, alignment, setup);
    } else {
        // Other short transforms are measured; long ones are made once per
        // impulse response and planned by estimate.
        const unsigned rigour = log2n <= 8 ? FFTW_MEASURE : FFTW_ESTIMATE;
        float* in = fftwf_alloc_real(2 * setup->n);
        float* out = fftwf_alloc_real(2 * setup->n);
        if (in && out) {
            setup->forward = planSplit(setup->n, in, out, false, rigour | alignment);
            setup->inverse = planSplit(setup->n, in, out, true, rigour | alignment);
            made = setup->forward && setup->inverse;
        }
        fftwf_free(in);
        fftwf_free(out);
    }
    if (!made) {
        destroySplitSetup(setup);
        throw std::bad_alloc();
    }
    return setup;
}

void transformSplit(const SplitSetup* setup, const float* in, float* out, Direction direction) {
    // The new-array execute leaves the input alone for out-of-place plans.
    execute(direction == Direction::Forward ? setup->forward : setup->inverse, setup->n, const_cast<float*>(in),
            out, direction == Direction::Inverse);
}

void destroySplitSetup(SplitSetup* setup) {
    if (!setup) return;
    if (!setup->shared)
        for (fftwf_plan p : {setup->forward, setup->inverse})
            if (p) fftwf_destroy_plan(p);
    delete setup;
    liveSetups.fetch_sub(1);
}

namespace {

bool isFFTW(const char* path) {
    const char* base = std::strrchr(path, '/');
    return std::strncmp(base ? base + 1 : path, "libfftw3f", 9) == 0;
}

struct LoadedObjects {
    ElfW(Addr) self = 0;       // an address inside the object being unloaded
    bool selfSeen = false;
    bool fftwBeforeSelf = false;
    bool othersNeedFFTW = false;
};

// Whether an address lies in one of the object's loaded segments.
bool contains(const dl_phdr_info* info, ElfW(Addr) address) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && address >= start && address < start + ph.p_memsz) return true;
    }
    return false;
}

// Visits the loaded objects in load order.
int visit(dl_phdr_info* info, size_t, void* data) {
    auto* seen = static_cast<LoadedObjects*>(data);
    if (contains(info, seen->self)) {
        seen->selfSeen = true;
        return 0;
    }
    if (info->dlpi_name && isFFTW(info->dlpi_name)) {
        if (!seen->selfSeen) seen->fftwBeforeSelf = true;
        return 0;  // FFTW's own libraries name each other
    }
    const ElfW(Dyn)* dyn = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (!dyn) return 0;
    ElfW(Addr) strtab = 0;
    ElfW(Xword) strsz = 0;
    for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
        if (d->d_tag == DT_STRSZ) strsz = d->d_un.d_val;
    }
    if (!strtab) return 0;
    // The loader has relocated the dynamic section of most objects, not of all.
    if (!contains(info, strtab)) strtab += info->dlpi_addr;
    const char* names = contains(info, strtab) && contains(info, strtab + strsz - 1)
                            ? reinterpret_cast<const char*>(strtab)
                            : nullptr;
    for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_NEEDED) continue;
        // A name we cannot read counts as a user of FFTW.
        if (!names || d->d_un.d_val >= strsz || isFFTW(names + d->d_un.d_val)) {
            seen->othersNeedFFTW = true;
            return 1;
        }
    }
    return 0;
}

}  // namespace

void releaseAtUnload() {
    if (liveSetups.load() != 0) return;  // a setup still relies on the plans
    TimedPlans& t = timedPlans();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        for (auto& pair : t.plans)
            for (fftwf_plan& p : pair)
                if (p) {
                    fftwf_destroy_plan(p);
                    p = nullptr;
                }
    }
    LoadedObjects seen;
    seen.self = reinterpret_cast<ElfW(Addr)>(&releaseAtUnload);
    dl_iterate_phdr(visit, &seen);
    if (!seen.selfSeen || seen.fftwBeforeSelf || seen.othersNeedFFTW) return;
    fftwf_cleanup_threads();  // FFTW's own clean-up, threads' part included
}

}  // namespace platform::fft
