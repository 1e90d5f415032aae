// Small helpers the toolkit's GTK side shares. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantor::VNG::gtk {

// True when GTK is up with a display: widgets can be made.
bool haveDisplay();

// Text from outside (device names, files) made valid UTF-8 before a widget
// sees it.
std::string validUtf8(std::string const& text);

// Gives one widget its own font (family and size in points).
void setWidgetFont(GtkWidget* widget, std::string const& family, double points);
// The family of the font a widget draws with.
std::string widgetFontFamily(GtkWidget* widget);

// The application stylesheet: controls keep the small frames they are given.
void installStylesheet();

// A signal handler of `instance` blocked for the life of the scope, so a
// change made by the program itself notifies nobody.
class BlockSignal {
public:
    BlockSignal(void* instance, unsigned long handler) : _instance(instance), _handler(handler) {
        if (_instance && _handler) g_signal_handler_block(_instance, _handler);
    }
    ~BlockSignal() {
        if (_instance && _handler) g_signal_handler_unblock(_instance, _handler);
    }
    BlockSignal(const BlockSignal&) = delete;
    BlockSignal& operator=(const BlockSignal&) = delete;

private:
    void* _instance;
    unsigned long _handler;
};

}  // namespace vantor::VNG::gtk
