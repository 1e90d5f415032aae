#pragma once
// The process classes: one process per plug-in instance.
//
//   CProcess            controls, chunks, nested control edits, resource file
//   CEffectProcess      the type, rate and block sizes, the window hooks and
//                       view tree, auxiliary outputs, idle state
//   CEffectProcessMIDI  the MIDI connection
//   CEffectProcessRTAS  the render hook, called once per block
//
// A plug-in derives from CEffectProcessRTAS (it may also take
// CEffectProcessMIDI as a virtual base of its own classes) and overrides
// the hooks it needs; the base versions are the library's own handling,
// which an override may call.
//
// Threads: RenderBlock runs on the host's audio thread; everything else on
// its set-up and user-interface threads. Nothing here locks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtas/CAOSInfo.h"
#include "platform/rtas/CCustomView.h"
#include "platform/rtas/CEffectType.h"
#include "platform/rtas/CMIDIConnection.h"
#include "platform/rtas/CPluginControl.h"
#include "platform/rtas/CarbonTypes.h"
#include "platform/rtas/RTASPlugInTable.h"

// The library's own chunk: the value of every control.
constexpr RTASCode kControlsChunkID = 0x6374726C;  // 'ctrl'
constexpr const char* kControlsChunkName = "Complete Controls State";

class CProcess {
public:
    CProcess();
    virtual ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Controls, indexed from 1. AddControl takes the control and answers its index.
    int32_t AddControl(CPluginControl* control);
    void DefineMasterBypassControlIndex(int32_t index) { masterBypass_ = index; }
    int32_t GetMasterBypassControlIndex() const { return masterBypass_; }
    int32_t GetNumControls() const { return static_cast<int32_t>(controls_.size()); }
    CPluginControl* GetControl(int32_t index) const;  // null out of range
    // Sets a control for the plug-in; the host hears of it as automation.
    int32_t SetControlValue(int32_t index, int32_t value);
    int32_t GetControlValue(int32_t index, int32_t* value) const;
    // The control's own answer for an index with a control, else the value query.
    int32_t GetControlQuery(int32_t index, int32_t* answer) const;
    // Nested edits of a control: the host hears of the first begin and of the
    // end that closes the last one. An end without a begin answers
    // RTAS_ERR_STATE and changes nothing.
    int32_t BeginControlEdit(int32_t index);
    int32_t EndControlEdit(int32_t index);

    // Chunks: the plug-in registers its own; the library answers for the
    // controls chunk. A record handed to SetChunk has 56 <= size <= its length.
    void AddChunk(RTASCode id, const char* name, int32_t userValue);
    virtual int32_t GetChunkSize(RTASCode id, uint32_t* size);
    virtual int32_t GetChunk(RTASCode id, RTASChunkHeader* record);
    virtual int32_t SetChunk(RTASCode id, const RTASChunkHeader* record);
    struct ChunkEntry {
        RTASCode id;
        std::string name;
        int32_t userValue;
    };
    const std::vector<ChunkEntry>& GetChunks() const { return chunks_; }

    // The bundle's resource file: selecting it opens the resource map and
    // counts a use (answers the previous file, 0); restoring counts one use
    // back, releases the map at 0 and makes the given file current.
    int16_t UseResourceFile();
    int32_t RestoreResourceFile(int16_t file);
    int32_t GetResourceUseCount() const { return resourceUses_; }
    int16_t GetCurrentResourceFile() const { return currentResource_; }
    bool IsResourceMapOpen() const { return resourceMapOpen_; }

    // Library-side set-up by the table.
    void SetHostLink(const RTASHostCallbacks* host, RTASProcessID id) {
        host_ = host;
        id_ = id;
    }
    RTASProcessID GetProcessID() const { return id_; }
    // A host-originated control change (no automation echo).
    int32_t SetControlFromHost(int32_t index, int32_t value);
    // The size GetChunkSize last answered for an id, 0 when none.
    uint32_t LastChunkSize(RTASCode id) const;
    void RememberChunkSize(RTASCode id, uint32_t size);

private:
    void TellHost(int32_t kind, int32_t index, int32_t value) const;

    std::vector<std::unique_ptr<CPluginControl>> controls_;
    int32_t masterBypass_ = 0;
    std::vector<ChunkEntry> chunks_;
    std::vector<std::pair<RTASCode, uint32_t>> chunkSizes_;
    const RTASHostCallbacks* host_ = nullptr;
    RTASProcessID id_ = 0;
    int32_t resourceUses_ = 0;
    int16_t currentResource_ = 0;
    bool resourceMapOpen_ = false;
};

class CEffectProcess : public CProcess {
public:
    CEffectProcess() = default;
    ~CEffectProcess() override;

    // Runs once, after the creator, before the first block.
    virtual void EffectInit() {}

    int32_t GetSampleRate() const { return sampleRate_; }
    // 0 when the host gives none.
    int32_t GetMaximumBlockSize() const { return maxBlockSize_; }
    CEffectType* GetProcessType() const { return type_; }
    int16_t GetProcessAttribute() const { return attribute_; }
    void SetDefaultViewSetting(int16_t setting) { defaultView_ = setting; }
    int16_t GetDefaultViewSetting() const { return defaultView_; }
    int32_t GetEffectProcessState() const { return idleState_; }
    uint32_t GetPendingValue() const { return pendingValue_; }

    // Auxiliary outputs; takes the stem.
    void AddAuxOutputStem(CAOSInfo* stem);
    const std::vector<std::unique_ptr<CAOSInfo>>& GetAuxOutputs() const { return aux_; }

    // Window hooks. The base versions are the library's own handling.
    virtual void AttachPort(GrafPtr port) { port_ = port; }
    virtual void QueryViewRect(Rect* rect);
    virtual CView* MakeCustomView() { return nullptr; }
    virtual uint32_t IdleStep(uint32_t value);
    virtual uint32_t UpdateTick() { return TickCount(); }
    virtual int32_t HighlightControl(int32_t kind, int16_t a, int16_t b);
    virtual int32_t ControlAtPoint(uint32_t point, int32_t* controlIndex);
    virtual int32_t UpdateControlView(int32_t controlIndex);
    virtual int32_t QueryReserved() { return 0; }

    GrafPtr GetPort() const { return port_; }
    int32_t GetIdleCount() const { return idleCount_; }
    int32_t GetHighlightKind() const { return highlightKind_; }

    // Library-side set-up and state, used by the table.
    void SetUp(CEffectType* type, int32_t typeIndex, const RTASProcessSetup& setup);
    void SetAudioSettings(int32_t sampleRate, int32_t maxBlockSize, int32_t hostBlockSize);
    void SetIdleState(int32_t state, uint32_t pending) {
        idleState_ = state;
        pendingValue_ = pending;
    }
    int32_t GetTypeIndex() const { return typeIndex_; }
    int32_t GetHostBlockSizeSetting() const { return hostBlockSize_; }
    void AdoptViewTree(std::unique_ptr<CView> root);
    CView* GetViewTree() const { return viewTree_.get(); }
    Port& PortStorage() { return portStorage_; }
    bool initialized = false;

private:
    CEffectType* type_ = nullptr;
    int32_t typeIndex_ = -1;
    int32_t sampleRate_ = 44100;
    int32_t maxBlockSize_ = 0;
    int32_t hostBlockSize_ = 0;
    int16_t attribute_ = 0;
    int16_t defaultView_ = 0;
    int32_t idleState_ = 0;
    uint32_t pendingValue_ = 0;
    std::vector<std::unique_ptr<CAOSInfo>> aux_;
    GrafPtr port_ = nullptr;
    Port portStorage_{0, {0, 0, 0, 0}};
    std::unique_ptr<CView> viewTree_;
    int32_t idleCount_ = 0;
    int32_t highlightKind_ = 0;
    int16_t highlightA_ = 0;
    int16_t highlightB_ = 0;
};

class CEffectProcessMIDI : public CEffectProcess {
public:
    // 0 once the connection is open.
    int32_t SetupMIDIConnection() { return midi_.Open(); }
    int32_t CloseMIDIConnection() { return midi_.Close(); }
    bool IsMIDIConnectionOpen() const { return midi_.IsOpen(); }
    CMIDIConnection* GetMIDIConnection() { return &midi_; }

private:
    CMIDIConnection midi_;
};

class CEffectProcessRTAS : public virtual CEffectProcessMIDI {
public:
    // Once per block on the audio thread: frames is at most the maximum block
    // size; inputs and outputs hold the process's channel counts.
    virtual void RenderBlock(float** inputs, float** outputs, int32_t frames) = 0;
    // The host's current block size; 0 when the host has not told it.
    int32_t GetHostBlockSize() const { return GetHostBlockSizeSetting(); }
};
