#pragma once
// The module object of the converter: libmodplug's CSoundFile with the
// converter's loader chain. Create offers the module to the library's
// loaders (all but MOD), then to the DW Amiga replayer loader (ReadDW) and
// the IFF 8SVX loader (ReadIFF), then to the MOD loader, and post-processes
// the result as the library does.
//
// Beside the library's 240-slot sample table the object keeps the open
// module file and its lower-case extension (read only by ReadIFF) and, per
// slot, whether the 8-bit data is already unsigned (set only by ReadIFF's
// raw fallback).
//
// Standard MIDI files and Gravis patches are refused by their signature
// before any loader sees them: they hold no samples for the converter, and
// the library's loaders of those formats are not safe on damaged input.
// S3M files whose tables run past their end are refused for the same
// reason, and the library's loaders read a copy followed by zero bytes.
// MMCMP-packed modules (stored or bit-packed blocks) are unpacked first by
// our own unpacker (MMCMP.h) and the result goes through the same chain,
// refusals and guard; the library's own Create never reads outside bytes.
//
// Slots: the library's loaders fill slots 1..m_nSamples and leave slot 0
// empty; ReadDW and ReadIFF fill slots 0..m_nSamples-1 (firstSampleSlot()).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <libmodplug/stdafx.h>
#include <libmodplug/sndfile.h>

namespace trackport {

constexpr unsigned MOD_TYPE_DW = 0x4000000;
constexpr unsigned MOD_TYPE_IFF = 0x8000000;

// Zero bytes after the module in the copy the library's loaders read.
constexpr size_t kLoaderGuardBytes = 64 * 1024;

class ModuleFile : public CSoundFile {
public:
    ModuleFile();
    ~ModuleFile();
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    // Loads a module held whole in memory. `sourceFile` is the same module
    // open for reading at its start (the caller keeps and closes it);
    // `lowerCaseExtension` its extension without the dot. True when a
    // loader accepted the module.
    bool Create(const unsigned char* data, unsigned length, FILE* sourceFile, const char* lowerCaseExtension);

    bool ReadDW(const unsigned char* data, unsigned length);
    bool ReadIFF(const unsigned char* data, unsigned length);

    // 0 for modules of ReadDW and ReadIFF, 1 for the library's.
    unsigned firstSampleSlot() const;
    bool unsignedData(unsigned slot) const { return slot < MAX_SAMPLES && m_bUnsignedData[slot] != 0; }
    // The name the library keeps apart from a sample's header (the MOD and
    // IT loaders leave the header's name empty and hold it in m_szNames),
    // or null when there is none for the slot.
    const char* sampleNameApart(unsigned slot) const;
    // Why the last Create refused the file, or why a loader that knew the
    // format turned it down; empty when nothing was said.
    const std::string& refusal() const { return m_refusal; }

    FILE* m_pSourceFile = nullptr;
    const char* m_szSourceExt = nullptr;
    unsigned char m_bUnsignedData[MAX_SAMPLES] = {};

private:
    bool runChain(const unsigned char* data, unsigned length);
    void releaseAll();
    void postProcess();
    bool _created = false;
    std::string m_refusal;
};

}  // namespace trackport
