/*
 * A pop-up list whose titles, data pointers and selected index are kept here, with a
 * GtkComboBoxText mirroring them when there is a display. The two vectors stay the same length,
 * and the index is -1 when nothing is selected. A choice by the user arrives through onChanged,
 * which stores the index and tells the listeners. Changes by the program reach the combo with its
 * "changed" signal blocked, so only setValue and valueUpdated notify. Titles are cleaned to valid
 * UTF-8 before they are stored or searched for.
 */
#include "VNG/NativeChoice.h"

#include <algorithm>

#include "GtkSupport.h"

namespace vantor::VNG {

NativeChoice::NativeChoice(Window* window, void* parentView, Point const& origin, Size const& size,
                           std::string const& title, std::vector<std::string> const& items, std::string const& name,
                           unsigned id, SizeFlag const& sizeFlag)
    : NativeControl(window, origin, size, name, id), _title(gtk::validUtf8(title)) {
    for (const auto& item : items) {
        _titles.push_back(gtk::validUtf8(item));
        _data.push_back(nullptr);
    }
    // The first item starts selected; an empty list keeps the index it was declared with.
    if (!_titles.empty()) _selected = 0;
    if (gtk::haveDisplay()) {
        GtkWidget* combo = gtk_combo_box_text_new();
        for (const auto& item : _titles) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
        if (_selected >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), _selected);
        gtk_widget_set_focus_on_click(combo, FALSE);
        if (sizeFlag == kSizeMini)
            gtk::setWidgetFont(combo, "DejaVu Sans", 7.0);
        else if (sizeFlag == kSizeSmall)
            gtk::setWidgetFont(combo, "DejaVu Sans", 7.5);
        // Connected after the items and the first selection are in place, so building the pop-up
        // notifies nobody.
        _changedHandler = g_signal_connect(combo, "changed", G_CALLBACK(onChanged), this);
        adoptWidget(combo, parentView);
    }
    init();
}

void NativeChoice::init() { registerWithWindow(); }

// The active row is -1 when the combo has no selection; valueUpdated then tells nobody.
void NativeChoice::onChanged(void* widget, void* self) {
    auto* choice = static_cast<NativeChoice*>(self);
    if (!choice->isEnabled()) return;
    choice->_selected = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
    choice->valueUpdated();
}

// Moves the selection without telling listeners. It does not check the range: callers pass a valid
// index or -1 for none. Without a widget only the stored index changes.
void NativeChoice::select(int index) {
    _selected = index;
    if (!_handle) return;
    gtk::BlockSignal quiet(_handle, _changedHandler);
    gtk_combo_box_set_active(GTK_COMBO_BOX(_handle), index);
}

int NativeChoice::getValue() { return _selected; }

std::string NativeChoice::getStringValue() { return _selected >= 0 ? getString(static_cast<unsigned>(_selected)) : ""; }

// An index past the end is ignored. Listeners are told even if that item was already selected.
void NativeChoice::setValue(unsigned index, unsigned excludedListener) {
    if (index >= _titles.size()) return;
    select(static_cast<int>(index));
    // A copy, so a listener that edits the list cannot change the title under the others.
    const std::string title = _titles[index];
    _listeners.each([&](ChoiceListener* l) { l->choiceValueChanged(_id, index, title); }, excludedListener);
}

// Selects the first item with this title; an unknown title changes nothing and notifies nobody.
void NativeChoice::setValue(std::string const& title, unsigned excludedListener) {
    unsigned index = 0;
    if (findChoice(title, index)) setValue(index, excludedListener);
}

void NativeChoice::valueUpdated() {
    if (_selected < 0 || static_cast<size_t>(_selected) >= _titles.size()) return;
    const unsigned index = static_cast<unsigned>(_selected);
    const std::string title = _titles[index];
    _listeners.each([&](ChoiceListener* l) { l->choiceValueChanged(_id, index, title); });
}

unsigned NativeChoice::addChoiceListener(ChoiceListener* listener) { return _listeners.add(listener); }

bool NativeChoice::removeChoiceListener(unsigned listenerId) { return _listeners.remove(listenerId); }

// Returns the new item's index: with three items present it is 3. The null data entry keeps both
// vectors in step.
unsigned NativeChoice::appendChoice(std::string const& title) {
    _titles.push_back(gtk::validUtf8(title));
    _data.push_back(nullptr);
    if (_handle) {
        gtk::BlockSignal quiet(_handle, _changedHandler);
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(_handle), _titles.back().c_str());
    }
    // A pop-up that had no items shows its first one.
    if (_selected < 0) select(0);
    return static_cast<unsigned>(_titles.size() - 1);
}

// The combo has no call to rename a row, so the row is removed and inserted again at the same
// place.
void NativeChoice::changeChoice(unsigned index, std::string const& title) {
    if (index >= _titles.size()) return;
    _titles[index] = gtk::validUtf8(title);
    if (!_handle) return;
    gtk::BlockSignal quiet(_handle, _changedHandler);
    gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(_handle), static_cast<int>(index));
    gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(_handle), static_cast<int>(index), _titles[index].c_str());
    // Removing the active row clears the combo's selection, so it is set again while the signal is
    // still blocked.
    gtk_combo_box_set_active(GTK_COMBO_BOX(_handle), _selected);
}

// Only the pointer is stored; removing the item drops it without freeing what it points to.
void NativeChoice::setChoiceData(unsigned index, void* data) {
    if (index < _data.size()) _data[index] = data;
}

void* NativeChoice::getChoiceData(unsigned index) { return index < _data.size() ? _data[index] : nullptr; }

unsigned NativeChoice::getNumberOfItems() { return static_cast<unsigned>(_titles.size()); }

// Keeps the selection on the same item where it can. With A, B, C and C selected (2), removing A
// gives 1, still C. Removing the selected B (1) leaves 1, now C; removing the selected C falls
// back to 1, B. Removing the last remaining item gives -1. Listeners are not told of the new
// selection.
void NativeChoice::removeChoice(unsigned index) {
    if (index >= _titles.size()) return;
    _titles.erase(_titles.begin() + index);
    _data.erase(_data.begin() + index);
    int selected = _selected;
    if (selected > static_cast<int>(index))
        --selected;
    else if (selected == static_cast<int>(index))
        selected = _titles.empty() ? -1 : std::min<int>(selected, static_cast<int>(_titles.size()) - 1);
    if (_handle) {
        gtk::BlockSignal quiet(_handle, _changedHandler);
        gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(_handle), static_cast<int>(index));
    }
    // Brings the combo in line with the stored index, as removing its active row leaves it with
    // none.
    select(selected);
}

void NativeChoice::removeChoice(std::string const& title) {
    unsigned index = 0;
    if (findChoice(title, index)) removeChoice(index);
}

// Leaves no selection; the next appendChoice then selects its item.
void NativeChoice::removeAllChoices() {
    _titles.clear();
    _data.clear();
    if (_handle) {
        gtk::BlockSignal quiet(_handle, _changedHandler);
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(_handle));
    }
    select(-1);
}

std::string NativeChoice::getString(unsigned index) { return index < _titles.size() ? _titles[index] : std::string(); }

bool NativeChoice::hasChoice(std::string const& title) {
    unsigned index = 0;
    return findChoice(title, index);
}

// Finds the first of several equal titles. On failure index is left untouched.
bool NativeChoice::findChoice(std::string const& title, unsigned& index) {
    // Cleaned the same way as the stored titles, so a name with invalid bytes still matches its
    // entry.
    const std::string wanted = gtk::validUtf8(title);
    auto it = std::find(_titles.begin(), _titles.end(), wanted);
    if (it == _titles.end()) return false;
    index = static_cast<unsigned>(it - _titles.begin());
    return true;
}

}  // namespace vantor::VNG
