#pragma once
// A recording file of the host core for tests that need the disk writer
// held up (only for tests that link the host core).
#include <condition_variable>
#include <mutex>
#include <string>

#include "AudioFile.h"
#include "Streamer.h"

namespace testenv {

// A real-time file whose writes hold the disk writer until open() is called:
// the writer sits inside its work, holding its own mutex, as behind a slow
// disk.
class GatedFile : public vantor::StreamedAudioFileWrite {
public:
    GatedFile(const std::string& path, unsigned sampleRate)
        : StreamedAudioFileWrite(path, 0, 0, sampleRate, 32, 2, vantor::Streamer::getDefaultBufferTime(), false) {}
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
