#include "AudioFile.h"

#include <cstdio>
#include <cstring>

#include "CoreLog.h"
#include "Sndfile.h"

namespace vantor {

namespace {

Sndfile* boundLibrary() {
    Sndfile* sf = Singleton<Sndfile>::instance();
    return sf && sf->available() ? sf : nullptr;
}

}  // namespace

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
    int subtype = bits == 24 ? SF_FORMAT_PCM_24 : bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    _info.format = major | subtype;

    Sndfile* sf = boundLibrary();
    if (sf) _handle = sf->sf_open(path.c_str(), append ? SFM_RDWR : SFM_WRITE, &_info);
    if (!_handle) {
        const std::string message = "Can not open file for writing : " + path;
        corelog::error(message);
        if (sf) corelog::info(std::string("libsndfile: ") + sf->sf_strerror(nullptr));
        throw AudioFileException(message);
    }
    if (bits != 32) sf->sf_command(_handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf->sf_command(_handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);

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

}  // namespace vantor
