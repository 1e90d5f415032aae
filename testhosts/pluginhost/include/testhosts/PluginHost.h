#pragma once
// The engine's side of the plug-in interface: loads a plug-in bundle, lists
// its plug-ins, creates instances and drives them the way the Kelt engine
// does, watching every call for the faults a plug-in must never commit.
//
// Thread contract
// - PluginBundle, GeneratorInstance, EffectInstance construction, init,
//   GeneratorVoice::prepare / release and every report function run on one
//   "main" thread. They may allocate and read files.
// - GeneratorVoice::start / render / end, the set* helpers of a prepared
//   voice and EffectInstance::process run on the audio thread. They never
//   allocate, lock, log or make a system call: all memory they touch was
//   made by prepare. Checks found there are recorded into a fixed table and
//   read later on the main thread (violations()).
// - One instance is driven from one thread at a time, as the plug-ins expect.
//   Several voices may share one instance; each voice owns its session block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KeltPluginInterface.h"

namespace platform {

namespace sdk = vantor::KELTPluginSDK;

// What the host verifies around every call into a plug-in. All on by
// default; none of them allocates or locks, so they may stay on in a
// real-time caller, which may still switch them off to save their time.
struct HostChecks {
    bool canaries = true;     // guard bytes after the session block, scratch and output
    bool engineBytes = true;  // session bytes below 1024 the plug-in must not write
    bool finiteOutput = true; // no NaN or Inf in a rendered or processed block
    bool noAllocation = true; // no heap allocation inside render/process (needs the
                              // allocation counter linked in; see AllocationCounter.h)
};

enum class ViolationKind : std::uint8_t {
    SessionCanary,   // bytes past the end of the session block were written
    ScratchCanary,   // written past frames + 16 floats of the scratch buffer
    OutputCanary,    // written past frames floats of the output (or a channel buffer)
    EngineBytes,     // an engine-owned byte of the session block changed
    NonFinite,       // NaN or Inf in the output
    Allocation,      // heap allocation inside the call
    EventCount,      // an effect reported more than 1024 output events
    EventListCanary, // an effect wrote past the 1024 events of its output list
    EventFrame,      // an output event's frame lies outside the block
};

const char* violationName(ViolationKind kind);

// One fault, recorded on the audio thread without allocating.
struct Violation {
    ViolationKind kind;
    std::uint8_t call = 0;       // 0 start session, 1 render, 2 end session, 3 process
    std::uint64_t block = 0;     // index of the render/process call (from 0)
    std::int64_t where = -1;     // first offending byte offset / sample index, or count
};

// Fixed-capacity record of faults: the first kMax are kept in full, the
// rest only counted.
class ViolationLog {
public:
    static constexpr std::size_t kMax = 64;
    void add(const Violation& v) noexcept {
        if (count_ < kMax) items_[count_] = v;
        ++total_;
        if (count_ < kMax) ++count_;
    }
    void clear() noexcept { count_ = 0; total_ = 0; }
    std::size_t total() const noexcept { return total_; }
    std::size_t kept() const noexcept { return count_; }
    const Violation& at(std::size_t i) const noexcept { return items_[i]; }
    // One readable line per kept fault, plus a line for the ones not kept.
    std::vector<std::string> describe(const std::string& who) const;

private:
    Violation items_[kMax] = {};
    std::size_t count_ = 0;
    std::size_t total_ = 0;
};

// One entry of a bundle's plug-in list.
struct PluginListing {
    unsigned long index = 0;
    std::string id;
    std::string name;
    std::string menuPath;  // levels separated by TAB, as the bundle wrote them
};

// Shows a menu path with its TAB separators as " > ".
std::string displayMenuPath(const std::string& menuPath);

// A loaded plug-in bundle (dlopen with RTLD_NOW | RTLD_LOCAL) and its four
// bound exports. Unloads on destruction: every instance made from it must be
// gone by then.
class PluginBundle {
public:
    // Null on failure, with the reason in error (missing file, not a shared
    // object, a missing export).
    static std::unique_ptr<PluginBundle> open(const std::string& path, std::string& error);
    ~PluginBundle();
    PluginBundle(const PluginBundle&) = delete;
    PluginBundle& operator=(const PluginBundle&) = delete;

    const std::string& path() const { return path_; }
    int count() const;
    // False for an index the bundle does not describe.
    bool describe(unsigned long index, PluginListing& out) const;
    std::vector<PluginListing> list() const;

    // The raw exports, for callers that manage records themselves.
    sdk::PluginStruct* newInstance(const char* id, sdk::Host* host) const;
    void deleteInstance(sdk::PluginStruct* record) const;

private:
    PluginBundle() = default;
    std::string path_;
    void* handle_ = nullptr;
    int (*getNum_)() = nullptr;
    int (*fillInfo_)(unsigned long, sdk::KeltPluginInfo*) = nullptr;
    sdk::PluginStruct* (*newInst_)(const char*, sdk::Host*) = nullptr;
    void (*deleteInst_)(sdk::PluginStruct*) = nullptr;
};

// ---------------------------------------------------------------------------
// Sources (generators)

// pitchRatio for a MIDI note number (69 = A4 = 440 Hz) or a frequency.
double pitchRatioForNote(double note);
double pitchRatioForFrequency(double hz);

// Everything a voice needs before its session starts. The session text and
// the custom data are copied into the voice by prepare.
struct VoiceSettings {
    double sampleRate = 44100.0;
    double pitchRatio = 1.0;
    int maxFrames = 512;              // largest frame count of one render call
    std::string sessionText;          // passed in the dispatcher's value argument
    bool nullSessionText = false;     // pass a null text instead
    std::uint8_t loopMode = 2;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    float constParams[5] = {0, 0, 0, 0, 0};
    double startOffset = 0.0;
    double dataLengthLimit = 2147483647.0;
    float modInputs[4] = {0, 0, 0, 0};
    // Custom data block of the voice: attached when hasCustomData is set.
    bool hasCustomData = false;
    std::uint32_t customDataKind = 0x5759;
    std::vector<std::uint8_t> customData;
};

// Largest custom data file loadCustomDataFile takes: far above any pattern
// or sample a voice plays.
constexpr std::uint64_t kMaxCustomDataBytes = 64ull * 1024 * 1024;

// Reads a whole file into settings.customData (kind 0x5759). Regular files
// only, opened without blocking, of at most kMaxCustomDataBytes. False with a
// reason when it cannot be read.
bool loadCustomDataFile(const std::string& path, VoiceSettings& settings, std::string& error);

// One generator instance: created by newInstance, initialised with opcode 0,
// deleted with the bundle's deleteInstance.
class GeneratorInstance {
public:
    // Null with a reason when the id is unknown or the plug-in is not a source.
    static std::unique_ptr<GeneratorInstance> create(const PluginBundle& bundle, const std::string& id,
                                                     std::string& error, sdk::Host* host = nullptr);
    ~GeneratorInstance();
    GeneratorInstance(const GeneratorInstance&) = delete;
    GeneratorInstance& operator=(const GeneratorInstance&) = delete;

    // Opcode 0 with the init text (a pattern file path for the generators);
    // null or empty texts are passed as given.
    void init(const char* text, const char* text2 = nullptr);
    void idle();
    sdk::PluginStruct* record() const { return record_; }
    const std::string& id() const { return id_; }

private:
    GeneratorInstance() = default;
    const PluginBundle* bundle_ = nullptr;
    sdk::PluginStruct* record_ = nullptr;
    std::string id_;
    sdk::Host ownHost_{};  // handed to the plug-in when the caller gives none
};

// The per-voice block and buffers the engine owns for one sounding voice,
// laid out as the engine lays them out: the session block zero-filled and
// 16-byte aligned, scratch of frames + 16 floats, output of frames floats,
// each followed by guard bytes; four modulation inputs pointing at floats
// the voice owns.
class GeneratorVoice {
public:
    GeneratorVoice();
    ~GeneratorVoice();
    GeneratorVoice(const GeneratorVoice&) = delete;
    GeneratorVoice& operator=(const GeneratorVoice&) = delete;

    // Main thread. Allocates the block and buffers for settings.maxFrames,
    // copies the text and the custom data. Must not be called while a
    // session is open. False with a reason for unusable settings.
    bool prepare(GeneratorInstance& instance, const VoiceSettings& settings, std::string& error);
    void release();
    bool prepared() const { return session_ != nullptr; }

    // Audio thread, no allocation. start fills the engine's fields from the
    // settings (the plug-in area is left as the last voice left it) and
    // sends opcode 11; render calls the render entry for frames frames
    // (1 .. maxFrames) and answers its result (1 sounding, 0 ended, -1 when
    // frames is out of range or no session is open); end sends opcode 12.
    void start();
    // The same with another session text for this voice only (null passes
    // a null text); the text need only live until start returns.
    void start(const char* sessionText);
    int render(int frames);
    void end();
    bool sounding() const { return open_; }

    // The rendered block (valid until the next render).
    const float* output() const { return output_; }
    sdk::RenderingSession* session() const { return session_; }

    // Audio thread: engine-side changes between blocks.
    void setModInput(int index, float value);
    void setPitchRatio(double ratio);

    // Checks; set before start.
    void setChecks(const HostChecks& checks) { checks_ = checks; }
    const HostChecks& checks() const { return checks_; }
    // Main thread: the faults found since prepare (or clearViolations).
    const ViolationLog& violations() const { return log_; }
    void clearViolations() { log_.clear(); }
    // True when the heap allocation check can count (counter linked in).
    static bool allocationCheckAvailable();

    static constexpr std::size_t kSessionBytes = 2074;    // engine block size
    static constexpr std::size_t kEngineBytes = 1024;     // bytes below the plug-in area
    static constexpr std::size_t kGuardBytes = 64;        // guard after each region

private:
    void snapshotEngineBytes();
    void checkAfter(std::uint8_t call, int frames);
    void armBuffers(int frames);

    GeneratorInstance* instance_ = nullptr;
    unsigned char* block_ = nullptr;  // session block + guard, aligned
    sdk::RenderingSession* session_ = nullptr;
    float* scratch_ = nullptr;        // maxFrames + 16 floats + guard
    float* output_ = nullptr;         // maxFrames floats + guard
    unsigned char* custom_ = nullptr; // custom data block, or null
    std::size_t customBytes_ = 0;
    std::string text_;
    bool nullText_ = false;
    VoiceSettings settings_;
    float mod_[4] = {0, 0, 0, 0};
    unsigned char engineSnapshot_[kEngineBytes] = {};
    HostChecks checks_;
    ViolationLog log_;
    bool open_ = false;
    int armedFrames_ = 0;
    std::uint64_t blocks_ = 0;
};

// ---------------------------------------------------------------------------
// Effects

// The Host record handed to effects: serves HOST_OP_LOAD_AUDIO_FILE and
// HOST_OP_RELEASE_AUDIO_FILE by reading the file with libsndfile and
// delivering it at the asked sample rate. Must outlive the instances that
// hold it. Loads happen on the caller's thread (the plug-in's).
//
// What it serves, as the engine does: regular files only (a folder, FIFO or
// device is refused, and opening never blocks), 1 to 32 channels, every
// frame the header announces (a truncated file is refused), a file rate and
// an asked rate within kMinServedRate..kMaxServedRate, and at most
// kMaxServedSamples samples (all channels) read or delivered, checked
// before anything is allocated. A refused load leaves loaded at 0 and the
// reason in lastError().
class AudioFileHost {
public:
    static constexpr double kMinServedRate = 1000.0;
    static constexpr double kMaxServedRate = 768000.0;
    static constexpr std::uint64_t kMaxServedSamples = std::uint64_t{1} << 27;  // 512 MiB of floats

    AudioFileHost();
    ~AudioFileHost();
    AudioFileHost(const AudioFileHost&) = delete;
    AudioFileHost& operator=(const AudioFileHost&) = delete;

    sdk::Host* host() { return &record_.host; }
    // Load requests received, answered or not.
    int requests() const { return requests_; }
    int loads() const { return loads_; }
    int releases() const { return releases_; }
    int outstanding() const { return loads_ - releases_; }
    // Why the last load was refused; empty after a load that succeeded.
    const std::string& lastError() const { return lastError_; }

    // The callback's work, callable directly: fills the record, true when
    // the file was read.
    bool load(sdk::HostAudioFile* file);
    void releaseFile(sdk::HostAudioFile* file);

private:
    // The record the plug-in holds, with the way back to this object.
    struct Record {
        sdk::Host host;
        AudioFileHost* owner;
    };
    Record record_{};
    int requests_ = 0;
    int loads_ = 0;
    int releases_ = 0;
    std::string lastError_;
};

// One effect instance with its channel buffers.
//
// Control calls while audio runs: setCustomDataPath, stop, and setDSPInfo
// with the block size and channel count unchanged (the buffers are kept)
// may come from one control thread while process() runs on the audio
// thread, as the engine does; the plug-in must guard itself. Every other
// call, and setDSPInfo that changes the sizes, needs the audio thread idle.
class EffectInstance {
public:
    static std::unique_ptr<EffectInstance> create(const PluginBundle& bundle, const std::string& id,
                                                  sdk::Host* host, std::string& error);
    ~EffectInstance();
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    sdk::PluginStruct* record() const { return record_; }
    void init(const char* text, const char* text2 = nullptr);
    // Opcode 2; also sizes the channel buffers (main thread).
    void setDSPInfo(double sampleRate, int blockSize, const unsigned char flags[5] = nullptr);
    int numAudioIns();
    int numAudioOuts();
    int numMIDIIns();
    int numMIDIOuts();
    bool capableOf(int bits);
    void start();
    void stop();
    void getDefaults(sdk::HDMIDIEvents& out);
    // Opcode 16 with a block of kind 0xF113 carrying path (main thread);
    // the block stays owned by this object.
    bool setCustomDataPath(const std::string& path);
    // Opcode 13; the size answered.
    int getChunk(void** data);

    // Channel buffers of blockSize floats, each followed by guard floats.
    int channelCount() const { return static_cast<int>(channels_.size()); }
    float* channel(int i) const { return channels_[static_cast<std::size_t>(i)]; }
    float** channels() { return channels_.data(); }

    // Audio thread: one block in place on the channel buffers (frames 0 ..
    // the block size of setDSPInfo; other counts are not passed on). The
    // plug-in writes into a list of this object's, followed by guard bytes
    // checked after the call, which is then copied to out.
    void process(int frames, sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out, const sdk::SyncInfo* sync);

    void setChecks(const HostChecks& checks) { checks_ = checks; }
    const ViolationLog& violations() const { return log_; }
    void clearViolations() { log_.clear(); }

private:
    EffectInstance() = default;
    void allocateChannels(int count, int frames);
    void freeChannels();

    const PluginBundle* bundle_ = nullptr;
    sdk::PluginStruct* record_ = nullptr;
    std::string id_;
    std::vector<float*> channels_;
    int blockSize_ = 256;
    std::vector<std::unique_ptr<unsigned char[]>> customBlocks_;  // kept for the instance's life
    // The output list handed to the plug-in, followed by kEventGuardBytes.
    static constexpr std::size_t kEventGuardBytes = 1024;
    unsigned char* outList_ = nullptr;
    HostChecks checks_;
    ViolationLog log_;
    std::uint64_t blocks_ = 0;
};

}  // namespace platform
