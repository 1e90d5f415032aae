/*
 * Carries MIDI events and the host's tempo to a process. Pushed events go through the connection
 * to its one attached node, which filters and buffers them until EndBlock empties it; CTempoQuery
 * reads the tempo back from the connection. Events are kept only after the node's Setup, and a
 * tempo is given only while the connection is open.
 */
#include "platform/rtas/CMIDIConnection.h"

int32_t CMIDIConnection::Open() {
    open_ = true;
    return RTAS_OK;
}

int32_t CMIDIConnection::Close() {
    if (!open_) return RTAS_ERR_STATE;
    open_ = false;
    return RTAS_OK;
}

int32_t CMIDIConnection::Push(const RTASMIDIEvent* events, int32_t count) {
    if (count < 0 || (count > 0 && !events)) return RTAS_ERR_ARGUMENT;
    for (int32_t i = 0; i < count; ++i) {
        if (node_)
            node_->Take(events[i]);
        else
            ++droppedWithoutNode_;
    }
    return RTAS_OK;
}

void CMIDIConnection::EndBlock() {
    // Only the fill count is reset; the drop count keeps running across blocks.
    if (node_) node_->count_ = 0;
}

uint32_t CMIDIConnection::GetDroppedCount() const {
    return droppedWithoutNode_ + (node_ ? node_->dropped_ : 0);
}

int32_t CMIDIConnection::QueryTempo(double* bpm) const {
    if (!open_) return RTAS_ERR_NO_TEMPO;
    if (tempoStatus_ != 0) return tempoStatus_;
    *bpm = tempo_;
    return RTAS_OK;
}

CEffectMIDIRTASBufferedNode::CEffectMIDIRTASBufferedNode(CMIDIConnection* connection, const char* name)
    : connection_(connection), name_(name ? name : ""), events_(kCapacity) {
    // The first node takes the connection; a later one stays unattached and receives nothing from
    // it.
    if (connection_ && !connection_->node_) connection_->node_ = this;
}

CEffectMIDIRTASBufferedNode::~CEffectMIDIRTASBufferedNode() {
    if (connection_ && connection_->node_ == this) connection_->node_ = nullptr;
}

int32_t CEffectMIDIRTASBufferedNode::Setup(uint32_t channelMask, int32_t flags) {
    (void)flags;
    channelMask_ = channelMask;
    setUp_ = true;
    return RTAS_OK;
}

void CEffectMIDIRTASBufferedNode::Take(const RTASMIDIEvent& event) {
    if (!setUp_) return;
    // The low four bits hold the channel: 0x93 is channel 3 counted from 0, tested with mask value
    // 8.
    const uint8_t status = event.bytes[0];
    // Channel messages count only on the channels asked for.
    if (status >= 0x80 && status < 0xF0 && !(channelMask_ & (1u << (status & 0x0F)))) return;
    if (count_ >= kCapacity) {
        ++dropped_;
        return;
    }
    events_[static_cast<size_t>(count_++)] = event;
}

int32_t CTempoQuery::GetTempo(double* bpm) const {
    if (!bpm) return RTAS_ERR_ARGUMENT;
    if (!connection_) return RTAS_ERR_NO_TEMPO;
    return connection_->QueryTempo(bpm);
}
