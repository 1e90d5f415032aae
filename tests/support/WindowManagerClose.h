#pragma once
// What a window manager's close button does: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW, sent to a top-level X window. The client
// decides what happens next; the sender destroys nothing. (Xlib stays out
// of this header: its macros clash with GoogleTest's names.)

namespace testenv {

// `display` is an X Display*; true when the message was sent.
bool sendWindowManagerClose(void* display, unsigned long window);

}  // namespace testenv
