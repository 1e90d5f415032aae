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

// Checks the toolkit against live GTK widgets: a test builds a window with its controls, shows it,
// lets GTK settle with pump, then acts through toolkit methods, GTK calls or hand-made events and
// compares the lines its Recorder collected. Windows end by close, delete or showModal, and the
// listeners live on the test's stack, so a window has to go before its test returns.
// g_windowsDeleted is shared between tests and set to zero where it is read. main makes one
// Application beforehand; the tests run GTK's loop themselves, in pump or showModal.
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

// Handles what is pending and returns without waiting: a timer that isn't due yet or a reply still
// on its way from the X server is missed, so tests that need those sleep between two pumps or run
// a modal loop.
void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// A window whose deletion is counted.
int g_windowsDeleted = 0;
struct CountedWindow : Window {
    using Window::Window;
    // Counts deletions made by the toolkit through a Window pointer, which is how the tests learn
    // that close or showModal has freed the object; the pointer itself is no longer usable then.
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

    // The items go from 44100, 48000 to 44100, 48000, 96000, then 22050, 48000, 96000, then 22050,
    // 96000. Index 1 is therefore 96000 when it is selected.
    choice->appendChoice("96000");
    choice->changeChoice(0, "22050");
    choice->removeChoice(1u);
    choice->setValue(1u, 1);  // the only listener is excluded
    slider->setValue(30, sliderListener);
    pump();
    // The message is built just when the check fails, and then there is a first line to show; on
    // an empty vector front would be undefined.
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
    // The image file doesn't exist: the button is made all the same, hasImage answers false and
    // clicks still arrive.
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
    // The request is compared with the stored 0, not with the 40 on show, so it counts as no
    // change: no notification, and the slider stays at 40.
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
    // Up adds 1 and down subtracts 1. A smooth delta is negated, because GDK counts scrolling down
    // as positive: -2.5 gives 10 + 2.5 = 12.5, cut to 12, and 0.7 gives 9.3, cut to 9.
    for (const Wheel& w : std::vector<Wheel>{{GDK_SCROLL_UP, 0, 10, 11},
                                             {GDK_SCROLL_DOWN, 0, 10, 9},
                                             {GDK_SCROLL_SMOOTH, -2.5, 10, 12},
                                             {GDK_SCROLL_SMOOTH, 0.7, 10, 9}}) {
        slider->setValue(w.from, kNoId);
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        // gdk_event_free drops a reference on the event's window, so the event is given one of its
        // own; without it the slider would lose a reference it still needs.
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
    // Plays the part of a click on the box: the signal carries the row as a path string, and "1"
    // is the second row, b.
    g_signal_emit_by_name(cells->data, "toggled", "1");
    g_list_free(cells);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"row 10005 1 1"}));
    GtkTreeIter iter;
    gboolean checked = FALSE;
    // With a null parent the index counts top-level rows. The model's column 0 holds the check
    // state, so this shows that the row itself changed and not only that the listener was told.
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
    // showModal blocks in a loop of its own, so the call that ends it has to be queued beforehand,
    // as a timer which that loop runs.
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
    // gtk_window_close queues the request, and the listener is asked while pump runs.
    gtk_window_close(native);
    pump();
    // After the refusal the window is whole: not deleted, still shown and able to take the second
    // request, which succeeds because the listener now agrees.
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
    // The extra reference keeps the GtkWidget's memory valid past the deletion, so that its
    // visibility and child can be read afterwards.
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
    // A press reports the translated button: 1, 3 and 2 become b0, b1 and b2. A motion has no
    // button number, so the state decides: button 1 held makes it a drag with b0, nothing held
    // makes it a move, whose line has no button.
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
        // GdkEvent is a union and the two event kinds lay out their fields differently, so the
        // fields are filled by type.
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
// Renders the whole widget into an image as large as its allocation and returns one pixel; x and y
// count from the widget's top-left corner and have to lie inside it, since nothing checks them.
Pixel drawnPixel(Panel* panel, int x, int y) {
    GtkWidget* widget = GTK_WIDGET(panel->getControlHandle());
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // Pixels are read straight from memory, so drawing that cairo still holds back must be written
    // out first.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and is added before the cast to 32-bit pixels; rows may be padded, so
    // width times 4 is no substitute.
    const auto* px = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface)) + x;
    // An ARGB32 pixel is one native-endian word with alpha on top, so the shifts work on either
    // byte order: opaque red, 0xffff0000, gives 255, 0, 0 and alpha 255.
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
    // No colour: the panel draws nothing of its own, its view shows the
    // window's background (opaque, not the listener's blue); the listener's
    // square is at the bottom-left (drawing y runs upwards from the bottom
    // edge).
    const Pixel background = drawnPixel(plain, 50, 10);
    EXPECT_EQ(background.a, 255);
    EXPECT_NE(background.b, 255);
    // Row 56 of 60 is 4 up from the bottom edge, inside the 10 by 10 square; row 3, checked next,
    // is 57 up and outside it, so it shows the background.
    const Pixel corner = drawnPixel(plain, 3, 56);
    EXPECT_EQ(corner.b, 255);
    EXPECT_EQ(corner.r, 0);
    const Pixel top = drawnPixel(plain, 3, 3);
    EXPECT_EQ(top.a, 255);
    EXPECT_EQ(top.b, background.b);
    {
        // A new cairo image starts fully transparent, so alpha 0 at the end means that nothing was
        // painted there.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 60);
        cairo_t* cr = cairo_create(surface);
        // The painter was the first listener and so has id 1. Without it, what draw paints is the
        // panel's own.
        plain->removePanelListener(1);
        DrawContext ctx(cr, Size{100, 60});
        plain->draw(&ctx);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface)) >> 24, 0u)
            << "Panel::draw itself fills nothing without a colour";
        cairo_surface_destroy(surface);
    }
    window->close();
    gtk_widget_destroy(offscreen);
    pump();
}

// A close request (the window manager's close button) while a window runs
// its modal loop ends the loop instead of closing the window under it: a
// listener that agrees, or one that ends the loop with its own code, or
// none; the window goes once, after the loop. A refusing listener keeps the
// loop running.
TEST(VngWidgets, CloseRequestEndsTheModalLoopAndTheWindowGoesAfterIt) {
    struct Ender : WindowListener {
        Window* window = nullptr;
        int closings = 0;
        int asked = 0;
        unsigned code = 0;  // 0: agree without ending the loop
        bool refuse = false;
        void windowClosing(unsigned) override { ++closings; }
        bool windowCanClose(unsigned) override {
            ++asked;
            // Ends the loop from within the question the loop is dispatching; the code given here
            // is the one showModal returns.
            if (code) window->endModal(code);
            return !refuse;
        }
    };
    struct Row {
        char const* what;
        bool listener;
        unsigned listenerCode;
        unsigned expected;
    };
    // A close request that nobody gives a code for makes showModal return 0; Cancel's 1002 has to
    // survive the close that follows it.
    const Row rows[] = {
        {"no listener", false, 0, 0},
        {"a listener that agrees", true, 0, 0},
        {"a listener that ends the loop as Cancel", true, 1002, 1002},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_windowsDeleted = 0;
        Window* window = newWindow(0);
        Ender ender;
        ender.window = window;
        ender.code = row.listenerCode;
        if (row.listener) window->addWindowListener(&ender);
        // GTK dispatches the queued close request inside the loop, so the
        // native window's "destroy" must come after the loop has returned,
        // outside any dispatch (main-loop depth 0).
        static int destroyDepth;
        // -1 would remain if destroy never came, so the later comparison with 0 also proves that
        // it did. Static because a lambda used as a C callback can't capture.
        destroyDepth = -1;
        g_signal_connect(window->getHandle(), "destroy",
                         G_CALLBACK(+[](GtkWidget*, gpointer) { destroyDepth = g_main_depth(); }), nullptr);
        g_timeout_add(
            100,
            [](gpointer w) -> gboolean {
                // Both requests are queued here and dispatched after this callback returns, so the
                // counter must still be 0.
                gtk_window_close(GTK_WINDOW(static_cast<Window*>(w)->getHandle()));
                // A second request while the loop unwinds changes nothing.
                gtk_window_close(GTK_WINDOW(static_cast<Window*>(w)->getHandle()));
                EXPECT_EQ(g_windowsDeleted, 0) << "nothing goes inside the loop";
                return G_SOURCE_REMOVE;
            },
            window);
        EXPECT_EQ(window->showModal(), row.expected);
        EXPECT_EQ(g_windowsDeleted, 1);
        EXPECT_EQ(destroyDepth, 0) << "the native window went inside the modal loop";
        if (row.listener) {
            EXPECT_EQ(ender.closings, 1);
            // At least once, since the second request may or may not reach the listener before the
            // loop ends.
            EXPECT_GE(ender.asked, 1);
        }
        pump();
    }

    // Refused: the loop goes on until endModal.
    g_windowsDeleted = 0;
    Window* window = newWindow(0);
    Ender refusing;
    refusing.window = window;
    refusing.refuse = true;
    window->addWindowListener(&refusing);
    g_timeout_add(
        100,
        [](gpointer w) -> gboolean {
            gtk_window_close(GTK_WINDOW(static_cast<Window*>(w)->getHandle()));
            return G_SOURCE_REMOVE;
        },
        window);
    // 300 ms after the refused request the window must still be up; then endModal ends the loop
    // with 7. endModal doesn't ask the listener, so asked stays 1.
    g_timeout_add(
        400,
        [](gpointer w) -> gboolean {
            EXPECT_EQ(g_windowsDeleted, 0);
            EXPECT_TRUE(static_cast<Window*>(w)->isShown());
            static_cast<Window*>(w)->endModal(7);
            return G_SOURCE_REMOVE;
        },
        window);
    EXPECT_EQ(window->showModal(), 7u);
    EXPECT_EQ(refusing.asked, 1);
    EXPECT_EQ(g_windowsDeleted, 1);
}

// The native window destroyed while its modal loop runs (the program
// tearing its windows down under a dialog): showModal still deletes the
// object once, and the object no longer reaches the tie to its native
// window, which went with the widget. Plain builds see a write into that
// freed tie through the blocks allocated right after it (the allocator
// hands the freed block out again); sanitizer builds report it directly.
TEST(VngWidgets, ANativeWindowDestroyedInsideItsModalLoop) {
    g_windowsDeleted = 0;
    Window* window = newWindow(0);
    constexpr size_t kBlocks = 256;
    // Static so that the timer callback, which can't capture, reaches them; a fixed pattern in
    // each block makes a foreign write visible.
    static void** blocks[kBlocks];
    static void* const kSentinel = reinterpret_cast<void*>(uintptr_t{0x5EA1ED5EA1ED});
    g_timeout_add(
        100,
        [](gpointer w) -> gboolean {
            // The widget goes while showModal is still waiting, and with it the tie between the
            // two. The blocks are allocated right away, before control returns to showModal and
            // the window's own cleanup runs.
            gtk_widget_destroy(GTK_WIDGET(static_cast<Window*>(w)->getHandle()));
            for (void**& block : blocks) block = new void*(kSentinel);
            return G_SOURCE_REMOVE;
        },
        window);
    // Returns although nobody called endModal: losing the native window ends the loop. The
    // returned code isn't checked.
    window->showModal();
    EXPECT_EQ(g_windowsDeleted, 1);
    size_t overwritten = 0;
    for (void**& block : blocks) {
        if (*block != kSentinel) ++overwritten;
        delete block;
    }
    EXPECT_EQ(overwritten, 0u) << "the window wrote into the tie freed with its native window";
    pump();
}

// A window and a panel take the size they are given, not the extent of
// their children: a child placed past the edge is clipped, the window does
// not grow to show it.
TEST(VngWidgets, ViewsKeepTheirSizeWithChildrenPastTheEdge) {
    Window* window = new Window(Point{40, 40}, Size{200, 100}, kWindowNormal, 0, "Sizes", "sizes");
    auto* content = new Panel(window, nullptr, Point{0, 0}, Size{200, 100}, 0, "content");
    // The strip runs from x 150 to 270 in a window 200 wide, and its label from 100 to 180 in a
    // strip 120 wide, so both reach past an edge.
    auto* strip = new Panel(window, content->getControlHandle(), Point{150, 60}, Size{120, 40}, 0, "strip");
    new NativeStaticText(window, strip->getControlHandle(), Point{100, 10}, Size{80, 20}, "past the edge", "", kNoId);
    window->show(true);
    pump();
    // Size changes go to the X server and come back as events, so one pump may finish too early;
    // the sleep gives the answer time and the second pump takes it in.
    g_usleep(100000);
    pump();
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window->getHandle()), &width, &height);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(strip->getControlHandle())), 120);
    // Narrower and taller at once: the width shrinks further below the children's extent while the
    // height grows, so the new size is tested both ways.
    window->setClientSize(Size{160, 140});
    pump();
    g_usleep(100000);
    pump();
    gtk_window_get_size(GTK_WINDOW(window->getHandle()), &width, &height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 140);
    window->close();
    pump();
}

// A panel without a colour of its own shows the window's background on
// screen (never what was there before); one with a colour shows its colour.
TEST(VngWidgets, PanelsWithoutAColourShowTheWindowsBackground) {
    Window* window = new Window(Point{0, 0}, Size{200, 100}, kWindowNormal, 0, "Paint", "paint");
    auto* content = new Panel(window, nullptr, Point{0, 0}, Size{200, 100}, 0, "content");
    auto* plain = new Panel(window, content->getControlHandle(), Point{0, 50}, Size{100, 50}, 0, "plain");
    auto* green = new Panel(window, content->getControlHandle(), Point{100, 50}, Size{100, 50}, 0, "green");
    green->setBackgroundColour(RGBAColour{0, 1, 0, 1});
    window->setBackgroundColour(RGBAColour{0.2f, 0.4f, 0.6f, 1});
    window->show(true);
    for (int i = 0; i < 20; ++i) {
        pump();
        g_usleep(20000);
    }
    auto pixelAt = [&](Panel* panel, int x, int y) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(panel->getControlHandle()));
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(w, x, y, 1, 1);
        // -1 can't be a channel value, so a failed read can't pass for black.
        std::vector<int> rgb{-1, -1, -1};
        if (pb) {
            const guchar* p = gdk_pixbuf_get_pixels(pb);
            rgb = {p[0], p[1], p[2]};
            g_object_unref(pb);
        }
        return rgb;
    };
    // The colour 0.2, 0.4, 0.6 times 255 is 51, 102, 153. plain sits in content, which has no
    // colour either, so the window's background shows through two levels.
    EXPECT_EQ(pixelAt(content, 10, 10), (std::vector<int>{51, 102, 153}));
    EXPECT_EQ(pixelAt(plain, 50, 25), (std::vector<int>{51, 102, 153}));
    EXPECT_EQ(pixelAt(green, 50, 25), (std::vector<int>{0, 255, 0}));
    window->close();
    pump();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
    // One application serves the whole run, and a missing display ends it before any test. No test
    // here calls runLoop, which would delete the object, so it is deleted below.
    auto* app = new Application;
    if (!app->initialize()) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    delete app;
    return status;
}
