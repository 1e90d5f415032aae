// The held-note list, the walk and the clock of the arpeggiator.
// Processing thread only; nothing here allocates after construction.
#include "Arpeggiator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "NumericGuards.h"

namespace vantor {

namespace {
constexpr double kChordWindowFactor = 0.5 * 0.0625;  // a chord is collected for 1/32 s
constexpr float kFixedVelocity = 0.8f;
constexpr double kRandomDivisor = 2147483647.0;

bool ascendingMode(int32_t m) { return m == ARP_MODE_UP || m == ARP_MODE_UP_DOWN || m == ARP_MODE_UP_DOWN_REPEAT; }
bool descendingMode(int32_t m) {
    return m == ARP_MODE_DOWN || m == ARP_MODE_DOWN_UP || m == ARP_MODE_DOWN_UP_REPEAT;
}
}  // namespace

int Arpeggiator::defaultRandom() { return std::rand(); }

Arpeggiator::Arpeggiator() {
    for (auto& e : elemPool) e.reset();
    // Reserving one place per pool slot keeps later inserts from reallocating, because the list
    // holds pointers to distinct pool slots and cannot outgrow the pool.
    elems.reserve(kPoolSize);
    heldElem.reset();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

// --- configuration ---

void Arpeggiator::sortForMode() {
    // Sorting moves the elements but leaves walkIndex as a plain position, so the next step may
    // fall on a different key. The sounding note is still released correctly, because its note-off
    // is looked up through lastId and not by position.
    if (ascendingMode(mode))
        std::sort(elems.begin(), elems.end(), CompareArpegElemByNote);
    else if (descendingMode(mode))
        std::sort(elems.begin(), elems.end(),
                  [](const ArpegElem* a, const ArpegElem* b) { return CompareArpegElemByNote(b, a); });
    else
        std::sort(elems.begin(), elems.end(), CompareArpegElemById);
}

// The two random modes keep whatever order the list has, since their walk draws a position and
// does not depend on the sort.
void Arpeggiator::setMode(int32_t m) {
    mode = m;
    if (m < ARP_MODE_RANDOM_NO_REPEAT) sortForMode();
}

// At 44100 Hz the window is 44100 / 32 = 1378.125 samples, which setElapsedSamples counts down.
void Arpeggiator::restartChordWindow() { chordWait = sampleRate * kChordWindowFactor; }

void Arpeggiator::setPlayMode(int32_t m) {
    playMode = m;
    // Once and latch play gather keys for a window before a pass starts; in held play the clock
    // steps as soon as a key is in the list.
    waitingForChord = (m == ARP_PLAY_ONCE || m == ARP_PLAY_LATCH);
    playingOnce = false;
    allNoteOff();
    restartChordWindow();
}

void Arpeggiator::resetSampleTrigger() { restartChordWindow(); }

void Arpeggiator::setVelocityMode(int32_t m) {
    if (m == VELOCITY_FIRST_NOTE)
        fixedVelocity = elems.empty() ? 0.0f : elems.front()->velocity;
    else if (m == VELOCITY_FIXED)
        fixedVelocity = kFixedVelocity;
    else
        fixedVelocity = 0.0f;
    // A fixedVelocity of zero means no override: the clock then sends the velocity stored with the
    // key.
    velocityMode = m;
}

void Arpeggiator::setTempo(double bpm) {
    // NaN compares false with both limits and would pass through std::clamp, so it is turned away
    // first. The other setters do the same.
    if (std::isnan(bpm)) return;
    bpm = std::clamp(bpm, kMinTempo, kMaxTempo);
    // Going from 120 to 60 BPM turns 1000 remaining samples into 1000 * 120 / 60 = 2000. The old
    // tempo is needed for this, so it is overwritten last.
    if (samplesToNext >= 0.0001 && !elems.empty() && !(tempoMode && syncToHost)) {
        // A step in progress keeps its musical length.
        samplesToNext *= tempo / bpm;
        // The rest after the current note was computed when its note-on was sent, so it has to be
        // scaled as well.
        restSamples *= tempo / bpm;
    }
    tempo = bpm;
}

void Arpeggiator::setEventRatioPPQ(double q) {
    if (std::isnan(q)) return;
    eventRatioPPQ = std::clamp(q, kMinStep, kMaxStep);
}

void Arpeggiator::setGateLengthRatio(double g) {
    if (std::isnan(g)) return;
    g = std::clamp(g, 0.0, 1.0);
    // While keys are held, the new gate waits until calcNextSampleOffset finishes a step, so note
    // length and rest of one step come from the same gate. With no keys held it applies at once.
    pendingGateLengthRatio = g;
    if (elems.empty()) gateLengthRatio = g;
}

void Arpeggiator::setSwing(double s) {
    if (std::isnan(s)) return;
    s = std::clamp(s, 0.0, 1.0);
    if (swing == 0.0 && s > 0.0) swingLong = true;
    swing = s;
}

void Arpeggiator::setOctaveRange(int32_t n) {
    n = std::clamp(n, 0, 2);
    // Only the difference is applied, so existing keys and copies stay in place. Going from 1 to 2
    // adds copy 2, and going from 2 to 0 removes copies 2 and 1.
    const int32_t d = n - octaveRange;
    if (d == 1) {
        addOctaveRange(octaveRange == 1 ? 2 : 1);
    } else if (d == 2) {
        addOctaveRange(1);
        addOctaveRange(2);
    } else if (d == -1) {
        removeOctaveRange(octaveRange == 1 ? 1 : 2);
    } else if (d == -2) {
        removeOctaveRange(2);
        removeOctaveRange(1);
    }
    octaveRange = n;
}

// A copy's id is the key's id plus its octave in the top byte, so key 5 has copies 0x1000005 and
// 0x2000005. An id that is not in the list is ignored by removeElemById.
void Arpeggiator::removeWithCopies(uint32_t id) {
    removeElemById(id);
    if (octaveRange != 0) removeElemById(id + ArpegElem::kOctaveUnit);
    if (octaveRange == 2) removeElemById(id + 2 * ArpegElem::kOctaveUnit);
}

void Arpeggiator::setBounds(int32_t low, int32_t high) {
    // Ids are collected first because removal erases from the list being scanned. A copy can be
    // collected without its key: with the top lowered to 70, key 60 stays while its copies 72 and
    // 84 go.
    uint32_t ids[kPoolSize];
    if (low > lowBound) {
        size_t n = 0;
        for (const ArpegElem* e : elems)
            if (e->note < low) ids[n++] = e->id;
        for (size_t i = 0; i < n; ++i) removeWithCopies(ids[i]);
    }
    if (high < highBound) {
        size_t n = 0;
        for (const ArpegElem* e : elems)
            if (e->note > high) ids[n++] = e->id;
        for (size_t i = 0; i < n; ++i) removeWithCopies(ids[i]);
    }
    lowBound = low;
    highBound = high;
}

void Arpeggiator::setActive(bool on) {
    if (on) {
        bypass = false;
        return;
    }
    // Notes are released here because the clock returns early once bypass is set and would send no
    // further note-offs.
    if (!bypass) allNoteOff();
    bypass = true;
}

void Arpeggiator::setBypass(bool b) {
    if (b && !bypass) allNoteOff();
    bypass = b;
}

// --- the held list ---

ArpegElem* Arpeggiator::getNextFreeElem() {
    // The search starts after the slot handed out last and wraps around, so slot 511 is followed
    // by slot 0. The slot is not marked as taken; it counts as free until the caller gives it a
    // note. Returns null when the pool is full.
    for (uint32_t probe = 0; probe < kPoolSize; ++probe) {
        const uint32_t i = (nextFree + probe) % kPoolSize;
        if (elemPool[i].isFree()) {
            nextFree = (i + 1) % kPoolSize;
            return &elemPool[i];
        }
    }
    return nullptr;
}

// Elements waiting for their final note-off are skipped, so a key pressed again in that time gets
// a new element. The id limit leaves out octave copies.
ArpegElem* Arpeggiator::findRootElemByNote(int32_t note) {
    for (ArpegElem* e : elems)
        if (e->note == note && !e->removeMe && e->id < ArpegElem::kOctaveUnit) return e;
    return nullptr;
}

int Arpeggiator::findIndexById(uint32_t id) const {
    for (size_t i = 0; i < elems.size(); ++i)
        if (elems[i]->id == id) return static_cast<int>(i);
    return -1;
}

void Arpeggiator::addElemById(ArpegElem* e) {
    size_t i = 0;
    while (i < elems.size() && !(elems[i]->id > e->id)) ++i;
    if (i < elems.size()) {
        elems.insert(elems.begin() + static_cast<std::ptrdiff_t>(i), e);
        // An insert before the walk position shifts it by one, so the same key still comes next:
        // position 2 becomes 3 after an insert at 1. An insert exactly at the position makes the
        // new key the next one.
        if (walkIndex > static_cast<int32_t>(i)) ++walkIndex;
    } else {
        elems.push_back(e);
        // A single key has already brought the walk back to 0. Moving to 1 plays the new key next
        // instead of the first one again.
        if (elems.size() == 2 && singlePlayed) walkIndex = 1;
    }
}

void Arpeggiator::addElemByNote(ArpegElem* e, bool ascending) {
    const uint32_t oct = e->getOctave();
    size_t i = 0;
    for (; i < elems.size(); ++i) {
        const ArpegElem* x = elems[i];
        const uint32_t xo = x->getOctave();
        // The strict comparisons place a new element after those with the same octave and note,
        // which keeps the order that sortForMode builds.
        if (ascending ? (xo > oct || (xo == oct && x->note > e->note))
                      : (xo < oct || (xo == oct && x->note < e->note)))
            break;
    }
    if (i < elems.size()) {
        elems.insert(elems.begin() + static_cast<std::ptrdiff_t>(i), e);
        if (walkIndex > static_cast<int32_t>(i)) ++walkIndex;
    } else {
        elems.push_back(e);
        if (elems.size() == 2 && singlePlayed && playMode == ARP_PLAY_HELD && (oneNoteRepeat || walkIndex >= 1))
            walkIndex = 1;
    }
}

void Arpeggiator::insertForMode(ArpegElem* e) {
    if (ascendingMode(mode))
        addElemByNote(e, true);
    else if (descendingMode(mode))
        addElemByNote(e, false);
    else
        addElemById(e);
}

void Arpeggiator::addElem(int32_t note, float velocity) {
    if (bypass || !inBounds(note)) return;
    // A key pressed during a running pass ends that pass and begins a new chord. The branch below
    // covers latch play after a pass has finished, where allNoteOff releases the note left
    // sounding.
    if (playingOnce) {
        allNoteOff();
        playingOnce = false;
        waitingForChord = true;
        restartChordWindow();
    } else if (playMode == ARP_PLAY_LATCH && elems.empty() && latchArmed) {
        allNoteOff();
        playingOnce = false;
        waitingForChord = true;
        restartChordWindow();
    }
    // The first key of a chord arms the latch; removeElem disarms it when the key of the last
    // element is let go.
    if (playMode == ARP_PLAY_LATCH && elems.empty()) latchArmed = true;
    if (findRootElemByNote(note)) return;
    // Ids stay below 2^24 so that the top byte is free for the octave copy. Counting starts again
    // at 0 when the list becomes empty.
    if (idCounter >= kIdLimit) return;
    ArpegElem* e = getNextFreeElem();
    if (!e) return;
    if (idCounter == kNoId) idCounter = kNoId + 1;  // 1024 marks "no note sounding"
    const uint32_t id = idCounter++;
    *e = ArpegElem(note, velocity, id);
    e->status = ArpegElem::kNoteOff;

    if (elems.empty()) {
        walkIndex = 0;
        // stepState 0 is idle and 2 means a note-on was the last event sent. 1 means the rest is
        // running, a first note-on is due, or the sounding key was released and its note-off is
        // due.
        stepState = 1;
        swingLong = true;
        if (velocityMode == VELOCITY_FIRST_NOTE) fixedVelocity = velocity;
    }
    insertForMode(e);

    // The two copy slots are taken one after the other; the first is marked
    // as taken before the second is searched.
    ArpegElem* c1 = getNextFreeElem();
    if (c1) c1->note = 0;
    ArpegElem* c2 = getNextFreeElem();
    if (octaveRange == 0) {
        if (c1) c1->reset();
    } else {
        if (c1) {
            *c1 = *e;
            // A copy that would pass the upper bound keeps the pitch it was made from. With the
            // bound at 127, key 110 gets copies 122 and 122, since 134 is too high.
            c1->setNote(e->note + 12 <= highBound ? e->note + 12 : e->note);
            c1->id = id + ArpegElem::kOctaveUnit;
            c1->status = ArpegElem::kNoteOff;
            insertForMode(c1);
        }
        if (c2 && c1 && octaveRange == 2) {
            *c2 = *c1;
            c2->setNote(c1->note + 12 <= highBound ? c1->note + 12 : c1->note);
            c2->id = id + 2 * ArpegElem::kOctaveUnit;
            c2->status = ArpegElem::kNoteOff;
            insertForMode(c2);
            // Dropping the pointer keeps the reset below from freeing a slot that is now in the
            // list.
            c2 = nullptr;
        }
    }
    if (c2) c2->reset();

    if (waitingForChord) restartChordWindow();  // each key of a chord extends the window
}

void Arpeggiator::fillElemVecByOctaveRange(std::vector<ArpegElem*>& out, uint32_t k) {
    for (ArpegElem* e : elems)
        if (e->getOctave() == k) out.push_back(e);
}

void Arpeggiator::addOctaveRange(uint32_t k) {
    ArpegElem* keys[kPoolSize];
    size_t n = 0;
    // The keys are gathered before any copy is inserted, because insertForMode changes the list.
    // If the pool runs out, the remaining keys get no copy.
    for (ArpegElem* e : elems)
        if (e->getOctave() == 0) keys[n++] = e;
    for (size_t i = 0; i < n; ++i) {
        ArpegElem* c = getNextFreeElem();
        if (!c) return;
        *c = *keys[i];
        // A copy above the upper bound comes down octave by octave: key 110 with k = 2 gives 134,
        // then 122 for a bound of 127.
        int32_t note = keys[i]->note + 12 * static_cast<int32_t>(k);
        while (note > highBound) note -= 12;
        c->setNote(note);
        c->id = keys[i]->id + (k << 24);
        c->status = ArpegElem::kNoteOff;
        insertForMode(c);
    }
}

void Arpeggiator::removeOctaveRange(uint32_t k) {
    uint32_t ids[kPoolSize];
    size_t n = 0;
    for (const ArpegElem* e : elems)
        if (e->getOctave() == k) ids[n++] = e->id;
    for (size_t i = 0; i < n; ++i) removeElemById(ids[i]);
    const int32_t last = static_cast<int32_t>(elems.size()) - 1;
    if (walkIndex > last) walkIndex = last;
}

int32_t Arpeggiator::removeElemById(uint32_t id) {
    const int i = findIndexById(id);
    if (i < 0) return -1;
    ArpegElem* e = elems[static_cast<size_t>(i)];
    const int32_t note = e->note;
    // A sounding element is only marked, so that pushNextElem can still find it by lastId, send
    // its note-off and then erase it. Returns the note, or -1 for an unknown id.
    if (stepState == 2 && id == lastId) {
        // Sounding: its note-off is still to come; it leaves the list then.
        stepState = 1;
        e->removeMe = 1;
        e->bufTick = stamp(blockPos);
        // A lone key may be sustaining with its countdown halted. Zero makes the note-off due at
        // the next clock call, and the stepState set above ends the sustain.
        if (elems.size() == 1) samplesToNext = 0.0;
    } else {
        if (i == walkIndex && elems.size() == 1) walkIndex = -1;
        // With three keys and the walk at 2, removing element 0 moves the walk to 1, and removing
        // element 2 wraps it to 0. If the walk is at 1 and element 1 goes, the position stays and
        // its follower moves in.
        if (i < walkIndex)
            --walkIndex;
        else if (walkIndex == static_cast<int32_t>(elems.size()) - 1)
            walkIndex = 0;
        e->reset();
        elems.erase(elems.begin() + i);
        if (elems.empty()) singlePlayed = false;
    }
    // Only the released, still sounding note is left, so its note-off is brought forward and no
    // rest follows it.
    if (elems.size() == 1 && elems.front()->removeMe) {
        samplesToNext = 0.0;
        restSamples = 0.0;
    }
    if (elems.empty()) {
        idCounter = 0;
        stepState = 0;
        lastId = kNoId;
        samplesToNext = 0.0;
        singlePlayed = false;
    }
    return note;
}

// Used by the clock after it has copied the element for the note-off, so a sounding element is
// dropped at once. samplesToNext is left alone because the caller still needs it to stamp that
// note-off.
void Arpeggiator::eraseElemById(uint32_t id) {
    const int i = findIndexById(id);
    if (i < 0) return;
    elems[static_cast<size_t>(i)]->reset();
    elems.erase(elems.begin() + i);
    if (i == walkIndex && elems.empty())
        walkIndex = -1;
    else if (i < walkIndex)
        --walkIndex;
    if (elems.empty()) {
        idCounter = 0;
        stepState = 0;
        lastId = kNoId;
        singlePlayed = false;
    }
}

int32_t Arpeggiator::removeElemByNote(int32_t note) {
    for (size_t i = 0; i < elems.size(); ++i) {
        ArpegElem* e = elems[i];
        if (e->note != note) continue;
        const uint32_t id = e->id;
        if (e->status == ArpegElem::kNoteOn) queue(*e);
        const int idx = static_cast<int>(i);
        if (idx == walkIndex && elems.size() == 1) walkIndex = -1;
        if (idx < walkIndex)
            --walkIndex;
        else if (walkIndex == static_cast<int32_t>(elems.size()) - 1)
            walkIndex = 0;
        e->reset();
        elems.erase(elems.begin() + idx);
        if (elems.empty()) singlePlayed = false;
        return static_cast<int32_t>(id);
    }
    return -1;
}

bool Arpeggiator::isLastElem(int32_t note) {
    // This test also stores the last list element in heldElem; with an empty list it uses the
    // element stored earlier. Taking off 12 per octave leads from a copy to its key, so copy 2 at
    // note 84 matches key 60.
    if (!elems.empty()) heldElem = *elems.back();
    return heldElem.note - 12 * static_cast<int32_t>(heldElem.getOctave()) == note;
}

bool Arpeggiator::removeElem(int32_t note, uint32_t offset) {
    if (bypass) return false;
    // A pass in once mode runs to its end by itself, so the release is taken and has no effect.
    if (playMode == ARP_PLAY_ONCE) return true;
    if (playMode == ARP_PLAY_LATCH) {
        if (!latchArmed || !isLastElem(note)) return true;
        latchArmed = false;
        // While a pass is still running, disarming the latch is enough: pushAndEraseNextElem then
        // sends the last note-off itself. Between passes the latched note is released here, at the
        // frame of the key event.
        if (!waitingForChord) return true;
        if (heldElem.isFree()) return false;
        ArpegElem ev = heldElem;
        ev.status = ArpegElem::kNoteOff;
        ev.bufTick = stamp(offset);
        queue(ev);
        heldElem.reset();
        return true;
    }
    ArpegElem* e = findRootElemByNote(note);
    if (!e) return false;
    removeWithCopies(e->id);
    return true;
}

void Arpeggiator::allNoteOff() {
    while (!elems.empty()) {
        ArpegElem* e = elems.back();
        // Each list element gets a note-off, whether it is sounding or not.
        queueNoteOff(*e, blockPos);
        e->reset();
        elems.pop_back();
    }
    // After a latch pass the list is empty but its last note still sounds, so that note is
    // released from the copy in heldElem.
    if (playMode == ARP_PLAY_LATCH && latchArmed && !heldElem.isFree()) {
        queueNoteOff(heldElem, blockPos);
        heldElem.reset();
    }
    lastId = kNoId;
    walkIndex = -1;
    idCounter = 0;
    passNoteOns = 0;
    stepState = 0;
    swingLong = true;
    if (mode == ARP_MODE_UP_DOWN || mode == ARP_MODE_UP_DOWN_REPEAT) walkUp = true;
    if (mode == ARP_MODE_DOWN_UP || mode == ARP_MODE_DOWN_UP_REPEAT) walkUp = false;
}

// --- the walk ---

bool Arpeggiator::getNextElemInternal(ArpegElem& out) {
    const int32_t n = static_cast<int32_t>(elems.size());
    // Removals can leave the position past the end, so it is pulled back to the last element; an
    // empty list gives -1 and no note.
    if (walkIndex >= n) walkIndex = n - 1;
    if (walkIndex < 0) return false;
    out = *elems[static_cast<size_t>(walkIndex)];
    // The id is remembered so that the matching note-off finds this element even if the list is
    // reordered or grows in between.
    lastId = out.id;
    const int32_t i = walkIndex;
    switch (mode) {
        case ARP_MODE_UP_DOWN:
        case ARP_MODE_DOWN_UP:
            // walkUp refers to list positions, not pitch: the down modes sort the highest note
            // first. Three elements are visited as 0, 1, 2, 1, 0, 1, without doubling the ends.
            if (walkUp) {
                walkIndex = i + 1;
                if (walkIndex >= n) {
                    walkIndex = std::max(0, i - 1);
                    walkUp = false;
                }
            } else {
                walkIndex = i - 1;
                if (walkIndex < 0) {
                    walkIndex = std::min(n - 1, i + 1);
                    walkUp = true;
                }
            }
            break;
        case ARP_MODE_UP_DOWN_REPEAT:
        case ARP_MODE_DOWN_UP_REPEAT:
            // Here the ends are played twice: three elements give 0, 1, 2, 2, 1, 0, 0.
            if (walkUp) {
                walkIndex = i + 1;
                if (walkIndex >= n) {
                    walkIndex = i;
                    walkUp = false;
                }
            } else {
                walkIndex = i - 1;
                if (walkIndex < 0) {
                    walkIndex = i;
                    walkUp = true;
                }
            }
            break;
        case ARP_MODE_RANDOM_NO_REPEAT:
        case ARP_MODE_RANDOM: {
            // With 4 elements, a random value of 1200000000 gives 2.23, so position 2. If 2 was
            // just played, the no-repeat mode takes 1. The clamp covers the largest random value,
            // which gives n, and a lone element, where avoiding 0 gives 1.
            int32_t r = raro::truncToInt32(n * static_cast<double>(random()) / kRandomDivisor);
            if (mode == ARP_MODE_RANDOM_NO_REPEAT && r == i) r = (r == 0) ? 1 : r - 1;
            walkIndex = std::clamp(r, 0, n - 1);
            break;
        }
        default:  // up, down, as played and unknown values
            walkIndex = (i + 1 >= n) ? 0 : i + 1;
            break;
    }
    if (n == 1) singlePlayed = true;
    return true;
}

// --- events ---

uint32_t Arpeggiator::stamp(double at) const {
    uint64_t t = raro::truncToUInt64(at);
    // A time at or past the end of the block is moved to its last frame: 300 in a block of 256
    // becomes 255. Until the first clock call sets blockLength there is no such limit.
    if (blockLength > 0 && t >= blockLength) t = blockLength - 1;
    return t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
}

void Arpeggiator::queue(const ArpegElem& e) { eventQueue.push(e); }

void Arpeggiator::queueNoteOff(const ArpegElem& e, double at) {
    ArpegElem ev = e;
    ev.status = ArpegElem::kNoteOff;
    ev.bufTick = stamp(at);
    queue(ev);
}

// Returns false and leaves the outputs untouched when nothing is queued. A note-off reports the
// value 0 whatever velocity it carries.
bool Arpeggiator::getNextEvent(int& status, int& note, float& value, unsigned& offset) {
    if (eventQueue.empty()) return false;
    const ArpegElem& e = eventQueue.front();
    status = e.status;
    note = e.note;
    value = e.status == ArpegElem::kNoteOn ? e.velocity : 0.0f;
    offset = e.bufTick;
    eventQueue.pop();
    return true;
}

// --- the clock ---

void Arpeggiator::pushNextElem() {
    if (stepState == 0) return;
    ArpegElem ev;
    bool made = false;
    // Note-ons and note-offs alternate through lastId: kNoId asks the walk for a new note, while
    // another value names the note to release.
    if (lastId == kNoId) {
        stepState = 2;
        if (getNextElemInternal(ev)) {
            ev.status = ArpegElem::kNoteOn;
            made = true;
        }
    } else {
        const int i = findIndexById(lastId);
        if (i >= 0 && !elems[static_cast<size_t>(i)]->isFree()) {
            ArpegElem* e = elems[static_cast<size_t>(i)];
            ev = *e;
            ev.status = ArpegElem::kNoteOff;
            made = true;
            // The event was copied before this erase, which resets the pool slot.
            if (e->removeMe) eraseElemById(e->id);
        }
        stepState = 1;
        lastId = kNoId;
    }
    if (made) {
        // samplesToNext still holds the distance from blockPos to this event, so it must not be
        // changed before the stamp is made.
        ev.bufTick = stamp(blockPos + samplesToNext);
        if (fixedVelocity != 0.0f) ev.velocity = fixedVelocity;
        queue(ev);
    }
}

// The counterpart of pushNextElem for once and latch play. Elements leave the list with their
// note-off, so the pass ends when the list is empty.
void Arpeggiator::pushAndEraseNextElem() {
    ArpegElem ev;
    bool made = false;
    bool noteOn = false;
    if (lastId == kNoId) {
        stepState = 2;
        if (getNextElemInternal(ev)) {
            ev.status = ArpegElem::kNoteOn;
            made = noteOn = true;
        }
    } else {
        const int i = findIndexById(lastId);
        if (i >= 0 && !elems[static_cast<size_t>(i)]->isFree()) {
            ArpegElem* e = elems[static_cast<size_t>(i)];
            ev = *e;
            ev.status = ArpegElem::kNoteOff;
            made = true;
            stepState = 1;
            const int32_t n = static_cast<int32_t>(elems.size());
            // The up-down walks need their elements for the way back, so erasing waits until the
            // far end is reached. Three elements play 0, 1, 2, 1, 0; the first two note-offs keep
            // their element, and the third and later ones erase it. The repeat modes wait one note
            // longer and play 0, 1, 2, 2, 1, 0.
            bool keep = false;
            if (mode == ARP_MODE_UP_DOWN || mode == ARP_MODE_DOWN_UP)
                keep = passNoteOns < n;
            else if (mode == ARP_MODE_UP_DOWN_REPEAT || mode == ARP_MODE_DOWN_UP_REPEAT)
                keep = passNoteOns <= n;
            if (!keep) {
                // The element is saved before its slot is reset, so that a later key release or
                // allNoteOff can still end the latched note.
                if (playMode == ARP_PLAY_LATCH && n == 1) heldElem = *e;
                eraseElemById(e->id);
            }
            lastId = kNoId;
        }
    }
    if (made) {
        ev.bufTick = stamp(blockPos + samplesToNext);
        if (fixedVelocity != 0.0f) ev.velocity = fixedVelocity;
        // In latch mode the last note of a pass keeps sounding.
        if (!(playMode == ARP_PLAY_LATCH && elems.empty() && latchArmed)) queue(ev);
        if (noteOn) ++passNoteOns;  // counts even when the queue dropped it
    }
    if (elems.empty()) {
        waitingForChord = true;
        playingOnce = false;
        passNoteOns = 0;
    }
}

double Arpeggiator::calcNextSampleOffset() {
    const double L = eventRatioPPQ;
    const double G = gateLengthRatio;
    const double S = swing;
    // Samples per quarter note: 60 / 120 * 44100 = 22050. A step of 0.25 with gate ratio 0.1 then
    // sounds for 0.225 quarters, or 4961.25 samples, and rests for 551.25. A larger gate ratio
    // therefore shortens the note.
    const double spq = 60.0 / tempo * sampleRate;
    const size_t n = elems.size();
    double d = (sequenceBased && n > 0) ? L / static_cast<double>(n) : L;
    if (S == 0.0) d = d - d * G;
    double on = d;
    double off = L - d;
    // Swing lengthens one step and shortens the next by the same amount. A step of 0.25 with swing
    // 0.5 alternates between 0.3125 and 0.1875, so a pair still lasts 0.5.
    const double sw = L * 0.5 * S;
    if (S > 0.0) {
        const double x = swingLong ? d + sw : d - sw;
        on = x - x * G;
        off = off + x * G;
    }
    if (stepState == 2) {
        if (sequenceBased) {
            const double nn = n > 0 ? static_cast<double>(n) : 1.0;
            restSamples = (L / nn - d) * spq;
            // With the step shared among the keys, swing can take off more than a key's share:
            // 0.25 / 4 - 0.125 is negative. Zero keeps the clock from running backwards.
            if (on < 0.0) on = 0.0;
        } else {
            restSamples = off * spq;
        }
        return on * spq;
    }
    // After a note-off the wait is the rest stored at the note-on. The step ends here, so the
    // swing side flips and a pending gate length takes effect.
    if (stepState == 1) {
        swingLong = !swingLong;
        gateLengthRatio = pendingGateLengthRatio;
        return restSamples;
    }
    return on * spq;
}

void Arpeggiator::setElapsedSamples(uint32_t n, uint32_t offset, unsigned long blockFrames) {
    if (bypass) return;
    blockLength = blockFrames;
    blockPos = offset;
    const double N = n;

    if (waitingForChord) {
        // When the window runs out with keys held, the pass starts within this same call. With no
        // keys held the window simply begins again.
        if (N > chordWait) {
            if (elems.empty()) {
                singlePlayed = false;
                restartChordWindow();
            } else {
                playingOnce = true;
                waitingForChord = false;
            }
        } else {
            chordWait -= N;
        }
        samplesToNext = 0.0;
    }

    // Further due events are sent while the time left after the last one
    // exceeds the next step; one call makes at most kMaxEventsPerCall rounds,
    // so no setting can keep the audio thread here.
    uint32_t rounds = 0;
    if (playingOnce) {
        if (N > samplesToNext) {
            pushAndEraseNextElem();
            ++rounds;
            double c = calcNextSampleOffset();
            double left = N - samplesToNext;
            while (left > c && !elems.empty() && rounds < kMaxEventsPerCall) {
                ++rounds;
                // blockPos serves as a moving event time here. In the first round samplesToNext
                // still holds the distance to the event just sent, so adding both lands on the
                // next one; it is then zeroed so it is not counted twice.
                blockPos += c + samplesToNext;
                samplesToNext = 0.0;
                pushAndEraseNextElem();
                left -= c;
                c = calcNextSampleOffset();
            }
            blockPos = offset;
            // What remains of the next wait carries over to the next call. With 512 samples, an
            // event at 100 and a wait of 4961.25, 412 are used up and 4549.25 remain.
            samplesToNext = c - left;
        } else {
            samplesToNext -= N;
        }
    } else if (!waitingForChord) {
        if (elems.empty()) {
            samplesToNext = 0.0;
            singlePlayed = false;
            latchArmed = true;
        } else if (sustainingSingle()) {
            // the single note sustains
        } else if (N > samplesToNext || samplesToNext == 0.0) {
            pushNextElem();
            ++rounds;
            // A lone note that does not repeat gets no note-off here. Its length is still stored,
            // so the countdown can go on from it once a second key ends the sustain.
            if (sustainingSingle()) {
                samplesToNext = calcNextSampleOffset();
                swingLong = false;
            } else {
                double c = calcNextSampleOffset();
                double left = N - samplesToNext;
                while (left > c && !elems.empty() && rounds < kMaxEventsPerCall) {
                    ++rounds;
                    // A gate ratio of 1 makes the note length zero. This stops such zero waits
                    // after about two events, an on and an off, per sample.
                    if (rounds > 2 * N && c == 0.0) break;
                    blockPos += c + samplesToNext;
                    samplesToNext = 0.0;
                    pushNextElem();
                    left -= c;
                    c = calcNextSampleOffset();
                }
                blockPos = offset;
                samplesToNext = std::max(0.0, c - left);
            }
        } else {
            samplesToNext -= N;
        }
    }

    // The position is left just after the elapsed samples and wraps into the next block: offset 0
    // plus 256 in a block of 256 gives 0. Note-offs queued by key or setting changes before the
    // next clock call are stamped with it.
    blockPos = static_cast<double>(offset) + N;
    if (blockPos >= static_cast<double>(blockFrames)) blockPos -= static_cast<double>(blockFrames);
}

}  // namespace vantor
