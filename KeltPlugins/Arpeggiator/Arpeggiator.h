#pragma once
// The arpeggiator: keeps the held keys (with up to two octave copies each)
// in an ordered list, walks the list in one of nine orders and schedules
// each step in samples from the tempo, step length, gate, swing and sample
// rate. It knows nothing of the plug-in interface: the plug-in feeds it key
// events and elapsed sample counts and collects the events it queues.
//
// Thread contract: every operation runs on the engine's processing thread
// (inside the plug-in's process call or its parameter handling). Nothing
// allocates after construction: elements come from a fixed pool, the list
// has its capacity reserved, the event queue is a fixed ring.
//
// Settings arrive from host controllers, so every setter accepts any value:
// NaN leaves a setting unchanged, and the step length, gate and swing are
// held in ranges where the clock always moves forward. One clock call queues
// at most kMaxEventsPerCall events and every event's frame lies in the block.
#include <cstdint>
#include <vector>

#include "ArpegElem.h"
#include "FixedSizeQueue.h"

namespace vantor {

enum ARP_MODE : int32_t {
    ARP_MODE_UP = 0,
    ARP_MODE_DOWN = 1,
    ARP_MODE_UP_DOWN = 2,
    ARP_MODE_UP_DOWN_REPEAT = 3,
    ARP_MODE_DOWN_UP = 4,
    ARP_MODE_DOWN_UP_REPEAT = 5,
    ARP_MODE_AS_PLAYED = 6,
    ARP_MODE_RANDOM_NO_REPEAT = 7,
    ARP_MODE_RANDOM = 8,
};

enum ARP_PLAY_MODE_TYPE : int32_t {
    ARP_PLAY_HELD = 0,
    ARP_PLAY_ONCE = 1,
    ARP_PLAY_LATCH = 2,
};

enum : int32_t {
    VELOCITY_AS_PLAYED = 0,
    VELOCITY_FIRST_NOTE = 1,
    VELOCITY_FIXED = 2,
};

class Arpeggiator {
public:
    static constexpr uint32_t kPoolSize = 512;
    static constexpr uint32_t kQueueSize = 1024;
    static constexpr uint32_t kNoId = 1024;             // lastId: no note sounding
    static constexpr uint32_t kIdLimit = 0x1000000;     // keys refused from here on
    static constexpr uint32_t kMaxEventsPerCall = kQueueSize;
    // Step length limits in quarter notes (a 256th note to four bars of 4/4).
    static constexpr double kMinStep = 1.0 / 64.0;
    static constexpr double kMaxStep = 16.0;
    static constexpr double kMinTempo = 10.0;
    static constexpr double kMaxTempo = 500.0;

    // The walk's random source: values 0..2147483647 (rand by default).
    using RandomSource = int (*)();

    Arpeggiator();
    Arpeggiator(const Arpeggiator&) = delete;
    Arpeggiator& operator=(const Arpeggiator&) = delete;

    // --- configuration ---
    void setMode(int32_t m);
    void setPlayMode(int32_t m);
    void setVelocityMode(int32_t m);
    void setTempo(double bpm);
    void setEventRatioPPQ(double q);
    void setGateLengthRatio(double g);
    void setSwing(double s);
    void setSequenceBased(bool b) { sequenceBased = b; }
    void setSyncToHost(bool b) { syncToHost = b; }
    void setOneNoteRepeat(bool b) { oneNoteRepeat = b; }
    void setTempoMode(bool b) { tempoMode = b; }
    void setSampleRate(double r) { sampleRate = r; }
    void setPPQPosSynced(double) {}
    void setOctaveRange(int32_t n);
    void setBounds(int32_t low, int32_t high);
    bool inBounds(int32_t n) const { return lowBound <= n && n <= highBound; }
    void setActive(bool on);
    void setBypass(bool b);
    bool isActive() const { return !bypass; }
    bool getActive() const { return !bypass; }
    void resetSampleTrigger();
    void setRandomSource(RandomSource r) { random = r ? r : defaultRandom; }

    int32_t getMode() const { return mode; }
    int32_t getPlayMode() const { return playMode; }
    int32_t getVelocityMode() const { return velocityMode; }
    double getTempo() const { return tempo; }
    double getEventRatioPPQ() const { return eventRatioPPQ; }
    double getGateLengthRatio() const { return gateLengthRatio; }
    double getSwing() const { return swing; }
    bool getSequenceBased() const { return sequenceBased; }
    bool getSyncToHost() const { return syncToHost; }
    bool getOneNoteRepeat() const { return oneNoteRepeat; }
    int32_t getOctaveRange() const { return octaveRange; }
    int32_t getLowBound() const { return lowBound; }
    int32_t getHighBound() const { return highBound; }

    // --- keys ---
    void addElem(int32_t note, float velocity);
    // True when the arpeggiator took the release (the caller must not pass it on).
    bool removeElem(int32_t note, uint32_t offset);
    void allNoteOff();

    // --- clock and output ---
    // Advances the clock by n samples from frame offset of a block of
    // blockFrames frames, queueing every event that falls due.
    void setElapsedSamples(uint32_t n, uint32_t offset, unsigned long blockFrames);
    uint64_t getNbEvents() const { return eventQueue.size(); }
    bool getNextEvent(int& status, int& note, float& value, unsigned& offset);

    // Read access for tests and diagnostics.
    size_t heldCount() const { return elems.size(); }
    const ArpegElem& heldAt(size_t i) const { return *elems[i]; }

    // Internal operations, public under their own names for tests.
    ArpegElem* findRootElemByNote(int32_t note);
    ArpegElem* getNextFreeElem();
    bool getNextElemInternal(ArpegElem& out);
    int32_t removeElemById(uint32_t id);
    void eraseElemById(uint32_t id);
    int32_t removeElemByNote(int32_t note);
    bool isLastElem(int32_t note);
    double calcNextSampleOffset();

private:
    static int defaultRandom();
    void addElemById(ArpegElem* e);
    void addElemByNote(ArpegElem* e, bool ascending);
    void insertForMode(ArpegElem* e);
    void addOctaveRange(uint32_t k);
    void removeOctaveRange(uint32_t k);
    void fillElemVecByOctaveRange(std::vector<ArpegElem*>& out, uint32_t k);
    void removeWithCopies(uint32_t id);
    int findIndexById(uint32_t id) const;
    void sortForMode();
    void restartChordWindow();
    void queueNoteOff(const ArpegElem& e, double at);
    void queue(const ArpegElem& e);
    uint32_t stamp(double at) const;
    void pushNextElem();
    void pushAndEraseNextElem();
    // The while loops of the clock: sends further due events while the
    // time left exceeds the next step. Returns the time left afterwards.
    double sendDue(double left, double c, uint32_t n, bool once, uint32_t& rounds);
    bool sustainingSingle() const {
        return elems.size() == 1 && !oneNoteRepeat && stepState == 2;
    }

    ArpegElem elemPool[kPoolSize];
    uint32_t nextFree = 0;
    std::vector<ArpegElem*> elems;
    FixedSizeQueue<ArpegElem, kQueueSize> eventQueue;
    int32_t walkIndex = -1;
    uint32_t lastId = kNoId;
    ArpegElem heldElem;
    int32_t mode = ARP_MODE_UP;
    int32_t playMode = ARP_PLAY_HELD;
    int32_t velocityMode = VELOCITY_AS_PLAYED;
    float fixedVelocity = 0.0f;
    bool bypass = true;
    bool oneNoteRepeat = false;
    bool sequenceBased = false;
    bool syncToHost = false;
    bool tempoMode = false;
    uint32_t idCounter = 0;
    bool walkUp = true;
    bool singlePlayed = false;
    bool latchArmed = true;
    double tempo = 120.0;
    double sampleRate = 44100.0;
    double eventRatioPPQ = 0.25;
    double gateLengthRatio = 0.1;
    double pendingGateLengthRatio = 0.1;
    double swing = 0.0;
    bool swingLong = true;
    int32_t octaveRange = 0;
    bool waitingForChord = false;
    bool playingOnce = false;
    int32_t passNoteOns = 0;
    int32_t stepState = 0;
    double blockPos = 0.0;
    double samplesToNext = 0.0;
    double restSamples = 0.0;
    double chordWait = 0.0;
    int32_t lowBound = 0;
    int32_t highBound = 127;
    unsigned long blockLength = 0;  // frames of the block the clock runs in
    RandomSource random = defaultRandom;
};

}  // namespace vantor
