/*
 * Registers the stereo type and, if the product block has one, the multi-output type, then runs
 * the instances made from them. Both creators build a CTemplateNoUIProcessRTAS, whose flag selects
 * the channel counts. EffectInit creates the engine wrapper that the render, chunk and editor
 * paths share, so until it has run those paths fall back to silence or to the library's own
 * answers. The editor object is made at the first size or view request, and AttachPort then opens
 * and closes it with the window.
 */
#include "TemplateProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "BlackBoxEngine.h"
#include "EngineSession.h"
#include "ProductBlock.h"

namespace {

// A code formed from a name: its first four bytes in the machine's order.
uint32_t codeOf(const char* name) {
    // Zeroed first because a short name fills only part of the code. Counting the terminator keeps
    // the copy inside the string: "Ab" copies three bytes. On a little-endian machine "Abcd"
    // becomes 0x64636241.
    uint32_t c = 0;
    std::memcpy(&c, name, std::min<size_t>(4, std::strlen(name) + 1));
    return c;
}

std::string codeText(RTASCode id) {
    std::string s;
    // Takes the highest byte first, so 0x564E5445 reads VNTE whatever the machine's byte order.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((id >> shift) & 0xFF);
    return s;
}

}  // namespace

// ---- group

CTemplateNoUIGroup::CTemplateNoUIGroup() {
    const ProductConf& conf = rtasConf();
    DefinePlugInNamesAndVersion(conf.productName, 1);
    DefineManufacturerNamesAndID(conf.vendorName, codeOf(conf.vendorName));
    AddGroupSelector(14);
}

int32_t CTemplateNoUIGroup::InitializeGroup() {
    const int32_t r = CEffectGroupMIDI::InitializeGroup();
    // The name must match the one in MakeCustomView's description string, which is how the library
    // is asked for this view.
    RegisterViewKind("NoUIView", NewNoUIView);
    return r;
}

void CTemplateNoUIGroup::RegisterEffectTypes() {
    const ProductConf& conf = rtasConf();
    const uint32_t product = codeOf(conf.productName);
    auto* stereo = new CEffectTypeRTAS(product, product, conf.isEffect ? 0x2000 : 0x800);
    stereo->DefineTypeNames(conf.productName);
    stereo->DefineThirdCode(conf.productCode);
    stereo->DefineTypeSetting(6);
    for (int s : {8, 48, 55}) stereo->AddCapabilitySelector(s);
    stereo->DefineStreamConfiguration(1, 1, 0);
    stereo->DefineCreator(NewStereoProcess);
    stereo->DefinePageTableName("StereoPageTables");
    AddEffectType(stereo);
    // With multiAvailable at 0 the stereo type is the only one registered.
    if (conf.multiAvailable == 0) return;

    // The multi type has its own first code but shares the product code and the third code with
    // the stereo type.
    auto* multi = new CEffectTypeRTAS(conf.multiProductCode, product, 0x800);
    multi->DefineThirdCode(conf.productCode);
    char names[160];
    std::snprintf(names, sizeof names, "%s %s", conf.productName, "(Multi)");
    multi->DefineTypeNames(names);
    multi->DefineTypeSetting(6);
    for (int s : {8, 48, 55, 41}) multi->AddCapabilitySelector(s);
    multi->DefineStreamConfiguration(1, 1, 0);
    multi->DefineCreator(NewMultiProcess);
    multi->DefinePageTableName("StereoPageTables");
    AddEffectType(multi);
}

CProcessGroupInterface* NewPlugInGroup() { return new CTemplateNoUIGroup; }

// ---- process

CTemplateNoUIProcess::CTemplateNoUIProcess() { AddChunk(kEngineChunkID, "Kelt Engine Data", -152); }

CTemplateNoUIProcess::~CTemplateNoUIProcess() {
    // The editor object must go before the wrapper, because its destructor still calls guiDestroy
    // through it.
    delete _customUI;
    _customUI = nullptr;
    _customView = nullptr;  // the library's view tree owns it
    delete _blackBoxEngine;
    _blackBoxEngine = nullptr;
}

int32_t CTemplateNoUIProcess::SetControl(int32_t index, int32_t value) { return SetControlValue(index, value); }

int32_t CTemplateNoUIProcess::GetControl(int32_t index, int32_t* value) { return GetControlValue(index, value); }

int32_t CTemplateNoUIProcess::GetControlQuery(int32_t index, int32_t* answer) {
    // The class name is needed: an unqualified call would reach this override again and recurse
    // without end. The same holds for the other forwards that name CProcess.
    return CProcess::GetControlQuery(index, answer);
}

int32_t CTemplateNoUIProcess::BeginControlEdit(int32_t index) { return CProcess::BeginControlEdit(index); }

int32_t CTemplateNoUIProcess::EndControlEdit(int32_t index) { return CProcess::EndControlEdit(index); }

int32_t CTemplateNoUIProcess::RunIdle(int32_t value) {
    IdleStep(static_cast<uint32_t>(value));
    return 0;
}

int16_t CTemplateNoUIProcess::UseResourceFile() { return CProcess::UseResourceFile(); }

int32_t CTemplateNoUIProcess::RestoreResourceFile(int16_t file) { return CProcess::RestoreResourceFile(file); }

void CTemplateNoUIProcess::makeCustomUI() {
    _customUI = new CTemplateCustomUI(this);
    _customUI->GetRect(&_viewRect.left, &_viewRect.top, &_viewRect.right, &_viewRect.bottom);
}

void CTemplateNoUIProcess::QueryViewRect(Rect* rect) {
    // The editor object copies the engine pointer at construction, so one made before EffectInit
    // would stay without an engine for its whole life.
    if (!_customUI) _customUI = new CTemplateCustomUI(this);
    _customUI->GetRect(&_viewRect.left, &_viewRect.top, &_viewRect.right, &_viewRect.bottom);
    // Rect is filled as top, left, bottom, right, while the editor interface passes left first, so
    // the fields are reordered here.
    if (rect) *rect = Rect{_viewRect.top, _viewRect.left, _viewRect.bottom, _viewRect.right};
}

CView* CTemplateNoUIProcess::MakeCustomView() {
    CNoResourceView* root = nullptr;
    try {
        if (!_customUI) makeCustomUI();
        root = new CNoResourceView;
        // Right and bottom serve as width and height, which fits a rectangle that starts at 0, 0.
        root->SetSize(_viewRect.right, _viewRect.bottom);
        CView* sub = root->AddSubViewFromDescription("!NoUIView[('NoID')]", 0, 0, _viewRect.right, _viewRect.bottom);
        // The cast gives null if the library returned nothing or another kind of view, so later
        // uses of _customView test it first.
        _customView = dynamic_cast<CTemplateNoUIView*>(sub);
        if (_customView) _customView->SetCustomUI(_customUI);
        return root;
    } catch (...) {
        // A failure drops the editor object along with the unfinished view, so the next request
        // starts afresh and the caller gets null instead of an exception.
        delete _customUI;
        _customUI = nullptr;
        _customView = nullptr;
        delete root;
        return nullptr;
    }
}

void CTemplateNoUIProcess::AttachPort(GrafPtr port) {
    _port = port;
    CEffectProcessMIDI::AttachPort(port);
    // A null port means the window is being detached. The editor closes, but the editor object
    // stays for the next attachment.
    if (!port) {
        if (_customUI) _customUI->Close();
        if (_customView) _customView->SetViewFlag(0);
        return;
    }
    if (!_customUI) return;
    const WindowRef window = GetWindowFromPort(port);
    Rect bounds{};
    GetPortBounds(port, &bounds);
    // Bounds that start at or below zero give the offsets: a top of -22 stores 22 and passes 22 to
    // the engine, before Open attaches the editor. Once either offset is non-zero, later
    // attachments keep it and skip this step.
    if (_portOffsetLeft == 0 && _portOffsetTop == 0 && bounds.left <= 0 && bounds.top <= 0) {
        _portOffsetLeft = -bounds.left;
        _portOffsetTop = -bounds.top;
        if (_blackBoxEngine) _blackBoxEngine->fixTopOffset_OSX(-bounds.top);
    }
    _customUI->Open(reinterpret_cast<void*>(window));
    if (_customView) _customView->SetViewFlag(1);
    _customUI->Draw(_viewRect.left, _viewRect.top, _viewRect.right, _viewRect.bottom);
}

uint32_t CTemplateNoUIProcess::IdleStep(uint32_t value) {
    CEffectProcessMIDI::IdleStep(value);
    if (_customUI) _customUI->Idle();
    if (GetEffectProcessState() == 1 && GetPendingValue() != 0) return GetPendingValue();
    return UpdateTick();
}

uint32_t CTemplateNoUIProcess::UpdateTick() {
    const uint32_t t = TickCount();
    if (t != _tick) _tick = t;
    return t;
}

int32_t CTemplateNoUIProcess::HighlightControl(int32_t kind, int16_t a, int16_t b) {
    if (kind == 1) return CEffectProcessMIDI::HighlightControl(kind, a, b);
    if (kind == 2 && _customUI) _customUI->HighlightRequest(2, a, b);
    return 0;
}

int32_t CTemplateNoUIProcess::ControlAtPoint(uint32_t point, int32_t* index) {
    // Set before the editor is asked, since its PointRequest may leave the answer unwritten.
    if (index) *index = 0;
    if (_customUI)
        _customUI->PointRequest(static_cast<int16_t>(point >> 16), static_cast<int16_t>(point & 0xFFFF), index);
    return 0;
}

int32_t CTemplateNoUIProcess::UpdateControlView(int32_t index) {
    return _customUI ? _customUI->ControlViewRequest(index) : 0;
}

int32_t CTemplateNoUIProcess::SetChunk(RTASCode id, const RTASChunkHeader* record) {
    if (_blackBoxEngine) _blackBoxEngine->log(("SetChunk *" + codeText(id) + "*").c_str());
    // Chunks with another id, and requests made before the engine wrapper exists, belong to the
    // library.
    if (!_blackBoxEngine || id != kEngineChunkID) return CEffectProcessMIDI::SetChunk(id, record);
    // The payload length is the record size less the header, so a smaller record has no valid
    // payload. It is answered with 0 and the engine keeps its state.
    if (record->size < RTAS_CHUNK_HEADER_BYTES) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES;
    // The engine's refusal reaches the host.
    return _blackBoxEngine->setChunk(bytes, static_cast<int>(record->size - RTAS_CHUNK_HEADER_BYTES)) == 0
               ? 0
               : RTAS_ERR_FAILED;
}

int32_t CTemplateNoUIProcess::GetChunkSize(RTASCode id, uint32_t* size) {
    if (_blackBoxEngine) _blackBoxEngine->log(("GetChunkSize *" + codeText(id) + "*").c_str());
    if (!_blackBoxEngine || id != kEngineChunkID) return CEffectProcessMIDI::GetChunkSize(id, size);
    // Starting at 0 means that an engine which writes no size yields a chunk of just the header.
    uint32_t n = 0;
    _blackBoxEngine->getChunkSize(&n);
    *size = n + RTAS_CHUNK_HEADER_BYTES;
    return 0;
}

int32_t CTemplateNoUIProcess::GetChunk(RTASCode id, RTASChunkHeader* record) {
    if (_blackBoxEngine) _blackBoxEngine->log(("GetChunk *" + codeText(id) + "*").c_str());
    if (!_blackBoxEngine || id != kEngineChunkID) return CEffectProcessMIDI::GetChunk(id, record);
    uint32_t n = 0;
    const void* state = _blackBoxEngine->getChunk(&n);
    // The size includes the header, matching the subtraction in SetChunk, and the state is copied
    // to the place where SetChunk reads it.
    record->size = n + RTAS_CHUNK_HEADER_BYTES;
    if (state && n) std::memcpy(reinterpret_cast<unsigned char*>(record) + RTAS_CHUNK_HEADER_BYTES, state, n);
    return 0;
}

// ---- RTAS process

CTemplateNoUIProcessRTAS::CTemplateNoUIProcessRTAS(uint32_t isMulti) : _isMulti(isMulti) {}

CTemplateNoUIProcessRTAS::~CTemplateNoUIProcessRTAS() {
    // The base destructor deletes the wrapper, and it runs after this body, so logging through it
    // still works here.
    if (_blackBoxEngine) _blackBoxEngine->log("NoUIProcessRTAS dtor in");
    // The connection closes before the node built on it is deleted.
    if (IsMIDIConnectionOpen() && CloseMIDIConnection() == RTAS_OK && _midiNode) {
        delete _midiNode;
        _midiNode = nullptr;
    }
    delete _tempoQuery;
    _tempoQuery = nullptr;
    if (_blackBoxEngine) _blackBoxEngine->log("NoUIProcessRTAS dtor out");
}

int CTemplateNoUIProcessRTAS::numOutputs() const {
    return _isMulti ? rtasConf().multiNumAudioOuts : rtasConf().numAudioOuts;
}

void CTemplateNoUIProcessRTAS::EffectInit() {
    const ProductConf& conf = rtasConf();
    DefineMasterBypassControlIndex(
        AddControl(new CPluginControl_OnOff(0x62797061 /* 'bypa' */, "Master Bypass\nBypass", false, true)));
    AddControl(new CPluginControl_LinearGain(0x736C6431 /* 'sld1' */, "Mono Gain\nGain\nGan", 0.0, 1.0, 11, 1.0, true,
                                             "dB"));
    // A host that reports no maximum block size gets 32, so the engine is not created with a block
    // of 0.
    const int maxBlock = GetMaximumBlockSize() ? GetMaximumBlockSize() : 32;
    _blackBoxEngine = new BlackBoxEngine(GetSampleRate(), maxBlock);
    // The multi type has to pass its counts explicitly, because init takes 0, 0 to mean the stereo
    // ones.
    if (_isMulti)
        _blackBoxEngine->init(_blackBoxEngine->getNumMultiAudioIns(), _blackBoxEngine->getNumMultiAudioOuts());
    else
        _blackBoxEngine->init(_blackBoxEngine->getNumAudioIns(), _blackBoxEngine->getNumAudioOuts());
    _blackBoxEngine->log("CTemplateNoUIProcess::EffectInit() passed");
    SetDefaultViewSetting(GetProcessAttribute() == 2 ? 2 : 128);
    if (_isMulti) {
        // The main outputs come first and the extra stereo stems follow in steps of two. With 2
        // main outputs and 8 in all, the stems start at 3, 5 and 7.
        for (int n = conf.numAudioOuts + 1; n < conf.multiNumAudioOuts; n += 2)
            AddAuxOutputStem(new CAOSInfo(1, n, CAOSInfo::NumberedName("Stereo", n).c_str(), 1));
    }
    // If any of these conditions fails, _midiNode stays null and RenderBlock goes on with an empty
    // event list.
    if (SetupMIDIConnection() == 0 && GetProcessType() && GetProcessType()->IsEffectType()) {
        unsigned char pname[64];
        GetProcessType()->GetProcessTypeName(pname);
        char name[64];
        // The type name carries its length in byte 0 and has no terminator of its own. A length of
        // 4 copies bytes 1 to 4 and puts the zero at name[4]; 63 is the longest that fits.
        std::memcpy(name, pname + 1, pname[0]);
        name[pname[0]] = '\0';
        _midiNode = new CEffectMIDIRTASBufferedNode(GetMIDIConnection(), name);
        _midiNode->Setup(0xFFFF, 0);
    }
    _tempoQuery = new CTempoQuery(GetMIDIConnection());
}

void CTemplateNoUIProcessRTAS::RenderBlock(float** inputs, float** outputs, int32_t frames) {
    if (!_blackBoxEngine || !_blackBoxEngine->hasInstance()) {
        // Nothing renders: the host hears silence, not its own buffers.
        vantor::EngineSession::silence(outputs, 0, numOutputs(), frames);
        return;
    }
    const int32_t count = _midiNode ? _midiNode->GetEventCount() : 0;
    const RTASMIDIEvent* records = _midiNode ? _midiNode->GetEvents() : nullptr;
    BlackBoxEngine& engine = *_blackBoxEngine;
    // The event block is a member, filled again for each render call, so its storage need not be
    // allocated on the audio thread. A negative count becomes 0 before the cast, which would
    // otherwise turn -1 into a huge size. The callbacks convert a record, report dropped events
    // and report events out of order.
    vantor::EngineSession::fillEventBlockInOrder(
        _events, records, count > 0 ? static_cast<size_t>(count) : 0, frames,
        [](const RTASMIDIEvent& r) {
            return vantor::EngineSession::HostEvent{r.offset, {r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3]}};
        },
        [&](size_t over, size_t all) {
            engine.log(("MIDI events dropped:" + std::to_string(over) + " of " + std::to_string(all)).c_str());
        },
        [&](size_t i, uint32_t offset, uint32_t old) {
            char text[160];
            std::snprintf(text, sizeof text, "ERROR UNSORTED MIDI evt%d/%d tick:%d now:%d frames:%d old:%d",
                          static_cast<int>(i), count, static_cast<int>(offset), records[i].now, frames,
                          static_cast<int>(old));
            engine.log(text);
        });
    double tempo = 120.0;
    // Set to 120 again on failure, because a failed query may already have written to the
    // variable.
    if (!_tempoQuery || _tempoQuery->GetTempo(&tempo) != 0) tempo = 120.0;
    _blackBoxEngine->process(inputs, outputs, frames, &_events, static_cast<float>(tempo));
}

int32_t CTemplateNoUIProcessRTAS::ScheduleNotify(const RTASScheduleRecord* record) {
    const int blockSize = GetHostBlockSize();
    const float value = record ? record->value : 0.0f;
    // No exception may travel back into the caller of this notification, so a failed change is
    // swallowed and the answer is still 0.
    try {
        if (_blackBoxEngine) _blackBoxEngine->scheduleChange(value, blockSize);
    } catch (...) {
    }
    return 0;
}

// The argument is the isMulti flag: 1 selects the multi channel counts and adds the extra output
// stems in EffectInit.
CEffectProcess* NewStereoProcess() { return new CTemplateNoUIProcessRTAS(0); }
CEffectProcess* NewMultiProcess() { return new CTemplateNoUIProcessRTAS(1); }
