#pragma once
// zita-convolver as a peer: the same stereo convolution with its Convproc,
// period-by-period in synchronous mode, output shifted back by its latency
// (found with an impulse). Used by the tests (its error beside ours) and by
// convbench.
#include <zita-convolver.h>

#include <algorithm>
#include <memory>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace convtest {

class ZitaPeer {
public:
    // period: samples per process call; the smallest partition is 64 or the
    // period when larger (the smallest it allows).
    ZitaPeer(const std::vector<float>& hL, const std::vector<float>& hR, unsigned period) : _period(period) {
        const unsigned minpart = std::max(64u, period);
        const unsigned L = unsigned(std::max<size_t>(1, hL.size()));
        _ok = _proc.configure(2, 2, L, period, minpart, Convproc::MAXPART, 0.5f) == 0;
        _left = hL;
        _right = hR;
        _left.resize(L, 0.0f);
        _right.resize(L, 0.0f);
        _ok = _ok && _proc.impdata_create(0, 0, 1, _left.data(), 0, int(L)) == 0;
        _ok = _ok && _proc.impdata_create(1, 1, 1, _right.data(), 0, int(L)) == 0;
        _ok = _ok && _proc.start_process(0, SCHED_OTHER) == 0;
        // Its worker threads must be waiting before the first period.
        usleep(20000);
    }
    ~ZitaPeer() {
        // Stopping is asynchronous: its threads must have ended before cleanup.
        _proc.stop_process();
        while (!_proc.check_stop()) usleep(500);
        _proc.cleanup();
    }
    bool ok() const { return _ok; }

    // One period in, one period out.
    void period(const float* inL, const float* inR, float* outL, float* outR) {
        std::copy(inL, inL + _period, _proc.inpdata(0));
        std::copy(inR, inR + _period, _proc.inpdata(1));
        _proc.process(true);
        std::copy(_proc.outdata(0), _proc.outdata(0) + _period, outL);
        std::copy(_proc.outdata(1), _proc.outdata(1) + _period, outR);
    }

    // The whole signal, realigned by the latency: out[t] is the response at t.
    void convolve(const std::vector<float>& xL, const std::vector<float>& xR, unsigned latency,
                  std::vector<float>& yL, std::vector<float>& yR) {
        const size_t n = xL.size() + latency;
        const size_t padded = (n + _period - 1) / _period * _period;
        std::vector<float> il(padded, 0.0f), ir(padded, 0.0f), ol(padded), orr(padded);
        std::copy(xL.begin(), xL.end(), il.begin());
        std::copy(xR.begin(), xR.end(), ir.begin());
        for (size_t p = 0; p < padded; p += _period) period(&il[p], &ir[p], &ol[p], &orr[p]);
        yL.assign(ol.begin() + latency, ol.begin() + latency + xL.size());
        yR.assign(orr.begin() + latency, orr.begin() + latency + xR.size());
    }

    // Samples from an input impulse to its output, for this period.
    static unsigned latency(unsigned period) {
        std::vector<float> unit(1, 1.0f);
        ZitaPeer z(unit, unit, period);
        std::vector<float> in(period, 0.0f), outL(period), outR(period);
        in[0] = 1.0f;
        for (unsigned p = 0; p < 64; ++p) {
            z.period(in.data(), in.data(), outL.data(), outR.data());
            in[0] = 0.0f;
            for (unsigned i = 0; i < period; ++i)
                if (outL[i] > 0.5f) return p * period + i;
        }
        return 0;
    }

private:
    std::vector<float> _left, _right;  // declared before the processor, so they outlive it
    Convproc _proc;
    unsigned _period;
    bool _ok = false;
};

}  // namespace convtest
