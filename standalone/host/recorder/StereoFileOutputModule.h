#pragma once
// The recorder tap of the graph: while recording, each block's stereo
// output is clamped to [-1, 1], interleaved and handed to the recording
// file (through the disk writer in real time, directly when offline).
//
// Threads: file and recording control on the main thread; processStereo on
// the audio or offline render thread. The processing thread writes only
// while the recording flag is set; endRecording clears it, and the graph
// calls it under its "Graph" mutex, so once it returns no block writes into
// the file any more and the file can be closed.
#include <atomic>
#include <cstdint>
#include <string>

#include "Module.h"

namespace vantor {

class StreamedAudioFileWrite;

class StereoFileOutputModule : public Module {
public:
    StereoFileOutputModule();
    ~StereoFileOutputModule() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dsp) override;

    // Opens the file through the disk writer; false while recording, while a
    // file is set, or when it cannot be opened (after a "File Recording"
    // message). fileType 0 WAV, 1 AIFF; bits 16, 24, 32 (float).
    bool setRecordingFile(const std::string& path, int fileType, int extended, int bits);
    bool startRecording();
    // endRecording, then the file is closed.
    bool stopRecording();
    // Clears the recording flag and hands over the file (null when not
    // recording with a file); the caller closes it with closeRecordingFile.
    StreamedAudioFileWrite* endRecording();
    void closeRecordingFile(StreamedAudioFileWrite* file);
    bool isRecording() const { return _recording.load(std::memory_order_acquire) != 0; }
    // Valid while recording: whole seconds and the file's size in KiB (read
    // at most once per recorded second).
    void getRecordingInfo(unsigned long& kiloBytes, unsigned long& seconds);

    void processStereo(float** in, float** out, unsigned long frames, bool accumulate) override;

private:
    void freeBuffer();

    float* _interleave = nullptr;
    uint64_t _interleaveFrames = 0;
    bool _initialized = false;  // the buffer follows every later block size
    StreamedAudioFileWrite* _file = nullptr;
    std::atomic<uint8_t> _recording{0};
    std::atomic<int64_t> _framesRecorded{0};
    uint64_t _lastSeconds = 0;
    uint64_t _fileSizeKB = 0;
};

}  // namespace vantor
