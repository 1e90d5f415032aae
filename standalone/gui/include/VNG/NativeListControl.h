// A scrolled list of check-box rows (GtkTreeView over a GtkListStore of
// (checked, label)). Rows are numbered from 0 in the order added and never
// removed. A click on a row's box tells the listeners
// listControlCheckboxValueChanged(id, row, new state).
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "VNG/ListenerMap.h"
#include "VNG/Listeners.h"
#include "VNG/NativeControl.h"

namespace vantor::VNG {

class NativeListControl : public NativeControl {
public:
    NativeListControl(Window* window, void* parentView, Point const& origin, Size const& size, ListControlStyle style,
                      std::string const& name, unsigned id);

    void setAutoResize(bool on) override;
    virtual void init();

    void addItemCheckbox(std::string const& label, bool checked);
    void checkboxValueChangedForRow(unsigned row, bool checked);
    unsigned addListControlCheckboxListener(ListControlCheckboxListener* listener);

    // The user set a row's box: the row takes the state and the listeners
    // are told. Rows that do not exist are ignored.
    void setRowStateFromUser(unsigned row, bool checked);

    unsigned rowCount() const { return static_cast<unsigned>(_rows.size()); }
    bool rowState(unsigned row) const { return row < _rows.size() && _rows[row].checked; }
    std::string rowLabel(unsigned row) const { return row < _rows.size() ? _rows[row].label : std::string(); }

private:
    struct Row {
        bool checked;
        std::string label;
    };
    static void onToggled(void* renderer, char* path, void* self);

    ListenerMap<ListControlCheckboxListener> _listeners;
    std::vector<Row> _rows;
    void* _store = nullptr;  // GtkListStore*
};

}  // namespace vantor::VNG
