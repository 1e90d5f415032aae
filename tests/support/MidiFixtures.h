#pragma once
// MIDI file fixtures for the tests: files written by csvmidi from midicsv
// text, and raw files assembled byte by byte for the cases csvmidi refuses
// to write.
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace midifix {

using Bytes = std::vector<uint8_t>;

// Writes dir/name.csv and converts it with csvmidi into dir/name.mid.
inline std::string fromCsv(const std::string& dir, const std::string& name, const std::string& csv) {
    const std::string csvPath = dir + "/" + name + ".csv";
    const std::string midPath = dir + "/" + name + ".mid";
    testenv::writeFile(csvPath, csv);
    auto r = testenv::run("csvmidi '" + csvPath + "' '" + midPath + "'");
    if (r.status != 0) throw std::runtime_error("csvmidi failed: " + r.output);
    return midPath;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline void be(Bytes& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// One track chunk around the given event bytes.
inline Bytes track(const Bytes& events) {
    Bytes out = {'M', 'T', 'r', 'k'};
    be(out, uint32_t(events.size()), 4);
    return cat(out, events);
}

// A header chunk followed by the given track chunks.
inline Bytes smf(int format, int ntrks, int division, std::initializer_list<Bytes> tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    be(out, uint32_t(format), 2);
    be(out, uint32_t(ntrks), 2);
    be(out, uint32_t(division), 2);
    for (const auto& t : tracks) out = cat(out, t);
    return out;
}

// Variable-length number of the file format.
inline Bytes vlq(uint32_t v) {
    Bytes out = {uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// A format-0 file, division 96: note 60 sounds from beat 0; at `beat` come
// `count` further events at the same tick (its note-off first, then note-offs
// of key i % 128 in running status), then the end of track a `tail` of beats
// later.
inline Bytes pileUp(uint32_t beat, uint32_t count, uint32_t tail = 0) {
    Bytes ev = cat({0x00, 0x90, 60, 100}, vlq(beat * 96));
    ev = cat(ev, {0x80, 60, 0});
    for (uint32_t i = 1; i < count; ++i) ev.insert(ev.end(), {0x00, uint8_t(i % 128), 0});
    ev = cat(ev, cat(vlq(tail * 96), {0xFF, 0x2F, 0x00}));
    return smf(0, 1, 96, {track(ev)});
}

}  // namespace midifix
