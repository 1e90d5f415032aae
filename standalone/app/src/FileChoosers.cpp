/*
 * Asks the user for files through modal choosers and turns paths into names for display. The
 * select functions go through runChooser and return an empty string when nothing was chosen, which
 * callers must test.
 */
#include "FileChoosers.h"

#include <algorithm>
#include <cctype>

#include "VNG/PFileSelector.h"

namespace vantor {

namespace {

std::string upper(std::string s) {
    // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
    // char above 127 can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Runs a chooser of the style with the filters and title; the first path or "".
std::string runChooser(int style, std::vector<PFileExtension> const& filters, std::string const& title) {
    PFileSelectorCocoa* chooser = PFileSelectorCocoa::create(nullptr, style);
    if (!chooser) return {};
    for (const auto& f : filters) chooser->addFileExtension(f);
    chooser->setTitle(title);
    std::string path;
    // The path is copied into our own string before the chooser is given up below.
    if (chooser->runModal() && chooser->getNumSelectedFiles() > 0) path = chooser->getSelectedFile(0);
    chooser->forget();
    return path;
}

}  // namespace

std::string withExtension(std::string const& path, std::string const& extension) {
    const size_t dot = path.rfind('.');
    // The search starts at the last dot, so a match earlier in the path does not count. With
    // "mid", "song.mid" stays and "song" becomes "song.mid".
    if (dot != std::string::npos && path.find(extension, dot) != std::string::npos) return path;
    return path + "." + extension;
}

std::string selectFile(std::string const& title, std::string const& extension, bool open) {
    const std::string path =
        runChooser(open ? 0 : 1, {PFileExtension(upper(extension), lower(extension), "", 0)}, title);
    // A cancelled choice stays empty instead of turning into a bare extension.
    return path.empty() ? path : withExtension(path, extension);
}

std::string selectMIDIFile(void*) {
    // A backslash is an ordinary character of a file name here: kept.
    return runChooser(0, {PFileExtension("MID", "mid", "", 0), PFileExtension("MIDI", "midi", "", 0)},
                      "Select a MIDI file");
}

std::string selectAudioFile(void*) { return runChooser(1, {PFileExtension("AIFF", "aiff", "", 0)}, "Record Audio into"); }

// Cuts the extension first, then the folders: "/music/song.mid" becomes "/music/song", then
// "song".
std::string displayName(std::string const& path) {
    std::string name = path;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

}  // namespace vantor
