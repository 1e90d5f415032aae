#pragma once
// The plug-in's group and process classes on the RTAS library.
//
// CTemplateNoUIProcess owns the instance's engine wrapper and editor
// object, registers the engine-state chunk and answers the window hooks.
// CTemplateNoUIProcessRTAS adds the MIDI node, the tempo query, the event
// block handed to the engine per block, the effect initialisation and the
// render path.
//
// Threads: RenderBlock runs on the host's audio thread and allocates
// nothing (it logs only for events out of order or beyond the list); the
// chunk hooks run on the host's save/restore thread; the window hooks on
// its user-interface thread. Nothing locks: all reach one engine wrapper.
#include <cstdint>

#include "EngineProtocol.h"
#include "TemplateCustomUI.h"
#include "platform/rtas/CProcess.h"
#include "platform/rtas/CProcessGroup.h"

constexpr RTASCode kEngineChunkID = 0x564E5445;  // 'VNTE'

class CTemplateNoUIGroup : public CEffectGroupMIDI {
public:
    CTemplateNoUIGroup();
    int32_t InitializeGroup() override;
    void RegisterEffectTypes() override;
};

class CTemplateNoUIProcess : public ITemplateProcess, public virtual CEffectProcessMIDI {
public:
    CTemplateNoUIProcess();
    ~CTemplateNoUIProcess() override;

    int32_t SetControl(int32_t index, int32_t value) override;
    int32_t GetControl(int32_t index, int32_t* value) override;
    int32_t GetControlQuery(int32_t index, int32_t* answer) override;
    void SetCustomUI(ITemplateCustomUI* customUI) override { _customUI = customUI; }
    int32_t BeginControlEdit(int32_t index) override;
    int32_t EndControlEdit(int32_t index) override;
    int32_t RunIdle(int32_t value) override;
    uint32_t GetReserved() override { return _reserved; }
    int16_t UseResourceFile() override;
    int32_t RestoreResourceFile(int16_t file) override;
    BlackBoxEngine* GetBlackBoxEngine() override { return _blackBoxEngine; }

    void AttachPort(GrafPtr port) override;
    void QueryViewRect(Rect* rect) override;
    uint32_t IdleStep(uint32_t value) override;
    int32_t QueryReserved() override { return 0; }
    int32_t UpdateControlView(int32_t index) override;
    CView* MakeCustomView() override;
    int32_t HighlightControl(int32_t kind, int16_t a, int16_t b) override;
    int32_t ControlAtPoint(uint32_t point, int32_t* index) override;
    int32_t GetChunkSize(RTASCode id, uint32_t* size) override;
    int32_t GetChunk(RTASCode id, RTASChunkHeader* record) override;
    int32_t SetChunk(RTASCode id, const RTASChunkHeader* record) override;
    void EffectInit() override {}
    uint32_t UpdateTick() override;
    virtual void ReservedHook() = 0;

protected:
    void makeCustomUI();

    uint32_t _tick = 0;
    GrafPtr _port = nullptr;
    ITemplateCustomUI* _customUI = nullptr;  // owned
    struct {
        int16_t top, left, bottom, right;
    } _viewRect{0, 0, 0, 0};
    CTemplateNoUIView* _customView = nullptr;  // in the library's view tree
    uint32_t _reserved = 0;
    int32_t _portOffsetLeft = 0;
    int32_t _portOffsetTop = 0;
    BlackBoxEngine* _blackBoxEngine = nullptr;  // owned
};

class CTemplateNoUIProcessRTAS : public CTemplateNoUIProcess,
                                 public CEffectProcessRTAS,
                                 public PSM_IScheduleNotifySink {
public:
    explicit CTemplateNoUIProcessRTAS(uint32_t isMulti);
    ~CTemplateNoUIProcessRTAS() override;

    void EffectInit() override;
    void ReservedHook() override {}
    void RenderBlock(float** inputs, float** outputs, int32_t frames) override;
    int32_t ScheduleNotify(const RTASScheduleRecord* record) override;

private:
    int numOutputs() const;

    CTempoQuery* _tempoQuery = nullptr;                 // owned
    CEffectMIDIRTASBufferedNode* _midiNode = nullptr;  // owned
    EngineEventBlock _events{};                         // cleared once: time stamps stay 0
    uint32_t _isMulti;
};

CEffectProcess* NewStereoProcess();
CEffectProcess* NewMultiProcess();
