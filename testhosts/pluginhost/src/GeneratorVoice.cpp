// Generator instances and the engine's per-voice block.
//
// prepare / release / create / init: main thread, may allocate.
// start / render / end / set*: the audio thread; they touch only memory made
// by prepare, never allocate, lock or log. Faults go into the voice's
// fixed-size log.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "testhosts/AllocationCounter.h"
#include "testhosts/PluginHost.h"

namespace platform {

namespace {

// A quiet NaN with a payload no arithmetic produces: a plug-in that writes
// any float over it changes its bit pattern.
constexpr std::uint32_t kGuardWord = 0x7FA5C3E1u;
constexpr unsigned char kGuardByte = 0xA5;
constexpr std::size_t kGuardFloats = 16;

// Bytes of the session block plug-ins may write below the plug-in area.
struct Span {
    std::size_t from, to;
};
constexpr Span kPluginWritable[] = {
    {offsetof(sdk::RenderingSession, startOffset), offsetof(sdk::RenderingSession, startOffset) + 8},
    {offsetof(sdk::RenderingSession, auxPhase), offsetof(sdk::RenderingSession, auxPhase) + 8},
    {offsetof(sdk::RenderingSession, started), offsetof(sdk::RenderingSession, started) + 1},
};

// Offsets count from the start of the session block. checkAfter uses the answer twice: to skip
// such bytes in its report and to choose which copy wins in its merge.
bool pluginMayWrite(std::size_t byte) {
    for (const Span& s : kPluginWritable)
        if (byte >= s.from && byte < s.to) return true;
    return false;
}

// aligned_alloc wants a size that is a multiple of the alignment, so 65 bytes become (65 + 63) /
// 64 * 64 = 128 while 64 stay 64. The caller owns the memory and gives it back with free.
void* alignedZeroed(std::size_t bytes) {
    std::size_t rounded = (bytes + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, rounded);
    if (p) std::memset(p, 0, rounded);
    return p;
}

// memcpy moves the bits without a float load or store, which on some machines could alter a NaN's
// payload. firstBrokenGuard reads them back the same way.
void fillGuard(float* at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) std::memcpy(at + i, &kGuardWord, 4);
}

// Index of the first guard float that changed, or -1.
std::int64_t firstBrokenGuard(const float* at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t w;
        std::memcpy(&w, at + i, 4);
        if (w != kGuardWord) return static_cast<std::int64_t>(i);
    }
    return -1;
}

bool counting() { return allocationCounterAvailable(); }

}  // namespace

bool GeneratorVoice::allocationCheckAvailable() { return counting(); }

// --- GeneratorInstance -------------------------------------------------------

namespace {
int ignoreHostCall(sdk::Host*, std::int32_t, std::int32_t, void*) { return 0; }
}  // namespace

std::unique_ptr<GeneratorInstance> GeneratorInstance::create(const PluginBundle& bundle, const std::string& id,
                                                             std::string& error, sdk::Host* host) {
    std::unique_ptr<GeneratorInstance> inst(new GeneratorInstance());
    // Set before newInstance, since the plug-in may call its host while it is being created.
    // ownHost_ lives inside the heap-allocated instance, so its address stays valid.
    inst->ownHost_.callback = ignoreHostCall;
    // Only the address is kept and the destructor calls through it, so the bundle must outlive the
    // instance.
    inst->bundle_ = &bundle;
    inst->id_ = id;
    inst->record_ = bundle.newInstance(id.c_str(), host ? host : &inst->ownHost_);
    if (!inst->record_) {
        error = "bundle " + bundle.path() + " has no plug-in \"" + id + "\"";
        return nullptr;
    }
    // The version is tested first: in a record of another version the later fields could not be
    // relied on.
    if (inst->record_->version != sdk::kPluginStructVersion || !inst->record_->dispatch) {
        error = "plug-in \"" + id + "\" returned a record of version " + std::to_string(inst->record_->version);
        return nullptr;  // the destructor deletes the instance
    }
    if (!inst->record_->render) {
        error = "plug-in \"" + id + "\" is an effect, not a source";
        return nullptr;
    }
    return inst;
}

GeneratorInstance::~GeneratorInstance() {
    if (record_) bundle_->deleteInstance(record_);
}

// dispatch has one generic pointer and one int pointer, so the second text travels as an int
// pointer and only its address matters. Null texts are passed on as null.
void GeneratorInstance::init(const char* text, const char* text2) {
    record_->dispatch(record_, sdk::PLUGIN_OP_INIT, const_cast<char*>(text),
                      reinterpret_cast<int*>(const_cast<char*>(text2)));
}

void GeneratorInstance::idle() { record_->dispatch(record_, sdk::PLUGIN_OP_IDLE, nullptr, nullptr); }

// --- GeneratorVoice ----------------------------------------------------------

GeneratorVoice::GeneratorVoice() = default;

GeneratorVoice::~GeneratorVoice() { release(); }

// Ends an open session first, because end still needs the instance and the block. All pointers are
// then cleared, so a second call frees only nulls and start does nothing until prepare succeeds.
// prepare also uses it to undo a partial allocation.
void GeneratorVoice::release() {
    if (open_) end();
    std::free(block_);
    std::free(scratch_);
    std::free(output_);
    std::free(custom_);
    block_ = nullptr;
    session_ = nullptr;
    scratch_ = output_ = nullptr;
    custom_ = nullptr;
    customBytes_ = 0;
    instance_ = nullptr;
}

// All arguments are checked before anything changes, so a refused call leaves an earlier
// preparation usable; a failed allocation leaves the voice unprepared. The instance is kept by
// address and must outlive the voice's use of it.
bool GeneratorVoice::prepare(GeneratorInstance& instance, const VoiceSettings& settings, std::string& error) {
    if (open_) {
        error = "voice is still sounding";
        return false;
    }
    if (settings.maxFrames < 1 || settings.maxFrames > (1 << 24)) {
        error = "block size must be between 1 and 16777216 frames";
        return false;
    }
    // Negated so that NaN, for which "greater than 0" is false, is refused too.
    if (!(settings.sampleRate > 0) || !std::isfinite(settings.sampleRate)) {
        error = "sample rate must be a positive number";
        return false;
    }
    if (settings.hasCustomData && settings.customData.size() > 0xFFFFFFFFu) {
        error = "custom data larger than 4 GiB";
        return false;
    }
    release();
    const std::size_t frames = static_cast<std::size_t>(settings.maxFrames);
    block_ = static_cast<unsigned char*>(alignedZeroed(kSessionBytes + kGuardBytes));
    // Room for the frames, the 16 extra floats and the guard behind them. With maxFrames 256 that
    // is 288 floats, and a full block puts its guard in the last 16, 272 to 287.
    scratch_ = static_cast<float*>(alignedZeroed((frames + 16 + kGuardFloats) * sizeof(float)));
    output_ = static_cast<float*>(alignedZeroed((frames + kGuardFloats) * sizeof(float)));
    if (settings.hasCustomData) {
        customBytes_ = sdk::kCustomDataBytesOffset + settings.customData.size();
        custom_ = static_cast<unsigned char*>(alignedZeroed(customBytes_));
    }
    if (!block_ || !scratch_ || !output_ || (settings.hasCustomData && !custom_)) {
        release();
        error = "out of memory";
        return false;
    }
    if (custom_) {
        std::uint32_t kind = settings.customDataKind;
        std::uint32_t length = static_cast<std::uint32_t>(settings.customData.size());
        std::memcpy(custom_, &kind, 4);
        std::memcpy(custom_ + sdk::kCustomDataLengthOffset, &length, 4);
        // Empty data still gets a block with its kind and a length of 0; there is just nothing to
        // copy.
        if (length) std::memcpy(custom_ + sdk::kCustomDataBytesOffset, settings.customData.data(), length);
    }
    session_ = reinterpret_cast<sdk::RenderingSession*>(block_);
    instance_ = &instance;
    settings_ = settings;
    settings_.customData.clear();  // the voice keeps its own copy in custom_
    text_ = settings.sessionText;
    nullText_ = settings.nullSessionText;
    for (int i = 0; i < 4; ++i) mod_[i] = settings.modInputs[i];
    // Log and block count restart here and not in start, so they run on over several sessions of
    // one preparation.
    log_.clear();
    blocks_ = 0;
    return true;
}

// Must follow the host's own writes to the engine bytes, or checkAfter would blame the plug-in for
// them.
void GeneratorVoice::snapshotEngineBytes() { std::memcpy(engineSnapshot_, block_, kEngineBytes); }

// The guards sit right behind this call's frames, not at the end of the buffers, so an overrun
// shows in short blocks too. For 100 frames the scratch guard covers floats 116 to 131 and the
// output guard 100 to 115.
void GeneratorVoice::armBuffers(int frames) {
    std::size_t n = static_cast<std::size_t>(frames);
    fillGuard(scratch_ + n + 16, kGuardFloats);
    fillGuard(output_ + n, kGuardFloats);
    armedFrames_ = frames;
}

// call is 0 for start, 1 for render and 2 for end, the codes callName turns into words. Each check
// logs only its first hit per call, which spares the fixed-size log.
void GeneratorVoice::checkAfter(std::uint8_t call, int frames) {
    if (checks_.canaries) {
        for (std::size_t i = kSessionBytes; i < kSessionBytes + kGuardBytes; ++i) {
            if (block_[i] != kGuardByte) {
                log_.add({ViolationKind::SessionCanary, call, blocks_, static_cast<std::int64_t>(i)});
                // Re-arm so that the next call reports only its own writes.
                std::memset(block_ + kSessionBytes, kGuardByte, kGuardBytes);
                break;
            }
        }
        // Zero in start and end, which arm no buffers. Broken guards need no repair here:
        // armBuffers rewrites them before the next render.
        if (armedFrames_ > 0) {
            std::size_t n = static_cast<std::size_t>(armedFrames_);
            std::int64_t at = firstBrokenGuard(scratch_ + n + 16, kGuardFloats);
            if (at >= 0) log_.add({ViolationKind::ScratchCanary, call, blocks_, static_cast<std::int64_t>(n) + 16 + at});
            at = firstBrokenGuard(output_ + n, kGuardFloats);
            if (at >= 0) log_.add({ViolationKind::OutputCanary, call, blocks_, static_cast<std::int64_t>(n) + at});
        }
    }
    // memcmp settles the usual case of no change in one pass. A change in plug-in-writable bytes
    // alone logs nothing but still goes through the merge below.
    if (checks_.engineBytes && std::memcmp(engineSnapshot_, block_, kEngineBytes) != 0) {
        for (std::size_t i = 0; i < kEngineBytes; ++i) {
            if (engineSnapshot_[i] != block_[i] && !pluginMayWrite(i)) {
                log_.add({ViolationKind::EngineBytes, call, blocks_, static_cast<std::int64_t>(i)});
                break;
            }
        }
        // Keep reporting only new changes: restore the engine's bytes and take
        // the plug-in's own fields into the snapshot, so that the next call
        // compares equal unless something changes again.
        for (std::size_t i = 0; i < kEngineBytes; ++i) {
            if (pluginMayWrite(i))
                engineSnapshot_[i] = block_[i];
            else
                block_[i] = engineSnapshot_[i];
        }
    }
    if (checks_.finiteOutput && call == 1) {
        for (int i = 0; i < frames; ++i) {
            if (!std::isfinite(output_[i])) {
                log_.add({ViolationKind::NonFinite, call, blocks_, i});
                break;
            }
        }
    }
}

void GeneratorVoice::start() { start(nullText_ ? nullptr : text_.c_str()); }

void GeneratorVoice::start(const char* text) {
    if (!session_ || open_) return;
    sdk::RenderingSession& s = *session_;
    // Only the engine bytes are cleared. What lies between them and the guard keeps the last
    // session's contents; prepare is what zeroes it.
    std::memset(block_, 0, kEngineBytes);
    std::memset(block_ + kSessionBytes, kGuardByte, kGuardBytes);
    s.loopStart = settings_.loopStart;
    s.loopEnd = settings_.loopEnd;
    for (int i = 0; i < 5; ++i) s.constParams[i] = settings_.constParams[i];
    s.sampleRate = settings_.sampleRate;
    s.pitchRatio = settings_.pitchRatio;
    s.dataLengthLimit = settings_.dataLengthLimit;
    s.startOffset = settings_.startOffset;
    s.loopMode = settings_.loopMode;
    s.scratch = scratch_;
    s.output = output_;
    s.customData = reinterpret_cast<sdk::CustomDataBlock*>(custom_);
    // The session holds addresses, so setModInput takes effect without changing a session byte.
    // The voice must therefore stay at its place in memory while a session is open.
    for (int i = 0; i < 4; ++i) s.modInputs[i] = &mod_[i];
    // Taken after the host's last write and before the plug-in's first, so that differences are
    // the plug-in's.
    snapshotEngineBytes();
    armedFrames_ = 0;

    bool count = checks_.noAllocation && counting();
    if (count) kelt_alloc_counter_begin();
    instance_->record()->dispatch(instance_->record(), sdk::PLUGIN_OP_START_SESSION, session_,
                                  reinterpret_cast<int*>(const_cast<char*>(text)));
    if (count) {
        std::size_t n = kelt_alloc_counter_end();
        if (n) log_.add({ViolationKind::Allocation, 0, blocks_, static_cast<std::int64_t>(n)});
    }
    checkAfter(0, 0);
    open_ = true;
}

int GeneratorVoice::render(int frames) {
    if (!open_ || frames < 1 || frames > settings_.maxFrames) return -1;
    if (checks_.canaries) armBuffers(frames);
    bool count = checks_.noAllocation && counting();
    if (count) kelt_alloc_counter_begin();
    int r = instance_->record()->render(instance_->record(), session_, frames);
    if (count) {
        std::size_t n = kelt_alloc_counter_end();
        if (n) log_.add({ViolationKind::Allocation, 1, blocks_, static_cast<std::int64_t>(n)});
    }
    checkAfter(1, frames);
    // Raised after the checks, so faults of the first block carry number 0.
    ++blocks_;
    return r;
}

void GeneratorVoice::end() {
    if (!open_) return;
    // The last render may have left broken guards; zero keeps checkAfter from reporting them again
    // under the end call.
    armedFrames_ = 0;
    bool count = checks_.noAllocation && counting();
    if (count) kelt_alloc_counter_begin();
    instance_->record()->dispatch(instance_->record(), sdk::PLUGIN_OP_END_SESSION, session_, nullptr);
    if (count) {
        std::size_t n = kelt_alloc_counter_end();
        if (n) log_.add({ViolationKind::Allocation, 2, blocks_, static_cast<std::int64_t>(n)});
    }
    checkAfter(2, 0);
    open_ = false;
}

void GeneratorVoice::setModInput(int index, float value) {
    if (index >= 0 && index < 4) mod_[index] = value;
}

void GeneratorVoice::setPitchRatio(double ratio) {
    settings_.pitchRatio = ratio;
    if (!session_) return;
    session_->pitchRatio = ratio;
    // Without this the next checkAfter would report the host's own write as a changed engine byte
    // and put the old ratio back.
    std::memcpy(engineSnapshot_ + offsetof(sdk::RenderingSession, pitchRatio), &ratio, sizeof ratio);
}

}  // namespace platform
