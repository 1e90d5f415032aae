/*
 * Builds a strip with play, stop, load and rewind buttons, a position slider and a file label, and
 * turns their events into engine opcodes. The engine does the playing; this class keeps the chosen
 * path, a playing flag and the enabled state of the controls. Loading and reloading both end in
 * showLoaded, which puts the strip into its stopped state at the start of the file.
 */
#include "MIDIFilePlayerGUI.h"

#include "EngineOpcodes.h"
#include "FileChoosers.h"
#include "HostOpcodeEntry.h"
#include "MIDIFileLoad.h"
#include "StripButton.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeSlider.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"

namespace vantor {

using namespace VNG;
using samplerapp::hostOpcode;

MIDIFilePlayerGUI::MIDIFilePlayerGUI(Window* window, Point const& origin, std::string const& dataFolder)
    : _window(window) {
    _panel = new Panel(window, window->getControlForEmbedding(), origin, Size{465, 40}, 0, "panelname");
    _play = stripButton(window, _panel, 10, kPlay, dataFolder, "media-playback-start22.png");
    _stop = stripButton(window, _panel, 40, kStop, dataFolder, "media-playback-stop22.png");
    _load = stripButton(window, _panel, 70, kLoad, dataFolder, "media-eject22.png");
    _rewind = stripButton(window, _panel, 100, kRewind, dataFolder, "media-skip-backward22.png");
    _slider = new NativeSlider(window, _panel->getControlHandle(), Point{129, 8}, Size{150, 24}, 0, 100, 0, "Slider",
                               kSlider);
    _label = new NativeStaticText(window, _panel->getControlHandle(), Point{284, 10}, Size{175, 20}, "Empty", "Label",
                                  kNoId);
    // Nothing is loaded yet, so just the load button can be used until showLoaded enables the
    // others.
    _play->enable(false);
    _stop->enable(false);
    _rewind->enable(false);
    _slider->enable(false);
    for (NativeButtonBitmap* b : {_play, _stop, _load, _rewind}) b->addButtonListener(this);
    // The id is kept so that showLoaded can move the slider without calling this object back.
    _sliderListenerId = _slider->addSliderListener(this);
}

MIDIFilePlayerGUI::~MIDIFilePlayerGUI() = default;

NativeButtonBitmap* MIDIFilePlayerGUI::button(unsigned id) const {
    switch (id) {
        case kPlay: return _play;
        case kStop: return _stop;
        case kLoad: return _load;
        case kRewind: return _rewind;
        default: return nullptr;
    }
}

void MIDIFilePlayerGUI::buttonClicked(unsigned id) {
    switch (id) {
        case kPlay: play(); break;
        case kStop: stop(); break;
        case kLoad: load(); break;
        case kRewind: hostOpcode(QE_ENGINE_MIDI_SEEK, nullptr, nullptr, 0); break;
        default: break;
    }
}

// The slider's value goes to the engine unscaled, in the slider's own 0 to 100 range.
void MIDIFilePlayerGUI::sliderValueChanged(unsigned, unsigned value) {
    hostOpcode(QE_ENGINE_MIDI_SEEK, nullptr, nullptr, static_cast<long>(value));
}

// Play and stop swap which of their two buttons is enabled, so a loaded file offers one of them at
// a time.
void MIDIFilePlayerGUI::play() {
    hostOpcode(QE_ENGINE_MIDI_PLAY);
    _play->enable(false);
    _stop->enable(true);
    _playing = true;
}

void MIDIFilePlayerGUI::stop() {
    hostOpcode(QE_ENGINE_MIDI_STOP);
    _play->enable(true);
    _stop->enable(false);
    _playing = false;
}

void MIDIFilePlayerGUI::seek() { hostOpcode(QE_ENGINE_MIDI_SEEK, nullptr, nullptr, 0); }

// Call this after the engine has taken the file in _midiFilePath, since the label is made from
// that path.
void MIDIFilePlayerGUI::showLoaded() {
    _play->enable(true);
    _rewind->enable(true);
    _slider->enable(true);
    // Passing our own listener id: moving the slider home sends no seek.
    _slider->setValue(0, _sliderListenerId);
    _stop->enable(false);
    _playing = false;
    _label->setLabel(displayName(_midiFilePath));
}

void MIDIFilePlayerGUI::load() {
    const std::string path = selectMIDIFile(_window ? _window->getHandle() : nullptr);
    if (path.empty()) return;
    // Stored before the load is tried, so a later reload retries this file.
    _midiFilePath = path;
    // After a failure the controls stay as they were; loadMIDIFile has already told the user.
    if (samplerapp::loadMIDIFile(_midiFilePath)) showLoaded();
}

// Calls the opcode directly and not through loadMIDIFile, so a failed reload opens no message
// window. Without a chosen path it does nothing.
void MIDIFilePlayerGUI::reload() {
    if (_midiFilePath.empty()) return;
    if (hostOpcode(QE_ENGINE_MIDI_LOAD, const_cast<char*>(_midiFilePath.c_str())) == 0) showLoaded();
}

}  // namespace vantor
