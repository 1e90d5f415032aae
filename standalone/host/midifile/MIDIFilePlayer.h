#pragma once
// Plays one loaded MIDI file (MIDIFile.h) into the processing graph, block
// by block, in beat time. The position counts beats from the start of the
// file; the tempo comes from the file's tempo map; each block turns the
// file's events inside it into MIDIEvent records with frame offsets.
//
// When playback stops, seeks or reaches the end the player sends the
// all-notes-off list: the 48 controller events of ShutUp (sustain off, all
// notes off, all sound off on every channel) and a note-off for every note
// it sent and did not release.
//
// Threads: the audio (or offline render) thread runs fireSyncInfo,
// mainTimingProc and getMIDIEvents; it only try-locks "ZMLK" and skips the
// block when the main thread holds it. The main thread runs setMIDIFile,
// seek, Play, Stop and getNormalisedPos; a load reads and lays out the file
// before it takes "ZMLK", and holds it only to swap the file in, so file
// work never delays a block.
//
// Per block the player hands out at most kReservedEvents events, with room
// for them (and for the largest all-notes-off list) reserved beforehand, so
// a block never allocates. A block keeps its place in the file: events it
// had no room for go out first in the next blocks, in order, and nothing
// already handed out is looked at again, so a pile of events at one tick
// costs its events once, and the blocks after the end cost the same small
// amount each.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MIDIFile.h"
#include "Module.h"
#include "Threads.h"

namespace vantor {

// Remembers the notes that sound, per channel or over all channels, keyed
// by note and detune. All room is taken at construction: the audio thread
// adds and removes notes without allocating. A map holds kNotesPerMap
// sounding notes at most (every note of a channel twice over); a note
// beyond that is not remembered.
class MIDINoteMonitor {
public:
    static constexpr size_t kNotesPerMap = 256;

    explicit MIDINoteMonitor(bool perChannel);

    // Notes on with a velocity above 0 are added, notes off (or on with
    // velocity 0) removed; other events are ignored.
    void processMIDIEvents(const std::vector<MIDIEvent>& events);
    void processMIDIEvents(const MIDIEvent* first, const MIDIEvent* last);
    // Appends a note-on with velocity 0 for every sounding note, map by map
    // and in key order, at frameOffset, then forgets them all.
    void getNotesOff(std::vector<MIDIEvent>& events, unsigned frameOffset);

private:
    using Key = std::pair<uint8_t, float>;
    int32_t _numMaps;
    std::vector<std::vector<Key>> _maps;  // each kept in key order
};

class MIDIFilePlayer : public Module {
public:
    // Events handed out per block at most; the engine takes no more.
    static constexpr size_t kReservedEvents = 1024;

    // mode 1 produces events; any other mode keeps time only.
    explicit MIDIFilePlayer(int mode);
    ~MIDIFilePlayer() override;

    void initialize() override;

    // Loads a file: playback stops and the previous file goes. False when
    // the file cannot be read; the player then has no file, and `reason`
    // (when given) says why, for the user. After a load of a damaged file
    // that plays only in part, `reason` says what was wrong.
    bool setMIDIFile(const char* path, std::string* reason = nullptr);
    int Play();
    int Stop();
    // Moves to fraction * length (no clamping: a position outside the file
    // ends playback at the next block) with the tempo in force there.
    void seek(double fraction);
    // position / length; 0 without a file; exactly 1.0 once the end is reached.
    double getNormalisedPos() const;

    // One block of playback when playing or just stopped.
    void fireSyncInfo();
    void mainTimingProc();
    // Appends the block's events to events, filling it up to
    // kReservedEvents entries at most; what does not fit stays for the next
    // block, in order.
    void getMIDIEvents(std::vector<MIDIEvent>& events);

    bool isPlaying() const { return _playing.load() != 0; }
    double position() const { return _position.load(); }
    float tempo() const { return _tempo; }

    // The 48 controller events of the all-notes-off list.
    static const std::vector<MIDIEvent>& shutUp();

private:
    using EventIterator = std::multimap<double, Mseq_midiEvent*>::iterator;

    void initMIDIStop();
    void allNotesOff();
    void gatherEvents(double position, double len, uint32_t blockSize);

    std::atomic<uint8_t> _playing{0};
    uint8_t _wasPlaying = 0;
    float _tempo = 120.0f;
    std::atomic<double> _position{0.0};
    std::atomic<double> _length{0.0};  // the file's length, 0 without a file
    MutexOLD _lock;
    std::unique_ptr<MIDIFile> _file;
    uint8_t _emitEvents;
    uint64_t _barIndex = 0;
    std::vector<MIDIEvent> _output;
    EventIterator _next;  // the first file event not yet gathered; valid with a file
    std::unique_ptr<MIDINoteMonitor> _monitor;
    uint8_t _seekPending = 0;
};

}  // namespace vantor
