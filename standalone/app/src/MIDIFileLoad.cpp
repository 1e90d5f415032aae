/*
 * Loads a MIDI file through the engine opcode and tells the user in a modal message when something
 * went wrong. An answer of 0 counts as success even if the engine also wrote a reason, so callers
 * get true for a file loaded in part.
 */
#include "MIDIFileLoad.h"

#include "EngineOpcodes.h"
#include "HostOpcodeEntry.h"
#include "SamplerApplication.h"
#include "VTC/PlatformMessages.h"
#include "VTC/System.h"
#include "VTC/ConsoleLoggerMacro.h"

namespace vantor::samplerapp {

bool loadMIDIFile(std::string const& path) {
    std::string reason;
    if (hostOpcode(QE_ENGINE_MIDI_LOAD, const_cast<char*>(path.c_str()), &reason) == 0) {
        if (!reason.empty()) {
            // Loaded in part: it plays, and the user learns why it may stop short.
            const std::string text = "The MIDI file \"" + path + "\" was loaded, but " + reason + ".";
            KLOG_W(text);
            popupModalMessageWindow(nullptr, conf().productName, text);
        }
        return true;
    }
    // The engine may refuse without writing a reason; the message still needs one.
    if (reason.empty()) reason = "the player could not take it";
    const std::string text = "The MIDI file \"" + path + "\" could not be loaded: " + reason + ".";
    KLOG_E(text);
    popupModalMessageWindow(nullptr, conf().productName, text);
    return false;
}

}  // namespace vantor::samplerapp
