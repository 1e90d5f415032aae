#pragma once
// IFF 8SVX / 8SSP sounds for the converter's loader chain: the voice header,
// the parser that picks the sound out of a chunk tree, and the 8SVX
// Fibonacci-delta helpers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VTC/IFFTree.h"

namespace trackport {

// The "VHDR" chunk, big-endian in the file; prep() swaps it in place on
// little-endian hosts.
struct Chunk_VHDR {
    uint32_t oneShotHiSamples;
    uint32_t repeatHiSamples;
    uint32_t samplesPerHiCycle;
    uint16_t samplesPerSec;
    uint8_t ctOctave;
    uint8_t sCompression;
    uint32_t volume;  // 16.16 fixed point
    void prep();
};
static_assert(sizeof(Chunk_VHDR) == 20, "VHDR is 20 bytes");
static_assert(offsetof(Chunk_VHDR, samplesPerSec) == 12, "VHDR layout");
static_assert(offsetof(Chunk_VHDR, ctOctave) == 14, "VHDR layout");
static_assert(offsetof(Chunk_VHDR, sCompression) == 15, "VHDR layout");
static_assert(offsetof(Chunk_VHDR, volume) == 16, "VHDR layout");

class IFF8SVXParser {
public:
    enum Kind { KIND_8SVX = 0, KIND_8SSP = 1, KIND_ASIF = 2, KIND_RAW = 3 };
    // More octaves than this would outgrow the sample table and 2^k.
    static constexpr unsigned kMaxOctaves = 16;

    IFF8SVXParser(FILE* file, const char* lowerCaseExtension, const unsigned char* data, unsigned length);
    ~IFF8SVXParser();
    IFF8SVXParser(const IFF8SVXParser&) = delete;
    IFF8SVXParser& operator=(const IFF8SVXParser&) = delete;

    // Finds the sound: an 8SVX or 8SSP form, or for the extensions "iff"
    // and "spl" the whole file as raw 8-bit data.
    bool process();
    bool parseTree(vantor::IFFTreeNode* root);

    const unsigned char* soundData() const { return _soundData; }
    uint64_t soundLength() const { return _soundLength; }
    const Chunk_VHDR& header() const { return _vhdr; }
    const std::string& name() const { return _name; }
    int kind() const { return _kind; }
    // Why an 8SVX or 8SSP form was turned down; empty otherwise.
    const std::string& reason() const { return _reason; }

private:
    void refuse(const char* why);

    FILE* _file;
    const unsigned char* _data;
    unsigned _length;
    std::string _extension;
    vantor::IFFTree* _tree = nullptr;
    const unsigned char* _soundData = nullptr;
    uint64_t _soundLength = 0;
    Chunk_VHDR _vhdr{};
    std::string _name = "8SVX File";
    int _kind = KIND_8SVX;
    std::string _reason;
};

// True when the first bytes are those of a file the chunk tree reads.
bool looksLikeChunkFile(const unsigned char* data, unsigned length);

// The 8SVX standard's Fibonacci-delta table.
extern const signed char codeToDelta[16];

// Unpacks n source bytes (2n nibbles, high nibble first) into 2n bytes,
// starting from x; answers the last value.
signed char D1Unpack(const unsigned char* source, long n, signed char* dest, signed char x);
// An 8SVX Fibonacci-delta body: a pad byte, the start value, then nibbles.
void DUnpack(const unsigned char* source, long size, signed char* dest);
// True when the bytes sit closer to 128 read unsigned than to 0 read
// signed.
bool guessUnsigned(const unsigned char* data, unsigned long length);

}  // namespace trackport
