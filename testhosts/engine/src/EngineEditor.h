#pragma once
// The stand-in engine's editor: an X11 child window of the host's window,
// filled with one recognisable colour, that redraws on expose, idle and draw.
// Main (user-interface) thread only.
#include <string>

namespace keltengine {

class EngineInstance;

// The editor's colour, 0xRRGGBB; tests read it back from the host's window.
constexpr unsigned long kEditorColour = 0x1FA055;
constexpr long kEditorWidth = 640;
constexpr long kEditorHeight = 360;

class EngineEditor {
public:
    EngineEditor(const std::string& setupPath, EngineInstance* instance);
    ~EngineEditor();

    EngineEditor(const EngineEditor&) = delete;
    EngineEditor& operator=(const EngineEditor&) = delete;

    // parent: the host's X11 window id. False with a reason when there is
    // no parent or no display.
    bool open(unsigned long parent, int topOffset, std::string& error);
    void idle();
    void draw();

    const std::string& setupPath() const { return _setupPath; }
    EngineInstance* instance() const { return _instance; }
    bool isOpen() const { return _window != 0; }
    unsigned long window() const { return _window; }

    int attaches = 0;
    int detaches = 0;
    int idles = 0;
    int draws = 0;

private:
    void paint();
    void close();

    std::string _setupPath;
    EngineInstance* _instance;
    void* _display = nullptr;  // Display*
    unsigned long _window = 0;
    void* _gcPtr = nullptr;    // GC
    bool _lost = false;        // the window went away with the host's
};

}  // namespace keltengine
