/*
 * Gates and forwards requests to one engine instance through a single entry point. bindEngine has
 * to set _entry first, since admits refuses everything while it is null; create then fills
 * _instance, which the audio and state requests pass as their handle. The request wrappers only
 * arrange arguments for call, which checks admits, invokes the entry and reports non-zero answers.
 * destroy and version reach the entry by their own path, and fillEventBlock and silence prepare
 * buffers without touching the session.
 */
#include "EngineSession.h"

#include <cstdio>
#include <cstring>

namespace vantor {

EngineSession::EngineSession(const ProductConf& product) : _binding(product) {}

EngineSession::~EngineSession() {
    // destroy leaves reporting to its caller, so the registered log context must still be alive
    // when the session goes.
    reportFailure(destroy(), QSE_INSTANCE_DESTROY);
}

EngineSession::Needs EngineSession::requestNeeds(int32_t opcode) {
    switch (opcode) {
        case QSE_VERSION_GET:
        case QSE_INSTANCE_CREATE:
        case QSE_GUI_CREATE:
        case QSE_GUI_OPEN:
        case QSE_GUI_ATTACH:
        case QSE_GUI_SIZE_GET:
        case QSE_GUI_IDLE:
        case QSE_GUI_DRAW:
        case QSE_GUI_DESTROY:
            return Needs::Entry;
        case QSE_AUDIO_SETTINGS:
        case QSE_AUDIO_START:
        case QSE_AUDIO_STOP:
            return Needs::SetUp;
        default:
            // An unknown opcode gets the strictest need, so a new one that works without an
            // instance must be listed above or it is refused until creation.
            return Needs::Instance;
    }
}

bool EngineSession::admits(int32_t opcode) const {
    if (_entry == nullptr) return false;
    switch (requestNeeds(opcode)) {
        case Needs::Entry:
            return true;
        case Needs::SetUp:
            return _setUpWithoutInstance || _instance != nullptr;
        case Needs::Instance:
            break;
    }
    return _instance != nullptr;
}

EngineAnswer EngineSession::call(void* handle, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1, int32_t i2,
                                 int32_t i3, float f) {
    if (!admits(opcode)) return EngineAnswer::notSent();
    const EngineAnswer answer = EngineAnswer::answered(_entry(handle, opcode, p1, p2, p3, i1, i2, i3, f));
    reportFailure(answer, opcode);
    return answer;
}

void EngineSession::reportFailure(EngineAnswer answer, int32_t opcode) const {
    if (answer.failed() && _failureLog != nullptr) _failureLog(_failureContext, answer.resultOr(0), opcode);
}

EngineBindFailure EngineSession::bindDataFolder(const BindPlan& plan, const BindReaction& failed) {
    EngineBindFailure f = _binding.readBaseDir(plan.baseDirLevel);
    if (f == EngineBindFailure::Bound) {
        const std::string& dir = _binding.baseDir();
        // Both tests leave room for the terminating NUL: with a baseDirBuffer of 256, a folder of
        // 255 characters fits and one of 256 does not. The rejected folder stays readable through
        // the binding passed to the reaction.
        if ((plan.setupPathBuffer != 0 && !setupPathFits(dir, plan.setupPathBuffer)) ||
            (plan.baseDirBuffer != 0 && dir.size() >= plan.baseDirBuffer))
            f = EngineBindFailure::NoBaseDir;
    }
    if (f != EngineBindFailure::Bound && failed) failed(f, _binding);
    return f;
}

EngineBindFailure EngineSession::bindEngine(const BindPlan& plan, const BindReaction& failed) {
    EngineBindFailure f = _binding.readEnginePath(plan.pathLevel);
    if (f == EngineBindFailure::Bound) f = _binding.load();
    if (f == EngineBindFailure::Bound) f = _binding.bindEntry();
    // Assigned on failure too: a failed lookup clears the entry, while a failed path read or load
    // leaves whatever the binding already held.
    _entry = _binding.entry();
    if (f != EngineBindFailure::Bound && failed) failed(f, _binding);
    return f;
}

std::string EngineSession::version() {
    // Without an entry the engine was not asked, so the -1 from queryEngineVersion is dropped and
    // not logged.
    if (_entry == nullptr) return queryEngineVersion(nullptr);
    int32_t result = 0;
    std::string text = queryEngineVersion(_entry, &result);
    reportFailure(EngineAnswer::answered(result), QSE_VERSION_GET);
    return text;
}

int32_t EngineSession::versionNumber(const std::string& text) {
    int parsed = 0;
    // The text 12.5 gives 12, while beta parses nothing and takes the fallback.
    return std::sscanf(text.c_str(), "%d", &parsed) == 1 ? parsed : QSE_COMPATIBILITY_VERSION;
}

bool EngineSession::isCompatibilityVersionText(const std::string& text) {
    return text == std::to_string(QSE_COMPATIBILITY_VERSION);
}

namespace {

constexpr const char kSetupFile[] = "KeltSetup.xml";

}  // namespace

std::string EngineSession::setupPath(const std::string& baseDir) { return baseDir + "/" + kSetupFile; }

bool EngineSession::setupPathFits(const std::string& baseDir, size_t bufferSize) {
    // The folder /data gives 5 + 1 + 13 = 19 characters and so needs at least 20 bytes.
    return setupPath(baseDir).size() < bufferSize;
}

void* EngineSession::create(long numInputs, long numOutputs, bool compatibilityMode, const char* dataPath) {
    _createRecord.numInputs = numInputs;
    _createRecord.numOutputs = numOutputs;
    _createRecord.compatibilityMode = compatibilityMode ? 1 : 0;
    // Only the pointer is stored, so the caller's text must stay valid as long as the engine may
    // read the record.
    _createRecord.dataPath = dataPath;
    call(nullptr, QSE_INSTANCE_CREATE, &_createRecord, &_instance);
    return _instance;
}

EngineAnswer EngineSession::destroy() {
    if (!admits(QSE_INSTANCE_DESTROY)) return EngineAnswer::notSent();
    // Bypasses call so that the answer is not logged both here and by the caller that reports it.
    const int32_t result = _entry(_instance, QSE_INSTANCE_DESTROY, nullptr, nullptr, nullptr, 0, 0, 0, 0.0f);
    // Cleared whatever the engine answered, so a second destroy is refused and never passes a dead
    // handle.
    _instance = nullptr;
    return EngineAnswer::answered(result);
}

EngineAnswer EngineSession::audioSettings(int32_t sampleRate, int32_t maxBlockSize) {
    return call(_instance, QSE_AUDIO_SETTINGS, nullptr, nullptr, nullptr, sampleRate, maxBlockSize);
}

EngineAnswer EngineSession::audioStart(bool offline) {
    return call(_instance, QSE_AUDIO_START, nullptr, nullptr, nullptr, offline ? 1 : 0);
}

EngineAnswer EngineSession::audioStop() { return call(_instance, QSE_AUDIO_STOP); }

size_t EngineSession::fillEventBlock(EngineEventBlock& block, const MIDIEvent* events, size_t count,
                                     bool compatibility, int32_t frames) {
    const size_t n = count < QSE_MAX_EVENTS ? count : QSE_MAX_EVENTS;
    MIDIEvent* out = block.events;
    // memcpy needs valid pointers even for zero bytes, so an empty list with null events skips it.
    if (n > 0) std::memcpy(out, events, n * sizeof(MIDIEvent));
    // Clears the low nibble, so 0x93 becomes 0x90.
    if (compatibility)
        for (size_t i = 0; i < n; ++i) out[i].status &= 0xF0;
    if (frames > 0) {
        const int32_t last = frames - 1;
        // Both loops stop at the first event already in range, so they rely on sorted input. With
        // frames 64, offsets -3, 10 and 70 become 0, 10 and 63.
        for (size_t i = 0; i < n && out[i].frameOffset < 0; ++i) out[i].frameOffset = 0;
        for (size_t i = n; i > 0 && out[i - 1].frameOffset > last; --i) out[i - 1].frameOffset = last;
    }
    block.numEvents = static_cast<long>(n);
    return count - n;
}

void EngineSession::silence(float** outputs, int32_t from, int32_t to, int32_t frames) {
    if (outputs == nullptr || frames <= 0) return;
    for (int32_t c = from < 0 ? 0 : from; c < to; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

EngineAnswer EngineSession::process(EngineEventBlock* events, float** inputs, float** outputs, QESyncInfo* sync,
                                    int32_t frames, bool asRecord, EngineEventBlock* midiOut) {
    // The plain request uses its three pointers for events, outputs and sync, so inputs and
    // midiOut are ignored here.
    if (!asRecord) return call(_instance, QSE_PROCESS, events, outputs, sync, frames);
    // The record lives on this stack frame, so its address is valid only until the call returns.
    EngineProcessRecord record{};
    record.version = 1;
    record.midiIn = events;
    record.midiOut = midiOut;
    record.inputs = inputs;
    record.outputs = outputs;
    record.sync = sync;
    record.numFrames = frames;
    return call(_instance, QSE_PROCESS_RECORD, &record);
}

EngineAnswer EngineSession::saveState(void** data, long* count) {
    return call(_instance, QSE_CHUNK_SAVE, data, count);
}

EngineAnswer EngineSession::loadState(const void* data, int32_t count) {
    return call(_instance, QSE_CHUNK_LOAD, const_cast<void*>(data), nullptr, nullptr, count);
}

EngineAnswer EngineSession::editorCreate(const char* setupPath, void** editor) {
    return call(nullptr, QSE_GUI_CREATE, const_cast<char*>(setupPath), editor, _instance);
}

EngineAnswer EngineSession::editorOpen(void* editor, void* parent, int32_t topOffset) {
    return call(editor, QSE_GUI_OPEN, parent, nullptr, nullptr, 0, topOffset);
}

EngineAnswer EngineSession::editorAttach(void* editor) { return call(_instance, QSE_GUI_ATTACH, editor); }

// Unlike attach, detach needs a live instance and is refused after destroy.
EngineAnswer EngineSession::editorDetach(void* editor) { return call(_instance, QSE_GUI_DETACH, editor); }

EngineAnswer EngineSession::editorSize(void* editor, long* height, long* width) {
    return call(editor, QSE_GUI_SIZE_GET, height, width);
}

EngineAnswer EngineSession::editorIdle(void* editor) { return call(editor, QSE_GUI_IDLE); }

EngineAnswer EngineSession::editorDraw(void* editor, int32_t top, int32_t left, int32_t bottom, int32_t right) {
    // The three integer arguments are used up, so right travels in the float, which is exact for
    // whole numbers up to 16777216.
    return call(editor, QSE_GUI_DRAW, nullptr, nullptr, nullptr, top, left, bottom, static_cast<float>(right));
}

EngineAnswer EngineSession::editorDestroy(void* editor) { return call(editor, QSE_GUI_DESTROY); }

}  // namespace vantor
