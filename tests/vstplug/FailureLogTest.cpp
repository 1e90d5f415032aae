// Every request the engine refuses leaves one "engine error:N" line in the
// VST front end's log, whatever the number: -1 is an engine answer too.
#include <gtest/gtest.h>

#include <string>

#include "VstPlugSupport.h"

using namespace vstplugtest;

TEST(VstPlugFailureLog, EveryRefusedRequestIsLoggedOnce) {
    for (const char* answer : {"1", "-1", "-2", "-2000000000"}) {
        SCOPED_TRACE(answer);
        Installation inst;
        const std::string calls = inst.home / "answered.log";
        inst.setEnginePath(KELT_LIB_DIR "/engine_test_answer.so");
        inst.env.set("KELT_TEST_ENGINE_ANSWER", answer);
        inst.env.set("KELT_TEST_ENGINE_CALLS", calls);
        std::string logFile;
        {
            auto p = loadPlug();
            ASSERT_TRUE(p);
            p->resume();
            Outputs out(p->effect()->numOutputs, 64);
            p->processBlock({midi(0x90, 60, 100, 0)}, nullptr, out.ptrs.data(), 64);
            p->setChunk("state");
            p->suspend();
            logFile = inst.find("_Multi.log");
        }
        const std::string log = testenv::readFile(logFile);
        const size_t requests = occurrences(testenv::readFile(calls), "\n");
        EXPECT_GT(requests, 5u);
        EXPECT_EQ(occurrences(log, "engine error:" + std::string(answer) + "\n"), requests) << log;
    }
}

// A state load the engine answers with -1 reaches the host as -1 with its
// line; one that is never sent (no instance) answers 0 and leaves none.
TEST(VstPlugFailureLog, AStateLoadNeverSentIsToldApartFromTheEngineAnsweringMinusOne) {
    const struct {
        const char* what;
        const char* engine;      // under KELT_LIB_DIR
        const char* failCreate;  // KELT_ENGINE_FAIL_CREATES, or null
        VstIntPtr answer;
        size_t lines;  // "engine error:-1" lines the load adds
    } cases[] = {
        {"engine answers -1", "engine_test_answer.so", nullptr, -1, 1},
        {"no instance: not sent", "keltengine.so", "1", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        inst.setEnginePath(std::string(KELT_LIB_DIR) + "/" + c.engine);
        inst.env.set("KELT_TEST_ENGINE_ANSWER", "-1");
        if (c.failCreate) inst.env.set("KELT_ENGINE_FAIL_CREATES", c.failCreate);
        std::string logFile;
        size_t before = 0;
        VstIntPtr answer = 99;
        {
            auto p = loadPlug();
            ASSERT_TRUE(p);
            p->resume();
            logFile = inst.find("_Multi.log");
            before = occurrences(testenv::readFile(logFile), "engine error:-1\n");
            answer = p->setChunk("state");
            EXPECT_EQ(occurrences(testenv::readFile(logFile), "engine error:-1\n"), before + c.lines);
        }
        EXPECT_EQ(answer, c.answer);
    }
}
