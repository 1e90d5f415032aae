#pragma once
// A recording file of the host core for tests and benchmarks that need the
// disk writer held up (only for those that link the host core).
#include <condition_variable>
#include <mutex>
#include <string>

#include "AudioFile.h"
#include "Streamer.h"

namespace testenv {

// A real-time stereo file whose writes hold the disk writer until open() is
// called: the writer sits inside its work, holding its own mutex, as behind
// a slow disk.
class GatedFile : public vantor::StreamedAudioFileWrite {
public:
    // A 32-bit float file of the default format.
    GatedFile(const std::string& path, unsigned sampleRate) : GatedFile(path, 0, sampleRate, 32) {}
    // A file of the given format and sample bits (as Streamer::openWrite).
    GatedFile(const std::string& path, unsigned format, unsigned sampleRate, unsigned bits)
        : StreamedAudioFileWrite(path, format, 0, sampleRate, bits, 2, vantor::Streamer::getDefaultBufferTime(),
                                 false) {}
    void applyIORequest(vantor::IORequest* request) override {
        {
            std::unique_lock<std::mutex> lock(_gate);
            _entered = true;
            _changed.notify_all();
            _changed.wait(lock, [this] { return _open; });
        }
        StreamedAudioFileWrite::applyIORequest(request);
    }
    // Waits until the writer is held inside a write.
    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(_gate);
        _changed.wait(lock, [this] { return _entered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(_gate);
        _open = true;
        _changed.notify_all();
    }

private:
    std::mutex _gate;
    std::condition_variable _changed;
    bool _entered = false;
    bool _open = false;
};

}  // namespace testenv
