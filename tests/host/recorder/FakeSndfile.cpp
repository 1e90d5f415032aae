// A stand-in for libsndfile, loaded by name through the recorder's binding,
// whose files open but whose writes and closes fail, as on a full or lost
// disk. It counts the commands it was sent so that a test can tell which
// ones the recorder asked for.
#include <sndfile.h>

#include <cstring>

namespace {

// The real SNDFILE is opaque to callers, so a handle can be a cast pointer to this struct;
// sf_close must cast it back to the same type to free it.
struct FakeFile {
    SF_INFO info;
};

// Shared by all handles and kept until reset: without fakeSndfileReset between a 16-bit and a
// 24-bit open, the second would read 2 instead of 1.
int g_normFloatCommands = 0;
int g_headerAutoCommands = 0;

}  // namespace

extern "C" {

// Test controls.
void fakeSndfileReset() {
    g_normFloatCommands = 0;
    g_headerAutoCommands = 0;
}
int fakeSndfileNormFloatCommands() { return g_normFloatCommands; }
int fakeSndfileHeaderAutoCommands() { return g_headerAutoCommands; }

// Path and mode are ignored, so no file appears on disk. The caller's info is copied and left
// unchanged.
SNDFILE* sf_open(const char*, int, SF_INFO* info) {
    return reinterpret_cast<SNDFILE*>(new FakeFile{*info});
}
SNDFILE* sf_open_fd(int, int, SF_INFO* info, int) {
    return reinterpret_cast<SNDFILE*>(new FakeFile{*info});
}
// The one way of opening that fails.
SNDFILE* sf_open_virtual(SF_VIRTUAL_IO*, int, SF_INFO*, void*) { return nullptr; }
// Reports an error whatever happened before, even on a handle just opened.
int sf_error(SNDFILE*) { return SF_ERR_SYSTEM; }
// The test expects this text in the short-write error line and the one below in the failed-close
// line, so the two must stay different.
const char* sf_strerror(SNDFILE*) { return "No space left on device (stand-in)"; }
const char* sf_error_number(int) { return "Input/output error (stand-in)"; }
int sf_perror(SNDFILE*) { return 0; }
int sf_error_str(SNDFILE*, char* text, size_t length) {
    if (length > 0) text[0] = 0;
    return 0;
}

int sf_command(SNDFILE*, int command, void* data, int size) {
    switch (command) {
    case SFC_GET_LIB_VERSION:
        if (data && size > 0) {
            // strncpy adds no terminator when the text fills the buffer, so the last byte is set
            // by hand: size 8 yields "libsndf".
            std::strncpy(static_cast<char*>(data), "libsndfile-stand-in", size_t(size));
            static_cast<char*>(data)[size - 1] = 0;
        }
        break;
    case SFC_SET_NORM_FLOAT: ++g_normFloatCommands; break;
    case SFC_SET_UPDATE_HEADER_AUTO: ++g_headerAutoCommands; break;
    case SFC_GET_EMBED_FILE_INFO:
        // A smaller buffer is left untouched, as clearing the whole struct would run past its end.
        if (data && size >= int(sizeof(SF_EMBED_FILE_INFO))) std::memset(data, 0, sizeof(SF_EMBED_FILE_INFO));
        break;
    default: break;
    }
    return 0;
}

int sf_format_check(const SF_INFO*) { return 1; }
sf_count_t sf_seek(SNDFILE*, sf_count_t, int) { return 0; }
int sf_set_string(SNDFILE*, int, const char*) { return 0; }
const char* sf_get_string(SNDFILE*, int) { return nullptr; }

// These transfers report zero items and never touch the buffer; only sf_write_float makes partial
// progress.
sf_count_t sf_read_raw(SNDFILE*, void*, sf_count_t) { return 0; }
sf_count_t sf_write_raw(SNDFILE*, const void*, sf_count_t) { return 0; }
sf_count_t sf_readf_short(SNDFILE*, short*, sf_count_t) { return 0; }
sf_count_t sf_writef_short(SNDFILE*, const short*, sf_count_t) { return 0; }
sf_count_t sf_readf_int(SNDFILE*, int*, sf_count_t) { return 0; }
sf_count_t sf_writef_int(SNDFILE*, const int*, sf_count_t) { return 0; }
sf_count_t sf_readf_float(SNDFILE*, float*, sf_count_t) { return 0; }
sf_count_t sf_writef_float(SNDFILE*, const float*, sf_count_t) { return 0; }
sf_count_t sf_readf_double(SNDFILE*, double*, sf_count_t) { return 0; }
sf_count_t sf_writef_double(SNDFILE*, const double*, sf_count_t) { return 0; }
sf_count_t sf_read_short(SNDFILE*, short*, sf_count_t) { return 0; }
sf_count_t sf_write_short(SNDFILE*, const short*, sf_count_t) { return 0; }
sf_count_t sf_read_int(SNDFILE*, int*, sf_count_t) { return 0; }
sf_count_t sf_write_int(SNDFILE*, const int*, sf_count_t) { return 0; }
sf_count_t sf_read_float(SNDFILE*, float*, sf_count_t) { return 0; }
// Only part of what was asked for reaches the disk.
sf_count_t sf_write_float(SNDFILE*, const float*, sf_count_t items) { return items / 2; }
sf_count_t sf_read_double(SNDFILE*, double*, sf_count_t) { return 0; }
sf_count_t sf_write_double(SNDFILE*, const double*, sf_count_t) { return 0; }

int sf_close(SNDFILE* file) {
    // The handle is freed even though the close reports failure, so a message for it has to come
    // from sf_error_number, which needs no handle.
    delete reinterpret_cast<FakeFile*>(file);
    return SF_ERR_SYSTEM;
}
void sf_write_sync(SNDFILE*) {}

}  // extern "C"
