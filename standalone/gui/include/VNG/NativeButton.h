// Push buttons: a plain or toggle text button, and one with an image.
//
// A click tells the listeners buttonClicked(id), or for a toggle button
// buttonToggled(id, state) with the control's own state, which starts false
// and changes only on clicks. Main thread only.
#pragma once

#include <string>

#include "VNG/ListenerMap.h"
#include "VNG/Listeners.h"
#include "VNG/NativeControl.h"

namespace vantor::VNG {

// The behaviour both button kinds share.
class ButtonState {
public:
    explicit ButtonState(bool toggle) : _toggle(toggle) {}
    void clicked(unsigned id);
    unsigned add(VNGButtonListener* l) { return _listeners.add(l); }
    bool remove(unsigned listenerId) { return _listeners.remove(listenerId); }
    bool isToggle() const { return _toggle; }
    bool state() const { return _state; }

private:
    ListenerMap<VNGButtonListener> _listeners;
    bool _toggle;
    bool _state = false;
};

class NativeButton : public NativeControl {
public:
    NativeButton(Window* window, void* parentView, Point const& origin, Size const& size, std::string const& label,
                 bool toggle, std::string const& name, unsigned id);

    virtual void onButtonClicked();
    virtual void onContextMenu(Point const&) {}
    virtual unsigned addButtonListener(VNGButtonListener* listener);
    virtual bool removeButtonListener(unsigned listenerId);
    virtual void init();

    bool getToggleState() const { return _button.state(); }

private:
    ButtonState _button;
};

class NativeButtonBitmap : public NativeControl {
public:
    // A missing image file gives a button without an image.
    NativeButtonBitmap(Window* window, void* parentView, Point const& origin, Size const& size, std::string const& label,
                       bool toggle, std::string const& name, unsigned id, std::string const& imagePath);

    virtual void onButtonClicked();
    virtual void onContextMenu(Point const&) {}
    virtual unsigned addButtonListener(VNGButtonListener* listener);
    virtual bool removeButtonListener(unsigned listenerId);
    virtual void init();

    bool getToggleState() const { return _button.state(); }
    bool hasImage() const { return _hasImage; }

private:
    ButtonState _button;
    bool _hasImage = false;
};

}  // namespace vantor::VNG
