#pragma once
// Helpers of the engine tests: the stand-in engine's path, environment
// knobs set for one test, the engine's call log and a tone detector.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EngineProtocol.h"
#include "TestEnv.h"

namespace enginetest {

inline std::string engineLibrary() { return std::string(KELT_LIB_DIR) + "/keltengine.so"; }
inline std::string pulseBundle() { return std::string(KELT_LIB_DIR) + "/pulse.so"; }
inline bool havePulse() { return access(pulseBundle().c_str(), R_OK) == 0; }

// Every knob of the stand-in engine; each test starts with all of them unset.
inline const std::vector<std::string>& engineKnobs() {
    static const std::vector<std::string> k = {
        "KELT_ENGINE_VERSION",     "KELT_ENGINE_FAIL_CREATES", "KELT_ENGINE_REFUSE_STATE",
        "KELT_ENGINE_CALLBACKS",   "KELT_ENGINE_MIDI_OUT",     "KELT_ENGINE_LOG",
        "KELT_ENGINE_PULSE_BUNDLE", "KELT_ENGINE_GENERATOR",   "KELT_ENGINE_INIT_TEXT",
        "KELT_ENGINE_SESSION_TEXT", "KELT_ENGINE_EMPTY_NAME", "KELT_MESSAGE_WINDOWS"};
    return k;
}

// Sets variables for the scope; everything it touched (and every engine
// knob) is put back afterwards.
class ScopedEnv {
public:
    ScopedEnv() {
        for (const auto& k : engineKnobs()) {
            remember(k);
            unsetenv(k.c_str());
        }
    }
    ~ScopedEnv() {
        for (const auto& [k, v] : saved_) {
            if (v.first)
                setenv(k.c_str(), v.second.c_str(), 1);
            else
                unsetenv(k.c_str());
        }
    }
    void set(const std::string& k, const std::string& v) {
        remember(k);
        setenv(k.c_str(), v.c_str(), 1);
    }
    void unset(const std::string& k) {
        remember(k);
        unsetenv(k.c_str());
    }

private:
    void remember(const std::string& k) {
        if (saved_.count(k)) return;
        const char* v = std::getenv(k.c_str());
        saved_[k] = {v != nullptr, v ? v : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// One line of the call log: the opcode, the handle kind and key=value fields.
struct LogLine {
    int opcode = -1;
    std::string kind;
    std::map<std::string, std::string> fields;
    std::string raw;
    std::string get(const std::string& k) const {
        auto it = fields.find(k);
        return it == fields.end() ? std::string("<missing>") : it->second;
    }
};

inline std::vector<LogLine> readCallLog(const std::string& path) {
    std::vector<LogLine> out;
    std::istringstream in(testenv::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        LogLine l;
        l.raw = line;
        std::istringstream words(line);
        std::string w;
        words >> l.opcode >> l.kind;
        while (words >> w) {
            auto eq = w.find('=');
            if (eq != std::string::npos) l.fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(l);
    }
    return out;
}

inline std::vector<int> opcodes(const std::vector<LogLine>& log) {
    std::vector<int> ops;
    for (const auto& l : log) ops.push_back(l.opcode);
    return ops;
}

// Splits "a,b,c".
inline std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

// Power of the signal at one frequency (Goertzel), normalised by length.
inline double toneLevel(const float* x, size_t n, double hz, double rate) {
    double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    return std::sqrt(std::max(p, 0.0)) / static_cast<double>(n);
}

inline double noteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

inline MIDIEvent event(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset) {
    MIDIEvent e{};
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.frameOffset = offset;
    return e;
}

}  // namespace enginetest
