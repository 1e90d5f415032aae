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

}  // namespace midifix
