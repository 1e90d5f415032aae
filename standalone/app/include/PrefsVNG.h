// The Preferences dialog: the MIDI input devices in use, the audio output
// device, its stereo pair, the sample rate and the buffer size.
//
// Every change goes to the host core at once; OK and Cancel only close the
// window and undo nothing. Audio is stopped from construction to
// destruction when it was running. Opening sends the current rate and size
// again (the fills select them through the dialog's own handlers) but leaves
// the output pair where it is. The choices reach the preferences file only
// when the application quits.
//
// The window's close button (the window manager's close request) acts as
// Cancel. Lives on the stack of the menu command: constructed, showModal(),
// destroyed. Main thread only.
#pragma once

#include <vector>

#include "VNG/Listeners.h"

namespace vantor::VNG {
class Window;
class Panel;
class NativeControl;
class NativeChoice;
class NativeListControl;
}  // namespace vantor::VNG

namespace vantor::samplerapp {

class PrefsVNG : public VNG::VNGButtonListener,
                 public VNG::ChoiceListener,
                 public VNG::ListControlCheckboxListener,
                 public VNG::WindowListener {
public:
    enum : unsigned {
        kOK = 1001,
        kCancel = 1002,
        kAudioDevice = 10001,
        kStereoPair = 10002,
        kSampleRate = 10003,
        kBufferSize = 10004,
        kMIDIDevices = 10005,
    };

    PrefsVNG();
    ~PrefsVNG() override;
    PrefsVNG(PrefsVNG const&) = delete;
    PrefsVNG& operator=(PrefsVNG const&) = delete;

    // Runs the window's modal loop until a button ends it; the window is
    // gone afterwards. Answers the button's id.
    unsigned showModal();

    void buttonClicked(unsigned id) override;
    void choiceValueChanged(unsigned id, unsigned index, std::string const& title) override;
    void listControlCheckboxValueChanged(unsigned id, unsigned row, bool checked) override;
    // The window manager's close button acts as Cancel.
    bool windowCanClose(unsigned id) override;

    // The window and its controls while the window lives (tests use them).
    VNG::Window* window() const { return _window; }
    VNG::NativeChoice* choice(unsigned id) const;
    VNG::NativeListControl* midiList() const { return _midiList; }
    unsigned choiceListenerId(unsigned id) const;

private:
    void fillMIDIDevices();
    void fillAudioDevices();
    // opening: select the pair the device reports, telling nobody.
    void fillStereoPairs(bool opening);
    void fillSampleRates();
    void fillBufferSizes();
    void setAudioDevice();
    void setStereoPair();
    void setSampleRate();
    void setBufferSize();
    VNG::NativeChoice* addChoice(float y, char const* label, char const* title, unsigned id);

    VNG::Window* _window = nullptr;
    VNG::Panel* _panel = nullptr;
    VNG::NativeChoice* _audioDevice = nullptr;
    VNG::NativeChoice* _stereoPair = nullptr;
    VNG::NativeChoice* _sampleRate = nullptr;
    VNG::NativeChoice* _bufferSize = nullptr;
    VNG::NativeListControl* _midiList = nullptr;
    unsigned _audioDeviceListener = 0;
    unsigned _stereoPairListener = 0;
    unsigned _sampleRateListener = 0;
    unsigned _bufferSizeListener = 0;
    std::vector<int> _midiDeviceIds;
    std::vector<int> _audioDeviceIds;
    std::vector<int> _stereoPairCounts;
    std::vector<int> _sampleRates;
    std::vector<int> _bufferSizes;
    bool _audioWasRunning = false;
    // Without a display no widget deletes the controls: the dialog does.
    std::vector<VNG::NativeControl*> _headlessControls;
};

}  // namespace vantor::samplerapp
