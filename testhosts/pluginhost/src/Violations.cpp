// Naming and describing the faults the host finds, and the small helpers
// the tool and the engine share. Main thread only.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "testhosts/PluginHost.h"

namespace platform {

const char* violationName(ViolationKind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new kind without a text. Values outside the enum reach the return below.
    switch (kind) {
        case ViolationKind::SessionCanary: return "wrote past the end of the session block";
        case ViolationKind::ScratchCanary: return "wrote past the scratch buffer (frames + 16 floats)";
        case ViolationKind::OutputCanary: return "wrote past the output buffer";
        case ViolationKind::EngineBytes: return "changed an engine byte of the session block";
        case ViolationKind::NonFinite: return "produced NaN or Inf";
        case ViolationKind::Allocation: return "allocated heap memory";
        case ViolationKind::EventCount: return "reported more than 1024 output events";
        case ViolationKind::EventListCanary: return "wrote past the 1024 events of the output list";
        case ViolationKind::EventFrame: return "stamped an output event outside the block";
    }
    return "unknown fault";
}

namespace {

// These numbers are the call codes stored with each fault; GeneratorVoice uses 0, 1 and 2.
const char* callName(std::uint8_t call) {
    switch (call) {
        case 0: return "start session";
        case 1: return "render";
        case 2: return "end session";
        case 3: return "process";
    }
    return "call";
}

}  // namespace

// Builds one line per stored fault, in the order logged. A voice fault of kind OutputCanary in its
// fourth block at float 260 reads "who: render of block 3: wrote past the output buffer (sample
// 260)", as blocks count from 0.
std::vector<std::string> ViolationLog::describe(const std::string& who) const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count_; ++i) {
        const Violation& v = items_[i];
        std::string line = who + ": " + callName(v.call);
        // Start and end belong to no block, so their stored block number is left out.
        if (v.call == 1 || v.call == 3) line += " of block " + std::to_string(v.block);
        line += ": ";
        line += violationName(v.kind);
        // The meaning of where depends on the kind: a byte offset, a float index, an event index
        // or a count. A negative value means there is no position to print.
        if (v.where >= 0) {
            switch (v.kind) {
                case ViolationKind::EngineBytes:
                case ViolationKind::SessionCanary:
                    line += " (byte " + std::to_string(v.where) + ")";
                    break;
                case ViolationKind::NonFinite:
                case ViolationKind::ScratchCanary:
                case ViolationKind::OutputCanary:
                    line += " (sample " + std::to_string(v.where) + ")";
                    break;
                case ViolationKind::Allocation:
                    line += " (" + std::to_string(v.where) + " allocations)";
                    break;
                case ViolationKind::EventCount:
                    line += " (" + std::to_string(v.where) + " events)";
                    break;
                case ViolationKind::EventListCanary:
                    line += " (byte " + std::to_string(v.where) + " after the list)";
                    break;
                case ViolationKind::EventFrame:
                    line += " (event " + std::to_string(v.where) + ")";
                    break;
            }
        }
        lines.push_back(line);
    }
    // total_ goes on counting when a fault is no longer stored: with 5 found and 2 stored, the
    // last line says 3 more.
    if (total_ > count_)
        lines.push_back(who + ": " + std::to_string(total_ - count_) + " more faults not listed");
    return lines;
}

// Tabs separate the menu levels, so "Synth<tab>Lead" becomes "Synth > Lead".
std::string displayMenuPath(const std::string& menuPath) {
    std::string out;
    for (char c : menuPath) {
        if (c == '\t')
            out += " > ";
        else
            out += c;
    }
    return out;
}

// Equal temperament with note 69 at 440 Hz: note 81 gives 440 * 2^(12/12) = 880 Hz. Dividing by
// kMiddleCHz makes 1.0 the ratio of that pitch. Fractional notes work too.
double pitchRatioForNote(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / sdk::kMiddleCHz;
}

double pitchRatioForFrequency(double hz) { return hz / sdk::kMiddleCHz; }

// settings changes only once the whole file has been accepted. An empty file is accepted and sets
// hasCustomData with no bytes, which the voice passes on as a block of length 0.
bool loadCustomDataFile(const std::string& path, VoiceSettings& settings, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open custom data file " + path;
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read custom data file " + path;
        return false;
    }
    if (bytes.size() > 0xFFFFFFFFu) {
        error = "custom data file too large: " + path;
        return false;
    }
    settings.customData = std::move(bytes);
    settings.customDataKind = sdk::CUSTOM_DATA_KIND_BYTES;
    settings.hasCustomData = true;
    return true;
}

}  // namespace platform
