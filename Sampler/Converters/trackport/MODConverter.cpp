/*
 * Turns one tracker module into two sfz texts and a folder of sample files. process() reads the
 * whole file, has ModuleFile decode it, then walks the sample slots: extractSample writes each
 * sample as raw 8-bit data and as a WAV copy, and appends a region to both texts. The texts grow
 * in memory between openSfz, which empties them, and closeSfz, which writes them out, so anything
 * meant for an sfz file has to be appended between the two. Write failures mostly don't stop the
 * run; they set _writeFailed, which the caller has to check because process() still returns a
 * path. The output folders are opened once, on first need, and shared through their descriptors.
 */
#include "MODConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "VTC/FileTools.h"
#include "VTC/StringTools.h"
#include "VTC/WaveFileWriter.h"

namespace trackport {

namespace {

const char* const kStars = "// **********************************************************************";
const char* const kDacSample = "*com.Vantor.DAC.8Bit.Linear|";
constexpr double kMiddleC = 261.6255653;
// Scales a base-10 logarithm of a frequency ratio to cents: an octave gives log10(2), which
// becomes 1200.
constexpr double kCentsPerDecade = 3986.313713864835;  // 1200 / log10(2)

// Bytes that would change the sfz text or a path: control bytes, DEL, the
// define and opcode syntax, quotes.
char safeByte(char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // be replaced as control bytes.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '$' || c == '=' || c == '#' || c == '"') return '_';
    return c;
}

// Makes module text fit on one sfz comment line: a line break in a title would end the comment and
// let the rest be read as sfz. Stops at the first NUL or at max, whichever comes first.
std::string controlFree(const char* text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        out += (u < 0x20 || u == 0x7F) ? '_' : text[i];
    }
    return out;
}

// Keeps the decimal point in values such as tune= whatever the global locale is, and keeps digit
// grouping out of the numbers.
void imbueClassic(std::ostream& s) { s.imbue(std::locale::classic()); }

}  // namespace

MODConverter::MODConverter(const std::string& sourcePath, const std::string& outPath) : _sourcePath(sourcePath) {
    _sourceLength = fileSize(sourcePath);
    std::string folder = getFileFromPath(sourcePath);
    // The extension stays part of the folder name, so "my song.mod" gives "my_song_mod" and does
    // not share a folder with "my song.xm".
    for (char& c : folder)
        if (c == '.' || c == ' ') c = '_';
    _name = folder;
    _outPath = outPath;
    _outputFolder = outPath + "/" + _name;
    imbueClassic(_paulaFile);
    imbueClassic(_interFile);
}

MODConverter::~MODConverter() {
    if (_samplesFd >= 0) close(_samplesFd);
    if (_folderFd >= 0) close(_folderFd);
}

// Records a failure without stopping anything; the caller decides whether to go on. An empty
// reason prints the message alone, as when openFolders has already told the cause.
void MODConverter::reportFailure(const std::string& message, const std::string& path, const std::string& reason) {
    std::cout << message << std::endl;
    if (!reason.empty()) std::cout << path << ": " << reason << std::endl;
    _writeFailed = true;
}

// Answers whether both folder descriptors are open. The first failure is reported here with its
// reason; later calls just answer false, and their callers report the file they could not create.
bool MODConverter::openFolders() {
    if (_folderFd >= 0 && _samplesFd >= 0) return true;
    if (_foldersTried) return false;
    _foldersTried = true;
    // Made when the first file is about to be written, so a module that is
    // refused leaves nothing behind. The output path is the user's; the
    // module's folder and its "samples" folder are made without following
    // a link already at their names.
    PCreateDir(_outPath);
    // The result is ignored because the folder may exist from an earlier run; a real failure shows
    // when the folder is opened below.
    mkdir(_outputFolder.c_str(), 0777);
    const int made = open(_outputFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made >= 0) {
        // Made relative to the open descriptor, so "samples" lands in the folder that was opened
        // even if the path is changed meanwhile.
        mkdirat(made, "samples", 0777);
        close(made);
    }
    std::string reason;
    _folderFd = openOutputFolder(AT_FDCWD, _outputFolder, reason);
    if (_folderFd < 0) {
        reportFailure("error opening output folder " + _outputFolder, _outputFolder, reason);
        return false;
    }
    const std::string samples = _outputFolder + "/samples";
    _samplesFd = openOutputFolder(_folderFd, "samples", reason);
    if (_samplesFd < 0) {
        reportFailure("error opening output folder " + samples, samples, reason);
        return false;
    }
    return true;
}

void MODConverter::openSfz(std::ostringstream& text, OutputFile& file, const std::string& path,
                           const std::string& failure) {
    // str() drops old text and clear() resets the error state; neither touches the locale set in
    // the constructor.
    text.str(std::string());
    text.clear();
    if (!openFolders()) {
        reportFailure(failure, path, std::string());
        return;
    }
    if (!file.create(_folderFd, getFileFromPath(path), &_sync)) reportFailure(failure, path, file.error());
}

void MODConverter::closeSfz(std::ostringstream& text, OutputFile& file, const std::string& path) {
    // No open file means openSfz has already reported the failure, so the collected text is
    // dropped quietly.
    if (!file.file()) return;
    const std::string bytes = text.str();
    file.write(bytes.data(), bytes.size());
    if (!file.finish()) reportFailure("error writing " + path, path, file.error());
}

// Fills data with the whole module and hands back a stdio handle on the same descriptor. On true
// the caller owns the handle and must fclose it; on false the descriptor is already closed.
bool MODConverter::readModule(std::vector<unsigned char>& data, FILE*& file) {
    uint64_t size = 0;
    const int fd = openRegularInput(_sourcePath, size, _refusal);
    if (fd < 0) return false;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        _refusal = "not enough memory for " + std::to_string(size) + " bytes";
        close(fd);
        return false;
    }
    size_t got = 0;
    // read() may deliver less than asked, so it is repeated until the buffer is full. An
    // interrupted call is retried; end of file or an error leaves got short, which the check below
    // catches.
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Also refuses a file whose size has changed since the constructor measured it.
    if (got != data.size() || size != _sourceLength) {
        std::cout << "error reading " << _sourcePath << std::endl;
        close(fd);
        return false;
    }
    // The IFF loader reads the module again through this handle.
    file = fdopen(fd, "rb");
    // The new handle shares the descriptor's position, which is now behind the bytes just read, so
    // a reader must seek first. If fdopen fails, the descriptor is still ours to close.
    if (!file) {
        _refusal = std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

std::string MODConverter::process() {
    std::vector<unsigned char> buffer;
    FILE* source = nullptr;
    if (!readModule(buffer, source)) return std::string();
    std::string extension;
    lowercase(getFileExtension(_sourcePath), extension);

    _soundFile = std::make_unique<ModuleFile>();
    const bool loaded =
        _soundFile->Create(buffer.data(), static_cast<unsigned>(buffer.size()), source, extension.c_str());
    if (!loaded || _soundFile->m_nSamples == 0) {
        _refusal = !loaded ? _soundFile->refusal() : "the module has no samples";
        if (!loaded && _refusal.empty()) _refusal = "no loader accepts it";
        _soundFile.reset();
        std::fclose(source);
        return std::string();
    }

    const std::string name = getFileFromPath(_sourcePath);
    const std::string stem = stripFileExtension(name);
    std::string lower;
    lowercase(stem, lower);
    std::string base;
    // Handles names that carry the type in front: "mod.intro" gives "intro", and "dw.intro" does
    // too, while "song.mod" gives "song". The size tests keep a bare "mod." from producing an
    // empty name.
    if ((lower == "mod" || lower == "stk") && name.size() > 4)
        base = name.substr(4);
    else if (lower == "dw" && name.size() > 3)
        base = name.substr(3);
    else
        base = stem;
    const std::string basePath = (_outputFolder.empty() ? std::string() : _outputFolder + "/") + base;
    const std::string paulaPath = basePath + "(Paula).sfz";
    const std::string interPath = basePath + "(Inter).sfz";
    openSfz(_paulaFile, _paulaOut, paulaPath, "error creating " + paulaPath);
    openSfz(_interFile, _interOut, interPath, "error creating " + interPath);

    ModuleFile& module = *_soundFile;
    logBase(module.m_szNames[0]);
    // logBase leaves the text inside <group>, so this line applies to every region that follows.
    // Keys 0 to 35 select a sample, one key for each of the kMaxKeyswitchSamples, and keys 36 to
    // 84 play it.
    for (std::ostringstream* s : {&_paulaFile, &_interFile})
        *s << "sw_lokey=0 sw_hikey=" << 35 << " sw_default=0 lokey=" << 36 << " hikey=" << 84 << "\n";
    if (module.m_nSamples > kMaxKeyswitchSamples) {
        for (std::ostringstream* s : {&_paulaFile, &_interFile})
            *s << "// oups not enough keyswitch room! _mod->m_nSamples=" << module.m_nSamples << "\n";
    }

    const unsigned first = module.firstSampleSlot();
    // Limits the slots visited, not the samples written: with 40 samples starting at slot 1, slots
    // 1 to 36 are looked at, and an empty one among them still counts.
    const unsigned count = module.m_nSamples < kMaxKeyswitchSamples ? module.m_nSamples : kMaxKeyswitchSamples;
    for (unsigned slot = first; slot < first + count && slot < MAX_SAMPLES; ++slot) {
        if (module.Headers[slot]) {
            // The name may fill all 12 bytes without a terminator, hence the bounded length.
            std::string file(reinterpret_cast<const char*>(module.Headers[slot]->filename),
                             strnlen(reinterpret_cast<const char*>(module.Headers[slot]->filename), 12));
            std::cout << "instrument:" << slot << " " << file << std::endl;
        }
        if (module.Ins[slot].nLength != 0) {
            SampleHeader header;
            // A copy, so that a name can be filled in without changing the module. Its pSample
            // still points at the module's data, so _soundFile must stay alive until the samples
            // are written.
            header.ins = module.Ins[slot];
            header.bUnsignedData = module.unsignedData(slot) ? 1 : 0;
            if (header.ins.name[0] == 0) {
                if (const char* apart = module.sampleNameApart(slot)) {
                    // Cleared first so a shorter name is padded with NULs. A name that fills the
                    // field has no terminator, which sampleName allows for.
                    std::memset(header.ins.name, 0, sizeof header.ins.name);
                    std::memcpy(header.ins.name, apart, strnlen(apart, sizeof header.ins.name));
                }
            }
            extractSample(slot, &header);
        } else {
            for (std::ostringstream* s : {&_paulaFile, &_interFile})
                *s << kStars << "\n// sample id:" << slot << " not present in file\n" << kStars << "\n";
        }
    }

    closeSfz(_paulaFile, _paulaOut, paulaPath);
    closeSfz(_interFile, _interOut, interPath);
    // One sync for the whole conversion, before its result is handed on.
    if (!_sync.syncAll()) {
        // Saved before the message strings are built, since that work could change errno.
        const int error = errno;
        reportFailure("error syncing the files written to " + _outputFolder, _outputFolder, std::strerror(error));
    }
    // The module was given this handle in Create, so it is destroyed before the handle is closed.
    _soundFile.reset();
    std::fclose(source);
    return paulaPath;
}

// Writes the opening of both texts and leaves each inside an open <group>, so it must run after
// openSfz and before the first region. A null songName is written as an empty title.
void MODConverter::logBase(const char* songName) {
    std::ostringstream comment;
    imbueClassic(comment);
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now)) {
        std::strncpy(when, std::asctime(local), sizeof when - 1);
        // asctime ends its text with a line break, which would split the comment line. If
        // localtime fails, the date stays empty.
        if (char* end = std::strchr(when, '\n')) *end = 0;
    }
    comment << kStars << "\n"
            << "// Original interal name:" << controlFree(songName ? songName : "", 256) << "\n"
            << "// Converted with TRACKPORT Converter v1.0.0.0\n"
            << "// Sample names, loops and tunings are taken from the module as they stand\n"
            << "//\n"
            << "// Using code from MODPLUG public domain library\n"
            << "// * Authors: Olivier Lapicque, Adam Goode, Rani Assaf and the library's maintainers\n"
            << "// Using converted code from Flod 4.1 (Licensed)\n"
            << "// * Author: the authors of Flod 4.1\n"
            << kStars << "\n"
            << "// Conversion  Date : " << when << "\n"
            << kStars;
    _paulaFile << comment.str() << "\n";
    _interFile << comment.str() << "\n";

    _paulaFile << "// NOTE: this SFZ file ONLY makes sense if blipforge is installed!\n"
               << "\n"
               << "#define $SW_LOKEY " << 0 << "\n"
               << "#define $SW_HIKEY " << 35 << "\n"
               << "#define $SW_DEFAULT " << 0 << "\n"
               << "#define $LOKEY " << 36 << "\n"
               << "#define $HIKEY " << 84 << "\n"
               << "\n"
               << "#include \"$7361_path/Programs/pc2ks.sfz\"\n"
               << "#include \"$7361_path/Programs/pre.sfz\"\n"
               << "#include \"$7361_path/Programs/lfo.sfz\"\n"
               << "#include \"$7361_path/Programs/post.sfz\"\n"
               << kStars << "\n";
    for (std::ostringstream* s : {&_paulaFile, &_interFile})
        *s << "<control>\n"
           << "default_path=samples/\n"
           << "\n"
           << "<group>\n";
    // These stand in the group, so every Paula region inherits them; the Inter text gets none of
    // them.
    _paulaFile << "sample_const_param01=0.0001  //(DC drift) assumes 352800Khz \n"
               << "sample_const_param02=3546895 //PAL clock\n"
               << "sample_const_param03=1       //no divider as such \n"
               << "sample_const_param04=" << 124 << "\n"
               << "sample_const_param05=" << 65535 << "\n"
               << "\n"
               << "ampeg_attack=0.001 //just some glitch protection\n"
               << "ampeg_attack_curve=0 //not stepped .. just normal voltage glide\n"
               << "ampeg_attack_oncc73=0\t\n"
               << "ampeg_decay=0\n"
               << "ampeg_decay_oncc75=0\n"
               << "ampeg_sustain=100\n"
               << "ampeg_sustain_oncc70=0\t\n"
               << "ampeg_release=0.01\n"
               << "ampeg_release_oncc72=0\n"
               << "amp_veltrack=0\n"
               << "amplitude_oncc131=100\n"
               << "amplitude_stepcc131=3.125\n"
               << "\n";
}

// Turns the name stored in the module into a single file name not yet used in this conversion, and
// reserves it. An empty name falls back to the slot number in hex, so slot 10 becomes "sample0a".
std::string MODConverter::sampleName(unsigned long slot, const SampleHeader& header) {
    const char* raw = reinterpret_cast<const char*>(header.ins.name);
    std::string name(raw, strnlen(raw, sizeof header.ins.name));
    cleanPathName(name);
    for (char& c : name) c = safeByte(c);
    if (name.empty() || name == "." || name == "..") {
        char text[32];
        std::snprintf(text, sizeof text, "sample%02lx", slot);
        name = text;
    }
    // A name is free when neither its raw file nor its WAV copy would land
    // on a file this module wrote already.
    std::string candidate = name;
    // One counter serves all names: a second "kick" becomes "kick0", and a second "snare" after it
    // "snare1". Checking the ".wav" form too means a sample called "kick.wav" cannot take the file
    // of an earlier "kick".
    while (_usedNames.count(candidate) || _usedNames.count(candidate + ".wav"))
        candidate = name + std::to_string(_nameCounter++);
    _usedNames.insert(candidate);
    _usedNames.insert(candidate + ".wav");
    return candidate;
}

// Expects a sample of at least one frame, which process() ensures; the pitch calculation divides
// by the length. Both regions use the same keyswitch number.
void MODConverter::extractSample(unsigned long slot, const SampleHeader* header) {
    const MODINSTRUMENT& ins = header->ins;
    // Leaves before a name or keyswitch is taken, so a stereo sample has no trace in either sfz
    // text.
    if (ins.uFlags & CHN_STEREO) {
        std::cout << "stereo samples are too hifi! :) " << std::endl;
        return;
    }
    const std::string name = sampleName(slot, *header);
    const std::string path = _outputFolder + "/samples/" + name;
    const uint32_t length = ins.nLength;
    const bool wide = (ins.uFlags & CHN_16BIT) != 0;

    // One unsigned byte per frame, 0x80 the zero level.
    std::vector<unsigned char> bytes(length);
    if (ins.pSample) {
        if (wide) {
            const int16_t* frames = reinterpret_cast<const int16_t*>(ins.pSample);
            // Keeps the high byte and moves it from signed to unsigned: -32768 becomes 0x00, 0
            // becomes 0x80 and 32767 becomes 0xFF.
            for (uint32_t i = 0; i < length; ++i)
                bytes[i] = static_cast<unsigned char>((static_cast<uint16_t>(frames[i]) >> 8) + 128);
        } else if (header->bUnsignedData) {
            std::memcpy(bytes.data(), ins.pSample, length);
        } else {
            // Adding 128 modulo 256 turns signed into unsigned: -128 becomes 0x00 and 127 becomes
            // 0xFF.
            for (uint32_t i = 0; i < length; ++i)
                bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(ins.pSample[i]) + 128);
        }
    }
    {
        OutputFile raw;
        if (!openFolders())
            reportFailure("Not able to open output file " + path, path, std::string());
        else if (!raw.create(_samplesFd, name, &_sync))
            reportFailure("Not able to open output file " + path, path, raw.error());
        else if (!raw.write(bytes.data(), bytes.size()) || !raw.finish())
            reportFailure("Not able to write output file " + path, path, raw.error());
    }

    // A missing speed must not reach the logarithm below, where zero would give minus infinity.
    const double rate = ins.nC4Speed ? ins.nC4Speed : 8363;
    // Fine tune counts 128ths of a semitone, so 64 is 50 cents.
    const double fine = ins.nFineTune * 100.0 / 128.0;
    // Treats the whole sample as one cycle and measures its frequency against middle C. At rate
    // 8363 with 64 frames and no fine tune that is about 130.67 Hz, or -1201.87 cents, which
    // splits into transpose -12 and tune -1.87.
    const double cents = std::log10(rate / (length * kMiddleC)) * kCentsPerDecade + fine;
    // The cast cuts toward zero, so the remaining tune has the sign of cents and stays under 100
    // in size.
    const int transpose = static_cast<int>(cents / 100.0);
    const double tune = cents - 100.0 * transpose;
    const uint32_t loopStart = ins.nLoopStart;
    const uint32_t loopEnd = ins.nLoopEnd < length ? ins.nLoopEnd : length;
    // ModuleFile::postProcess sets both points to 0 when there is no loop and otherwise leaves the
    // end at least 4 past the start, so equal points mean no loop and loopEnd - 1 cannot wrap. The
    // end is exclusive here but inclusive in the files: a loop of 0 to 100 is written as 0 and 99.
    const bool looping = loopStart != loopEnd;

    _paulaFile << kStars << "\n// sample id: " << slot << " name:" << name << "\n" << kStars << "\n"
               << "<region>\n"
               << "sw_last=" << _nextKeyswitch << " sw_label=" << name << "\n"
               << "sample=" << kDacSample << name << "\n"
               << "transpose=" << transpose << "\n"
               << "tune=" << tune << "\n";
    if (looping)
        _paulaFile << "loop_mode=loop_sustain\n"
                   << "loop_start=" << loopStart << "\n"
                   << "loop_end=" << loopEnd - 1 << "\n";
    else
        _paulaFile << "loop_mode=no_loop\n";
    _paulaFile << "\n";

    _interFile << kStars << "\n// sample id: " << slot << " name:" << name << "\n" << kStars << "\n"
               << "<region>\n"
               << "sw_last=" << _nextKeyswitch << " sw_label=" << name << "\n"
               << "sample=" << name << ".wav\n";
    // Only the fine tune is written here; the sample rate and loop go into the WAV file itself.
    if (fine != 0) _interFile << "tune=" << fine << "\n";
    _interFile << "\n";

    const std::string wavPath = path + ".wav";
    OutputFile wav;
    if (!openFolders() || !wav.create(_samplesFd, name + ".wav", &_sync)) {
        reportFailure("Not able to open output file " + wavPath, wavPath, wav.error());
        return;
    }
    bool written;
    {
        // The inner scope ends the writer before wav.finish() completes the file it writes
        // through.
        vantor::WaveFileWriter writer(wav.file());
        if (looping) writer.appendWAVE_smpl(0, loopStart, loopEnd - 1);
        writer.prepareData(static_cast<unsigned long>(rate), 1, wide ? 16 : 8);
        bool complete;
        if (wide) {
            // The sample's own 16-bit frames, little-endian.
            std::vector<unsigned char> frames(2 * static_cast<size_t>(length));
            const int16_t* source = reinterpret_cast<const int16_t*>(ins.pSample);
            // With no sample data the frames stay zero, which is silence in 16-bit WAV. Splitting
            // each value by shifts gives little-endian bytes on any host.
            for (uint32_t i = 0; source && i < length; ++i) {
                const uint16_t v = static_cast<uint16_t>(source[i]);
                frames[2 * i] = static_cast<unsigned char>(v);
                frames[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            }
            complete = writer.writeData(frames.data(), frames.size()) == frames.size();
        } else {
            // 8-bit WAV data is unsigned with 0x80 as zero level, so the raw file's bytes serve
            // unchanged.
            complete = writer.writeData(bytes.data(), bytes.size()) == bytes.size();
        }
        written = writer.close() && complete;
    }
    // finish() stands first so that it runs even when the writer fell short.
    if (!wav.finish() || !written) {
        reportFailure("Not able to write output file " + wavPath, wavPath, wav.error());
        return;
    }
    // Empty slots and stereo samples never get here, so they leave no gap in the keyswitches.
    ++_nextKeyswitch;
}

}  // namespace trackport
