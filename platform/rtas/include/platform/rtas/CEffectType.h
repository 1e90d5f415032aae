#pragma once
// A plug-in type of the group: its ids, category, names, the host queries it
// answers, its stream configuration and the creator of its processes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtas/RTASPlugInTable.h"

class CEffectProcess;
using ProcessCreator = CEffectProcess* (*)();

class CEffectType {
public:
    CEffectType(RTASCode typeID, RTASCode productID, uint32_t category);
    virtual ~CEffectType() = default;

    // The names, cut to 63 characters.
    void DefineTypeNames(const char* names);
    void DefineThirdCode(RTASCode code) { thirdCode_ = code; }
    // The value the type answers to the host's query RTAS_QUERY_TYPE_SETTING.
    void DefineTypeSetting(int32_t setting) { typeSetting_ = setting; }
    // Selector 41 brings selector 30 with it.
    void AddCapabilitySelector(int32_t selector);
    // Input 1, output 1, third 0 brings selector 29 with it.
    void DefineStreamConfiguration(int32_t inputFormat, int32_t outputFormat, int32_t third);
    void DefineCreator(ProcessCreator creator) { creator_ = creator; }
    void DefinePageTableName(const char* name);

    // The names as a Pascal string: a length byte (at most 63) and the text.
    void GetProcessTypeName(unsigned char name[64]) const;
    virtual bool IsEffectType() const { return true; }

    RTASCode GetTypeID() const { return typeID_; }
    RTASCode GetProductID() const { return productID_; }
    RTASCode GetThirdCode() const { return thirdCode_; }
    uint32_t GetCategory() const { return category_; }
    int32_t GetTypeSetting() const { return typeSetting_; }
    int32_t GetInputFormat() const { return inputFormat_; }
    int32_t GetOutputFormat() const { return outputFormat_; }
    int32_t GetStreamThird() const { return streamThird_; }
    const std::vector<int32_t>& GetSelectors() const { return selectors_; }
    bool HasSelector(int32_t selector) const;
    const std::string& GetNames() const { return names_; }
    const std::string& GetPageTableName() const { return pageTableName_; }
    ProcessCreator GetCreator() const { return creator_; }
    // Answers a host capability query; RTAS_ERR_ARGUMENT for one it does not know.
    int32_t Query(int32_t selector, int32_t* answer) const;

private:
    RTASCode typeID_;
    RTASCode productID_;
    RTASCode thirdCode_ = 0;
    uint32_t category_;
    int32_t typeSetting_ = 0;
    int32_t inputFormat_ = 0;
    int32_t outputFormat_ = 0;
    int32_t streamThird_ = 0;
    std::vector<int32_t> selectors_;
    std::string names_;
    std::string pageTableName_;
    ProcessCreator creator_ = nullptr;
};

class CEffectTypeRTAS : public CEffectType {
public:
    using CEffectType::CEffectType;
};
