/*
 * Holds the state of one plug-in instance: its controls, the chunks that save them, its resource
 * file use, audio settings and view tree. Controls are numbered from 1, so 0 can mean none.
 * Changes made by the plug-in are reported through TellHost, while changes from the host are
 * stored without an echo. Saving a chunk takes a size query and then a read, and the remembered
 * size links the two.
 */
#include "platform/rtas/CProcess.h"

#include <cstring>

// The controls chunk is registered first, so it has index 0 in the chunk list.
CProcess::CProcess() { AddChunk(kControlsChunkID, kControlsChunkName, 0); }

CProcess::~CProcess() = default;

// Takes ownership and returns the new control's number, counted from 1; a null control gives 0.
int32_t CProcess::AddControl(CPluginControl* control) {
    if (!control) return 0;
    controls_.emplace_back(control);
    return GetNumControls();
}

CPluginControl* CProcess::GetControl(int32_t index) const {
    if (index < 1 || index > GetNumControls()) return nullptr;
    return controls_[static_cast<size_t>(index - 1)].get();
}

void CProcess::TellHost(int32_t kind, int32_t index, int32_t value) const {
    if (host_ && host_->controlEvent) host_->controlEvent(host_->context, id_, kind, index, value);
}

int32_t CProcess::SetControlValue(int32_t index, int32_t value) {
    CPluginControl* c = GetControl(index);
    if (!c) return RTAS_ERR_INDEX;
    const int32_t r = c->SetValue(value);
    // Only an accepted value is reported; one out of range leaves the control as it was and the
    // host hears nothing.
    if (r == RTAS_OK) TellHost(RTAS_AUTOMATE, index, value);
    return r;
}

int32_t CProcess::SetControlFromHost(int32_t index, int32_t value) {
    CPluginControl* c = GetControl(index);
    return c ? c->SetValue(value) : RTAS_ERR_INDEX;
}

int32_t CProcess::GetControlValue(int32_t index, int32_t* value) const {
    if (!value) return RTAS_ERR_ARGUMENT;
    const CPluginControl* c = GetControl(index);
    if (!c) {
        *value = 0;
        return RTAS_ERR_INDEX;
    }
    *value = c->GetValue();
    return RTAS_OK;
}

int32_t CProcess::GetControlQuery(int32_t index, int32_t* answer) const {
    if (!answer) return RTAS_ERR_ARGUMENT;
    const CPluginControl* c = GetControl(index);
    // GetControlValue writes 0 and returns the index error, so both queries fail alike.
    if (!c) return GetControlValue(index, answer);
    *answer = c->GetQueryAnswer();
    return RTAS_OK;
}

int32_t CProcess::BeginControlEdit(int32_t index) {
    CPluginControl* c = GetControl(index);
    if (!c) return RTAS_ERR_INDEX;
    // Nested edits are counted, so the host hears only the outermost begin and its matching end.
    if (c->editDepth++ == 0) TellHost(RTAS_EDIT_BEGIN, index, c->GetValue());
    return RTAS_OK;
}

int32_t CProcess::EndControlEdit(int32_t index) {
    CPluginControl* c = GetControl(index);
    if (!c) return RTAS_ERR_INDEX;
    // An end without a begin is refused, which keeps the depth from going below 0.
    if (c->editDepth == 0) return RTAS_ERR_STATE;
    if (--c->editDepth == 0) TellHost(RTAS_EDIT_END, index, c->GetValue());
    return RTAS_OK;
}

// A repeated id updates its entry in place, so the order of the list and its indexes do not
// change.
void CProcess::AddChunk(RTASCode id, const char* name, int32_t userValue) {
    for (auto& c : chunks_) {
        if (c.id == id) {
            c.name = name ? name : "";
            c.userValue = userValue;
            return;
        }
    }
    chunks_.push_back({id, name ? name : "", userValue});
}

int32_t CProcess::GetChunkSize(RTASCode id, uint32_t* size) {
    if (!size) return RTAS_ERR_ARGUMENT;
    if (id == kControlsChunkID) {
        *size = RTAS_CHUNK_HEADER_BYTES + 4u * static_cast<uint32_t>(controls_.size());
        return RTAS_OK;
    }
    for (const auto& c : chunks_) {
        if (c.id == id) {  // registered but not answered by the plug-in: no bytes
            *size = RTAS_CHUNK_HEADER_BYTES;
            return RTAS_OK;
        }
    }
    return RTAS_ERR_UNKNOWN_CHUNK;
}

// Writes one 4-byte value per control after the header, in the order the controls were added. The
// record must have the room that GetChunkSize reported: 3 controls need 12 bytes beyond the
// header. The values carry no control ids, so changing the order of controls changes what a saved
// chunk means.
int32_t CProcess::GetChunk(RTASCode id, RTASChunkHeader* record) {
    if (!record) return RTAS_ERR_ARGUMENT;
    if (id == kControlsChunkID) {
        auto* bytes = reinterpret_cast<unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES;
        for (size_t i = 0; i < controls_.size(); ++i) {
            const int32_t v = controls_[i]->GetValue();
            std::memcpy(bytes + 4 * i, &v, 4);
        }
        record->size = RTAS_CHUNK_HEADER_BYTES + 4u * static_cast<uint32_t>(controls_.size());
        return RTAS_OK;
    }
    for (const auto& c : chunks_) {
        if (c.id == id) {
            record->size = RTAS_CHUNK_HEADER_BYTES;
            return RTAS_OK;
        }
    }
    return RTAS_ERR_UNKNOWN_CHUNK;
}

int32_t CProcess::SetChunk(RTASCode id, const RTASChunkHeader* record) {
    if (!record) return RTAS_ERR_ARGUMENT;
    if (id == kControlsChunkID) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES;
        // The subtraction is unsigned, so size must cover at least the header; setChunk in the
        // plug-in table checks this before calling.
        const size_t n = (record->size - RTAS_CHUNK_HEADER_BYTES) / 4;
        // A shorter chunk sets only the first controls, and extra values in a longer one are
        // ignored.
        for (size_t i = 0; i < n && i < controls_.size(); ++i) {
            int32_t v;
            std::memcpy(&v, bytes + 4 * i, 4);
            controls_[i]->SetValue(v);  // a value out of range leaves the control as it is
        }
        return RTAS_OK;
    }
    for (const auto& c : chunks_)
        if (c.id == id) return RTAS_OK;
    return RTAS_ERR_UNKNOWN_CHUNK;
}

// An answer of 0 means that no size was remembered for this id.
uint32_t CProcess::LastChunkSize(RTASCode id) const {
    for (const auto& [k, v] : chunkSizes_)
        if (k == id) return v;
    return 0;
}

void CProcess::RememberChunkSize(RTASCode id, uint32_t size) {
    for (auto& [k, v] : chunkSizes_) {
        if (k == id) {
            v = size;
            return;
        }
    }
    chunkSizes_.emplace_back(id, size);
}

int16_t CProcess::UseResourceFile() {
    // Uses are counted: the first marks the map open and the last matching restore marks it
    // closed.
    if (resourceUses_++ == 0) resourceMapOpen_ = true;
    const int16_t previous = 0;
    currentResource_ = 1;  // the bundle's own file
    return previous;
}

int32_t CProcess::RestoreResourceFile(int16_t file) {
    if (resourceUses_ > 0 && --resourceUses_ == 0) resourceMapOpen_ = false;
    currentResource_ = file;
    return RTAS_OK;
}

CEffectProcess::~CEffectProcess() = default;

void CEffectProcess::AddAuxOutputStem(CAOSInfo* stem) {
    if (stem) aux_.emplace_back(stem);
}

void CEffectProcess::QueryViewRect(Rect* rect) {
    if (rect) *rect = Rect{0, 0, 0, 0};
}

uint32_t CEffectProcess::IdleStep(uint32_t value) {
    (void)value;
    ++idleCount_;
    return 0;
}

int32_t CEffectProcess::HighlightControl(int32_t kind, int16_t a, int16_t b) {
    highlightKind_ = kind;
    highlightA_ = a;
    highlightB_ = b;
    return RTAS_OK;
}

int32_t CEffectProcess::ControlAtPoint(uint32_t point, int32_t* controlIndex) {
    (void)point;
    if (controlIndex) *controlIndex = 0;
    return RTAS_OK;
}

int32_t CEffectProcess::UpdateControlView(int32_t controlIndex) {
    (void)controlIndex;
    return RTAS_OK;
}

void CEffectProcess::SetUp(CEffectType* type, int32_t typeIndex, const RTASProcessSetup& setup) {
    type_ = type;
    typeIndex_ = typeIndex;
    attribute_ = static_cast<int16_t>(setup.processAttribute);
    SetAudioSettings(setup.sampleRate, setup.maxBlockSize, setup.hostBlockSize);
}

void CEffectProcess::SetAudioSettings(int32_t sampleRate, int32_t maxBlockSize, int32_t hostBlockSize) {
    sampleRate_ = sampleRate;
    // Negative sizes become 0, and a maximum of 0 means that render sets no limit on the block.
    maxBlockSize_ = maxBlockSize > 0 ? maxBlockSize : 0;
    hostBlockSize_ = hostBlockSize > 0 ? hostBlockSize : 0;
}

// Taking a new tree destroys the earlier one, so pointers into the old views must not be kept.
void CEffectProcess::AdoptViewTree(std::unique_ptr<CView> root) { viewTree_ = std::move(root); }
