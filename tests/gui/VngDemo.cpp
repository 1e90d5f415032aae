// A window with one of each toolkit control, printing one line per
// notification, for driving by xdotool under a virtual display.
//
// Lines: "ready <xid>" once shown; "alloc <id> <x> <y> <w> <h>" per control
// (in window coordinates); "cell <row> <x> <y>" for each list row's box;
// then one line per notification. "quit" on standard input ends it.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

#include "VNG/Application.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeChoice.h"
#include "VNG/NativeListControl.h"
#include "VNG/NativeSlider.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"

using namespace vantor::VNG;

namespace {

// Shows one window with a set of toolkit controls and turns their listener callbacks into lines of
// text. main makes the controls inside a content panel, registers one Printer with them and enters
// the main loop, where three things happen: the map event starts a 200 ms timer whose report
// prints the geometry, GTK input reaches Printer, and standard input is watched for the end. Demo
// carries the pointers that report needs and lives on main's stack, so it must outlast the loop.
// The geometry lines come before the ready line, which tells a driver that they are complete.
void line(std::string const& s) {
    std::printf("%s\n", s.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a driver would wait for a line
    // still held in this process.
    std::fflush(stdout);
}

struct Printer : PanelListener, VNGButtonListener, SliderListener, ChoiceListener, ListControlCheckboxListener {
    // The casts cut towards zero, so (20.7, 5.2) prints as 20 5.
    static std::string pt(Point const& p) { return std::to_string(int(p.x)) + " " + std::to_string(int(p.y)); }
    void panelMouseDown(unsigned id, Point const& p, unsigned b, unsigned m) override {
        line("down " + std::to_string(id) + " " + pt(p) + " " + std::to_string(b) + " " + std::to_string(m));
    }
    void panelMouseUp(unsigned id, Point const& p, unsigned b, unsigned m) override {
        line("up " + std::to_string(id) + " " + pt(p) + " " + std::to_string(b) + " " + std::to_string(m));
    }
    void buttonClicked(unsigned id) override { line("clicked " + std::to_string(id)); }
    void buttonToggled(unsigned id, bool s) override { line("toggled " + std::to_string(id) + " " + (s ? "1" : "0")); }
    void sliderValueChanged(unsigned id, unsigned v) override {
        line("slider " + std::to_string(id) + " " + std::to_string(v));
    }
    void choiceValueChanged(unsigned id, unsigned i, std::string const& t) override {
        // The text goes last because it may hold spaces; a reader can take all that follows the
        // index.
        line("choice " + std::to_string(id) + " " + std::to_string(i) + " " + t);
    }
    void listControlCheckboxValueChanged(unsigned id, unsigned row, bool c) override {
        line("row " + std::to_string(id) + " " + std::to_string(row) + " " + (c ? "1" : "0"));
    }
};

struct Demo {
    vantor::VNG::Window* window = nullptr;
    std::vector<NativeControl*> controls;
    NativeListControl* list = nullptr;
    NativeSlider* slider = nullptr;
    Printer printer;
};

void report(Demo* demo) {
    GtkWidget* top = GTK_WIDGET(demo->window->getHandle());
    for (NativeControl* c : demo->controls) {
        auto* w = GTK_WIDGET(c->getControlHandle());
        // A control inside a scrolled window is measured by that window, since the inner widget's
        // own size and position follow its content and the scrolling.
        GtkWidget* placed = gtk_widget_get_parent(w) && GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(w))
                                ? gtk_widget_get_parent(w)
                                : w;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(placed, top, 0, 0, &x, &y);
        line("alloc " + std::to_string(c->getId()) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
             std::to_string(gtk_widget_get_allocated_width(placed)) + " " +
             std::to_string(gtk_widget_get_allocated_height(placed)));
    }
    auto* table = GTK_TREE_VIEW(demo->list->getControlHandle());
    GtkTreeViewColumn* column = gtk_tree_view_get_column(table, 0);
    for (unsigned row = 0; row < demo->list->rowCount(); ++row) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(row), -1);
        GdkRectangle cell;
        // The area comes in bin-window coordinates, so the point goes through two conversions: to
        // the tree view, then to the top-level window. A cell at (0, 24) that is 24 high gives the
        // point (10, 36).
        gtk_tree_view_get_cell_area(table, path, column, &cell);
        gtk_tree_path_free(path);
        int wx = 0, wy = 0, x = 0, y = 0;
        // The box sits at the start of the cell.
        gtk_tree_view_convert_bin_window_to_widget_coords(table, cell.x + 10, cell.y + cell.height / 2, &wx, &wy);
        gtk_widget_translate_coordinates(GTK_WIDGET(table), GTK_WIDGET(demo->window->getHandle()), wx, wy, &x, &y);
        line("cell " + std::to_string(row) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    line("ready " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(top))));
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    // The line keeps its terminator, so the test is on the first four characters: quit with a
    // newline passes, as does quitter. End of input and read errors also count as quit, so a
    // driver that goes away ends the program.
    const bool quit = status != G_IO_STATUS_NORMAL || (text && std::string(text).rfind("quit", 0) == 0);
    g_free(text);
    if (quit) {
        terminateApplication();
        // A closed input stays ready for reading, so the watch is removed rather than called
        // again.
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    // Made with new because runLoop deletes the object when the loop ends; nothing here may use
    // app afterwards.
    auto* app = new Application;
    if (!app->initialize()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Demo demo;
    demo.window = new vantor::VNG::Window(Point{0, 0}, Size{400, 300}, kWindowNormal, kWindowClosable, "Toolkit demo", "demo");
    auto* panel = new Panel(demo.window, nullptr, Point{0, 0}, Size{400, 300}, 1, "content");
    panel->addPanelListener(&demo.printer);
    void* parent = panel->getControlHandle();

    auto* button = new NativeButton(demo.window, parent, Point{20, 40}, Size{80, 22}, "Press", false, "", 2);
    auto* toggle = new NativeButton(demo.window, parent, Point{110, 40}, Size{80, 22}, "Loop", true, "", 3);
    auto* choice = new NativeChoice(demo.window, parent, Point{20, 70}, Size{150, 22}, "Rate", {"A", "B", "C"}, "", 4,
                                    kSizeRegular);
    demo.list = new NativeListControl(demo.window, parent, Point{20, 100}, Size{200, 100}, kListCheckboxes, "", 5);
    demo.list->addItemCheckbox("In 1", false);
    demo.list->addItemCheckbox("In 2", false);
    demo.slider = new NativeSlider(demo.window, parent, Point{20, 210}, Size{200, 20}, 0, 100, 50, "", 6);
    auto* label = new NativeStaticText(demo.window, parent, Point{20, 240}, Size{200, 16}, "Label", "", 7);
    auto* red = new Panel(demo.window, parent, Point{300, 200}, Size{50, 50}, 8, "red");
    red->setBackgroundColour(RGBAColour{1, 0, 0, 1});

    button->addButtonListener(&demo.printer);
    toggle->addButtonListener(&demo.printer);
    choice->addChoiceListener(&demo.printer);
    demo.list->addListControlCheckboxListener(&demo.printer);
    demo.slider->addSliderListener(&demo.printer);
    // Sets the order of the alloc lines; the content panel, id 1, is left out and gets none.
    demo.controls = {button, toggle, choice, demo.list, demo.slider, label, red};

    demo.window->show(true);
    // Report once the window is mapped and laid out.
    g_signal_connect_swapped(GTK_WIDGET(demo.window->getHandle()), "map-event",
                             G_CALLBACK(+[](Demo* d) -> gboolean {
                                 g_timeout_add(200, [](gpointer p) -> gboolean {
                                     report(static_cast<Demo*>(p));
                                     return G_SOURCE_REMOVE;
                                 }, d);
                                 return FALSE;
                             }),
                             &demo);
    GIOChannel* input = g_io_channel_unix_new(0);
    // Hang-up is watched too: when the writer closes the pipe without sending a line, onInput
    // still runs and reads end of input.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onInput, nullptr);
    app->runLoop();
    // The watch took a reference of its own, so this gives up just the one from
    // g_io_channel_unix_new.
    g_io_channel_unref(input);
    line("bye");
    return 0;
}
