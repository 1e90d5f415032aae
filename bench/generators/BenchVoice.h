#pragma once
// Rendering one generator voice through the plug-in host for the benchmarks:
// the engine's path (checks off), one instance per voice.
#include <memory>
#include <string>
#include <vector>

#include "testhosts/PluginHost.h"

namespace bench {

struct VoiceSetup {
    std::string id;
    std::string init;  // init text (pattern file), "" for none
    platform::VoiceSettings settings;
};

// The bundle named on the command line, else the one next to the build's
// other bundles. Exits with a message when it cannot be loaded. -h or
// --help prints the usage and, when given, what the program measures, and
// exits 0.
std::unique_ptr<platform::PluginBundle> openPulse(int argc, char** argv, const char* measures = nullptr);

// A prepared voice ready to start; null (with a message on stderr) when the
// id is unknown or the settings are refused.
struct BenchVoice {
    std::unique_ptr<platform::GeneratorInstance> instance;
    platform::GeneratorVoice voice;
};
std::unique_ptr<BenchVoice> makeVoice(const platform::PluginBundle& bundle, const VoiceSetup& setup);

// Renders frames samples after skipping skip samples (block by block).
std::vector<float> render(const platform::PluginBundle& bundle, const VoiceSetup& setup, long skip, long frames);

// A temporary folder for pattern files, removed at exit.
std::string scratchFolder();

}  // namespace bench
