// The bundle's two exports. This file is compiled into every bundle that
// links platform_rtas, so the entries sit in the bundle itself and its
// export list can name them.
#include "platform/rtas/PlugInTable.h"

extern "C" {

__attribute__((visibility("default"))) const RTASPlugInTable* NewMachOPlugIn(const RTASHostCallbacks* host) {
    return rtaslib::OpenLibrary(host);
}

__attribute__((visibility("default"))) void CloseMachOPlugIn(void) { rtaslib::CloseLibrary(); }

}
