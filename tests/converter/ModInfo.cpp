// Loads a file through the converter's loader chain and prints what the
// converter would see: the module type and each sample slot.
//   modinfo <file>
// Exit code 0 when a loader accepted the file, 1 otherwise, 2 when the file
// cannot be read (the error and the usage on standard error).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "ModuleFile.h"
#include "VTC/FileTools.h"
#include "VTC/StringTools.h"

// Opens a module file, reads it into memory, lets ModuleFile::Create try it, and prints either the
// refusal or the type, the song name and the sample slots. Names pass through this helper, which
// stops at a zero or at `max`, since a fixed-size field may have no terminator, and writes bytes
// outside printable ASCII, backslashes and quotes as hex. A newline comes out as \x0a, so each
// name stays on its line and inside its quotes.
static std::string printable(const char* text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

static void usage(FILE* to) { std::fprintf(to, "usage: modinfo <file>\n"); }

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    uint64_t size = 0;
    std::string reason;
    // A negative result means failure, with the cause in `reason` rather than in errno.
    const int fd = trackport::openRegularInput(argv[1], size, reason);
    if (fd < 0) {
        std::fprintf(stderr, "modinfo: %s: %s\n", argv[1], reason.c_str());
        usage(stderr);
        return 2;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        std::fprintf(stderr, "modinfo: %s: %s\n", argv[1], std::strerror(errno));
        // A failed fdopen does not take over the descriptor, so it is closed here. After a
        // success, fclose closes both.
        close(fd);
        return 2;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    // Reading left the position at the end. Create gets the handle along with the bytes, so it is
    // given the file from its start.
    std::rewind(f);
    std::string ext;
    // Lower case, so that SONG.MOD and song.mod give the loaders the same extension.
    lowercase(getFileExtension(argv[1]), ext);
    auto module = std::make_unique<trackport::ModuleFile>();
    bool ok = module->Create(data.data(), static_cast<unsigned>(data.size()), f, ext.c_str());
    std::fclose(f);
    if (!ok) {
        std::printf("refused\n");
        // A refusal may come without a reason, in which case there is no second line.
        if (!module->refusal().empty()) std::printf("why: %s\n", module->refusal().c_str());
        return 1;
    }
    std::printf("type 0x%x samples %u first %u song \"%s\"\n", module->m_nType, module->m_nSamples,
                module->firstSampleSlot(), printable(module->m_szNames[0], 32).c_str());
    unsigned first = module->firstSampleSlot();
    // Slot numbers start at firstSampleSlot, not always at 0: with first 1 and 31 samples the
    // slots are 1 to 31. The second bound keeps the index inside the slot table if the count
    // reaches beyond it.
    for (unsigned slot = first; slot < first + module->m_nSamples && slot < MAX_SAMPLES; ++slot) {
        const MODINSTRUMENT& s = module->Ins[slot];
        std::printf("slot %u length %u loop %u %u flags 0x%x rate %u finetune %d unsigned %d name \"%s\"\n", slot,
                    s.nLength, s.nLoopStart, s.nLoopEnd, s.uFlags, s.nC4Speed, s.nFineTune,
                    module->unsignedData(slot) ? 1 : 0,
                    printable(reinterpret_cast<const char*>(s.name), sizeof s.name).c_str());
    }
    return 0;
}
