/*
 * Holds what a plug-in type declares about itself: codes, shortened names, stream formats and a
 * list of selectors without duplicates. The Define and Add methods fill it in, some declarations
 * bringing further selectors with them, and Query later answers from that state.
 */
#include "platform/rtas/CEffectType.h"

#include <algorithm>
#include <cstring>

namespace {
std::string cut63(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > RTAS_NAME_CHARS - 1) s.resize(RTAS_NAME_CHARS - 1);
    return s;
}
}  // namespace

CEffectType::CEffectType(RTASCode typeID, RTASCode productID, uint32_t category)
    : typeID_(typeID), productID_(productID), category_(category) {}

void CEffectType::DefineTypeNames(const char* names) { names_ = cut63(names); }

void CEffectType::DefinePageTableName(const char* name) { pageTableName_ = cut63(name); }

bool CEffectType::HasSelector(int32_t selector) const {
    return std::find(selectors_.begin(), selectors_.end(), selector) != selectors_.end();
}

void CEffectType::AddCapabilitySelector(int32_t selector) {
    // A duplicate, or a selector that arrives when the list is full, is dropped silently.
    if (!HasSelector(selector) && selectors_.size() < RTAS_MAX_SELECTORS) selectors_.push_back(selector);
    // Selector 41 brings 30 with it, and the recursion ends there because 30 brings nothing
    // further.
    if (selector == 41) AddCapabilitySelector(30);
}

void CEffectType::DefineStreamConfiguration(int32_t inputFormat, int32_t outputFormat, int32_t third) {
    inputFormat_ = inputFormat;
    outputFormat_ = outputFormat;
    streamThird_ = third;
    if (inputFormat == 1 && outputFormat == 1 && third == 0) AddCapabilitySelector(29);
}

// Writes a length byte and then the text without a terminator: "Gain" becomes 4, G, a, i, n. At
// most 63 characters fit beside the length byte.
void CEffectType::GetProcessTypeName(unsigned char name[64]) const {
    const size_t n = std::min<size_t>(names_.size(), 63);
    name[0] = static_cast<unsigned char>(n);
    std::memcpy(name + 1, names_.data(), n);
}

int32_t CEffectType::Query(int32_t selector, int32_t* answer) const {
    if (!answer) return RTAS_ERR_ARGUMENT;
    if (selector == RTAS_QUERY_TYPE_SETTING) {
        *answer = typeSetting_;
        return RTAS_OK;
    }
    // Any other selector: whether the type declared it.
    *answer = HasSelector(selector) ? 1 : 0;
    return RTAS_OK;
}
