/*
 * Picks a sound out of a module's bytes and supplies the helpers that decode or judge 8-bit sample
 * data. process() tries a chunk tree first and hands its root to parseTree(); if the tree is not
 * built or refuses the file, two extensions still let the whole buffer pass as raw sound. The
 * sound is handed out as stored, whatever sCompression says. soundData() points into the tree's
 * chunk or the caller's buffer, so it must not outlive the parser or that buffer.
 */
#include "IFF8SVXParser.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "VTC/Swap.h"

namespace trackport {

const signed char codeToDelta[16] = {-34, -21, -13, -8, -5, -3, -2, -1, 0, 1, 2, 3, 5, 8, 13, 21};

void Chunk_VHDR::prep() {
    if (!vantor::LittleEndian()) return;
    Swap_32_block(&oneShotHiSamples, 1);
    Swap_32_block(&repeatHiSamples, 1);
    Swap_32_block(&samplesPerHiCycle, 1);
    Swap_16_block(&samplesPerSec, 1);
    Swap_32_block(&volume, 1);
}

bool looksLikeChunkFile(const unsigned char* data, unsigned length) {
    static const char* const kMagics[] = {"FORM", "LIST", "CAT ", "RIFX", "RIFF", "RF64",
                                          "IF64", "riff", "caff", "CAF ", "MThd"};
    if (!data || length < 4) return false;
    for (const char* magic : kMagics)
        if (std::memcmp(data, magic, 4) == 0) return true;
    return false;
}

IFF8SVXParser::IFF8SVXParser(FILE* file, const char* lowerCaseExtension, const unsigned char* data, unsigned length)
    : _file(file), _data(data), _length(length), _extension(lowerCaseExtension ? lowerCaseExtension : "") {
    // Only an 8SVX form overwrites the header; 8SSP and raw sounds keep this one octave and
    // otherwise zeros, apart from the length set later.
    _vhdr.ctOctave = 1;
}

IFF8SVXParser::~IFF8SVXParser() {
    if (_tree) {
        // A raw sound is the caller's memory and is not released here. A chunk pointer goes back
        // before the tree that gave it is deleted.
        if (_kind != KIND_RAW && _soundData) _tree->ReleaseChunkPtr(_soundData);
        delete _tree;
    }
}

bool IFF8SVXParser::process() {
    // The tree reads the module's own handle and never opens its path.
    // Most modules offered here are no chunk files at all; the tree's
    // refusal is printed with the program's other messages.
    if (!looksLikeChunkFile(_data, _length)) {
        std::cout << "Not an IFF-like file" << std::endl;
    } else {
        static const std::string dummyPath("dummy");
        _tree = new vantor::IFFTree(dummyPath, _file);
        // Once the tree accepts the file, parseTree() decides alone: an "iff" file holding some
        // other form fails here and is not retried as raw. The tree is kept, since the sound
        // points into it.
        if (_file && _tree->process()) return parseTree(_tree->getRoot());
        delete _tree;
        _tree = nullptr;
    }
    if (_extension == "iff" || _extension == "spl") {
        _kind = KIND_RAW;
        _name = "RAW";
        _soundData = _data;
        _soundLength = _length;
        _vhdr.oneShotHiSamples = _length;
        return true;
    }
    return false;
}

void IFF8SVXParser::refuse(const char* why) {
    std::cout << why << std::endl;
    _reason = why;
}

bool IFF8SVXParser::parseTree(vantor::IFFTreeNode* root) {
    if (!root || root->children.empty()) return false;
    // Only the first top-level chunk is considered. Another form type returns false with reason()
    // empty, unlike the refusals below.
    vantor::IFFTreeNode* form = root->children.front();
    if (form->name == "FORM(8SVX)")
        _kind = KIND_8SVX;
    else if (form->name == "FORM(8SSP)")
        _kind = KIND_8SSP;
    else
        return false;

    vantor::IFFTreeNode* body = form->findFirstChild("BODY");
    if (_kind == KIND_8SVX) {
        vantor::IFFTreeNode* vhdr = form->findFirstChild("VHDR");
        if (!vhdr) {
            refuse("FORM(8SVX) missing VHDR chunk!");
            return false;
        }
        // The size is tested first because the copy below takes a full 20 bytes; a longer chunk is
        // accepted and its tail ignored.
        const unsigned char* bytes = vhdr->size >= sizeof(Chunk_VHDR) ? _tree->GetChunkPtr(vhdr, false) : nullptr;
        if (!bytes) {
            refuse("FORM(8SVX) VHDR chunk too short!");
            return false;
        }
        std::memcpy(&_vhdr, bytes, sizeof _vhdr);
        _vhdr.prep();
        _tree->ReleaseChunkPtr(bytes);
    }
    if (!body) {
        refuse("FORM(8XXX) missing BODY critical chunk!");
        return false;
    }
    // Held until the destructor, unlike the header and name chunks, which are copied and released
    // at once.
    _soundData = _tree->GetChunkPtr(body, false);
    if (!_soundData) {
        refuse("BODY size mismatch, aborting");
        return false;
    }
    _soundLength = body->size;
    // An 8SSP form reads no VHDR, so its length always comes from here.
    if (_vhdr.oneShotHiSamples == 0) _vhdr.oneShotHiSamples = static_cast<uint32_t>(_soundLength);

    // Looked up for completeness; the converter has no use for them.
    form->findFirstChild("ANNO");
    form->findFirstChild("CHAN");
    form->findFirstChild("ATAK");
    form->findFirstChild("RLSE");

    if (vantor::IFFTreeNode* nameNode = form->findFirstChild("NAME")) {
        const unsigned char* bytes = _tree->GetChunkPtr(nameNode, false);
        if (bytes) {
            // At most 31 bytes, ending early at a zero byte; the chunk need not be terminated.
            size_t n = 0;
            while (n < 31 && n < nameNode->size && bytes[n] != 0) ++n;
            _name.assign(reinterpret_cast<const char*>(bytes), n);
            _tree->ReleaseChunkPtr(bytes);
        }
    }
    return true;
}

signed char D1Unpack(const unsigned char* source, long n, signed char* dest, signed char x) {
    unsigned char value = static_cast<unsigned char>(x);
    for (long i = 0; i < 2 * n; ++i) {
        unsigned char d = source[i >> 1];
        unsigned nibble = (i & 1) ? (d & 0x0F) : (d >> 4);
        // Sums wrap modulo 256. From x = 10, the byte 0x9F adds 1, then 21, giving 11 and 32.
        value = static_cast<unsigned char>(value + codeToDelta[nibble]);
        dest[i] = static_cast<signed char>(value);
    }
    return static_cast<signed char>(value);
}

void DUnpack(const unsigned char* source, long size, signed char* dest) {
    if (size < 2) return;
    // `dest` needs room for 2 * (size - 2) bytes: a 10-byte body gives 16. The start value itself
    // is not written out.
    D1Unpack(source + 2, size - 2, dest, static_cast<signed char>(source[1]));
}

bool guessUnsigned(const unsigned char* data, unsigned long length) {
    long long aroundMid = 0;  // sum of 128 - u
    long long aroundZero = 0; // sum of s
    for (unsigned long i = 0; i < length; ++i) {
        aroundMid += 128 - static_cast<int>(data[i]);
        aroundZero += static_cast<signed char>(data[i]);
    }
    // Signed offsets are summed, so swings to either side cancel. Bytes 0x80, 0x81 give -1 against
    // -255, hence unsigned; a tie or empty data answers false.
    return std::llabs(aroundMid) < std::llabs(aroundZero);
}

}  // namespace trackport
