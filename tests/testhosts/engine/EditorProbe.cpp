// Drives the stand-in engine's editor inside an X11 window of its own, as a
// front end does, and prints what it saw:
//   engine_editor_probe ENGINE [--bad-parent | --parent-gone]
// Output: "size=HxW colour=0xRRGGBB children=N after=N", "open=<rc>", or
// with --parent-gone (the host window is destroyed under the open editor)
// "gone draw=<rc> idle=<rc> detach=<rc> destroy=<rc>".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "EngineProtocol.h"

namespace {

// Counts the direct children of w, or gives -1 when the query fails, in which case first is left
// untouched. With no children, first receives 0.
int childCount(Display* d, Window w, Window* first) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return -1;
    if (first) *first = n ? kids[0] : 0;
    if (kids) XFree(kids);
    return static_cast<int>(n);
}

}  // namespace

// Exit status 2 means no engine path, 3 no display and 4 a library that did not load or has no
// entry point. A refused open still exits with 0, so callers must read the printed code.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    bool badParent = argc > 2 && std::strcmp(argv[2], "--bad-parent") == 0;
    bool parentGone = argc > 2 && std::strcmp(argv[2], "--parent-gone") == 0;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::puts("no display");
        return 3;
    }
    Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 500, 0, 0, 0x000000);
    XMapWindow(d, host);
    // Makes the server handle the create and map requests now. Left in this connection's buffer,
    // they would make the window id unknown to any other connection that uses it.
    XSync(d, False);

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<KeltOpcodeProc>(dlsym(lib, "keltOpcode")) : nullptr;
    if (entry == nullptr) return 4;
    char version[QSE_VERSION_TEXT_SIZE] = {};
    entry(nullptr, QSE_VERSION_GET, version, nullptr, nullptr, 0, 0, 0, 0);
    EngineCreateRecord record{0, 2, 0, "/data"};
    void* inst = nullptr;
    entry(nullptr, QSE_INSTANCE_CREATE, &record, &inst, nullptr, 0, 0, 0, 0);
    // A writable array, because the entry point takes a plain void pointer and a string literal
    // would not convert to one.
    char setup[] = "/data/KeltSetup.xml";
    void* editor = nullptr;
    entry(nullptr, QSE_GUI_CREATE, setup, &editor, inst, 0, 0, 0, 0);

    // The window id itself travels in the pointer argument; it is not the address of a variable.
    unsigned long parent = badParent ? 0x7ffffff0UL : host;
    int rc = entry(editor, QSE_GUI_OPEN, reinterpret_cast<void*>(parent), nullptr, nullptr, 0, 0, 0, 0);
    // Nothing was attached yet, so the cleanup skips detach, but the editor is still destroyed
    // before its instance.
    if (rc != 0) {
        std::printf("open=%d\n", rc);
        entry(editor, QSE_GUI_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        entry(inst, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        XDestroyWindow(d, host);
        XCloseDisplay(d);
        return 0;
    }
    entry(inst, QSE_GUI_ATTACH, editor, nullptr, nullptr, 0, 0, 0, 0);
    long height = 0, width = 0;
    // Height comes first and width second, the same order as in the printed size.
    entry(editor, QSE_GUI_SIZE_GET, &height, &width, nullptr, 0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) entry(editor, QSE_GUI_IDLE, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    if (parentGone) {
        // A host that tears its window down before closing the editor.
        XDestroyWindow(d, host);
        // The destroy request must reach the server before the next editor calls, or they might
        // still find the window. Destroying the host also destroys its child windows.
        XSync(d, False);
        int draw = entry(editor, QSE_GUI_DRAW, nullptr, nullptr, nullptr, 0, 0, 100, 200.0f);
        int idle = entry(editor, QSE_GUI_IDLE, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        int detach = entry(inst, QSE_GUI_DETACH, editor, nullptr, nullptr, 0, 0, 0, 0);
        int destroy = entry(editor, QSE_GUI_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        entry(inst, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        std::printf("gone draw=%d idle=%d detach=%d destroy=%d\n", draw, idle, detach, destroy);
        XCloseDisplay(d);
        return 0;
    }
    entry(editor, QSE_GUI_DRAW, nullptr, nullptr, nullptr, 0, 0, 100, 200.0f);

    Window child = 0;
    int children = childCount(d, host, &child);
    unsigned long colour = 0;
    // Waits up to about one second, 50 tries of 20 ms, for the editor to paint. It samples one
    // pixel near the lower left corner, row 355 for a height of 360, and takes any colour but
    // black as painted. Without a child the loop is skipped and the colour stays 0.
    for (int tries = 0; tries < 50 && child; ++tries) {
        XSync(d, False);
        XImage* img = XGetImage(d, child, 5, static_cast<int>(height) - 5, 1, 1, AllPlanes, ZPixmap);
        if (img) {
            colour = XGetPixel(img, 0, 0) & 0xFFFFFF;
            XDestroyImage(img);
        }
        if (colour != 0) break;
        // The editor relies on its host for idle calls, so they go on while the probe waits.
        entry(editor, QSE_GUI_IDLE, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        usleep(20000);
    }
    entry(inst, QSE_GUI_DETACH, editor, nullptr, nullptr, 0, 0, 0, 0);
    entry(editor, QSE_GUI_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    XSync(d, False);
    // Counted after the editor is destroyed but while the host window still exists, so 0 means the
    // editor took its own window away.
    int after = childCount(d, host, nullptr);
    entry(inst, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    std::printf("size=%ldx%ld colour=0x%06lx children=%d after=%d\n", height, width, colour, children, after);
    XDestroyWindow(d, host);
    XCloseDisplay(d);
    return 0;
}
