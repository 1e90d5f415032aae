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
