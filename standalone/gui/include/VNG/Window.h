// A top-level window: a GtkWindow (hidden until shown) with a content view
// into which panels, controls and foreign views (the engine editor) go.
//
// Ownership: created with new; deleted when its native window closes (the
// close button when every listener agrees, close(), the end of showModal),
// or deleted by its owner, which then closes the native window. Listeners
// get windowClosing once in both orders.
//
// Frames use bottom-left screen coordinates; the creation point is the top-
// left corner of the content in top-left display coordinates.
//
// Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "VNG/ListenerMap.h"
#include "VNG/Listeners.h"
#include "VNG/VNGTypes.h"

namespace vantor::VNG {

class DrawContext;
class NativeControl;
class NativeStaticText;

class Window {
public:
    Window(Point const& topLeft, Size const& contentSize, WindowKind kind, long flags, std::string const& title,
           std::string const& name);
    virtual ~Window();

    virtual void show(bool on);
    virtual void close();
    // Runs a modal loop until endModal, closes the window (which deletes this
    // object) and answers endModal's code. A close request (the window
    // manager's close button) during the loop asks canClose and, agreed,
    // ends the loop with the code set so far; the window itself goes only
    // after the loop.
    virtual unsigned showModal();
    virtual void endModal(unsigned code);
    virtual void setFocus();
    virtual void activated(bool) {}
    virtual void shown(bool) {}
    virtual void focused(bool) {}
    virtual void draw(DrawContext*) {}
    virtual bool isShown() const;
    virtual void* getHandle();
    virtual bool hasBackgroundColour();
    virtual RGBAColour getBackgroundColour();
    virtual void setBackgroundColour(RGBAColour const& colour);
    virtual void* getControlForEmbedding();
    virtual void addControl(NativeControl*) {}
    virtual void closing();
    virtual void setClientSize(Size const& size);
    virtual void centre();
    virtual void setPosition(Point const& topLeftOfFrame);
    virtual void setRect(Rect const& frame);
    virtual void setTitle(std::string const& title);
    virtual void getPosition(Point& origin);
    virtual void getSize(Size& size);
    virtual void getRect(Rect& frame);
    virtual void createStatusBar(unsigned count);
    virtual void setStatusBarItem(unsigned index, std::string const& text);
    virtual void setStatusBarItems(std::vector<std::string> const& texts);
    virtual void setId(unsigned id);
    virtual unsigned getId();
    virtual unsigned addWindowListener(WindowListener* listener);
    virtual bool removeWindowListener(unsigned listenerId);
    virtual bool canClose();

    // Records a control under its id; the first control of an id stays.
    bool addChildControl(unsigned id, NativeControl* control);
    NativeControl* findChildControl(unsigned id) const;
    const std::vector<NativeStaticText*>& statusBarItems() const { return _statusBar; }
    const std::string& getName() const { return _name; }

    // Makes a widget the window's content view (a panel made without a
    // parent view does this); the previous content goes.
    void setContentView(void* widget);
    // Puts a menu bar (a GtkWidget*) above the content view, outside the
    // client area. Call it before the content is realized: moving a
    // realized content would give its X window a new id.
    void setMenuBar(void* menuBar);

private:
    struct Delegate;
    static int onDeleteEvent(void* widget, void* event, void* delegate);
    static void onDestroy(void* widget, void* delegate);
    Size contentSize() const;

    ListenerMap<WindowListener> _listeners;
    unsigned _id = kNoId;
    std::string _name;
    void* _native = nullptr;        // the GtkWindow, null without a display
    Delegate* _delegate = nullptr;  // outlives this object until the widget goes
    void* _content = nullptr;       // the content view
    void* _frameBox = nullptr;      // menu bar above content, once there is a menu bar
    bool _hasBackgroundColour = false;
    RGBAColour _backgroundColour;
    bool _closeOnDestroy = true;
    std::vector<NativeStaticText*> _statusBar;
    std::map<unsigned, NativeControl*> _children;

    // Without a display the window keeps its frame here.
    Rect _frame;
    Size _clientSize;
    bool _shown = false;
    bool _headless = false;

    // The running modal loop (a GMainLoop*) and its stop code.
    void* _modalLoop = nullptr;
    unsigned _modalCode = 0;
    bool _destroyedInModal = false;
};

}  // namespace vantor::VNG
