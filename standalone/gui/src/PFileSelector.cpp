/*
 * Runs a modal GTK dialog to open files, name a file to save or choose a folder, and tells a
 * reference-counted target when it ends. runInternal builds the dialog from the stored title,
 * folder, name and filters and loops until the user cancels or settles on a choice.
 * openPanelDidEnd then stores the paths and notifies the target, which can fetch them with
 * getSelectedFile. Style 0 opens, style 1 saves and other values choose a folder.
 */
#include "VNG/PFileSelector.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cctype>

#include "GtkSupport.h"

namespace vantor {

// The last forget deletes the object, so it must live on the heap, and a caller must not touch it
// after giving up its own reference.
void PBaseObject::forget() {
    if (--_refCount == 0) delete this;
}

void PBaseObject::remember() { ++_refCount; }

bool PBaseObject::notify(PBaseObject*, char const*) { return false; }

PFileExtension::PFileExtension(std::string const& n, std::string const& e, std::string const& m, int os) : osType(os) {
    init(n, e, m);
}

PFileExtension::PFileExtension(PFileExtension const& other) : PBaseObject(other), osType(other.osType) {
    init(other.name, other.extension, other.mimeType);
}

void PFileExtension::init(std::string const& n, std::string const& e, std::string const& m) {
    name = n;
    extension = e;
    mimeType = m;
}

namespace {

// True when the shared MIME database describes the type (after resolving
// an alias such as audio/x-midi), so a filter on it matches real files.
bool knownMimeType(std::string const& mimeType) {
    // The type becomes part of a file path below, so ".." is refused, and the slash is needed
    // because the database keeps one directory per media type.
    if (mimeType.find("..") != std::string::npos || mimeType.find('/') == std::string::npos) return false;
    gchar* content = g_content_type_from_mime_type(mimeType.c_str());
    if (!content) return false;
    bool known = false;
    // The user's data directory is searched before the system ones, and one hit is enough. For
    // audio/midi under /usr/share the file tested is /usr/share/mime/audio/midi.xml.
    std::vector<std::string> dirs{g_get_user_data_dir()};
    for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d) dirs.emplace_back(*d);
    for (const auto& dir : dirs) {
        const std::string file = dir + "/mime/" + content + ".xml";
        if (g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
            known = true;
            break;
        }
    }
    g_free(content);
    return known;
}

}  // namespace

// A known MIME type wins over the extension, which is only the fallback. A filter with neither
// adds nothing, and if the whole result is empty runInternal installs no filter, so every file is
// listed.
std::vector<AllowedType> allowedTypes(std::vector<PFileExtension> const& filters) {
    std::vector<AllowedType> types;
    for (const auto& f : filters) {
        if (!f.mimeType.empty() && knownMimeType(f.mimeType)) {
            types.push_back(AllowedType{true, f.mimeType});
            continue;
        }
        // Four-character OS types have no counterpart here.
        if (!f.extension.empty()) types.push_back(AllowedType{false, f.extension});
    }
    return types;
}

// Glob patterns are matched with regard to case, so each letter becomes a set of both forms: "mp3"
// gives *.[mM][pP]3.
std::string caseInsensitivePattern(std::string const& extension) {
    std::string pattern = "*.";
    // The unsigned type matters: isalpha, tolower and toupper are undefined for negative values
    // other than EOF, which bytes above 127 would be with a signed char.
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // A bare * would match any run of characters; as [*] it stands for itself.
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// Callers must be ready for null, which is the answer when there is no display.
PFileSelectorCocoa* PFileSelectorCocoa::create(void* parentWindow, Style style) {
    if (!VNG::gtk::haveDisplay()) return nullptr;
    return new PCocoaFileSelector(parentWindow, style);
}

std::string PFileSelectorCocoa::getSelectedFile(int index) const {
    // The negative case has to be caught before the cast to size_t would turn it into a huge
    // index.
    if (index < 0 || index >= getNumSelectedFiles()) return {};
    return _selectedFiles[static_cast<size_t>(index)];
}

PCocoaFileSelector::~PCocoaFileSelector() {
    if (_target) _target->forget();
}

// Adds the first filter's extension to a name without a dot. Only the part after the last slash is
// searched, so with "mid" the path /a.b/song becomes /a.b/song.mid, while song.txt stays as it is.
std::string PCocoaFileSelector::withDefaultExtension(std::string const& path) const {
    if (_filters.empty() || _filters.front().extension.empty()) return path;
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.find('.') != std::string::npos) return path;
    return path + "." + _filters.front().extension;
}

namespace {

bool exists(std::string const& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

// Asks before a save replaces a file; true to go ahead.
bool confirmReplace(GtkWindow* parent, std::string const& path) {
    gchar* shown = g_filename_display_basename(path.c_str());
    GtkWidget* ask = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                            "A file named \"%s\" already exists. Do you want to replace it?", shown);
    g_free(shown);
    gtk_window_set_title(GTK_WINDOW(ask), "Replace file");
    gtk_dialog_add_button(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(ask), "_Replace", GTK_RESPONSE_ACCEPT);
    // Enter on its own keeps the file. Closing the question yields neither button's response and
    // also counts as a refusal.
    gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
    const int answer = gtk_dialog_run(GTK_DIALOG(ask));
    gtk_widget_destroy(ask);
    return answer == GTK_RESPONSE_ACCEPT;
}

}  // namespace

bool PCocoaFileSelector::runInternal(PBaseObject* target) {
    // Holds the selector alive through the nested main loop and the target's callback, either of
    // which may drop another reference. The matching forget comes last because it may delete this
    // object.
    remember();
    if (target) {
        // The new target is counted before the old one is released, so passing the same target
        // again cannot bring its count to zero in between.
        target->remember();
        if (_target) _target->forget();
        _target = target;
    }

    const bool save = _style == 1;
    const bool open = _style == 0;
    const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : open ? GTK_FILE_CHOOSER_ACTION_OPEN
                                               : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    _panel = dialog;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Restricts the choice to local files, since the result is read back as file names and not as
    // URIs.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!open) gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (open) gtk_file_chooser_set_select_multiple(chooser, _allowMultipleSelection);
    if (!_title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), VNG::gtk::validUtf8(_title).c_str());
    if (!_defaultFolder.empty()) gtk_file_chooser_set_current_folder(chooser, _defaultFolder.c_str());
    if (save && !_defaultFileName.empty())
        gtk_file_chooser_set_current_name(chooser, VNG::gtk::validUtf8(_defaultFileName).c_str());

    const std::vector<AllowedType> types = allowedTypes(_filters);
    if (!types.empty() && action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name;
        for (const auto& t : types) {
            if (t.isMimeType)
                gtk_file_filter_add_mime_type(filter, t.value.c_str());
            else
                gtk_file_filter_add_pattern(filter, caseInsensitivePattern(t.value).c_str());
            // The filter's visible name joins the values, so "mid" and "kar" read as "mid, kar".
            name += (name.empty() ? "" : ", ") + t.value;
        }
        gtk_file_filter_set_name(filter, VNG::gtk::validUtf8(name).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }

    int code = 0;
    std::vector<std::string> paths;
    // Refusing to replace a file runs the same dialog again, which is why the paths are cleared on
    // each accepted turn.
    for (;;) {
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        if (response != GTK_RESPONSE_ACCEPT) break;
        paths.clear();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = names; it; it = it->next) {
            if (it->data) paths.emplace_back(static_cast<char*>(it->data));
        }
        g_slist_free_full(names, g_free);
        if (save && !paths.empty()) {
            paths.resize(1);
            // The extension is added before the test for an existing file, so a typed "song" is
            // checked as song.mid.
            paths[0] = withDefaultExtension(paths[0]);
            // Never replace a file without asking, on the name that is saved.
            if (exists(paths[0]) && !confirmReplace(GTK_WINDOW(dialog), paths[0])) continue;
        }
        code = 1;
        break;
    }
    gtk_widget_destroy(dialog);
    // Cleared so that a later cancelInternal does not reach a destroyed dialog.
    _panel = nullptr;
    openPanelDidEnd(code, paths);
    forget();
    return true;
}

// The target is notified after a cancel too; the stored selection is then left as it was.
void PCocoaFileSelector::openPanelDidEnd(int resultCode, std::vector<std::string> const& paths) {
    if (resultCode == 1) {
        for (const auto& p : paths) {
            if (!p.empty()) _selectedFiles.push_back(p);
            if (_style == 1) break;
        }
    }
    if (_target) _target->notify(this, "PFileSelectorCocoa Select End Message");
}

void PCocoaFileSelector::cancelInternal() {
    // The response only makes the running gtk_dialog_run return; runInternal still destroys the
    // dialog and notifies the target.
    if (_panel) gtk_dialog_response(GTK_DIALOG(_panel), GTK_RESPONSE_CANCEL);
}

}  // namespace vantor
