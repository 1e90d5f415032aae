// The two further conversions of MODConverter: a folder of raw sample files
// and a sample-disk list file, each into one sfz instrument.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <vector>

#include "MODConverter.h"
#include "ST_PLST.h"
#include "VTC/FileLister.h"
#include "VTC/FileTools.h"

namespace trackport {

namespace {

// Sizes `out` before opening the file, so after a failed open or a short read it still has the
// full size. Only a read of exactly `size` bytes returns true.
bool readWhole(const std::string& path, uint64_t size, std::vector<unsigned char>& out) {
    out.assign(static_cast<size_t>(size), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

// A header for 8-bit signed data named by at most 21 bytes of `name`.
SampleHeader headerFor(const std::string& name, std::vector<unsigned char>& data) {
    SampleHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.ins.name, name.data(), name.size() < 21 ? name.size() : 21);
    header.ins.nLength = static_cast<UINT>(data.size());
    header.ins.nVolume = 64;
    // The header borrows the buffer of `data` without copying it: the vector must outlive the
    // header's use and must not be resized meanwhile.
    header.ins.pSample = reinterpret_cast<signed char*>(data.data());
    return header;
}

// A path from a list file may name only files below the working folder.
bool safeListPath(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Whole segments are compared, so "a/../b" is refused while "a/..b" passes.
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string MODConverter::processFolder() {
    const std::string sfzPath = (_outputFolder.empty() ? std::string() : _outputFolder + "/") + "folder.sfz";
    openSfz(_paulaFile, _paulaOut, sfzPath, "error creating output file!");
    logBase("Folder");

    std::set<std::string> files;
    // The set hands the paths over sorted and without duplicates, which fixes the order in which
    // the samples are extracted.
    vantor::FileLister(getPathFromFile(_sourcePath), "*.raw", files, true);
    for (const std::string& file : files) {
        const uint64_t size = fileSize(file);
        // The header's length field is 32 bits wide, so a file of 4 GiB or more is skipped, as is
        // an empty one.
        if (size == 0 || (size >> 32) != 0) continue;
        std::vector<unsigned char> data;
        if (!readWhole(file, size, data)) continue;
        SampleHeader header = headerFor(stripFileExtension(getFileFromPath(file)), data);
        extractSample(0, &header);
    }
    closeSfz(_paulaFile, _paulaOut, sfzPath);
    return sfzPath;
}

std::string MODConverter::processST01() {
    std::vector<unsigned char> list;
    readWhole(_sourcePath, _sourceLength, list);
    // The division drops an incomplete record at the end of the list.
    const size_t count = list.size() / sizeof(ST_PLST);

    const std::string sfzPath = (_outputFolder.empty() ? std::string() : _outputFolder + "/") +
                                stripFileExtension(getFileFromPath(_sourcePath)) + ".sfz";
    openSfz(_paulaFile, _paulaOut, sfzPath, "error creating output file!");
    logBase("ST-01");

    // Record 0 is passed over. Samples are numbered r - 1, by their place in the list, so a
    // skipped record leaves a gap.
    for (size_t r = 1; r < count; ++r) {
        ST_PLST record;
        std::memcpy(&record, list.data() + r * sizeof(ST_PLST), sizeof record);
        record.swap();
        std::string path(record.name, strnlen(record.name, 21));
        // Must come before safeListPath, which splits at '/' only: "disk:..:x" would otherwise
        // pass as a single segment.
        for (char& c : path)
            if (c == ':') c = '/';
        if (!safeListPath(path)) continue;
        const uint64_t size = fileSize(path);
        if (size == 0 || (size >> 32) != 0) continue;
        std::vector<unsigned char> data;
        if (!readWhole(path, size, data)) continue;
        SampleHeader header = headerFor(path, data);
        uint64_t length = 2ull * record.lengthWords;
        // The record counts 16-bit words and the file may be shorter: 1000 words ask for 2000
        // bytes, but a file of 1500 gives 1500.
        if (length > data.size()) length = data.size();
        header.ins.nLength = static_cast<UINT>(length);
        // A loop of one word means no loop, so start and end coincide. Otherwise the start is in
        // bytes and the length in words: start 100 and length 50 loop over 100..200.
        const uint32_t loopLength = record.loopLength == 1 ? 0 : record.loopLength;
        header.ins.nLoopStart = record.loopStart;
        header.ins.nLoopEnd = record.loopStart + 2u * loopLength;
        header.ins.nVolume = record.volume;
        if (header.ins.nLength == 0) continue;
        extractSample(r - 1, &header);
    }
    closeSfz(_paulaFile, _paulaOut, sfzPath);
    return sfzPath;
}

}  // namespace trackport
