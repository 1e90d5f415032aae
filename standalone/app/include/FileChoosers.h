// The application's file questions: a document (engine state), a MIDI file
// to play or render, an AIFF file to record into. Each answers the chosen
// path, or "" when the user cancelled or no chooser could be shown.
//
// Main thread only.
#pragma once

#include <string>

namespace vantor {

// A chooser with one filter (the extension); open or save. The answer gets
// "." + extension appended unless the extension, exactly as given, occurs at
// or after the path's last '.'.
std::string selectFile(std::string const& title, std::string const& extension, bool open);

// The rule selectFile applies to a chosen path.
std::string withExtension(std::string const& path, std::string const& extension);

// "Select a MIDI file": .mid or .midi, open. `parent` is not used.
std::string selectMIDIFile(void* parent);

// "Record Audio into": .aiff, save. `parent` is not used.
std::string selectAudioFile(void* parent);

// What a strip shows for a path: without everything from the last '.' on,
// then without everything up to and including the last '/'.
std::string displayName(std::string const& path);

}  // namespace vantor
