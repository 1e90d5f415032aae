#pragma once
// Helpers of the VST front end's tests: a temporary HOME with the engine and
// the data folder configured, the stand-in engine's knobs and call log, and
// vstplug.so loaded through the test host.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "TestEnv.h"
#include "VTC/Config.h"
#include "testhosts/VstHost.h"

namespace vstplugtest {

inline const std::string kVstPlug = KELT_LIB_DIR "/vstplug.so";
inline const std::string kDataDomain = "com.Vantor Sound Design, Inc.blipforge";

// A configured installation in a temporary HOME; the engine logs its calls.
struct Installation {
    testenv::ScopedHome home;
    enginetest::ScopedEnv env;
    std::string dataDir = home / "data";
    std::string callLog = home / "calls.log";

    explicit Installation(bool configure = true) {
        env.set("KELT_MESSAGE_WINDOWS", "console");
        env.set("KELT_ENGINE_PULSE_BUNDLE", "");
        env.set("KELT_ENGINE_LOG", callLog);
        std::filesystem::create_directories(dataDir);
        if (configure) {
            setBaseDir(dataDir);
            setEnginePath(enginetest::engineLibrary());
        }
    }
    void setBaseDir(const std::string& dir) {
        vantor::writeConfigStringValue(kDataDomain, "base_dir", dir, vantor::CONFIG_LEVEL_USER);
    }
    void setEnginePath(const std::string& path) {
        vantor::writeConfigStringValue("com.vantor.kelt", "path", path, vantor::CONFIG_LEVEL_USER);
    }
    std::vector<enginetest::LogLine> calls() const { return enginetest::readCallLog(callLog); }
    std::vector<int> ops() const { return enginetest::opcodes(calls()); }
    void clearCalls() const { testenv::writeFile(callLog, ""); }
    // The first file under HOME whose name ends with `suffix`, or "".
    std::string find(const std::string& suffix) const {
        for (auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
            std::string p = e.path().string();
            if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
                return p;
        }
        return "";
    }
};

inline std::unique_ptr<vsthost::VstPlugin> loadPlug(const vsthost::HostSettings& settings = vsthost::HostSettings(),
                                                    std::string* error = nullptr) {
    std::string why;
    auto p = vsthost::VstPlugin::load(kVstPlug, settings, &why);
    if (error) *error = why;
    return p;
}

inline VstMidiEvent midi(int status, int d1, int d2, int delta, int detune = 0) {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(d1);
    e.midiData[2] = static_cast<char>(d2);
    e.detune = static_cast<char>(detune);
    return e;
}

// Output buffers for the plug-in's channels.
struct Outputs {
    Outputs(int channels, int frames) : data(channels, std::vector<float>(frames, 9.0f)), ptrs(channels) {
        for (int c = 0; c < channels; ++c) ptrs[c] = data[c].data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// How often part occurs in text.
inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The calls of one opcode.
inline std::vector<enginetest::LogLine> callsOf(const std::vector<enginetest::LogLine>& log, int opcode) {
    std::vector<enginetest::LogLine> out;
    for (const auto& l : log)
        if (l.opcode == opcode) out.push_back(l);
    return out;
}

}  // namespace vstplugtest
