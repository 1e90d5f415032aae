/*
 * Carries a response from the host to the subclass's engine on the control side, and mixes that
 * engine's wet signal with the dry input on the audio side. A response passes through updateHaf(),
 * takeResponse() and initConvEngineFromHaf() in that order, and assignConvEngine() then makes the
 * result current under the lock. hostAudioFile is the one open request, owned here and given back
 * by dropHaf(). The wet buffers are made in setDSPInfo() alone, so process() gives only dry output
 * until that has succeeded.
 */
#include "plugin/ConvolverPost.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common/Common.h"
#include "plugin/PluginStrings.h"
#include "VTC/ConsoleLoggerMacro.h"

namespace raro {

using brinmoor::common::FreeAligned;
using brinmoor::common::MallocAligned;

ConvolverPost::ConvolverPost(sdk::Host* host) : sdk::EffectPlugin(host), mutex("KeltEffectConvMut") {
    numAudioIns = 2;
    numAudioOuts = 2;
    numMIDIIns = 0;
    numMIDIOuts = 0;
    capabilities = 0;
}

ConvolverPost::~ConvolverPost() {
    dropHaf();
    freeWet();
}

void ConvolverPost::start() {}

void ConvolverPost::stop() {
    if (!mutex.lock()) return;
    Reset();
    mutex.unlock();
}

int ConvolverPost::getChunk(void**) { return 0; }

void ConvolverPost::setChunk(unsigned char*, unsigned int) {}

bool ConvolverPost::fileUsable(const sdk::HostAudioFile* file) {
    if (!file || !file->loaded) return false;
    // The count is bounded before the loop uses it to index channels.
    if (file->numChannels < 1 || file->numChannels > sdk::kHostAudioFileMaxChannels) return false;
    for (uint64_t c = 0; c < file->numChannels; ++c)
        if (!file->channels[c]) return false;
    return file->numFrames > 0;
}

unsigned long ConvolverPost::responseFrames(const sdk::HostAudioFile* file) {
    if (!file) return 0;
    double rate = file->sampleRate;
    // Written so that a NaN rate also becomes 0; the limit is then 0 frames and responseProblem()
    // refuses the file. The cap below keeps an infinite rate from reaching the integer cast.
    if (!(rate > 0.0)) rate = 0.0;
    if (rate > kMaxResponseRate) rate = kMaxResponseRate;
    // At 44100 Hz the limit is 60 x 44100 = 2646000 frames, so a 10-minute response of 26460000
    // frames is cut to a tenth.
    const auto limit = static_cast<uint64_t>(kMaxResponseSeconds * rate);
    const uint64_t frames = file->numFrames < limit ? file->numFrames : limit;
    return static_cast<unsigned long>(frames);
}

std::string ConvolverPost::responseProblem(const sdk::HostAudioFile* file) {
    if (!file || !file->loaded) return "the engine could not load it";
    if (file->numChannels < 1 || file->numChannels > sdk::kHostAudioFileMaxChannels)
        return std::to_string(file->numChannels) + " channels (1 to " +
               std::to_string(sdk::kHostAudioFileMaxChannels) + " are usable)";
    if (file->numFrames == 0) return "it has no frames";
    // Load state, channel count and frame count have been tested by now, so a missing channel is
    // the only reason left for this to fail.
    if (!fileUsable(file)) return "a channel is missing";
    const unsigned long frames = responseFrames(file);
    if (frames == 0) return "its sample rate leaves no frames";
    // Only the frames that will be convolved are scanned: a bad sample past the cut does not
    // refuse the file.
    for (uint64_t c = 0; c < file->numChannels; ++c) {
        const float* x = file->channels[c];
        for (unsigned long i = 0; i < frames; ++i) {
            // Written so that NaN fails too.
            if (!(std::fabs(x[i]) <= kMaxResponseSample))
                return "sample " + std::to_string(i) + " of channel " + std::to_string(c) + " is " +
                       (std::isfinite(x[i]) ? "beyond +-" + std::to_string(static_cast<int>(kMaxResponseSample))
                                            : std::string("not finite"));
        }
    }
    return "";
}

bool ConvolverPost::takeResponse() {
    const std::string problem = irPath.empty() ? "no file is named" : responseProblem(hostAudioFile);
    if (!problem.empty()) {
        KLOG_E_OBJ(this, " impulse response \"" << irPath << "\" not used: " << problem);
        dropHaf();
        return false;
    }
    const unsigned long frames = responseFrames(hostAudioFile);
    if (frames < hostAudioFile->numFrames)
        KLOG_W_OBJ(this, " impulse response \"" << irPath << "\" cut from " << hostAudioFile->numFrames << " to "
                                                 << frames << " frames (" << kMaxResponseSeconds << " s)");
    return true;
}

// A double beyond the range of float turns infinite in the cast, which is why InitFromExtra()
// tests the result again.
bool ConvolverPost::readNumber(const std::string& piece, float& value) {
    double d = 0.0;
    if (!sdk::StringToDouble(piece.c_str(), d)) return false;
    value = static_cast<float>(d);
    return true;
}

bool ConvolverPost::takeLevel(int controller, float value) {
    switch (controller) {
    case 0: dryLevel = levelFrom(value, dryLevel); return true;
    case 1: wetLevel = levelFrom(value, wetLevel); return true;
    case 2: wetScale = levelFrom(value, wetScale); return true;
    default: return false;
    }
}

float ConvolverPost::levelFrom(float value, float current) {
    // NaN has to be caught first: it fails both comparisons below and would be returned as it is.
    // An infinite value needs no such test, as -infinity becomes -10000.
    if (std::isnan(value)) return current;
    return value > kMaxLevel ? kMaxLevel : value < -kMaxLevel ? -kMaxLevel : value;
}

// Only stores the settings; the file is loaded later, by setDSPInfo(). For "hall.wav|0.8|0.3" the
// path is hall.wav, the dry level 0.8 and the wet level 0.3.
std::vector<std::string> ConvolverPost::InitFromExtra(const char* text) {
    std::vector<std::string> pieces;
    if (!text) return pieces;
    sdk::SimpleStringTokenizer(text, "|", pieces);
    if (!pieces.empty()) irPath = pieces[0];
    float* levels[2] = {&dryLevel, &wetLevel};
    for (size_t i = 1; i < pieces.size() && i < 3; ++i) {
        float v = 0.0f;
        if (!readNumber(pieces[i], v)) continue;
        if (std::isfinite(v))
            *levels[i - 1] = levelFrom(v, *levels[i - 1]);
        else
            KLOG_W_OBJ(this, " init text: level \"" << pieces[i] << "\" is not a finite number; the "
                                                     << (i == 1 ? "dry" : "wet") << " level stays " << *levels[i - 1]);
    }
    return pieces;
}

void ConvolverPost::dropHaf() {
    if (!hostAudioFile) return;
    // Only a loaded file is handed back to the host, while the record itself is deleted in either
    // case.
    if (hostAudioFile->loaded && host && host->callback)
        host->callback(host, sdk::HOST_OP_RELEASE_AUDIO_FILE, 0, hostAudioFile);
    delete hostAudioFile;
    hostAudioFile = nullptr;
}

void ConvolverPost::updateHaf() {
    dropHaf();
    auto* file = new sdk::HostAudioFile;
    std::memset(file, 0, sizeof *file);
    file->version = 1;
    file->loaded = 0;
    // Borrowed from irPath, not copied, so the string has to outlive the request unchanged.
    file->path = irPath.c_str();
    file->sampleRate = static_cast<double>(getDesiredIRSampleRate());
    hostAudioFile = file;
    // The host must fill in the record before this returns, because the callers run takeResponse()
    // straight afterwards. Without a callback loaded stays 0 and the response is refused.
    if (host && host->callback) host->callback(host, sdk::HOST_OP_LOAD_AUDIO_FILE, 0, file);
}

void ConvolverPost::freeWet() {
    FreeAligned(wetLeft);
    FreeAligned(wetRight);
    wetLeft = wetRight = nullptr;
    wetFrames = 0;
}

void ConvolverPost::setDSPInfo(sdk::DSPInfo* info) {
    sdk::EffectPlugin::setDSPInfo(info);
    // A lock that cannot be had leaves everything as it was: rebuilding
    // here would race the audio thread.
    if (!mutex.lock()) return;
    // Comes before updateHaf(), which asks the subclass for its sample rate: the subclass has to
    // know the new settings by then.
    dspInfoChanged(dspInfo);
    freeWet();
    const int frames = dspInfo.blockSize;
    if (frames > 0) {
        const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
        wetLeft = static_cast<float*>(MallocAligned(bytes, 64, 0));
        wetRight = static_cast<float*>(MallocAligned(bytes, 64, 0));
        // Both buffers or neither: wetFrames above 0 is the sign to process() that it may write to
        // both.
        if (wetLeft && wetRight)
            wetFrames = frames;
        else
            freeWet();
    }
    if (wetFrames > 0) {
        updateHaf();
        if (takeResponse()) initConvEngineFromHaf(hostAudioFile);
    } else {
        // Without wet buffers the plug-in runs dry: no response is loaded.
        dropHaf();
    }
    // Runs even when no response was accepted, so an engine built for the former settings does not
    // stay current.
    assignConvEngine();
    mutex.unlock();
}

void ConvolverPost::setCustomDataPtr(unsigned char* block, unsigned int size) {
    // Requires at least one path byte, which also keeps the unsigned subtraction in the memchr
    // call from wrapping.
    if (!block || size < sdk::kCustomDataPathOffset + 1) return;
    uint32_t kind;
    // Copied bytewise, since a byte pointer promises no alignment for a 32-bit read.
    std::memcpy(&kind, block, sizeof kind);
    if (kind != sdk::CUSTOM_DATA_KIND_FILE || block[sdk::kCustomDataChangedOffset] == 0) return;
    const char* path = reinterpret_cast<const char*>(block + sdk::kCustomDataPathOffset);
    if (!std::memchr(path, 0, size - sdk::kCustomDataPathOffset)) return;
    // The old request points at the old path: release it first.
    dropHaf();
    irPath = path;
    updateHaf();
    // Loading, checking and building run without the lock, so process() can keep playing the
    // current engine meanwhile. A refused file skips the swap and leaves that engine in place.
    if (takeResponse() && initConvEngineFromHaf(hostAudioFile)) {
        if (mutex.lock()) {
            assignConvEngine();
            mutex.unlock();
        }
    }
    // Cleared for a refused file too, so passing the same block again does not repeat the load.
    block[sdk::kCustomDataChangedOffset] = 0;
}

void ConvolverPost::process(float** channels, int frames, const sdk::HDMIDIEvents* in, sdk::HDMIDIEvents*,
                            const sdk::SyncInfo*) {
    // Handled before the lock and the frame check, so level changes count even when the block is
    // empty or goes out dry.
    if (in) ProcessMIDI(in);
    if (frames <= 0 || !channels) return;
    float* left = channels[0];
    float* right = channels[1];
    const float dry = dryLevel;
    if (!mutex.tryLock()) {
        for (int i = 0; i < frames; ++i) {
            left[i] *= dry;
            right[i] *= dry;
        }
        return;
    }
    // The defaults give a wet gain of 0.5 x 0.1 = 0.05.
    const float wet = wetScale * wetLevel;
    // Blocks longer than the wet buffers go through in pieces.
    bool convolved = wetFrames > 0;
    // With wet buffers of 480 frames a block of 1000 goes through as 480, 480 and 40. Without
    // buffers the whole block is one dry piece.
    for (int done = 0; done < frames;) {
        const int n = wetFrames > 0 && frames - done > wetFrames ? wetFrames : frames - done;
        float* l = left + done;
        float* r = right + done;
        if (convolved) {
            const float* const piece[2] = {l, r};
            // Once this returns false the rest of the block stays dry. The wet signal goes to
            // separate buffers, so the input is still intact for the dry part of the in-place mix.
            convolved = Convolve(piece, n, wetLeft, wetRight);
        }
        if (convolved) {
            for (int i = 0; i < n; ++i) {
                l[i] = wetLeft[i] * wet + l[i] * dry;
                r[i] = wetRight[i] * wet + r[i] * dry;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                l[i] *= dry;
                r[i] *= dry;
            }
        }
        done += n;
    }
    mutex.unlock();
}

}  // namespace raro
