#include "MIDIFilePlayer.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <sstream>

#include "CoreLog.h"

namespace vantor {

namespace {

MIDIEvent makeEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset, float detune) {
    MIDIEvent e;
    std::memset(&e, 0, sizeof e);
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.zero = 0;
    e.frameOffset = frameOffset;
    e.timeStamp = 0;
    e.detune = detune;
    return e;
}

// Room kept in the output list: a block's events, or the all-notes-off list
// with every note the monitor can hold, whichever is more.
constexpr size_t kOutputRoom = 48 + 16 * MIDINoteMonitor::kNotesPerMap > MIDIFilePlayer::kReservedEvents
                                   ? 48 + 16 * MIDINoteMonitor::kNotesPerMap
                                   : MIDIFilePlayer::kReservedEvents;

}  // namespace

// ---------------------------------------------------------------------------
// Note monitor

MIDINoteMonitor::MIDINoteMonitor(bool perChannel) : _numMaps(perChannel ? 16 : 1), _maps(size_t(_numMaps)) {
    for (auto& map : _maps) map.reserve(kNotesPerMap);
}

void MIDINoteMonitor::processMIDIEvents(const std::vector<MIDIEvent>& events) {
    processMIDIEvents(events.data(), events.data() + events.size());
}

void MIDINoteMonitor::processMIDIEvents(const MIDIEvent* first, const MIDIEvent* last) {
    for (const MIDIEvent* it = first; it != last; ++it) {
        const MIDIEvent& e = *it;
        const uint8_t kind = e.status & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        auto& map = _maps[_numMaps == 16 ? size_t(e.status & 0x0F) : 0];
        const Key key{uint8_t(e.data1 & 0x7F), e.detune};
        auto at = std::lower_bound(map.begin(), map.end(), key);
        const bool known = at != map.end() && *at == key;
        if (kind == 0x90 && (e.data2 & 0x7F) != 0) {
            if (!known && map.size() < kNotesPerMap) map.insert(at, key);  // within the reserved room
        } else if (known) {
            map.erase(at);
        }
    }
}

void MIDINoteMonitor::getNotesOff(std::vector<MIDIEvent>& events, unsigned frameOffset) {
    for (int32_t i = 0; i < _numMaps; ++i) {
        for (const Key& key : _maps[size_t(i)])
            events.push_back(makeEvent(uint8_t(0x90 | i), key.first, 0, int32_t(frameOffset), key.second));
        _maps[size_t(i)].clear();
    }
}

// ---------------------------------------------------------------------------
// Player

const std::vector<MIDIEvent>& MIDIFilePlayer::shutUp() {
    static const std::vector<MIDIEvent> list = [] {
        std::vector<MIDIEvent> l;
        for (uint8_t ch = 0; ch < 16; ++ch)
            for (uint8_t controller : {64, 123, 120}) l.push_back(makeEvent(uint8_t(0xB0 | ch), controller, 0, 0, 0));
        return l;
    }();
    return list;
}

MIDIFilePlayer::MIDIFilePlayer(int mode)
    : _lock("ZMLK"), _emitEvents(mode == 1 ? 1 : 0), _monitor(std::make_unique<MIDINoteMonitor>(true)) {
    if (_emitEvents) _output.reserve(kOutputRoom);
}

MIDIFilePlayer::~MIDIFilePlayer() = default;

void MIDIFilePlayer::initialize() { initMIDIStop(); }

// The list is built once for the process, however many players initialise.
void MIDIFilePlayer::initMIDIStop() { (void)shutUp(); }

void MIDIFilePlayer::allNotesOff() {
    _output.assign(shutUp().begin(), shutUp().end());
    _monitor->getNotesOff(_output, 0);
}

bool MIDIFilePlayer::setMIDIFile(const char* path, std::string* reason) {
    const std::string p = path ? path : "";
    corelog::info("---loading new midi file:" + p + " ----");
    _playing.store(0);

    // Read and lay out the new file without the lock: a block is never kept
    // waiting by file work.
    std::unique_ptr<MIDIFile> file;
    try {
        file = std::make_unique<MIDIFile>(p);
        if (file->open()) {
            file->init();
            if (reason) *reason = file->damage();
        } else {
            if (reason) *reason = file->fault();
            file.reset();
        }
    } catch (const std::exception& e) {
        corelog::error(std::string("loading the MIDI file failed: ") + e.what());
        if (reason) *reason = std::string("it could not be read (") + e.what() + ")";
        file.reset();
    }

    _lock.lock();
    _playing.store(0);
    std::swap(_file, file);  // the previous file leaves, whether or not the new one loaded
    _barIndex = 0;
    _seekPending = 0;
    if (_file) {
        _tempo = 120.0f;
        _position.store(0.0);
        if (!_file->tempoMap.empty()) _tempo = float(_file->tempoMap.begin()->second);
        _next = _file->mergedTrack.events.begin();
        _length.store(_file->length);
    } else {
        _length.store(0.0);
    }
    _lock.unlock();
    file.reset();  // the previous file, freed outside the lock

    if (!_file) return false;
    std::ostringstream s;
    s << "Initial file BPM : " << _tempo << " num changes in file : " << _file->tempoMap.size();
    corelog::info(s.str());
    return true;
}

int MIDIFilePlayer::Play() {
    _playing.store(1);
    return 1;
}

int MIDIFilePlayer::Stop() {
    _playing.store(0);
    return 1;
}

void MIDIFilePlayer::seek(double fraction) {
    const uint8_t was = _playing.exchange(0);
    _lock.lock();
    if (_file) {
        const double position = fraction * _file->length;
        _position.store(position);
        _file->getMesureInfo(_barIndex, position, nullptr, true);
        _next = _file->mergedTrack.events.lower_bound(position);
        // Blocks only pick up the tempo changes they pass over, so the jump
        // takes the tempo in force at the new position: that of the last
        // change at or before it, or before the first change the first
        // change's tempo, as a load does.
        const auto& tempoMap = _file->tempoMap;
        auto after = tempoMap.upper_bound(position);
        if (after != tempoMap.begin())
            _tempo = float(std::prev(after)->second);
        else if (!tempoMap.empty())
            _tempo = float(tempoMap.begin()->second);
        _seekPending = 1;
    }
    _playing.store(was);
    _lock.unlock();
}

double MIDIFilePlayer::getNormalisedPos() const {
    const double length = _length.load();
    return length > 0 ? _position.load() / length : 0.0;
}

void MIDIFilePlayer::fireSyncInfo() {
    if (_playing.load() || _wasPlaying) mainTimingProc();
}

void MIDIFilePlayer::mainTimingProc() {
    const uint8_t playing = _playing.load();
    if (playing && _dsp) {
        if (!_lock.tryLock()) return;  // the main thread loads or seeks: skip this block
        if (_file) {
            if (_seekPending) {
                if (_emitEvents) allNotesOff();
                _seekPending = 0;
            }
            const double position = _position.load();
            const double blockDuration = _dsp->blockDuration;

            // The last tempo change inside the block's window holds for the
            // whole block.
            const double provisionalEnd = position + double(_tempo / 60.0f) * blockDuration;
            auto& tempoMap = _file->tempoMap;
            for (auto it = tempoMap.lower_bound(position); it != tempoMap.end() && it->first < provisionalEnd; ++it)
                _tempo = float(it->second);
            const double len = double(_tempo / 60.0f) * blockDuration;

            if (_emitEvents) gatherEvents(position, len, uint32_t(_dsp->blockSize));

            Mseq_mesure bar{};
            if (!_file->getMesureInfo(_barIndex, position, &bar, false)) {
                // Past the last bar: stay exactly at the end until stopped.
                _position.store(_file->length);
                if (_emitEvents) allNotesOff();
                // What was not handed out is covered by the list; nothing
                // of the file is looked at again.
                _next = _file->mergedTrack.events.end();
                _wasPlaying = 0;
                _lock.unlock();
                return;
            }
            _position.store(position + len);

            if (!_playing.load() && _wasPlaying && _emitEvents) allNotesOff();
            _wasPlaying = _playing.load();
            _lock.unlock();
            return;
        }
        _lock.unlock();
    }
    if (!playing && _wasPlaying && _emitEvents) allNotesOff();
    _wasPlaying = playing;
}

// Events of the window [position, position + len) from where the last block
// stopped, up to kReservedEvents waiting in the output list. Events held
// back by a full list are late by then: they go out at the block's start.
void MIDIFilePlayer::gatherEvents(double position, double len, uint32_t blockSize) {
    for (MIDIEvent& late : _output) late.frameOffset = 0;
    const size_t first = _output.size();
    const auto stop = _file->mergedTrack.events.end();
    const double end = position + len;
    const double span = double(blockSize - 1);
    for (; _next != stop && _next->first < end && _output.size() < kReservedEvents; ++_next) {
        uint8_t st = 0, d1 = 0, d2 = 0;
        _next->second->transform(st, d1, d2);
        const double at = _next->first > position ? (_next->first - position) / len * span : 0.0;
        _output.push_back(makeEvent(st, d1, d2, int32_t(std::lrint(at)), 0));
    }
    _monitor->processMIDIEvents(_output.data() + first, _output.data() + _output.size());
}

void MIDIFilePlayer::getMIDIEvents(std::vector<MIDIEvent>& events) {
    const size_t room = events.size() < kReservedEvents ? kReservedEvents - events.size() : 0;
    const size_t n = std::min(room, _output.size());
    events.insert(events.end(), _output.begin(), _output.begin() + std::ptrdiff_t(n));
    _output.erase(_output.begin(), _output.begin() + std::ptrdiff_t(n));
}

}  // namespace vantor
