// The standalone's one window: the engine's editor in the content panel,
// the two transport strips in a 40-pixel band below it, the menu bar above.
// It owns the strips; the engine module that made it is not owned.
//
// Main thread only.
#pragma once

#include "VNG/Window.h"

namespace vantor {

class SMPLModule;
class MIDIFilePlayerGUI;
class AudioFileRecorderGUI;

namespace VNG {

class MainWindow : public Window {
public:
    MainWindow(SMPLModule* module, Point const& topLeft, Size const& contentSize, WindowKind kind, long flags,
               std::string const& title, std::string const& name);
    // Deletes the recorder strip, then the player strip.
    ~MainWindow() override;

    SMPLModule* module() const { return _module; }
    MIDIFilePlayerGUI* player() const { return _player; }
    AudioFileRecorderGUI* recorder() const { return _recorder; }
    void setStrips(MIDIFilePlayerGUI* player, AudioFileRecorderGUI* recorder) {
        _player = player;
        _recorder = recorder;
    }

private:
    SMPLModule* _module;
    MIDIFilePlayerGUI* _player = nullptr;
    AudioFileRecorderGUI* _recorder = nullptr;
};

}  // namespace VNG
}  // namespace vantor
