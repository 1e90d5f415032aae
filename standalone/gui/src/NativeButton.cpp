/*
 * Push and toggle buttons, with or without a picture, built on GTK buttons. A GTK "clicked" signal
 * goes through onClicked to the control's onButtonClicked, which passes the control's id to its
 * ButtonState; that tells the listeners. Both classes keep a ButtonState and differ only in the
 * image. Without a display no widget is made, but listeners and registration with the window still
 * work.
 */
#include "VNG/NativeButton.h"

#include "GtkSupport.h"

namespace vantor::VNG {

// A toggle flips its own state first and then reports the new one. The local copy gives every
// listener of this round the same value, even if one of them causes another click.
void ButtonState::clicked(unsigned id) {
    if (_toggle) {
        _state = !_state;
        const bool state = _state;
        _listeners.each([&](VNGButtonListener* l) { l->buttonToggled(id, state); });
    } else {
        _listeners.each([&](VNGButtonListener* l) { l->buttonClicked(id); });
    }
}

namespace {

// Control must be the exact class whose pointer was connected, since the cast from gpointer is
// unchecked.
template <typename Control>
void onClicked(GtkWidget*, gpointer self) {
    auto* control = static_cast<Control*>(self);
    // A disabled control is silent.
    if (control->isEnabled()) control->onButtonClicked();
}

GtkWidget* makeButton(bool toggle, std::string const& label) {
    GtkWidget* button = toggle ? gtk_toggle_button_new() : gtk_button_new();
    // An empty label is not set, so the button gets no label child.
    if (!label.empty()) gtk_button_set_label(GTK_BUTTON(button), gtk::validUtf8(label).c_str());
    // A mouse click leaves the keyboard focus where it was.
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

}  // namespace

NativeButton::NativeButton(Window* window, void* parentView, Point const& origin, Size const& size,
                           std::string const& label, bool toggle, std::string const& name, unsigned id)
    : NativeControl(window, origin, size, name, id), _button(toggle) {
    if (gtk::haveDisplay()) {
        GtkWidget* button = makeButton(toggle, label);
        g_signal_connect(button, "clicked", G_CALLBACK(onClicked<NativeButton>), this);
        adoptWidget(button, parentView);
    }
    // Called from the constructor, so this class's init runs, not a subclass override.
    init();
}

void NativeButton::init() { registerWithWindow(); }

void NativeButton::onButtonClicked() { _button.clicked(_id); }

unsigned NativeButton::addButtonListener(VNGButtonListener* listener) { return _button.add(listener); }

bool NativeButton::removeButtonListener(unsigned listenerId) { return _button.remove(listenerId); }

NativeButtonBitmap::NativeButtonBitmap(Window* window, void* parentView, Point const& origin, Size const& size,
                                       std::string const& label, bool toggle, std::string const& name, unsigned id,
                                       std::string const& imagePath)
    : NativeControl(window, origin, size, name, id), _button(toggle) {
    // Only a first test that the path is a regular file; without a display it is the whole answer.
    _hasImage = !imagePath.empty() && g_file_test(imagePath.c_str(), G_FILE_TEST_IS_REGULAR);
    if (gtk::haveDisplay()) {
        GtkWidget* button = makeButton(toggle, label);
        if (_hasImage) {
            GError* error = nullptr;
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(imagePath.c_str(), &error);
            if (pixbuf) {
                gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_pixbuf(pixbuf));
                // Shows the picture whatever the desktop setting for images in buttons says, and
                // beside a label too.
                gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
                // The image widget holds its own reference to the pixbuf.
                g_object_unref(pixbuf);
            } else {
                // The file exists but could not be decoded: the button stays, without a picture.
                _hasImage = false;
                g_clear_error(&error);
            }
        }
        g_signal_connect(button, "clicked", G_CALLBACK(onClicked<NativeButtonBitmap>), this);
        adoptWidget(button, parentView);
    }
    init();
}

void NativeButtonBitmap::init() { registerWithWindow(); }

void NativeButtonBitmap::onButtonClicked() { _button.clicked(_id); }

unsigned NativeButtonBitmap::addButtonListener(VNGButtonListener* listener) { return _button.add(listener); }

bool NativeButtonBitmap::removeButtonListener(unsigned listenerId) { return _button.remove(listenerId); }

}  // namespace vantor::VNG
