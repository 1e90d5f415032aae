/*
 * Runs a horizontal slider over whole numbers and reports its value to listeners. _value is the
 * last one taken by the constructor or setValue, while _shown follows what the scale displays. A
 * drag arrives through onValueChanged and valueUpdated; the wheel goes through onScroll and
 * scrollWheel into setValue, the same path that program code uses.
 */
#include "VNG/NativeSlider.h"

#include <cmath>
#include <limits>

#include "GtkSupport.h"

namespace vantor::VNG {

namespace {

// Converting NaN or an out-of-range double to int is undefined, so those cases are settled first:
// 3e9 gives 2147483647, and -2.7 gives -2.
int saturatingInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);  // towards zero
}

}  // namespace

NativeSlider::NativeSlider(Window* window, void* parentView, Point const& origin, Size const& size, int minimum,
                           int maximum, int value, std::string const& name, unsigned id)
    : NativeControl(window, origin, size, name, id), _value(value), _minimum(minimum), _maximum(maximum), _shown(value) {
    if (gtk::haveDisplay()) {
        const double low = minimum;
        // GTK needs a range with some length, so 5 to 5 becomes 5 to 6 on the scale; _maximum
        // stays 5 for the clamp in setValue.
        const double high = maximum > minimum ? maximum : minimum + 1;
        GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, low, high, 1.0);
        gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
        gtk_scale_set_digits(GTK_SCALE(scale), 0);
        gtk_range_set_round_digits(GTK_RANGE(scale), 0);
        gtk_range_set_value(GTK_RANGE(scale), value);
        gtk_widget_set_focus_on_click(scale, FALSE);
        gtk_widget_add_events(scale, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
        // Connected after the first gtk_range_set_value, so setting the initial value calls no
        // handler. The id is kept for show to block.
        _changedHandler = g_signal_connect(scale, "value-changed", G_CALLBACK(onValueChanged), this);
        g_signal_connect(scale, "scroll-event", G_CALLBACK(onScroll), this);
        adoptWidget(scale, parentView);
    }
    init();
}

void NativeSlider::init() { registerWithWindow(); }

int NativeSlider::getValue() {
    if (_handle) return static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(_handle))));
    return _shown;
}

void NativeSlider::show(int value) {
    _shown = value;
    if (!_handle) return;
    // Without the block, setting the range would run onValueChanged and listeners could hear of
    // one change twice.
    gtk::BlockSignal quiet(_handle, _changedHandler);
    gtk_range_set_value(GTK_RANGE(_handle), value);
}

void NativeSlider::setValue(int value, unsigned excludedListener) {
    if (value == _value) return;
    if (value > _maximum)
        value = _maximum;
    else if (value < _minimum)
        value = _minimum;
    _value = value;
    show(_value);
    // Listeners take an unsigned number: -1 arrives as 4294967295 with a 32-bit unsigned and has
    // to be cast back.
    const unsigned reported = static_cast<unsigned>(_value);
    _listeners.each([&](SliderListener* l) { l->sliderValueChanged(_id, reported); }, excludedListener);
}

void NativeSlider::valueUpdated() {
    const int shown = getValue();
    if (shown == _value) return;
    _listeners.each([&](SliderListener* l) { l->sliderValueChanged(_id, static_cast<unsigned>(shown)); });
}

unsigned NativeSlider::addSliderListener(SliderListener* listener) { return _listeners.add(listener); }

bool NativeSlider::removeSliderListener(unsigned listenerId) { return _listeners.remove(listenerId); }

void NativeSlider::scrollWheel(double deltaY) {
    // The sum is cut towards zero: from 50, a delta of 0.4 gives 50.4 and stays at 50, while -0.4
    // gives 49.6 and lands on 49.
    setValue(saturatingInt(static_cast<double>(getValue()) + deltaY), kNoId);
}

void NativeSlider::onValueChanged(void* widget, void* self) {
    auto* slider = static_cast<NativeSlider*>(self);
    // The shown value is recorded even for a disabled slider; only the report to listeners is held
    // back.
    slider->_shown = static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(widget))));
    if (slider->isEnabled()) slider->valueUpdated();
}

int NativeSlider::onScroll(void*, void* eventPtr, void* self) {
    auto* slider = static_cast<NativeSlider*>(self);
    auto* event = static_cast<GdkEventScroll*>(eventPtr);
    if (!slider->isEnabled()) return TRUE;
    double delta = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP: delta = 1; break;
        case GDK_SCROLL_DOWN: delta = -1; break;
        // GDK counts downward scrolling as positive, so the sign is turned to agree with the +1
        // for up.
        case GDK_SCROLL_SMOOTH: delta = -event->delta_y; break;
        default: return TRUE;
    }
    slider->scrollWheel(delta);
    return TRUE;  // the scale's own wheel handling would move it again
}

}  // namespace vantor::VNG
