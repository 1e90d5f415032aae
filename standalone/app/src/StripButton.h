// The transport strips' buttons: 24 x 24 image buttons named "Push", no
// label, not toggles, at (x, 8) in the strip, showing an image of the
// installed data folder's "GUI".
#pragma once

#include <string>

#include "VNG/NativeButton.h"
#include "VNG/Panel.h"
#include "VNG/Window.h"

namespace vantor {

inline VNG::NativeButtonBitmap* stripButton(VNG::Window* window, VNG::Panel* strip, float x, unsigned id,
                                            std::string const& dataFolder, const char* image) {
    return new VNG::NativeButtonBitmap(window, strip->getControlHandle(), VNG::Point{x, 8}, VNG::Size{24, 24}, "",
                                       false, "Push", id, dataFolder + "/GUI/" + image);
}

}  // namespace vantor
