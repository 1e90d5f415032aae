// The file chooser: a reference-counted facade over GTK's file chooser
// dialog, run modally. A caller creates one with a style, adds filters, sets
// a title, runs it and reads the chosen paths (the file system's bytes).
//
//   PFileSelectorCocoa* fs = PFileSelectorCocoa::create(nullptr, 0);
//   if (fs) { fs->addFileExtension(PFileExtension("MID", "mid", "", 0));
//             fs->setTitle("Select a MIDI file");
//             if (fs->runModal() && fs->getNumSelectedFiles() > 0) path = fs->getSelectedFile(0);
//             fs->forget(); }
//
// Without a display create() answers null, so callers get an empty answer.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

// Intrusive reference counting: 1 after construction; forget() at 0 deletes.
class PBaseObject {
public:
    PBaseObject() = default;
    PBaseObject(const PBaseObject&) : _refCount(1) {}
    PBaseObject& operator=(const PBaseObject&) { return *this; }
    virtual ~PBaseObject() = default;

    virtual void forget();
    virtual void remember();
    virtual bool notify(PBaseObject* sender, char const* message);

    int64_t refCount() const { return _refCount; }

private:
    int64_t _refCount = 1;
};

// One filter: an upper-case display name, the extension without its dot, a
// MIME type (may be empty) and a four-character OS type (0 for none; no
// meaning here).
class PFileExtension : public PBaseObject {
public:
    PFileExtension(std::string const& name, std::string const& extension, std::string const& mimeType, int osType);
    PFileExtension(PFileExtension const& other);

    void init(std::string const& name, std::string const& extension, std::string const& mimeType);

    std::string name;
    std::string extension;
    std::string mimeType;
    int osType = 0;
};

// One entry of a chooser's accepted types: a MIME type GIO knows, or an
// extension.
struct AllowedType {
    bool isMimeType;
    std::string value;
    bool operator==(AllowedType const& o) const { return isMimeType == o.isMimeType && value == o.value; }
};

// The accepted types of a list of filters, in filter order: a known MIME
// type, else the extension; a filter giving neither adds nothing. Empty
// means any file.
std::vector<AllowedType> allowedTypes(std::vector<PFileExtension> const& filters);

// "mid" -> "*.[mM][iI][dD]": a case-insensitive glob for an extension.
std::string caseInsensitivePattern(std::string const& extension);

class PFileSelectorCocoa : public PBaseObject {
public:
    // 0 open files, 1 save a file, anything else choose a folder.
    using Style = int;

    static PFileSelectorCocoa* create(void* parentWindow, Style style);

    void setTitle(std::string const& title) { _title = title; }
    void addFileExtension(PFileExtension const& filter) { _filters.push_back(filter); }
    // True once the dialog has been shown and closed, chosen or not.
    bool runModal() { return runModalInternal(); }
    int getNumSelectedFiles() const { return static_cast<int>(_selectedFiles.size()); }
    std::string getSelectedFile(int index) const;

    virtual bool runInternal(PBaseObject* target) = 0;
    virtual void cancelInternal() = 0;
    virtual bool runModalInternal() = 0;

protected:
    explicit PFileSelectorCocoa(void* parentWindow) : _parentWindow(parentWindow) {}

    void* _parentWindow;
    std::string _title;
    std::string _defaultFolder;
    std::string _defaultFileName;
    bool _allowMultipleSelection = false;
    std::vector<PFileExtension> _filters;
    std::vector<std::string> _selectedFiles;
};

class PCocoaFileSelector : public PFileSelectorCocoa {
public:
    PCocoaFileSelector(void* parentWindow, Style style) : PFileSelectorCocoa(parentWindow), _style(style) {}
    ~PCocoaFileSelector() override;

    bool runInternal(PBaseObject* target) override;
    void cancelInternal() override;
    bool runModalInternal() override { return runInternal(nullptr); }

    // The end of a run: OK (code 1) appends the chosen paths; the target, if
    // any, is told "PFileSelectorCocoa Select End Message" either way.
    void openPanelDidEnd(int resultCode, std::vector<std::string> const& paths);

private:
    // The save dialog's name with the first filter's extension added when it
    // has none (a typed "take" is saved as "take.aiff").
    std::string withDefaultExtension(std::string const& path) const;

    Style _style;
    PBaseObject* _target = nullptr;
    void* _panel = nullptr;  // the GtkFileChooserDialog of the current run
};

}  // namespace vantor
