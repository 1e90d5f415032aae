// The application's menu bar: a small model that stands in for the "cocoa"
// resource (the titles, the standard Quit and About items and the five
// document and dialog commands by their key equivalents), the walk that binds
// the five commands and puts the product name into titles, and the GTK menu
// bar built from the model (Ctrl stands for Command).
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace vantor::samplerapp {

// What an item does when picked.
enum class MenuAction {
    NoAction,
    // The five commands, bound by installMenus.
    ShowPrefs,
    RenderOffline,
    LoadFile,
    SaveFile,
    SaveAsDefault,
    // The standard items keep actions of their own.
    Quit,
    About,
};

// Receives the bound commands (the application's menu target).
class MenuTarget {
public:
    virtual ~MenuTarget() = default;
    virtual void showPrefs() {}
    virtual void renderOffline() {}
    virtual void loadFile() {}
    virtual void saveFile() {}
    virtual void saveAsDefault() {}
    virtual void quit() {}
    virtual void about() {}
};

struct MenuItem {
    std::string title;
    std::string keyEquivalent;  // "" for none; upper case means with Shift
    MenuAction action = MenuAction::NoAction;
    MenuTarget* target = nullptr;
    std::vector<MenuItem> submenu;
};

using MenuModel = std::vector<MenuItem>;  // the top-level items

// The menu the application ships with: "File" (Open..., Save..., Save as
// Default, Render Offline..., Preferences..., Quit product_name) and "Help"
// (About product_name).
MenuModel cocoaMenuModel();

// Walks the items of each top-level item's submenu (not the top-level items,
// not deeper submenus): a title holding "product_name" gets the product name
// and is done; otherwise a key equivalent equal, ignoring case, to ",", "r",
// "o", "s" or "d" binds the item to `target` with that command.
void installMenus(MenuModel& menu, MenuTarget* target, std::string const& productName);

// Builds a GtkMenuBar (returned as a GtkWidget*) with accelerators in a
// GtkAccelGroup added to `window` (a GtkWindow*). Picking an item calls its
// target's command. The model must outlive the menu bar.
void* buildMenuBar(MenuModel const& menu, void* window);

// Fires an item's command on its target, as picking it does.
void performMenuItem(MenuItem const& item);

}  // namespace vantor::samplerapp
