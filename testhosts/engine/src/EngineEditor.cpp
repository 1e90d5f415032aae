#include "EngineEditor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace keltengine {

namespace {

int g_trappedErrors = 0;  // main thread only, like the editor

int countError(Display*, XErrorEvent*) {
    ++g_trappedErrors;
    return 0;
}

// Catches the X errors of the requests made while it is in place, so that a
// window the host destroyed under the editor cannot end the host through
// Xlib's default handler (which exits). finish() sends the requests, waits
// for their answers and puts the previous handler back; it answers true when
// an error came back.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : _d(d), _before(g_trappedErrors), _previous(XSetErrorHandler(&countError)) {}
    ~ErrorTrap() { finish(); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    bool finish() {
        if (_d == nullptr) return _failed;
        XSync(_d, False);
        XSetErrorHandler(_previous);
        _d = nullptr;
        _failed = g_trappedErrors != _before;
        return _failed;
    }

private:
    Display* _d;
    int _before;
    XErrorHandler _previous;
    bool _failed = false;
};

}  // namespace

EngineEditor::EngineEditor(const std::string& setupPath, EngineInstance* instance)
    : _setupPath(setupPath), _instance(instance) {}

EngineEditor::~EngineEditor() { close(); }

bool EngineEditor::open(unsigned long parent, int topOffset, std::string& error) {
    if (parent == 0) {
        error = "no parent window";
        return false;
    }
    close();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        error = "no X display";
        return false;
    }
    // A bad parent id must not end the host through Xlib's default handler.
    ErrorTrap trap(d);
    Window w = XCreateSimpleWindow(d, static_cast<Window>(parent), 0, topOffset > 0 ? topOffset : 0,
                                   static_cast<unsigned>(kEditorWidth), static_cast<unsigned>(kEditorHeight), 0, 0,
                                   kEditorColour);
    XSync(d, False);
    XWindowAttributes attrs;
    bool made = (w != 0 && XGetWindowAttributes(d, w, &attrs) != 0);
    if (trap.finish() || !made) {
        XCloseDisplay(d);
        error = "cannot create the editor window";
        return false;
    }
    _display = d;
    _window = w;
    _lost = false;
    ErrorTrap setup(d);
    XStoreName(d, w, "Kelt");
    XSelectInput(d, w, ExposureMask | StructureNotifyMask);
    XMapWindow(d, w);
    _gcPtr = XCreateGC(d, w, 0, nullptr);
    if (setup.finish()) _lost = true;
    paint();
    return true;
}

void EngineEditor::paint() {
    if (_window == 0 || _lost) return;
    auto* d = static_cast<Display*>(_display);
    GC gc = static_cast<GC>(_gcPtr);
    // The host may have destroyed its window (and ours with it) before
    // closing the editor: an error here only stops the painting.
    ErrorTrap trap(d);
    XSetForeground(d, gc, kEditorColour);
    XFillRectangle(d, _window, gc, 0, 0, static_cast<unsigned>(kEditorWidth), static_cast<unsigned>(kEditorHeight));
    XSetForeground(d, gc, 0xFFFFFF);
    static const char title[] = "Kelt stand-in engine";
    XDrawString(d, _window, gc, 16, 28, title, sizeof title - 1);
    if (trap.finish()) _lost = true;
}

void EngineEditor::idle() {
    ++idles;
    if (_window == 0) return;
    auto* d = static_cast<Display*>(_display);
    bool exposed = false;
    ErrorTrap trap(d);
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == Expose) exposed = true;
        if (ev.type == DestroyNotify && ev.xdestroywindow.window == _window) _lost = true;
    }
    trap.finish();
    if (exposed) paint();
}

void EngineEditor::draw() {
    ++draws;
    paint();
}

void EngineEditor::close() {
    if (_display == nullptr) return;
    auto* d = static_cast<Display*>(_display);
    {
        // Our window may be gone with the host's: nothing to report then.
        ErrorTrap trap(d);
        if (_gcPtr) XFreeGC(d, static_cast<GC>(_gcPtr));
        if (_window && !_lost) XDestroyWindow(d, _window);
    }
    XCloseDisplay(d);
    _display = nullptr;
    _window = 0;
    _gcPtr = nullptr;
    _lost = false;
}

}  // namespace keltengine
