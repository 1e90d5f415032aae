/*
 * Plays a list of timed events into a plug-in built afresh for each run and returns the notes and
 * controllers it sent. Times given to run are absolute samples; it turns them into offsets within
 * a block for the plug-in and turns the offsets of the output back. Results from different block
 * sizes can therefore be compared directly.
 */
#pragma once
// Drives an ArpeggiatorPlugin the engine's way (defaults at the first block,
// then one process call per block) and collects its note events with their
// absolute sample positions.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ArpeggiatorPlugin.h"

namespace arptest {

namespace sdk = vantor::KELTPluginSDK;

struct In {
    long long frame;
    int status;
    int data1;
    float value;
};

struct Out {
    long long frame;
    int status;
    int note;
    float velocity;
    // Velocities are compared exactly, without a tolerance, so an expected value must be the very
    // float the plug-in computes.
    bool operator==(const Out& o) const {
        return frame == o.frame && status == o.status && note == o.note && velocity == o.velocity;
    }
};

// Status prints in hex and the stream then returns to decimal, or the note number would print in
// hex too: (5512, 0x90, 60, 0.5).
inline std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "(" << o.frame << ", 0x" << std::hex << o.status << std::dec << ", " << o.note << ", " << o.velocity
              << ")";
}

struct RunSettings {
    const char* init = nullptr;
    double rate = 44100;
    double hostTempo = 0;  // 0: no transport record
    // Null keeps the plug-in's own source.
    int (*random)() = nullptr;
};

inline sdk::HDMIDIEvent event(int status, int data1, float value, int frame) {
    sdk::HDMIDIEvent e;
    std::memset(&e, 0, sizeof e);
    e.status = status;
    e.data1 = data1;
    e.value = value;
    e.frameOffset = frame;
    return e;
}

// All output events of a run (not only notes) by absolute frame.
struct RunResult {
    std::vector<Out> notes;
    std::vector<In> controllers;
    // Cleared by any output event outside its block, including kinds that neither list keeps.
    bool framesInBlock = true;
};

// The block size must be positive, or the position never advances. Input at or past the length is
// never delivered.
inline RunResult run(const RunSettings& s, std::vector<In> input, long long length, int block) {
    raro::ArpeggiatorPlugin p(nullptr);
    if (s.random) p.arp().setRandomSource(s.random);
    p.init(s.init, nullptr);
    sdk::DSPInfo dsp{};
    dsp.sampleRate = s.rate;
    dsp.sampleRateInt = static_cast<int>(s.rate);
    dsp.blockSize = block;
    p.setDSPInfo(&dsp);
    auto in = std::make_unique<sdk::HDMIDIEvents>();
    auto out = std::make_unique<sdk::HDMIDIEvents>();
    auto defaults = std::make_unique<sdk::HDMIDIEvents>();
    p.getDefaults(defaults.get());
    // A stable sort keeps events of the same frame in the order the test listed them.
    std::stable_sort(input.begin(), input.end(), [](const In& a, const In& b) { return a.frame < b.frame; });
    sdk::SyncInfo sync{};
    sync.tempo = s.hostTempo;
    RunResult r;
    size_t next = 0;
    for (long long pos = 0; pos < length; pos += block) {
        // The last block may be short: length 1000 with block 256 gives 256, 256, 256 and 232.
        const int frames = static_cast<int>(std::min<long long>(block, length - pos));
        in->numEvents = 0;
        if (pos == 0)
            for (uint64_t k = 0; k < defaults->numEvents; ++k) in->events[in->numEvents++] = defaults->events[k];
        // Input follows the defaults in the first block's list, so a controller set at frame 0
        // comes after its default.
        while (next < input.size() && input[next].frame < pos + frames) {
            const In& e = input[next++];
            in->events[in->numEvents++] = event(e.status, e.data1, e.value, static_cast<int>(e.frame - pos));
        }
        p.process(nullptr, frames, in.get(), out.get(), s.hostTempo > 0 ? &sync : nullptr);
        // The loop never resets the output count, so it relies on process to set it for each
        // block.
        for (uint64_t k = 0; k < out->numEvents; ++k) {
            const sdk::HDMIDIEvent& e = out->events[k];
            if (e.frameOffset < 0 || e.frameOffset >= std::max(frames, 1)) r.framesInBlock = false;
            if (e.status == 0x90 || e.status == 0x80)
                r.notes.push_back({pos + e.frameOffset, e.status, e.data1, e.value});
            else if (e.status == 0xB0)
                r.controllers.push_back({pos + e.frameOffset, e.status, e.data1, e.value});
        }
    }
    return r;
}

}  // namespace arptest
