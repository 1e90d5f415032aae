#pragma once
// One front end's engine session: the binding that finds the installed
// engine, the bound entry point, the one engine instance, and every request
// the standalone, the VST and the RTAS front ends have in common: creation
// and destruction, audio settings, start and stop, processing (a plain block
// or the process record), state save and load, the editor's life, and the
// version. Each front end keeps its host's own rules (when a request is due,
// its log lines and alerts) and turns its host's calls into the session's.
//
// Every request goes through call() and answers an EngineAnswer: whether
// the engine was asked and, if it was, its answer. Every answer the engine
// gives other than 0 is handed to the front end's failure log (each writes
// its own line) and otherwise ignored, as the engine protocol wants; -1
// included, a real engine answer. A request goes out only when the
// session's state admits it (requestNeeds(): the entry alone, or a live
// instance); a refused request sends nothing, logs nothing and answers
// EngineAnswer::notSent(). What a host sees for a request that was not
// sent is the front end's choice at its host boundary (resultOr), never a
// number the engine could also give. A front end checks the state itself
// only where it has something of its own to do (a log line, an alert, a
// branch).
//
// Threads: binding, creation, destruction and the editor on the front end's
// set-up or user-interface thread; process on its audio thread, where the
// session neither allocates nor locks (the failure log may).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "EngineAnswer.h"
#include "EngineBinding.h"
#include "EngineProtocol.h"
#include "ProductConf.h"

namespace vantor {

class EngineSession {
public:
    // Receives a failed request's answer and opcode; context as registered.
    using FailureLog = void (*)(void* context, int32_t result, int32_t opcode);

    // What the session's state must hold for a request to go out.
    enum class Needs {
        Entry,     // a bound entry; the handle as the request names it, null included
        Instance,  // a live instance
        SetUp,     // audio settings, start and stop: a live instance, or the
                   // entry alone for a front end whose host sets the engine up
                   // whatever its creation answered (setSetUpWithoutInstance)
    };
    // What an opcode needs. The global and editor-handle opcodes need the
    // entry, and so does the editor's attach (it goes with the instance as
    // it stands, null included); the other instance opcodes a live instance
    // (set-up ones as above), unknown ones too.
    static Needs requestNeeds(int32_t opcode);
    // Whether the state admits the request now.
    bool admits(int32_t opcode) const;
    // For a host that sends audio settings, start and stop after a creation
    // that failed: those go out with the entry alone (to a null instance).
    void setSetUpWithoutInstance(bool on) { _setUpWithoutInstance = on; }

    explicit EngineSession(const ProductConf& product);
    // An instance still live is destroyed. The engine library stays loaded.
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // One front end's way through the binding steps (EngineBinding.h): the
    // configuration level of each read and the buffers the data folder must
    // fit. A data folder that does not fit counts as missing, never cut.
    struct BindPlan {
        CONFIG_LEVEL baseDirLevel = CONFIG_LEVEL_APP;
        CONFIG_LEVEL pathLevel = CONFIG_LEVEL_APP;
        size_t setupPathBuffer = 0;  // room for the setup path; 0: not checked
        size_t baseDirBuffer = 0;    // room for the data folder; 0: not checked
    };
    // The front end's reaction to a failed step (its log lines, alerts, an
    // exit); the binding tells what was found. A reaction that returns ends
    // the sequence there.
    using BindReaction = std::function<void(EngineBindFailure failure, const EngineBinding& binding)>;
    // The data folder's step: "base_dir" read at its level and checked
    // against the plan's buffers.
    EngineBindFailure bindDataFolder(const BindPlan& plan, const BindReaction& failed);
    // The engine's steps in order: "path", load, the entry, which the
    // session then holds. A failed load answers EngineNotLoaded, a missing
    // entry NoEntryPoint (binding().loadError() says why).
    EngineBindFailure bindEngine(const BindPlan& plan, const BindReaction& failed);

    // The steps of finding the engine and what they found.
    EngineBinding& binding() { return _binding; }
    const EngineBinding& binding() const { return _binding; }

    KeltOpcodeProc entry() const { return _entry; }
    void* instance() const { return _instance; }
    bool live() const { return _entry != nullptr && _instance != nullptr; }
    // The record of the last creation; the engine may read it for the
    // instance's whole life.
    const EngineCreateRecord& createRecord() const { return _createRecord; }

    void setFailureLog(FailureLog log, void* context) {
        _failureLog = log;
        _failureContext = context;
    }
    // Sends one request the state admits; a non-zero answer goes to the
    // failure log. A refused one answers EngineAnswer::notSent().
    EngineAnswer call(void* handle, int32_t opcode, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr,
                      int32_t i1 = 0, int32_t i2 = 0, int32_t i3 = 0, float f = 0.0f);
    // Hands an engine error to the failure log (nothing for 0 or for a
    // request that was not sent).
    void reportFailure(EngineAnswer answer, int32_t opcode) const;

    // The engine's version text (QSE_VERSION_GET, handle null).
    std::string version();
    // The version as a number: the text's leading decimal integer, the
    // compatibility version when none parses.
    static int32_t versionNumber(const std::string& text);
    static bool isCompatibilityVersion(int32_t version) { return version == QSE_COMPATIBILITY_VERSION; }
    // The text rule: exactly the compatibility version's digits.
    static bool isCompatibilityVersionText(const std::string& text);

    // The engine's setup file in a data folder: baseDir + "/KeltSetup.xml".
    static std::string setupPath(const std::string& baseDir);
    // Whether that path fits, with its terminating NUL, a buffer of
    // bufferSize bytes: a data folder whose setup path does not fit counts as
    // missing, it is never cut.
    static bool setupPathFits(const std::string& baseDir, size_t bufferSize);

    // QSE_INSTANCE_CREATE with the kept record; the instance, or null.
    void* create(long numInputs, long numOutputs, bool compatibilityMode, const char* dataPath);
    // QSE_INSTANCE_DESTROY of a live instance, which is then gone. The
    // answer is not reported: the front end reports it where its log wants
    // it. Not sent without a live instance.
    EngineAnswer destroy();

    EngineAnswer audioSettings(int32_t sampleRate, int32_t maxBlockSize);
    EngineAnswer audioStart(bool offline);
    EngineAnswer audioStop();

    // The event block of one processing call from the front end's events in
    // order: at most QSE_MAX_EVENTS of them, each status masked to its high
    // nibble for an engine of the compatibility version. With frames > 0 the
    // offsets of sorted events are pulled into the block (before it: 0;
    // after it: its last frame), their order kept. Answers how many events
    // did not fit. Real-time safe: no allocation, no lock, no log.
    static size_t fillEventBlock(EngineEventBlock& block, const MIDIEvent* events, size_t count, bool compatibility,
                                 int32_t frames = 0);

    // One event as a host with its own event records hands it over: its
    // frame within the block and its four bytes, passed through as they come.
    struct HostEvent {
        uint32_t offset;
        uint8_t bytes[4];
    };
    // The event block from a host's own records, for a host whose events
    // must keep their order: at most QSE_MAX_EVENTS of them, and when more
    // came, dropped(over, count) is told first. read(record) gives each
    // record's HostEvent. An event at or past the block's end, or before the
    // event ahead of it, takes that event's offset (the first: 0), and
    // outOfOrder(index, offset, previous) is told of it, one call each.
    // Statuses are passed as they come (no compatibility mask); detune is 0;
    // time stamps are left as the block holds them. Answers how many events
    // did not fit. Allocates and locks nothing itself; the reactions may.
    template <class Record, class Read, class Dropped, class OutOfOrder>
    static size_t fillEventBlockInOrder(EngineEventBlock& block, const Record* records, size_t count,
                                        int32_t frames, Read read, Dropped dropped, OutOfOrder outOfOrder) {
        const size_t n = count < QSE_MAX_EVENTS ? count : QSE_MAX_EVENTS;
        if (count > n) dropped(count - n, count);
        uint32_t previous = 0;
        for (size_t i = 0; i < n; ++i) {
            const HostEvent h = read(records[i]);
            uint32_t offset = h.offset;
            if (offset >= static_cast<uint32_t>(frames) || offset < previous) {
                outOfOrder(i, offset, previous);
                offset = previous;
            }
            MIDIEvent& e = block.events[i];
            e.status = h.bytes[0];
            e.data1 = h.bytes[1];
            e.data2 = h.bytes[2];
            e.zero = h.bytes[3];
            e.frameOffset = static_cast<int32_t>(offset);
            e.detune = 0.0f;
            previous = offset;
        }
        block.numEvents = static_cast<long>(n);
        return count - n;
    }

    // Silence in place of a block the engine does not render: output
    // channels from..to-1 (null buffers skipped) cleared for frames.
    static void silence(float** outputs, int32_t from, int32_t to, int32_t frames);

    // One block: QSE_PROCESS_RECORD (version 1) when asRecord, else
    // QSE_PROCESS with the events, outputs and transport. midiOut only
    // travels in the record.
    EngineAnswer process(EngineEventBlock* events, float** inputs, float** outputs, QESyncInfo* sync,
                         int32_t frames, bool asRecord, EngineEventBlock* midiOut = nullptr);

    // The engine's state: engine-owned bytes and their count (a long).
    EngineAnswer saveState(void** data, long* count);
    EngineAnswer loadState(const void* data, int32_t count);

    // The editor: created for this instance from the setup file, opened in
    // a native parent with a top offset, attached to and detached from the
    // instance, sized, idled, drawn and destroyed.
    EngineAnswer editorCreate(const char* setupPath, void** editor);
    EngineAnswer editorOpen(void* editor, void* parent, int32_t topOffset = 0);
    EngineAnswer editorAttach(void* editor);
    EngineAnswer editorDetach(void* editor);
    EngineAnswer editorSize(void* editor, long* height, long* width);
    EngineAnswer editorIdle(void* editor);
    EngineAnswer editorDraw(void* editor, int32_t top, int32_t left, int32_t bottom, int32_t right);
    EngineAnswer editorDestroy(void* editor);

private:
    EngineBinding _binding;
    KeltOpcodeProc _entry = nullptr;
    void* _instance = nullptr;
    EngineCreateRecord _createRecord{};
    FailureLog _failureLog = nullptr;
    void* _failureContext = nullptr;
    bool _setUpWithoutInstance = false;
};

}  // namespace vantor
