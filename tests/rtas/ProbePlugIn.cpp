/*
 * Builds a plug-in group of three effect types whose processes write down what they are given, so
 * that a test can compare it with what it sent. NewPlugInGroup hands over the group, the group
 * registers the types, and each type's creator makes a process or throws. EffectInit must run
 * before the first RenderBlock, because it creates the tempo query that rendering uses. Tests
 * reach the newest process through last(), which is null once that process is destroyed.
 */
#include "ProbePlugIn.h"

#include <cstring>
#include <stdexcept>

#include "platform/rtas/CProcessGroup.h"

namespace probe {

namespace {
// Does not own the process. A creator that throws leaves the previous value in place.
ProbeProcess* gLast = nullptr;

CCustomView* NewProbeView() { return new ProbeView; }
CEffectProcess* NewProbe() { return gLast = new ProbeProcess(true); }
CEffectProcess* NewNoMIDI() { return gLast = new ProbeProcess(false); }
CEffectProcess* NewThrower() { throw std::runtime_error("no process today"); }

class ProbeGroup : public CEffectGroupMIDI {
public:
    ProbeGroup() {
        DefinePlugInNamesAndVersion("Probe Group", 3);
        DefineManufacturerNamesAndID("Probe Makers", 0x50524D4B);
        AddGroupSelector(14);
    }
    int32_t InitializeGroup() override {
        const int32_t r = CEffectGroupMIDI::InitializeGroup();
        // The name given here is the one a view description states after its exclamation mark.
        RegisterViewKind("ProbeView", NewProbeView);
        return r;
    }
    void RegisterEffectTypes() override {
        auto* t = new CEffectTypeRTAS(0x50524F31, 0x50524F30, 0x2000);
        t->DefineTypeNames(
            "Probe with a name far longer than sixty-three characters, which the library cuts");
        t->DefineTypeSetting(6);
        for (int s : {8, 48, 55}) t->AddCapabilitySelector(s);
        t->DefineStreamConfiguration(1, 1, 0);
        t->DefineCreator(NewProbe);
        AddEffectType(t);

        auto* thrower = new CEffectTypeRTAS(0x54485257, 0x50524F30, 0x800);
        thrower->DefineTypeNames("Thrower");
        thrower->AddCapabilitySelector(41);
        thrower->DefineStreamConfiguration(1, 1, 1);
        thrower->DefineCreator(NewThrower);
        AddEffectType(thrower);

        auto* noMidi = new CEffectTypeRTAS(0x4E4F4D44, 0x50524F30, 0x800);
        noMidi->DefineTypeNames("NoMIDI");
        noMidi->DefineStreamConfiguration(1, 1, 0);
        noMidi->DefineCreator(NewNoMIDI);
        AddEffectType(noMidi);
    }
};
}  // namespace

ProbeProcess* last() { return gLast; }

ProbeProcess::ProbeProcess(bool midi) : midi_(midi) { AddChunk(kChunk, "Probe State", -152); }

ProbeProcess::~ProbeProcess() {
    // The node is freed after the connection has closed, and stays allocated if closing fails.
    if (IsMIDIConnectionOpen() && CloseMIDIConnection() == RTAS_OK) delete node_;
    delete tempo_;
    // An older process must not clear the pointer when a newer one has already replaced it.
    if (gLast == this) gLast = nullptr;
}

void ProbeProcess::EffectInit() {
    // AddControl returns the new control's index, so adding the bypass first makes it 1 and the
    // gain 2. The tests rely on these numbers.
    DefineMasterBypassControlIndex(AddControl(new CPluginControl_OnOff(0x62797061, "Master Bypass\nBypass", false, true)));
    AddControl(new CPluginControl_LinearGain(0x736C6431, "Mono Gain\nGain\nGan", 0.0, 1.0, 11, 1.0, true, "dB"));
    SetDefaultViewSetting(GetProcessAttribute() == 2 ? 2 : 128);
    for (int n = 3; n < 8; n += 2) AddAuxOutputStem(new CAOSInfo(1, n, CAOSInfo::NumberedName("Stereo", n).c_str(), 1));
    if (midi_ && SetupMIDIConnection() == RTAS_OK) {
        node_ = new CEffectMIDIRTASBufferedNode(GetMIDIConnection(), "Probe");
        node_->Setup(0xFFFF, 0);
    }
    // Created even when MIDI was never set up; the query then reports that there is no tempo.
    tempo_ = new CTempoQuery(GetMIDIConnection());
}

void ProbeProcess::RenderBlock(float** inputs, float** outputs, int32_t frames) {
    (void)inputs;
    // Throws before anything is recorded, so a failed block does not count in blocks.
    if (throwInRender) throw std::runtime_error("render failed");
    const int32_t n = node_ ? node_->GetEventCount() : 0;
    // Blocks beyond the fixed array are still counted and rendered, but their event counts are not
    // kept.
    if (blocks < kMaxBlocks) eventCounts[static_cast<size_t>(blocks)] = n;
    if (blocks == 0)
        for (int32_t i = 0; i < n && i < kMaxEvents; ++i) firstBlockEvents[static_cast<size_t>(i)] = node_->GetEvents()[i];
    ++blocks;
    double bpm = 0.0;
    tempoStatus = tempo_->GetTempo(&bpm);
    tempo = bpm;
    for (int32_t f = 0; f < frames; ++f) outputs[0][f] = outputs[1][f] = 0.5f;
}

int32_t ProbeProcess::ScheduleNotify(const RTASScheduleRecord* record) {
    schedule = record->value;
    return RTAS_OK;
}

int32_t ProbeProcess::GetChunkSize(RTASCode id, uint32_t* size) {
    if (id != kChunk) return CEffectProcessRTAS::GetChunkSize(id, size);
    *size = RTAS_CHUNK_HEADER_BYTES + static_cast<uint32_t>(state.size());
    return RTAS_OK;
}

int32_t ProbeProcess::GetChunk(RTASCode id, RTASChunkHeader* record) {
    if (id != kChunk) return CEffectProcessRTAS::GetChunk(id, record);
    // Writes the size and the state alone; the rest of the header is left to the library.
    record->size = RTAS_CHUNK_HEADER_BYTES + static_cast<uint32_t>(state.size());
    if (!state.empty())
        std::memcpy(reinterpret_cast<unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES, state.data(), state.size());
    return RTAS_OK;
}

int32_t ProbeProcess::SetChunk(RTASCode id, const RTASChunkHeader* record) {
    if (id != kChunk) return CEffectProcessRTAS::SetChunk(id, record);
    const auto* bytes = reinterpret_cast<const unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES;
    // Relies on the library having checked the size field. A 61-byte record gives 61 - 56 = 5
    // bytes; a size below the header would wrap around.
    state.assign(bytes, bytes + (record->size - RTAS_CHUNK_HEADER_BYTES));
    return RTAS_OK;
}

CView* ProbeProcess::MakeCustomView() {
    auto* root = new CNoResourceView;
    root->SetSize(200, 100);
    made.clear();
    // A refused description is stored as null to keep the positions matched.
    for (const char* d : descriptions) made.push_back(root->AddSubViewFromDescription(d, 0, 0, 200, 100));
    return root;
}

}  // namespace probe

CProcessGroupInterface* NewPlugInGroup() { return new probe::ProbeGroup; }
