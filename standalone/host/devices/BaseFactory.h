#pragma once
// The module factory framework of the device layer: every factory names its
// modules with a ModuleInfo (module name such as "AudioOutput_0" and the
// device's display name) and creates a module on request.
//
// Threads: main thread only.
#include <exception>
#include <list>
#include <string>

#include "Context.h"

namespace vantor {

class Module;

struct ModuleInfo {
    std::string name;         // module name, for example "AudioOutput_0"
    std::string description;  // the device's display name

    // Orders by module name only, as strings ("AudioOutput_10" < "AudioOutput_2").
    bool operator<(const ModuleInfo& other) const { return name < other.name; }
};

class BaseFactory {
public:
    virtual ~BaseFactory() = default;
    virtual std::list<ModuleInfo> listModules() = 0;
    virtual Module* newInstance(const Context* context, const std::string& moduleName) = 0;
    virtual Module* newInstanceByName(const Context* /*context*/, const std::string& /*description*/) {
        return nullptr;
    }
    virtual void clear() = 0;
};

class InstantiationException : public std::exception {
public:
    explicit InstantiationException(const std::string& message) : _message(message) {}
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

}  // namespace vantor
