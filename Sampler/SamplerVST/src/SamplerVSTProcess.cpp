// The real-time side: host events into the engine's block, one engine call a
// block with the transport, engine events back to the host, offline
// switches, and the audio settings kept in step with the host.
#include <algorithm>
#include <climits>
#include <cstring>

#include "EventOrder.h"
#include "FrontEndLog.h"
#include "SamplerVST.h"
#include "transport/TransportInfo.h"
#include "vst/VstTransport.h"

namespace {

// updateSampleRate accepts only exact matches with this list; 64000 lies within its range check
// but is still refused.
constexpr int32_t kRateTable[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

}  // namespace

// Collects events until the next processReplacing takes them, so several calls for one block add
// up. A negative count is treated as an empty list.
VstInt32 SamplerVST::processEvents(VstEvents* events) {
    const size_t before = _midiIn.size();
    const VstInt32 listed = std::max<VstInt32>(events->numEvents, 0);
    try {
        // One growth step for the whole list (none within the reserved
        // room); trimmed to the MIDI events below.
        _midiIn.resize(before + static_cast<size_t>(listed));
    } catch (...) {
        // A failed resize leaves the vector unchanged, so events from earlier calls survive and
        // only this list is lost.
        KLOG_E_OBJ(this, " processEvents CRASH!");
        return 0;
    }
    // The list's pointer array runs on past the declared two.
    const char* slots = reinterpret_cast<const char*>(events) + offsetof(VstEvents, events);
    size_t at = before;
    for (VstInt32 i = 0; i < listed; ++i) {
        const VstEvent* e;
        // Copying the pointer from its byte offset avoids indexing beyond the declared array. With
        // 8-byte pointers, entry 5 is read at byte 40.
        std::memcpy(&e, slots + static_cast<size_t>(i) * sizeof e, sizeof e);
        // at moves only for events that are kept. Of five listed entries with one null and one not
        // MIDI, three are stored and the resize below cuts the two spare places.
        if (!e || e->type != kVstMidiType) continue;
        const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
        MIDIEvent& ev = _midiIn[at++];
        ev.status = static_cast<uint8_t>(m->midiData[0]);
        ev.data1 = static_cast<uint8_t>(m->midiData[1]);
        ev.data2 = static_cast<uint8_t>(m->midiData[2]);
        ev.zero = 0;
        ev.frameOffset = m->deltaFrames;
        ev.timeStamp = 0;
        // Plain char may be unsigned on some platforms; going through signed char makes the byte
        // 0xF6 read as -10 rather than 246.
        ev.detune = static_cast<float>(static_cast<signed char>(m->detune));
    }
    _midiIn.resize(at);
    // The events of earlier calls in this block are sorted with these.
    sortByFrameOffset(_midiIn.data(), _midiIn.size());
    return 1;
}

void SamplerVST::process(float** inputs, float** outputs, VstInt32 frames) {
    processReplacing(inputs, outputs, frames);
}

void SamplerVST::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    const int32_t numOutputs = cEffect.numOutputs;
    if (!haveEngine()) {
        // Without an engine nothing uses up the events, so they are dropped here or the queue
        // would grow with each block.
        _midiIn.clear();
        vantor::EngineSession::silence(outputs, 0, numOutputs, frames);
        return;
    }

    // Asked in every block, because a host may switch between live playing and offline rendering
    // without a suspend and resume of its own.
    const bool offline = getCurrentProcessLevel() == kVstProcessLevelOffline;
    if (offline != _offline) {
        KLOG_I("ProcessReplacing Detected an offline mode change! :" << (offline ? 1 : 0));
        suspend();
        _session.audioStart(offline);
        // suspend() has just set this flag. Left set, it would make a later setSampleRate or
        // setBlockSize on the running plug-in count as done while suspended.
        _suspended = false;
    }
    _offline = offline;

    // Must come before the engine call: it brings _sync up to date and empties _midiOut, so the
    // previous block's events are not sent twice.
    updateTransport(frames);

    // Offsets the host gave outside the block are pulled into it; the order
    // stays as sorted.
    if (vantor::EngineSession::fillEventBlock(_eventBlock, _midiIn.data(), _midiIn.size(),
                                              vantor::EngineSession::isCompatibilityVersion(_engineVersion),
                                              frames > 0 ? frames : 1) > 0)
        KLOG_I("Large number of MIDI Events : " << _midiIn.size());

    // Engines below this version are called without the record form, and their output event block
    // is then not read.
    const bool asRecord = _engineVersion >= QSE_PROCESS_RECORD_VERSION;
    _session.process(&_eventBlock, inputs, outputs, &_sync, frames, asRecord, &_outEventBlock);
    if (asRecord) {
        // The count comes from the engine and bounds a copy out of a fixed array, so a negative
        // one becomes 0 and a large one stops at kMaxEngineEvents.
        long produced = std::clamp<long>(_outEventBlock.numEvents, 0, static_cast<long>(kMaxEngineEvents));
        _midiOut.insert(_midiOut.end(), _outEventBlock.events, _outEventBlock.events + produced);
        // Reset so that a block in which the engine writes no count does not repeat these events.
        _outEventBlock.numEvents = 0;
    }
    // Outputs the engine was not told about are silence, not stale memory.
    vantor::EngineSession::silence(outputs, _currentOutputs, numOutputs, frames);
    flushMidiOut();
}

void SamplerVST::flushMidiOut() {
    // Done before the early return, so the input queue is emptied also when there is nothing to
    // send. It must follow the engine call that uses those events.
    _midiIn.clear();
    if (_midiOut.empty()) return;
    size_t n = _midiOut.size();
    // The first kMaxHostEvents are sent and the rest are lost, not held over: updateTransport
    // clears _midiOut in the next block.
    if (n > kMaxHostEvents) {
        KLOG_I("Too many MIDI events for the host: " << n - kMaxHostEvents << " dropped");
        n = kMaxHostEvents;
    }
    _vstEvents->numEvents = static_cast<VstInt32>(n);
    _vstEvents->reserved = 0;
    // The list's pointer array runs on past the declared two.
    char* slots = reinterpret_cast<char*>(_vstEvents) + offsetof(VstEvents, events);
    for (size_t i = 0; i < n; ++i) {
        const MIDIEvent& e = _midiOut[i];
        VstMidiEvent& m = _vstMidiEvents[i];
        m.type = kVstMidiType;
        m.byteSize = 24;
        m.deltaFrames = e.frameOffset;
        m.flags = 0;
        m.noteLength = 0;
        m.noteOffset = 0;
        m.midiData[0] = static_cast<char>(e.status);
        m.midiData[1] = static_cast<char>(e.data1);
        m.midiData[2] = static_cast<char>(e.data2);
        m.midiData[3] = 0;
        // The engine's detune as a signed byte (a value out of range or not
        // a number gives 0 rather than an undefined conversion).
        m.detune = (e.detune > -129.0f && e.detune < 128.0f) ? static_cast<char>(static_cast<int>(e.detune)) : 0;
        // The list holds pointers into _vstMidiEvents, so that storage must not move before the
        // host call below returns.
        VstEvent* p = reinterpret_cast<VstEvent*>(&m);
        std::memcpy(slots + i * sizeof p, &p, sizeof p);
    }
    sendVstEventsToHost(_vstEvents);
}

void SamplerVST::updateTransport(int32_t frames) {
    if (_hostSendsTimeInfo) {
        // If the host gives no time info, _sync keeps what the last block left in it.
        if (VstTimeInfo* t = getTimeInfo(0xFFFF)) {
            vantor::transportFromTimeInfo(t, &_sync, &_barsWarned);
            // The derivation stands first in the condition because it must run in each block. With
            // the warned flag tested first, _sync would no longer be derived after the first
            // failure; the flag only limits the log to one line.
            if (!vantor::deriveTransportInfo(&_sync, frames, "SamplerVST", &_syncErrorText, _syncInvalidWarned,
                                             sampleRate) &&
                !_syncInvalidWarned) {
                KLOG_E(_syncErrorText);
                _syncInvalidWarned = true;
            }
        }
    }
    _midiOut.clear();
}

// The order matters: the engine must exist before it is configured, and the rate and block size
// must be settled before sendAudioConfig passes them on and audio starts.
void SamplerVST::resume() {
    _offline = getCurrentProcessLevel() == kVstProcessLevelOffline;
    KLOG_I_OBJ(this, " resume() procLevel:" << getCurrentProcessLevel() << " offline:" << (_offline ? 1 : 0));
    forceInit();
    KLOG_I_OBJ(this, " sr6:" << sampleRate);
    // A rate or block size the host set while suspended is newer than what a query might answer,
    // so it is kept and the query skipped.
    if (!_rateSetWhileSuspended) updateSampleRate();
    if (!_blockSizeSetWhileSuspended) updateBlockSize();
    KLOG_I_OBJ(this, " sr7:" << sampleRate);
    sendAudioConfig();
    _session.audioStart(_offline);
    wantEvents(1);
    _suspended = _rateSetWhileSuspended = _blockSizeSetWhileSuspended = false;
}

void SamplerVST::suspend() {
    KLOG_I_OBJ(this, " suspend()");
    KLOG_I_OBJ(this, " sr9:" << sampleRate);
    forceInit();
    // Clearing both flags lets the next run log its transport warnings again, once each.
    _barsWarned = false;
    _syncInvalidWarned = false;
    _session.audioStop();
    _suspended = true;
}

void SamplerVST::setSampleRate(float rate) {
    KLOG_I_OBJ(this, " srA:" << sampleRate);
    sampleRate = rate;
    KLOG_I_OBJ(this, " srB:" << sampleRate);
    // Tells resume() not to replace this rate with the host's answer. The engine is given the new
    // rate at once either way; setBlockSize works alike.
    if (_suspended) _rateSetWhileSuspended = true;
    sendAudioConfig();
}

void SamplerVST::setBlockSize(VstInt32 frames) {
    KLOG_I_OBJ(this, " srC:" << sampleRate);
    blockSize = frames;
    KLOG_I_OBJ(this, " srD:" << sampleRate);
    if (_suspended) _blockSizeSetWhileSuspended = true;
    sendAudioConfig();
}

// sampleRate changes only when the host's answer is in the table; otherwise the rate already held
// is returned.
double SamplerVST::updateSampleRate() {
    if (audioMaster && !_cakewalkRateWorkaround) {
        VstIntPtr answer = callHost(audioMasterGetSampleRate);
        // Clamped before narrowing, because a plain cast could wrap a nonsense answer into a
        // plausible one: 4295011396 would become 44100. Clamped, it is 2147483647 and fails the
        // range check.
        int32_t r = static_cast<int32_t>(std::clamp<VstIntPtr>(answer, INT32_MIN, INT32_MAX));
        if (r < 22050 || r > 192000) {
            KLOG_I_OBJ(this, " updateSampleRate BAD sampleRate from HOST! :" << r << " host probably using per 2.3");
        } else if (std::find(std::begin(kRateTable), std::end(kRateTable), r) != std::end(kRateTable)) {
            sampleRate = static_cast<float>(r);
        } else {
            KLOG_I_OBJ(this, " updateSampleRate VERY DOGGY sampleRate from HOST! :" << r
                                                                             << " host probably using per 2.3");
        }
    }
    return sampleRate;
}
