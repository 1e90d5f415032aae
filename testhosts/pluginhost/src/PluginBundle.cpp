// Loading a plug-in bundle and binding its four exports. Main thread.
#include <dlfcn.h>

#include <cstring>

#include "testhosts/PluginHost.h"

namespace platform {

std::unique_ptr<PluginBundle> PluginBundle::open(const std::string& path, std::string& error) {
    // dlopen searches the library path for a bare name; a bundle is always
    // named by its file, so make a bare name relative to the current folder.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load bundle " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    std::unique_ptr<PluginBundle> b(new PluginBundle());
    b->path_ = path;
    b->handle_ = handle;
    const char* missing = nullptr;
    auto bind = [&](const char* name) -> void* {
        void* sym = dlsym(handle, name);
        if (!sym && !missing) missing = name;
        return sym;
    };
    b->getNum_ = reinterpret_cast<sdk::GetNumKeltPluginsProc>(bind("getNumKeltPlugins"));
    b->fillInfo_ = reinterpret_cast<sdk::FillKeltPluginInfoProc>(bind("fillKeltPluginInfo"));
    b->newInst_ = reinterpret_cast<sdk::NewInstanceProc>(bind("newInstance"));
    b->deleteInst_ = reinterpret_cast<sdk::DeleteInstanceProc>(bind("deleteInstance"));
    if (missing) {
        error = "bundle " + path + " does not export " + missing;
        return nullptr;  // the destructor unloads it
    }
    return b;
}

PluginBundle::~PluginBundle() {
    if (handle_) dlclose(handle_);
}

int PluginBundle::count() const { return getNum_(); }

bool PluginBundle::describe(unsigned long index, PluginListing& out) const {
    // The engine's record is larger than the fields it names; give the
    // plug-in a zero-filled one with room to spare.
    struct {
        sdk::KeltPluginInfo info;
        unsigned char spare[512];
    } rec;
    std::memset(&rec, 0, sizeof rec);
    if (fillInfo_(index, &rec.info) != 0) return false;
    auto text = [](const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); };
    out.index = index;
    out.id = text(rec.info.id, sizeof rec.info.id);
    out.name = text(rec.info.name, sizeof rec.info.name);
    out.menuPath = text(rec.info.menuPath, sizeof rec.info.menuPath);
    return true;
}

std::vector<PluginListing> PluginBundle::list() const {
    std::vector<PluginListing> all;
    int n = count();
    for (int i = 0; i < n; ++i) {
        PluginListing l;
        if (describe(static_cast<unsigned long>(i), l)) all.push_back(l);
    }
    return all;
}

sdk::PluginStruct* PluginBundle::newInstance(const char* id, sdk::Host* host) const { return newInst_(id, host); }

void PluginBundle::deleteInstance(sdk::PluginStruct* record) const { deleteInst_(record); }

}  // namespace platform
