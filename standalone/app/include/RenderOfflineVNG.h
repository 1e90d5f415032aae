// The Render Offline dialog: a MIDI file played through the engine into an
// AIFF file (16-bit) faster than real time.
//
// Render switches the host core to offline mode, arms the recorder, plays
// the MIDI file and starts the offline processing; a 0.2 s timer polls the
// player's position into the "Rendering" progress window. Once the file's
// end is reached the timer counts 50 more ticks ("Closing ..."), then stops
// the player, the recording and the processing and returns to real time.
// The host core itself pauses the render after a fixed tail of frames past
// the file's end, so the file's length does not depend on the machine.
//
// States: idle (Render disabled until both files are chosen) -> ready ->
// rendering -> tail -> done (labels "No Selection"; a new output file is
// needed, the MIDI file stays loaded in the player). Close, or the window's
// close button, ends a running render first: the timer never outlives the
// dialog. A tick redraws the progress window without dispatching input, and
// the render's end may come from inside a tick: the progress window goes
// once the tick is over.
//
// Audio is stopped from construction to destruction when it was running.
// Lives on the stack of the menu command. Main thread only; the timer fires
// inside the window's modal loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VNG/Listeners.h"

namespace vantor {
class PxProgressDialog;
}

namespace vantor::VNG {
class Window;
class NativeButton;
class NativeControl;
class NativeStaticText;
}  // namespace vantor::VNG

namespace vantor::samplerapp {

class RenderOfflineVNG : public VNG::VNGButtonListener, public VNG::WindowListener {
public:
    enum : unsigned { kRender = 1001, kClose = 1002, kAudioFile = 1003, kMIDIFile = 1004 };
    // Timer ticks after the file's end until the render is finished.
    static constexpr int kTailTicks = 50;
    static constexpr unsigned kTickMs = 200;

    RenderOfflineVNG();
    ~RenderOfflineVNG() override;
    RenderOfflineVNG(RenderOfflineVNG const&) = delete;
    RenderOfflineVNG& operator=(RenderOfflineVNG const&) = delete;

    // Runs the window's modal loop until Close; the window is gone afterwards.
    unsigned showModal();

    void buttonClicked(unsigned id) override;
    // The window manager's close button acts as Close.
    bool windowCanClose(unsigned id) override;

    void selectMIDIFile();
    void selectAudioFile();
    void render();
    // One tick of the render timer.
    void idle();

    // State and controls (tests read them).
    bool isRendering() const { return _renderTimer != 0; }
    int tailTicks() const { return _tailTicks; }
    PxProgressDialog* progress() const { return _progress.get(); }
    const std::string& audioFilePath() const { return _audioFilePath; }
    VNG::Window* window() const { return _window; }
    VNG::NativeStaticText* midiFileLabel() const { return _midiFileLabel; }
    VNG::NativeStaticText* audioFileLabel() const { return _audioFileLabel; }
    VNG::NativeButton* renderButton() const { return _renderButton; }

private:
    static int loopRenderTimerFunc(void* dialog);
    // The final steps of a render; the labels are reset when the window lives.
    // Safe to call again, and from inside a tick.
    void finishRender();
    // The work of one tick, with the progress window in place.
    void tick();
    void renderFailed(int32_t answer, char const* step);
    void enableRenderWhenReady();

    unsigned _renderTimer = 0;
    bool _audioWasRunning = false;
    bool _midiFileChosen = false;
    bool _audioFileChosen = false;
    std::unique_ptr<PxProgressDialog> _progress;
    // The progress window of a render that ended inside a tick; it goes when
    // the tick is over.
    std::unique_ptr<PxProgressDialog> _retiredProgress;
    bool _inTick = false;
    int _tailTicks = 0;
    std::string _audioFilePath;
    VNG::Window* _window = nullptr;
    VNG::NativeStaticText* _midiFileLabel = nullptr;
    VNG::NativeStaticText* _audioFileLabel = nullptr;
    VNG::NativeButton* _renderButton = nullptr;
    // Without a display no widget deletes the controls: the dialog does.
    std::vector<VNG::NativeControl*> _headlessControls;
};

}  // namespace vantor::samplerapp
