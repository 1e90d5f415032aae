// The recorder's file of a real-time render: buffers handed over to the
// disk writer (declared in AudioFile.h).
#include "AudioFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Sndfile.h"
#include "Streamer.h"

namespace vantor {

StreamedAudioFileWrite::StreamedAudioFileWrite(const std::string& path, unsigned format, unsigned waveExtensible,
                                               unsigned sampleRate, unsigned bits, unsigned channels,
                                               long long bufferSeconds, bool append)
    : AudioFile(path, format, waveExtensible, sampleRate, bits, channels, bufferSeconds, append),
      _spareTarget(spareRequestsFor(bufferSeconds)),
      _spares(std::make_unique<SpareRequests>()) {
    // The audio thread takes a new request every buffer's worth of audio,
    // from the file's spares; the writer refills them from the pool. Both
    // hold buffers of this file's size, so the audio thread never grows one.
    IORequest::prefillWritePool(kPrefilledRequests + _spareTarget + 1, _capacity);
    _request = IORequest::getWriteRequest(this, _capacity);
    topUpSpares();
    // The base opened the file, so the library is bound.
    if (append) Singleton<Sndfile>::instance()->sf_seek(_handle, _info.frames, SEEK_SET);
}

StreamedAudioFileWrite::~StreamedAudioFileWrite() {
    delete _request;
    while (IORequest* r = _spares->take())
        if (!r->release()) delete r;
}

size_t StreamedAudioFileWrite::spareRequests() const { return _spares->size(); }

int StreamedAudioFileWrite::spareRequestsFor(long long bufferSeconds) {
    if (bufferSeconds <= 0) return int(SpareRequests::kSlots);
    const long long spares = (kWriterStallSeconds + bufferSeconds - 1) / bufferSeconds;
    return int(std::clamp<long long>(spares, 1, (long long)SpareRequests::kSlots));
}

void StreamedAudioFileWrite::topUpSpares() {
    while (_spares->size() < size_t(_spareTarget)) {
        IORequest* r = IORequest::takePooledWriteRequest(this, _capacity);
        if (!r) r = IORequest::getWriteRequest(this, _capacity);  // an empty pool: this thread may allocate
        if (!r) return;
        if (!_spares->put(r)) {
            if (!r->release()) delete r;
            return;
        }
    }
}

void StreamedAudioFileWrite::handOver() {
    _request->setDataSize(_fill);
    _streamed.store(true, std::memory_order_release);
    Singleton<Streamer>::instance()->addToRequestQueue(_request);
    _request = nullptr;
    _fill = 0;
}

void StreamedAudioFileWrite::writeSamples(const uint8_t* samples, long long count, bool direct) {
    if (direct) {
        writeFloats(reinterpret_cast<const float*>(samples), count);
        return;
    }
    // The main thread flushes under the file's mutex when recording stops;
    // a block that meets it, or comes after the file started closing, is
    // dropped rather than waited for.
    if (!_mutex.tryLock()) return;
    if (isClosing()) {
        _mutex.unlock();
        return;
    }
    const float* in = reinterpret_cast<const float*>(samples);
    while (count > 0) {
        if (_request && (_fill >= _capacity || (_fill > 0 && _fill + count > _capacity))) {
            // This call does not fit: the block starts the next request.
            handOver();
        }
        if (!_request) {
            // Only a spare the writer made ready; none means the writer fell
            // behind: the rest of the block is dropped, counted, not waited for.
            _request = _spares->take();
            _fill = 0;
            if (!_request) {
                _dropped.fetch_add(1, std::memory_order_relaxed);
                IORequest::countMissed();
                break;
            }
            _request->reset(IO_WRITE, 0, _capacity, this);
        }
        const long long room = _capacity - _fill;
        const long long n = count < room ? count : room;
        std::memcpy(_request->getData() + _fill, in, size_t(n) * sizeof(float));
        _fill += n;
        in += n;
        count -= n;
    }
    _mutex.unlock();
}

void StreamedAudioFileWrite::flush() {
    bool locked = _mutex.lock();
    if (_fill > 0 && _request) handOver();
    if (locked) _mutex.unlock();
}

void StreamedAudioFileWrite::applyIORequest(IORequest* request) {
    writeFloats(request->getData(), request->getDataSize());
}

}  // namespace vantor
