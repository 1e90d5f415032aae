#pragma once
// An RTAS bundle loaded for testing: dlopen, the two entries, the C table,
// and a record of what the plug-in told its host. Closing the bundle runs
// CloseMachOPlugIn, then dlclose.
#include <memory>
#include <string>
#include <vector>

#include "platform/rtas/RTASPlugInTable.h"

namespace testhost {

class RTASBundle {
public:
    struct ControlEvent {
        RTASProcessID process;
        int32_t kind;  // RTAS_EDIT_BEGIN, RTAS_EDIT_END, RTAS_AUTOMATE
        int32_t index;
        int32_t value;
    };

    // Null with *error set when the file does not load, lacks an entry, or
    // answers no table or one older than ours.
    static std::unique_ptr<RTASBundle> open(const std::string& path, std::string* error);
    ~RTASBundle();
    RTASBundle(const RTASBundle&) = delete;
    RTASBundle& operator=(const RTASBundle&) = delete;

    const RTASPlugInTable& table() const { return *table_; }
    const std::vector<ControlEvent>& controlEvents() const { return events_; }

private:
    RTASBundle() = default;
    static void onControlEvent(void* context, RTASProcessID process, int32_t kind, int32_t index, int32_t value);

    void* handle_ = nullptr;
    RTASCloseMachOPlugInProc close_ = nullptr;
    const RTASPlugInTable* table_ = nullptr;
    RTASHostCallbacks callbacks_{};
    std::vector<ControlEvent> events_;
};

// A four-character code as text, most significant byte first; bytes outside
// printable ASCII show as '.'.
std::string codeText(RTASCode code);
// The inverse; false unless text has exactly four characters.
bool parseCode(const std::string& text, RTASCode* code);
// A readable name for a table result.
const char* statusText(int32_t status);

}  // namespace testhost
