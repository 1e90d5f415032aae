#pragma once
// A process's MIDI connection to its host, the buffered input node the
// plug-in reads per block, the host tempo query and the schedule
// notification interface.
//
// Threads: the host pushes a block's MIDI and renders the block on its audio
// thread; the node's buffer is made when the node is made and never grows,
// so nothing here allocates or locks on that thread. Set-up and close run on
// the host's set-up thread while no block is being rendered.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtas/RTASPlugInTable.h"

class CEffectMIDIRTASBufferedNode;

class CMIDIConnection {
public:
    bool IsOpen() const { return open_; }
    int32_t Open();
    int32_t Close();

    // Host side: a block's events, the tempo answer, the end of a block.
    int32_t Push(const RTASMIDIEvent* events, int32_t count);
    void SetHostTempo(int32_t status, double bpm) {
        tempoStatus_ = status;
        tempo_ = bpm;
    }
    void EndBlock();
    uint32_t GetDroppedCount() const;

    int32_t QueryTempo(double* bpm) const;

private:
    friend class CEffectMIDIRTASBufferedNode;
    bool open_ = false;
    CEffectMIDIRTASBufferedNode* node_ = nullptr;
    uint32_t droppedWithoutNode_ = 0;
    int32_t tempoStatus_ = 0;
    double tempo_ = 120.0;
};

// Keeps the events of one block, in arrival order, up to kCapacity; the
// rest of a block is dropped and counted.
class CEffectMIDIRTASBufferedNode {
public:
    static constexpr int32_t kCapacity = 2048;

    CEffectMIDIRTASBufferedNode(CMIDIConnection* connection, const char* name);
    ~CEffectMIDIRTASBufferedNode();
    CEffectMIDIRTASBufferedNode(const CEffectMIDIRTASBufferedNode&) = delete;
    CEffectMIDIRTASBufferedNode& operator=(const CEffectMIDIRTASBufferedNode&) = delete;

    // Starts taking events of the channels in channelMask (bit n: channel
    // n + 1); flags are kept for the host and have no meaning here.
    int32_t Setup(uint32_t channelMask, int32_t flags);

    int32_t GetEventCount() const { return count_; }
    const RTASMIDIEvent* GetEvents() const { return events_.data(); }
    uint32_t GetDroppedCount() const { return dropped_; }
    const std::string& GetName() const { return name_; }

private:
    friend class CMIDIConnection;
    void Take(const RTASMIDIEvent& event);

    CMIDIConnection* connection_;
    std::string name_;
    std::vector<RTASMIDIEvent> events_;
    int32_t count_ = 0;
    uint32_t dropped_ = 0;
    uint32_t channelMask_ = 0;
    bool setUp_ = false;
};

// The host's tempo, asked per block. Fails with RTAS_ERR_NO_TEMPO while the
// connection is not set up, and with the host's status when the host cannot
// answer.
class CTempoQuery {
public:
    explicit CTempoQuery(const CMIDIConnection* connection) : connection_(connection) {}
    int32_t GetTempo(double* bpm) const;

private:
    const CMIDIConnection* connection_;
};

// The library's schedule-change notifications; the record's first field is
// a float. Called on the host's set-up thread.
class PSM_IScheduleNotifySink {
public:
    virtual ~PSM_IScheduleNotifySink() = default;
    virtual int32_t ScheduleNotify(const RTASScheduleRecord* record) = 0;
};
