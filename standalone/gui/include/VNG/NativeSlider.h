// An integer slider (horizontal GtkScale).
//
// The slider keeps a current value set by the constructor and setValue, never
// by the user's dragging: while the user drags, the listeners hear the value
// shown whenever it differs from the current one. setValue clamps into
// [minimum, maximum] and tells every listener but the excluded one; a value
// equal to the current one does nothing. The wheel moves by one per notch
// (smooth scrolling by its delta) through setValue.
//
// Main thread only.
#pragma once

#include <string>

#include "VNG/ListenerMap.h"
#include "VNG/Listeners.h"
#include "VNG/NativeControl.h"

namespace vantor::VNG {

class NativeSlider : public NativeControl {
public:
    NativeSlider(Window* window, void* parentView, Point const& origin, Size const& size, int minimum, int maximum,
                 int value, std::string const& name, unsigned id);

    // The value the slider shows.
    virtual int getValue();
    virtual void setValue(int value, unsigned excludedListener);
    // The user moved the slider.
    virtual void valueUpdated();
    virtual unsigned addSliderListener(SliderListener* listener);
    virtual bool removeSliderListener(unsigned listenerId);
    virtual void onContextMenu(Point const&) {}
    virtual void init();

    // The wheel over the slider: deltaY up is positive.
    void scrollWheel(double deltaY);
    int getCurrentValue() const { return _value; }

private:
    void show(int value);
    static void onValueChanged(void* widget, void* self);
    static int onScroll(void* widget, void* event, void* self);

    ListenerMap<SliderListener> _listeners;
    int _value;
    int _minimum;
    int _maximum;
    int _shown;  // what the slider shows, kept here without a display
    unsigned long _changedHandler = 0;
};

}  // namespace vantor::VNG
