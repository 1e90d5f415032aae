#include "AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Opens the recording target without blocking: a named pipe without a
// reader, a device or a folder would otherwise hold the opening thread (the
// GUI's) in open() or take audio that is not a file. Only a regular file,
// existing or new, is kept; it is emptied unless appending. Answers the
// descriptor, in blocking mode again, or -1 with the reason in why.
int openTarget(const std::string& path, bool append, std::string& why) {
    const int fd = ::open(path.c_str(), (append ? O_RDWR : O_WRONLY) | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno == ENXIO ? "a named pipe or device with no reader" : std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    if (!append && ::ftruncate(fd, 0) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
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
    std::string why;
    if (sf) _fd = openTarget(path, append, why);
    // The library writes through our descriptor and leaves closing it to us.
    if (_fd >= 0) {
        _handle = sf->sf_open_fd(_fd, append ? SFM_RDWR : SFM_WRITE, &_info, SF_FALSE);
        if (!_handle) why = std::string("libsndfile: ") + sf->sf_strerror(nullptr);
    }
    if (!_handle) {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
        const std::string message = "Can not open file for writing : " + path;
        corelog::error(message);
        if (!why.empty()) corelog::info(path + ": " + why);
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
    if (_fd >= 0 && ::close(_fd) != 0) corelog::error("closing " + _path + " failed: " + std::strerror(errno));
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
