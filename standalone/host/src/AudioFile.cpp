/*
 * Opens an audio file through libsndfile and writes samples either directly or by way of buffers
 * handed to the disk writer. A buffer goes from the file's spare ring to the current request, is
 * filled by writeSamples, travels to the Streamer and comes back through applyIORequest, which
 * does the actual write. The file's mutex guards the current request and its fill level, shared by
 * writeSamples and flush. Opening a file stocks the pool and the ring before any audio arrives.
 */
#include "AudioFile.h"

#include <cstdio>
#include <cstring>

#include "CoreLog.h"
#include "Sndfile.h"
#include "Streamer.h"

namespace vantor {

namespace {

// Null both without an instance and when the library is not available. The constructor then fails
// the open, while writes do nothing.
Sndfile* boundLibrary() {
    Sndfile* sf = Singleton<Sndfile>::instance();
    return sf && sf->available() ? sf : nullptr;
}

}  // namespace

// Either leaves an open handle or throws, so no object exists without a file behind it.
AudioFile::AudioFile(const std::string& path, unsigned format, unsigned waveExtensible, unsigned sampleRate,
                     unsigned bits, unsigned channels, long long bufferSeconds, bool append)
    : _mutex(path), _path(path) {
    _info.samplerate = int(sampleRate);
    _info.channels = int(channels);

    int major;
    if (format == 1) {
        major = SF_FORMAT_AIFF;
    } else if (format == 0) {
        if (waveExtensible == 1) {
            corelog::info("*writing WAVEFORMATEXTENSIBLE*");
            major = SF_FORMAT_WAVEX;
        } else {
            corelog::info("*writing WAVEFORMATEX*");
            major = SF_FORMAT_WAV;
        }
    } else {
        corelog::error("unknown format reverting to wav");
        major = SF_FORMAT_WAV;
    }
    // Any depth other than 24 or 32 is written as 16-bit PCM.
    int subtype = bits == 24 ? SF_FORMAT_PCM_24 : bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    _info.format = major | subtype;

    Sndfile* sf = boundLibrary();
    // Appending needs read and write mode, because plain write mode would truncate an existing
    // file. The open also fills in _info.frames, which the seek to the end relies on.
    if (sf) _handle = sf->sf_open(path.c_str(), append ? SFM_RDWR : SFM_WRITE, &_info);
    if (!_handle) {
        const std::string message = "Can not open file for writing : " + path;
        corelog::error(message);
        if (sf) corelog::info(std::string("libsndfile: ") + sf->sf_strerror(nullptr));
        throw AudioFileException(message);
    }
    // For the integer formats, floats from -1 to 1 are scaled to the full integer range; 32-bit
    // files store the floats themselves.
    if (bits != 32) sf->sf_command(_handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf->sf_command(_handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);

    // Counts samples over all channels: 2 channels at 48000 Hz for 2 seconds give 192000.
    _capacity = (long long)channels * (long long)sampleRate * bufferSeconds;
}

AudioFile::~AudioFile() {
    Sndfile* sf = boundLibrary();
    if (_handle && sf) {
        int err = sf->sf_close(_handle);
        if (err != 0)
            corelog::error("sf_close failed for " + _path + ": " + sf->sf_error_number(err));
    }
}

// count is in single samples, not frames. A short write is logged and not tried again.
void AudioFile::writeFloats(const float* samples, long long count) {
    Sndfile* sf = boundLibrary();
    if (!sf || count <= 0) return;
    sf_count_t written = sf->sf_write_float(_handle, samples, count);
    if (written != count)
        corelog::error("sf_write_float failed for " + _path + ": wrote " + std::to_string(written) + " of " +
                       std::to_string(count) + " samples: " + sf->sf_strerror(_handle));
}

int64_t AudioFile::getFileSize() {
    Sndfile* sf = boundLibrary();
    if (!sf) return 0;
    SF_EMBED_FILE_INFO record{};
    sf->sf_command(_handle, SFC_GET_EMBED_FILE_INFO, &record, sizeof record);
    return record.length;
}

StreamedAudioFileWrite::StreamedAudioFileWrite(const std::string& path, unsigned format, unsigned waveExtensible,
                                               unsigned sampleRate, unsigned bits, unsigned channels,
                                               long long bufferSeconds, bool append)
    : AudioFile(path, format, waveExtensible, sampleRate, bits, channels, bufferSeconds, append),
      _spares(std::make_unique<SpareRequests>()) {
    // The audio thread takes a new request every buffer's worth of audio,
    // from the file's spares; the writer refills them from the pool. Both
    // hold buffers of this file's size, so the audio thread never grows one.
    IORequest::prefillWritePool(kPrefilledRequests + kSpareRequests + 1, _capacity);
    // This is the extra one in the prefilled count; the spares come next, and the rest stay in the
    // pool for refills.
    _request = IORequest::getWriteRequest(this, _capacity);
    topUpSpares();
    // The base constructor has thrown already if the library is missing. The position is in
    // frames, not samples.
    if (append) boundLibrary()->sf_seek(_handle, _info.frames, SEEK_SET);
}

// Acts as the ring's consumer here, so the audio thread must be done with the file. Samples left
// in the current request are discarded.
StreamedAudioFileWrite::~StreamedAudioFileWrite() {
    delete _request;
    while (IORequest* r = _spares->take())
        if (!r->release()) delete r;
}

size_t StreamedAudioFileWrite::spareRequests() const { return _spares->size(); }

// Acts as the ring's producer, so only one thread at a time may call it: the opening thread first,
// the writer afterwards.
void StreamedAudioFileWrite::topUpSpares() {
    while (_spares->size() < size_t(kSpareRequests)) {
        IORequest* r = IORequest::takePooledWriteRequest(this, _capacity);
        if (!r) r = IORequest::getWriteRequest(this, _capacity);  // an empty pool: this thread may allocate
        // Reached when the file is closing or memory ran out; the ring then stays short.
        if (!r) return;
        if (!_spares->put(r)) {
            if (!r->release()) delete r;
            return;
        }
    }
}

// Needs a current request. Size and streamed flag are set before the push, because the writer may
// process the request at once; afterwards the pointer is dropped, as the request is no longer this
// file's.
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
        // With a capacity of 192000 and 191500 filled, a block of 1024 goes whole into the next
        // request. A block larger than the capacity starts in an empty request and is split. A
        // request filled exactly waits for the next block or flush.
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

// Hands over the partly filled request, if it holds anything. This one waits for the mutex, unlike
// writeSamples.
void StreamedAudioFileWrite::flush() {
    bool locked = _mutex.lock();
    if (_fill > 0 && _request) handOver();
    if (locked) _mutex.unlock();
}

// Called by the Streamer while it processes a write request; the size is the fill level that
// handOver stored.
void StreamedAudioFileWrite::applyIORequest(IORequest* request) {
    writeFloats(request->getData(), request->getDataSize());
}

}  // namespace vantor
