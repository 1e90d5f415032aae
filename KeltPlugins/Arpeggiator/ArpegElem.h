#pragma once
// One key (or one octave copy of a key) of the arpeggiator, and one event it
// produces. A pool slot whose note is 128 is free.
#include <cstdint>

namespace vantor {

class ArpegElem {
public:
    static constexpr int32_t kFreeNote = 128;
    static constexpr int32_t kNoteOn = 0x90;
    static constexpr int32_t kNoteOff = 0x80;
    // The top byte of an id is the octave copy: 0 the key, 1 and 2 its copies.
    static constexpr uint32_t kOctaveUnit = 0x1000000;

    ArpegElem() { reset(); }
    ArpegElem(int32_t n, float v, uint32_t i) : velocity(v), status(kNoteOn), id(i), bufTick(0), removeMe(0) {
        setNote(n);
    }

    void reset() {
        note = kFreeNote;
        velocity = 1.0f;
        status = kNoteOn;
        id = 0;
        bufTick = 0;
        removeMe = 0;
    }
    bool isFree() const { return note == kFreeNote; }

    int32_t getNote() const { return note; }
    // Values above 127 wrap down by octaves of 128 into 0..127.
    void setNote(int32_t n) {
        while (n > 127) n -= 128;
        note = n;
    }
    float getVelocity() const { return velocity; }
    void setVelocity(float v) { velocity = v; }
    int32_t getStatus() const { return status; }
    void setStatus(int32_t s) { status = s; }
    uint32_t getId() const { return id; }
    void setId(uint32_t i) { id = i; }
    uint32_t getOctave() const { return id >> 24; }
    void setOctave(uint32_t k) { id += k << 24; }
    uint32_t getBufTick() const { return bufTick; }
    void setBufTick(uint32_t t) { bufTick = t; }
    bool getRemoveMe() const { return removeMe != 0; }
    void setRemoveMe(bool r) { removeMe = r ? 1 : 0; }

private:
    friend class Arpeggiator;
    int32_t note;
    float velocity;
    int32_t status;
    uint32_t id;
    uint32_t bufTick;
    uint8_t removeMe;
};

static_assert(sizeof(ArpegElem) == 24);

// Ascending: by octave copy first, then by note.
inline bool CompareArpegElemByNote(const ArpegElem* a, const ArpegElem* b) {
    if (a->getOctave() != b->getOctave()) return a->getOctave() < b->getOctave();
    return a->getNote() < b->getNote();
}
// Arrival order (which also puts every key before its copies).
inline bool CompareArpegElemById(const ArpegElem* a, const ArpegElem* b) { return a->getId() < b->getId(); }

}  // namespace vantor
