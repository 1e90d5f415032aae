#pragma once
// The common string helpers as the convolution bundle names them.
#include <string>
#include <vector>

#include "VTC/StringTools.h"

namespace vantor::KELTPluginSDK {

// Pieces between successive occurrences of separator, empty ones included;
// a text without the separator is the only piece.
inline void SimpleStringTokenizer(const std::string& text, const std::string& separator,
                                  std::vector<std::string>& pieces) {
    ::PSimpleStringTokenizer(text, separator, pieces);
}

// Locale-independent; true only when the whole text is a number.
inline bool StringToDouble(const char* text, double& value) { return ::PStringToDouble(text, value); }

}  // namespace vantor::KELTPluginSDK
