#include "MIDIFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// What the reader is fed: the header chunk with its length set to the six
// bytes the reader takes (it reads six whatever the length says), then only
// the track chunks. Chunks of other types are skipped, as readers of
// standard MIDI files do; the reader itself would stop at the first one. The
// first track's length grows by the primer, which comes right after its
// chunk header. A file without the header chunk is fed unchanged, and the
// reader stops at the fault before any event.
class ChunkFeed {
public:
    explicit ChunkFeed(FILE* file) : file_(file) {}

    // The next byte, or EOF.
    int next() {
        while (at_ >= pending_.size()) {
            pending_.clear();
            at_ = 0;
            if (raw_) return std::getc(file_);
            if (!headerDone_) {
                readHeader();
                continue;
            }
            if (trackLeft_ > 0) {
                --trackLeft_;
                return std::getc(file_);
            }
            if (!nextTrack()) return EOF;
        }
        return pending_[at_++];
    }

    // Whether the primer went in front of the first track.
    bool primed() const { return primed_; }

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
    // track's events); false at the end of the file.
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
            uint64_t fed = length;
            std::vector<uint8_t> primer;
            if (!primed_) {
                // delta 0, FF 7F, length 128 as a variable-length number (81 00), data.
                primer = {0x00, 0xFF, 0x7F, 0x81, 0x00};
                primer.resize(primer.size() + kPrimerBytes, 0);
                fed = std::min<uint64_t>(fed + primer.size(), 0xFFFFFFFFull);  // cut short anyway
                primed_ = true;
            }
            for (int i = 0; i < 4; ++i) chunk[4 + i] = uint8_t(fed >> (24 - 8 * i));
            pending_.assign(chunk, chunk + sizeof chunk);
            pending_.insert(pending_.end(), primer.begin(), primer.end());
            trackLeft_ = length;
            return true;
        }
    }

    FILE* file_;
    std::vector<uint8_t> pending_;  // served before anything else
    size_t at_ = 0;
    uint64_t trackLeft_ = 0;  // bytes of the current track still in the file
    bool headerDone_ = false;
    bool raw_ = false;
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
        feed = nullptr;
    }

protected:
    void* Mf_malloc(size_t size) override { return std::calloc(1, size); }
    void Mf_free(void* obj, size_t) override { std::free(obj); }

    int Mf_getc() override { return feed ? feed->next() : EOF; }

    void Mf_starttrack() override {
        corelog::info("starting new track");
        target->track(trackCounter);
    }
    void Mf_endtrack() override { ++trackCounter; }
    void Mf_eot() override {
        target->track(trackCounter).endBeat = beat();
        corelog::info("MIDIfile EOT at: " + beatText(beat()));
    }
    void Mf_chanprefix(int) override {}
    void Mf_portprefix(int) override {}

    // The reader stops at its own faults (a missing header, a cut-off
    // chunk, a byte that cannot start an event): the first one is kept.
    void Mf_error(char* text) override {
        corelog::info(std::string("MIDIfile reader error: ") + text);
        target->setReaderFault(text ? text : "unreadable");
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
        target->insertTimeSig(beat(), nn, std::ldexp(1.0, dd & 31));
    }
    void Mf_tempo(int microsPerQuarter) override {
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

    void addNote(int channel, int key, int velocity, bool on) {
        auto* note = new Mseq_note;
        note->channel = uint32_t(channel) & 0x0F;
        note->key = key;
        note->pitch = key;
        note->velocity = double(float(velocity) * 0.007874016f);
        note->beat = beat();
        note->noteOn = on ? 1 : 0;
        target->track(trackCounter).insert(note->beat, note);
    }

    void addSimple(int channel, uint32_t status, int data1, int data2) {
        auto* event = new Mseq_simple;
        event->channel = uint32_t(channel) & 0x0F;
        event->status = status;
        event->data1 = uint32_t(data1);
        event->data2 = uint32_t(data2);
        target->track(trackCounter).insert(beat(), event);
    }

    MIDIFile* target = nullptr;
    int32_t division = 0;
    FILE* file = nullptr;
    int32_t trackCounter = 0;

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
    if (!readerFault.empty()) {
        // What was read before the fault is not the file: a cut-off track
        // has no end, so it would play as one silent bar.
        fault_ = "not a Standard MIDI file, or a damaged one (" + readerFault + ")";
        corelog::error("MIDI file not loaded: " + fsPath + ": " + fault_);
        return false;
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
