// Plug-ins that a host must refuse, one per build flag: no effect, a record
// with the wrong magic, absurd channel counts, or no entry at all.
#include <cstring>

#include "platform/vst2/VstInterface.h"

namespace {
[[maybe_unused]] AEffect g_record;
[[maybe_unused]] VstIntPtr dispatch(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}
[[maybe_unused]] void process(AEffect*, float**, float**, VstInt32) {}
[[maybe_unused]] void setParameter(AEffect*, VstInt32, float) {}
[[maybe_unused]] float getParameter(AEffect*, VstInt32) {
    return 0.0f;
}
}  // namespace

#if defined(BAD_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) int notAnEntry() {
    return 0;
}
#else
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
#if defined(BAD_NULL)
    return nullptr;
#else
    std::memset(&g_record, 0, sizeof g_record);
#if defined(BAD_MAGIC)
    g_record.magic = 0x12345678;
#else
    g_record.magic = kEffectMagic;
    g_record.numInputs = 2;
    g_record.numOutputs = 500;
    g_record.dispatcher = dispatch;
    g_record.processReplacing = process;
    g_record.setParameter = setParameter;
    g_record.getParameter = getParameter;
#endif
    return &g_record;
#endif
}
#endif
