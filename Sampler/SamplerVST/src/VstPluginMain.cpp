// The deliverable's entries. Nothing else leaves the shared object.
#include "SamplerVST.h"

// The VST front end's product block: the multi-output form.
extern const ProductConf conf;
const ProductConf conf = makeProductConf(true);

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    try {
        if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        auto* plugin = new SamplerVST(audioMaster, conf);
        if (g_engineLoadFailed) {
            delete plugin;
            return nullptr;
        }
        return plugin->getAeffect();
    } catch (...) {
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) AEffect* main_macho(audioMasterCallback audioMaster) {
    return VSTPluginMain(audioMaster);
}
