#pragma once
// Finding and binding the engine: "path" from the configuration names a
// folder holding one shared object, or the shared object itself. The object
// is loaded with RTLD_NOW | RTLD_LOCAL and never unloaded.
//
// Kept behind this one function so the front ends can share one binding.
#include <string>

#include "EngineProtocol.h"

namespace vstplug {

struct EngineBinding {
    enum Result { Bound, NothingAtPath, NotLoadable };
    Result result = NothingAtPath;
    void* library = nullptr;          // null unless loaded
    KeltOpcodeProc entry = nullptr;   // null unless bound
    std::string why;                  // the loader's text when not loadable or without entry
};

EngineBinding bindEngine(const std::string& configuredPath);

}  // namespace vstplug
