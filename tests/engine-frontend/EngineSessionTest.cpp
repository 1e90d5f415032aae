// The engine session every front end holds, against the stand-in engine:
// which request each call sends, to which handle, and what reaches the
// front end's failure log.
#include "EngineSession.h"
#include "EngineEditor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "InstallConfig.h"

using namespace enginetest;
using vantor::EngineAnswer;
using vantor::EngineBindFailure;
using vantor::EngineSession;

namespace {

const std::string kDataDomain = "com.Vantor Sound Design, Inc.blipforge";
// An answer that was sent and came back as 0. It differs from kNotSent even though resultOr(0)
// gives 0 for both, so tests compare whole answers rather than numbers.
const EngineAnswer kOk = EngineAnswer::answered(0);
const EngineAnswer kNotSent = EngineAnswer::notSent();

using Failures = std::vector<std::pair<int32_t, int32_t>>;  // result, opcode

// The context is the fixture's Failures vector, handed over through setFailureLog. The cast is
// unchecked, so the function and that pointer have to be registered together.
void collectFailure(void* context, int32_t result, int32_t opcode) {
    static_cast<Failures*>(context)->emplace_back(result, opcode);
}

// Sessions are locals of the test bodies while failures belongs to the fixture, so the vector
// outlives them. That matters because a session's destructor can still send a destroy request, and
// with it report a failure.
class Session : public testing::Test {
protected:
    // The install has to be configured before a test binds, since binding reads the data folder
    // and engine path from it. Tests that need another install call configureInstall again, which
    // takes effect for sessions bound afterwards.
    void SetUp() override {
        env.set("KELT_ENGINE_LOG", home / "calls.log");
        env.set("KELT_ENGINE_PULSE_BUNDLE", "");
        ASSERT_TRUE(configureInstall(kDataDomain, "/data", engineLibrary()));
    }

    // Binds the session to the configured engine and collects its failures.
    void bind(EngineSession& session) {
        // The third field is the setup path buffer size that
        // BindingStepsReactOnceToTheFirstFailure sets to 512. The 0 here still binds "/data", so
        // it does not act as a limit of zero bytes. A failed ASSERT leaves only this helper and
        // not the calling test, which then goes on with an unbound session.
        const EngineSession::BindPlan plan{vantor::CONFIG_LEVEL_APP, vantor::CONFIG_LEVEL_USER, 0, 0};
        ASSERT_EQ(session.bindDataFolder(plan, nullptr), EngineBindFailure::Bound);
        ASSERT_EQ(session.bindEngine(plan, nullptr), EngineBindFailure::Bound);
        // Set only after both steps have bound, so the vector holds failures of requests and none
        // from binding.
        session.setFailureLog(&collectFailure, &failures);
    }

    // Reads the whole file anew at each call. Tests write an empty string to the same path to
    // forget earlier requests, then call this to see only what came after.
    std::vector<LogLine> calls() { return readCallLog(home / "calls.log"); }

    testenv::ScopedHome home;
    ScopedEnv env;
    Failures failures;
    const ProductConf product = makeProductConf(false);
};

// Runs one session through its whole life and compares the log with the calls in order: version 8,
// create 9, settings 11, start 13, process 15 and 31, save 18, load 19, stop 12, destroy 10.
// Reordering the calls means reordering that list and the index used for the offline check.
TEST_F(Session, EachRequestSendsItsOpcode) {
    EngineSession session(product);
    bind(session);
    EXPECT_EQ(session.version(), "1026");
    ASSERT_NE(session.create(0, 2, true, "/data"), nullptr);
    EXPECT_EQ(session.createRecord().numOutputs, 2);
    EXPECT_EQ(session.createRecord().compatibilityMode, 1);
    EXPECT_STREQ(session.createRecord().dataPath, "/data");
    EXPECT_EQ(session.audioSettings(44100, 512), kOk);
    EXPECT_EQ(session.audioStart(true), kOk);
    EngineEventBlock events{};
    // Each channel holds 64 samples to match the frame count given to process(), and there are two
    // because the instance was created with two outputs.
    std::vector<float> left(64), right(64);
    float* outputs[] = {left.data(), right.data()};
    EXPECT_EQ(session.process(&events, nullptr, outputs, nullptr, 64, false), kOk);
    // The last argument picks the opcode: false sends 15 and true sends 31, with the same buffers.
    EXPECT_EQ(session.process(&events, nullptr, outputs, nullptr, 64, true), kOk);
    void* state = nullptr;
    long count = 0;
    EXPECT_EQ(session.saveState(&state, &count), kOk);
    // The state comes from the engine through saveState, which also sets its size, so the save has
    // to come before this call.
    EXPECT_EQ(session.loadState(state, static_cast<int32_t>(count)), kOk);
    EXPECT_EQ(session.audioStop(), kOk);
    EXPECT_EQ(session.destroy(), kOk);
    EXPECT_EQ(session.instance(), nullptr);
    // The first destroy cleared instance(), so this one is refused by the session itself. It
    // leaves no line, which is why the log has ten entries for eleven calls that could send.
    EXPECT_EQ(session.destroy(), kNotSent);  // nothing left to destroy

    const auto log = calls();
    EXPECT_EQ(opcodes(log), (std::vector<int>{8, 9, 11, 13, 15, 31, 18, 19, 12, 10}));
    ASSERT_EQ(log.size(), 10u);
    // Entry 3 is the audio start, after version, create and settings. Its offline field carries
    // the true passed to audioStart.
    EXPECT_EQ(log[3].get("offline"), "1");
    EXPECT_TRUE(failures.empty());
}

TEST_F(Session, AFailedRequestReachesTheFailureLogOnce) {
    env.set("KELT_ENGINE_REFUSE_STATE", "1");
    EngineSession session(product);
    bind(session);
    ASSERT_NE(session.create(0, 2, false, "/data"), nullptr);
    const char state[] = "state";
    const EngineAnswer answer = session.loadState(state, sizeof state);
    EXPECT_TRUE(answer.failed()) << answer;
    // The vector must hold exactly one pair, so a request reported twice fails here as well as one
    // not reported. The answer was sent, so resultOr(0) gives the engine's own number and not the
    // fallback.
    EXPECT_EQ(failures, (Failures{{answer.resultOr(0), QSE_CHUNK_LOAD}}));
}

// The inner scope ends the session before the log is read. No destroy is called by hand, so the 10
// after the 9 can only come from the destructor.
TEST_F(Session, ALiveInstanceIsDestroyedWithTheSession) {
    {
        EngineSession session(product);
        bind(session);
        ASSERT_NE(session.create(0, 2, false, "/data"), nullptr);
    }
    EXPECT_EQ(opcodes(calls()), (std::vector<int>{9, 10}));
}

TEST_F(Session, NothingIsSentWithoutAnEntry) {
    EngineSession session(product);
    // The log is set directly because bind() is skipped here. Without it the empty failures vector
    // would prove nothing about refused requests.
    session.setFailureLog(&collectFailure, &failures);
    void* editor = nullptr;
    EXPECT_EQ(session.version(), "");
    EXPECT_EQ(session.create(0, 2, false, "/data"), nullptr);
    EXPECT_EQ(session.audioStart(false), kNotSent);
    EXPECT_EQ(session.editorCreate("/data/KeltSetup.xml", &editor), kNotSent);
    EXPECT_EQ(session.editorIdle(editor), kNotSent);
    EXPECT_FALSE(session.live());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(Session, EachRequestGoesOutOnlyInTheStateItsRuleAdmits) {
    // Each request kind in each state: sent (its opcode reaches the engine)
    // or refused (nothing sent, nothing logged, answered as not sent).
    enum State { NoEntry, EntryOnly, EntryOnlySetUpAlways, Live, kStates };
    // Indexed by State, so the names have to stay in the order of the enum, as do the four flags
    // of each sentIn.
    const char* const stateNames[] = {"no entry", "entry without instance",
                                      "entry without instance, set-up always sent", "live"};
    using Request = std::function<EngineAnswer(EngineSession&)>;
    // Builds a request for opcodes sent through the general call(). The handle is read when the
    // request runs, not when the table is built, so it is the instance of the session under test,
    // or null in the states without one.
    const auto onInstance = [](int32_t opcode) {
        return [opcode](EngineSession& s) { return s.call(s.instance(), opcode); };
    };
    // The lambdas in the table capture these variables by reference, so they are declared before
    // it and are shared by every case and state.
    char versionText[QSE_VERSION_TEXT_SIZE] = {0};
    EngineCreateRecord record{};
    void* created = nullptr;
    void* editor = nullptr;
    long height = 0, width = 0;
    EngineEventBlock events{};
    std::vector<float> left(16), right(16);
    float* outputs[] = {left.data(), right.data()};
    void* state = nullptr;
    long count = 0;
    const char loaded[] = "state";
    // The flags fall into four patterns. Version, create and most editor requests need only an
    // entry. Audio settings, start and stop also need an instance unless set-up is always sent:
    // audio start is {false, false, true, true}. Processing, parameters, state and the like need a
    // live instance in any case, and so does editor detach, unlike the other editor requests.
    const struct {
        const char* what;
        int opcode;
        Request request;
        bool sentIn[kStates];
    } cases[] = {
        {"version", QSE_VERSION_GET, [&](EngineSession& s) { return s.call(nullptr, QSE_VERSION_GET, versionText); },
         {false, true, true, true}},
        {"create", QSE_INSTANCE_CREATE,
         [&](EngineSession& s) { return s.call(nullptr, QSE_INSTANCE_CREATE, &record, &created); },
         {false, true, true, true}},
        {"destroy", QSE_INSTANCE_DESTROY, [](EngineSession& s) { return s.destroy(); }, {false, false, false, true}},
        {"audio settings", QSE_AUDIO_SETTINGS, [](EngineSession& s) { return s.audioSettings(44100, 512); },
         {false, false, true, true}},
        {"audio start", QSE_AUDIO_START, [](EngineSession& s) { return s.audioStart(false); },
         {false, false, true, true}},
        {"audio stop", QSE_AUDIO_STOP, [](EngineSession& s) { return s.audioStop(); }, {false, false, true, true}},
        {"audio config", QSE_AUDIO_CONFIG, onInstance(QSE_AUDIO_CONFIG), {false, false, false, true}},
        {"process", QSE_PROCESS,
         [&](EngineSession& s) { return s.process(&events, nullptr, outputs, nullptr, 16, false); },
         {false, false, false, true}},
        {"process record", QSE_PROCESS_RECORD,
         [&](EngineSession& s) { return s.process(&events, nullptr, outputs, nullptr, 16, true); },
         {false, false, false, true}},
        {"parameter set", QSE_PARAMETER_SET, onInstance(QSE_PARAMETER_SET), {false, false, false, true}},
        {"vendor specific", QSE_VENDOR_SPECIFIC, onInstance(QSE_VENDOR_SPECIFIC), {false, false, false, true}},
        {"state save", QSE_CHUNK_SAVE, [&](EngineSession& s) { return s.saveState(&state, &count); },
         {false, false, false, true}},
        {"state load", QSE_CHUNK_LOAD, [&](EngineSession& s) { return s.loadState(loaded, sizeof loaded); },
         {false, false, false, true}},
        {"editor create", QSE_GUI_CREATE,
         [&](EngineSession& s) { return s.editorCreate("/data/KeltSetup.xml", &editor); },
         {false, true, true, true}},
        {"editor open", QSE_GUI_OPEN, [](EngineSession& s) { return s.editorOpen(nullptr, nullptr); },
         {false, true, true, true}},
        {"editor attach", QSE_GUI_ATTACH, [](EngineSession& s) { return s.editorAttach(nullptr); },
         {false, true, true, true}},
        {"editor detach", QSE_GUI_DETACH, [](EngineSession& s) { return s.editorDetach(nullptr); },
         {false, false, false, true}},
        {"editor size", QSE_GUI_SIZE_GET, [&](EngineSession& s) { return s.editorSize(nullptr, &height, &width); },
         {false, true, true, true}},
        {"editor idle", QSE_GUI_IDLE, [](EngineSession& s) { return s.editorIdle(nullptr); },
         {false, true, true, true}},
        {"editor draw", QSE_GUI_DRAW, [](EngineSession& s) { return s.editorDraw(nullptr, 0, 0, 10, 10); },
         {false, true, true, true}},
        {"editor destroy", QSE_GUI_DESTROY, [](EngineSession& s) { return s.editorDestroy(nullptr); },
         {false, true, true, true}},
    };
    for (const auto& c : cases) {
        for (int st = 0; st < kStates; ++st) {
            SCOPED_TRACE(std::string(c.what) + ", " + stateNames[st]);
            failures.clear();
            // Both handles are shared across iterations. One left from an earlier state would be
            // destroyed a second time by the clean-up below, through a different session.
            created = nullptr;
            editor = nullptr;
            {
                EngineSession session(product);
                if (st != NoEntry) bind(session);
                // Lifts the need for an instance for audio settings, start and stop only; the
                // other rows have the same flag here as in the state before it.
                if (st == EntryOnlySetUpAlways) session.setSetUpWithoutInstance(true);
                if (st == Live) {
                    ASSERT_NE(session.create(0, 2, false, "/data"), nullptr);
                }
                // Drops the create request that the live state has just logged, so the first
                // opcode found afterwards belongs to the request under test.
                testenv::writeFile(home / "calls.log", "");
                // admits() is asked before the request is made and has to agree with what then
                // happens, so a front end can rely on it to predict a refusal.
                EXPECT_EQ(session.admits(c.opcode), c.sentIn[st]);
                const EngineAnswer answer = c.request(session);
                // Read before the clean-up and before the session goes out of scope, since both
                // can add destroy lines to the log.
                const std::vector<int> sent = opcodes(calls());
                // What the request made beside the session's own ends here.
                if (editor != nullptr) session.entry()(editor, QSE_GUI_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
                // Goes straight to the entry point, past the session's rules, because this handle
                // was written to a local by call() and is not the one session.create() gave.
                if (created != nullptr)
                    session.entry()(created, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0);
                // Only the first opcode is compared for a sent request, and its result is not
                // checked: several rows pass null handles, which the engine may well answer with
                // an error. A refused request is held to more, with no line, no failure and an
                // answer equal to kNotSent.
                EXPECT_EQ(!sent.empty() && sent.front() == c.opcode, c.sentIn[st]) << testing::PrintToString(sent);
                EXPECT_EQ(answer.sent(), c.sentIn[st]) << answer;
                if (!c.sentIn[st]) {
                    EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
                    EXPECT_EQ(answer, kNotSent);
                    EXPECT_TRUE(failures.empty());
                }
            }
        }
    }
}

TEST_F(Session, ARefusedRequestIsToldApartFromTheEngineAnsweringMinusOne) {
    // An engine that answers every request with one number, -1 as readily as
    // any other: a request it answered is sent and logged whatever the
    // number; one the session refused is neither, and a host that wants a
    // number for it chooses its own.
    env.set("KELT_TEST_ENGINE_CALLS", home / "answered.log");
    // Replaces the install that SetUp configured, so the sessions below bind to the engine with
    // the fixed answer. That engine writes to answered.log, not to the calls.log that calls()
    // reads.
    ASSERT_TRUE(configureInstall(kDataDomain, "/data", std::string(KELT_LIB_DIR) + "/engine_test_answer.so"));
    const struct {
        const char* what;
        const char* engineAnswers;
        bool live;
        // The rows for an engine answering 0 and for a refusal look alike to a host, with 0 seen
        // and nothing logged. Only the answer itself tells them apart, through sent() and
        // equality.
        EngineAnswer answer;
        int32_t hostSees;  // resultOr(0)
        Failures logged;
    } cases[] = {
        {"engine answers -1", "-1", true, EngineAnswer::answered(-1), -1, {{-1, QSE_CHUNK_LOAD}}},
        {"engine answers 0", "0", true, kOk, 0, {}},
        {"engine answers 7", "7", true, EngineAnswer::answered(7), 7, {{7, QSE_CHUNK_LOAD}}},
        {"refused: no instance", "-1", false, kNotSent, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.set("KELT_TEST_ENGINE_ANSWER", c.engineAnswers);
        EngineSession session(product);
        bind(session);
        if (c.live) {
            // A handle is required even when the engine answers -1 or 7, so create() has to go by
            // the handle and not by the number.
            ASSERT_NE(session.create(0, 2, false, "/data"), nullptr);
        }
        // Creating the instance got the same fixed answer and may have been logged as a failure.
        // Clearing here leaves only what loadState reports.
        failures.clear();
        testenv::writeFile(home / "answered.log", "");
        const char state[] = "state";
        const EngineAnswer answer = session.loadState(state, sizeof state);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(answer.sent(), c.live);
        EXPECT_EQ(answer.resultOr(0), c.hostSees);
        EXPECT_EQ(failures, c.logged);
        // The engine writes one opcode per line, so a sent load leaves exactly "19" and a refused
        // one leaves the file empty.
        EXPECT_EQ(testenv::readFile(home / "answered.log"), c.live ? "19\n" : "");
    }
    EXPECT_NE(EngineAnswer::answered(-1), kNotSent);
}

TEST_F(Session, BindingStepsReactOnceToTheFirstFailure) {
    const std::string noEntry = std::string(KELT_LIB_DIR) + "/engine_test_noentry.so";
    const struct {
        const char* what;
        std::string baseDir;  // empty: not configured
        std::string path;     // empty: not configured
        // For the setup path row the data folder is 498 characters. Adding the 14 of
        // "/KeltSetup.xml" and the NUL makes 513, one more than 512, and the step fails with the
        // same value as a missing base_dir.
        size_t setupBuffer;
        EngineBindFailure failure;
        const char* loadError;  // part of binding().loadError(), or null
    } cases[] = {
        {"installed", "/data", engineLibrary(), 512, EngineBindFailure::Bound, nullptr},
        {"no base_dir", "", engineLibrary(), 512, EngineBindFailure::NoBaseDir, nullptr},
        {"setup path does not fit", "/" + std::string(497, 'd'), engineLibrary(), 512, EngineBindFailure::NoBaseDir,
         nullptr},
        {"no path", "/data", "", 512, EngineBindFailure::NoEnginePath, nullptr},
        {"nothing at the path", "/data", home / "nowhere.so", 512, EngineBindFailure::EngineNotLoaded, "nowhere.so"},
        {"no entry point", "/data", noEntry, 512, EngineBindFailure::NoEntryPoint, "undefined symbol: keltOpcode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(configureInstall(kDataDomain, c.baseDir, c.path));
        EngineSession session(product);
        std::vector<EngineBindFailure> reactions;
        const auto react = [&](EngineBindFailure f, const vantor::EngineBinding&) { reactions.push_back(f); };
        const EngineSession::BindPlan plan{vantor::CONFIG_LEVEL_APP, vantor::CONFIG_LEVEL_USER, c.setupBuffer, 0};
        EngineBindFailure f = session.bindDataFolder(plan, react);
        // The engine step is taken only once the data folder is bound, so one failure ends the
        // chain and there is a single reaction to count.
        if (f == EngineBindFailure::Bound) f = session.bindEngine(plan, react);
        EXPECT_EQ(f, c.failure);
        // The reaction list has to be empty after success and hold exactly the returned failure
        // otherwise. This catches both a second reaction and one that differs from the return
        // value.
        EXPECT_EQ(reactions, f == EngineBindFailure::Bound ? std::vector<EngineBindFailure>{}
                                                            : std::vector<EngineBindFailure>{f});
        EXPECT_EQ(session.entry() != nullptr, f == EngineBindFailure::Bound);
        // Searched as a part of the text, because the system loader puts its own words and the
        // full path around it.
        if (c.loadError) {
            EXPECT_NE(session.binding().loadError().find(c.loadError), std::string::npos)
                << session.binding().loadError();
        }
    }
}

TEST_F(Session, AnEditorEndsDetachedThenDestroyed) {
    // What the end sends after creation: detach only for an attached editor
    // of a live instance, destroy whenever there is an editor.
    const struct {
        const char* what;
        bool attach;
        bool instanceGone;
        // Unconditional sends the detach for an editor that was not attached, but it does not
        // override the session's rule that a detach needs a live instance. With the instance gone
        // only 24 is sent, as destroying an editor needs no more than an entry.
        vantor::EngineEditor::Detach rule;
        std::vector<int> end;
    } cases[] = {
        {"attached", true, false, vantor::EngineEditor::Detach::IfAttached, {22, 24}},
        {"never attached", false, false, vantor::EngineEditor::Detach::IfAttached, {24}},
        {"never attached, detach always", false, false, vantor::EngineEditor::Detach::Unconditional, {22, 24}},
        {"attached, instance gone", true, true, vantor::EngineEditor::Detach::Unconditional, {24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineSession session(product);
        bind(session);
        ASSERT_NE(session.create(0, 2, false, "/data"), nullptr);
        {
            // The editor works through the session, so it lives in an inner scope and is gone
            // before the session is. The log is then read with the session still alive, which
            // keeps the session's own destroy, 10, out of the expected list.
            vantor::EngineEditor editor(session);
            ASSERT_NE(editor.create("/data/KeltSetup.xml"), nullptr);
            if (c.attach) {
                EXPECT_EQ(editor.attach(), kOk);
            }
            if (c.instanceGone) {
                EXPECT_EQ(session.destroy(), kOk);
            }
            // Forgets the create, attach and instance destroy requests, so the log holds only what
            // ending the editor sends.
            testenv::writeFile(home / "calls.log", "");
            editor.end(c.rule);
            EXPECT_EQ(editor.handle(), nullptr);
            editor.end();  // the end runs once, here and not again with the object
        }
        EXPECT_EQ(opcodes(calls()), c.end);
        testenv::writeFile(home / "calls.log", "");
    }
}

// The opcodes are 22 for detach, 24 for destroy and 23 for create. An attached editor therefore
// gives 22, 24, 23, and the create coming last shows that the old editor is gone before the new
// one is requested.
TEST_F(Session, ASecondCreateEndsTheEditorStillThere) {
    // The editor a second create replaces ends as any editor does, before
    // the new one is asked for.
    const struct {
        const char* what;
        bool attach;
        std::vector<int> sent;
    } cases[] = {
        {"attached", true, {22, 24, 23}},
        {"never attached", false, {24, 23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineSession session(product);
        bind(session);
        ASSERT_NE(session.create(0, 2, false, "/data"), nullptr);
        vantor::EngineEditor editor(session);
        void* first = editor.create("/data/KeltSetup.xml");
        ASSERT_NE(first, nullptr);
        if (c.attach) {
            ASSERT_EQ(editor.attach(), kOk);
        }
        testenv::writeFile(home / "calls.log", "");
        ASSERT_NE(editor.create("/data/KeltSetup.xml"), nullptr);
        const auto log = calls();
        EXPECT_EQ(opcodes(log), c.sent);
        // The attached mark of the first editor must not carry over to the second. If it did, the
        // end below would send a 22 for an editor that was not attached.
        EXPECT_FALSE(editor.attached());
        // Nothing of the first editor is left for the end: one detach (when
        // attached) and one destroy, of the first editor only.
        testenv::writeFile(home / "calls.log", "");
        editor.end();
        EXPECT_EQ(opcodes(calls()), (std::vector<int>{24}));
    }
}

// The number is read from the leading digits, so "42x" gives 42, and text without any falls back
// to 1025. The text rule is stricter and takes only "1025" exactly: "01025" and "abc" both give
// the number 1025 but are not compatible text. The two checks are therefore not interchangeable.
TEST(SessionVersion, NumberAndTextRules) {
    const struct {
        const char* text;
        int32_t number;
        bool compatibleText;
    } cases[] = {
        {"1025", 1025, true}, {"1056", 1056, false}, {"01025", 1025, false}, {"1025 ", 1025, false},
        {"", 1025, false},    {"abc", 1025, false},  {"42x", 42, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineSession::versionNumber(c.text), c.number) << c.text;
        EXPECT_EQ(EngineSession::isCompatibilityVersionText(c.text), c.compatibleText) << c.text;
    }
    EXPECT_TRUE(EngineSession::isCompatibilityVersion(1025));
    EXPECT_FALSE(EngineSession::isCompatibilityVersion(1026));
}

}  // namespace

TEST(SessionSetupFile, PathAndTheBufferItMustFit) {
    // "/KeltSetup.xml" is 14 bytes: with the NUL, a 512-byte buffer holds a
    // data folder of at most 497.
    const struct {
        size_t baseDirLength;
        size_t bufferSize;
        bool fits;
    } cases[] = {{1, 512, true}, {497, 512, true}, {498, 512, false}, {0, 15, true}, {0, 14, false}};
    for (const auto& c : cases) {
        const std::string baseDir(c.baseDirLength, 'd');
        // The path is built in full whether or not it fits, so a caller with a fixed buffer has to
        // ask setupPathFits as well.
        EXPECT_EQ(EngineSession::setupPath(baseDir), baseDir + "/KeltSetup.xml");
        EXPECT_EQ(EngineSession::setupPathFits(baseDir, c.bufferSize), c.fits) << c.baseDirLength;
    }
}

// fillEventBlock returns how many events did not fit, and 0 when all were taken. It changes a
// status only for a compatibility engine, where the channel half of the byte is cleared: 0xE5
// becomes 0xE0.
TEST(SessionEventBlock, CapCompatibilityRuleAndOffsets) {
    auto event = [](uint8_t status, int32_t offset) {
        MIDIEvent e{};
        e.status = status;
        e.data1 = 60;
        e.frameOffset = offset;
        return e;
    };
    const struct {
        const char* what;
        std::vector<MIDIEvent> events;
        bool compatibility;
        // With 0 the offsets pass unchanged, even -3 and 70. With 64 they are held to 0 through
        // 63, so -3 becomes 0 while 64 and 99 both become 63.
        int32_t frames;
        std::vector<std::pair<int, int32_t>> block;  // status, offset
    } cases[] = {
        {"kept as given", {event(0x91, -3), event(0x81, 70)}, false, 0, {{0x91, -3}, {0x81, 70}}},
        {"compatibility engine: status of channel 1", {event(0x93, 0), event(0xE5, 4)}, true, 0, {{0x90, 0}, {0xE0, 4}}},
        {"offsets pulled into a 64-frame block", {event(0x90, -3), event(0x90, 10), event(0x80, 64), event(0x80, 99)},
         false, 64, {{0x90, 0}, {0x90, 10}, {0x80, 63}, {0x80, 63}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = std::make_unique<EngineEventBlock>();
        EXPECT_EQ(EngineSession::fillEventBlock(*block, c.events.data(), c.events.size(), c.compatibility, c.frames),
                  0u);
        ASSERT_EQ(block->numEvents, static_cast<long>(c.block.size()));
        for (size_t i = 0; i < c.block.size(); ++i) {
            EXPECT_EQ(block->events[i].status, c.block[i].first) << i;
            EXPECT_EQ(block->events[i].frameOffset, c.block[i].second) << i;
        }
    }
    // More than a block holds: the first QSE_MAX_EVENTS go, the rest are counted.
    std::vector<MIDIEvent> many(QSE_MAX_EVENTS + 6, event(0x90, 0));
    // Marks the last event that fits. Finding 61 in the block's last slot shows that the events
    // kept are the first ones, in order, and that the six left out come from the end.
    many[QSE_MAX_EVENTS - 1].data1 = 61;
    auto block = std::make_unique<EngineEventBlock>();
    EXPECT_EQ(EngineSession::fillEventBlock(*block, many.data(), many.size(), false), 6u);
    EXPECT_EQ(block->numEvents, static_cast<long>(QSE_MAX_EVENTS));
    EXPECT_EQ(block->events[QSE_MAX_EVENTS - 1].data1, 61);
}

// A host's own records, kept in order: an event past the block or before the
// one ahead of it takes that one's offset, each told once; bytes pass as they
// come; more than a block holds is told before any event.
TEST(SessionEventBlock, HostRecordsKeepTheirOrder) {
    struct Record {
        uint32_t tick;
        uint8_t bytes[4];
    };
    // The fill takes the records through this function, so it needs to know nothing of their
    // layout. A front end with another record type supplies its own reader.
    auto read = [](const Record& r) {
        return EngineSession::HostEvent{r.tick, {r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3]}};
    };
    using Told = std::vector<std::vector<uint32_t>>;  // index, offset, previous
    const struct {
        const char* what;
        std::vector<Record> records;
        int32_t frames;
        // Each event is compared with the offset given to the one before, not with the tick that
        // one asked for. For ticks 7, 200, 9 in 64 frames the 200 is past the block and becomes 7,
        // told as index 1, offset 200, previous 7; the 9 then follows 7 and stays. A first event
        // has nothing ahead of it and falls back to 0.
        std::vector<int32_t> offsets;
        Told told;
    } cases[] = {
        {"sorted, within the block", {{0, {0x90, 60, 100, 0}}, {5, {0x80, 60, 0, 0}}, {63, {0xB3, 7, 1, 9}}}, 64,
         {0, 5, 63}, {}},
        {"one before the one ahead", {{10, {0x90}}, {5, {0x90}}, {12, {0x90}}}, 64, {10, 10, 12}, {{1, 5, 10}}},
        {"the first past the block", {{64, {0x90}}, {3, {0x80}}}, 64, {0, 3}, {{0, 64, 0}}},
        {"a later one past the block", {{7, {0x90}}, {200, {0x80}}, {9, {0x80}}}, 64, {7, 7, 9}, {{1, 200, 7}}},
        {"equal offsets are in order", {{4, {0x90}}, {4, {0x80}}}, 64, {4, 4}, {}},
        {"no frames: every event told", {{0, {0x90}}, {0, {0x80}}}, 0, {0, 0}, {{0, 0, 0}, {1, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = std::make_unique<EngineEventBlock>();
        // Set before the fill and checked after it: the fill must leave timeStamp as it found it.
        block->events[0].timeStamp = 77;
        Told told;
        bool dropped = false;
        EXPECT_EQ(EngineSession::fillEventBlockInOrder(
                      *block, c.records.data(), c.records.size(), c.frames, read,
                      [&](size_t, size_t) { dropped = true; },
                      [&](size_t i, uint32_t offset, uint32_t previous) {
                          told.push_back({static_cast<uint32_t>(i), offset, previous});
                      }),
                  0u);
        EXPECT_FALSE(dropped);
        EXPECT_EQ(told, c.told);
        ASSERT_EQ(block->numEvents, static_cast<long>(c.offsets.size()));
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            const MIDIEvent& e = block->events[i];
            EXPECT_EQ(e.frameOffset, c.offsets[i]) << i;
            // The status keeps its channel, as 0xB3 in the first row shows. This fill has no
            // compatibility argument and does not rewrite the byte.
            EXPECT_EQ(e.status, c.records[i].bytes[0]) << i;
            EXPECT_EQ(e.data1, c.records[i].bytes[1]) << i;
            EXPECT_EQ(e.data2, c.records[i].bytes[2]) << i;
            EXPECT_EQ(e.zero, c.records[i].bytes[3]) << i;
            EXPECT_EQ(e.detune, 0.0f) << i;
        }
        EXPECT_EQ(block->events[0].timeStamp, 77);
    }
    // More than a block holds: told first, with the count over and the whole
    // count; the first QSE_MAX_EVENTS go.
    std::vector<Record> many(QSE_MAX_EVENTS + 6, Record{1, {0x90, 60, 1, 0}});
    many[QSE_MAX_EVENTS - 1].bytes[1] = 61;
    // Puts one event before the one ahead of it, which has tick 1. It takes offset 1, and the
    // events after it also have 1, so exactly one is told out of order.
    many[1].tick = 0;
    auto block = std::make_unique<EngineEventBlock>();
    // Both callbacks write to the same list, which makes their order visible: the dropped count
    // has to come first, with 6 left out of 1024 + 6 = 1030.
    std::vector<std::string> order;
    EXPECT_EQ(EngineSession::fillEventBlockInOrder(
                  *block, many.data(), many.size(), 64, read,
                  [&](size_t over, size_t all) {
                      order.push_back("dropped " + std::to_string(over) + " of " + std::to_string(all));
                  },
                  [&](size_t, uint32_t, uint32_t) { order.push_back("out of order"); }),
              6u);
    EXPECT_EQ(order, (std::vector<std::string>{"dropped 6 of 1030", "out of order"}));
    EXPECT_EQ(block->numEvents, static_cast<long>(QSE_MAX_EVENTS));
    EXPECT_EQ(block->events[QSE_MAX_EVENTS - 1].data1, 61);
}
