// A stand-in plug-in bundle: the common library linked in, no GTK. Its one
// export asks a yes/no question the way a plug-in would.
#include "VTC/PlatformMessages.h"

extern "C" __attribute__((visibility("default"))) int askQuestion(const char* title, const char* text) {
    return popupModalYesNoWindowCocoa(nullptr, title, text) ? 0 : 1;
}
