#pragma once
// The bundle's registry: 23 generator ids, each bound to a small factory
// that creates the right generator class with the right DAC kind and bit
// depth, and the one-time set-up of the tables all generators share.
//
// Threads: built on the first call of an export, without a lock; the engine
// calls the exports from one thread at a time, and the first newInstance
// finishes before any instance renders.
#include <cstdint>
#include <map>
#include <new>
#include <string>

#include "GeneratorFactories.h"
#include "KeltPlugin.h"
#include "VantorPulseBase.h"

namespace vantor {
namespace KELTPluginSDK {

// Makes one kind of generator.
class Generator {
public:
    virtual ~Generator() = default;
    // A new plug-in, or null when it cannot be made.
    virtual SourcePlugin* newInstance() = 0;
};

template <class T>
class Generator0 : public Generator {
public:
    SourcePlugin* newInstance() override { return new (std::nothrow) T(); }
};

template <class T, class Kind = raro::PULSE_DAC, class Bits = unsigned char>
class Generator2 : public Generator {
public:
    Generator2(Kind k, Bits b) : kind(k), bits(b) {}
    SourcePlugin* newInstance() override { return new (std::nothrow) T(kind, bits); }

private:
    Kind kind;
    Bits bits;
};

template <class T, class Kind, class Bits, class X>
class Generator3 : public Generator {
public:
    Generator3(Kind k, Bits b, X x) : kind(k), bits(b), third(x) {}
    SourcePlugin* newInstance() override { return new (std::nothrow) T(kind, bits, third); }

private:
    Kind kind;
    Bits bits;
    X third;
};

// Factories of families built elsewhere in the bundle, reached through a
// creation function rather than a class.
class FunctionGenerator0 : public Generator {
public:
    explicit FunctionGenerator0(raro::VantorPulseBase* (*fn)()) : make(fn) {}
    SourcePlugin* newInstance() override { return make(); }

private:
    raro::VantorPulseBase* (*make)();
};

class FunctionGenerator2 : public Generator {
public:
    FunctionGenerator2(raro::VantorPulseBase* (*fn)(raro::PULSE_DAC, unsigned char), raro::PULSE_DAC k,
                       unsigned char b)
        : make(fn), kind(k), bits(b) {}
    SourcePlugin* newInstance() override { return make(kind, bits); }

private:
    raro::VantorPulseBase* (*make)(raro::PULSE_DAC, unsigned char);
    raro::PULSE_DAC kind;
    unsigned char bits;
};

class FunctionGenerator3 : public Generator {
public:
    FunctionGenerator3(raro::VantorPulseBase* (*fn)(raro::PULSE_DAC, unsigned char, unsigned long),
                       raro::PULSE_DAC k, unsigned char b, unsigned long x)
        : make(fn), kind(k), bits(b), third(x) {}
    SourcePlugin* newInstance() override { return make(kind, bits, third); }

private:
    raro::VantorPulseBase* (*make)(raro::PULSE_DAC, unsigned char, unsigned long);
    raro::PULSE_DAC kind;
    unsigned char bits;
    unsigned long third;
};

// The registry: ids by index and factories by id. Deletes its factories
// when the bundle unloads.
struct MapHolder {
    std::map<std::string, Generator*> generators;
    std::map<unsigned long, std::string> ids;
    int32_t built = 0;

    MapHolder() = default;
    ~MapHolder();
    MapHolder(const MapHolder&) = delete;
    MapHolder& operator=(const MapHolder&) = delete;

    // Fills both maps once; later calls do nothing.
    void init();
};

extern MapHolder m;
// 1 while the bundle's one-time set-up has not run.
extern unsigned char fpass;

// The one-time set-up: impulse table, level tables, random seed.
void initFpass();

// Seed of the common random source at the one-time set-up.
constexpr unsigned long kRandomSeed = 30945095;

}  // namespace KELTPluginSDK
}  // namespace vantor
