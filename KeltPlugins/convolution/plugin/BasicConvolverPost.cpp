/*
 * Drives a stereo convolution engine in two stages: initConvEngineFromHaf builds one from an audio
 * file and parks it as pending, then assignConvEngine puts it in use and ends the old one.
 * Convolve and Reset touch only the engine in use. The block size from dspInfoChanged goes into
 * each engine built, so it has to arrive first. Level settings travel as controller events.
 */
#include "plugin/BasicConvolverPost.h"

#include "PluginEvents.h"

#include <cstring>

namespace raro {

BasicConvolverPost::BasicConvolverPost(sdk::Host* host) : ConvolverPost(host) {
    std::memset(&_defaults, 0, sizeof _defaults);
}

BasicConvolverPost::~BasicConvolverPost() {
    vuroEndConvolver(_currentMaster);
    vuroEndConvolver(_pendingMaster);
}

bool BasicConvolverPost::init(const char* text, const char*) {
    if (text && *text) InitFromExtra(text);
    std::memset(&_defaults, 0, sizeof _defaults);
    // Read after InitFromExtra, so changes it makes to the levels reach the defaults.
    const float values[3] = {dryLevel, wetLevel, wetScale};
    for (int c = 0; c < 3; ++c) _defaults.events[c] = sdk::controllerEvent(c, values[c]);
    _defaults.numEvents = 3;
    return true;
}

void BasicConvolverPost::getDefaults(sdk::HDMIDIEvents* events) {
    if (events) std::memcpy(events, &_defaults, sizeof _defaults);
}

void BasicConvolverPost::ProcessMIDI(const sdk::HDMIDIEvents* events) {
    uint64_t n = events->numEvents;
    if (n > sdk::kMaxHDMIDIEvents) n = sdk::kMaxHDMIDIEvents;
    for (uint64_t i = 0; i < n; ++i) {
        const sdk::HDMIDIEvent& e = events->events[i];
        if (e.status != sdk::kControllerStatus) continue;
        takeLevel(e.data1, e.value);
    }
}

void BasicConvolverPost::dspInfoChanged(const sdk::DSPInfo& info) {
    // Non-positive values become 0; a plain cast would turn -1 into a huge unsigned number.
    _irRate = info.sampleRateInt > 0 ? static_cast<unsigned long>(info.sampleRateInt) : 0;
    _maxFrames = info.blockSize > 0 ? static_cast<unsigned long>(info.blockSize) : 0;
}

bool BasicConvolverPost::initConvEngineFromHaf(const sdk::HostAudioFile* file) {
    vuroEndConvolver(_pendingMaster);
    // Cleared at once so that a failed load cannot leave a dangling pointer for the destructor or
    // assignConvEngine.
    _pendingMaster = nullptr;
    if (!fileUsable(file)) return false;
    const float* left = file->channels[0];
    const float* right = file->numChannels >= 2 ? file->channels[1] : file->channels[0];
    ConvolverMaster* master = nullptr;
    if (vuroInitConvolverStereo(left, right, responseFrames(file), _maxFrames, &master) != 0)
        return false;
    _pendingMaster = master;
    return true;
}

void BasicConvolverPost::assignConvEngine() {
    ConvolverMaster* old = _currentMaster;
    // With nothing pending this leaves no engine in use, and Convolve then returns false.
    _currentMaster = _pendingMaster;
    _pendingMaster = nullptr;
    vuroEndConvolver(old);
}

bool BasicConvolverPost::Convolve(const float* const* in, int frames, float* wetLeft, float* wetRight) {
    // The wet buffers stay unwritten in this case.
    if (!_currentMaster) return false;
    vuroCalculateCurrentOutputStereo(wetLeft, wetRight, in[0], in[1], static_cast<unsigned long>(frames),
                                     _currentMaster);
    return true;
}

void BasicConvolverPost::Reset() {
    if (_currentMaster) vuroResetConvolver(_currentMaster);
}

}  // namespace raro
