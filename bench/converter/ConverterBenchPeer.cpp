// converter_bench_peer: the bare peer process of converter_bench. It links
// libmodplug and nothing else of ours, so its start-up is that of a plain
// loader: it reads a module, loads it with libmodplug and, when given an
// output folder and a list of files, writes files of those names and sizes
// there and syncs them as trackport does for that module: the files with
// plain writes, then one syncfs over the folder's file system, then the
// result file (--result) written, fsynced and its folder fsynced.
//
//   converter_bench_peer MODULE                                        load only
//   converter_bench_peer MODULE OUTDIR NAME=SIZE... [--result NAME=SIZE] load, then write
// Exit status 0 when the module loaded and every file was written and
// synced, 1 when not, 2 for bad arguments.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libmodplug/stdafx.h>
#include <libmodplug/sndfile.h>

namespace {

const char kUsage[] =
    "usage: converter_bench_peer MODULE [OUTDIR NAME=SIZE... [--result NAME=SIZE]]\n"
    "Loads MODULE with libmodplug; with OUTDIR, then writes a file of SIZE bytes for every\n"
    "NAME=SIZE under OUTDIR (NAME relative, without \"..\"), syncs OUTDIR's file system once\n"
    "(syncfs), and then writes the --result file, syncing it and its folder.\n";

int refuse(const char* what) {
    std::fprintf(stderr, "converter_bench_peer: %s\n%s", what, kUsage);
    return 2;
}

struct Output {
    std::string name;
    size_t size;
};

bool parseOutput(const char* arg, Output& out) {
    const char* eq = std::strrchr(arg, '=');
    if (!eq || eq == arg || eq[1] < '0' || eq[1] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(eq + 1, &end, 10);
    if (errno || *end || size > (1ULL << 32)) return false;
    out.name.assign(arg, eq);
    if (out.name[0] == '/' || out.name.find("..") != std::string::npos) return false;
    out.size = static_cast<size_t>(size);
    return true;
}

// Makes the folders of path below root.
bool makeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::vector<char>& bytes, size_t size, bool synced = false) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, size, f) == size;
    if (synced) ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

// Syncs the file system of `folder` (syncfs), or the folder itself (fsync).
bool syncFolder(const std::string& folder, bool wholeFileSystem) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = (wholeFileSystem ? syncfs(fd) : fsync(fd)) == 0;
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argc == 3 || argv[1][0] == '-') return refuse("expected a module, or a module, a folder and files");
    std::vector<Output> outputs;
    Output result;
    bool haveResult = false;
    size_t largest = 0;
    for (int i = 3; i < argc; ++i) {
        Output o;
        const bool isResult = std::strcmp(argv[i], "--result") == 0;
        if (isResult && (haveResult || ++i == argc)) return refuse("--result takes one NAME=SIZE");
        if (!parseOutput(argv[i], o)) return refuse("a file to write must be NAME=SIZE");
        largest = std::max(largest, o.size);
        if (isResult) {
            result = o;
            haveResult = true;
        } else {
            outputs.push_back(o);
        }
    }

    std::vector<unsigned char> data;
    if (FILE* f = std::fopen(argv[1], "rb")) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    if (data.empty()) return 1;
    CSoundFile* sound = new CSoundFile;
    const bool loaded = sound->Create(data.data(), static_cast<DWORD>(data.size()));
    bool written = true;
    if (loaded && argc > 2) {
        const std::vector<char> bytes(largest, 0x55);
        const std::string root = argv[2];
        for (const Output& o : outputs) {
            const std::string path = root + "/" + o.name;
            written = written && makeParents(path) && writeFile(path, bytes, o.size);
        }
        written = written && syncFolder(root, true);
        if (haveResult) {
            const std::string path = root + "/" + result.name;
            written = written && makeParents(path) && writeFile(path, bytes, result.size, true) &&
                      syncFolder(path.substr(0, path.rfind('/')), false);
        }
    }
    sound->Destroy();
    delete sound;
    return loaded && written ? 0 : 1;
}
