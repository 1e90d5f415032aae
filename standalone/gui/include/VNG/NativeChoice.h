// A pop-up choice of titled items (GtkComboBoxText), each with an optional
// data pointer. Items are indexed from 0.
//
// Only the user's picks and setValue notify the listeners; setValue skips the
// listener registered under `excludedListener`, so a listener can move the
// choice without being told. Indexes past the items read as nothing ("" or
// null) and are ignored by the changing operations.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "VNG/ListenerMap.h"
#include "VNG/Listeners.h"
#include "VNG/NativeControl.h"

namespace vantor::VNG {

class NativeChoice : public NativeControl {
public:
    NativeChoice(Window* window, void* parentView, Point const& origin, Size const& size, std::string const& title,
                 std::vector<std::string> const& items, std::string const& name, unsigned id, SizeFlag const& sizeFlag);

    // The selected index, -1 when nothing is selected.
    virtual int getValue();
    virtual std::string getStringValue();
    virtual void setValue(unsigned index, unsigned excludedListener);
    virtual void setValue(std::string const& title, unsigned excludedListener);
    // The user picked an item.
    virtual void valueUpdated();
    virtual unsigned addChoiceListener(ChoiceListener* listener);
    virtual bool removeChoiceListener(unsigned listenerId);
    virtual unsigned appendChoice(std::string const& title);
    virtual void changeChoice(unsigned index, std::string const& title);
    virtual void setChoiceData(unsigned index, void* data);
    virtual void* getChoiceData(unsigned index);
    virtual unsigned getNumberOfItems();
    virtual void removeChoice(unsigned index);
    virtual void removeChoice(std::string const& title);
    virtual void removeAllChoices();
    virtual std::string getString(unsigned index);
    virtual bool hasChoice(std::string const& title);
    virtual bool findChoice(std::string const& title, unsigned& index);
    virtual void init();

    const std::string& getTitle() const { return _title; }

private:
    void select(int index);  // shows the selection without telling anyone
    static void onChanged(void* widget, void* self);

    ListenerMap<ChoiceListener> _listeners;
    std::vector<std::string> _titles;
    std::vector<void*> _data;
    std::string _title;
    int _selected = -1;
    unsigned long _changedHandler = 0;
};

}  // namespace vantor::VNG
