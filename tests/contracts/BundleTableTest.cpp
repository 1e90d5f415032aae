// A bundle's exports answered over its table of plug-ins: listing by index,
// instances by exact id, and the contract's failure values instead of an
// exception.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "BundleTable.h"
#include "PluginEvents.h"

using namespace vantor::KELTPluginSDK;

namespace {

// The smallest effect that can be instantiated. givenHost() exposes the inherited host pointer, so
// a test can see that the factory passed it on.
class QuietEffect : public EffectPlugin {
public:
    explicit QuietEffect(Host* h) : EffectPlugin(h) {}
    bool init(const char*, const char*) override { return true; }
    void getDefaults(HDMIDIEvents*) override {}
    void process(float**, int, const HDMIDIEvents*, HDMIDIEvents*, const SyncInfo*) override {}
    int getChunk(void**) override { return 0; }
    void setChunk(unsigned char*, unsigned int) override {}
    Host* givenHost() const { return host; }
};

// These two factories fail in the two possible ways, by throwing and by returning null.
// newInstance has to answer null for both.
Plugin* createThrowing(Host*) { throw std::runtime_error("no memory for the reverb"); }
Plugin* createNothing(Host*) { return nullptr; }

// Longer than the 512-byte menuPath field, so the listing must cut it to 511 characters plus the
// terminator. It has to be defined before kRows, which takes its c_str() pointer during
// initialisation.
const std::string kLongName(600, 'n');

const BundleEntry kRows[] = {
    {"com.Test.Quiet", "Quiet", "Test\tQuiet", &createPlugin<QuietEffect>},
    {"com.Test.Throwing", "Throwing", "Test\tThrowing", &createThrowing},
    {"com.Test.Nothing", nullptr, kLongName.c_str(), &createNothing},
};
const BundleTable kTable(kRows);

}  // namespace

TEST(BundleTable, ListsEveryRowInOrderAndNothingBeyond) {
    EXPECT_EQ(kTable.numPlugins(), 3);
    struct Case {
        unsigned long index;
        bool withInfo;
        int result;
        const char* id;
        const char* name;
        std::string menuPath;
    };
    // Result 0 means filled and 1 means refused. Index 3 is the first one past the end, ~0ul the
    // largest possible. The last row pairs a valid index with a null record, which is refused as
    // well.
    const Case cases[] = {
        {0, true, 0, "com.Test.Quiet", "Quiet", "Test\tQuiet"},
        {2, true, 0, "com.Test.Nothing", "", kLongName.substr(0, 511)},
        {3, true, 1, "untouched", "untouched", "untouched"},
        {~0ul, true, 1, "untouched", "untouched", "untouched"},
        {0, false, 1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        KeltPluginInfo info{};
        // Marker text shows whether a refused call wrote anything. The 7 in flagA must survive
        // successful calls too.
        std::strcpy(info.id, "untouched");
        std::strcpy(info.name, "untouched");
        std::strcpy(info.menuPath, "untouched");
        info.flagA = 7;
        EXPECT_EQ(kTable.fillInfo(c.index, c.withInfo ? &info : nullptr), c.result);
        if (!c.withInfo) continue;
        EXPECT_STREQ(info.id, c.id);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(std::string(info.menuPath), c.menuPath);
        EXPECT_EQ(info.flagA, 7);
    }
}

TEST(BundleTable, MakesInstancesOnlyForAnExactIdAndNeverThrows) {
    Host host{};
    PluginStruct* record = kTable.newInstance("com.Test.Quiet", &host);
    ASSERT_NE(record, nullptr);
    auto* made = dynamic_cast<QuietEffect*>(Plugin::fromRecord(record));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->givenHost(), &host);
    // Ends the life of the plug-in as well, so made must not be used after this.
    deletePluginInstance(record);

    // The first four differ from a real id by case, a trailing blank, a missing letter or
    // everything. The last two do match rows, but their factories fail.
    for (const char* id : {"com.test.quiet", "com.Test.Quiet ", "com.Test.Quie", "", "com.Test.Throwing",
                           "com.Test.Nothing"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(kTable.newInstance(id, &host), nullptr);
    }
    EXPECT_EQ(kTable.newInstance(nullptr, &host), nullptr);
    deletePluginInstance(nullptr);
}

TEST(PluginEvents, ControllerEventCarriesOnlyNumberAndValue) {
    const HDMIDIEvent e = controllerEvent(74, 0.25f);
    HDMIDIEvent expected;
    // Clearing the whole record first makes the byte comparison meaningful: a stray value in the
    // auxiliary fields or the frame offset of e would show.
    std::memset(&expected, 0, sizeof expected);
    expected.status = 0xB0;
    expected.data1 = 74;
    expected.value = 0.25f;
    EXPECT_EQ(std::memcmp(&e, &expected, sizeof e), 0);
}
