/*
 * Gives the toolkit's widgets text GTK accepts and fonts set through CSS. One stylesheet for the
 * whole screen sets the base look, and setWidgetFont lays a provider of its own over it for a
 * single widget. That provider and the family name are stored on the widget itself, so they are
 * replaced with the next font and freed with the widget. GTK must be up before the stylesheet or a
 * widget font can be installed.
 */
#include "GtkSupport.h"

namespace vantor::VNG::gtk {

bool haveDisplay() { return gdk_display_get_default() != nullptr; }

// Invalid bytes are replaced, not dropped, so a damaged name still shows and the same input gives
// the same result each time.
std::string validUtf8(std::string const& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid ? valid : "");
    g_free(valid);
    // A NUL inside the text would cut it short in GTK: keep what precedes it.
    return out.substr(0, out.find('\0'));
}

namespace {

const char* kFontProviderKey = "vng-font-provider";

// Escapes quotes and backslashes so a family name cannot end the CSS string early: a"b becomes
// "a\"b". Line breaks are left out because a CSS string cannot span lines.
std::string cssQuoted(std::string const& family) {
    std::string out = "\"";
    for (char c : family) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n' || c == '\r') continue;
        out += c;
    }
    return out + "\"";
}

}  // namespace

void setWidgetFont(GtkWidget* widget, std::string const& family, double points) {
    if (!widget) return;
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    auto* old = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), kFontProviderKey));
    // Without this each font change would leave one more provider on the widget.
    if (old) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(old));
    GtkCssProvider* provider = gtk_css_provider_new();
    char size[32];
    // Writes a decimal point in every locale; CSS would reject "7,50".
    g_ascii_formatd(size, sizeof size, "%.2f", points);
    const std::string css = std::string("* { font-family: ") + cssQuoted(validUtf8(family)) + "; font-size: " + size + "pt; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    // One step above the application stylesheet, whose rule for all widgets would otherwise
    // compete at the same priority.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The widget takes over the reference from gtk_css_provider_new; storing under the same key
    // also releases the previous provider.
    g_object_set_data_full(G_OBJECT(widget), kFontProviderKey, provider, g_object_unref);
    g_object_set_data_full(G_OBJECT(widget), "vng-font-family", g_strdup(validUtf8(family).c_str()), g_free);
}

// Prefers the name recorded by setWidgetFont and asks the style only for widgets without one.
std::string widgetFontFamily(GtkWidget* widget) {
    if (!widget) return {};
    if (auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vng-font-family"))) return own;
    PangoFontDescription* desc = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, "font", &desc, nullptr);
    std::string family = desc && pango_font_description_get_family(desc) ? pango_font_description_get_family(desc) : "";
    if (desc) pango_font_description_free(desc);
    return family;
}

void installStylesheet() {
    static bool installed = false;
    if (installed || !haveDisplay()) return;
    // Set only once a display exists, so a call made too early can be repeated.
    installed = true;
    // The toolkit's frames are 13 to 24 pixels high, below the theme's
    // minimum sizes: no minimum, little padding, a small DejaVu Sans.
    static const char* kCss =
        "* { font-family: \"DejaVu Sans\"; font-size: 10px; }\n"
        "button, combobox button, scale, label, entry, treeview, checkbutton {"
        " min-height: 0; min-width: 0; }\n"
        "button, combobox button { padding: 0px 4px; }\n"
        "button.image-button { padding: 0px; border-width: 0px; }\n"
        "scale { padding: 2px 0px; }\n"
        "scale slider { min-height: 12px; min-width: 12px; margin: -5px; }\n"
        "scale trough { min-height: 3px; }\n"
        "treeview { font-size: 11px; }\n";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference.
    g_object_unref(provider);
}

}  // namespace vantor::VNG::gtk
