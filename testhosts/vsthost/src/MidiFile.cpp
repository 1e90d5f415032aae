// A small Standard MIDI File reader: channel messages of every track with
// their times in seconds (tempo changes of any track applied), for rendering.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "testhosts/VstHost.h"

namespace vsthost {

namespace {

// A channel message still timed in ticks. Seconds must wait until every track is read, since a
// later track may hold tempo changes that affect it.
struct Raw {
    uint64_t tick;
    unsigned char bytes[3];
};

// Big-endian read; the caller must have checked that four bytes exist at `at`. Going through
// uint8_t stops a signed char of 0x80 or more from sign-extending into the higher bytes.
uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

}  // namespace

// Parses all tracks into raw and tempi first, then merges and converts. *events is cleared only
// once parsing has succeeded, so a failure leaves its old contents; events must not be null, error
// may be.
bool readMidiFile(const std::string& path, std::vector<TimedMidi>* events, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = path + ": " + text;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read");
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    if (s.size() < 14 || s.compare(0, 4, "MThd") != 0) return fail("not a MIDI file");
    const uint32_t headerLen = be32(s, 4);
    // The sum is taken in 64 bits so that a huge header length cannot wrap around and pass the
    // check.
    if (headerLen < 6 || 8 + uint64_t(headerLen) > s.size()) return fail("bad header");
    const unsigned tracks = (uint8_t(s[10]) << 8) | uint8_t(s[11]);
    const unsigned division = (uint8_t(s[12]) << 8) | uint8_t(s[13]);
    // A set high bit marks SMPTE frame timing, which the tempo arithmetic below cannot convert.
    if (division == 0 || (division & 0x8000)) return fail("only ticks per quarter note are read");

    std::vector<Raw> raw;
    std::vector<std::pair<uint64_t, uint32_t>> tempi;  // tick, microseconds per quarter note
    size_t at = 8 + headerLen;
    for (unsigned t = 0; t < tracks; ++t) {
        if (at + 8 > s.size() || s.compare(at, 4, "MTrk") != 0) return fail("bad track header");
        const size_t end = at + 8 + be32(s, at + 4);
        if (end > s.size()) return fail("track runs past the end");
        size_t p = at + 8;
        uint64_t tick = 0;
        unsigned char status = 0;
        // Seven bits per byte, high bit meaning more follow: 0x81 0x48 gives (1 << 7) | 0x48 =
        // 200. Fails at the track's end or when a fourth byte still asks for more.
        auto varlen = [&](uint64_t* v) {
            *v = 0;
            for (int i = 0; i < 4 && p < end; ++i) {
                unsigned char c = uint8_t(s[p++]);
                *v = (*v << 7) | (c & 0x7F);
                if (!(c & 0x80)) return true;
            }
            return false;
        };
        while (p < end) {
            uint64_t delta;
            if (!varlen(&delta)) return fail("bad delta time");
            tick += delta;
            if (p >= end) return fail("event runs past the track");
            unsigned char c = uint8_t(s[p]);
            if (c == 0xFF) {
                if (p + 2 > end) return fail("bad meta event");
                unsigned char type = uint8_t(s[p + 1]);
                p += 2;
                uint64_t len;
                if (!varlen(&len) || p + len > end) return fail("bad meta event");
                // Bytes 07 A1 20 give 500000 microseconds per quarter note, which is 120 BPM.
                if (type == 0x51 && len == 3)
                    tempi.emplace_back(tick, (uint32_t(uint8_t(s[p])) << 16) | (uint32_t(uint8_t(s[p + 1])) << 8) |
                                                 uint8_t(s[p + 2]));
                p += len;
                if (type == 0x2F) break;
                continue;
            }
            if (c == 0xF0 || c == 0xF7) {
                ++p;
                uint64_t len;
                if (!varlen(&len) || p + len > end) return fail("bad system exclusive event");
                p += len;
                continue;
            }
            // Running status: a data byte here reuses the track's last status, and p stays put so
            // that the byte is read as data.
            if (c & 0x80) {
                status = c;
                ++p;
            } else if (!status) {
                return fail("data byte without status");
            }
            // Program change and channel pressure carry one data byte; the third stored byte is
            // then 0.
            const int count = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
            if (p + count > end) return fail("event runs past the track");
            Raw r{tick, {status, uint8_t(s[p]), count == 2 ? uint8_t(s[p + 1]) : uint8_t(0)}};
            raw.push_back(r);
            p += count;
        }
        // Jumps to the declared end, skipping whatever follows an end-of-track event.
        at = end;
    }
    // Stability keeps messages on the same tick in file order, such as a note-off ahead of the
    // next note-on.
    std::stable_sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) { return a.tick < b.tick; });
    std::stable_sort(tempi.begin(), tempi.end());
    events->clear();
    // Ticks to seconds through the tempo map (120 BPM until the first change).
    size_t ti = 0;
    uint64_t lastTick = 0;
    double lastSeconds = 0.0, usPerQuarter = 500000.0;
    for (const Raw& r : raw) {
        // Both lists ascend, so ti only moves forward and the tick differences cannot go negative.
        // With division 480 and a change to 250000 at tick 480, tick 960 falls at 0.5 + 0.25 =
        // 0.75 seconds.
        while (ti < tempi.size() && tempi[ti].first <= r.tick) {
            lastSeconds += double(tempi[ti].first - lastTick) * usPerQuarter / 1e6 / division;
            lastTick = tempi[ti].first;
            usPerQuarter = tempi[ti].second;
            ++ti;
        }
        TimedMidi m;
        m.seconds = lastSeconds + double(r.tick - lastTick) * usPerQuarter / 1e6 / division;
        std::copy(r.bytes, r.bytes + 3, m.bytes);
        events->push_back(m);
    }
    return true;
}

}  // namespace vsthost
