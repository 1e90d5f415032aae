#pragma once
// The in-memory model of a Standard MIDI File (format 0 or 1) in beat time,
// read for the MIDI file player.
//
// A beat is a quarter note: an event's absolute tick count divided by the
// file's division. The model keeps one track per file track, a tempo map, a
// time-signature map, a merged track of every event in beat order, the
// file's length in beats and the bars laid out from the time signatures.
//
// Files come from the user, so the model guards against hostile values: a
// division of 0 makes open() fail, a time signature with numerator 0 is
// ignored, and the bar layout stops at maxBars() (the length is then cut to
// the end of the last bar), so neither a tiny bar nor a far end-of-track
// can build an unbounded bar list.
//
// Threads: built and read on the main thread by the player's load; the
// audio thread then only reads it, under the player's lock.
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace vantor {

// Descriptive attributes of a media file (nothing fills them).
struct MediaFileAttribute {
    std::string name;
    std::string value;
    std::string kind;
};

class MediaFile {
public:
    virtual int listAttributes(std::list<MediaFileAttribute>& attributes) = 0;
    virtual ~MediaFile() = default;
    virtual int getMediaType() = 0;
};

struct Mseq_timeSig {
    int32_t numerator;
    uint32_t denominator;  // a power of two, up to 2^31
};

// One bar: [start, end) in beats.
struct Mseq_mesure {
    double start;
    double end;
    int32_t numerator;
    uint32_t denominator;
    int32_t index;  // from 0
};

// A channel event read from the file.
class Mseq_midiEvent {
public:
    virtual ~Mseq_midiEvent() = default;
    virtual void print();
    // The event's bytes, the channel merged into the status.
    virtual void transform(uint8_t& status, uint8_t& data1, uint8_t& data2) = 0;

    uint32_t channel = 0;  // 0..15
};

class Mseq_note : public Mseq_midiEvent {
public:
    void print() override {}
    // 0x90 | channel for a note-on, 0x80 | channel for a note-off; data2 is
    // the velocity scaled back to 0..127.
    void transform(uint8_t& status, uint8_t& data1, uint8_t& data2) override;

    int64_t key = 0;
    double pitch = 0;     // the key again
    double velocity = 0;  // 0..1: the file's velocity * 0.007874016 (single precision)
    double beat = 0;
    uint8_t noteOn = 0;
};

// Any other channel message: status without channel and two data bytes.
class Mseq_simple : public Mseq_midiEvent {
public:
    void print() override {}
    void transform(uint8_t& status, uint8_t& data1, uint8_t& data2) override;

    uint32_t status = 0;
    uint32_t data1 = 0;
    uint32_t data2 = 0;
};

// The events of one track by beat; events at one beat keep their order of
// insertion. A track does not own its events.
class Mseq_track {
public:
    virtual ~Mseq_track() = default;

    void insert(double beat, Mseq_midiEvent* event) { events.emplace(beat, event); }

    double endBeat = 0;  // the end-of-track beat, 0 when the track has none
    std::multimap<double, Mseq_midiEvent*> events;
};

class MIDIFile : public MediaFile {
public:
    // Stores the path; reads nothing.
    explicit MIDIFile(const std::string& path);
    ~MIDIFile() override;

    MIDIFile(const MIDIFile&) = delete;
    MIDIFile& operator=(const MIDIFile&) = delete;

    int listAttributes(std::list<MediaFileAttribute>& attributes) override;
    int getMediaType() override { return 1; }

    // Reads the file. False, with the reason in fault(), when it cannot be
    // opened, its division is 0, it holds more than maxEvents() events, or
    // the reader stopped at a fault (no header, a cut-off chunk, a byte that
    // cannot start an event) before the first note. A fault after a note
    // keeps what was read before it, a track cut short ending where the
    // reading stopped, and damage() says what was wrong. Events the player
    // ignores (sysex, SMPTE, unknown chunks) are only logged, and of a long
    // sysex or meta event only its first kilobyte is read.
    bool open();
    // Why open() failed, for the user; empty after a successful open().
    const std::string& fault() const { return fault_; }
    // After a successful open(), for the user: empty, or why only a part of
    // the file plays.
    const std::string& damage() const { return damage_; }
    // Lays out length, merged track and bars; run after a successful open().
    void init();

    // Finds the bar that holds beat, searching forward from barIndex (from
    // bar 0 with reset); every bar passed over advances barIndex. False, and
    // out untouched, when no bar from there on holds the beat.
    bool getMesureInfo(uint64_t& barIndex, double beat, Mseq_mesure* out, bool reset);

    // A later tempo at the same beat replaces the earlier one.
    void insertTempoChange(double beat, double bpm);
    // The first time signature at a beat stays; a numerator below 1 or a
    // denominator below 1 is ignored.
    void insertTimeSig(double beat, double numerator, double denominator);
    void createMergedTrack();
    void createMesureVec();

    // Upper bound of the bar list.
    static constexpr uint64_t maxBars() { return 100000; }
    // Upper bound of the events of all tracks. An event takes about 190
    // bytes in the model (the event, its place in its track and in the
    // merged track), so the bound holds the model under 400 MB; a song
    // written by hand has some ten thousand events, a dense orchestral one a
    // few hundred thousand.
    static constexpr uint64_t maxEvents() { return 2000000; }
    // Lowers the bound of events for this model (tests, bench).
    void setMaxEventCount(uint64_t count) { maxEventCount_ = std::min(count, maxEvents()); }
    uint64_t maxEventCount() const { return maxEventCount_; }
    uint64_t eventCount() const { return events; }

    // What the reader's message buffer took over the read. The reader grows
    // the buffer a step at a time and copies it whole at each growth, so the
    // bytes are the bytes it copied; they stay near the file's longest fed
    // event, whatever the file's events.
    struct BufferGrowth {
        uint64_t allocations = 0;
        uint64_t bytes = 0;
    };
    const BufferGrowth& bufferGrowth() const { return growth; }
    // The most bytes of the file that the feed in front of the reader held
    // at once over the read.
    uint64_t feedPeak() const { return feedPeak_; }

    // Called by the reader.
    void setDivisionRefused() { divisionRefused = true; }
    // The reader's first fault and the track (from 0) it was read in; the
    // read stops there.
    void setReaderFault(const std::string& text, int32_t track) {
        if (!readerFault.empty()) return;
        readerFault = text;
        faultTrack = track;
    }
    void setTooLarge() { tooLarge = true; }
    void countEvent(bool noteOn) {
        ++events;
        if (noteOn) ++noteOns;
    }
    void noteBufferGrowth(size_t bytes) {
        ++growth.allocations;
        growth.bytes += bytes;
    }
    void noteFeedPeak(uint64_t bytes) { feedPeak_ = std::max(feedPeak_, bytes); }
    Mseq_track& track(int32_t index) { return tracks[index]; }

    int64_t numTracks = 0;
    int64_t numBars = 0;
    double length = 0;  // beats
    std::string path;
    std::map<double, double> tempoMap;          // beat -> beats per minute
    std::map<double, Mseq_timeSig> timeSigMap;  // beat -> signature
    std::vector<Mseq_mesure> bars;
    Mseq_track mergedTrack;                      // every event, not owned
    std::map<int32_t, Mseq_track> tracks;        // index from 0; owns the events

private:
    void appendBars(double count, double& pos, double barLength, const Mseq_timeSig& sig, int32_t& index,
                    bool& capped);

    bool divisionRefused = false;
    bool tooLarge = false;
    std::string readerFault;
    int32_t faultTrack = 0;
    uint64_t events = 0;
    uint64_t noteOns = 0;
    uint64_t maxEventCount_ = maxEvents();
    BufferGrowth growth;
    uint64_t feedPeak_ = 0;
    std::string fault_;
    std::string damage_;
};

// Reads a whole file into the model; answers 1.
int mseq_smf_read(MIDIFile* target, FILE* file);

}  // namespace vantor
