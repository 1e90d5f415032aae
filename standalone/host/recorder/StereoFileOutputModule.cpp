/*
 * Records the stereo signal that reaches a module of the graph. A recording goes through
 * setRecordingFile, startRecording and stopRecording, or endRecording followed by
 * closeRecordingFile when the caller must do something between the two. processStereo interleaves
 * each block into a buffer that initialize sizes for one block, then passes it to the file. The
 * file pointer is set before the recording flag is raised, and processStereo reads the flag before
 * the pointer, so it finds the file ready.
 */
#include "StereoFileOutputModule.h"

#include <algorithm>

#include "AudioFile.h"
#include "CoreLog.h"
#include "Streamer.h"
#include "VTC/Alloc.h"
#include "VTC/FileTools.h"
#include "VTC/PlatformMessages.h"

namespace vantor {

StereoFileOutputModule::StereoFileOutputModule() { _numInputs = 2; }

StereoFileOutputModule::~StereoFileOutputModule() {
    // A recording still running at shutdown is finished, not lost.
    if (StreamedAudioFileWrite* file = endRecording()) closeRecordingFile(file);
    // Still set when a file was opened but never started; endRecording answers null for that one.
    if (_file != nullptr) closeRecordingFile(_file);
    _file = nullptr;
    freeBuffer();
}

// The frame count falls with the buffer, and the null check lets repeated calls pass.
void StereoFileOutputModule::freeBuffer() {
    if (_interleave != nullptr) THEFREE(_interleave, nullptr);
    _interleave = nullptr;
    _interleaveFrames = 0;
}

void StereoFileOutputModule::initialize() {
    freeBuffer();
    _initialized = true;
    // A block size whose buffer cannot be sized leaves the tap without one
    // (it then records nothing) rather than with a short buffer.
    if (_dsp == nullptr || _dsp->blockSize == 0 || _dsp->blockSize > UINT64_MAX / (2 * sizeof(float))) return;
    // Two floats per frame: a block of 512 frames takes 4096 bytes.
    _interleave = static_cast<float*>(THEALLOC(2 * _dsp->blockSize * sizeof(float), nullptr));
    if (_interleave != nullptr) _interleaveFrames = _dsp->blockSize;
}

void StereoFileOutputModule::setDSPInfo(const DSPInfo* dsp) {
    Module::setDSPInfo(dsp);
    if (_initialized) initialize();
}

bool StereoFileOutputModule::setRecordingFile(const std::string& path, int fileType, int extended, int bits) {
    // A file opened but not yet started also refuses a new one, so the pointer to an open file is
    // not overwritten.
    if (isRecording() || _file != nullptr || _dsp == nullptr) return false;
    try {
        _file = Streamer::instance()->openWrite(path, static_cast<unsigned>(fileType), static_cast<unsigned>(extended),
                                                static_cast<unsigned>(_dsp->sampleRate), static_cast<unsigned>(bits), 2,
                                                false);
    } catch (const AudioFileException& e) {
        _file = nullptr;
        popupModalMessageWindow(nullptr, "File Recording", VNGSConv(e.what()));
        return false;
    }
    return _file != nullptr;
}

bool StereoFileOutputModule::startRecording() {
    if (isRecording() || _file == nullptr) return false;
    // The counters are cleared before the flag goes up; clearing them afterwards could lose frames
    // of the first block.
    _framesRecorded.store(0, std::memory_order_relaxed);
    _lastSeconds = 0;
    _fileSizeKB = 0;
    _recording.store(1, std::memory_order_release);
    return true;
}

StreamedAudioFileWrite* StereoFileOutputModule::endRecording() {
    // A file that was never started stays in place here, still ready for startRecording.
    if (!isRecording() || _file == nullptr) return nullptr;
    _recording.store(0, std::memory_order_release);
    StreamedAudioFileWrite* file = _file;
    _file = nullptr;
    return file;
}

void StereoFileOutputModule::closeRecordingFile(StreamedAudioFileWrite* file) {
    if (file == nullptr) return;
    // The same test by which processStereo chooses direct writing, taken at the moment of closing.
    const bool direct = _dsp != nullptr && _dsp->offline != 0;
    Streamer::instance()->closeFile(file, direct);
}

bool StereoFileOutputModule::stopRecording() {
    StreamedAudioFileWrite* file = endRecording();
    if (file == nullptr) return false;
    closeRecordingFile(file);
    return true;
}

void StereoFileOutputModule::getRecordingInfo(unsigned long& kiloBytes, unsigned long& seconds) {
    if (_dsp == nullptr) return;
    const double period = 1.0 / _dsp->sampleRate;
    // Fractions are cut: 120000 frames at 48000 Hz are 2.5 seconds and give 2.
    seconds = static_cast<unsigned long>(static_cast<double>(_framesRecorded.load(std::memory_order_relaxed)) * period);
    // During the first second both values are 0, so the size stays 0 until a whole second is
    // recorded; between changes the stored size is answered.
    if (seconds != _lastSeconds && _file != nullptr) {
        _lastSeconds = seconds;
        _fileSizeKB = static_cast<uint64_t>(_file->getFileSize()) / 1024;
    }
    kiloBytes = _fileSizeKB;
}

void StereoFileOutputModule::processStereo(float** in, float** /*out*/, unsigned long frames, bool /*accumulate*/) {
    if (_recording.load(std::memory_order_acquire) == 0 || _file == nullptr || _interleave == nullptr) return;
    // A block longer than the buffer is cut to what fits: with room for 512 frames, a call of 600
    // records 512.
    frames = std::min<unsigned long>(frames, _interleaveFrames);
    // Counted before the write, so the time shown includes blocks the file drops.
    _framesRecorded.fetch_add(static_cast<int64_t>(frames), std::memory_order_relaxed);
    const float* left = in[0];
    const float* right = in[1];
    for (unsigned long i = 0; i < frames; ++i) {
        // Left takes the even slots and right the odd ones: frame 3 lands in 6 and 7. The inputs
        // themselves stay unclamped.
        _interleave[2 * i] = std::clamp(left[i], -1.0f, 1.0f);
        _interleave[2 * i + 1] = std::clamp(right[i], -1.0f, 1.0f);
    }
    const bool direct = _dsp != nullptr && _dsp->offline != 0;
    // The count covers both channels, so 512 frames are passed as 1024 samples.
    _file->writeSamples(reinterpret_cast<const uint8_t*>(_interleave), static_cast<long long>(2 * frames), direct);
}

}  // namespace vantor
