// Shows real GTK message windows (the program links platform_msgwin) and
// answers each one from inside the process: a GLib timeout waits until the
// dialog is on the screen, reads its texts and buttons, then clicks the
// named button or closes the window. Prints one line per window:
//   <kind> <action> answer=<0|1> buttons=<labels> text=<title> secondary=<text>
// and finally the LC_ALL locale, which must still be "C".
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "VTC/PlatformMessages.h"

namespace {

// Shared between main and the timeout: main fills in the action, answer fills in the rest. It
// lives on main's stack, so the timeout has to be over before the loop moves on to the next case.
struct Seen {
    std::string action;  // button label to click, or "close"
    std::string buttons;
    std::string text;
    std::string secondary;
    bool done = false;
    int ticks = 0;
};

// Walks the widget tree depth first, so buttons come out in the order their containers list them.
// The returned list belongs to the caller, the widgets in it do not.
void collectButtons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    if (GTK_IS_BUTTON(widget)) out.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l; l = l->next) collectButtons(GTK_WIDGET(l->data), out);
        g_list_free(children);
    }
}

// Runs inside the main loop of the open message window, while main is still waiting in the popup
// call.
gboolean answer(gpointer data) {
    Seen* seen = static_cast<Seen*>(data);
    // 200 ticks of 50 ms give a dialog about ten seconds to appear. The process ends from here
    // because main may still be held in the popup call.
    if (++seen->ticks > 200) {
        std::cout << "no dialog appeared" << std::endl;
        std::exit(3);
    }
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
    g_list_free(tops);
    if (!dialog) return G_SOURCE_CONTINUE;

    gchar* text = nullptr;
    gchar* secondary = nullptr;
    // g_object_get hands out copies of the strings, which is why both are freed once they are
    // copied into seen.
    g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    seen->text = text ? text : "";
    seen->secondary = secondary ? secondary : "";
    g_free(text);
    g_free(secondary);

    std::vector<GtkWidget*> buttons;
    collectButtons(dialog, buttons);
    GtkWidget* target = nullptr;
    for (GtkWidget* b : buttons) {
        const char* label = gtk_button_get_label(GTK_BUTTON(b));
        if (!label) continue;
        if (!seen->buttons.empty()) seen->buttons += ",";
        seen->buttons += label;
        if (seen->action == label) target = b;
    }
    // A label that matches no button closes the window too, so the popup call returns and the
    // printed button list shows what was there.
    if (seen->action == "close")
        gtk_window_close(GTK_WINDOW(dialog));
    else if (target)
        gtk_button_clicked(GTK_BUTTON(target));
    else
        gtk_window_close(GTK_WINDOW(dialog));
    seen->done = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    struct Case {
        const char* kind;
        const char* action;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"yesno", "No", "Question", "Keep going?"},
        {"yesno", "Yes", "Question", "Keep going?"},
        {"yesno", "close", "Question", "Keep going?"},
        {"okcancel", "Cancel", "Careful", "Overwrite the file?"},
        {"okcancel", "Ok", "Careful", "Overwrite the file?"},
        {"message", "OK", "File Recording", "Disk full\nsecond line"},
    };
    for (const Case& c : cases) {
        Seen seen;
        seen.action = c.action;
        // The timeout has to be in place before the popup call, which does not return until the
        // window is answered.
        g_timeout_add(50, answer, &seen);
        std::string kind = c.kind;
        // Stays true for a message window, which has no answer to give, so its line prints
        // answer=0.
        bool result = true;
        if (kind == "yesno")
            result = popupModalYesNoWindow(nullptr, c.title, c.text);
        else if (kind == "okcancel")
            result = popupModalOkCancelWindow(nullptr, c.title, c.text);
        else
            popupModalMessageWindow(nullptr, c.title, c.text);
        // Catches a popup call that returned without any dialog having been answered.
        if (!seen.done) {
            std::cout << "window was not shown" << std::endl;
            return 3;
        }
        // The printed answer is the button's position: 0 for the first (Yes, Ok), 1 for the second
        // or for a result of false after closing.
        std::cout << c.kind << " " << c.action << " answer=" << (result ? 0 : 1) << " buttons=" << seen.buttons
                  << " text=" << seen.text << " secondary=" << seen.secondary << std::endl;
    }
    // A null locale only asks for the current setting and changes nothing.
    const char* locale = std::setlocale(LC_ALL, nullptr);
    std::cout << "locale=" << (locale ? locale : "") << std::endl;
    return 0;
}
