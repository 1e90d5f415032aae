// DW Amiga replayer modules. Not read yet: every module is refused, so the
// chain goes on to the IFF and MOD loaders.
#include "ModuleFile.h"

namespace trackport {

bool ModuleFile::ReadDW(const unsigned char* data, unsigned length) {
    (void)data;
    (void)length;
    return false;
}

}  // namespace trackport
