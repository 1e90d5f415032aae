#pragma once
// Converts one module into two keyswitched sfz instruments and a folder of
// sample files: "<name>(Paula).sfz" plays each sample's raw 8-bit data
// through the chip DAC generator, "<name>(Inter).sfz" plays a WAV copy.
//
// Everything named by the module stays inside the output folder: sample
// names become single file names in "samples/" (path separators, control
// bytes and sfz syntax characters replaced, "." and ".." not used as names),
// and no sample overwrites another sample's file. Files are created as
// FileAccess.h describes: nothing is written through a link.
//
// A file that could not be written in full (an sfz file, a raw sample or
// its WAV copy) is reported by name and marks the conversion failed
// (writeFailed()), so the caller hands on no result that names it. The
// files are renamed into place unsynced and synced together once before
// process() returns; a failed sync fails the conversion the same way.
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConverterBase.h"
#include "FileAccess.h"
#include "ModuleFile.h"

namespace trackport {

// What extractSample reads of a sample: the library's header and whether
// its 8-bit data is already unsigned.
struct SampleHeader {
    MODINSTRUMENT ins;
    unsigned char bUnsignedData;
};

class MODConverter : public ConverterBase {
public:
    static constexpr unsigned kMaxKeyswitchSamples = 36;

    // The output folder is outPath + "/" + the module's file name with '.'
    // and ' ' made '_'; it and its "samples" folder are created when the
    // first file is written, never for a module that is refused.
    MODConverter(const std::string& sourcePath, const std::string& outPath);
    ~MODConverter() override;

    // Loads the module and writes both sfz files and the sample files;
    // answers the "(Paula).sfz" path, or empty when nothing was converted.
    std::string process() override;

    // The two comment-and-control headers.
    void logBase(const char* songName);
    // The raw and WAV files of one sample and its region in each sfz file.
    void extractSample(unsigned long slot, const SampleHeader* header);

    // A folder of raw sample files (the "*.raw" files beside the input) as
    // one instrument, "folder.sfz".
    std::string processFolder();
    // A sample-disk list file (30-byte records) as one instrument.
    std::string processST01();

    // True when an sfz or sample file could not be created or written
    // completely.
    bool writeFailed() const { return _writeFailed; }
    // Why process() converted nothing; empty when it did, or when nothing
    // more than "Unsupported extension" can be said.
    const std::string& refusal() const { return _refusal; }
    const std::string& outputFolder() const { return _outputFolder; }

private:
    std::string sampleName(unsigned long slot, const SampleHeader& header);
    bool readModule(std::vector<unsigned char>& data, FILE*& file);
    bool openFolders();
    void reportFailure(const std::string& message, const std::string& path, const std::string& reason);
    void openSfz(std::ostringstream& text, OutputFile& file, const std::string& path, const std::string& failure);
    void closeSfz(std::ostringstream& text, OutputFile& file, const std::string& path);

    // Every file of the conversion is synced here once, at the end of
    // process(); declared before the output files, so it outlives them.
    platform::FileSystemSync _sync;
    // The sfz texts, written out whole by closeSfz.
    std::ostringstream _paulaFile;
    std::ostringstream _interFile;
    OutputFile _paulaOut;
    OutputFile _interOut;
    std::string _sourcePath;
    uint32_t _nextKeyswitch = 0;
    uint64_t _sourceLength = 0;
    std::string _outPath;
    std::string _outputFolder;
    std::unique_ptr<ModuleFile> _soundFile;
    std::set<std::string> _usedNames;  // raw and WAV file names written
    uint32_t _nameCounter = 0;
    bool _writeFailed = false;
    std::string _refusal;
    // The output folder and its "samples" folder, made and opened without
    // following links; -1 until openFolders() succeeds.
    int _folderFd = -1;
    int _samplesFd = -1;
    bool _foldersTried = false;
};

}  // namespace trackport
