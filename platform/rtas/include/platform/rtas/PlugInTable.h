#pragma once
// The library side of the bundle entry: builds the group and answers the C
// table (NewMachOPlugIn), and tears everything down (CloseMachOPlugIn).
#include "platform/rtas/RTASPlugInTable.h"

namespace rtaslib {
// Null when the group cannot be made; a second call answers the same table.
const RTASPlugInTable* OpenLibrary(const RTASHostCallbacks* host) noexcept;
void CloseLibrary() noexcept;
}  // namespace rtaslib
