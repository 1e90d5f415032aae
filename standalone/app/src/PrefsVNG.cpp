/*
 * Shows a modal preferences dialog for MIDI inputs, audio device, stereo pair, sample rate and
 * buffer size. Each list is filled from the engine by opcode, and each change is sent to the
 * engine at once. Vectors kept in step with the lists turn a selected row back into a device id,
 * rate or size. Choosing another audio device refills the three choices below it. Audio that was
 * running is stopped while the dialog object lives and started again by its destructor.
 */
#include "PrefsVNG.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "DialogWindows.h"
#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeChoice.h"
#include "VNG/NativeListControl.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"
#include "VTC/PlatformMessages.h"

namespace vantor::samplerapp {

using namespace VNG;

namespace {

// The host APIs of this platform that the device choice shows: ALSA and JACK.
constexpr int32_t kApiALSA = 11;
constexpr int32_t kApiJACK = 12;
constexpr long kMIDIInputs = 0;

bool shownApi(int32_t apiCode) { return apiCode == kApiALSA || apiCode == kApiJACK; }

// A name field of a host record, up to its first NUL or its end.
template <size_t N>
std::string fieldText(char const (&field)[N]) {
    // The name may fill the whole array without a NUL, so the length is bounded by N.
    return std::string(field, strnlen(field, N));
}

}  // namespace

PrefsVNG::PrefsVNG() {
    // Starts at 0, so audio counts as stopped if the engine writes no answer.
    uint8_t playing = 0;
    hostOpcode(QE_ENGINE_AUDIO_ISPLAYING, &playing);
    _audioWasRunning = playing != 0;
    if (_audioWasRunning) hostOpcode(QE_ENGINE_AUDIO_STOP);

    _window = new Window(Point{370, 373}, Size{411, 345}, kWindowNormal, 0, "Preferences", "SAPREFS");
    // Without a native window the controls are collected in _headlessControls and the destructor
    // deletes them. Otherwise they go with the window, and deleting them here too would free them
    // twice.
    const bool headless = _window->getHandle() == nullptr;
    _panel = new Panel(_window, nullptr, Point{0, 0}, Size{411, 345}, 0, "SAPREFSPANEL");
    void* view = _panel->getControlHandle();
    if (headless) _headlessControls.push_back(_panel);
    auto keep = [&](NativeControl* c) {
        if (headless) _headlessControls.push_back(c);
        return c;
    };

    keep(new NativeStaticText(_window, view, Point{20, 37}, Size{114, 16}, "MIDI Devices", "", kNoId));
    _midiList = new NativeListControl(_window, view, Point{142, 34}, Size{231, 100}, kListCheckboxes, "MIDI Devices",
                                      kMIDIDevices);
    keep(_midiList);
    // Filled before the dialog listens: filling tells nobody.
    fillMIDIDevices();
    _midiList->addListControlCheckboxListener(this);

    // Each choice is listened to before it is filled, so the fills that
    // select through the dialog's handlers reach them.
    _audioDevice = addChoice(144, "Audio Device", "Audio Device", kAudioDevice);
    _audioDeviceListener = _audioDevice->addChoiceListener(this);
    // Must come before fillStereoPairs, which looks up the selected device in the vectors filled
    // here.
    fillAudioDevices();
    _stereoPair = addChoice(184, "Stereo Pair", "Stereo Pair", kStereoPair);
    _stereoPairListener = _stereoPair->addChoiceListener(this);
    fillStereoPairs(true);
    _sampleRate = addChoice(224, "Sample Rate", "Sample Rate", kSampleRate);
    _sampleRateListener = _sampleRate->addChoiceListener(this);
    // Selecting a rate runs setSampleRate while _bufferSize is not yet created. That works because
    // the handler takes the buffer size from the engine and not from the choice.
    fillSampleRates();
    _bufferSize = addChoice(264, "Buffer Size", "Buffer Size", kBufferSize);
    _bufferSizeListener = _bufferSize->addChoiceListener(this);
    fillBufferSizes();

    auto* ok = new NativeButton(_window, view, Point{314, 316}, Size{69, 20}, "OK", false, "SAPREFSOK", kOK);
    auto* cancel =
        new NativeButton(_window, view, Point{225, 316}, Size{69, 20}, "Cancel", false, "SAPREFSCANCEL", kCancel);
    keep(ok);
    keep(cancel);
    ok->addButtonListener(this);
    cancel->addButtonListener(this);
    _window->addWindowListener(this);
    // Escape takes the same way as the Cancel button.
    makeDialog(_window, this, kCancel);
    _window->centre();
}

PrefsVNG::~PrefsVNG() {
    // A dialog whose modal loop never ran still has its window.
    if (_window) _window->close();
    // Empty unless the dialog was headless.
    for (NativeControl* c : _headlessControls) delete c;
    // Comes last, so audio restarts with the settings made in the dialog and only if the
    // constructor stopped it.
    if (_audioWasRunning) hostOpcode(QE_ENGINE_AUDIO_START);
}

// Makes one labelled row at height y. The choice starts empty; the caller adds the listener and
// then fills it. The label sits 3 lower than the choice to line up with its text.
NativeChoice* PrefsVNG::addChoice(float y, char const* label, char const* title, unsigned id) {
    void* view = _panel->getControlHandle();
    auto* text = new NativeStaticText(_window, view, Point{20, y + 3}, Size{114, 16}, label, "", kNoId);
    auto* choice = new NativeChoice(_window, view, Point{142, y}, Size{231, 22}, title, {}, "", id, kSizeRegular);
    _panel->addControl(choice);
    if (_window->getHandle() == nullptr) {
        _headlessControls.push_back(text);
        _headlessControls.push_back(choice);
    }
    return choice;
}

// Works once: the window is gone afterwards, so a second call returns 0. Clearing the pointer also
// keeps the destructor from closing the window again.
unsigned PrefsVNG::showModal() {
    if (!_window) return 0;
    const unsigned code = _window->showModal();
    _window = nullptr;  // closed and deleted with its controls
    return code;
}

NativeChoice* PrefsVNG::choice(unsigned id) const {
    switch (id) {
        case kAudioDevice: return _audioDevice;
        case kStereoPair: return _stereoPair;
        case kSampleRate: return _sampleRate;
        case kBufferSize: return _bufferSize;
        default: return nullptr;
    }
}

// These ids let a caller set a choice without this dialog hearing of it; 0 is returned for an
// unknown control.
unsigned PrefsVNG::choiceListenerId(unsigned id) const {
    switch (id) {
        case kAudioDevice: return _audioDeviceListener;
        case kStereoPair: return _stereoPairListener;
        case kSampleRate: return _sampleRateListener;
        case kBufferSize: return _bufferSizeListener;
        default: return 0;
    }
}

// OK and Cancel both just end the modal loop with their id. Changes were already sent when they
// were made, so Cancel does not take them back.
void PrefsVNG::buttonClicked(unsigned id) {
    if (_window) _window->endModal(id);
}

// Closing the window by its frame ends the loop with the result of Cancel.
bool PrefsVNG::windowCanClose(unsigned) {
    buttonClicked(kCancel);
    return true;
}

void PrefsVNG::choiceValueChanged(unsigned id, unsigned, std::string const&) {
    switch (id) {
        case kAudioDevice: setAudioDevice(); break;
        case kStereoPair: setStereoPair(); break;
        case kSampleRate: setSampleRate(); break;
        case kBufferSize: setBufferSize(); break;
        default: break;
    }
}

void PrefsVNG::listControlCheckboxValueChanged(unsigned, unsigned row, bool checked) {
    // Rows and _midiDeviceIds are filled together, so the row is the index of the id; a row beyond
    // them is ignored.
    if (row >= _midiDeviceIds.size()) return;
    const int32_t answer =
        hostOpcode(QE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, _midiDeviceIds[row], checked ? 1 : -1);
    // The row keeps the state the user gave it.
    if (answer == 9) popupModalMessageWindow(nullptr, "KELT Standalone", "This MIDI device is currently unavailable");
}

// Asks twice: first without a buffer for the number of devices, then for the records themselves.
// If either call fails, the list stays empty.
void PrefsVNG::fillMIDIDevices() {
    uint32_t count = 0;
    if (hostOpcode(QE_ENGINE_MIDIDEVICE_LIST, nullptr, &count, 0, kMIDIInputs) != 0 || count == 0) return;
    QEIdList used;
    hostOpcode(QE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, kMIDIInputs);
    std::vector<QEMIDIDeviceInfo> devices(count);
    std::memset(devices.data(), 0, devices.size() * sizeof(QEMIDIDeviceInfo));
    uint32_t listed = 0;
    if (hostOpcode(QE_ENGINE_MIDIDEVICE_LIST, devices.data(), &listed, count, kMIDIInputs) != 0) return;
    // The number may change between the two calls; the smaller one keeps the loop inside the
    // buffer and off records that were not written.
    for (uint32_t i = 0; i < std::min(listed, count); ++i) {
        const QEMIDIDeviceInfo& d = devices[i];
        const bool inUse = std::find(used.begin(), used.end(), static_cast<long>(d.id)) != used.end();
        _midiList->addItemCheckbox(fieldText(d.name), inUse);
        // Added right after its row, which keeps row numbers and ids in step.
        _midiDeviceIds.push_back(d.id);
    }
}

// Fills the choice and two vectors in the same order, so one index finds the name, the id and the
// pair count.
void PrefsVNG::fillAudioDevices() {
    _audioDeviceIds.clear();
    _stereoPairCounts.clear();
    uint32_t count = 0;
    if (hostOpcode(QE_ENGINE_AUDIODEVICE_LIST, nullptr, &count) != 0 || count == 0) return;
    // If the engine reports no current device, or a hidden one, the first shown device is
    // selected.
    int32_t current = -1;
    hostOpcode(QE_ENGINE_AUDIODEVICE_GET, &current);
    std::vector<QEAudioDeviceInfo> devices(count);
    std::memset(devices.data(), 0, devices.size() * sizeof(QEAudioDeviceInfo));
    uint32_t listed = 0;
    if (hostOpcode(QE_ENGINE_AUDIODEVICE_LIST, devices.data(), &listed, count) != 0) return;
    unsigned selection = 0;
    for (uint32_t i = 0; i < std::min(listed, count); ++i) {
        const QEAudioDeviceInfo& d = devices[i];
        if (!shownApi(d.apiCode)) continue;
        // The position among the shown devices, not i. With a hidden device first and two shown
        // after it, the last one has i = 2 but selection 1.
        if (d.id == current) selection = static_cast<unsigned>(_audioDeviceIds.size());
        _audioDeviceIds.push_back(d.id);
        // An odd last output is dropped: 5 outputs give 2 pairs. A negative count gives none.
        _stereoPairCounts.push_back(std::max(d.maxOutputs, 0) / 2);
        _audioDevice->appendChoice(fieldText(d.name));
    }
    // Our own listener id: showing the current device sends nothing.
    if (!_audioDeviceIds.empty()) _audioDevice->setValue(selection, _audioDeviceListener);
}

// Rebuilds the pairs of the selected device. With opening set it also shows the pair the engine
// uses now; after a device change it stops once the list is built.
void PrefsVNG::fillStereoPairs(bool opening) {
    _stereoPair->removeAllChoices();
    const int device = _audioDevice->getValue();
    if (device < 0 || static_cast<size_t>(device) >= _stereoPairCounts.size()) return;
    const int pairs = _stereoPairCounts[static_cast<size_t>(device)];
    // Two pairs give "1-2" and "3-4". The index k is also the pair number that setStereoPair
    // sends.
    for (int k = 0; k < pairs; ++k)
        _stereoPair->appendChoice(std::to_string(2 * k + 1) + "-" + std::to_string(2 * k + 2));
    if (!opening || pairs == 0) return;
    // Looking must not move the output: show the device's own pair.
    int32_t current = 0;
    // A failed query or a pair this device does not have falls back to the first pair.
    if (hostOpcode(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &current) != 0 || current < 0 || current >= pairs)
        current = 0;
    _stereoPair->setValue(static_cast<unsigned>(current), _stereoPairListener);
}

// Lists the rates of the engine's current device, so a new device must be set before this runs.
// When the current rate is not in the list, the first one is selected.
void PrefsVNG::fillSampleRates() {
    _sampleRates.clear();
    _sampleRate->removeAllChoices();
    int32_t count = 0;
    if (hostOpcode(QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, &count) != 0 || count <= 0) return;
    int32_t rate = 0, size = 0;
    hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size);
    std::vector<int32_t> rates(static_cast<size_t>(count), 0);
    int32_t listed = 0;
    if (hostOpcode(QE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, rates.data(), &listed, count) != 0) return;
    unsigned selection = 0;
    for (int32_t i = 0; i < std::min(listed, count); ++i) {
        if (rates[i] == rate) selection = static_cast<unsigned>(_sampleRates.size());
        // Has to be filled before the selection below, because setSampleRate looks the rate up
        // here.
        _sampleRates.push_back(rates[i]);
        _sampleRate->appendChoice(std::to_string(rates[i]) + " Hz");
    }
    // Through our own handler: the current settings are sent again.
    if (!_sampleRates.empty()) _sampleRate->setValue(selection, kNoId);
}

void PrefsVNG::fillBufferSizes() {
    _bufferSizes.clear();
    int32_t count = 0;
    // A failed or empty count does not return early: listed stays 0, the old entries are still
    // removed and nothing is added.
    const bool counted = hostOpcode(QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, nullptr, &count) == 0 && count > 0;
    int32_t rate = 0, size = 0;
    std::vector<int32_t> sizes;
    int32_t listed = 0;
    if (counted) {
        hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size);
        sizes.assign(static_cast<size_t>(count), 0);
        // Whatever a failed call wrote is ignored, so no entry is made from it.
        if (hostOpcode(QE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, sizes.data(), &listed, count) != 0) listed = 0;
    }
    // The choice keeps no entry without its size.
    _bufferSize->removeAllChoices();
    unsigned selection = 0;
    for (int32_t i = 0; i < std::min(listed, count); ++i) {
        if (sizes[i] == size) selection = static_cast<unsigned>(_bufferSizes.size());
        _bufferSizes.push_back(sizes[i]);
        _bufferSize->appendChoice(std::to_string(sizes[i]));
    }
    // With kNoId our own listener is not left out: setBufferSize runs and sends the selected size
    // with the engine's current rate.
    if (!_bufferSizes.empty()) _bufferSize->setValue(selection, kNoId);
}

void PrefsVNG::setAudioDevice() {
    const int index = _audioDevice->getValue();
    if (index < 0 || static_cast<size_t>(index) >= _audioDeviceIds.size()) return;
    // Must come before the fills, as the engine answers them for the device that is set. The rate
    // and size fills then send their selection through their own handlers.
    hostOpcode(QE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, _audioDeviceIds[static_cast<size_t>(index)]);
    fillStereoPairs(false);
    fillSampleRates();
    fillBufferSizes();
}

void PrefsVNG::setStereoPair() {
    const int index = _stereoPair->getValue();
    if (index < 0) return;
    // The index needs no lookup: 0 is the pair shown as "1-2".
    hostOpcode(QE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, index);
}

void PrefsVNG::setSampleRate() {
    const int index = _sampleRate->getValue();
    if (index < 0 || static_cast<size_t>(index) >= _sampleRates.size()) return;
    int32_t rate = 0, size = 0;
    // The settings opcode takes rate and size together, so the size in use is read first and sent
    // back unchanged. Going from 44100 with 512 to 48000 sends 48000 and 512.
    hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size);
    hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, _sampleRates[static_cast<size_t>(index)], size);
}

void PrefsVNG::setBufferSize() {
    const int index = _bufferSize->getValue();
    if (index < 0 || static_cast<size_t>(index) >= _bufferSizes.size()) return;
    int32_t rate = 0, size = 0;
    // The mirror of setSampleRate: here the rate is read and kept, and the size is replaced.
    hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &size);
    hostOpcode(QE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, _bufferSizes[static_cast<size_t>(index)]);
}

}  // namespace vantor::samplerapp
