/*
 * Loads the engine from a configured path, looks up its keltOpcode entry, and separately fills a
 * transport record with starting values. bindEngine lets resolve settle the path first, then opens
 * the result. A null entry does not mean that nothing loaded: a library without keltOpcode still
 * leaves *handle set.
 */
#include "EngineBinding.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace rtasplug {

namespace {
bool isFolder(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string resolve(const std::string& configured) {
    // A path that is no folder passes through untested, so a missing file shows up only when
    // dlopen fails.
    if (configured.empty() || !isFolder(configured)) return configured;
    DIR* dir = opendir(configured.c_str());
    if (!dir) return "";
    std::vector<std::string> found;
    while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) {
            const std::string full = configured + (configured.back() == '/' ? "" : "/") + n;
            if (!isFolder(full)) found.push_back(full);
        }
    }
    closedir(dir);
    // Several candidates give an empty path, not a pick, since readdir promises no order.
    return found.size() == 1 ? found[0] : "";
}
}  // namespace

KeltOpcodeProc bindEngine(const std::string& configured, void** handle) {
    *handle = nullptr;
    const std::string file = resolve(configured);
    if (file.empty()) return nullptr;
    // The installer's configuration names the engine to load.
    *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*handle) return nullptr;
    return reinterpret_cast<KeltOpcodeProc>(dlsym(*handle, "keltOpcode"));
}

void resetTransport(QESyncInfo* sync, double sampleRate, bool derive, int blockFrames) {
    std::memset(sync, 0, sizeof *sync);
    sync->tempo = 120.0;
    sync->timeSigNumerator = 4;
    sync->timeSigDenominator = 4;
    sync->sampleRate = sampleRate;
    if (!derive || sampleRate <= 0) return;
    sync->blockLength = static_cast<int16_t>(blockFrames);
    sync->barLengthPpq = 4.0;
    // For example, 441 frames at 44100 Hz last 0.01 s, which at tempo 120 is 0.02 quarter notes.
    sync->blockLengthPpq = blockFrames / sampleRate * sync->tempo / 60.0;
}

}  // namespace rtasplug
