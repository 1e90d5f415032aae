#pragma once
// The run-time binding of libsndfile. The standalone does not link the
// library: init() loads it by name and looks up its functions one by one;
// recording is offered only when every one of them was found (available()).
//
// Threads: init runs once on the main thread before any file exists; the
// bound pointers are read-only afterwards and used from any thread.
#include <sndfile.h>

#include <string>

#include "Threads.h"

namespace vantor {

class Sndfile : public Singleton<Sndfile> {
public:
    Sndfile();
    ~Sndfile() override;

    // Binds the library; only the first call acts, later calls answer true
    // whatever the first one found. The argument is not used.
    bool init(const std::string& unused);
    bool available() const { return _available != 0; }
    // Logs the bound library's version.
    void logLibrary();

    // The library loaded by init(); a test names a missing one to take the
    // path of a machine without it.
    static void setLibraryName(const std::string& name);
    static std::string libraryName();

    // The bound functions, in binding order, under libsndfile's own names.
    decltype(&::sf_open) sf_open = nullptr;
    decltype(&::sf_open_fd) sf_open_fd = nullptr;
    decltype(&::sf_open_virtual) sf_open_virtual = nullptr;
    decltype(&::sf_error) sf_error = nullptr;
    decltype(&::sf_strerror) sf_strerror = nullptr;
    decltype(&::sf_error_number) sf_error_number = nullptr;
    decltype(&::sf_perror) sf_perror = nullptr;
    decltype(&::sf_error_str) sf_error_str = nullptr;
    decltype(&::sf_command) sf_command = nullptr;
    decltype(&::sf_format_check) sf_format_check = nullptr;
    decltype(&::sf_seek) sf_seek = nullptr;
    decltype(&::sf_set_string) sf_set_string = nullptr;
    decltype(&::sf_get_string) sf_get_string = nullptr;
    decltype(&::sf_read_raw) sf_read_raw = nullptr;
    decltype(&::sf_write_raw) sf_write_raw = nullptr;
    decltype(&::sf_readf_short) sf_readf_short = nullptr;
    decltype(&::sf_writef_short) sf_writef_short = nullptr;
    decltype(&::sf_readf_int) sf_readf_int = nullptr;
    decltype(&::sf_writef_int) sf_writef_int = nullptr;
    decltype(&::sf_readf_float) sf_readf_float = nullptr;
    decltype(&::sf_writef_float) sf_writef_float = nullptr;
    decltype(&::sf_readf_double) sf_readf_double = nullptr;
    decltype(&::sf_writef_double) sf_writef_double = nullptr;
    decltype(&::sf_read_short) sf_read_short = nullptr;
    decltype(&::sf_write_short) sf_write_short = nullptr;
    decltype(&::sf_read_int) sf_read_int = nullptr;
    decltype(&::sf_write_int) sf_write_int = nullptr;
    decltype(&::sf_read_float) sf_read_float = nullptr;
    decltype(&::sf_write_float) sf_write_float = nullptr;
    decltype(&::sf_read_double) sf_read_double = nullptr;
    decltype(&::sf_write_double) sf_write_double = nullptr;
    decltype(&::sf_close) sf_close = nullptr;
    decltype(&::sf_write_sync) sf_write_sync = nullptr;

private:
    bool bind();

    unsigned char _firstInit = 1;
    unsigned char _available = 0;
    void* _bundle = nullptr;
};

}  // namespace vantor
