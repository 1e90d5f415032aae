// The listener interfaces of the toolkit. Every operation's first argument is
// the id of the sending control, panel or window; default bodies do nothing.
#pragma once

#include <string>

#include "VNG/VNGTypes.h"

namespace vantor::VNG {

class DrawContext;

class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void windowClosing(unsigned /*id*/) {}
    virtual bool windowCanClose(unsigned /*id*/) { return true; }
};

class PanelListener {
public:
    virtual ~PanelListener() = default;
    virtual void panelMouseMoved(unsigned /*id*/, Point const& /*p*/, unsigned /*modifiers*/) {}
    virtual void panelMouseDown(unsigned /*id*/, Point const& /*p*/, unsigned /*button*/, unsigned /*modifiers*/) {}
    virtual void panelMouseUp(unsigned /*id*/, Point const& /*p*/, unsigned /*button*/, unsigned /*modifiers*/) {}
    virtual void panelMouseDragged(unsigned /*id*/, Point const& /*p*/, unsigned /*button*/, unsigned /*modifiers*/) {}
    virtual void panelMouseWheeled(unsigned /*id*/, Point const& /*p*/, unsigned /*a*/, int /*b*/) {}
    virtual bool panelWantsDraw(unsigned /*id*/) { return false; }
    virtual void panelDraw(unsigned /*id*/, DrawContext* /*ctx*/) {}
    virtual void panelContextMenu(unsigned /*id*/, Point const& /*p*/) {}
    virtual void panelFrameChanged(unsigned /*id*/, Rect const& /*frame*/) {}
};

class VNGButtonListener {
public:
    virtual ~VNGButtonListener() = default;
    virtual void buttonClicked(unsigned /*id*/) {}
    virtual void buttonToggled(unsigned /*id*/, bool /*state*/) {}
};

class SliderListener {
public:
    virtual ~SliderListener() = default;
    virtual void sliderValueChanged(unsigned /*id*/, unsigned /*value*/) {}
};

class ChoiceListener {
public:
    virtual ~ChoiceListener() = default;
    virtual void choiceValueChanged(unsigned /*id*/, unsigned /*index*/, std::string const& /*title*/) {}
};

class ListControlCheckboxListener {
public:
    virtual ~ListControlCheckboxListener() = default;
    virtual void listControlCheckboxValueChanged(unsigned /*id*/, unsigned /*row*/, bool /*checked*/) {}
};

}  // namespace vantor::VNG
