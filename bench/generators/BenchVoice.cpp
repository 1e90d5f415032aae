/*
 * Loads the bundle a benchmark measures, builds prepared voices from it, and renders their output
 * into plain vectors. A caller opens the bundle first and hands it to makeVoice or render; render
 * makes a new voice for each call, so two calls share only the bundle. Failing to open ends the
 * process, while a refused voice comes back as null or an empty vector.
 */
#include "BenchVoice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bench {

std::unique_ptr<platform::PluginBundle> openPulse(int argc, char** argv, const char* measures) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        const char* slash = std::strrchr(argv[0], '/');
        std::printf("usage: %s [pulse.so]\n  (default: %s)\n%s", slash ? slash + 1 : argv[0], KELT_PULSE_BUNDLE,
                    measures ? measures : "");
        std::exit(0);
    }
    std::string path = argc > 1 ? argv[1] : KELT_PULSE_BUNDLE;
    std::string error;
    auto b = platform::PluginBundle::open(path, error);
    if (!b) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    return b;
}

std::unique_ptr<BenchVoice> makeVoice(const platform::PluginBundle& bundle, const VoiceSetup& setup) {
    std::string error;
    // The voice is prepared against the instance, so one heap object holds both, and member order
    // destroys the voice first.
    auto v = std::make_unique<BenchVoice>();
    v->instance = platform::GeneratorInstance::create(bundle, setup.id, error);
    if (!v->instance) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    v->instance->init(setup.init.c_str());
    v->voice.setChecks(platform::HostChecks{false, false, false, false});
    if (!v->voice.prepare(*v->instance, setup.settings, error)) {
        std::fprintf(stderr, "%s: %s\n", setup.id.c_str(), error.c_str());
        return nullptr;
    }
    return v;
}

std::vector<float> render(const platform::PluginBundle& bundle, const VoiceSetup& setup, long skip, long frames) {
    auto v = makeVoice(bundle, setup);
    if (!v) return {};
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(frames));
    const int block = setup.settings.maxFrames;
    long done = 0;
    v->voice.start();
    while (done < skip + frames) {
        // Cuts the last block short: skip 8192 and 40000 frames make 94 blocks of 512, then one of
        // 64.
        int n = static_cast<int>(std::min<long>(block, skip + frames - done));
        v->voice.render(n);
        for (int i = 0; i < n; ++i)
            if (done + i >= skip) out.push_back(v->voice.output()[i]);
        done += n;
    }
    v->voice.end();
    return out;
}

namespace {
struct Folder {
    std::string path;
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

std::string scratchFolder() {
    static Folder folder;
    if (folder.path.empty()) {
        // mkdtemp overwrites the X's in place, so the template must be a writable string; on
        // failure the path stays empty and the next call tries again.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelt-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) folder.path = tmpl;
    }
    return folder.path;
}

}  // namespace bench
