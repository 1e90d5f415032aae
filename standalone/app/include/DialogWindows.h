// What makes a window one of the application's dialogs: it belongs to the
// main window (transient for it, so the window manager keeps it above the
// main window and on its desktop) and Escape acts as its cancelling button.
//
// The main window registers itself as the dialogs' parent when it is shown
// and leaves when it goes. Main thread only.
#pragma once

namespace vantor::VNG {
class Window;
class VNGButtonListener;
}  // namespace vantor::VNG

namespace vantor::samplerapp {

// The window the dialogs belong to; nullptr for none.
void setDialogParent(VNG::Window* window);
VNG::Window* dialogParent();

// Makes `dialog` transient for the dialog parent (when both have native
// windows) and turns Escape in it into listener->buttonClicked(cancelId).
// The connection lives as long as the dialog's native window; the listener
// must outlive that window.
void makeDialog(VNG::Window* dialog, VNG::VNGButtonListener* listener, unsigned cancelId);

}  // namespace vantor::samplerapp
