// The stand-in engine's single entry point. It answers the engine protocol
// for the three front ends: version, instances, audio settings, processing,
// parameters, state, the editor and the engine-to-host callback.
//
// Handles are checked against the live instances and editors before they
// are used, so a null, stale or foreign handle answers an error code
// instead of crashing. No exception leaves keltOpcode.
//
// The editor's parent (p1 of QSE_GUI_OPEN) is an X11 window id carried in
// the pointer; the editor opens its own connection to $DISPLAY.
//
// Threads: QSE_PROCESS and QSE_PROCESS_RECORD run on the host's audio
// thread and touch only the instance's prepared memory (the handle check
// is a scan of a fixed table of atomics); every other opcode comes from the
// host's main thread.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "CallLog.h"
#include "EngineEditor.h"
#include "EngineInstance.h"
#include "EngineProtocol.h"
#include "EngineSettings.h"

namespace keltengine {

namespace {

// Error codes of the stand-in engine.
constexpr int32_t kOk = 0;
constexpr int32_t kErrHandle = -1;      // null or unknown handle
constexpr int32_t kErrArgument = -2;    // a pointer or value the opcode needs is missing or out of range
constexpr int32_t kErrRefused = -3;     // creation or state refused
constexpr int32_t kErrUnknown = -4;     // opcode not part of the protocol
constexpr int32_t kErrInternal = -5;    // an exception was caught
constexpr int32_t kErrEditor = -6;      // the editor window could not be opened

// The limit for live instances and, separately, for live editors; creation number 257 is refused.
constexpr int kMaxHandles = 256;

// Null marks a free slot, which is how static storage starts. The tables do not own the objects:
// the host holds the handle, and the destroy opcode deletes what it names.
std::atomic<EngineInstance*> g_instances[kMaxHandles];
std::atomic<EngineEditor*> g_editors[kMaxHandles];
// Creations since the fail knob took its current value (main thread only).
long g_creates = 0;
// The knob's text as last seen by doCreate, which restarts g_creates when the text differs.
std::string g_failKnob;

// Compares addresses and never follows the handle, so any pointer value can be tested. A true
// answer holds only until the object is destroyed, so the host must not destroy an instance while
// it is processing.
template <class T>
bool isLive(std::atomic<T*> (&table)[kMaxHandles], void* handle) {
    if (handle == nullptr) return false;
    for (auto& slot : table)
        if (slot.load(std::memory_order_acquire) == handle) return true;
    return false;
}

// Claims the first free slot with a compare-and-swap. False means the table is full, and the
// object then still belongs to the caller.
template <class T>
bool enter(std::atomic<T*> (&table)[kMaxHandles], T* object) {
    for (auto& slot : table) {
        // Set again for each slot, because a failed exchange overwrites it with the slot's
        // content.
        T* expected = nullptr;
        if (slot.compare_exchange_strong(expected, object)) return true;
    }
    return false;
}

// Must come before the delete, so that isLive stops finding the object while its memory is still
// valid. An object that is not in the table changes nothing.
template <class T>
void leave(std::atomic<T*> (&table)[kMaxHandles], T* object) {
    for (auto& slot : table) {
        T* expected = object;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

EngineInstance* instanceOf(void* handle) {
    return isLive(g_instances, handle) ? static_cast<EngineInstance*>(handle) : nullptr;
}

EngineEditor* editorOf(void* handle) {
    return isLive(g_editors, handle) ? static_cast<EngineEditor*>(handle) : nullptr;
}

// Names what a handle really is for the log, again without following it.
const char* handleKind(void* handle) {
    if (handle == nullptr) return "null";
    if (isLive(g_instances, handle)) return "instance";
    if (isLive(g_editors, handle)) return "editor";
    return "unknown";
}

// A main-thread log line on the stack.
struct MainLine {
    // Longer text is cut off by LineBuffer, which still keeps room for the line end. The line
    // points into this array, so a copied MainLine would write into the original's bytes.
    char storage[8192];
    LineBuffer line{storage, sizeof storage};
    MainLine(int32_t opcode, const char* kind) {
        line.num(opcode).ch(' ').text(kind);
    }
};

// Comes last for each call: it adds the result behind the keys gathered so far and writes the line
// out.
void finish(LineBuffer& line, int32_t rc) {
    line.key("rc").num(rc);
    calllog::write(line);
}

// Two events read as " events=2 ev=0x90:60:100@0,0x80:60:0@100": status, two data bytes, then the
// frame offset.
void logEvents(LineBuffer& line, const EngineEventBlock* block) {
    if (block == nullptr) {
        line.key("events").text("none");
        return;
    }
    long n = block->numEvents;
    // The count is logged as the host gave it, before the limit below, so a wrong count shows in
    // the log.
    line.key("events").num(n);
    if (n > static_cast<long>(QSE_MAX_EVENTS)) n = static_cast<long>(QSE_MAX_EVENTS);
    if (n <= 0) return;
    line.key("ev");
    for (long i = 0; i < n; ++i) {
        const MIDIEvent& e = block->events[i];
        if (i) line.ch(',');
        line.hex(e.status, 2).ch(':').num(e.data1).ch(':').num(e.data2).ch('@').num(e.frameOffset);
    }
}

// Everything goes into one value without spaces, so a reader that splits the line at spaces gets
// it whole, as in "sync=playing:1,tempo:120,ppq:0,bar:0,sig:4/4,block:512,rate:44100".
void logSync(LineBuffer& line, const QESyncInfo* sync) {
    if (sync == nullptr) {
        line.key("sync").text("none");
        return;
    }
    line.key("sync").text("playing:").num(sync->playing).text(",tempo:").real(sync->tempo).text(",ppq:")
        .real(sync->ppqPos).text(",bar:").real(sync->barStartPos).text(",sig:").num(sync->timeSigNumerator)
        .ch('/').num(sync->timeSigDenominator).text(",block:").num(sync->blockLength).text(",rate:")
        .real(sync->sampleRate);
}

// Runs after process, so passed-through inputs count as well. A lowest sample of -0.8 counts as
// 0.8 and is printed as 0.800000012, the float's nine digits. NaN samples never raise the peak,
// since comparing with them is false.
void logOutputs(LineBuffer& line, float** outputs, long channels, int frames) {
    // The peak over all channels, so a test can see that sound came out.
    float peak = 0.0f;
    if (outputs && frames > 0)
        for (long c = 0; c < channels; ++c)
            if (outputs[c])
                for (int i = 0; i < frames; ++i) {
                    float a = outputs[c][i] < 0 ? -outputs[c][i] : outputs[c][i];
                    if (a > peak) peak = a;
                }
    line.key("peak").real(peak);
}

int32_t doVersion(void* p1) {
    EngineSettings s = EngineSettings::fromEnvironment();
    // The log is switched before the line is written, so this call is already logged in the file
    // the environment names now.
    calllog::use(s.logPath);
    MainLine m(QSE_VERSION_GET, "null");
    int32_t rc = kOk;
    if (p1 == nullptr) {
        rc = kErrArgument;
    } else {
        char* out = static_cast<char*>(p1);
        // p1 must offer QSE_VERSION_TEXT_SIZE bytes. Copying one byte less than that keeps the
        // final zero, so a longer version text is cut but still ends properly; the log shows the
        // cut text.
        std::memset(out, 0, QSE_VERSION_TEXT_SIZE);
        std::strncpy(out, s.version.c_str(), QSE_VERSION_TEXT_SIZE - 1);
        m.line.key("version").text(out);
    }
    finish(m.line, rc);
    return rc;
}

// Needs both the record and the slot for the new handle. The slot is written only on success, so
// after a refusal it holds what the host left there.
int32_t doCreate(void* p1, void* p2) {
    EngineSettings s = EngineSettings::fromEnvironment();
    calllog::use(s.logPath);
    MainLine m(QSE_INSTANCE_CREATE, "null");
    int32_t rc = kOk;
    auto* record = static_cast<EngineCreateRecord*>(p1);
    auto** slot = static_cast<void**>(p2);
    if (record == nullptr || slot == nullptr) {
        finish(m.line, kErrArgument);
        return kErrArgument;
    }
    m.line.key("in").num(record->numInputs).key("out").num(record->numOutputs).key("compat")
        .num(record->compatibilityMode).key("data").text(record->dataPath ? record->dataPath : "(null)");
    // With the knob at "2", creations 0 and 1 are refused and number 2 goes through. A new text
    // starts the count again, and the comparison is on the text, so going from "2" to "02" counts
    // as a change.
    if (s.failCreatesText != g_failKnob) {
        g_failKnob = s.failCreatesText;
        g_creates = 0;
    }
    // Calls with missing pointers returned above, so they do not use up a refusal.
    long nth = g_creates++;
    if (nth < s.failCreates) {
        rc = kErrRefused;
        m.line.key("refused").text("knob");
    } else {
        // unique_ptr owns the instance until it is in the table. If the table is full, the
        // instance is deleted on leaving this block; otherwise release hands it to the host.
        auto inst = std::make_unique<EngineInstance>(*record, s);
        std::string error;
        if (!inst->loadVoices(error)) {
            // Voices fall back to the plain tone; the instance still works.
            m.line.key("voices").text("tone").key("reason").text(error);
        } else {
            m.line.key("voices").text(inst->usesGenerator() ? "generator" : "tone");
        }
        if (!enter(g_instances, inst.get())) {
            rc = kErrRefused;
        } else {
            *slot = inst.release();
        }
    }
    finish(m.line, rc);
    return rc;
}

int32_t doProcess(EngineInstance* inst, const EngineEventBlock* events, float** inputs, float** outputs,
                  QESyncInfo* sync, int frames, EngineEventBlock* midiOut, int32_t opcode) {
    // The line is built in the instance's own memory, so one instance can take only one process
    // call at a time.
    LineBuffer line(inst->processLine(), inst->processLineSize());
    // Asked once, so that a log switched on or off during the call cannot leave a line half built;
    // write looks at the descriptor again by itself.
    bool log = calllog::enabled();
    if (log) {
        line.num(opcode).text(" instance").key("frames").num(frames);
        logEvents(line, events);
        logSync(line, sync);
    }
    int32_t rc = kOk;
    // Zero frames are accepted and answer kOk; only a negative count or missing outputs are
    // refused.
    if (outputs == nullptr || frames < 0) {
        rc = kErrArgument;
    } else {
        inst->process(events, inputs, outputs, frames, midiOut);
    }
    if (log) {
        // After a refusal outputs may be null or the frame count negative, so the peak is left
        // out.
        if (rc == kOk) logOutputs(line, outputs, inst->numOutputs(), frames);
        if (midiOut) line.key("midiout").num(midiOut->numEvents);
        finish(line, rc);
    }
    return rc;
}

int32_t dispatchInstance(EngineInstance* inst, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1,
                         int32_t i2, float f) {
    // The short form has no audio inputs and no MIDI output, and i1 is the frame count. Both
    // process opcodes branch off before the MainLine below, because they use the instance's
    // prepared buffer instead.
    if (opcode == QSE_PROCESS)
        return doProcess(inst, static_cast<EngineEventBlock*>(p1), nullptr, static_cast<float**>(p2),
                         static_cast<QESyncInfo*>(p3), i1, nullptr, opcode);
    if (opcode == QSE_PROCESS_RECORD) {
        auto* r = static_cast<EngineProcessRecord*>(p1);
        // The record is followed only after this check; the line for the refusal is built on the
        // stack.
        if (r == nullptr) {
            MainLine m(opcode, "instance");
            finish(m.line, kErrArgument);
            return kErrArgument;
        }
        return doProcess(inst, r->midiIn, r->inputs, r->outputs, r->sync, r->numFrames, r->midiOut, opcode);
    }

    // From here each case sets rc and breaks instead of returning, so that the one finish at the
    // end logs every outcome.
    MainLine m(opcode, "instance");
    LineBuffer& line = m.line;
    int32_t rc = kOk;
    switch (opcode) {
        case QSE_INSTANCE_DESTROY:
            // Out of the table first, then deleted. Nothing after the switch touches inst.
            leave(g_instances, inst);
            delete inst;
            break;
        case QSE_AUDIO_SETTINGS:
            line.key("rate").num(i1).key("block").num(i2);
            // The short form knows no channel counts; the two -1 tell setAudio to keep the present
            // ones.
            if (i1 <= 0 || i2 <= 0)
                rc = kErrArgument;
            else
                inst->setAudio(i1, i2, -1, -1);
            break;
        case QSE_AUDIO_CONFIG: {
            auto* c = static_cast<EngineAudioConfig*>(p1);
            if (c == nullptr) {
                rc = kErrArgument;
                break;
            }
            line.key("version").num(c->version).key("in").num(c->numInputs).key("out").num(c->numOutputs)
                .key("flag").num(c->audioFlag).key("rate").unum(c->sampleRate).key("block").num(c->blockSize);
            // Zero outputs pass this check, and setAudio then keeps the count it had.
            if (c->sampleRate == 0 || c->blockSize <= 0 || c->numOutputs < 0 || c->numInputs < 0)
                rc = kErrArgument;
            else
                inst->setAudio(static_cast<double>(c->sampleRate), c->blockSize, c->numInputs, c->numOutputs);
            break;
        }
        case QSE_AUDIO_START:
            line.key("offline").num(i1);
            inst->start(i1 != 0);
            break;
        case QSE_AUDIO_STOP:
            inst->stop();
            break;
        case QSE_PARAMETER_GET: {
            float value = 0.0f;
            line.key("index").num(i1);
            // On a bad index the host's float stays unwritten.
            if (p1 == nullptr || !inst->getParameter(i1, value)) {
                rc = kErrArgument;
            } else {
                *static_cast<float*>(p1) = value;
                line.key("value").real(value);
            }
            break;
        }
        case QSE_PARAMETER_SET:
            line.key("index").num(i1).key("value").real(f);
            if (!inst->setParameter(i1, f)) rc = kErrArgument;
            break;
        case QSE_PARAMETER_NAME_GET: {
            line.key("index").num(i1);
            if (p1 == nullptr) {
                rc = kErrArgument;
                break;
            }
            // A missing name is not an error: for an unnamed or out-of-range index the host gets a
            // null pointer and kOk, and the log says "(none)".
            const char* name = inst->parameterName(i1);
            *static_cast<const char**>(p1) = name;
            line.key("name").text(name ? name : "(none)");
            break;
        }
        case QSE_CHUNK_SAVE: {
            if (p1 == nullptr || p2 == nullptr) {
                rc = kErrArgument;
                break;
            }
            // The host receives a pointer into the instance, not a copy. It must use the bytes
            // before the next save or destroy, either of which replaces or frees them.
            const auto& bytes = inst->saveState();
            *static_cast<const unsigned char**>(p1) = bytes.data();
            *static_cast<long*>(p2) = static_cast<long>(bytes.size());
            line.key("size").num(static_cast<long long>(bytes.size()));
            break;
        }
        case QSE_CHUNK_LOAD:
            line.key("size").num(i1);
            // Null data, a size of zero or less and malformed text all answer kErrRefused, not
            // kErrArgument.
            if (!inst->loadState(static_cast<const unsigned char*>(p1), i1)) rc = kErrRefused;
            break;
        case QSE_GUI_ATTACH:
        case QSE_GUI_DETACH: {
            // The call's handle is the instance and p1 the editor, so the editor needs its own
            // check against the table.
            EngineEditor* e = editorOf(p1);
            line.key("editor").text(e ? "editor" : handleKind(p1));
            if (e == nullptr) {
                rc = kErrHandle;
                break;
            }
            // Attaching only counts; the totals appear in the log when the editor is destroyed.
            if (opcode == QSE_GUI_ATTACH)
                ++e->attaches;
            else
                ++e->detaches;
            break;
        }
        case QSE_HOSTCALLBACK_SET: {
            line.key("i1").num(i1);
            if (p1 == nullptr) {
                rc = kErrArgument;
                break;
            }
            inst->setCallback(reinterpret_cast<QSE_HostCallback>(p1), p2);
            // Read now instead of at creation, so the list can change between two registrations.
            // The callbacks go out before this call returns, so the host must be ready to take
            // them while it is still registering.
            EngineSettings s = EngineSettings::fromEnvironment();
            std::string list = s.callbacks;
            size_t start = 0;
            // Walks the comma list: "message,,slot" sends message and slot and skips the empty
            // entry. After a trailing comma start equals the size, the name is empty and the loop
            // ends. Each answer is logged under its own key, such as cb_message.
            while (start <= list.size() && !list.empty()) {
                size_t comma = list.find(',', start);
                std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!name.empty()) line.key(("cb_" + name).c_str()).num(inst->sendCallback(name));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            break;
        }
        case QSE_HOSTCALLBACK_REMOVE:
            if (!inst->removeCallback(reinterpret_cast<QSE_HostCallback>(p1), p2)) rc = kErrArgument;
            break;
        case QSE_VENDOR_SPECIFIC: {
            // p1 names a callback to send back to the host ("message",
            // "progress", "slot", "parameter"); anything else is not taken.
            line.key("i1").num(i1).key("f").real(f);
            const char* what = static_cast<const char*>(p1);
            int answer = -1;
            // Looks at no more than 64 bytes for the closing zero, so names of up to 63 characters
            // are taken and longer text is neither logged nor sent.
            if (what != nullptr && strnlen(what, 64) < 64) {
                line.key("text").text(what);
                answer = inst->sendCallback(what);
            }
            line.key("answer").num(answer);
            // A negative answer from the host itself ends up here too, just like an unknown name.
            if (answer < 0) rc = kErrArgument;
            break;
        }
        // Reached only if isInstanceOpcode lists an opcode that has no case here.
        default:
            rc = kErrUnknown;
            break;
    }
    (void)p3;
    finish(line, rc);
    return rc;
}

int32_t doEditorCreate(void* p1, void* p2, void* p3) {
    MainLine m(QSE_GUI_CREATE, "null");
    const char* setup = static_cast<const char*>(p1);
    m.line.key("setup").text(setup ? setup : "(null)").key("instance").text(handleKind(p3));
    auto** slot = static_cast<void**>(p2);
    if (slot == nullptr) {
        finish(m.line, kErrArgument);
        return kErrArgument;
    }
    if (EngineSettings::fromEnvironment().failEditors) {
        finish(m.line, kErrRefused);
        return kErrRefused;
    }
    // An instance handle that is null or not live gives the editor a null instance; creation still
    // goes ahead, and the log shows which kind of handle came in.
    auto* editor = new EngineEditor(setup ? setup : "", instanceOf(p3));
    // The editor is held by a plain pointer, so a full table has to delete it here.
    if (!enter(g_editors, editor)) {
        delete editor;
        finish(m.line, kErrRefused);
        return kErrRefused;
    }
    *slot = editor;
    finish(m.line, kOk);
    return kOk;
}

int32_t dispatchEditor(EngineEditor* e, int32_t opcode, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3,
                       float f) {
    MainLine m(opcode, "editor");
    LineBuffer& line = m.line;
    int32_t rc = kOk;
    switch (opcode) {
        case QSE_GUI_DESTROY:
            // The counters are logged before the delete, which is the last moment they can be
            // read.
            line.key("attach").num(e->attaches).key("detach").num(e->detaches).key("idle").num(e->idles)
                .key("draw").num(e->draws);
            leave(g_editors, e);
            delete e;
            break;
        case QSE_GUI_OPEN: {
            auto parent = reinterpret_cast<unsigned long>(p1);
            line.key("parent").unum(parent).key("top").num(i2);
            std::string error;
            // A null p1 arrives as window 0, which open refuses with a reason. i2 moves the editor
            // down inside the parent; zero or less puts it at the top.
            if (!e->open(parent, i2, error)) {
                rc = kErrEditor;
                line.key("reason").text(error);
            } else {
                line.key("window").unum(e->window());
            }
            break;
        }
        case QSE_GUI_IDLE:
            e->idle();
            break;
        case QSE_GUI_SIZE_GET:
            // Height goes to p1 and width to p2, in that order, and both must point to a long.
            // Neither is written when one of them is missing.
            if (p1 == nullptr || p2 == nullptr) {
                rc = kErrArgument;
                break;
            }
            *static_cast<long*>(p1) = kEditorHeight;
            *static_cast<long*>(p2) = kEditorWidth;
            line.key("height").num(kEditorHeight).key("width").num(kEditorWidth);
            break;
        case QSE_GUI_DRAW:
            // The rectangle is only logged; draw repaints the whole editor.
            line.key("rect").num(i1).ch(',').num(i2).ch(',').num(i3).ch(',').real(f);
            e->draw();
            break;
        default:
            rc = kErrUnknown;
            break;
    }
    finish(line, rc);
    return rc;
}

// These opcodes take an editor as their handle. Attach and detach are not among them, because
// their handle is an instance.
bool isEditorOpcode(int32_t opcode) {
    return opcode == QSE_GUI_DESTROY || opcode == QSE_GUI_OPEN || opcode == QSE_GUI_IDLE ||
           opcode == QSE_GUI_SIZE_GET || opcode == QSE_GUI_DRAW;
}

// Must agree with the cases in dispatchInstance: an opcode added there but not here answers
// kErrUnknown before it gets that far.
bool isInstanceOpcode(int32_t opcode) {
    switch (opcode) {
        case QSE_INSTANCE_DESTROY: case QSE_AUDIO_SETTINGS: case QSE_AUDIO_STOP: case QSE_AUDIO_START:
        case QSE_PROCESS: case QSE_PARAMETER_GET: case QSE_PARAMETER_SET: case QSE_CHUNK_SAVE:
        case QSE_CHUNK_LOAD: case QSE_GUI_ATTACH: case QSE_GUI_DETACH: case QSE_VENDOR_SPECIFIC:
        case QSE_PROCESS_RECORD: case QSE_HOSTCALLBACK_SET: case QSE_AUDIO_CONFIG:
        case QSE_HOSTCALLBACK_REMOVE: case QSE_PARAMETER_NAME_GET:
            return true;
        default:
            return false;
    }
}

// Opcodes that need no live handle go first; the rest are sorted by the kind of handle they take.
// An instance handed to QSE_GUI_IDLE fails the editor check, is logged as "instance" and answers
// kErrHandle.
int32_t dispatch(void* handle, int32_t opcode, void* p1, void* p2, void* p3, int32_t i1, int32_t i2, int32_t i3,
                 float f) {
    switch (opcode) {
        case QSE_VERSION_GET:
            return doVersion(p1);
        case QSE_INSTANCE_CREATE:
            return doCreate(p1, p2);
        case QSE_GUI_CREATE:
            return doEditorCreate(p1, p2, p3);
        default:
            break;
    }
    if (isEditorOpcode(opcode)) {
        EngineEditor* e = editorOf(handle);
        if (e == nullptr) {
            MainLine m(opcode, handleKind(handle));
            finish(m.line, kErrHandle);
            return kErrHandle;
        }
        return dispatchEditor(e, opcode, p1, p2, i1, i2, i3, f);
    }
    if (isInstanceOpcode(opcode)) {
        EngineInstance* inst = instanceOf(handle);
        if (inst == nullptr) {
            MainLine m(opcode, handleKind(handle));
            finish(m.line, kErrHandle);
            return kErrHandle;
        }
        return dispatchInstance(inst, opcode, p1, p2, p3, i1, i2, f);
    }
    // The opcode is judged before the handle, so an unknown opcode answers kErrUnknown even with a
    // null handle.
    MainLine m(opcode, handleKind(handle));
    finish(m.line, kErrUnknown);
    return kErrUnknown;
}

}  // namespace

}  // namespace keltengine

// C linkage keeps the symbol name plain and default visibility exports it, so a front end can look
// it up by name in the shared object.
extern "C" __attribute__((visibility("default"))) int32_t keltOpcode(void* handle, int32_t opcode, void* p1,
                                                                      void* p2, void* p3, int32_t i1, int32_t i2,
                                                                      int32_t i3, float f) {
    try {
        return keltengine::dispatch(handle, opcode, p1, p2, p3, i1, i2, i3, f);
    } catch (...) {
        // An exception skips the finish that was still to come, so such a call answers
        // kErrInternal without a line in the log.
        return keltengine::kErrInternal;
    }
}
