// The RTAS engine wrapper on its own, against the stand-in engine: how the
// engine editor it holds ends, by the view's requests or with the wrapper.
#include "BlackBoxEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "InstallConfig.h"

using namespace enginetest;

namespace {

const std::string kDataDomain = "com.Vantor Sound Design, Inc.blipforge";

TEST(BlackBoxEngineEditor, EndsDetachedThenDestroyedBeforeItsInstance) {
    testenv::ScopedHome home;
    ScopedEnv env;
    env.set("KELT_ENGINE_LOG", home / "calls.log");
    env.set("KELT_ENGINE_PULSE_BUNDLE", "");
    env.unset("DISPLAY");  // the editor opens no window: its open fails, its attach does not
    std::filesystem::create_directories(home / "data");
    ASSERT_TRUE(configureInstall(kDataDomain, home / "data", engineLibrary()));

    using Step = std::function<void(BlackBoxEngine&, void* editor)>;
    const Step open = [](BlackBoxEngine& e, void* editor) { e.guiOpen(editor, nullptr); };
    const struct {
        const char* what;
        std::vector<Step> steps;   // after the editor's creation
        std::vector<int> ending;   // what the steps and the wrapper's end send
    } cases[] = {
        {"attached, left behind by the view", {open}, {25, 21, 12, 22, 24, 10}},
        {"never opened, left behind", {}, {12, 24, 10}},
        {"closed and destroyed by the view", {open, [](BlackBoxEngine& e, void* editor) {
                                                  e.guiClose(editor);
                                                  e.guiDestroy(editor);
                                              }},
         {25, 21, 22, 24, 12, 10}},
        {"destroyed by the view while attached", {open, [](BlackBoxEngine& e, void* editor) { e.guiDestroy(editor); }},
         {25, 21, 22, 24, 12, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* engine = new BlackBoxEngine(44100, 512);
        engine->init(0, 2);
        ASSERT_TRUE(engine->hasInstance());
        void* editor = nullptr;
        engine->guiCreate(&editor);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(engine->editor(), editor);
        testenv::writeFile(home / "calls.log", "");
        for (const auto& step : c.steps) step(*engine, editor);
        delete engine;
        EXPECT_EQ(opcodes(readCallLog(home / "calls.log")), c.ending);
    }
}

}  // namespace
