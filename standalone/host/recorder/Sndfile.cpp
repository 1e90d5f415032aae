/*
 * Loads libsndfile while the program runs and fills one function pointer for each library call it
 * needs. The name held in nameSetting is read when the first init reaches bind, so a name set
 * after that changes nothing. bind opens the library, resolves the functions and, once they are
 * all found, logs the version and sets the flag that available() reports. A failure on the way is
 * logged and leaves that flag at 0.
 */
#include "Sndfile.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "CoreLog.h"

namespace vantor {

namespace {

// Built on first use, as is the name below, so both can be used even during static initialization.
std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}

std::string& nameSetting() {
    static std::string name = "libsndfile.so.1";
    return name;
}

// F comes from the slot, so the pointer takes the type sndfile.h declares; dlsym itself matches
// only the name.
template <class F>
bool lookUp(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
    if (!slot) {
        corelog::error(std::string("CFBundleGetFunctionPointerForName failed for ") + name);
        return false;
    }
    return true;
}

}  // namespace

void Sndfile::setLibraryName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex());
    nameSetting() = name;
}

// Answers a copy made under the lock, so bind can use it after the lock is gone.
std::string Sndfile::libraryName() {
    std::lock_guard<std::mutex> lock(nameMutex());
    return nameSetting();
}

Sndfile::Sndfile() = default;

Sndfile::~Sndfile() {
    // init loaded the library twice; one load stays, so functions bound by
    // anyone still holding a pointer keep working until the process ends.
    if (_bundle) dlclose(_bundle);
}

bool Sndfile::init(const std::string&) {
    // The flag drops before bind runs, so a failed load is not tried again; available() then tells
    // the outcome.
    if (!_firstInit) return true;
    _firstInit = 0;
    return bind();
}

bool Sndfile::bind() {
    const std::string name = libraryName();
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call during recording.
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        corelog::error("libsndfile.bundle isn't present");
        // dlerror may answer null and forgets its message once read, hence one call and the
        // fallback text.
        const char* why = dlerror();
        corelog::info(std::string("dlopen ") + name + ": " + (why ? why : "unknown error"));
        return false;
    }
    // The second reference is never given back.
    if (!dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        corelog::error("CFBundleCreate failed for libsndfile");
        dlclose(lib);
        return false;
    }
    // Kept before the lookups, so the destructor gives this reference back even when a function is
    // missing.
    _bundle = lib;

    // The chain stops at the first missing name: earlier pointers are set, later ones stay null. A
    // non-null pointer therefore does not prove a complete binding.
    bool ok = lookUp(lib, "sf_open", sf_open) && lookUp(lib, "sf_open_fd", sf_open_fd) &&
              lookUp(lib, "sf_open_virtual", sf_open_virtual) && lookUp(lib, "sf_error", sf_error) &&
              lookUp(lib, "sf_strerror", sf_strerror) && lookUp(lib, "sf_error_number", sf_error_number) &&
              lookUp(lib, "sf_perror", sf_perror) && lookUp(lib, "sf_error_str", sf_error_str) &&
              lookUp(lib, "sf_command", sf_command) && lookUp(lib, "sf_format_check", sf_format_check) &&
              lookUp(lib, "sf_seek", sf_seek) && lookUp(lib, "sf_set_string", sf_set_string) &&
              lookUp(lib, "sf_get_string", sf_get_string) && lookUp(lib, "sf_read_raw", sf_read_raw) &&
              lookUp(lib, "sf_write_raw", sf_write_raw) && lookUp(lib, "sf_readf_short", sf_readf_short) &&
              lookUp(lib, "sf_writef_short", sf_writef_short) && lookUp(lib, "sf_readf_int", sf_readf_int) &&
              lookUp(lib, "sf_writef_int", sf_writef_int) && lookUp(lib, "sf_readf_float", sf_readf_float) &&
              lookUp(lib, "sf_writef_float", sf_writef_float) &&
              lookUp(lib, "sf_readf_double", sf_readf_double) &&
              lookUp(lib, "sf_writef_double", sf_writef_double) &&
              lookUp(lib, "sf_read_short", sf_read_short) && lookUp(lib, "sf_write_short", sf_write_short) &&
              lookUp(lib, "sf_read_int", sf_read_int) && lookUp(lib, "sf_write_int", sf_write_int) &&
              lookUp(lib, "sf_read_float", sf_read_float) && lookUp(lib, "sf_write_float", sf_write_float) &&
              lookUp(lib, "sf_read_double", sf_read_double) &&
              lookUp(lib, "sf_write_double", sf_write_double) && lookUp(lib, "sf_close", sf_close) &&
              lookUp(lib, "sf_write_sync", sf_write_sync);
    if (!ok) return false;

    logLibrary();
    _available = 1;
    return true;
}

void Sndfile::logLibrary() {
    if (!sf_command) return;
    char version[1024];
    std::memset(version, 0, sizeof version);
    // The version query needs no open file, hence the null handle.
    sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);
    version[sizeof version - 1] = 0;
    corelog::info(std::string("Success attaching to ") + version);
}

}  // namespace vantor
