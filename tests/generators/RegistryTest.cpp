// The registry behind the bundle's exports, driven in-process so that the
// created objects and the common random source can be inspected.
#include <gtest/gtest.h>

#include <string>

#include "GeneratorRegistry.h"
#include "KeltPlugin.h"
#include "VTC/PlatformMessages.h"
#include "VantorPulse.h"

using namespace vantor::KELTPluginSDK;

extern "C" {
int getNumKeltPlugins(void);
int fillKeltPluginInfo(unsigned long index, KeltPluginInfo* info);
PluginStruct* newInstance(const char* id, Host* host);
void deleteInstance(PluginStruct* record);
}

namespace {

// This reseeds the shared source as a side effect and leaves it n draws past the seed, so a test
// that needs another position must reseed afterwards.
std::vector<double> seededDraws(int n) {
    Psrand(kRandomSeed);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(PUrand());
    return v;
}

}  // namespace

TEST(GeneratorRegistry, PatternIdsCreateVoicesOfTheirDAC) {
    struct Case {
        const char* id;
        raro::PULSE_DAC kind;
        unsigned bits;
        raro::Encoding encoding;
    };
    const Case cases[] = {
        {"com.Vantor.Pulse", raro::DAC_LINEAR, 1, raro::ENCODING_PLAIN},
        {"com.Vantor.DAC.4Bit.Linear", raro::DAC_LINEAR, 4, raro::ENCODING_PLAIN},
        {"com.Vantor.DAC.4Bit.Logarithmic", raro::DAC_LOGARITHMIC, 4, raro::ENCODING_PLAIN},
        {"com.Vantor.DAC.5Bit.Linear", raro::DAC_LINEAR, 5, raro::ENCODING_PLAIN},
        {"com.Vantor.DAC.5Bit.Logarithmic", raro::DAC_LOGARITHMIC, 5, raro::ENCODING_PLAIN},
        {"com.Vantor.DAC.6Bit.Linear.DPCM", raro::DAC_LINEAR, 6, raro::ENCODING_DELTA},
        {"com.Vantor.DAC.8Bit.Linear", raro::DAC_LINEAR, 8, raro::ENCODING_PLAIN},
    };
    // Only the address matters: the voice must later hand back this same pointer from getHost.
    Host host{nullptr};
    for (const auto& c : cases) {
        PluginStruct* record = newInstance(c.id, &host);
        ASSERT_NE(record, nullptr) << c.id;
        EXPECT_EQ(record->version, 1000);
        EXPECT_NE(record->render, nullptr);
        // The object is viewed as its Plugin base first. The checked cast then gives null for a
        // generator of another class, which the next assertion catches.
        auto* pulse = dynamic_cast<raro::VantorPulse*>(static_cast<Plugin*>(record->object));
        ASSERT_NE(pulse, nullptr) << c.id;
        EXPECT_EQ(pulse->getDACKind(), c.kind) << c.id;
        EXPECT_EQ(pulse->getBits(), c.bits) << c.id;
        EXPECT_EQ(pulse->getEncoding(), c.encoding) << c.id;
        EXPECT_EQ(pulse->getHost(), &host);
        deleteInstance(record);
    }
}

TEST(GeneratorRegistry, UnknownIdsGiveNoInstance) {
    // Near misses in case, trailing characters and length show that the lookup must match the
    // whole id exactly.
    for (const char* id : {"com.vantor.pwm", "COM.VANTOR.PULSE", "com.Vantor.Pulse ", "com.Vantor.Puls",
                           "com.Vantor.DAC.8Bit.Linear.", "", "Pulse"})
        EXPECT_EQ(newInstance(id, nullptr), nullptr) << '"' << id << '"';
    EXPECT_EQ(newInstance(nullptr, nullptr), nullptr);
}

TEST(GeneratorRegistry, FactoriesAreMadeOnce) {
    EXPECT_EQ(getNumKeltPlugins(), 23);
    // The pointer is taken between two counts, so a registry that rebuilt its factories on a later
    // call would show a different pointer or more than 23 entries.
    const Generator* first = m.generators.at("com.Vantor.Pulse");
    EXPECT_EQ(getNumKeltPlugins(), 23);
    KeltPluginInfo info{};
    EXPECT_EQ(fillKeltPluginInfo(3, &info), 0);
    EXPECT_EQ(m.generators.at("com.Vantor.Pulse"), first);
    EXPECT_EQ(m.generators.size(), 23u);
}

// The common random source is seeded at the first newInstance and never
// again, however many instances follow.
TEST(GeneratorRegistry, RandomSourceSeededOnceAtFirstInstance) {
    const std::vector<double> expected = seededDraws(3);
    // fpass is process-wide and stays 0 after the first set-up, so this branch runs only if no
    // earlier test in the process has triggered it.
    if (fpass) {
        Psrand(1);  // anything else drawn before the bundle's set-up
        PluginStruct* record = newInstance("com.Vantor.Pulse", nullptr);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(fpass, 0);
        // After Psrand(1), drawing expected[0] shows that newInstance reseeded with kRandomSeed
        // and used up no draw afterwards.
        EXPECT_EQ(PUrand(), expected[0]);
        deleteInstance(record);
    }
    Psrand(kRandomSeed);
    EXPECT_EQ(PUrand(), expected[0]);
    PluginStruct* a = newInstance("com.Vantor.DAC.4Bit.Linear", nullptr);
    PluginStruct* b = newInstance("com.Vantor.DAC.8Bit.Linear", nullptr);
    // One draw was taken before a and b were made. A reseed by either would bring expected[0] back
    // here, and a draw by either would skip ahead.
    EXPECT_EQ(PUrand(), expected[1]);
    EXPECT_EQ(PUrand(), expected[2]);
    deleteInstance(a);
    deleteInstance(b);
}

TEST(GeneratorRegistry, DeleteIgnoresEmptyRecords) {
    deleteInstance(nullptr);
    // The record is on the stack with a null object, so deleteInstance must not try to free it.
    PluginStruct empty{};
    deleteInstance(&empty);
}
