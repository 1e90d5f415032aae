// The engine's audio file service for effects (convolution impulse
// responses): HOST_OP_LOAD_AUDIO_FILE reads the file with libsndfile and
// delivers one float array per channel at the rate the plug-in asked for;
// HOST_OP_RELEASE_AUDIO_FILE frees them. Runs on the plug-in's thread
// (the Room reverb calls it from its worker), so it keeps no shared state
// beyond its counters and the last refusal, read by tests and kelt-host
// after the plug-in is idle. What it serves: PluginHost.h.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testhosts/PluginHost.h"

namespace platform {

namespace {

int hostCallback(sdk::Host* host, std::int32_t opcode, std::int32_t, void* data) {
    // The Host is the first member of the record that holds its owner.
    struct Record {
        sdk::Host host;
        AudioFileHost* owner;
    };
    AudioFileHost* self = reinterpret_cast<Record*>(host)->owner;
    auto* file = static_cast<sdk::HostAudioFile*>(data);
    if (!self || !file) return 1;
    switch (opcode) {
        case sdk::HOST_OP_LOAD_AUDIO_FILE: return self->load(file) ? 0 : 1;
        case sdk::HOST_OP_RELEASE_AUDIO_FILE: self->releaseFile(file); return 0;
        default: return 1;
    }
}

// Band-limited rate change of one channel: windowed-sinc interpolation
// (Blackman window, 32 zero crossings each side at the lower of the two
// rates), so a response recorded at another rate keeps its spectrum below
// the new Nyquist frequency and loses nothing audible.
std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate) {
    const double ratio = toRate / fromRate;
    const std::size_t outFrames = static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio));
    std::vector<float> out(outFrames);
    const double cutoff = ratio < 1.0 ? ratio : 1.0;  // in input-sample units
    const double halfWidth = 32.0 / cutoff;           // input samples each side
    const long n = static_cast<long>(in.size());
    for (std::size_t j = 0; j < outFrames; ++j) {
        double t = static_cast<double>(j) / ratio;
        long first = static_cast<long>(std::ceil(t - halfWidth));
        long last = static_cast<long>(std::floor(t + halfWidth));
        if (first < 0) first = 0;
        if (last > n - 1) last = n - 1;
        double acc = 0.0;
        for (long k = first; k <= last; ++k) {
            double x = t - static_cast<double>(k);
            double arg = M_PI * cutoff * x;
            double sinc = x == 0.0 ? 1.0 : std::sin(arg) / arg;
            double w = 0.42 + 0.5 * std::cos(M_PI * x / halfWidth) + 0.08 * std::cos(2.0 * M_PI * x / halfWidth);
            acc += in[static_cast<std::size_t>(k)] * cutoff * sinc * w;
        }
        out[j] = static_cast<float>(acc);
    }
    return out;
}

}  // namespace

AudioFileHost::AudioFileHost() {
    record_.host.callback = hostCallback;
    record_.owner = this;
}

AudioFileHost::~AudioFileHost() = default;

bool AudioFileHost::load(sdk::HostAudioFile* file) {
    ++requests_;
    file->loaded = 0;
    file->numChannels = 0;
    file->numFrames = 0;
    for (auto& c : file->channels) c = nullptr;
    if (!file->path) {
        lastError_ = "no path given";
        return false;
    }
    const std::string path = file->path;
    if (!(file->sampleRate >= kMinServedRate && file->sampleRate <= kMaxServedRate)) {
        lastError_ = "audio file " + path + " asked for at " + std::to_string(file->sampleRate) + " Hz (" +
                     std::to_string(static_cast<int>(kMinServedRate)) + " to " +
                     std::to_string(static_cast<int>(kMaxServedRate)) + " Hz are served)";
        return false;
    }
    // Without blocking: a FIFO opened for reading would wait for a writer.
    const int fd = ::open(file->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = "cannot read audio file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        lastError_ = "audio file " + path + " is not a regular file";
        return false;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* snd = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    if (!snd) {
        lastError_ = "cannot read audio file " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::string refusal;
    if (info.channels < 1 || static_cast<std::size_t>(info.channels) > sdk::kHostAudioFileMaxChannels)
        refusal = "has " + std::to_string(info.channels) + " channels (1 to 32 are served)";
    else if (!(info.samplerate >= kMinServedRate && info.samplerate <= kMaxServedRate))
        refusal = "is at " + std::to_string(info.samplerate) + " Hz (" +
                  std::to_string(static_cast<int>(kMinServedRate)) + " to " +
                  std::to_string(static_cast<int>(kMaxServedRate)) + " Hz are served)";
    else if (info.frames < 0 ||
             static_cast<std::uint64_t>(info.frames) > kMaxServedSamples / static_cast<std::uint64_t>(info.channels) ||
             static_cast<double>(info.frames) * static_cast<double>(info.channels) * file->sampleRate / info.samplerate >
                 static_cast<double>(kMaxServedSamples))
        refusal = "is longer than " + std::to_string(kMaxServedSamples) + " samples";
    if (!refusal.empty()) {
        lastError_ = "audio file " + path + " " + refusal;
        sf_close(snd);
        return false;
    }
    const std::size_t ch = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * ch);
    sf_count_t got = interleaved.empty() ? 0 : sf_readf_float(snd, interleaved.data(), info.frames);
    sf_close(snd);
    if (got < info.frames) {
        lastError_ = "audio file " + path + " is truncated: " + std::to_string(got < 0 ? 0 : got) + " of " +
                     std::to_string(info.frames) + " frames";
        return false;
    }
    const std::size_t frames = static_cast<std::size_t>(got);

    const double wanted = file->sampleRate;
    const bool convert = std::fabs(wanted - info.samplerate) > 1e-9 && frames > 0;
    std::size_t outFrames = frames;
    std::vector<float*> arrays;
    for (std::size_t c = 0; c < ch; ++c) {
        std::vector<float> one(frames);
        for (std::size_t i = 0; i < frames; ++i) one[i] = interleaved[i * ch + c];
        if (convert) one = resample(one, info.samplerate, wanted);
        outFrames = one.size();
        float* a = static_cast<float*>(std::malloc((outFrames ? outFrames : 1) * sizeof(float)));
        if (!a) {
            for (float* p : arrays) std::free(p);
            lastError_ = "out of memory";
            return false;
        }
        if (outFrames) std::memcpy(a, one.data(), outFrames * sizeof(float));
        arrays.push_back(a);
    }
    for (std::size_t c = 0; c < ch; ++c) file->channels[c] = arrays[c];
    file->numChannels = ch;
    file->numFrames = outFrames;
    file->loaded = 1;
    ++loads_;
    lastError_.clear();
    return true;
}

void AudioFileHost::releaseFile(sdk::HostAudioFile* file) {
    if (!file->loaded) return;
    for (auto& c : file->channels) {
        std::free(c);
        c = nullptr;
    }
    file->numChannels = 0;
    file->numFrames = 0;
    file->loaded = 0;
    ++releases_;
}

}  // namespace platform
