/*
 * Shows a scrollable list of labelled check boxes and tells listeners when the user toggles one.
 * _rows holds the state with or without a display, and the GtkListStore mirrors it row for row for
 * the tree view. A click goes from onToggled to setRowStateFromUser, which updates both copies,
 * and on to checkboxValueChangedForRow, which calls the listeners. Rows are only ever appended
 * here, so an index means the same row in both copies.
 */
#include "VNG/NativeListControl.h"

#include <cstdlib>

#include "GtkSupport.h"

namespace vantor::VNG {

namespace {
// These numbers must follow the order of the types given to gtk_list_store_new.
enum { kColumnChecked = 0, kColumnLabel = 1 };
}

NativeListControl::NativeListControl(Window* window, void* parentView, Point const& origin, Size const& size,
                                     ListControlStyle style, std::string const& name, unsigned id)
    : NativeControl(window, origin, size, name, id) {
    if (gtk::haveDisplay()) {
        GtkListStore* store = gtk_list_store_new(2, G_TYPE_BOOLEAN, G_TYPE_STRING);
        // Borrowed once the table holds the only reference: the pointer is good for as long as the
        // table lives.
        _store = store;
        GtkWidget* table = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);  // the table keeps it
        if (style == kListCheckboxes) {
            GtkTreeViewColumn* column = gtk_tree_view_column_new();
            gtk_tree_view_column_set_title(column, "MIDI Devices");
            g_object_set_data_full(G_OBJECT(column), "vng-identifier", g_strdup("col1CB"), g_free);
            GtkCellRenderer* box = gtk_cell_renderer_toggle_new();
            // The renderer only reports the click and leaves the model as it is, so the handler
            // has to write the new state itself.
            g_signal_connect(box, "toggled", G_CALLBACK(onToggled), this);
            gtk_tree_view_column_pack_start(column, box, FALSE);
            gtk_tree_view_column_add_attribute(column, box, "active", kColumnChecked);
            GtkCellRenderer* text = gtk_cell_renderer_text_new();
            gtk_tree_view_column_pack_start(column, text, TRUE);
            gtk_tree_view_column_add_attribute(column, text, "text", kColumnLabel);
            gtk_tree_view_column_set_expand(column, TRUE);
            gtk_tree_view_append_column(GTK_TREE_VIEW(table), column);
        }
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(scroller), table);
        // The table becomes the handle, but the scroller around it is what gets placed in the
        // parent and sized.
        adoptWidget(table, parentView, scroller);
    }
    init();
}

void NativeListControl::init() { registerWithWindow(); }

void NativeListControl::setAutoResize(bool on) { NativeControl::setAutoResize(on); }

void NativeListControl::addItemCheckbox(std::string const& label, bool checked) {
    _rows.push_back(Row{checked, gtk::validUtf8(label)});
    if (!_store) return;
    GtkTreeIter iter;
    gtk_list_store_append(GTK_LIST_STORE(_store), &iter);
    // The store copies the string, so the pointer into _rows need not outlive the call; -1 ends
    // the list of columns.
    gtk_list_store_set(GTK_LIST_STORE(_store), &iter, kColumnChecked, checked ? TRUE : FALSE, kColumnLabel,
                       _rows.back().label.c_str(), -1);
}

void NativeListControl::checkboxValueChangedForRow(unsigned row, bool checked) {
    _listeners.each([&](ListControlCheckboxListener* l) { l->listControlCheckboxValueChanged(_id, row, checked); });
}

unsigned NativeListControl::addListControlCheckboxListener(ListControlCheckboxListener* listener) {
    return _listeners.add(listener);
}

// Both copies are written before the listeners run, so they hear of a change already in place. A
// row past the end is ignored without a call.
void NativeListControl::setRowStateFromUser(unsigned row, bool checked) {
    if (row >= _rows.size()) return;
    _rows[row].checked = checked;
    if (_store) {
        GtkTreeIter iter;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(_store), &iter, nullptr, static_cast<int>(row)))
            gtk_list_store_set(GTK_LIST_STORE(_store), &iter, kColumnChecked, checked ? TRUE : FALSE, -1);
    }
    checkboxValueChangedForRow(row, checked);
}

void NativeListControl::onToggled(void*, char* path, void* self) {
    auto* list = static_cast<NativeListControl*>(self);
    if (!list->isEnabled() || !path) return;
    char* end = nullptr;
    const unsigned long row = std::strtoul(path, &end, 10);
    // The path of a top-level row is its decimal index, so "3" means row 3. "3:0" stops at the
    // colon and is refused, as is an empty path, where no digit is read.
    if (end == path || *end != '\0' || row >= list->_rows.size()) return;
    list->setRowStateFromUser(static_cast<unsigned>(row), !list->_rows[row].checked);
}

}  // namespace vantor::VNG
