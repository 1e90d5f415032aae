// The C table behind NewMachOPlugIn: checks every argument, finds processes
// through a fixed slot table (never by trusting a pointer), and turns every
// C++ exception into RTAS_ERR_FAILED.
//
// Processes are made and deleted on the host's set-up thread; the slots are
// atomics so the audio thread's lookups need no lock.
#include "platform/rtas/PlugInTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/rtas/CProcess.h"
#include "platform/rtas/CProcessGroup.h"

namespace {

constexpr int32_t kMaxProcesses = 64;

// One live process. rtas points to the same object as process, or is null when that object is not
// a CEffectProcessRTAS, so the audio calls need no cast of their own.
struct Slot {
    std::atomic<CEffectProcess*> process{nullptr};
    std::atomic<CEffectProcessRTAS*> rtas{nullptr};
};

// Everything that lives between OpenLibrary and CloseLibrary. It owns the group, while the
// processes in the slots are raw pointers that deleteProcess or CloseLibrary deletes.
struct Library {
    std::unique_ptr<CProcessGroupInterface> group;
    // The same object as group, seen as a CProcessGroup. It is null when the group is of another
    // class, and then no type can be found.
    CProcessGroup* groupView = nullptr;
    // A copy, so the host's own record need not outlive OpenLibrary. Processes are given a pointer
    // to it.
    RTASHostCallbacks host{};
    bool haveHost = false;
    std::array<Slot, kMaxProcesses> slots;
};

Library* gLibrary = nullptr;

// An exception must not unwind into the host's C code, so the table functions run their whole body
// inside this call.
template <class F>
int32_t guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return RTAS_ERR_FAILED;
    } catch (...) {
        return RTAS_ERR_FAILED;
    }
}

// Ids run from 1 to 64 and map to slot id - 1, so 0 is never a process. An id out of range, or a
// closed library, gives null.
Slot* slotOf(RTASProcessID id) {
    if (!gLibrary || id < 1 || id > static_cast<RTASProcessID>(kMaxProcesses)) return nullptr;
    return &gLibrary->slots[id - 1];
}

CEffectProcess* processOf(RTASProcessID id) {
    Slot* s = slotOf(id);
    // Acquire pairs with the release store in createProcess, so a reader that sees the pointer
    // also sees the finished set-up.
    return s ? s->process.load(std::memory_order_acquire) : nullptr;
}

// The caller fills in size before the call. A larger record passes too, and the functions below
// use only its first sizeof(T) bytes.
template <class T>
bool recordFits(const T* record) {
    return record && record->size >= sizeof(T);
}

void copyName(char* dst, size_t n, const std::string& src) { std::snprintf(dst, n, "%s", src.c_str()); }

// Channels of a stream format: 1 is stereo.
int32_t channelsOf(int32_t format) { return format == 1 ? 2 : (format > 0 ? 1 : 0); }

// Counts channels up to the highest one used by the main output or an auxiliary stem. Stem
// channels start at 1: beside a stereo main output, a stem at channel 3 with width 2 gives 3 - 1 +
// 2 = 4.
int32_t outputChannels(const CEffectProcess& p) {
    int32_t n = p.GetProcessType() ? channelsOf(p.GetProcessType()->GetOutputFormat()) : 0;
    for (const auto& a : p.GetAuxOutputs()) n = std::max(n, a->GetFirstChannel() - 1 + a->GetWidth());
    return n;
}

int32_t getGroupInfo(RTASGroupInfo* out) {
    return guarded([&] {
        if (!recordFits(out)) return RTAS_ERR_ARGUMENT;
        if (!gLibrary || !gLibrary->groupView) return RTAS_ERR_STATE;
        const CProcessGroup& g = *gLibrary->groupView;
        // The memset would wipe the size the host set, so it is kept and put back. The other info
        // functions do the same.
        const uint32_t size = out->size;
        std::memset(out, 0, sizeof *out);
        out->size = size;
        out->version = g.GetVersion();
        out->manufacturerID = g.GetManufacturerID();
        out->numTypes = g.GetNumTypes();
        const auto& sel = g.GetGroupSelectors();
        out->numGroupSelectors = static_cast<int32_t>(sel.size());
        // AddGroupSelector stops at RTAS_MAX_SELECTORS, and the fixed array in the record relies
        // on that limit.
        std::copy(sel.begin(), sel.end(), out->groupSelectors);
        copyName(out->plugInNames, sizeof out->plugInNames, g.GetPlugInNames());
        copyName(out->manufacturerNames, sizeof out->manufacturerNames, g.GetManufacturerNames());
        return RTAS_OK;
    });
}

// Types count from 0, unlike controls and process ids, which count from 1. Null covers a closed
// library, a group of another class and a bad index alike.
CEffectType* typeAt(int32_t index) {
    return gLibrary && gLibrary->groupView ? gLibrary->groupView->GetType(index) : nullptr;
}

int32_t getTypeInfo(int32_t index, RTASTypeInfo* out) {
    return guarded([&] {
        if (!recordFits(out)) return RTAS_ERR_ARGUMENT;
        const CEffectType* t = typeAt(index);
        if (!t) return RTAS_ERR_INDEX;
        const uint32_t size = out->size;
        std::memset(out, 0, sizeof *out);
        out->size = size;
        out->typeID = t->GetTypeID();
        out->productID = t->GetProductID();
        out->thirdCode = t->GetThirdCode();
        out->category = t->GetCategory();
        out->typeSetting = t->GetTypeSetting();
        out->inputFormat = t->GetInputFormat();
        out->outputFormat = t->GetOutputFormat();
        out->streamThird = t->GetStreamThird();
        const auto& sel = t->GetSelectors();
        out->numSelectors = static_cast<int32_t>(sel.size());
        std::copy(sel.begin(), sel.end(), out->selectors);
        copyName(out->names, sizeof out->names, t->GetNames());
        copyName(out->pageTableName, sizeof out->pageTableName, t->GetPageTableName());
        return RTAS_OK;
    });
}

int32_t queryType(int32_t index, int32_t selector, int32_t* answer) {
    return guarded([&] {
        const CEffectType* t = typeAt(index);
        if (!t) return RTAS_ERR_INDEX;
        return t->Query(selector, answer);
    });
}

// Finds the first empty slot, makes the process, sets it up and only then publishes it. A failure
// before that leaves the slot empty, and the unique_ptr deletes the process. A slot emptied by
// deleteProcess is found again, so ids are reused.
int32_t createProcess(int32_t index, const RTASProcessSetup* setup, RTASProcessID* out) {
    return guarded([&] {
        if (!recordFits(setup) || !out) return RTAS_ERR_ARGUMENT;
        *out = 0;
        CEffectType* t = typeAt(index);
        if (!t) return RTAS_ERR_INDEX;
        if (!t->GetCreator()) return RTAS_ERR_STATE;
        Slot* free = nullptr;
        RTASProcessID id = 0;
        for (int32_t i = 0; i < kMaxProcesses; ++i) {
            if (!gLibrary->slots[i].process.load()) {
                free = &gLibrary->slots[i];
                id = static_cast<RTASProcessID>(i + 1);
                break;
            }
        }
        if (!free) return RTAS_ERR_FAILED;
        std::unique_ptr<CEffectProcess> p(t->GetCreator()());
        if (!p) return RTAS_ERR_FAILED;
        p->SetUp(t, index, *setup);
        // The link is set before initProcess can run, so control changes made in EffectInit
        // already reach the host under this id.
        p->SetHostLink(gLibrary->haveHost ? &gLibrary->host : nullptr, id);
        // A non-null process marks the slot as taken, so it is stored last, once rtas is ready.
        free->rtas.store(dynamic_cast<CEffectProcessRTAS*>(p.get()), std::memory_order_release);
        free->process.store(p.release(), std::memory_order_release);
        *out = id;
        return RTAS_OK;
    });
}

int32_t initProcess(RTASProcessID id) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        if (p->initialized) return RTAS_ERR_STATE;
        // Raised before the call, so EffectInit is entered at most once, even if it throws or
        // calls back into the table.
        p->initialized = true;
        p->EffectInit();
        return RTAS_OK;
    });
}

int32_t deleteProcess(RTASProcessID id) {
    return guarded([&] {
        Slot* s = slotOf(id);
        // The exchange empties the slot and hands the pointer to one caller only, so a second
        // delete of the same id gets RTAS_ERR_HANDLE.
        CEffectProcess* p = s ? s->process.exchange(nullptr) : nullptr;
        if (!p) return RTAS_ERR_HANDLE;
        // Cleared before the delete, so later audio calls no longer find the process.
        s->rtas.store(nullptr);
        delete p;
        return RTAS_OK;
    });
}

int32_t getProcessInfo(RTASProcessID id, RTASProcessInfo* out) {
    return guarded([&] {
        if (!recordFits(out)) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        const uint32_t size = out->size;
        std::memset(out, 0, sizeof *out);
        out->size = size;
        out->typeIndex = p->GetTypeIndex();
        out->numInputs = p->GetProcessType() ? channelsOf(p->GetProcessType()->GetInputFormat()) : 0;
        out->numOutputs = outputChannels(*p);
        out->numControls = p->GetNumControls();
        out->masterBypassIndex = p->GetMasterBypassControlIndex();
        out->numAuxOutputs = static_cast<int32_t>(p->GetAuxOutputs().size());
        out->numChunks = static_cast<int32_t>(p->GetChunks().size());
        out->defaultViewSetting = p->GetDefaultViewSetting();
        // For a process without MIDI these fields keep the zeros from the memset.
        if (auto* m = dynamic_cast<CEffectProcessMIDI*>(p)) {
            out->midiConnected = m->IsMIDIConnectionOpen() ? 1 : 0;
            out->midiDropped = static_cast<int32_t>(m->GetMIDIConnection()->GetDroppedCount());
        }
        out->resourceUseCount = p->GetResourceUseCount();
        out->currentResourceFile = p->GetCurrentResourceFile();
        // -1 stays when no custom view is visited; otherwise the first one visited supplies the
        // flag.
        out->viewFlag = -1;
        bool first = true;
        ForEachCustomView(p->GetViewTree(), [&](CCustomView* v) {
            if (first) out->viewFlag = v->GetViewFlag();
            first = false;
        });
        return RTAS_OK;
    });
}

int32_t setAudioSettings(RTASProcessID id, int32_t rate, int32_t maxBlock, int32_t hostBlock) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        // A maximum block of 0 is allowed and lifts the limit in render, but the rate must be
        // positive.
        if (rate <= 0 || maxBlock < 0 || hostBlock < 0) return RTAS_ERR_ARGUMENT;
        p->SetAudioSettings(rate, maxBlock, hostBlock);
        return RTAS_OK;
    });
}

int32_t setIdleState(RTASProcessID id, int32_t state, uint32_t pending) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        p->SetIdleState(state, pending);
        return RTAS_OK;
    });
}

// A process that is not a CEffectProcessRTAS leaves rtas null, so MIDI and tempo calls answer as
// they do for an unknown id.
CMIDIConnection* connectionOf(RTASProcessID id) {
    Slot* s = slotOf(id);
    CEffectProcessRTAS* r = s ? s->rtas.load(std::memory_order_acquire) : nullptr;
    return r ? r->GetMIDIConnection() : nullptr;
}

int32_t pushMIDI(RTASProcessID id, const RTASMIDIEvent* events, int32_t count) {
    return guarded([&] {
        CMIDIConnection* c = connectionOf(id);
        if (!c) return RTAS_ERR_HANDLE;
        return c->Push(events, count);
    });
}

int32_t setTempo(RTASProcessID id, int32_t status, double bpm) {
    return guarded([&] {
        CMIDIConnection* c = connectionOf(id);
        if (!c) return RTAS_ERR_HANDLE;
        c->SetHostTempo(status, bpm);
        return RTAS_OK;
    });
}

int32_t render(RTASProcessID id, float** inputs, float** outputs, int32_t frames) {
    return guarded([&] {
        Slot* s = slotOf(id);
        CEffectProcessRTAS* r = s ? s->rtas.load(std::memory_order_acquire) : nullptr;
        if (!r) return RTAS_ERR_HANDLE;
        // createProcess alone is not enough: the host must call initProcess before the first
        // render.
        if (!r->initialized) return RTAS_ERR_STATE;
        if (!outputs || frames <= 0) return RTAS_ERR_ARGUMENT;
        // With a maximum of 512, 512 frames pass and 513 are refused; a maximum of 0 skips the
        // check.
        if (r->GetMaximumBlockSize() > 0 && frames > r->GetMaximumBlockSize()) return RTAS_ERR_ARGUMENT;
        r->RenderBlock(inputs, outputs, frames);
        // Empties the MIDI buffer after the block, so events pushed before this render are not
        // seen again in the next one.
        r->GetMIDIConnection()->EndBlock();
        return RTAS_OK;
    });
}

int32_t scheduleNotify(RTASProcessID id, const RTASScheduleRecord* record) {
    return guarded([&] {
        if (!record) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        // The sink is a separate interface that a process class may also implement, so it is found
        // by a cast. A process without it gives RTAS_ERR_STATE.
        auto* sink = dynamic_cast<PSM_IScheduleNotifySink*>(p);
        if (!sink) return RTAS_ERR_STATE;
        return sink->ScheduleNotify(record);
    });
}

// The pointer leads into the process's own list, so it holds only until a chunk is added.
const CProcess::ChunkEntry* chunkEntry(const CProcess& p, RTASCode id) {
    for (const auto& c : p.GetChunks())
        if (c.id == id) return &c;
    return nullptr;
}

int32_t getChunkInfo(RTASProcessID id, int32_t index, RTASChunkInfo* out) {
    return guarded([&] {
        if (!recordFits(out)) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        const auto& chunks = p->GetChunks();
        // Chunks count from 0 here, and entry 0 is the controls chunk that the CProcess
        // constructor adds.
        if (index < 0 || index >= static_cast<int32_t>(chunks.size())) return RTAS_ERR_INDEX;
        const auto& c = chunks[static_cast<size_t>(index)];
        const uint32_t size = out->size;
        std::memset(out, 0, sizeof *out);
        out->size = size;
        out->chunkID = c.id;
        out->userValue = c.userValue;
        copyName(out->name, sizeof out->name, c.name);
        return RTAS_OK;
    });
}

// First half of saving a chunk: getChunk refuses to run until a size has been remembered here for
// the same id.
int32_t getChunkSize(RTASProcessID id, RTASCode chunkID, uint32_t* size) {
    return guarded([&] {
        if (!size) return RTAS_ERR_ARGUMENT;
        *size = 0;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        if (!chunkEntry(*p, chunkID)) return RTAS_ERR_UNKNOWN_CHUNK;
        uint32_t answer = 0;
        const int32_t r = p->GetChunkSize(chunkID, &answer);
        if (r != RTAS_OK) return r;
        // An answer smaller than the header cannot hold a record, so it is neither remembered nor
        // passed on.
        if (answer < RTAS_CHUNK_HEADER_BYTES) return RTAS_ERR_RECORD;
        p->RememberChunkSize(chunkID, answer);
        *size = answer;
        return RTAS_OK;
    });
}

// Fills the fields that come from the chunk's registration. size is left alone, since the writer
// of the chunk sets it.
void fillHeader(RTASChunkHeader* h, const CProcess::ChunkEntry& c) {
    h->version = 1;
    h->chunkID = c.id;
    h->userValue = c.userValue;
    std::snprintf(h->name, sizeof h->name, "%s", c.name.c_str());
}

int32_t getChunk(RTASProcessID id, RTASCode chunkID, void* record, uint32_t capacity) {
    return guarded([&] {
        if (!record) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        const CProcess::ChunkEntry* c = chunkEntry(*p, chunkID);
        if (!c) return RTAS_ERR_UNKNOWN_CHUNK;
        // The plug-in fills what its last size answer promised: without one,
        // or with a smaller buffer, it is not asked.
        const uint32_t promised = p->LastChunkSize(chunkID);
        // LastChunkSize gives 0 when no size was remembered, so this catches a missing
        // getChunkSize call.
        if (promised < RTAS_CHUNK_HEADER_BYTES) return RTAS_ERR_STATE;
        if (capacity < promised) return RTAS_ERR_BUFFER;
        // An aligned, zeroed record of the promised size; copied out after.
        std::vector<uint32_t> work((promised + 3) / 4, 0u);
        auto* h = reinterpret_cast<RTASChunkHeader*>(work.data());
        fillHeader(h, *c);
        // The plug-in writes into the work record, so the host's buffer is untouched when the call
        // fails or the size check below refuses the result.
        const int32_t r = p->GetChunk(chunkID, h);
        if (r != RTAS_OK) return r;
        // The record began zeroed, so a plug-in that never sets size fails here. The upper limit
        // also bounds the copy to the host.
        if (h->size < RTAS_CHUNK_HEADER_BYTES || h->size > promised) return RTAS_ERR_RECORD;
        // Written again because the plug-in had the whole record and may have changed these
        // fields.
        fillHeader(h, *c);
        std::memcpy(record, work.data(), h->size);
        return RTAS_OK;
    });
}

int32_t setChunk(RTASProcessID id, RTASCode chunkID, const void* record, uint32_t length) {
    return guarded([&] {
        if (!record) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        if (!chunkEntry(*p, chunkID)) return RTAS_ERR_UNKNOWN_CHUNK;
        if (length < RTAS_CHUNK_HEADER_BYTES) return RTAS_ERR_RECORD;
        uint32_t size;
        // Copied as bytes because the host's pointer need not be aligned; size is the first field
        // of the record.
        std::memcpy(&size, record, 4);
        // The size field is believed only within what the host handed over.
        if (size < RTAS_CHUNK_HEADER_BYTES || size > length) return RTAS_ERR_RECORD;
        // Rounded up to whole words: a size of 45 gives (45 + 3) / 4 = 12 words, or 48 bytes. The
        // plug-in reads this aligned copy, not the host's memory.
        std::vector<uint32_t> work((size + 3) / 4, 0u);
        std::memcpy(work.data(), record, size);
        return p->SetChunk(chunkID, reinterpret_cast<const RTASChunkHeader*>(work.data()));
    });
}

int32_t getControlInfo(RTASProcessID id, int32_t index, RTASControlInfo* out) {
    return guarded([&] {
        if (!recordFits(out)) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        const CPluginControl* c = p->GetControl(index);
        if (!c) return RTAS_ERR_INDEX;
        const uint32_t size = out->size;
        std::memset(out, 0, sizeof *out);
        out->size = size;
        out->controlID = c->GetID();
        out->numSteps = c->GetNumSteps();
        out->defaultValue = c->GetDefaultValue();
        out->value = c->GetValue();
        out->automatable = c->IsAutomatable() ? 1 : 0;
        out->editDepth = c->editDepth;
        out->minimum = c->GetMinimum();
        out->maximum = c->GetMaximum();
        copyName(out->names, sizeof out->names, c->GetNames());
        copyName(out->unit, sizeof out->unit, c->GetUnit());
        return RTAS_OK;
    });
}

int32_t setControl(RTASProcessID id, int32_t index, int32_t value) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        return p->SetControlFromHost(index, value);
    });
}

int32_t getControl(RTASProcessID id, int32_t index, int32_t* value) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        return p->GetControlValue(index, value);
    });
}

int32_t getAuxOutputInfo(RTASProcessID id, int32_t index, RTASAuxOutputInfo* out) {
    return guarded([&] {
        if (!recordFits(out)) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        const auto& aux = p->GetAuxOutputs();
        if (index < 0 || index >= static_cast<int32_t>(aux.size())) return RTAS_ERR_INDEX;
        const CAOSInfo& a = *aux[static_cast<size_t>(index)];
        const uint32_t size = out->size;
        std::memset(out, 0, sizeof *out);
        out->size = size;
        out->stemFormat = a.GetStemFormat();
        out->firstChannel = a.GetFirstChannel();
        out->flag = a.GetFlag();
        copyName(out->name, sizeof out->name, a.GetName());
        return RTAS_OK;
    });
}

int32_t queryViewRect(RTASProcessID id, RTASRect* out) {
    return guarded([&] {
        if (!out) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        // Starts empty, so a plug-in that leaves the rectangle alone reports no area.
        Rect r{0, 0, 0, 0};
        p->QueryViewRect(&r);
        *out = RTASRect{r.top, r.left, r.bottom, r.right};
        return RTAS_OK;
    });
}

int32_t makeCustomView(RTASProcessID id) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        std::unique_ptr<CView> root(p->MakeCustomView());
        if (!root) return RTAS_ERR_FAILED;
        // The earlier tree is replaced only now, so a MakeCustomView that returns null or throws
        // leaves it in place.
        p->AdoptViewTree(std::move(root));
        return RTAS_OK;
    });
}

int32_t attachPort(RTASProcessID id, const RTASPort* port) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        // A null port is a request to detach, not an error.
        if (!port) {
            p->AttachPort(nullptr);
            return RTAS_OK;
        }
        if (!recordFits(port)) return RTAS_ERR_ARGUMENT;
        // The port is copied into storage kept by the process, so the host's record need not
        // outlive this call.
        Port& stored = p->PortStorage();
        stored.window = static_cast<WindowRef>(port->window);
        stored.bounds = Rect{port->bounds.top, port->bounds.left, port->bounds.bottom, port->bounds.right};
        p->AttachPort(&stored);
        return RTAS_OK;
    });
}

int32_t idle(RTASProcessID id, uint32_t* answer) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        const uint32_t a = p->IdleStep(0);
        if (answer) *answer = a;
        return RTAS_OK;
    });
}

int32_t drawView(RTASProcessID id, const RTASRect* area) {
    return guarded([&] {
        if (!area) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        // makeCustomView must have succeeded first; clickView has the same condition.
        if (!p->GetViewTree()) return RTAS_ERR_STATE;
        const Rect r{area->top, area->left, area->bottom, area->right};
        ForEachCustomView(p->GetViewTree(), [&](CCustomView* v) { v->DrawView(&r); });
        return RTAS_OK;
    });
}

int32_t clickView(RTASProcessID id, int16_t h, int16_t v) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        if (!p->GetViewTree()) return RTAS_ERR_STATE;
        EventRecord e{};
        e.what = 1;  // mouse down
        e.when = TickCount();
        e.where = Point{v, h};
        ForEachCustomView(p->GetViewTree(), [&](CCustomView* view) {
            // The left and top edges are inside, the right and bottom are not: a frame from 10 to
            // 20 takes 10 to 19. Neighbours that share an edge do not both get the click, but
            // overlapping views do.
            const Rect& f = view->GetFrame();
            if (h >= f.left && h < f.right && v >= f.top && v < f.bottom) view->ClickView(&e);
        });
        return RTAS_OK;
    });
}

int32_t highlightControl(RTASProcessID id, int32_t kind, int16_t a, int16_t b) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        return p->HighlightControl(kind, a, b);
    });
}

int32_t controlAtPoint(RTASProcessID id, int16_t h, int16_t v, int32_t* index) {
    return guarded([&] {
        if (!index) return RTAS_ERR_ARGUMENT;
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        // Vertical in the low half, horizontal in the high half.
        const uint32_t point = (static_cast<uint32_t>(static_cast<uint16_t>(h)) << 16) | static_cast<uint16_t>(v);
        // With h 3 and v 5 the point is 0x00030005. The casts to uint16_t keep a negative
        // coordinate inside its own half: a v of -1 sets only the low 16 bits.
        return p->ControlAtPoint(point, index);
    });
}

int32_t updateControlView(RTASProcessID id, int32_t index) {
    return guarded([&] {
        CEffectProcess* p = processOf(id);
        if (!p) return RTAS_ERR_HANDLE;
        return p->UpdateControlView(index);
    });
}

// Entries are matched to the table's fields by position alone, so they must stay in the order in
// which RTASPlugInTable declares them.
const RTASPlugInTable kTable = {
    sizeof(RTASPlugInTable), RTAS_TABLE_VERSION,
    getGroupInfo,     getTypeInfo,      queryType,
    createProcess,    initProcess,      deleteProcess,    getProcessInfo,  setAudioSettings, setIdleState,
    pushMIDI,         setTempo,         render,           scheduleNotify,
    getChunkInfo,     getChunkSize,     getChunk,         setChunk,
    getControlInfo,   setControl,       getControl,       getAuxOutputInfo,
    queryViewRect,    makeCustomView,   attachPort,       idle,            drawView,         clickView,
    highlightControl, controlAtPoint,   updateControlView,
};

}  // namespace

namespace rtaslib {

// Opening twice returns the same table and ignores the new callbacks. Opens are not counted, so
// the first CloseLibrary closes the library for everyone.
const RTASPlugInTable* OpenLibrary(const RTASHostCallbacks* host) noexcept {
    try {
        if (gLibrary) return &kTable;
        auto lib = std::make_unique<Library>();
        // A missing or short callback record is not an error; processes then run without a host
        // link.
        if (host && host->size >= sizeof(RTASHostCallbacks)) {
            lib->host = *host;
            lib->haveHost = true;
        }
        // Set before the group is made, so code run by its constructor or by InitializeGroup
        // already finds the library.
        gLibrary = lib.get();
        lib->group.reset(NewPlugInGroup());
        lib->groupView = dynamic_cast<CProcessGroup*>(lib->group.get());
        // On failure the global is cleared before lib goes out of scope and deletes the library
        // with its group.
        if (!lib->group || lib->group->InitializeGroup() != RTAS_OK) {
            gLibrary = nullptr;
            return nullptr;
        }
        // From here on gLibrary is the only owner, until CloseLibrary deletes it.
        lib.release();
        return &kTable;
    } catch (...) {
        gLibrary = nullptr;
        return nullptr;
    }
}

void CloseLibrary() noexcept {
    if (!gLibrary) return;
    try {
        // Processes go before the group, because SetUp gave them pointers to types that the group
        // owns.
        for (auto& s : gLibrary->slots) {
            s.rtas.store(nullptr);
            delete s.process.exchange(nullptr);
        }
        gLibrary->group.reset();
    } catch (...) {
    }
    delete gLibrary;
    gLibrary = nullptr;
}

}  // namespace rtaslib
