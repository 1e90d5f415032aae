/*
 * Main window that keeps a module pointer and deletes its recorder and player strips in its
 * destructor, before the Window base is torn down. The module is not deleted here.
 */
#include "MainWindow.h"

#include "AudioFileRecorderGUI.h"
#include "MIDIFilePlayerGUI.h"

namespace vantor::VNG {

MainWindow::MainWindow(SMPLModule* module, Point const& topLeft, Size const& contentSize, WindowKind kind, long flags,
                       std::string const& title, std::string const& name)
    : Window(topLeft, contentSize, kind, flags, title, name), _module(module) {}

MainWindow::~MainWindow() {
    delete _recorder;
    _recorder = nullptr;
    delete _player;
    _player = nullptr;
}

}  // namespace vantor::VNG
