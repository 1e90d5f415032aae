#pragma once
// A plug-in built into the library test itself: its processes record what
// the library hands them, so the test can see it. Types:
//   0 "Probe" ...  a long name (cut by the library), MIDI, a chunk, two controls
//   1 "Thrower"    a creator that throws
//   2 "NoMIDI"     never sets up its MIDI connection
#include <array>
#include <cstdint>
#include <vector>

#include "platform/rtas/CProcess.h"

namespace probe {

constexpr RTASCode kChunk = 0x50524F42;  // 'PROB'
constexpr int kMaxBlocks = 8;
constexpr int kMaxEvents = 4096;

class ProbeView : public CCustomView {
public:
    void DrawView(const Rect* area) override {
        ++draws;
        lastDraw = *area;
    }
    void ClickView(const EventRecord* e) override {
        ++clicks;
        lastClick = e->where;
    }
    int draws = 0;
    int clicks = 0;
    Rect lastDraw{};
    Point lastClick{};
};

class ProbeProcess : public CEffectProcessRTAS, public PSM_IScheduleNotifySink {
public:
    explicit ProbeProcess(bool midi);
    ~ProbeProcess() override;
    void EffectInit() override;
    void RenderBlock(float** inputs, float** outputs, int32_t frames) override;
    int32_t ScheduleNotify(const RTASScheduleRecord* record) override;
    int32_t GetChunkSize(RTASCode id, uint32_t* size) override;
    int32_t GetChunk(RTASCode id, RTASChunkHeader* record) override;
    int32_t SetChunk(RTASCode id, const RTASChunkHeader* record) override;
    CView* MakeCustomView() override;

    // What the blocks saw (fixed storage: rendering must not allocate).
    int blocks = 0;
    std::array<int32_t, kMaxBlocks> eventCounts{};
    std::array<RTASMIDIEvent, kMaxEvents> firstBlockEvents{};
    int32_t tempoStatus = 1;
    double tempo = 0.0;
    float schedule = 0.0f;
    bool throwInRender = false;
    // The chunk's bytes after the header.
    std::vector<unsigned char> state;
    // The descriptions MakeCustomView makes sub-views from.
    std::vector<const char*> descriptions{"!ProbeView[('Main')]"};
    std::vector<CView*> made;

    CEffectMIDIRTASBufferedNode* node() { return node_; }

private:
    bool midi_;
    CEffectMIDIRTASBufferedNode* node_ = nullptr;
    CTempoQuery* tempo_ = nullptr;
};

// The process most recently created by a creator.
ProbeProcess* last();

}  // namespace probe
