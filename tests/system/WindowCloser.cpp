// Waits (up to ten seconds) for a top-level window with the given title to
// be on the X display, then asks it to close the way a window manager does
// (WM_DELETE_WINDOW). Exit status 0 when a window was closed, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "WindowManagerClose.h"

namespace {

Window findViewable(Display* display, Window parent, const std::string& title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
        if (!found) found = findViewable(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::cerr << "window_closer: no display" << std::endl;
        return 1;
    }
    for (int tick = 0; tick < 200; ++tick) {
        Window w = findViewable(display, DefaultRootWindow(display), argv[1]);
        if (w) {
            testenv::sendWindowManagerClose(display, w);
            XCloseDisplay(display);
            std::cout << "closed" << std::endl;
            return 0;
        }
        usleep(50000);
    }
    XCloseDisplay(display);
    std::cerr << "window_closer: no window titled " << argv[1] << std::endl;
    return 1;
}
