#include "MIDIFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "CoreLog.h"
#include "VTC/FileTools.h"
#include "platform/FileIO.h"

#include <cstddef>
#include <portSMF/mfmidi.h>

namespace vantor {

namespace {

std::string beatText(double beat) {
    std::ostringstream s;
    s << beat;
    return s.str();
}

// The reader's meta-event handlers read the first bytes of its message
// buffer whatever the event's declared length, and the buffer does not exist
// before the first event with data. A file whose first meta event is a short
// tempo or time signature would make the reader read through a null pointer.
// So the first track is fed a leading sequencer-specific event of this many
// zero bytes: the buffer then exists, and a short event reads stale bytes
// inside it instead of memory it does not own.
constexpr size_t kPrimerBytes = 128;

uint32_t be32(const uint8_t* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// The data kept of one system-exclusive or meta event. The reader collects
// an event's data in a buffer that it grows 128 bytes at a time, copying it
// whole at every step, so a long event costs time in the square of its
// length (8 MiB of sysex took minutes). The model uses at most a few bytes of
// any of them (tempo, time signature) and logs text, so only this many are
// fed; the rest is skipped in the file.
constexpr uint32_t kKeptEventBytes = 1024;

// Variable-length numbers of the format have at most four bytes.
constexpr int kMaxVarLenBytes = 4;

void appendVarLen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[kMaxVarLenBytes + 1];
    int n = 0;
    bytes[n++] = uint8_t(value & 0x7F);
    while ((value >>= 7) != 0) bytes[n++] = uint8_t(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

// Data bytes of a channel message by its status, 0 for the system statuses.
int channelDataBytes(uint8_t status) {
    switch (status & 0xF0) {
        case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: return 2;
        case 0xC0: case 0xD0: return 1;
        default: return 0;
    }
}

// One track chunk's body as the reader is to get it: every event as in the
// file, except that system-exclusive and meta events keep only their first
// kKeptEventBytes of data (a sysex also its last byte, the end mark), with
// their length rewritten. Reading follows the reader's own rules (running
// status only after a channel message); where the reader would stop at a
// fault, the rest of the chunk is passed on unchanged and the reader meets
// the fault itself. The body comes a piece at a time: one event, or a block
// of at most kRestBlock bytes of the unchanged rest.
class TrackFilter {
public:
    // `logCuts`: whether a cut event is logged.
    TrackFilter(FILE* file, uint64_t length, bool logCuts) : file_(file), left_(length), logCuts_(logCuts) {}

    // Appends the next piece of the body to `out`, if any.
    void step(std::vector<uint8_t>& out) {
        if (done_) return;
        body_ = &out;
        if (rest_) {
            copyRestBlock();
        } else if (left_ == 0 || !event()) {
            done_ = !rest_;
        }
        body_ = nullptr;
    }

    // Whether the whole body (or as much of it as the file has) was given.
    bool done() const { return done_; }
    // Bytes of the file's chunk that the body leaves out.
    uint64_t dropped() const { return dropped_; }
    // Whether the reader must get no byte after the body: an event claims
    // more data than its chunk holds, which the reader would take from the
    // chunks after it.
    bool endsFile() const { return endsFile_; }

private:
    static constexpr size_t kRestBlock = 4096;

    // One event; false where the body stops or its rest goes unchanged.
    bool event() {
        if (!copyVarLen()) return false;
        const int c = take();
        if (c == EOF) return false;
        int data;
        if (c < 0x80) {
            if (channelDataBytes(status_) == 0) return passRest();
            data = channelDataBytes(status_) - 1;
        } else {
            status_ = uint8_t(c);
            data = channelDataBytes(status_);
        }
        if (data > 0) return copy(uint64_t(data));
        if (c == 0xFF) {
            if (take() == EOF) return false;
        } else if (c != 0xF0 && c != 0xF7) {
            return passRest();  // a byte that starts no event
        }
        return eventData(c != 0xFF);
    }

    int take() {
        if (left_ == 0) return EOF;
        const int c = std::getc(file_);
        if (c == EOF) {
            left_ = 0;
            return EOF;
        }
        --left_;
        body_->push_back(uint8_t(c));
        return c;
    }

    bool copy(uint64_t count) {
        for (uint64_t i = 0; i < count; ++i)
            if (take() == EOF) return false;
        return true;
    }

    // The rest of the chunk goes unchanged, in the steps after this one.
    bool passRest() {
        rest_ = true;
        return false;
    }

    void copyRestBlock() {
        uint8_t block[kRestBlock];
        const size_t got = left_ == 0 ? 0 : std::fread(block, 1, size_t(std::min<uint64_t>(left_, sizeof block)), file_);
        body_->insert(body_->end(), block, block + got);
        left_ -= got;
        if (got == 0 || left_ == 0) done_ = true;
    }

    // A delta time, copied as it stands.
    bool copyVarLen() {
        for (int i = 0; i < kMaxVarLenBytes; ++i) {
            const int c = take();
            if (c == EOF) return false;
            if (!(c & 0x80)) return true;
        }
        return passRest();  // longer than the format allows: the reader decides
    }

    // The length and data of a sysex or meta event, cut to what is kept.
    bool eventData(bool sysex) {
        std::vector<uint8_t>& body = *body_;
        const size_t lengthAt = body.size();
        uint32_t length = 0;
        for (int i = 0;; ++i) {
            if (i == kMaxVarLenBytes) return passRest();
            const int c = take();
            if (c == EOF) return false;
            length = (length << 7) | uint32_t(c & 0x7F);
            if (!(c & 0x80)) break;
        }
        if (length > left_) {
            endsFile_ = true;
            left_ = 0;
            return false;
        }
        if (length <= kKeptEventBytes) return copy(length);

        const uint64_t lengthBytes = body.size() - lengthAt;
        body.resize(lengthAt);
        appendVarLen(body, kKeptEventBytes);
        const uint32_t head = sysex ? kKeptEventBytes - 1 : kKeptEventBytes;
        if (!copy(head)) return false;
        const uint64_t skip = length - head - (sysex ? 1 : 0);
        if (std::fseek(file_, long(skip), SEEK_CUR) != 0) {
            left_ = 0;
            return false;
        }
        left_ -= skip;
        dropped_ += skip + lengthBytes - (body.size() - lengthAt - head);
        if (logCuts_)
            corelog::info(std::string("MIDIfile: ") + (sysex ? "a sysex" : "a meta") + " event of " +
                          std::to_string(length) + " bytes, only its first " + std::to_string(kKeptEventBytes) +
                          " read");
        return sysex ? copy(1) : true;
    }

    FILE* file_;
    uint64_t left_;  // bytes of the chunk still in the file
    bool logCuts_;
    std::vector<uint8_t>* body_ = nullptr;  // where the current step goes
    uint8_t status_ = 0;                    // running status
    bool rest_ = false;                     // the rest goes unchanged
    bool done_ = false;
    uint64_t dropped_ = 0;
    bool endsFile_ = false;
};

// What the reader is fed: the header chunk with its length set to the six
// bytes the reader takes (it reads six whatever the length says), then only
// the track chunks, each passed through TrackFilter. Chunks of other types
// are skipped, as readers of standard MIDI files do; the reader itself would
// stop at the first one. The first track's length grows by the primer, which
// comes right after its chunk header. A file without the header chunk is
// fed unchanged, and the reader stops at the fault before any event.
//
// A track chunk's header must give the length of the filtered body, so the
// chunk is read twice: once through the filter, keeping nothing, for that
// length, then again from its start, a piece at a time as the reader asks.
// The feed so holds at most a piece, whatever the chunk's size.
class ChunkFeed {
public:
    explicit ChunkFeed(FILE* file) : file_(file) {}

    // The next byte, or EOF.
    int next() {
        while (at_ >= pending_.size()) {
            pending_.clear();
            at_ = 0;
            if (raw_) return std::getc(file_);
            if (track_) {
                track_->step(pending_);
                if (track_->done()) {
                    ended_ = track_->endsFile();
                    track_.reset();
                }
                continue;
            }
            if (ended_) return EOF;
            if (!headerDone_) {
                readHeader();
                continue;
            }
            if (!nextTrack()) return EOF;
        }
        peak_ = std::max(peak_, pending_.capacity());
        return pending_[at_++];
    }

    // Whether the primer went in front of the first track.
    bool primed() const { return primed_; }
    // The most bytes the feed held at once.
    size_t peak() const { return peak_; }

private:
    void readHeader() {
        headerDone_ = true;
        constexpr size_t kHeader = 14;  // "MThd", length, format, tracks, division
        pending_.resize(kHeader);
        pending_.resize(std::fread(pending_.data(), 1, kHeader, file_));
        if (pending_.size() < kHeader || std::memcmp(pending_.data(), "MThd", 4) != 0) {
            raw_ = true;
            return;
        }
        const uint32_t length = be32(pending_.data() + 4);
        if (length > 6 && std::fseek(file_, long(length - 6), SEEK_CUR) != 0) {
            raw_ = true;
            return;
        }
        pending_[4] = pending_[5] = pending_[6] = 0;
        pending_[7] = 6;
    }

    // Queues the next track chunk's header (and the primer before the first
    // track's events) and starts its body; false at the end of the file.
    bool nextTrack() {
        for (;;) {
            uint8_t chunk[8];
            const size_t got = std::fread(chunk, 1, sizeof chunk, file_);
            if (got < sizeof chunk) {
                // A cut-off chunk header: the reader meets the end of file.
                pending_.assign(chunk, chunk + got);
                raw_ = true;
                return got > 0;
            }
            const uint32_t length = be32(chunk + 4);
            if (std::memcmp(chunk, "MTrk", 4) != 0) {
                corelog::info("MIDIfile: skipping a chunk of unknown type");
                if (std::fseek(file_, long(length), SEEK_CUR) != 0) return false;
                continue;
            }
            pending_.assign(chunk, chunk + sizeof chunk);
            uint64_t fed = length;
            if (!primed_) {
                // delta 0, FF 7F, length 128 as a variable-length number (81 00), data.
                pending_.insert(pending_.end(), {0x00, 0xFF, 0x7F, 0x81, 0x00});
                pending_.resize(pending_.size() + kPrimerBytes, 0);
                fed += pending_.size() - sizeof chunk;
                primed_ = true;
            }
            const long body = std::ftell(file_);
            TrackFilter count(file_, length, false);
            std::vector<uint8_t> scratch;
            while (!count.done()) {
                scratch.clear();
                count.step(scratch);
            }
            if (body < 0 || std::fseek(file_, body, SEEK_SET) != 0) return false;
            fed = std::min<uint64_t>(fed - count.dropped(), 0xFFFFFFFFull);  // cut short anyway
            for (int i = 0; i < 4; ++i) pending_[4 + size_t(i)] = uint8_t(fed >> (24 - 8 * i));
            track_.emplace(file_, length, true);
            return true;
        }
    }

    FILE* file_;
    std::vector<uint8_t> pending_;  // served before anything else
    size_t at_ = 0;
    std::optional<TrackFilter> track_;  // the track chunk's body being fed
    size_t peak_ = 0;
    bool headerDone_ = false;
    bool raw_ = false;
    bool ended_ = false;  // nothing more after pending_
    bool primed_ = false;
};

// Log text from file bytes: control characters would break the log line.
std::string printable(const unsigned char* text, int length) {
    std::string s;
    if (!text || length <= 0) return s;
    s.reserve(size_t(length));
    for (int i = 0; i < length; ++i) s.push_back(text[i] < 0x20 || text[i] == 0x7F ? ' ' : char(text[i]));
    return s;
}

}  // namespace

// The SMF reader's callbacks fill the model. Times are the reader's tick
// count divided by the header's division.
class Mseq_midifile_reader : public Midifile_reader {
public:
    Mseq_midifile_reader() = default;

    void setFile(FILE* f) { file = f; }
    void setTarget(MIDIFile* m) { target = m; }

    void read() {
        if (!file) return;
        ChunkFeed source(file);
        feed = &source;
        midifile();
        finalize();
        target->noteFeedPeak(source.peak());
        feed = nullptr;
    }

protected:
    void* Mf_malloc(size_t size) override {
        target->noteBufferGrowth(size);
        return std::calloc(1, size);
    }
    void Mf_free(void* obj, size_t) override { std::free(obj); }

    int Mf_getc() override { return feed ? feed->next() : EOF; }

    void Mf_starttrack() override {
        corelog::info("starting new track");
        target->track(trackCounter);
        inTrack = true;
        trackEnded = false;
    }
    void Mf_endtrack() override {
        ++trackCounter;
        inTrack = false;
    }
    void Mf_eot() override {
        trackEnded = true;
        target->track(trackCounter).endBeat = beat();
        corelog::info("MIDIfile EOT at: " + beatText(beat()));
    }
    void Mf_chanprefix(int) override {}
    void Mf_portprefix(int) override {}

    // The reader stops at its own faults (a missing header, a cut-off
    // chunk, a byte that cannot start an event): the first one is kept.
    // A track cut short by the fault ends where the reading stopped, so
    // that what was read of it plays.
    void Mf_error(char* text) override {
        corelog::info(std::string("MIDIfile reader error: ") + (text ? text : ""));
        target->setReaderFault(text ? text : "unreadable", trackCounter);
        if (inTrack && !trackEnded && division != 0) {
            Mseq_track& t = target->track(trackCounter);
            t.endBeat = std::max(t.endBeat, beat());
        }
    }
    void error(const std::string& text) { corelog::info("MIDIfile reader error: " + text); }

    void Mf_header(int format, int ntrks, int div) override {
        if (format > 1) error("file format " + std::to_string(format) + " not implemented");
        corelog::info("MIDI Header:  format: " + std::to_string(format) + " ntrks: " + std::to_string(ntrks) +
                      " division: " + std::to_string(div));
        target->numTracks = format == 0 ? 1 : ntrks;
        division = div;
        if (division == 0) {
            // Every time would divide by zero: stop reading here.
            error("division 0 not supported");
            target->setDivisionRefused();
            midifile_error = 1;
        }
    }

    void Mf_on(int channel, int key, int velocity) override {
        if (velocity == 0) {
            Mf_off(channel, key, 0);
            return;
        }
        addNote(channel, key, velocity, true);
    }
    void Mf_off(int channel, int key, int velocity) override { addNote(channel, key, velocity, false); }
    void Mf_pressure(int channel, int key, int pressure) override { addSimple(channel, 0xA0, key, pressure); }
    void Mf_controller(int channel, int controller, int value) override {
        addSimple(channel, 0xB0, controller, value);
    }
    void Mf_pitchbend(int channel, int lsb, int msb) override { addSimple(channel, 0xE0, lsb, msb); }
    void Mf_program(int channel, int program) override { addSimple(channel, 0xC0, program, 0); }
    void Mf_chanpressure(int channel, int pressure) override { addSimple(channel, 0xD0, pressure, 0); }

    void Mf_sysex(int, unsigned char*) override { error("sysex message ignored - not implemented"); }
    void Mf_arbitrary(int, unsigned char*) override { error("arbitrary data ignored"); }
    void Mf_metamisc(int, int, unsigned char*) override { error("metamisc data ignored"); }
    void Mf_seqnum(int) override { error("seqnum data ignored"); }
    void Mf_smpte(int, int, int, int, int) override { error("SMPTE data ignored"); }
    void Mf_sqspecific(int, unsigned char*) override {
        if (!primerSeen && feed && feed->primed()) {
            primerSeen = true;  // our own leading event, see ChunkFeed
            return;
        }
        error("sq specific data ignored");
    }

    void Mf_timesig(int nn, int dd, int, int) override {
        if (!admit()) return;
        target->countEvent(false);
        target->insertTimeSig(beat(), nn, std::ldexp(1.0, dd & 31));
    }
    void Mf_tempo(int microsPerQuarter) override {
        if (!admit()) return;
        target->countEvent(false);
        if (microsPerQuarter > 0) target->insertTempoChange(beat(), 60000000.0 / microsPerQuarter);
    }
    void Mf_keysig(int, int) override {}

    void Mf_text(int type, int length, unsigned char* text) override {
        static const char* const kinds[] = {"miscs", "texts", "copyrights", "names", "instruments",
                                            "lyrics", "markers", "cues"};
        const char* kind = type >= 1 && type <= 7 ? kinds[type] : kinds[0];
        corelog::info(std::string("TEXT : ") + kind + " : " + printable(text, length));
    }

private:
    double beat() const { return double(Mf_currtime) / double(division); }

    // Whether one more event goes into the model: not after a fault (the
    // reader still hands on a message whose last byte it met the end of
    // file for, with -1 in its place), and not beyond the model's bound, at
    // which the read stops and the file is refused.
    bool admit() {
        if (midifile_error) return false;
        if (target->eventCount() < target->maxEventCount()) return true;
        const std::string text = "more than " + std::to_string(target->maxEventCount()) + " events";
        error(text + ", reading stopped");
        target->setTooLarge();
        target->setReaderFault(text, trackCounter);
        midifile_error = 1;
        return false;
    }

    void addNote(int channel, int key, int velocity, bool on) {
        if (!admit()) return;
        auto* note = new Mseq_note;
        note->channel = uint32_t(channel) & 0x0F;
        note->key = key;
        note->pitch = key;
        note->velocity = double(float(velocity) * 0.007874016f);
        note->beat = beat();
        note->noteOn = on ? 1 : 0;
        target->track(trackCounter).insert(note->beat, note);
        target->countEvent(on);
    }

    void addSimple(int channel, uint32_t status, int data1, int data2) {
        if (!admit()) return;
        auto* event = new Mseq_simple;
        event->channel = uint32_t(channel) & 0x0F;
        event->status = status;
        event->data1 = uint32_t(data1);
        event->data2 = uint32_t(data2);
        target->track(trackCounter).insert(beat(), event);
        target->countEvent(false);
    }

    MIDIFile* target = nullptr;
    int32_t division = 0;
    FILE* file = nullptr;
    int32_t trackCounter = 0;
    bool inTrack = false;     // between the start and the end of a track chunk
    bool trackEnded = false;  // the track's end-of-track event was read

    ChunkFeed* feed = nullptr;
    bool primerSeen = false;
};

int mseq_smf_read(MIDIFile* target, FILE* file) {
    Mseq_midifile_reader reader;
    reader.setFile(file);
    reader.setTarget(target);
    reader.read();
    return 1;
}

void Mseq_midiEvent::print() { std::printf("MIDIEVENT BASE!!! ERROR\n"); }

void Mseq_note::transform(uint8_t& st, uint8_t& d1, uint8_t& d2) {
    st = uint8_t((noteOn ? 0x90 : 0x80) | (channel & 0x0F));
    d1 = uint8_t(key);
    d2 = velocity >= 1.0 ? 127 : uint8_t(velocity * 127 + 0.5);
}

void Mseq_simple::transform(uint8_t& st, uint8_t& d1, uint8_t& d2) {
    st = uint8_t(status | (channel & 0x0F));
    d1 = uint8_t(data1);
    d2 = uint8_t(data2);
}

MIDIFile::MIDIFile(const std::string& p) : path(p) { corelog::info("MIDIFile( " + path + " ) ctor"); }

MIDIFile::~MIDIFile() {
    corelog::info("MIDIFile( " + path + " ) dtor");
    for (auto& [index, t] : tracks)
        for (auto& [beat, event] : t.events) delete event;
}

int MIDIFile::listAttributes(std::list<MediaFileAttribute>&) { return 1; }

bool MIDIFile::open() {
    const std::string fsPath = localToFileSystem(path);
    // Regular files only, opened without blocking: a named pipe or a device
    // would stall the load or never end.
    struct stat info;
    const int fd = platform::openRegularFile(fsPath, info);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        fault_ = error == ENODEV ? "not a regular file" : std::strerror(error);
        corelog::error("could not open midi file:" + fsPath);
        corelog::error("MIDI file not loaded: " + fault_);
        return false;
    }
    mseq_smf_read(this, f);
    std::fclose(f);
    if (divisionRefused) {
        fault_ = "its division is 0";
        corelog::error("MIDI file has a division of 0, not loaded: " + fsPath);
        return false;
    }
    if (tooLarge || (!readerFault.empty() && noteOns == 0)) {
        // Nothing to play (no header, random bytes, a file cut before its
        // first note), or more than the model may hold.
        fault_ = "not a Standard MIDI file, or a damaged or too large one (" + readerFault + ")";
        corelog::error("MIDI file not loaded: " + fsPath + ": " + fault_);
        return false;
    }
    if (!readerFault.empty()) {
        // The reader stopped inside the file: what came before plays.
        damage_ = "it is damaged, only what comes before the fault plays (" + readerFault + " in track " +
                  std::to_string(faultTrack + 1) + ")";
        corelog::warn("MIDI file loaded in part: " + fsPath + ": " + damage_);
    }
    return true;
}

void MIDIFile::insertTempoChange(double beat, double bpm) { tempoMap[beat] = bpm; }

void MIDIFile::insertTimeSig(double beat, double numerator, double denominator) {
    corelog::info("ppq:" + beatText(beat) + " " + beatText(numerator) + "/" + beatText(denominator));
    if (!(numerator >= 1) || !(denominator >= 1)) {
        corelog::warn("time signature " + beatText(numerator) + "/" + beatText(denominator) + " at ppq:" +
                      beatText(beat) + " ignored");
        return;
    }
    timeSigMap.emplace(beat, Mseq_timeSig{int32_t(numerator), uint32_t(denominator)});
}

void MIDIFile::init() {
    corelog::info("MIDIFile::init numtracks:" + std::to_string(numTracks));
    for (int32_t i = 0; i < numTracks; ++i) {
        Mseq_track& t = tracks[i];
        corelog::info("ppq of track:" + std::to_string(i) + " : " + beatText(t.endBeat));
        if (t.endBeat > length) length = t.endBeat;
    }
    corelog::info("max ppq:" + beatText(length));
    createMergedTrack();
    createMesureVec();
}

void MIDIFile::createMergedTrack() {
    corelog::info("start merge of all tracks--");
    mergedTrack.events.clear();
    for (auto& [index, t] : tracks)
        for (auto& [beat, event] : t.events) mergedTrack.insert(beat, event);
    corelog::info("end merge of all tracks--");
}

void MIDIFile::appendBars(double count, double& pos, double barLength, const Mseq_timeSig& sig, int32_t& index,
                          bool& capped) {
    for (double k = 0; k < count; ++k) {
        if (uint64_t(index) >= maxBars()) {
            capped = true;
            return;
        }
        bars.push_back(Mseq_mesure{pos, pos + barLength, sig.numerator, sig.denominator, index});
        ++index;
        pos += barLength;
    }
}

void MIDIFile::createMesureVec() {
    bars.clear();
    if (timeSigMap.empty()) {
        corelog::info("no time signatures in file?, creating a 4/4 at ppq = 0");
        insertTimeSig(0, 4, 4);
    }
    if (length == 0) {
        corelog::info("0 length MIDI File, faking it to one bar");
        length = 4;
    }

    auto it = timeSigMap.begin();
    Mseq_timeSig sig = it->second;
    double barLength = sig.numerator * 4.0 / sig.denominator;
    double pos = 0;
    int32_t index = 0;
    bool capped = false;

    for (++it; it != timeSigMap.end() && !capped; ++it) {
        double n = std::trunc((it->first - pos) / barLength);
        appendBars(n, pos, barLength, sig, index, capped);
        sig = it->second;
        barLength = sig.numerator * 4.0 / sig.denominator;
    }
    if (!capped && pos < length) {
        double r = (length - pos) / barLength;
        double n = std::trunc(r);
        if (std::fabs(float(r - n)) > 0.0001f) n += 1;
        appendBars(n, pos, barLength, sig, index, capped);
    }
    if (capped) {
        corelog::warn("MIDI file needs more than " + std::to_string(maxBars()) + " bars, playing up to ppq:" +
                      beatText(pos));
        length = pos;
    }
    numBars = index;
}

bool MIDIFile::getMesureInfo(uint64_t& barIndex, double beat, Mseq_mesure* out, bool reset) {
    if (reset) barIndex = 0;
    for (; barIndex < bars.size(); ++barIndex) {
        const Mseq_mesure& bar = bars[barIndex];
        if (bar.start <= beat && beat < bar.end) {
            if (out) *out = bar;
            return true;
        }
    }
    return false;
}

}  // namespace vantor
