/*
 * Drives a GTK top-level window and answers in frames whose origin is the bottom-left of the
 * screen, while GTK counts from the top. The native window and the object end together: destroying
 * the widget reaches onDestroy, which deletes the object, and deleting the object destroys the
 * widget, with the shared Delegate keeping the two paths from running into each other. showModal
 * runs a nested main loop and puts off that deletion until the loop has returned. Without a
 * display no widget is made, and the stored frame, shown flag and modal code answer instead.
 */
#include "VNG/Window.h"

#include <algorithm>
#include <cstdio>

#include "GtkSupport.h"
#include "ViewWidget.h"
#include "VNG/Geometry.h"
#include "VNG/NativeControl.h"
#include "VNG/NativeStaticText.h"

namespace vantor::VNG {

// Ties the native window to its Window object. The window clears `window`
// when it is deleted first; the delegate itself goes with the widget.
struct Window::Delegate {
    Window* window = nullptr;
};

namespace {

// Height of the display that contains a point (top-left coordinates).
bool displayHeightAt(Point const& p, float& height) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(p.x), static_cast<int>(p.y));
    if (!monitor) return false;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    // The lookup gives the nearest display: it must contain the point.
    if (p.x < g.x || p.x >= g.x + g.width || p.y < g.y || p.y >= g.y + g.height) return false;
    height = static_cast<float>(g.height);
    return true;
}

// Height of the whole screen (all displays), for frames in bottom-left
// coordinates.
float screenHeight() {
    GdkDisplay* display = gdk_display_get_default();
    int bottom = 0;
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        // The lowest edge counts, not the sum: displays 1080 high at y 0 and 1200 high at y 200
        // give 1400. Without a display the result is 0.
        bottom = std::max(bottom, g.y + g.height);
    }
    return static_cast<float>(bottom);
}

void setWidgetBackground(GtkWidget* widget, RGBAColour const& c) {
    GtkCssProvider* provider = gtk_css_provider_new();
    char css[160];
    // Adding 0.5 before the cast rounds to the nearest step: a channel of 0.5 gives 127.5 + 0.5 =
    // 128. The clamp keeps out-of-range channels within 0 to 255.
    std::snprintf(css, sizeof css, "* { background-color: rgba(%d,%d,%d,%.3f); }",
                  static_cast<int>(std::clamp(c.red, 0.0f, 1.0f) * 255.0f + 0.5f),
                  static_cast<int>(std::clamp(c.green, 0.0f, 1.0f) * 255.0f + 0.5f),
                  static_cast<int>(std::clamp(c.blue, 0.0f, 1.0f) * 255.0f + 0.5f),
                  static_cast<double>(std::clamp(c.alpha, 0.0f, 1.0f)));
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
    g_object_unref(provider);
}

}  // namespace

Window::Window(Point const& topLeft, Size const& contentSize, WindowKind kind, long flags, std::string const& title,
               std::string const& name)
    : _name(name), _clientSize(contentSize) {
    const Point bottomLeft = convertPointOrigin2(topLeft, displayHeightAt);
    // The point is the content's top edge, so the height comes off to reach the bottom: a
    // converted y of 980 with content 300 high gives 680.
    _frame = Rect{bottomLeft.x, bottomLeft.y - contentSize.height, contentSize.width, contentSize.height};
    if (!gtk::haveDisplay()) {
        _headless = true;
        return;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    _native = window;
    gtk_window_set_title(GTK_WINDOW(window), gtk::validUtf8(title).c_str());
    gtk_window_set_deletable(GTK_WINDOW(window), (flags & kWindowClosable) != 0);
    gtk_window_set_resizable(GTK_WINDOW(window), (flags & kWindowResizable) != 0);
    if (kind == kWindowUtility) {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    }
    gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK);
    // The content's top-left corner lands on the creation point.
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(topLeft.x), static_cast<int>(topLeft.y));

    // The handlers get the delegate, not the object, because the object may be deleted before the
    // widget's destroy signal arrives.
    _delegate = new Delegate{this};
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), _delegate);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), _delegate);

    // The default content view; a panel made without a parent replaces it.
    GtkWidget* content = gtk::newViewWidget(false);
    setContentView(content);
}

Window::~Window() {
    // Listeners hear of it before anything is torn down here. When the object is deleted first,
    // the native window still exists at this point; when onDestroy deletes it, getHandle already
    // returns null.
    closing();
    Delegate* delegate = _delegate;
    _delegate = nullptr;
    // Must come before gtk_widget_destroy, which emits the destroy signal at once: onDestroy would
    // otherwise delete this object a second time. Coming from onDestroy, the delegate is already
    // detached.
    if (delegate) delegate->window = nullptr;
    // Deleted first: close the native window; its delegate finds no object.
    if (_closeOnDestroy && _native) gtk_widget_destroy(GTK_WIDGET(_native));
    // Without a display no widget deletes the status-bar labels.
    if (_headless)
        for (NativeStaticText* label : _statusBar) delete label;
}

int Window::onDeleteEvent(void*, void*, void* delegatePtr) {
    auto* delegate = static_cast<Delegate*>(delegatePtr);
    Window* window = delegate->window;
    if (!window) return FALSE;
    // A close request (the window manager's close button) while the modal
    // loop runs ends the loop instead: showModal closes the window once the
    // loop has returned, so nothing of it goes while its callers still run.
    // A listener usually ends the loop itself with its cancel code.
    if (window->_modalLoop) {
        // Passing _modalCode back keeps a code that a listener set through endModal inside
        // canClose.
        if (window->canClose() && window->_modalLoop) window->endModal(window->_modalCode);
        return TRUE;
    }
    // TRUE stops the close.
    return window->canClose() ? FALSE : TRUE;
}

void Window::onDestroy(void* widget, void* delegatePtr) {
    auto* delegate = static_cast<Delegate*>(delegatePtr);
    // No handler may run with the delegate after it is freed at the end, so both are disconnected
    // first.
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, delegatePtr);
    if (Window* window = delegate->window) {
        // The delegate goes below: the object must not reach it any more.
        window->_delegate = nullptr;
        window->_closeOnDestroy = false;
        window->_native = nullptr;
        window->_content = nullptr;
        window->_frameBox = nullptr;
        if (window->_modalLoop) {
            // showModal is still on the stack: it deletes the object.
            window->_destroyedInModal = true;
            g_main_loop_quit(static_cast<GMainLoop*>(window->_modalLoop));
        } else {
            delete window;
        }
    }
    delete delegate;
}

void Window::setContentView(void* widget) {
    if (!_native || !widget) return;
    GtkWidget* old = static_cast<GtkWidget*>(_content);
    if (old == widget) return;
    // Destroying the old view also takes it out of its container. A GtkWindow holds a single
    // child, so this must precede the add below.
    if (old) gtk_widget_destroy(old);
    _content = widget;
    gtk_widget_set_size_request(GTK_WIDGET(widget), static_cast<int>(_clientSize.width),
                                static_cast<int>(_clientSize.height));
    if (_frameBox)
        gtk_box_pack_end(GTK_BOX(_frameBox), GTK_WIDGET(widget), FALSE, FALSE, 0);
    else
        gtk_container_add(GTK_CONTAINER(_native), GTK_WIDGET(widget));
    gtk_widget_show(GTK_WIDGET(widget));
}

// Works once: with _frameBox set, later calls are ignored. The content moves from the window into
// a vertical box below the menu bar.
void Window::setMenuBar(void* menuBar) {
    if (!_native || !menuBar || _frameBox) return;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* content = static_cast<GtkWidget*>(_content);
    if (content) {
        // The container may hold the last reference, and removing the content would then free it;
        // this one keeps it alive until the box has taken its own.
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(_native), content);
    }
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(menuBar), FALSE, FALSE, 0);
    if (content) {
        gtk_box_pack_end(GTK_BOX(box), content, FALSE, FALSE, 0);
        g_object_unref(content);
    }
    gtk_container_add(GTK_CONTAINER(_native), box);
    gtk_widget_show_all(box);
    _frameBox = box;
}

void Window::show(bool on) {
    _shown = on;
    if (!_native) return;
    if (on) {
        gtk_widget_show_all(GTK_WIDGET(_native));
        gtk_window_present(GTK_WINDOW(_native));
    } else {
        gtk_widget_hide(GTK_WIDGET(_native));
    }
}

// The object is gone after this, so callers must not touch it, except while showModal is running:
// then onDestroy leaves the deletion to showModal. Does not ask canClose.
void Window::close() {
    if (_native) {
        gtk_widget_destroy(GTK_WIDGET(_native));  // the delegate deletes this object
        return;
    }
    _closeOnDestroy = false;
    delete this;
}

// Blocks in a nested loop until endModal or the window's destruction, then deletes the object and
// returns its code. Without a native window it returns at once with the code already stored.
unsigned Window::showModal() {
    if (!_native) {
        const unsigned code = _modalCode;
        close();
        return code;
    }
    GtkWindow* window = GTK_WINDOW(_native);
    gtk_window_set_modal(window, TRUE);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        auto* other = GTK_WINDOW(it->data);
        if (other != window && gtk_window_is_active(other)) {
            gtk_window_set_transient_for(window, other);
            break;
        }
    }
    g_list_free(toplevels);
    show(true);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    _modalLoop = loop;
    _destroyedInModal = false;
    g_main_loop_run(loop);
    // Must be cleared before close: with it set, onDestroy would only flag the destruction and
    // leave the object undeleted.
    _modalLoop = nullptr;
    g_main_loop_unref(loop);

    // Keep the code: closing deletes this object.
    const unsigned code = _modalCode;
    if (_destroyedInModal)
        delete this;
    else
        close();
    return code;
}

// Quitting does not unwind at once: the loop returns after the current callback, so the caller may
// go on using the object until then. Called with no loop running, it just stores the code.
void Window::endModal(unsigned code) {
    _modalCode = code;
    if (_modalLoop) g_main_loop_quit(static_cast<GMainLoop*>(_modalLoop));
}

void Window::setFocus() {
    if (_native && !gtk_window_is_active(GTK_WINDOW(_native))) gtk_window_present(GTK_WINDOW(_native));
}

bool Window::isShown() const { return _native ? gtk_widget_get_visible(GTK_WIDGET(_native)) : _shown; }

void* Window::getHandle() { return _native; }

bool Window::hasBackgroundColour() { return _hasBackgroundColour; }

RGBAColour Window::getBackgroundColour() { return _backgroundColour; }

void Window::setBackgroundColour(RGBAColour const& colour) {
    _backgroundColour = colour;
    _hasBackgroundColour = true;
    if (_native) setWidgetBackground(GTK_WIDGET(_native), colour);
}

void* Window::getControlForEmbedding() { return _content; }

void Window::closing() {
    _listeners.each([&](WindowListener* l) { l->windowClosing(_id); });
}

Size Window::contentSize() const {
    if (_content) {
        const int w = gtk_widget_get_allocated_width(GTK_WIDGET(_content));
        const int h = gtk_widget_get_allocated_height(GTK_WIDGET(_content));
        // GTK reports a 1 x 1 allocation before the first layout, so such a size, or an unrealized
        // view, falls back to the requested one.
        if (gtk_widget_get_realized(GTK_WIDGET(_content)) && w > 1 && h > 1)
            return Size{static_cast<float>(w), static_cast<float>(h)};
    }
    return _clientSize;
}

// The content's size request also acts as its minimum. Since the frame's origin is at the bottom,
// the stored frame keeps its bottom edge and changes at the top.
void Window::setClientSize(Size const& size) {
    _clientSize = size;
    _frame.width = size.width;
    _frame.height = size.height;
    if (!_native) return;
    if (_content)
        gtk_widget_set_size_request(GTK_WIDGET(_content), static_cast<int>(size.width), static_cast<int>(size.height));
    gtk_window_resize(GTK_WINDOW(_native), std::max(1, static_cast<int>(size.width)),
                      std::max(1, static_cast<int>(size.height)));
}

void Window::centre() {
    if (!_native) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    Size size;
    getSize(size);
    // The work area leaves out panels and docks and has its own offset: an 800 x 600 window in
    // 1920 x 1040 at (0, 40) lands at x 560, y 40 + 220 = 260.
    gtk_window_move(GTK_WINDOW(_native), area.x + (area.width - static_cast<int>(size.width)) / 2,
                    area.y + (area.height - static_cast<int>(size.height)) / 2);
}

// The point's y counts upwards to the frame's top edge. With a 1080 high screen, y 980 becomes 100
// for GTK; without a native window and with a height of 300, it is stored as a bottom edge of 680.
void Window::setPosition(Point const& topLeftOfFrame) {
    if (!_native) {
        _frame.x = topLeftOfFrame.x;
        _frame.y = topLeftOfFrame.y - _frame.height;
        return;
    }
    const float top = screenHeight() - topLeftOfFrame.y;
    gtk_window_move(GTK_WINDOW(_native), static_cast<int>(topLeftOfFrame.x), static_cast<int>(top));
}

// With a native window _frame is not updated, since getRect asks GTK for the current values.
void Window::setRect(Rect const& frame) {
    if (!_native) {
        _frame = frame;
        return;
    }
    const float top = topFromBottom(frame.y, frame.height, screenHeight());
    gtk_window_move(GTK_WINDOW(_native), static_cast<int>(frame.x), static_cast<int>(top));
    gtk_window_resize(GTK_WINDOW(_native), std::max(1, static_cast<int>(frame.width)),
                      std::max(1, static_cast<int>(frame.height)));
    gtk_widget_queue_draw(GTK_WIDGET(_native));
}

void Window::setTitle(std::string const& title) {
    if (_native) gtk_window_set_title(GTK_WINDOW(_native), gtk::validUtf8(title).c_str());
}

void Window::getRect(Rect& frame) {
    if (!_native) {
        frame = _frame;
        return;
    }
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(_native));
    GdkRectangle r{};
    // Once realized, the extents include the window manager's decoration; before that the size is
    // without it, so the result can grow when the window appears.
    if (gdkWindow && gtk_widget_get_realized(GTK_WIDGET(_native))) {
        gdk_window_get_frame_extents(gdkWindow, &r);
    } else {
        gtk_window_get_position(GTK_WINDOW(_native), &r.x, &r.y);
        gtk_window_get_size(GTK_WINDOW(_native), &r.width, &r.height);
    }
    frame = Rect{static_cast<float>(r.x),
                 bottomFromTop(static_cast<float>(r.y), static_cast<float>(r.height), screenHeight()),
                 static_cast<float>(r.width), static_cast<float>(r.height)};
}

void Window::getPosition(Point& origin) {
    Rect frame;
    getRect(frame);
    origin = Point{frame.x, frame.y};
}

void Window::getSize(Size& size) {
    Rect frame;
    getRect(frame);
    size = Size{frame.width, frame.height};
}

void Window::createStatusBar(unsigned count) {
    if (count == 0) return;
    const Size content = contentSize();
    // Equal parts along the bottom 20 units: 3 labels in 600 x 400 are 200 wide at x 0, 200 and
    // 400, y 380. Positions come from the content size at this call.
    const float width = content.width / static_cast<float>(count);
    for (unsigned i = 0; i < count; ++i) {
        auto* label = new NativeStaticText(this, getControlForEmbedding(),
                                           Point{static_cast<float>(i) * width, content.height - 20.0f},
                                           Size{width, 20.0f}, "", "", kNoId);
        _statusBar.push_back(label);
    }
}

void Window::setStatusBarItem(unsigned index, std::string const& text) {
    if (index < _statusBar.size()) _statusBar[index]->setLabel(text);
}

void Window::setStatusBarItems(std::vector<std::string> const& texts) {
    // Surplus texts are dropped, and labels without a text keep what they show.
    const size_t n = std::min(texts.size(), _statusBar.size());
    for (size_t i = 0; i < n; ++i) _statusBar[i]->setLabel(texts[i]);
}

void Window::setId(unsigned id) { _id = id; }

unsigned Window::getId() { return _id; }

unsigned Window::addWindowListener(WindowListener* listener) { return _listeners.add(listener); }

bool Window::removeWindowListener(unsigned listenerId) { return _listeners.remove(listenerId); }

bool Window::canClose() {
    return _listeners.every([&](WindowListener* l) { return l->windowCanClose(_id); });
}

bool Window::addChildControl(unsigned id, NativeControl* control) {
    if (id == kNoId || !control) return false;
    // emplace keeps the first control under an id: a duplicate changes nothing and returns false.
    return _children.emplace(id, control).second;
}

NativeControl* Window::findChildControl(unsigned id) const {
    auto it = _children.find(id);
    return it == _children.end() ? nullptr : it->second;
}

}  // namespace vantor::VNG
