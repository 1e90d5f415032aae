// The recorder strip: choose an AIFF file, record the output into it, stop.
//
// No file (only load enabled) -> armed (record enabled) -> recording (only
// stop enabled) -> stopped (only load enabled, label "Empty"). A recording
// the host core refuses leaves the strip armed, with an "E:" log line.
//
// The controls belong to the window. Main thread only.
#pragma once

#include <string>

#include "VNG/Listeners.h"

namespace vantor::VNG {
class Window;
class Panel;
class NativeButtonBitmap;
class NativeStaticText;
}  // namespace vantor::VNG

namespace vantor {

class AudioFileRecorderGUI : public VNG::VNGButtonListener {
public:
    enum : unsigned { kRecord = 1005, kStop = 1006, kLoad = 1007 };

    AudioFileRecorderGUI(VNG::Window* window, VNG::Point const& origin, std::string const& dataFolder);
    // Stops a running recording first.
    ~AudioFileRecorderGUI() override;

    void buttonClicked(unsigned id) override;
    void buttonToggled(unsigned, bool) override {}

    void record();
    void stop();
    void load();
    bool isRecording() const { return _recording; }

    const std::string& outputFilePath() const { return _outputFilePath; }
    VNG::Panel* panel() const { return _panel; }
    VNG::NativeButtonBitmap* button(unsigned id) const;
    VNG::NativeStaticText* label() const { return _label; }

private:
    VNG::Window* _window;
    VNG::Panel* _panel;
    VNG::NativeButtonBitmap* _record;
    VNG::NativeButtonBitmap* _stop;
    VNG::NativeButtonBitmap* _load;
    VNG::NativeStaticText* _label;
    bool _recording = false;
    std::string _outputFilePath;
};

}  // namespace vantor
