// The MIDI file player strip: load, play, stop, rewind and a position slider
// for the host core's MIDI file player, all through host opcodes.
//
// No file (only load enabled) -> loaded (play, rewind, slider) -> playing
// (stop instead of play) -> stopped. The main window's idle timer moves the
// slider (never seeking) and stops the strip at the end of the file.
//
// The controls belong to the window. Main thread only.
#pragma once

#include <string>

#include "VNG/Listeners.h"

namespace vantor::VNG {
class Window;
class Panel;
class NativeSlider;
class NativeButtonBitmap;
class NativeStaticText;
}  // namespace vantor::VNG

namespace vantor {

class MIDIFilePlayerGUI : public VNG::VNGButtonListener, public VNG::SliderListener {
public:
    enum : unsigned { kPlay = 1001, kStop = 1002, kLoad = 1003, kRewind = 1004, kSlider = 1011 };

    // dataFolder: the installed data folder; the images are in its "GUI".
    MIDIFilePlayerGUI(VNG::Window* window, VNG::Point const& origin, std::string const& dataFolder);
    ~MIDIFilePlayerGUI() override;

    void buttonClicked(unsigned id) override;
    void buttonToggled(unsigned, bool) override {}
    void sliderValueChanged(unsigned id, unsigned value) override;

    void play();
    void stop();
    void seek();
    void load();
    void reload();

    bool isPlaying() const { return _playing; }
    const std::string& midiFilePath() const { return _midiFilePath; }
    VNG::Panel* panel() const { return _panel; }
    VNG::NativeSlider* slider() const { return _slider; }
    unsigned sliderListenerId() const { return _sliderListenerId; }
    VNG::NativeButtonBitmap* button(unsigned id) const;
    VNG::NativeStaticText* label() const { return _label; }

private:
    void showLoaded();

    VNG::Window* _window;
    VNG::Panel* _panel;
    VNG::NativeSlider* _slider;
    VNG::NativeButtonBitmap* _play;
    VNG::NativeButtonBitmap* _stop;
    VNG::NativeButtonBitmap* _load;
    VNG::NativeButtonBitmap* _rewind;
    VNG::NativeStaticText* _label;
    unsigned _sliderListenerId = 0;
    bool _playing = false;
    std::string _midiFilePath;
};

}  // namespace vantor
