#pragma once
// The plug-in group: one per loaded bundle. The bundle's NewPlugInGroup
// makes it; the library then initialises it, which has it register its
// types, and deletes it when the bundle closes. The group also keeps the
// view registry, from a view kind's name to the function that makes it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtas/CEffectType.h"

class CCustomView;
using ViewCreator = CCustomView* (*)();

class CProcessGroupInterface {
public:
    virtual ~CProcessGroupInterface() = default;
    virtual int32_t InitializeGroup() = 0;
};

class CProcessGroup : public CProcessGroupInterface {
public:
    CProcessGroup();
    ~CProcessGroup() override;
    CProcessGroup(const CProcessGroup&) = delete;
    CProcessGroup& operator=(const CProcessGroup&) = delete;

    // Registers the types (once); answers 0.
    int32_t InitializeGroup() override;
    // The hook in which a group adds its types.
    virtual void RegisterEffectTypes() {}

    void DefinePlugInNamesAndVersion(const char* names, int32_t version);
    void DefineManufacturerNamesAndID(const char* names, RTASCode manufacturerID);
    void AddGroupSelector(int32_t selector);
    // Takes the type.
    void AddEffectType(CEffectType* type);
    void RegisterViewKind(const char* kind, ViewCreator creator);

    const std::string& GetPlugInNames() const { return plugInNames_; }
    int32_t GetVersion() const { return version_; }
    const std::string& GetManufacturerNames() const { return manufacturerNames_; }
    RTASCode GetManufacturerID() const { return manufacturerID_; }
    const std::vector<int32_t>& GetGroupSelectors() const { return selectors_; }
    int32_t GetNumTypes() const { return static_cast<int32_t>(types_.size()); }
    CEffectType* GetType(int32_t index) const;
    // A new view of a registered kind, or null.
    CCustomView* MakeView(const std::string& kind) const;

    // The group of the loaded bundle, or null.
    static CProcessGroup* Current();

private:
    std::string plugInNames_;
    int32_t version_ = 0;
    std::string manufacturerNames_;
    RTASCode manufacturerID_ = 0;
    std::vector<int32_t> selectors_;
    std::vector<std::unique_ptr<CEffectType>> types_;
    std::map<std::string, ViewCreator> viewKinds_;
    bool initialized_ = false;
};

// A group whose types take MIDI.
class CEffectGroupMIDI : public CProcessGroup {};

// Written by every bundle: makes the bundle's group.
CProcessGroupInterface* NewPlugInGroup();
