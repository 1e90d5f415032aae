#pragma once
// What the stand-in engine can be told from outside. The engine is a test
// and development double for the real Kelt engine; these knobs come from
// the environment of the process that loads it and are read on the main
// thread (version, create, settings), never on the audio thread.
//
//   KELT_ENGINE_VERSION        version text answered to QSE_VERSION_GET ("1026")
//   KELT_ENGINE_FAIL_CREATES   refuse the first N instance creations made since the
//                              knob took its current value
//   KELT_ENGINE_REFUSE_STATE   "1": QSE_CHUNK_LOAD refuses every state
//   KELT_ENGINE_CALLBACKS      comma list of engine-to-host callbacks sent right after
//                              QSE_HOSTCALLBACK_SET: message, progress, slot, parameter
//                              (also warning, error, unknown, and nulltext: a message
//                              whose title and content are null)
//   KELT_ENGINE_MIDI_OUT       "1": QSE_PROCESS_RECORD echoes its input events to midiOut
//   KELT_ENGINE_EMPTY_NAME     index of a parameter whose name is the empty text
//   KELT_ENGINE_LOG            append-only call log file (one line per call)
//   KELT_ENGINE_PULSE_BUNDLE   generator bundle for the voices; unset: "pulse.so" next to
//                              the engine when it exists; empty: a plain tone
//   KELT_ENGINE_GENERATOR      generator id ("com.Vantor.Pulse")
//   KELT_ENGINE_INIT_TEXT      the generator's init text (a pattern file), default none
//   KELT_ENGINE_SESSION_TEXT   every voice's session text, default empty (default pattern)
#include <string>

namespace keltengine {

struct EngineSettings {
    std::string version = "1026";
    long failCreates = 0;
    std::string failCreatesText;  // the knob as written, to notice a change
    bool refuseState = false;
    std::string callbacks;
    bool midiOut = false;
    long emptyName = -1;
    std::string logPath;
    std::string pulseBundle;  // empty: plain tone
    std::string generator = "com.Vantor.Pulse";
    std::string initText;
    std::string sessionText;

    // Reads the environment now.
    static EngineSettings fromEnvironment();
};

// The folder that holds the engine's own shared object, with a trailing '/'.
std::string engineFolder();

}  // namespace keltengine
