// The toolkit's real widgets on a virtual X display, driven by GTK signals
// and synthesized events.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VNG/Application.h"
#include "VNG/DrawContext.h"
#include "VNG/NativeButton.h"
#include "VNG/NativeChoice.h"
#include "VNG/NativeListControl.h"
#include "VNG/NativeSlider.h"
#include "VNG/NativeStaticText.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"

using namespace vantor::VNG;

namespace {

struct Recorder : WindowListener, PanelListener, VNGButtonListener, SliderListener, ChoiceListener,
                  ListControlCheckboxListener {
    std::vector<std::string> lines;
    bool allowClose = true;
    void say(std::string const& s) { lines.push_back(s); }
    void windowClosing(unsigned id) override { say("closing " + std::to_string(id)); }
    bool windowCanClose(unsigned) override { return allowClose; }
    void panelMouseDown(unsigned id, Point const& p, unsigned b, unsigned m) override {
        say("down " + std::to_string(id) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " b" +
            std::to_string(b) + " m" + std::to_string(m));
    }
    void panelMouseDragged(unsigned id, Point const& p, unsigned b, unsigned m) override {
        say("dragged " + std::to_string(id) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) +
            " b" + std::to_string(b) + " m" + std::to_string(m));
    }
    void panelMouseMoved(unsigned id, Point const& p, unsigned m) override {
        say("moved " + std::to_string(id) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " m" +
            std::to_string(m));
    }
    void buttonClicked(unsigned id) override { say("clicked " + std::to_string(id)); }
    void buttonToggled(unsigned id, bool s) override { say("toggled " + std::to_string(id) + " " + (s ? "1" : "0")); }
    void sliderValueChanged(unsigned id, unsigned v) override {
        say("slider " + std::to_string(id) + " " + std::to_string(v));
    }
    void choiceValueChanged(unsigned id, unsigned i, std::string const& t) override {
        say("choice " + std::to_string(id) + " " + std::to_string(i) + " " + t);
    }
    void listControlCheckboxValueChanged(unsigned id, unsigned row, bool c) override {
        say("row " + std::to_string(id) + " " + std::to_string(row) + " " + (c ? "1" : "0"));
    }
};

void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// A window whose deletion is counted.
int g_windowsDeleted = 0;
struct CountedWindow : Window {
    using Window::Window;
    ~CountedWindow() override { ++g_windowsDeleted; }
};

Window* newWindow(long flags = kWindowClosable) {
    return new CountedWindow(Point{40, 40}, Size{320, 240}, kWindowNormal, flags, "Widgets", "widgets");
}

}  // namespace

TEST(VngWidgets, ProgrammaticChangesNotifyNobody) {
    Recorder r;
    Window* window = newWindow();
    Panel* panel = new Panel(window, nullptr, Point{0, 0}, Size{320, 240}, 1, "content");
    auto* choice = new NativeChoice(window, panel->getControlHandle(), Point{10, 10}, Size{150, 22}, "Rate",
                                    {"44100", "48000"}, "", 20, kSizeRegular);
    auto* slider = new NativeSlider(window, panel->getControlHandle(), Point{10, 40}, Size{150, 20}, 0, 100, 0, "", 21);
    choice->addChoiceListener(&r);
    const unsigned sliderListener = slider->addSliderListener(&r);
    window->show(true);
    pump();

    choice->appendChoice("96000");
    choice->changeChoice(0, "22050");
    choice->removeChoice(1u);
    choice->setValue(1u, 1);  // the only listener is excluded
    slider->setValue(30, sliderListener);
    pump();
    EXPECT_TRUE(r.lines.empty()) << r.lines.front();
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(choice->getControlHandle())), 1);
    EXPECT_EQ(slider->getValue(), 30);

    // The user's pick does notify.
    gtk_combo_box_set_active(GTK_COMBO_BOX(choice->getControlHandle()), 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"choice 20 0 22050"}));
    window->close();
    pump();
}

TEST(VngWidgets, ToggleButtonAndDisabledControls) {
    Recorder r;
    Window* window = newWindow();
    Panel* panel = new Panel(window, nullptr, Point{0, 0}, Size{320, 240}, 1, "content");
    auto* toggle = new NativeButton(window, panel->getControlHandle(), Point{10, 10}, Size{60, 20}, "Loop", true, "", 30);
    auto* plain = new NativeButtonBitmap(window, panel->getControlHandle(), Point{80, 10}, Size{24, 24}, "", false, "",
                                         31, "/nonexistent/play.png");
    toggle->addButtonListener(&r);
    plain->addButtonListener(&r);
    window->show(true);
    pump();
    for (int i = 0; i < 3; ++i) gtk_button_clicked(GTK_BUTTON(toggle->getControlHandle()));
    gtk_button_clicked(GTK_BUTTON(plain->getControlHandle()));
    EXPECT_FALSE(plain->hasImage());
    plain->enable(false);
    EXPECT_FALSE(plain->isEnabled());
    gtk_button_clicked(GTK_BUTTON(plain->getControlHandle()));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"toggled 30 1", "toggled 30 0", "toggled 30 1", "clicked 31"}));
    window->close();
    pump();
}

TEST(VngWidgets, SliderDragAndWheel) {
    Recorder r;
    Window* window = newWindow();
    Panel* panel = new Panel(window, nullptr, Point{0, 0}, Size{320, 240}, 1, "content");
    auto* slider = new NativeSlider(window, panel->getControlHandle(), Point{10, 40}, Size{150, 20}, 0, 100, 0, "", 21);
    slider->addSliderListener(&r);
    window->show(true);
    pump();

    // A drag to 40 reports 40 but leaves the stored value at 0.
    gtk_range_set_value(GTK_RANGE(slider->getControlHandle()), 40);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"slider 21 40"}));
    EXPECT_EQ(slider->getCurrentValue(), 0);
    r.lines.clear();
    slider->setValue(0, kNoId);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(slider->getValue(), 40);

    // Wheel events: a notch up, a notch down, a smooth delta.
    struct Wheel {
        GdkScrollDirection direction;
        double deltaY;
        int from;
        int to;
    };
    for (const Wheel& w : std::vector<Wheel>{{GDK_SCROLL_UP, 0, 10, 11},
                                             {GDK_SCROLL_DOWN, 0, 10, 9},
                                             {GDK_SCROLL_SMOOTH, -2.5, 10, 12},
                                             {GDK_SCROLL_SMOOTH, 0.7, 10, 9}}) {
        slider->setValue(w.from, kNoId);
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(slider->getControlHandle()))));
        event->scroll.direction = w.direction;
        event->scroll.delta_y = w.deltaY;
        event->scroll.x = 20;
        event->scroll.y = 5;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(GTK_WIDGET(slider->getControlHandle()), event);
        gdk_event_free(event);
        EXPECT_EQ(slider->getCurrentValue(), w.to) << w.from << " " << w.deltaY;
    }
    window->close();
    pump();
}

TEST(VngWidgets, ListClickNotifiesRowAndNewState) {
    Recorder r;
    Window* window = newWindow();
    Panel* panel = new Panel(window, nullptr, Point{0, 0}, Size{320, 240}, 1, "content");
    auto* list = new NativeListControl(window, panel->getControlHandle(), Point{10, 10}, Size{231, 100},
                                       kListCheckboxes, "MIDI Devices", 10005);
    list->addListControlCheckboxListener(&r);
    for (const char* name : {"a", "b", "c"}) list->addItemCheckbox(name, false);
    window->show(true);
    pump();

    auto* table = GTK_TREE_VIEW(list->getControlHandle());
    GtkTreeViewColumn* column = gtk_tree_view_get_column(table, 0);
    ASSERT_NE(column, nullptr);
    EXPECT_STREQ(gtk_tree_view_column_get_title(column), "MIDI Devices");
    EXPECT_STREQ(static_cast<const char*>(g_object_get_data(G_OBJECT(column), "vng-identifier")), "col1CB");
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    ASSERT_TRUE(cells && GTK_IS_CELL_RENDERER_TOGGLE(cells->data));
    g_signal_emit_by_name(cells->data, "toggled", "1");
    g_list_free(cells);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"row 10005 1 1"}));
    GtkTreeIter iter;
    gboolean checked = FALSE;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(gtk_tree_view_get_model(table), &iter, nullptr, 1));
    gtk_tree_model_get(gtk_tree_view_get_model(table), &iter, 0, &checked, -1);
    EXPECT_TRUE(checked);
    window->close();
    pump();
}

TEST(VngWidgets, ShowModalAnswersTheCodeAndDeletesTheWindow) {
    Recorder r;
    g_windowsDeleted = 0;
    Window* window = newWindow();
    window->setId(77);
    window->addWindowListener(&r);
    g_timeout_add(
        50,
        [](gpointer w) -> gboolean {
            static_cast<Window*>(w)->endModal(3);
            return G_SOURCE_REMOVE;
        },
        window);
    EXPECT_EQ(window->showModal(), 3u);
    EXPECT_EQ(g_windowsDeleted, 1);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"closing 77"}));
}

TEST(VngWidgets, CloseButtonIsVetoedByAListener) {
    Recorder r;
    g_windowsDeleted = 0;
    Window* window = newWindow();
    window->addWindowListener(&r);
    window->show(true);
    pump();
    r.allowClose = false;
    auto* native = GTK_WINDOW(window->getHandle());
    gtk_window_close(native);
    pump();
    EXPECT_EQ(g_windowsDeleted, 0);
    EXPECT_TRUE(window->isShown());
    r.allowClose = true;
    gtk_window_close(native);
    pump();
    EXPECT_EQ(g_windowsDeleted, 1);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"closing " + std::to_string(kNoId)}));
}

TEST(VngWidgets, WindowDeletedFirstClosesItsNativeWindow) {
    Recorder r;
    Window* window = newWindow();
    window->addWindowListener(&r);
    window->show(true);
    pump();
    GtkWidget* native = GTK_WIDGET(window->getHandle());
    g_object_ref(native);
    delete window;
    pump();
    EXPECT_FALSE(gtk_widget_get_visible(native));
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(native)), nullptr) << "the content went with the window";
    g_object_unref(native);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"closing " + std::to_string(kNoId)}));
}

TEST(VngWidgets, PanelMouseRouting) {
    Recorder r;
    Window* window = newWindow();
    Panel* panel = new Panel(window, nullptr, Point{0, 0}, Size{320, 240}, 9, "content");
    panel->addPanelListener(&r);
    window->show(true);
    pump();
    GtkWidget* widget = GTK_WIDGET(panel->getControlHandle());
    ASSERT_TRUE(gtk_widget_get_has_window(widget));

    struct Row {
        GdkEventType type;
        unsigned button;
        unsigned state;
        const char* heard;
    };
    for (const Row& row : std::vector<Row>{
             {GDK_BUTTON_PRESS, 1, GDK_SHIFT_MASK | GDK_SUPER_MASK, "down 9 10,12 b0 m18"},
             {GDK_BUTTON_PRESS, 3, 0, "down 9 10,12 b1 m0"},
             {GDK_BUTTON_PRESS, 2, GDK_CONTROL_MASK, "down 9 10,12 b2 m4"},
             {GDK_MOTION_NOTIFY, 0, GDK_BUTTON1_MASK | GDK_MOD1_MASK, "dragged 9 10,12 b0 m8"},
             {GDK_MOTION_NOTIFY, 0, 0, "moved 9 10,12 m0"},
         }) {
        r.lines.clear();
        GdkEvent* event = gdk_event_new(row.type);
        GdkWindow* gdkWindow = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        if (row.type == GDK_MOTION_NOTIFY) {
            event->motion.window = gdkWindow;
            event->motion.x = 10;
            event->motion.y = 12;
            event->motion.state = row.state;
        } else {
            event->button.window = gdkWindow;
            event->button.x = 10;
            event->button.y = 12;
            event->button.button = row.button;
            event->button.state = row.state;
        }
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
        EXPECT_EQ(r.lines, (std::vector<std::string>{row.heard}));
        EXPECT_EQ(panel->currentEvent(), nullptr);
    }
    window->close();
    pump();
}

namespace {

// Draws a panel into an image through its widget's own "draw" path.
struct Pixel {
    int r, g, b, a;
};
Pixel drawnPixel(Panel* panel, int x, int y) {
    GtkWidget* widget = GTK_WIDGET(panel->getControlHandle());
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const auto* px = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface)) + x;
    Pixel p{int((*px >> 16) & 0xff), int((*px >> 8) & 0xff), int(*px & 0xff), int(*px >> 24)};
    cairo_surface_destroy(surface);
    return p;
}

// Draws a small blue square at the bottom-left corner of the drawing
// coordinates (y runs upwards).
struct CornerPainter : PanelListener {
    bool panelWantsDraw(unsigned) override { return true; }
    void panelDraw(unsigned, DrawContext* ctx) override {
        auto* cr = static_cast<cairo_t*>(ctx->getHandle());
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, 0, 0, 10, 10);
        cairo_fill(cr);
    }
};

}  // namespace

TEST(VngWidgets, PanelBackgroundAndFlippedDrawing) {
    GtkWidget* offscreen = gtk_offscreen_window_new();
    Window* window = newWindow();
    auto* red = new Panel(window, window->getControlForEmbedding(), Point{0, 0}, Size{100, 60}, 1, "red");
    auto* plain = new Panel(window, window->getControlForEmbedding(), Point{0, 100}, Size{100, 60}, 2, "plain");
    red->setBackgroundColour(RGBAColour{1, 0, 0, 1});
    CornerPainter painter;
    plain->addPanelListener(&painter);
    window->show(true);
    pump();
    (void)offscreen;

    const Pixel inside = drawnPixel(red, 50, 30);
    EXPECT_EQ(inside.r, 255);
    EXPECT_EQ(inside.g, 0);
    EXPECT_EQ(inside.b, 0);
    // No colour: the panel draws nothing of its own; the listener's square is
    // at the bottom-left (drawing y runs upwards from the bottom edge).
    EXPECT_EQ(drawnPixel(plain, 50, 10).a, 0);
    const Pixel corner = drawnPixel(plain, 3, 56);
    EXPECT_EQ(corner.b, 255);
    EXPECT_EQ(drawnPixel(plain, 3, 3).a, 0);
    window->close();
    gtk_widget_destroy(offscreen);
    pump();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
    auto* app = new Application;
    if (!app->initialize()) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    delete app;
    return status;
}
