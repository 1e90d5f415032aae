// The editor bridge: the engine editor created lazily, destroyed on every
// close, its size from the engine, and the engine started by the editor
// when the host asks before resuming.
#include <gtest/gtest.h>

#include <cstdlib>

#include "VstPlugSupport.h"

using namespace vstplugtest;

namespace {

std::string sharedLog(const Installation& inst) {
    return testenv::readFile(inst.find("_Multi.log"));
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(VstPlugEditor, SizeBeforeResumeStartsTheEngine) {
    Installation inst;
    auto p = loadPlug();
    ASSERT_TRUE(p);
    ERect* rect = nullptr;
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 360);
    EXPECT_EQ(rect->right, 640);
    EXPECT_EQ(inst.ops(), (std::vector<int>{8, 9, 33, 32, 23, 27}));
}

TEST(VstPlugEditor, CloseWithoutOpenOnlyLogs) {
    Installation inst;
    auto p = loadPlug();
    ASSERT_TRUE(p);
    p->resume();
    inst.clearCalls();
    p->dispatch(effEditClose);
    EXPECT_TRUE(inst.ops().empty());
    std::string log = sharedLog(inst);
    EXPECT_EQ(count(log, " GUI close in"), 1);
    EXPECT_EQ(count(log, " GUI close out"), 0);
}

TEST(VstPlugEditor, OpenCloseOpenGivesAFreshEditor) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    Installation inst;
    auto p = loadPlug();
    ASSERT_TRUE(p);
    p->resume();
    inst.clearCalls();
    std::string error;
    ASSERT_TRUE(p->openEditor(&error)) << error;
    auto open = callsOf(inst.calls(), 25);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].get("parent"), std::to_string(p->hostWindow()));  // the host's window, unchanged
    p->closeEditor();
    ASSERT_TRUE(p->openEditor(&error)) << error;
    // The host asks the size (27) before each opening; the rest is the
    // engine editor's life.
    std::vector<int> ops;
    for (int op : inst.ops())
        if (op != 27) ops.push_back(op);
    EXPECT_EQ(ops, (std::vector<int>{23, 25, 21, 22, 24, 23, 25, 21}));
    p->idleEditor();
    EXPECT_EQ(callsOf(inst.calls(), 26).size(), 1u);
    // Destroying the plug-in with its editor open detaches before destroying.
    inst.clearCalls();
    p.reset();
    std::vector<int> last = inst.ops();
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[0], 22);
    EXPECT_EQ(last[1], 24);
}

TEST(VstPlugEditor, OpenThatTheEngineRefusesAnswersFalse) {
    Installation inst;
    auto p = loadPlug();
    ASSERT_TRUE(p);
    p->resume();
    inst.clearCalls();
    // No parent window: the engine refuses to open, nothing is attached.
    EXPECT_EQ(p->dispatch(effEditOpen, 0, 0, nullptr), 0);
    std::vector<int> ops = inst.ops();
    EXPECT_EQ(ops, (std::vector<int>{23, 25}));
    EXPECT_NE(callsOf(inst.calls(), 25).at(0).get("rc"), "0");
    // Closing sends the editor's end as always.
    inst.clearCalls();
    p->dispatch(effEditClose);
    EXPECT_EQ(inst.ops(), (std::vector<int>{22, 24}));
}
