// DAC offset, DAC PWM, additive and experiment generators: session starts,
// code sources and fills. Code sources and fills run on the engine's audio
// thread: no allocation, no locks.
#include "DACExtras.h"

#include <cmath>
#include <new>

#include "GeneratorFactories.h"
#include "NumericGuards.h"
#include "WorkBound.h"

namespace raro {

using vantor::KELTPluginSDK::RenderingSession;

namespace {

// index limited to 0 .. length - 1 (length > 0).
uint64_t clampIndex(int64_t index, uint64_t length) {
    // The sign is tested before the cast: a negative index cast to unsigned would be huge and land
    // on the last code instead of the first.
    if (index < 0) return 0;
    return static_cast<uint64_t>(index) >= length ? length - 1 : static_cast<uint64_t>(index);
}

}  // namespace

// ---------------------------------------------------------------------------
// DAC offset

int32_t DACOSession::restartIndex(uint64_t length, float input) {
    // Without this return, length - 1 below would wrap to a huge unsigned value.
    if (length == 0) return 0;
    if (!(input > 0.0f)) input = 0.0f;  // NaN counts as 0
    if (input > 1.0f) input = 1.0f;
    // Maps 0..1 onto positions 0 .. length - 1, rounded to the nearest. With length 32 and input
    // 0.5, 31 * 0.5 = 15.5 gives position 16.
    const float scaled = static_cast<float>(length - 1) * input;
    return floorToInt32(static_cast<double>(scaled) + 0.5);
}

// Plays from patternPos to the end of the pattern, then repeats from the restart position. With
// length 8 and restart 5 the loop runs 5, 6, 7, 5, 6, 7. A restart changed by fillBuff takes
// effect at the next wrap, so moving it does not make the position jump in mid-loop.
bool DACOSession::getNext(unsigned char& code, PulseSession* base) {
    DACOSession* session = static_cast<DACOSession*>(base);
    const uint64_t length = session->patternLength[0];
    if (length == 0 || !session->pattern[0]) {
        code = 0;
        return true;
    }
    const uint64_t restart = clampIndex(session->restart, length);
    uint64_t pos = session->patternPos[0];
    if (pos >= length) pos = restart;
    code = session->pattern[0][pos];
    if (++pos >= length) pos = restart;
    session->patternPos[0] = pos;
    return true;
}

void VantorDACOffset::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    VantorPulse::startSession(block, text);
    DACOSession* session = PulseSessionBase::of<DACOSession>(block);
    // Assigned after the base start so that this code source is the one that stands.
    session->codeSource = &DACOSession::getNext;
    const uint64_t length = session->patternLength[0];
    session->restart = DACOSession::restartIndex(length, modInput(block, 1));
    // The voice begins inside the looped part, so the codes before the restart position are
    // skipped unless the input later moves it down.
    session->patternPos[0] = static_cast<uint64_t>(session->restart) < length ? session->restart : 0;
}

bool VantorDACOffset::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    DACOSession* session = static_cast<DACOSession*>(base);
    const uint64_t length = session->patternLength[0];
    // Read again for each fill, so the input can move the loop while the note sounds. With length
    // 32 and input 0.5 the restart is 16 and 16 codes share one period, each lasting twice as long
    // as with the full pattern.
    session->restart = DACOSession::restartIndex(length, modInput(session->rs(), 1));
    // The looped part lasts one note period; an empty pattern is silent.
    return pacedPulseFill(session, buffer, frames, length - static_cast<uint64_t>(session->restart));
}

// ---------------------------------------------------------------------------
// DAC PWM

DACPWMWarp DACPWMSession::warp(float level, float modeInput, float amount) const {
    // Works out the settings of all modes at once, whichever mode is chosen. For length 32 and
    // amount 0.5: increment 15 * 0.5 + 1 = 8.5, loop 16, jump 8, limit 16. With amount 0 they
    // become 1, 32, 0 and 32, which leave the order of the codes as it is.
    const uint64_t length = patternLength[0];
    const int64_t half = static_cast<int64_t>(length / 2);
    const float oneLess = 1.0f - amount;
    DACPWMWarp w;
    // Negative modes turn into huge unsigned ones, which play the pattern as it is.
    w.mode = static_cast<uint32_t>(truncToInt32(modeInput));
    w.offset = floorToInt32(static_cast<double>(levelMask) * level + 0.5);
    w.increment = static_cast<float>(half - 1) * amount + 1.0f;
    w.loop = floorToInt32(static_cast<double>(length) * oneLess + 0.5);
    // The loop length is a divisor in step(), so an amount of 1, which gives 0 here, must not get
    // through; negative results are caught as well.
    if (w.loop < 2) w.loop = 2;
    w.jump = floorToInt32(static_cast<double>(static_cast<float>(half - 1) * amount) + 0.5);
    // Same formula as the loop length but without the minimum of 2: at amount 1 the limit is 0 and
    // the whole pattern is cut.
    w.limit = floorToInt32(static_cast<double>(length) * oneLess + 0.5);
    return w;
}

// Produces one code and moves on by one. patternPos holds the place in the period, while
// accumulator holds the separate, faster read position of the two stretch modes.
unsigned char DACPWMSession::step(const DACPWMWarp& w) {
    const uint64_t length = patternLength[0];
    const unsigned char* bytes = pattern[0];
    if (length == 0 || !bytes) return 0;

    uint64_t p = patternPos[0] < length ? patternPos[0] : 0;
    uint32_t value = 0;
    bool wrapped = false;
    switch (w.mode) {
        case DACPWM_STRETCH_HOLD:
        case DACPWM_STRETCH_WRAP: {
            uint64_t index;
            if (w.mode == DACPWM_STRETCH_HOLD) {
                // Past the end the last code is held until p has counted the whole length. With
                // length 32 and increment 8.5 the positions read are 0, 9, 17, 26, then 31 for the
                // remaining codes.
                index = clampIndex(floorToInt32(accumulator + 0.5), length);
            } else {
                // Just this local copy is reduced; the accumulator keeps growing until the period
                // wraps. With length 32, an accumulator of 34 reads position 2.
                float a = static_cast<float>(accumulator);
                // Reduced below the length: what repeated subtraction gives,
                // without a loop whose count a huge accumulator would set.
                if (a >= static_cast<float>(length)) a = fmodAbove(a, static_cast<float>(length), reduction);
                // Rounding may reach the length itself, which reads the first code.
                index = clampIndex(floorToInt32(static_cast<double>(a) + 0.5), length + 1);
                // The clamp above is given length + 1 so that an index equal to length survives to
                // be wrapped here; a bound of length would have turned it into the last code.
                if (index >= length) index -= length;
            }
            value = digitValue(bytes[index]);
            accumulator += static_cast<double>(w.increment);
            wrapped = ++p >= length;
            break;
        }
        case DACPWM_SHORT_LOOP: {
            // p still counts the full length, so the period is unchanged and the short loop
            // repeats within it. If the loop does not divide the length, the last repeat is cut
            // off: 12 in 32 plays 12, 12 and 8 codes.
            value = digitValue(bytes[p % static_cast<uint64_t>(w.loop)]);
            wrapped = ++p >= length;
            break;
        }
        case DACPWM_SKIP: {
            // From position 0 with jump 8 and length 32 this visits 9, 18, 27 and then 0, so the
            // pattern repeats after 4 codes instead of 32. The sum is signed so that a negative
            // jump can be recognised and restarts the pattern.
            const int64_t next = static_cast<int64_t>(p) + w.jump + 1;
            if (next < 0 || static_cast<uint64_t>(next) >= length) {
                p = 0;
                wrapped = true;
            } else {
                p = static_cast<uint64_t>(next);
            }
            // The code is read at the new position itself.
            value = digitValue(bytes[p]);
            break;
        }
        case DACPWM_CUT: {
            // Compared as unsigned: a negative cut point never cuts.
            const bool cut = p + 1 > static_cast<uint64_t>(w.limit);
            // Cut positions give the middle level, 7 for a mask of 15; the offset is still added
            // to it at the end. With limit 16, positions 0 to 15 play and the rest are cut.
            value = cut ? levelMask / 2u : digitValue(bytes[p]);
            wrapped = ++p >= length;
            break;
        }
        default:
            value = digitValue(bytes[p]);
            wrapped = ++p >= length;
            break;
    }
    // Clearing the accumulator together with the position makes the stretch modes start each
    // period on the first code and keeps rounding errors from building up across periods.
    if (wrapped) {
        p = 0;
        accumulator = 0.0;
    }
    patternPos[0] = p;
    // The offset rotates the levels instead of clipping them. With mask 15, value 12 and offset 8
    // give 20 & 15 = 4, and value 3 with offset -8 gives 11.
    return static_cast<unsigned char>((static_cast<int64_t>(value) + w.offset) & levelMask);
}

// Reads the three inputs for each code it is asked for, unlike fillBuff below, which passes its
// own source with settings worked out once.
bool DACPWMSession::getNext(unsigned char& code, PulseSession* base) {
    DACPWMSession* session = static_cast<DACPWMSession*>(base);
    const RenderingSession* block = session->rs();
    code = session->step(modInput(block, 0), modInput(block, 1), modInput(block, 2));
    return true;
}

void VantorDACPWM::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    VantorPulse::startSession(block, text);
    DACPWMSession* session = PulseSessionBase::of<DACPWMSession>(block);
    session->codeSource = &DACPWMSession::getNext;
    session->accumulator = 0.0;
    session->reduction = PowerOfTwoMod();
}

bool VantorDACPWM::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    DACPWMSession* session = static_cast<DACPWMSession*>(base);
    // The inputs hold still for the block: what they set is worked out once,
    // not for every code.
    const RenderingSession* block = session->rs();
    const DACPWMWarp warp = session->warp(modInput(block, 0), modInput(block, 1), modInput(block, 2));
    // The lambda refers to warp, a local of this call, so it must not be kept after the fill
    // returns.
    return pacedPulseFill(session, buffer, frames, session->patternLength[0], [session, &warp](unsigned char& code) {
        code = session->step(warp);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Additive

void AdditiveSession::buildLayers() {
    // The layers have room for kMaxLength codes. The shortened length is written back to
    // patternLength[0], so it also becomes the number of codes per period in fillBuff.
    uint64_t length = patternLength[0] < kMaxLength ? patternLength[0] : kMaxLength;
    if (!pattern[0]) length = 0;
    patternLength[0] = length;
    patternPos[0] = 0;
    for (uint64_t i = 0; i < length; ++i) layers[0][i] = static_cast<uint8_t>(digitValue(pattern[0][i]));
    // Each further layer halves the one before by taking the larger of each pair: 3 9 4 1 becomes
    // 9 4, then 9. An odd last code is dropped, and once a length reaches 0 the layers after it
    // are empty too.
    for (int k = 1; k < kLayers; ++k) {
        const uint64_t n = patternLength[k - 1] / 2;
        patternLength[k] = n;
        patternPos[k] = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t a = layers[k - 1][2 * i];
            const uint8_t b = layers[k - 1][2 * i + 1];
            layers[k][i] = a > b ? a : b;
        }
    }
}

bool AdditiveSession::getNext(unsigned char& code, PulseSession* base) {
    AdditiveSession* session = static_cast<AdditiveSession*>(base);
    const RenderingSession* block = session->rs();
    uint32_t sum = 0;
    for (int k = 0; k < kLayers; ++k) {
        const uint64_t length = session->patternLength[k];
        if (length == 0) continue;  // a layer the pattern is too short for adds nothing
        uint64_t pos = session->patternPos[k] < length ? session->patternPos[k] : 0;
        const float weighted = static_cast<float>(session->layers[k][pos]) * modInput(block, k);
        // Each layer is rounded on its own before it is added. A negative product wraps as
        // unsigned, yet still subtracts correctly while the total stays at or above 0: 10 and -3
        // give 7.
        sum += static_cast<uint32_t>(floorToInt32(static_cast<double>(weighted) + 0.5));
        // Each layer wraps at its own length, so a layer of half the length runs through twice
        // while layer 0 runs once.
        session->patternPos[k] = ++pos >= length ? 0 : pos;
    }
    // Taken as unsigned, so a negative sum also gives the top level.
    code = static_cast<unsigned char>(sum < session->levelMask ? sum : session->levelMask);
    return true;
}

void VantorAdditivePulse::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    VantorPulse::startSession(block, text);
    AdditiveSession* session = PulseSessionBase::of<AdditiveSession>(block);
    session->codeSource = &AdditiveSession::getNext;
    // Must follow the base start, because it reads the pattern and then overwrites the lengths and
    // positions.
    session->buildLayers();
    // The first change starts from a quarter of the range rather than rest.
    session->prevCode = (static_cast<uint64_t>(session->levelMask) + 1) / 4;
}

bool VantorAdditivePulse::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    PulseSession* session = static_cast<PulseSession*>(base);
    return pacedPulseFill(session, buffer, frames, session->patternLength[0]);
}

// ---------------------------------------------------------------------------
// Experiments

const uint32_t DACExpSession_initial[16] = {0x7E7E, 0x83F,  0x7E,   0x17E,  0x58, 0x72, 0xFFF, 0x20,
                                            0x384A, 0x40A0, 0x40A0, 0x40A0, 0,    0,    0,     0};

uint32_t experimentValue(uint32_t mode, uint32_t t) {
    // Unsigned 32-bit arithmetic throughout: products wrap, shifts are logical.
    const auto A = [t]() { return ((202u * t) / 100u) & ((t >> 16) * t) & ((198u * t) / 100u); };
    // The product wraps before the division: 302 * t passes 32 bits once t exceeds about 14.2
    // million, so replacing this with a factor of 3.02 would change the sound.
    const auto B = [t](uint32_t s) { return ((302u * t) / 100u) & ((t >> s) * t) & ((298u * t) / 100u); };
    const auto C = [t]() {
        return ((201u * t) / 100u) & ((t >> 12) * t) & ((199u * t) / 100u) & ((t >> 14) * t) & ((301u * t) / 100u) &
               ((399u * t) / 100u);
    };
    switch (mode & 0xFFu) {
        // For t = 0x7E7E, the counter's start in this mode, this is 0x7E & 0x7E7E = 0x7E, so the
        // first code is 126.
        case 0: return (t >> 8) & t;
        case 1: return ((t >> 10) & 42u) * t;
        case 2: return ((t + t / 255u) & t) - ((t >> 13) & (3u * t) & (t >> 6));
        case 3: return ((t >> 4) & 63u & ((t >> 8) | (t >> 12))) * t;
        case 4: return ((t >> 7) | (t >> 6) | t) * 10u + (((t >> 13) & t) | (t >> 6)) * 4u;
        // The mask of 31 keeps the shift count below 32; shifting a 32-bit value by more is
        // undefined.
        case 5: return ((t >> 11) & 7u) + ((t >> 6) | t | (t >> ((t >> 16) & 31u))) * 10u;
        case 6: return ((t >> 5) & t) * 2u - (t >> 5) + ((t >> 14) & 14u) * t;
        case 7: return ((((t >> 14) & 3u) + 5u) * t * ((((t >> 10) & 5u) ^ 1u) + 3u)) >> ((t >> 8) & 3u);
        case 8: return ((t >> 10) & (3u * t)) | ((t >> 7) & (5u * t));
        case 9: return A() - B(17) + C();
        // Modes 10 to 255 all end here and differ from mode 9 just in the shift given to B.
        default: return A() - B(18) + C();
    }
}

bool DACExpSession::getNext(unsigned char& code, PulseSession* base) {
    DACExpSession* session = static_cast<DACExpSession*>(base);
    const uint32_t mode = static_cast<uint32_t>(truncToInt32(modInput(session->rs(), 0))) & 0xFFu;
    // The start value is picked at the first code, from the mode in force then, not at session
    // start. The table has 16 entries, so mode 16 starts like mode 0.
    if (session->firstCode) {
        // Later mode changes keep the counter running.
        session->counter = DACExpSession_initial[mode & 15u];
        session->firstCode = 0;
    }
    code = static_cast<unsigned char>(experimentValue(mode, session->counter) & 0xFFu);
    ++session->counter;
    return true;
}

void VantorDACExperiments::startSession(RenderingSession* block, const char* text) {
    if (!block) return;
    VantorPulse::startSession(block, text);
    DACExpSession* session = PulseSessionBase::of<DACExpSession>(block);
    session->codeSource = &DACExpSession::getNext;
    session->counter = 0;
    session->firstCode = 1;
}

bool VantorDACExperiments::fillBuff(PulseSessionBase* base, float* buffer, int frames) {
    PulseSession* session = static_cast<PulseSession*>(base);
    // The session text only sets how many codes make one note period.
    return pacedPulseFill(session, buffer, frames, session->patternLength[0]);
}

// ---------------------------------------------------------------------------

VantorPulseBase* createDACOffset(PULSE_DAC kind, unsigned char bits) {
    // When memory for the object runs out this gives null instead of throwing, so the caller has
    // to check; the three functions below do the same.
    return new (std::nothrow) VantorDACOffset(kind, bits);
}
VantorPulseBase* createDACPWM(PULSE_DAC kind, unsigned char bits) {
    return new (std::nothrow) VantorDACPWM(kind, bits);
}
VantorPulseBase* createAdditivePulse(PULSE_DAC kind, unsigned char bits) {
    return new (std::nothrow) VantorAdditivePulse(kind, bits);
}
VantorPulseBase* createDACExperiments(PULSE_DAC kind, unsigned char bits) {
    return new (std::nothrow) VantorDACExperiments(kind, bits);
}

}  // namespace raro
