/*
 * Loads a bundle, exchanges tables with it and records the control events it sends. open fills a
 * half-built object step by step, and the destructor undoes just the steps that were reached, so a
 * failing open only has to return null.
 */
#include "testhosts/RTASBundle.h"

#include <dlfcn.h>

namespace testhost {

std::unique_ptr<RTASBundle> RTASBundle::open(const std::string& path, std::string* error) {
    std::unique_ptr<RTASBundle> b(new RTASBundle);
    b->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b->handle_) {
        const char* e = dlerror();
        *error = "cannot load " + path + ": " + (e ? e : "unknown error");
        return nullptr;
    }
    auto entry = reinterpret_cast<RTASNewMachOPlugInProc>(dlsym(b->handle_, "NewMachOPlugIn"));
    b->close_ = reinterpret_cast<RTASCloseMachOPlugInProc>(dlsym(b->handle_, "CloseMachOPlugIn"));
    if (!entry || !b->close_) {
        *error = path + " lacks NewMachOPlugIn or CloseMachOPlugIn";
        // No table was answered, so there is nothing to close and only dlclose must follow.
        b->close_ = nullptr;
        return nullptr;
    }
    b->callbacks_.size = sizeof b->callbacks_;
    // The plug-in hands this pointer back with its events. The object lives on the heap and cannot
    // be copied, so the address stays valid when the unique_ptr moves.
    b->callbacks_.context = b.get();
    b->callbacks_.controlEvent = &RTASBundle::onControlEvent;
    b->table_ = entry(&b->callbacks_);
    if (!b->table_) {
        *error = path + ": NewMachOPlugIn answered no table";
        return nullptr;
    }
    // A larger table is accepted, but the version must match exactly.
    if (b->table_->size < sizeof(RTASPlugInTable) || b->table_->version != RTAS_TABLE_VERSION) {
        *error = path + ": table version or size does not match";
        return nullptr;
    }
    return b;
}

RTASBundle::~RTASBundle() {
    // Runs before the members are destroyed, so an event sent during closing still finds events_.
    if (close_ && table_) close_();
    if (handle_) dlclose(handle_);
}

void RTASBundle::onControlEvent(void* context, RTASProcessID process, int32_t kind, int32_t index, int32_t value) {
    static_cast<RTASBundle*>(context)->events_.push_back({process, kind, index, value});
}

std::string codeText(RTASCode code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // For example, 0x41420001 becomes "AB..".
        const char c = static_cast<char>((code >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return s;
}

bool parseCode(const std::string& text, RTASCode* code) {
    if (text.size() != 4) return false;
    RTASCode c = 0;
    // Unsigned bytes keep values above 0x7F from spreading into the higher bits.
    for (unsigned char ch : text) c = (c << 8) | ch;
    *code = c;
    return true;
}

const char* statusText(int32_t status) {
    switch (status) {
        case RTAS_OK: return "ok";
        case RTAS_ERR_ARGUMENT: return "bad argument";
        case RTAS_ERR_HANDLE: return "no such process";
        case RTAS_ERR_INDEX: return "index out of range";
        case RTAS_ERR_RECORD: return "record refused";
        case RTAS_ERR_UNKNOWN_CHUNK: return "unknown chunk";
        case RTAS_ERR_BUFFER: return "buffer too small";
        case RTAS_ERR_STATE: return "not now";
        case RTAS_ERR_FAILED: return "plug-in failed";
        case RTAS_ERR_NO_TEMPO: return "no tempo";
        default: return "plug-in status";
    }
}

}  // namespace testhost
