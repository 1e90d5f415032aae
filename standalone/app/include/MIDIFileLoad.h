// Loading a MIDI file into the host core's player, for the player strip and
// the Render Offline dialog. A file that does not load is never taken for
// one that did: the user gets a message window naming the file and the
// reason (standard error and the log without a display), beside the host
// core's own log lines. A damaged file that loads in part gets a message
// saying what was wrong, and stays loaded. Main thread only.
#pragma once

#include <string>

namespace vantor::samplerapp {

// Sends the load; true when the player took the file.
bool loadMIDIFile(std::string const& path);

}  // namespace vantor::samplerapp
