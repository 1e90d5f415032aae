// send_window_close WINDOW-ID: sends a window the close request of a window
// manager's close button (the end-to-end scripts find the id with xdotool).
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

#include "WindowManagerClose.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: send_window_close WINDOW-ID\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (!end || *end != '\0' || id == 0) {
        std::fprintf(stderr, "send_window_close: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "send_window_close: cannot open the display\n");
        return 1;
    }
    const bool sent = testenv::sendWindowManagerClose(display, id);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
