/*
 * Turns three buttons and a label into a small state machine over the host core's recorder. A
 * click arrives in buttonClicked and goes to load, record or stop; load only stores a path, and
 * the host core first hears of it in record. The enabled buttons enforce that order, since the
 * methods do not check the state themselves.
 */
#include "AudioFileRecorderGUI.h"

#include "EngineOpcodes.h"
#include "FileChoosers.h"
#include "HostOpcodeEntry.h"
#include "StripButton.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"
#include "VTC/ConsoleLoggerMacro.h"

namespace vantor {

using namespace VNG;
using samplerapp::hostOpcode;

namespace {

constexpr long kAiff = 1;
constexpr long kBits = 16;

}  // namespace

AudioFileRecorderGUI::AudioFileRecorderGUI(Window* window, Point const& origin, std::string const& dataFolder)
    : _window(window) {
    _panel = new Panel(window, window->getControlForEmbedding(), origin, Size{290, 40}, 0, "panelname");
    _record = stripButton(window, _panel, 10, kRecord, dataFolder, "media-record22.png");
    _stop = stripButton(window, _panel, 40, kStop, dataFolder, "media-playback-stop22.png");
    _load = stripButton(window, _panel, 70, kLoad, dataFolder, "media-eject22.png");
    _label = new NativeStaticText(window, _panel->getControlHandle(), Point{105, 10}, Size{175, 20}, "Empty", "Label",
                                  kNoId);
    _record->enable(false);
    _stop->enable(false);
    for (NativeButtonBitmap* b : {_record, _stop, _load}) b->addButtonListener(this);
}

// Because stop() also updates the buttons and the label, the window's controls must still exist
// when a recording strip is destroyed.
AudioFileRecorderGUI::~AudioFileRecorderGUI() {
    if (_recording) stop();
}

NativeButtonBitmap* AudioFileRecorderGUI::button(unsigned id) const {
    switch (id) {
        case kRecord: return _record;
        case kStop: return _stop;
        case kLoad: return _load;
        default: return nullptr;
    }
}

void AudioFileRecorderGUI::buttonClicked(unsigned id) {
    switch (id) {
        case kRecord: record(); break;
        case kStop: stop(); break;
        case kLoad: load(); break;
        default: break;
    }
}

// Sets the file, then starts. The strip changes only after both calls answer 0, so on a refusal
// the buttons and the path stay as they were and the user can press record again.
void AudioFileRecorderGUI::record() {
    const int32_t opened =
        hostOpcode(QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(_outputFilePath.c_str()), nullptr, kAiff, kBits);
    if (opened != 0) {
        // Showing a recording that writes nothing would lose the take silently.
        KLOG_E("Recording file " << _outputFilePath << " could not be set (" << opened << ")");
        return;
    }
    const int32_t started = hostOpcode(QE_ENGINE_RECORDING_START);
    if (started != 0) {
        KLOG_E("Recording into " << _outputFilePath << " did not start (" << started << ")");
        return;
    }
    _record->enable(false);
    _stop->enable(true);
    _load->enable(false);
    _recording = true;
}

// The record button stays disabled from record(), so another take needs a new file from load().
void AudioFileRecorderGUI::stop() {
    hostOpcode(QE_ENGINE_RECORDING_STOP);
    _outputFilePath.clear();
    _stop->enable(false);
    _load->enable(true);
    _recording = false;
    _label->setLabel("Empty");
}

void AudioFileRecorderGUI::load() {
    const std::string path = selectAudioFile(_window ? _window->getHandle() : nullptr);
    // Cancelling keeps a file chosen earlier, with its label and enabled record button.
    if (path.empty()) return;
    _record->enable(true);
    _stop->enable(false);
    _recording = false;
    _outputFilePath = path;
    // "/tmp/take.1.aiff" shows as "take.1".
    _label->setLabel(displayName(path));
}

}  // namespace vantor
