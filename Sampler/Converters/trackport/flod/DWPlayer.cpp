/*
 * Locates a module's songs, sample headers and replayer variant by matching 68000 instruction
 * words, without running the code. loader() turns both a read outside the data and a ScanFailed
 * into an empty sample list, the only sign of failure; other fields may then hold partial results.
 * The stages of scan() must run in order: the code stage finds the track base, the song table and
 * the start of the sample code, the song stage supplies a provisional sample count, and the sample
 * stage sets the limit up to which the variant stage reads.
 */
#include "DWPlayer.h"

#include <algorithm>

namespace tessmark_flod_whittaker {

using tessmark_flod_core::ByteArray;

namespace {

// Thrown when the bytes can be read but do not fit the expected code or tables; loader() catches
// it.
struct ScanFailed {};

// Steps a stage may take before the module counts as a trap. A stage that
// reads the module once visits at most one step per word; only a scan that
// turns back on itself (stage 3's 0x4BFA with an unknown word before it)
// runs out.
class Budget {
public:
    // One step per 16-bit word plus 1024 spare: a module of 10000 bytes gets 6024 steps, and the
    // next one throws.
    explicit Budget(size_t length) : _left(static_cast<int64_t>(length / 2) + 1024) {}
    void step() {
        if (--_left < 0) throw ScanFailed{};
    }

private:
    int64_t _left;
};

// High bytes of the words a scan acts on, so the words between them are
// passed over quickly.
struct HighBytes {
    // `table()` clears all 256 entries first, so bytes that are not listed stay false.
    explicit constexpr HighBytes(std::initializer_list<unsigned char> bytes) : table() {
        for (unsigned char b : bytes) table[b] = true;
    }
    bool table[256];
};
// Must hold the high byte of each case in the stage 1 switch; a case added without it would be
// skipped before the switch sees it. kVariantWords has the same tie to stage 4.
constexpr HighBytes kCodeWords{0x47, 0x61, 0xC0, 0x12, 0xBE, 0x4E};
constexpr HighBytes kVariantWords{0x47, 0x7E, 0x0C, 0x32, 0x06, 0x04, 0x4E};

}  // namespace

DWPlayer::DWPlayer() {
    for (int i = 0; i < 4; ++i) {
        voices[i].index = i;
        voices[i].bitFlag = 1 << i;
    }
}

void DWPlayer::loader(const ByteArray& stream) {
    try {
        scan(stream);
    } catch (const ByteArray::OutOfRange&) {
        samples.clear();
    } catch (const ScanFailed&) {
        samples.clear();
    }
}

void DWPlayer::scan(const ByteArray& s) {
    const int64_t length = static_cast<int64_t>(s.length());
    samples.clear();
    songs.clear();

    // Stage 1: the replayer code.
    masterVolume = 64;
    trackReader = "readUnsignedShort";
    trackReadLength = 2;
    variant = 0;
    int64_t size = 10, songTable = 0, info = 0;
    bool byteSongs = false;
    int64_t pos = static_cast<int64_t>(s.position);
    // A module may open with a register save (0x48E7) and a BSR (0x6100) into the real code. A
    // branch counts from its displacement word, here pos + 6: from position 0, a displacement of
    // 32 leads to 38.
    if (s.readUnsignedShort(pos) == 0x48E7) {
        if (s.readUnsignedShort(pos + 4) != 0x6100) throw ScanFailed{};
        pos = pos + 6 + s.readUnsignedShort(pos + 6);
        variant = 30;
    }
    const unsigned char* const bytes = s.data();
    Budget codeBudget(s.length());
    // The loop below reads `bytes` directly, without ByteArray's check, and relies on these 20
    // bytes. The test at the end of each round restores the guarantee.
    if (pos < 0 || length - pos < 20) throw ScanFailed{};
    for (;;) {
        codeBudget.step();
        // At least 20 bytes lie behind the cursor here (checked below); a
        // word the scan does not act on only moves it on.
        while (!kCodeWords.table[bytes[pos]] && length - (pos + 2) >= 20) pos += 2;
        const uint16_t w = static_cast<uint16_t>(bytes[pos] << 8 | bytes[pos + 1]);
        pos += 2;
        switch (w) {
        case 0x47FA:
            // LEA d16(PC),A3: the address is that of the displacement word plus its signed value.
            // Track offsets and several stage 4 offsets count from this base; a later match
            // replaces an earlier one.
            trackBase = pos + s.readShort(pos);
            pos += 2;
            break;
        case 0x6100:
            // Of two BSRs in a row the second one's target is taken; after a single BSR, the code
            // that follows it. Stage 3 starts there and insists on the word 0x4A2B.
            if (s.readUnsignedShort(pos + 2) == 0x6100) {
                info = (pos + 4) + s.readUnsignedShort(pos + 4);
                pos += 6;
            } else {
                info = pos + 2;
                pos += 4;
            }
            break;
        case 0xC0FC:
            // The multiplier is the size of a song record: 18 is a 2-byte speed and four 4-byte
            // tracks, 10 the same with 2-byte tracks.
            size = s.readUnsignedShort(pos);
            pos += 2;
            if (size == 18) {
                trackReader = "readUnsignedInt";
                trackReadLength = 4;
            } else {
                variant = 10;
            }
            if (s.readUnsignedShort(pos) == 0x41FA) {
                songTable = (pos + 2) + s.readUnsignedShort(pos + 2);
                pos += 4;
            } else {
                pos += 2;
            }
            // 0x1230 fetches a byte, so the record's first word is split into a speed byte and a
            // delay byte.
            if (s.readUnsignedShort(pos) == 0x1230) byteSongs = true;
            pos += 2;
            break;
        case 0x1230:
            // Without a multiply, the song table's address comes from a LEA directly before: its
            // opcode is at pos - 6, its displacement at pos - 4.
            if (s.readUnsignedShort(pos - 6) == 0x41FA) {
                songTable = (pos - 4) + s.readUnsignedShort(pos - 4);
                byteSongs = true;
                pos += 2;
            }
            break;
        case 0xBE7C:
            // The count is taken from the file as it is; the budget step per voice in stage 2
            // bounds the work, and ReadDW caps the channel number.
            voiceCount = s.readUnsignedShort(pos);
            if (s.readUnsignedShort(pos + 4) == 0x377C) {
                masterVolume = s.readUnsignedShort(pos + 6);
                pos += 8;
            } else {
                pos += 6;
            }
            break;
        default:
            break;
        }
        if (length - pos < 20) throw ScanFailed{};
        if (w == 0x4E75) break;
    }
    const int64_t codeEnd = pos;

    // Stage 2: the songs.
    pos = songTable;
    int64_t lowest = 0x7FFFFFFF;
    Budget songBudget(s.length());
    for (;;) {
        songBudget.step();
        DWSong song;
        if (byteSongs) {
            song.speed = s.readUnsignedByte(pos);
            song.delay = s.readUnsignedByte(pos + 1);
        } else {
            song.speed = s.readUnsignedShort(pos);
        }
        pos += 2;
        // Ends the table when speeds are words. A byte speed cannot exceed 255, so such a table
        // ends by the distance test below.
        if (song.speed > 255) break;
        for (int v = 0; v < voiceCount; ++v) {
            songBudget.step();
            int64_t track;
            if (trackReadLength == 4) {
                track = s.readUnsignedInt(pos);
                pos += 4;
            } else {
                track = s.readUnsignedShort(pos);
                pos += 2;
            }
            // Wraps at 32 bits like an address register: offset 0xFFFFFFF0 with base 0x100 gives
            // 0xF0.
            track = static_cast<int32_t>(static_cast<uint32_t>(track + trackBase));
            song.tracks.push_back(track);
            lowest = std::min(lowest, track);
        }
        songs.push_back(std::move(song));
        if (songs.size() > 128) throw ScanFailed{};
        // Stops when no whole record fits before the lowest track: with lowest 500, pos 496 and
        // size 10, only 4 bytes are left. A track below pos wraps to a huge distance and does not
        // stop the scan.
        if (static_cast<uint32_t>(lowest - pos) < static_cast<uint64_t>(size)) break;
    }
    if (songs.empty()) throw ScanFailed{};
    lastSong = static_cast<int>(songs.size()) - 1;

    // Stage 3: the sample table.
    if (s.readUnsignedShort(info) != 0x4A2B) throw ScanFailed{};
    pos = info + 2;
    int64_t headers = 0, infoSize = 0;
    // Stands in until a 0x4BFA supplies the count from the code.
    int64_t count = static_cast<int64_t>(songs.size());
    int64_t codeLimit = length;
    // Finds the entry whose info record holds an address: with info 1000 and records of 12 bytes,
    // 1030 gives entry 2. Null until the record size is known or when the entry does not exist.
    auto sampleAt = [&](int64_t target) -> DWSample* {
        if (infoSize == 0) return nullptr;
        const int64_t n = (target - info) / infoSize;
        if (n < 0 || n >= static_cast<int64_t>(samples.size())) return nullptr;
        return &samples[static_cast<size_t>(n)];
    };
    int64_t trapPos = -1, trapInfoSize = -1;
    size_t trapSamples = 0;
    Budget tableBudget(s.length());
    for (;;) {
        tableBudget.step();
        const uint16_t w = s.readUnsignedShort(pos);
        pos += 2;
        // The loop ends when v is 0x4E75 (RTS). Some branches below store another value in v, and
        // that one is then tested.
        int64_t v = w;
        if (w == 0x4BFA && headers == 0) {
            const int64_t d = s.readShort(pos);
            // This is the last index, not the number of entries: the table gets count + 1 of them.
            count = s.readUnsignedByte(pos + 3);
            v = s.readUnsignedShort(pos - 6);
            if (v == 0x41FA || v == 0x207A) headers = (pos - 4) + s.readUnsignedShort(pos - 4);
            if (v == 0xD0FC)
                headers = (pos - 20) + s.readUnsignedShort(pos - 20) + s.readUnsignedShort(pos - 4) + 64;
            info = pos + d;
            if (headers == 0) {
                // Back at the same 0x4BFA in the same state, the scan would
                // go round for ever.
                if (pos == trapPos && samples.size() == trapSamples && infoSize == trapInfoSize)
                    throw ScanFailed{};
                trapPos = pos;
                trapSamples = samples.size();
                trapInfoSize = infoSize;
            }
            // Goes back to the word before the 0x4BFA. With `headers` now set the instruction no
            // longer matches and the scan moves past it; otherwise the same spot is read again,
            // hence the trap test.
            pos -= 4;
        } else if (w == 0x84C3 && infoSize == 0) {
            const uint16_t m = s.readUnsignedShort(pos + 4);
            pos += 6;
            // ADDA to A5, the register 0x4BFA loaded with the info address; its word or long
            // operand is the distance between info records.
            if (m == 0xDAFC) {
                infoSize = s.readUnsignedShort(pos);
                pos += 2;
            } else if (m == 0xDBFC) {
                infoSize = s.readUnsignedInt(pos);
                pos += 4;
            }
            if (infoSize == 12 && variant < 30) variant = 20;
            // Checked before the table grows: a count of 239 gives 240 entries and passes, 240
            // fails.
            if (samples.size() + static_cast<size_t>(count) + 1 > kMaxSamples) throw ScanFailed{};
            samples.resize(samples.size() + static_cast<size_t>(count) + 1);
            int64_t h = headers;
            for (int64_t i = 0; i <= count; ++i) {
                tableBudget.step();
                DWSample& sample = samples[static_cast<size_t>(i)];
                sample = DWSample();
                // Headers and data alternate: a 4-byte length, a 2-byte period, then the bytes. A
                // header at 1000 with length 500 has its data at 1006 and the next header at 1506.
                sample.length = s.readUnsignedInt(h);
                const uint16_t period = s.readUnsignedShort(h + 4);
                // Period 428 gives a rate of 8363; the test avoids a division by zero.
                sample.rate = period ? 3579545 / period : -1;
                sample.dataPos = h + 6;
                // ReadDW copies `length` bytes from dataPos without a check of its own, so this
                // test must stay.
                if (sample.length > kMaxSampleFrames || !s.holds(sample.dataPos, sample.length))
                    throw ScanFailed{};
                h += 6 + static_cast<int64_t>(sample.length);
                const int64_t e = info + i * infoSize;
                sample.loopPtr = s.readInt(e + 4);
                // The volume's place depends on the record layout; for other variants it stays 0.
                if (variant == 0) {
                    sample.volume = s.readUnsignedShort(e + 14);
                } else if (variant == 10) {
                    sample.volume = s.readUnsignedShort(e + 12);
                    sample.finetune = s.readByte(e + 14);
                }
                sample.filled = true;
            }
            amiga->loopLen = 64;
            // The headers follow the code, so stage 4 must not read past this point.
            codeLimit = headers;
            v = h;
        } else if (w == 0x207A) {
            const int64_t target = pos + s.readShort(pos);
            v = target;
            if (s.readUnsignedShort(pos + 2) != 0x323C) {
                pos += 2;
            } else {
                // A 0x323C after the address load marks code that alters a sample's bytes. An
                // operand of 31 gives a centre of 64; the values are kept only if the address
                // belongs to a known entry.
                const int center = (s.readUnsignedShort(pos + 4) + 1) * 2;
                const int rangeA = s.readByte(pos + 8);
                const int rangeB = s.readByte(pos + 21);
                if (sampleAt(target)) {
                    waveSample = static_cast<int>((target - info) / infoSize);
                    waveCenter = center;
                    waveRangeA = rangeA;
                    waveRangeB = rangeB;
                }
                pos += 22;
            }
        } else if (w == 0x046B || w == 0x066B) {
            const int n = s.readUnsignedShort(pos);
            const int64_t target = s.readUnsignedShort(pos + 2);
            pos += 4;
            // The immediate of an ADDI (0x066B) or SUBI (0x046B) corrects the entry's rate; an
            // address outside the table is ignored.
            if (DWSample* sample = sampleAt(target)) sample->rate += (w == 0x066B) ? n : -n;
        }
        if (v == 0x4E75) break;
    }
    if (samples.empty()) throw ScanFailed{};
    tablePosA = tablePosB = tablePosC = 0;
    flagValue = 0;
    commandCodes[0] = 176;
    commandCodes[1] = 160;
    commandCodes[2] = 144;

    // Stage 4: which replayer variant the code is.
    pos = codeEnd;
    Budget variantBudget(s.length());
    // The code limit is the sample headers' position, inside the module;
    // the cursor only moves forward from the end of stage 1.
    while (codeLimit - pos > 16) {
        variantBudget.step();
        while (!kVariantWords.table[bytes[pos]] && codeLimit - (pos + 2) > 16) pos += 2;
        const uint16_t w = static_cast<uint16_t>(bytes[pos] << 8 | bytes[pos + 1]);
        pos += 2;
        // Operand offsets below count from `c`, just behind the opcode, so they stay valid while
        // `pos` is moved on.
        int64_t c = pos;
        switch (w) {
        case 0x47FA:
            pos = c + 4;
            if (s.readUnsignedShort(c + 2) == 0x4A2B) {
                int64_t probe;
                if (s.readUnsignedShort(c + 8) == 0x103A) {
                    if (s.readUnsignedShort(c + 14) == 0xC0FC) {
                        const int factor = s.readUnsignedShort(c + 16);
                        // Scales the delay of each song: delay 3 with factor 6 becomes 18.
                        for (DWSong& song : songs) song.delay *= factor;
                        probe = c + 24;
                    } else {
                        probe = c + 16;
                    }
                } else {
                    // `probe` is where the next 0x4A2B is expected; its operand, counted from
                    // trackBase, locates the flag byte.
                    probe = s.readUnsignedShort(c + 8) == 0x532B ? c + 2 : c + 10;
                }
                if (s.readUnsignedShort(probe) == 0x4A2B)
                    flagValue = s.readByte(trackBase + s.readUnsignedShort(probe + 2));
            }
            break;
        case 0x7E00:
        case 0x7E01:
        case 0x7E02:
        case 0x7E03:
            countValue = w & 15;
            break;
        case 0x0C68:
            if (s.readUnsignedShort(c + 22) == 0x0C11) variant = 40;
            pos = c + 24;
            break;
        case 0x322D: {
            const uint16_t x = s.readUnsignedShort(c);
            // The table address comes from a LEA directly before this instruction. Finding it also
            // makes the command codes negative at the end.
            if ((x == 10 || x == 12) && s.readUnsignedShort(c - 6) == 0x45FA)
                tablePosA = (c - 4) + s.readUnsignedShort(c - 4);
            pos = c + 2;
            break;
        }
        case 0x0600:
        case 0x0400:
        case 0x0440: {
            const int v = s.readUnsignedShort(c);
            pos = c + 2;
            // Shifts the codes up by 16 for the comparisons that follow: 160 then matches
            // commandCodes[2] instead of commandCodes[1], and so sets tablePosB rather than
            // tablePosC.
            if (v == 0xC0 || v == 0x40) {
                commandCodes[0] = 192;
                commandCodes[1] = 176;
                commandCodes[2] = 160;
            } else if (v == commandCodes[1]) {
                if (s.readUnsignedShort(c + 4) == 0x45FA) {
                    tablePosC = (c + 6) + s.readUnsignedShort(c + 6);
                    pos = c + 8;
                    // Keeps a variant of 40 or above that was found earlier.
                    if (variant < 40) variant = 30;
                } else {
                    pos = c + 6;
                }
            } else if (v == commandCodes[2]) {
                if (s.readUnsignedShort(c + 4) == 0x45FA) {
                    tablePosB = (c + 6) + s.readUnsignedShort(c + 6);
                    pos = c + 8;
                } else {
                    pos = c + 6;
                }
            }
            break;
        }
        case 0x0C6B: {
            // Without a wave sample, or at words that match none of the
            // four, the scan simply moves on.
            pos = c + 2;
            if (waveSample < 0) break;
            const uint16_t v = s.readUnsignedShort(c - 6);
            // The compared limit counts from the wave sample's first byte: limit 64 with data at
            // 2000 gives 2064.
            const int64_t at = s.readUnsignedShort(c) + samples[static_cast<size_t>(waveSample)].dataPos;
            if (v == 0x546B || v == 0x526B) waveHigh = at;
            if (v == 0x556B || v == 0x536B) waveLow = at;
            // 0x546B and 0x556B step by 2, 0x526B and 0x536B by 1.
            waveStep = v > 0x546A ? 2 : 1;
            break;
        }
        case 0x4EF3:
            // 0x4EF3 has an extension word that 0x4ED2 lacks; skipping it lets both share the
            // offsets below.
            c += 2;
            pos = c;
            [[fallthrough]];
        case 0x4ED2: {
            // t is the jump table, whose entries count from trackBase. The tests run in order and
            // a later match overrides the variant set by an earlier one.
            const int64_t t = (c - 10) + s.readUnsignedShort(c - 10);
            if (s.readUnsignedShort(trackBase + s.readUnsignedShort(t + 2) + 10) == 0x4A14) variant = 41;
            const int64_t a = trackBase + s.readUnsignedShort(t + 16);
            // The routine is examined only if it lies between the jump and the table.
            if (c < a && a < t) {
                const uint16_t x = s.readUnsignedShort(a);
                if (x == 0x50E8) variant = 21;
                else if (x == 0x1759) variant = 11;
            }
            const int64_t b = trackBase + s.readUnsignedShort(t + 20);
            if (c < b && b < t && s.readUnsignedShort(b + 2) != 0x4880) variant = 31;
            const int64_t d = s.readUnsignedShort(t + 26);
            if (c < d && d < t) variant = 32;
            // Once tablePosB is known, the jump to the limit ends the stage. Otherwise the scan
            // resumes behind the table; t is at least c - 10, so the cursor still moves forward.
            pos = tablePosB ? codeLimit : t + 28;
            break;
        }
        default:
            break;
        }
    }
    // Turns the codes into the signed value of the same byte: 176, 160 and 144 become -80, -96 and
    // -112.
    if (tablePosA)
        for (int& code : commandCodes) code -= 256;
}

}  // namespace tessmark_flod_whittaker
