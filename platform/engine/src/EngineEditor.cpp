/*
 * Shows a fixed-size, single-colour window with a title line inside a parent window the caller
 * supplies, over an X connection of its own. open() sets the display, window and graphics context
 * together and close() clears them together, so paint() and idle() can test the window alone. X
 * events are handled only when idle() is called.
 */
#include "EngineEditor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace keltengine {

EngineEditor::EngineEditor(const std::string& setupPath, EngineInstance* instance)
    : _setupPath(setupPath), _instance(instance) {}

EngineEditor::~EngineEditor() { close(); }

bool EngineEditor::open(unsigned long parent, int topOffset, std::string& error) {
    if (parent == 0) {
        error = "no parent window";
        return false;
    }
    // The parent is checked first, so a call with parent 0 leaves an editor that is already open
    // untouched.
    close();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        error = "no X display";
        return false;
    }
    // A bad parent id must not end the host through Xlib's default handler.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window w = XCreateSimpleWindow(d, static_cast<Window>(parent), 0, topOffset > 0 ? topOffset : 0,
                                   static_cast<unsigned>(kEditorWidth), static_cast<unsigned>(kEditorHeight), 0, 0,
                                   kEditorColour);
    // Xlib queues requests, so this waits until the server has answered while the temporary
    // handler is still installed; a BadWindow error would otherwise reach the restored handler
    // later.
    XSync(d, False);
    XWindowAttributes attrs;
    // The window id is chosen on the client side and is non-zero even when the server refuses the
    // request, so only the attribute query shows that the window exists.
    bool made = (w != 0 && XGetWindowAttributes(d, w, &attrs) != 0);
    XSetErrorHandler(previous);
    if (!made) {
        XCloseDisplay(d);
        error = "cannot create the editor window";
        return false;
    }
    XStoreName(d, w, "Kelt");
    XSelectInput(d, w, ExposureMask | StructureNotifyMask);
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    // The members are set only after success, so a failed open() leaves the editor closed.
    _display = d;
    _window = w;
    _gcPtr = gc;
    paint();
    return true;
}

void EngineEditor::paint() {
    if (_window == 0) return;
    auto* d = static_cast<Display*>(_display);
    GC gc = static_cast<GC>(_gcPtr);
    XSetForeground(d, gc, kEditorColour);
    XFillRectangle(d, _window, gc, 0, 0, static_cast<unsigned>(kEditorWidth), static_cast<unsigned>(kEditorHeight));
    XSetForeground(d, gc, 0xFFFFFF);
    static const char title[] = "Kelt stand-in engine";
    XDrawString(d, _window, gc, 16, 28, title, sizeof title - 1);
    XFlush(d);
}

void EngineEditor::idle() {
    ++idles;
    if (_window == 0) return;
    auto* d = static_cast<Display*>(_display);
    bool exposed = false;
    // XNextEvent blocks on an empty queue, hence the XPending test; several exposures end in one
    // repaint.
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == Expose) exposed = true;
    }
    if (exposed) paint();
}

void EngineEditor::draw() {
    ++draws;
    paint();
}

void EngineEditor::close() {
    if (_display == nullptr) return;
    auto* d = static_cast<Display*>(_display);
    if (_gcPtr) XFreeGC(d, static_cast<GC>(_gcPtr));
    if (_window) XDestroyWindow(d, _window);
    XCloseDisplay(d);
    _display = nullptr;
    _window = 0;
    _gcPtr = nullptr;
}

}  // namespace keltengine
