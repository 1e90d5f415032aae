/*
 * Renders a MIDI file into an audio file in a modal dialog. The user chooses both files, then
 * render() puts the engine into offline mode, starts recording, playing and audio, and adds a GLib
 * timer. Each timer tick reads the play position, moves the progress window and, some ticks after
 * the end, calls finishRender. The same function ends a render when the dialog is closed or
 * destroyed. The constructor stops running audio and the destructor starts it again.
 */
#include "RenderOfflineVNG.h"

#include <glib.h>

#include "DialogWindows.h"
#include "EngineOpcodes.h"
#include "FileChoosers.h"
#include "HostOpcodeEntry.h"
#include "MIDIFileLoad.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/PxProgressDialog.h"
#include "VNG/Window.h"
#include "VTC/ConsoleLoggerMacro.h"
#include "VTC/PlatformMessages.h"

namespace vantor::samplerapp {

using namespace VNG;

namespace {

constexpr long kAiff = 1;
constexpr long kBits = 16;
constexpr char const* kNoSelection = "No Selection";

}  // namespace

RenderOfflineVNG::RenderOfflineVNG() {
    uint8_t playing = 0;
    hostOpcode(QE_ENGINE_AUDIO_ISPLAYING, &playing);
    _audioWasRunning = playing != 0;
    // Needed for rendering at all: the engine refuses offline mode while audio plays.
    if (_audioWasRunning) hostOpcode(QE_ENGINE_AUDIO_STOP);

    _window = new Window(Point{559, 138}, Size{382, 180}, kWindowNormal, 0, "Render Offline", "SARO");
    // Headless controls have no native window to delete them, so they are collected for the
    // destructor.
    const bool headless = _window->getHandle() == nullptr;
    auto* panel = new Panel(_window, nullptr, Point{0, 0}, Size{382, 180}, 0, "SAROPANEL");
    if (headless) _headlessControls.push_back(panel);
    void* view = _window->getControlForEmbedding();
    auto text = [&](float x, float y, float width, char const* label) {
        auto* t = new NativeStaticText(_window, view, Point{x, y}, Size{width, 13}, label, "", kNoId);
        if (headless) _headlessControls.push_back(t);
        return t;
    };
    auto button = [&](float x, float y, float width, char const* label, char const* name, unsigned id) {
        auto* b = new NativeButton(_window, view, Point{x, y}, Size{width, 20}, label, false, name, id);
        if (headless) _headlessControls.push_back(b);
        b->addButtonListener(this);
        return b;
    };
    text(20, 60, 61, "MIDI File");
    _midiFileLabel = text(92, 60, 220, kNoSelection);
    button(323, 56, 39, "...", "SAROMIDI", kMIDIFile);
    text(20, 103, 61, "Audio File");
    _audioFileLabel = text(92, 103, 220, kNoSelection);
    button(323, 99, 39, "...", "SAROAUDIO", kAudioFile);
    button(292, 140, 69, "Close", "SAROCLOSE", kClose);
    _renderButton = button(212, 140, 69, "Render", "SARORENDER", kRender);
    // Stays off until enableRenderWhenReady finds both files chosen.
    _renderButton->enable(false);
    _window->addWindowListener(this);
    makeDialog(_window, this, kClose);
    _window->centre();
}

RenderOfflineVNG::~RenderOfflineVNG() {
    // Comes first: it removes the timer, which holds a pointer to this object, while the labels it
    // resets still exist.
    if (isRendering()) finishRender();
    // A dialog whose modal loop never ran still has its window.
    if (_window) _window->close();
    _window = nullptr;
    for (NativeControl* c : _headlessControls) delete c;
    if (_audioWasRunning) hostOpcode(QE_ENGINE_AUDIO_START);
}

unsigned RenderOfflineVNG::showModal() {
    if (!_window) return 0;
    const unsigned code = _window->showModal();
    // finishRender tests this pointer before it touches the labels, which are gone now.
    _window = nullptr;  // closed and deleted with its controls
    return code;
}

void RenderOfflineVNG::buttonClicked(unsigned id) {
    switch (id) {
        case kRender: render(); break;
        case kClose:
            // The render timer needs the dialog: a running render ends here.
            if (isRendering()) finishRender();
            if (_window) _window->endModal(kClose);
            break;
        case kAudioFile: selectAudioFile(); break;
        case kMIDIFile: selectMIDIFile(); break;
        default: break;
    }
}

bool RenderOfflineVNG::windowCanClose(unsigned) {
    buttonClicked(kClose);
    return true;
}

// Called after either choice, so the files can be chosen in any order.
void RenderOfflineVNG::enableRenderWhenReady() {
    if (_midiFileChosen && _audioFileChosen) _renderButton->enable(true);
}

void RenderOfflineVNG::selectMIDIFile() {
    const std::string path = vantor::selectMIDIFile(_window ? _window->getHandle() : nullptr);
    if (path.empty()) return;
    // The file stays in the host core's player; its path is not kept here.
    if (!loadMIDIFile(path)) return;
    _midiFileLabel->setLabel(displayName(path));
    _midiFileChosen = true;
    enableRenderWhenReady();
}

void RenderOfflineVNG::selectAudioFile() {
    const std::string path = vantor::selectAudioFile(_window ? _window->getHandle() : nullptr);
    if (path.empty()) return;
    // Only kept for now; the engine gets the path when the render starts.
    _audioFilePath = path;
    _audioFileLabel->setLabel(displayName(path));
    _audioFileChosen = true;
    enableRenderWhenReady();
}

// Undoes the one step already taken, offline mode, before the modal message opens, and enables
// Render again so the user can retry.
void RenderOfflineVNG::renderFailed(int32_t answer, char const* step) {
    hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0);
    KLOG_E("Render Offline: " << step << " " << _audioFilePath << " failed (" << answer << ")");
    const std::string reason = answer == 11 ? "recording is not available (libsndfile is missing)"
                                            : "the file could not be opened for writing";
    popupModalMessageWindow(nullptr, "Render Offline",
                            "Nothing was rendered into " + _audioFilePath + ": " + reason + ".");
    _renderButton->enable(true);
}

void RenderOfflineVNG::render() {
    if (isRendering()) return;
    _renderButton->enable(false);
    // Refused while audio plays: the render does not start.
    if (hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1) != 0) return;
    // A render that writes nothing must not run its whole course and look done.
    const int32_t opened =
        hostOpcode(QE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(_audioFilePath.c_str()), nullptr, kAiff, kBits);
    if (opened != 0) return renderFailed(opened, "recording file");
    // Recording starts before the player and audio starts last, so the file has the music from its
    // beginning.
    const int32_t started = hostOpcode(QE_ENGINE_RECORDING_START);
    if (started != 0) return renderFailed(started, "recording into");
    hostOpcode(QE_ENGINE_MIDI_PLAY);
    hostOpcode(QE_ENGINE_AUDIO_START);

    _tailTicks = 0;
    _progress = std::make_unique<PxProgressDialog>("Rendering", _window ? _window->getHandle() : nullptr, 100, 0);
    // The timer gets a bare pointer to this dialog, so it must be removed before the dialog is
    // deleted.
    _renderTimer = g_timeout_add(kTickMs, reinterpret_cast<GSourceFunc>(&RenderOfflineVNG::loopRenderTimerFunc), this);
}

int RenderOfflineVNG::loopRenderTimerFunc(void* dialog) {
    auto* self = static_cast<RenderOfflineVNG*>(dialog);
    self->idle();
    // The last tick has removed the timer itself.
    return self->isRendering() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void RenderOfflineVNG::idle() {
    // A progress window call may let the timer fire again inside a tick; _inTick turns such a
    // nested call away.
    if (!_progress || _inTick) return;
    _inTick = true;
    tick();
    _inTick = false;
    // A render ended during the tick left its progress window for now.
    _retiredProgress.reset();
}

void RenderOfflineVNG::tick() {
    double position = 0.0;
    hostOpcode(QE_ENGINE_MIDI_POSITION_GET, &position);
    if (!_progress) return;
    // The position is a fraction, and exactly 1.0 means the end: 0.25 shows as 25 percent. Zero or
    // less shows as 0, since a negative value must not be cast to unsigned.
    if (position != 1.0) {
        const double percent = position * 100.0;
        _progress->setprogress(percent > 0.0 ? static_cast<unsigned long>(percent) : 0);
        return;
    }
    // Past the end the render runs on for kTailTicks ticks, so that sounds still fading are
    // recorded too.
    const int n = ++_tailTicks;
    if (n == 1) {
        _progress->setprogress(0);
        // Tested again because the render can be ended during setprogress, which empties
        // _progress.
        if (_progress) _progress->step("Closing ...");
    } else if (n < kTailTicks) {
        // Divided as float: as integers, n / kTailTicks would be 0 here each time.
        _progress->setprogress(static_cast<unsigned long>(static_cast<float>(n) / kTailTicks * 100.0f));
    } else {
        finishRender();
    }
}

void RenderOfflineVNG::finishRender() {
    // Makes a second call harmless once the render has ended.
    if (!isRendering() && !_progress) return;
    // Inside a tick the progress window may still be on the stack.
    if (_inTick)
        _retiredProgress = std::move(_progress);
    else
        _progress.reset();
    if (_renderTimer != 0) {
        // Removing the source that is being dispatched is allowed; its
        // callback then answers G_SOURCE_REMOVE.
        g_source_remove(_renderTimer);
        _renderTimer = 0;
    }
    hostOpcode(QE_ENGINE_MIDI_STOP);
    hostOpcode(QE_ENGINE_MIDI_SEEK, nullptr, nullptr, 0);
    hostOpcode(QE_ENGINE_RECORDING_STOP);
    // Audio is stopped before offline mode is switched off, as the engine refuses a mode change
    // while it plays.
    hostOpcode(QE_ENGINE_AUDIO_STOP);
    hostOpcode(QE_ENGINE_OFFLINE_SET, nullptr, nullptr, 0);
    // The next render needs a new output file: rendering into the last one
    // again would overwrite it while its label reads "No Selection".
    _audioFileChosen = false;
    _audioFilePath.clear();
    if (!_window) return;
    _midiFileLabel->setLabel(kNoSelection);
    _audioFileLabel->setLabel(kNoSelection);
}

}  // namespace vantor::samplerapp
