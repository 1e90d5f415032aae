/*
 * Collects what a bundle offers: its names, group selectors, effect types and the functions that
 * make views by kind. InitializeGroup runs the bundle's registration once, the Define, Add and
 * Register methods fill the lists, and the lookups then read them. Current gives other code the
 * group without passing it around.
 */
#include "platform/rtas/CProcessGroup.h"

#include <algorithm>

#include "platform/rtas/CCustomView.h"

namespace {
CProcessGroup* gCurrent = nullptr;  // the group of this bundle, set while it lives

std::string cut63(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > RTAS_NAME_CHARS - 1) s.resize(RTAS_NAME_CHARS - 1);
    return s;
}
}  // namespace

CProcessGroup::CProcessGroup() {
    // The first group alive becomes the current one; a later group does not replace it.
    if (!gCurrent) gCurrent = this;
}

CProcessGroup::~CProcessGroup() {
    if (gCurrent == this) gCurrent = nullptr;
}

CProcessGroup* CProcessGroup::Current() { return gCurrent; }

int32_t CProcessGroup::InitializeGroup() {
    if (!initialized_) {
        // Set before registering, so a call from inside RegisterEffectTypes cannot register
        // everything twice.
        initialized_ = true;
        RegisterEffectTypes();
    }
    return RTAS_OK;
}

void CProcessGroup::DefinePlugInNamesAndVersion(const char* names, int32_t version) {
    plugInNames_ = cut63(names);
    version_ = version;
}

void CProcessGroup::DefineManufacturerNamesAndID(const char* names, RTASCode manufacturerID) {
    manufacturerNames_ = cut63(names);
    manufacturerID_ = manufacturerID;
}

void CProcessGroup::AddGroupSelector(int32_t selector) {
    if (std::find(selectors_.begin(), selectors_.end(), selector) == selectors_.end() &&
        selectors_.size() < RTAS_MAX_SELECTORS)
        selectors_.push_back(selector);
}

void CProcessGroup::AddEffectType(CEffectType* type) {
    if (type) types_.emplace_back(type);
}

void CProcessGroup::RegisterViewKind(const char* kind, ViewCreator creator) {
    // Registering a kind again replaces its creator.
    if (kind && creator) viewKinds_[kind] = creator;
}

CEffectType* CProcessGroup::GetType(int32_t index) const {
    if (index < 0 || index >= GetNumTypes()) return nullptr;
    return types_[static_cast<size_t>(index)].get();
}

// An unknown kind gives null; otherwise the caller takes ownership of the new view.
CCustomView* CProcessGroup::MakeView(const std::string& kind) const {
    const auto it = viewKinds_.find(kind);
    return it == viewKinds_.end() ? nullptr : it->second();
}
