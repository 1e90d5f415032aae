/*
 * Describes the menus as plain data, binds their items to a target and builds a GTK menu bar from
 * them. The order is model, installMenus, then buildMenuBar, because labels and shortcuts are read
 * while the bar is built. An activated widget leads back to its MenuItem, and performMenuItem
 * calls the matching method of the item's target.
 */
#include "Menus.h"

#include <gtk/gtk.h>

#include <cctype>

namespace vantor::samplerapp {

// Items with NoAction get their action later in installMenus, which finds them by key and not by
// title, so a changed key here needs the same change in its binding table.
MenuModel cocoaMenuModel() {
    MenuItem file{"File", "", MenuAction::NoAction, nullptr,
                  {
                      {"Open...", "o", MenuAction::NoAction, nullptr, {}},
                      {"Save...", "s", MenuAction::NoAction, nullptr, {}},
                      {"Save as Default", "d", MenuAction::NoAction, nullptr, {}},
                      {"Render Offline...", "r", MenuAction::NoAction, nullptr, {}},
                      {"Preferences...", ",", MenuAction::NoAction, nullptr, {}},
                      {"Quit product_name", "q", MenuAction::Quit, nullptr, {}},
                  }};
    MenuItem help{"Help", "", MenuAction::NoAction, nullptr, {{"About product_name", "", MenuAction::About, nullptr, {}}}};
    return {file, help};
}

namespace {

// Only a is lowered, so b must be given in lower case. An empty or longer key never matches.
bool sameKeyIgnoringCase(std::string const& a, char b) {
    return a.size() == 1 && std::tolower(static_cast<unsigned char>(a[0])) == b;
}

std::string replaceAll(std::string text, std::string const& from, std::string const& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever. The searched text must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

void installMenus(MenuModel& menu, MenuTarget* target, std::string const& productName) {
    static const struct {
        char key;
        MenuAction action;
    } kBindings[] = {{',', MenuAction::ShowPrefs},
                     {'r', MenuAction::RenderOffline},
                     {'o', MenuAction::LoadFile},
                     {'s', MenuAction::SaveFile},
                     {'d', MenuAction::SaveAsDefault}};
    for (MenuItem& top : menu) {
        // Just the direct children of the top menus are visited; deeper submenus would stay
        // unbound.
        for (MenuItem& item : top.submenu) {
            // Items that name the product get only a new title here; their action comes from the
            // model.
            if (item.title.find("product_name") != std::string::npos) {
                item.title = replaceAll(item.title, "product_name", productName);
                continue;
            }
            for (const auto& b : kBindings) {
                if (sameKeyIgnoringCase(item.keyEquivalent, b.key)) {
                    item.target = target;
                    item.action = b.action;
                    break;
                }
            }
        }
    }
}

void performMenuItem(MenuItem const& item) {
    MenuTarget* t = item.target;
    switch (item.action) {
        case MenuAction::ShowPrefs: if (t) t->showPrefs(); break;
        case MenuAction::RenderOffline: if (t) t->renderOffline(); break;
        case MenuAction::LoadFile: if (t) t->loadFile(); break;
        case MenuAction::SaveFile: if (t) t->saveFile(); break;
        case MenuAction::SaveAsDefault: if (t) t->saveAsDefault(); break;
        case MenuAction::Quit: if (t) t->quit(); break;
        case MenuAction::About: if (t) t->about(); break;
        case MenuAction::NoAction: break;
    }
}

namespace {

void onActivate(GtkMenuItem*, gpointer item) { performMenuItem(*static_cast<const MenuItem*>(item)); }

void addItems(GtkWidget* shell, std::vector<MenuItem> const& items, GtkAccelGroup* accel) {
    for (const MenuItem& item : items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
        if (!item.submenu.empty()) {
            GtkWidget* sub = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(sub), accel);
            addItems(sub, item.submenu, accel);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        } else {
            // The signal keeps a raw pointer into the model. The model must outlive the bar, and
            // its vectors must not be changed or copied over while the bar is in use.
            g_signal_connect(widget, "activate", G_CALLBACK(onActivate), const_cast<MenuItem*>(&item));
            if (item.keyEquivalent.size() == 1) {
                const unsigned char c = static_cast<unsigned char>(item.keyEquivalent[0]);
                // An upper-case key adds Shift: "o" gives Ctrl+O, "O" gives Ctrl+Shift+O. The key
                // value itself is always made from the lower-case letter.
                auto mods = static_cast<GdkModifierType>(GDK_CONTROL_MASK | (std::isupper(c) ? GDK_SHIFT_MASK : 0));
                const guint key = gdk_unicode_to_keyval(std::tolower(c));
                gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    }
}

}  // namespace

void* buildMenuBar(MenuModel const& menu, void* window) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    if (window) gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    GtkWidget* bar = gtk_menu_bar_new();
    addItems(bar, menu, accel);
    // Drops just our own reference; the submenus, and the window if there is one, hold theirs.
    g_object_unref(accel);
    gtk_widget_show_all(bar);
    // The bar is returned with GTK's floating reference, which the container it is added to takes
    // over.
    return bar;
}

}  // namespace vantor::samplerapp
