// The engine binding every front end shares: the configuration it reads,
// which shared object it loads and what it answers at each failing step.
#include "EngineBinding.h"
#include "EngineSession.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "InstallConfig.h"

using namespace enginetest;
using vantor::EngineBindFailure;

namespace {

const std::string kDataDomain = "com.Vantor Sound Design, Inc.blipforge";

TEST(EngineBinding, AFolderPathLoadsTheOneSharedObjectInside) {
    testenv::ScopedHome home;
    std::string folder = home / "engine";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(engineLibrary(), folder + "/keltengine.so");
    std::filesystem::create_directories(folder + "/sub.so");  // a folder, not a candidate
    EXPECT_EQ(vantor::resolveEnginePath(folder), folder + "/keltengine.so");
    EXPECT_EQ(vantor::resolveEnginePath(folder + "/"), folder + "/keltengine.so");
    EXPECT_EQ(vantor::resolveEnginePath(engineLibrary()), engineLibrary());
    std::filesystem::copy_file(engineLibrary(), folder + "/second.so");
    EXPECT_EQ(vantor::resolveEnginePath(folder), "");  // which one is meant is unknown
    EXPECT_EQ(vantor::resolveEnginePath(home.path()), "");
    EXPECT_EQ(vantor::resolveEnginePath(""), "");
}

TEST(EngineBinding, NamesComeFromTheProductBlock) {
    const ProductConf product = makeProductConf(false);
    EXPECT_EQ(vantor::productDataDomain(product), kDataDomain);
    EXPECT_EQ(vantor::productAlertTitle(product), "Vantor Sound Design, Inc blipforge");
    vantor::EngineBinding binding(product);
    EXPECT_EQ(binding.dataDomain(), kDataDomain);
}

// Each step stops the binding with its own failure (through the session's
// sequence, the one the front ends run); the front ends turn it into their
// log line and alert.
TEST(EngineBinding, EachFailingStepAnswersItsKind) {
    testenv::ScopedHome home;
    const std::string noEntry = std::string(KELT_LIB_DIR) + "/engine_test_noentry.so";
    struct Case {
        const char* what;
        std::string baseDir;  // empty: not configured
        std::string path;     // empty: not configured
        EngineBindFailure expected;
        const char* alert;
    };
    const std::vector<Case> cases = {
        {"bound", "/data", engineLibrary(), EngineBindFailure::Bound, ""},
        {"no base_dir", "", engineLibrary(), EngineBindFailure::NoBaseDir,
         "Cannot find data installation, please re-install"},
        {"no path", "/data", "", EngineBindFailure::NoEnginePath,
         "Cannot find engine installation, please re-install"},
        {"missing file", "/data", home / "gone.so", EngineBindFailure::EngineNotLoaded,
         "Cannot find engine file, please re-install"},
        {"no entry point", "/data", noEntry, EngineBindFailure::NoEntryPoint,
         "Cannot connect to engine, please re-install"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(configureInstall(kDataDomain, c.baseDir, c.path)) << c.what;
        vantor::EngineSession session(makeProductConf(false));
        const vantor::EngineSession::BindPlan plan{vantor::CONFIG_LEVEL_APP, vantor::CONFIG_LEVEL_USER, 0, 0};
        EngineBindFailure f = session.bindDataFolder(plan, nullptr);
        if (f == EngineBindFailure::Bound) f = session.bindEngine(plan, nullptr);
        EXPECT_EQ(f, c.expected) << c.what;
        const vantor::EngineBinding& binding = session.binding();
        EXPECT_STREQ(vantor::engineBindAlertText(c.expected), c.alert) << c.what;
        EXPECT_EQ(binding.entry() != nullptr, c.expected == EngineBindFailure::Bound) << c.what;
        if (c.expected == EngineBindFailure::EngineNotLoaded) {
            EXPECT_FALSE(binding.loadError().empty());
        }
        if (c.expected == EngineBindFailure::Bound) {
            EXPECT_EQ(binding.baseDir(), c.baseDir);
            EXPECT_EQ(binding.enginePath(), c.path);
            EXPECT_FALSE(vantor::queryEngineVersion(binding.entry()).empty());
        }
    }
}

}  // namespace
