/*
 * Adds further opcodes to the base dispatcher and wraps the requests a plug-in can make of its
 * host. Opcodes not handled here go on to AudioEffect::dispatcher. Host requests use callHost, so
 * without a callback they give zero, false or null, and the two update methods keep their stored
 * values. The arrangement helpers manage variable-sized heap blocks through a caller's pointer,
 * which must be null or hold a block from the C allocator before the first call, because they free
 * what it points to.
 */
#include "platform/vst2/AudioEffectX.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/vst2/AEffEditor.h"

namespace {

// Arrangements larger than this are refused (far beyond any speaker set).
constexpr VstInt32 kMaxArrangementChannels = 1024;

// Reserves room for at least eight speakers: 2 channels give 8 entries, 12 give 12.
size_t arrangementBytes(VstInt32 channels) {
    size_t speakers = channels > 8 ? static_cast<size_t>(channels) : 8;
    // Counts the bytes before the array and then the entries; sizeof the struct would count its
    // declared array as well.
    return offsetof(VstSpeakerArrangement, speakers) + speakers * sizeof(VstSpeakerProperties);
}

}  // namespace

AudioEffectX::AudioEffectX(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : AudioEffect(master, programs, params) {}

AudioEffectX::~AudioEffectX() = default;

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effProcessEvents:
            if (!ptr) return 0;
            return processEvents(static_cast<VstEvents*>(ptr));
        case effGetProgramNameIndexed:
            if (!text) return 0;
            // The category travels in value and the program number in index, so they are passed in
            // that order.
            return getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
        case effGetInputProperties:
            if (!ptr) return 0;
            return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetOutputProperties:
            if (!ptr) return 0;
            return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effSetSpeakerArrangement:
            // The input arrangement's address travels as an integer in value. Neither pointer is
            // tested here, so an override has to expect null.
            return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                         static_cast<VstSpeakerArrangement*>(ptr))
                       ? 1
                       : 0;
        case effGetSpeakerArrangement:
            // Both are places to store a pointer, so both must be present.
            if (!value || !ptr) return 0;
            return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                         static_cast<VstSpeakerArrangement**>(ptr))
                       ? 1
                       : 0;
        case effGetEffectName:
            if (!text) return 0;
            return getEffectName(text) ? 1 : 0;
        case effGetVendorString:
            if (!text) return 0;
            return getVendorString(text) ? 1 : 0;
        case effGetProductString:
            if (!text) return 0;
            return getProductString(text) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effVendorSpecific:
            return vendorSpecific(index, value, ptr, opt);
        case effCanDo:
            if (!text) return 0;
            return canDo(text);
        case effKeysRequired:
            return keysRequired() ? 1 : 0;
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
        case effEditKeyUp: {
            if (!editor) return 0;
            // The character comes in index, the virtual key in value and the modifier bits as a
            // float: 2.0 becomes 2.
            VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
            bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
            return used ? 1 : 0;
        }
        case effSetEditKnobMode:
            return editor && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
        default:
            // Keeps the base opcodes working; an override in a derived class needs the same
            // fallback to this method.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstInt32 AudioEffectX::getPlugCategory() {
    // Read from the flags at each call, so the synth flag must be set before the host asks.
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

void AudioEffectX::wantEvents(VstInt32 filter) {
    callHost(audioMasterWantMidi, 0, filter);
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    // The host returns an address as an integer. It is null when there is no time information, so
    // callers must test it.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    // Just an answer of exactly 1 counts as success, while the other yes-or-no requests here
    // accept any nonzero value.
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::updateDisplay() {
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::ioChanged() {
    return callHost(audioMasterIOChanged) != 0;
}

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    // Width travels in index and height in value.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

VstInt32 AudioEffectX::canHostDo(char* text) {
    // Passed on as a number because the host can answer yes, no or don't know; a missing callback
    // looks like don't know, 0.
    return static_cast<VstInt32>(callHost(audioMasterCanDo, 0, 0, text));
}

bool AudioEffectX::getHostVendorString(char* text) {
    return callHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text) {
    return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion() {
    return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion));
}

double AudioEffectX::updateSampleRate() {
    VstIntPtr rate = callHost(audioMasterGetSampleRate);
    // The answer is a whole number, so a fractional rate loses its fraction. Zero or less keeps
    // the stored rate. The field is set directly, without calling setSampleRate.
    if (rate > 0) sampleRate = static_cast<float>(rate);
    return sampleRate;
}

VstInt32 AudioEffectX::updateBlockSize() {
    VstIntPtr frames = callHost(audioMasterGetBlockSize);
    // The range is tested before narrowing: 4294967808 would otherwise turn into 512.
    if (frames > 0 && frames <= INT32_MAX) blockSize = static_cast<VstInt32>(frames);
    return blockSize;
}

bool AudioEffectX::allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 channels) {
    if (!arrangement) return false;
    // The old block goes first, so a refused size or failed allocation leaves the caller with
    // null, not the earlier arrangement.
    deallocateArrangement(arrangement);
    if (channels < 0 || channels > kMaxArrangementChannels) return false;
    // Zeroed memory leaves the type and every speaker entry at zero until the caller fills them.
    auto* made = static_cast<VstSpeakerArrangement*>(std::calloc(1, arrangementBytes(channels)));
    if (!made) return false;
    made->numChannels = channels;
    *arrangement = made;
    return true;
}

bool AudioEffectX::deallocateArrangement(VstSpeakerArrangement** arrangement) {
    if (!arrangement) return false;
    // Freeing null does nothing, and the pointer is cleared afterwards, so a repeated call is
    // harmless.
    std::free(*arrangement);
    *arrangement = nullptr;
    return true;
}

bool AudioEffectX::matchArrangement(VstSpeakerArrangement** to, const VstSpeakerArrangement* from) {
    if (!to || !from) return false;
    // Needed before allocating: when both are the same block, allocateArrangement would free the
    // source before it is copied.
    if (*to == from) return true;
    // A channel count below 0 or above 1024 fails here and leaves the target null.
    if (!allocateArrangement(to, from->numChannels)) return false;
    (*to)->type = from->type;
    // Copies just the channels in use: with 2 channels, the other 6 reserved entries stay zero.
    std::memcpy((*to)->speakers, from->speakers, static_cast<size_t>(from->numChannels) * sizeof(VstSpeakerProperties));
    return true;
}
