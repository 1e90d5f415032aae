// The bundle's ids of these families create the right class with the
// right DAC kind, bit depth and mode.
#include <gtest/gtest.h>

#include <functional>

#include "BRR.h"
#include "DACExtras.h"
#include "Noise.h"
#include "PWMSquare.h"
#include "Selector.h"
#include "VoiceHarness.h"

extern "C" {
// Creates a plug-in instance for each listed id through the bundle's C entry points and checks
// what was built. Each row pairs an id with a predicate, and the small template factories above
// the test make these predicates from a class and its expected properties. A predicate receives
// the raw record, casts its object to the expected class and then compares kind, bits or mode.
// Every record obtained from newInstance goes back through deleteInstance.
vantor::KELTPluginSDK::PluginStruct* newInstance(const char* id, vantor::KELTPluginSDK::Host* host);
void deleteInstance(vantor::KELTPluginSDK::PluginStruct* record);
}

namespace {

template <class T>
const T* as(vantor::KELTPluginSDK::PluginStruct* record) {
    // The dynamic_cast gives null if the object is of an unrelated class, and the predicates rely
    // on that. A class derived from T would pass as well.
    return dynamic_cast<const T*>(static_cast<vantor::KELTPluginSDK::Plugin*>(record->object));
}

// A pattern-voice class with the given kind and bits.
template <class T>
std::function<bool(vantor::KELTPluginSDK::PluginStruct*)> pulse(raro::PULSE_DAC kind, unsigned bits) {
    // Captures by value, because the returned function outlives the parameters of this call.
    return [=](vantor::KELTPluginSDK::PluginStruct* r) {
        const T* g = as<T>(r);
        // The null test comes first, so a wrong class yields false instead of a null dereference.
        return g && g->getDACKind() == kind && g->getBits() == bits;
    };
}

template <class T>
std::function<bool(vantor::KELTPluginSDK::PluginStruct*)> noise(unsigned bits) {
    return [=](vantor::KELTPluginSDK::PluginStruct* r) {
        const T* g = as<T>(r);
        // These classes are asked for their depth through the level table, and the DAC kind is not
        // compared.
        return g && g->levelTable().bitCount() == bits;
    };
}

std::function<bool(vantor::KELTPluginSDK::PluginStruct*)> selector(unsigned long mode) {
    return [=](vantor::KELTPluginSDK::PluginStruct* r) {
        const auto* g = as<raro::VantorPulseSelector>(r);
        // The Single and Dual ids create the same class, so only the mode, 1 or 2, tells them
        // apart.
        return g && g->getDACKind() == raro::DAC_LINEAR && g->getBits() == 1 && g->getMode() == mode;
    };
}

template <class T>
std::function<bool(vantor::KELTPluginSDK::PluginStruct*)> is() {
    // Used for the ids where the class alone is checked.
    return [](vantor::KELTPluginSDK::PluginStruct* r) { return as<T>(r) != nullptr; };
}

}  // namespace

TEST(GeneratorIds, CreateTheirClasses) {
    using raro::DAC_LINEAR;
    using raro::DAC_LOGARITHMIC;
    struct Row {
        const char* id;
        std::function<bool(vantor::KELTPluginSDK::PluginStruct*)> matches;
    };
    const Row rows[] = {
        {"com.Vantor.PWM", is<raro::VantorPWMSquare>()},
        {"com.Vantor.Pulse.LFSR", pulse<raro::VantorLFSR>(DAC_LINEAR, 1)},
        {"com.Vantor.Pulse.Selector.Single", selector(1)},
        {"com.Vantor.Pulse.Selector.Dual", selector(2)},
        {"com.Vantor.DAC.4Bit.Linear.Noise", noise<raro::PulseNoise>(4)},
        {"com.Vantor.DAC.5Bit.Linear.Noise", noise<raro::PulseNoise>(5)},
        {"com.Vantor.DAC.8Bit.Linear.LFSR", noise<raro::VantorDACLFSR>(8)},
        {"com.Vantor.DAC.4Bit.Linear.Resynch", pulse<raro::VantorResynchPulse>(DAC_LINEAR, 4)},
        {"com.Vantor.DAC.4Bit.Logarithmic.Resynch", pulse<raro::VantorResynchPulse>(DAC_LOGARITHMIC, 4)},
        {"com.Vantor.DAC.5Bit.Linear.Resynch", pulse<raro::VantorResynchPulse>(DAC_LINEAR, 5)},
        {"com.Vantor.DAC.5Bit.Logarithmic.Resynch", pulse<raro::VantorResynchPulse>(DAC_LOGARITHMIC, 5)},
        {"com.Vantor.DAC.4Bit.Linear.PWM", pulse<raro::VantorDACPWM>(DAC_LINEAR, 4)},
        {"com.Vantor.DAC.5Bit.Linear.Additive", pulse<raro::VantorAdditivePulse>(DAC_LINEAR, 5)},
        {"com.Vantor.DAC.6Bit.Linear.Offset", pulse<raro::VantorDACOffset>(DAC_LINEAR, 6)},
        {"com.Vantor.DAC.8Bit.Linear.Experiments", pulse<raro::VantorDACExperiments>(DAC_LINEAR, 8)},
        {"com.Vantor.DAC.16Bit.BRR", is<raro::VantorDACBRR>()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // No host is passed, so creation has to work without one.
        vantor::KELTPluginSDK::PluginStruct* record = newInstance(row.id, nullptr);
        // Stops the test here, since the next checks read through the record.
        ASSERT_NE(record, nullptr);
        EXPECT_NE(record->render, nullptr);
        // EXPECT and not ASSERT, so that a mismatch still reaches deleteInstance below.
        EXPECT_TRUE(row.matches(record));
        deleteInstance(record);
    }
}
