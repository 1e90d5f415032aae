// Effect instances: DSP settings, start and stop, defaults, custom data of
// kind 0xF113 and the per-block process call with its checks.
//
// create / init / setDSPInfo / setCustomDataPath / getDefaults: main thread.
// process: the audio thread; never allocates, locks or logs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "testhosts/AllocationCounter.h"
#include "testhosts/PluginHost.h"

namespace platform {

namespace {
// Drives one effect plug-in through its record: control calls become dispatcher opcodes, and each
// audio block goes through the record's process entry on buffers held here. A new instance has two
// channel buffers of the default block size, and setting the DSP info replaces them when the block
// size or channel count changes. Each block is bracketed by the enabled checks: guard words are
// laid down before the call, then guards, samples and reported events are inspected afterwards.
// Faults go to the fixed log, tagged with call code 3 and the running block index.
constexpr std::uint32_t kGuardWord = 0x7FA5C3E1u;
// The guard pattern read as a float is a NaN, so it is written and compared through memcpy as raw
// bits; a float comparison would never match.
constexpr std::size_t kGuardFloats = 16;
}  // namespace

// Early returns drop inst, whose destructor hands any record it already holds back to the bundle.
// The bundle must therefore outlive the instance. Refusals fill error, while running out of memory
// throws.
std::unique_ptr<EffectInstance> EffectInstance::create(const PluginBundle& bundle, const std::string& id,
                                                       sdk::Host* host, std::string& error) {
    std::unique_ptr<EffectInstance> inst(new EffectInstance());
    inst->bundle_ = &bundle;
    inst->id_ = id;
    inst->record_ = bundle.newInstance(id.c_str(), host);
    if (!inst->record_) {
        error = "bundle " + bundle.path() + " has no plug-in \"" + id + "\"";
        return nullptr;
    }
    if (inst->record_->version != sdk::kPluginStructVersion || !inst->record_->dispatch || !inst->record_->process) {
        error = "plug-in \"" + id + "\" returned a record of version " + std::to_string(inst->record_->version);
        return nullptr;
    }
    if (inst->record_->render) {
        error = "plug-in \"" + id + "\" is a source, not an effect";
        return nullptr;
    }
    inst->allocateChannels(2, inst->blockSize_);
    inst->outList_ = static_cast<unsigned char*>(std::malloc(sizeof(sdk::HDMIDIEvents) + kEventGuardBytes));
    if (!inst->outList_) throw std::bad_alloc();
    std::memset(inst->outList_, 0, sizeof(sdk::HDMIDIEvents) + kEventGuardBytes);
    return inst;
}

// The record goes first, while the channel buffers and the custom data blocks still exist, so a
// plug-in that kept a pointer to them can still use it during deletion.
EffectInstance::~EffectInstance() {
    if (record_) bundle_->deleteInstance(record_);
    freeChannels();
    std::free(outList_);
}

void EffectInstance::freeChannels() {
    for (float* c : channels_) std::free(c);
    channels_.clear();
}

void EffectInstance::allocateChannels(int count, int frames) {
    freeChannels();
    // Process always gets a valid array, even for a MIDI-only effect.
    if (count < 1) count = 1;
    for (int i = 0; i < count; ++i) {
        std::size_t n = static_cast<std::size_t>(frames) + kGuardFloats;
        // aligned_alloc wants a size that is a multiple of the alignment, so the bytes round up to
        // 64: 100 frames plus 16 guard floats are 464 bytes, allocated as 512.
        std::size_t bytes = (n * sizeof(float) + 63) / 64 * 64;
        float* c = static_cast<float*>(std::aligned_alloc(64, bytes));
        if (!c) throw std::bad_alloc();
        std::memset(c, 0, bytes);
        channels_.push_back(c);
    }
}

// The dispatcher takes non-const arguments, and the second text travels in its int pointer
// argument. Null texts pass through as null.
void EffectInstance::init(const char* text, const char* text2) {
    record_->dispatch(record_, sdk::PLUGIN_OP_INIT, const_cast<char*>(text),
                      reinterpret_cast<int*>(const_cast<char*>(text2)));
}

// Both sampleRate and blockSize are divisors here, so neither may be zero. For 480 frames at 48000
// Hz the block lasts 0.01 s.
void EffectInstance::setDSPInfo(double sampleRate, int blockSize, const unsigned char flags[5]) {
    sdk::DSPInfo info;
    std::memset(&info, 0, sizeof info);
    info.sampleRate = sampleRate;
    info.sampleRateInt = static_cast<std::int32_t>(sampleRate);
    info.samplePeriod = 1.0 / sampleRate;
    info.blockSize = blockSize;
    info.blockDuration = blockSize / sampleRate;
    info.blockSizeInverse = 1.0 / blockSize;
    if (flags) std::memcpy(info.flags, flags, 5);
    record_->dispatch(record_, sdk::PLUGIN_OP_SET_DSP_INFO, &info, nullptr);
    // Inputs and outputs share the buffers because processing is in place, so the larger count
    // decides, with two as the minimum: 2 in and 6 out give 6 buffers.
    int count = numAudioIns();
    int outs = numAudioOuts();
    if (outs > count) count = outs;
    if (count < 2) count = 2;
    // Unchanged sizes keep the buffers: a control thread may then call this
    // while process() runs on another.
    if (blockSize == blockSize_ && !channels_.empty() && count == channelCount()) return;
    // From here pointers obtained from channel() or channels() are stale, and process accepts
    // frame counts up to the new size.
    blockSize_ = blockSize;
    allocateChannels(count, blockSize);
}

namespace {
int askCount(sdk::PluginStruct* r, sdk::PluginOpcodes1 op) {
    // Stays 0 when the plug-in writes no answer; the dispatcher's own result is not used.
    int n = 0;
    r->dispatch(r, op, nullptr, &n);
    return n;
}
}  // namespace

int EffectInstance::numAudioIns() { return askCount(record_, sdk::PLUGIN_OP_GET_NUM_AUDIO_INS); }
int EffectInstance::numAudioOuts() { return askCount(record_, sdk::PLUGIN_OP_GET_NUM_AUDIO_OUTS); }
int EffectInstance::numMIDIIns() { return askCount(record_, sdk::PLUGIN_OP_GET_NUM_MIDI_INS); }
int EffectInstance::numMIDIOuts() { return askCount(record_, sdk::PLUGIN_OP_GET_NUM_MIDI_OUTS); }

bool EffectInstance::capableOf(int bits) {
    int answer = 0;
    // Here the answer comes back through the value argument and the question goes in the int
    // pointer, the reverse of askCount.
    record_->dispatch(record_, sdk::PLUGIN_OP_CAPABLE_OF, &answer, &bits);
    return answer != 0;
}

void EffectInstance::start() { record_->dispatch(record_, sdk::PLUGIN_OP_START, nullptr, nullptr); }
void EffectInstance::stop() { record_->dispatch(record_, sdk::PLUGIN_OP_STOP, nullptr, nullptr); }

void EffectInstance::getDefaults(sdk::HDMIDIEvents& out) {
    std::memset(&out, 0, sizeof out);
    record_->dispatch(record_, sdk::PLUGIN_OP_GET_DEFAULTS, &out, nullptr);
}

int EffectInstance::getChunk(void** data) {
    int size = 0;
    record_->dispatch(record_, sdk::PLUGIN_OP_GET_CHUNK, data, &size);
    return size;
}

bool EffectInstance::setCustomDataPath(const std::string& path) {
    // The path is handed over as a C string, so an embedded NUL would silently cut it short.
    if (path.find('\0') != std::string::npos) return false;
    std::size_t bytes = sdk::kCustomDataPathOffset + path.size() + 1;
    std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]());
    std::uint32_t kind = sdk::CUSTOM_DATA_KIND_FILE;
    std::memcpy(block.get(), &kind, 4);
    block[sdk::kCustomDataChangedOffset] = 1;
    std::memcpy(block.get() + sdk::kCustomDataPathOffset, path.c_str(), path.size() + 1);
    int size = static_cast<int>(bytes);
    record_->dispatch(record_, sdk::PLUGIN_OP_SET_CUSTOM_DATA_PTR, block.get(), &size);
    // A plug-in may keep the block and take the path later: it lives as long
    // as the instance.
    customBlocks_.push_back(std::move(block));
    // True means the block was sent, not that the plug-in could use the path.
    return true;
}

void EffectInstance::process(int frames, sdk::HDMIDIEvents* in, sdk::HDMIDIEvents* out, const sdk::SyncInfo* sync) {
    // A rejected count leaves out untouched and does not advance the block index.
    if (frames < 0 || frames > blockSize_) return;
    const std::size_t n = static_cast<std::size_t>(frames);
    // Guards start right after the frames of this call, not at the end of the buffer: with 100
    // frames of a 256 block they cover floats 100 to 115. They must be laid again each time
    // because frames may vary.
    if (checks_.canaries)
        for (float* c : channels_)
            for (std::size_t i = 0; i < kGuardFloats; ++i) std::memcpy(c + n + i, &kGuardWord, 4);
    // The plug-in fills a list of ours whose guard bytes show a write past
    // its 1024 events in the call that made it.
    sdk::HDMIDIEvents* list = nullptr;
    unsigned char* guard = outList_ + sizeof(sdk::HDMIDIEvents);
    if (out) {
        list = reinterpret_cast<sdk::HDMIDIEvents*>(outList_);
        list->numEvents = 0;
        if (checks_.canaries)
            for (std::size_t i = 0; i < kEventGuardBytes; i += 4) std::memcpy(guard + i, &kGuardWord, 4);
    }
    // Counting brackets the plug-in call alone, so nothing the host does is charged to it.
    bool count = checks_.noAllocation && allocationCounterAvailable();
    if (count) kelt_alloc_counter_begin();
    record_->process(record_, channels_.data(), frames, in, list, sync);
    if (count) {
        std::size_t k = kelt_alloc_counter_end();
        if (k) log_.add({ViolationKind::Allocation, 3, blocks_, static_cast<std::int64_t>(k)});
    }
    if (checks_.canaries) {
        for (float* c : channels_) {
            bool broken = false;
            for (std::size_t i = 0; i < kGuardFloats && !broken; ++i) {
                std::uint32_t w;
                std::memcpy(&w, c + n + i, 4);
                if (w != kGuardWord) {
                    // At most one canary fault is logged per call, at the first damaged float;
                    // with 256 frames, damage to the fourth guard float is logged as 259.
                    log_.add({ViolationKind::OutputCanary, 3, blocks_, static_cast<std::int64_t>(n + i)});
                    broken = true;
                }
            }
            if (broken) break;
        }
    }
    if (checks_.finiteOutput) {
        bool bad = false;
        for (float* c : channels_) {
            // Stops at n, since the guard floats beyond it are NaN themselves.
            for (std::size_t i = 0; i < n && !bad; ++i) {
                if (!std::isfinite(c[i])) {
                    log_.add({ViolationKind::NonFinite, 3, blocks_, static_cast<std::int64_t>(i)});
                    bad = true;
                }
            }
            if (bad) break;
        }
    }
    if (out) {
        if (checks_.canaries) {
            for (std::size_t i = 0; i < kEventGuardBytes; i += 4) {
                std::uint32_t w;
                std::memcpy(&w, guard + i, 4);
                if (w != kGuardWord) {
                    log_.add({ViolationKind::EventListCanary, 3, blocks_, static_cast<std::int64_t>(i)});
                    break;
                }
            }
        }
        // The count comes from the plug-in, so it is clamped before it bounds the loop and the
        // copy: 1030 is logged as 1030, but 1024 events are delivered.
        std::uint64_t n = list->numEvents;
        if (n > sdk::kMaxHDMIDIEvents) {
            log_.add({ViolationKind::EventCount, 3, blocks_, static_cast<std::int64_t>(n)});
            n = sdk::kMaxHDMIDIEvents;
        }
        // A block of zero frames still admits events at offset 0.
        const std::int32_t limit = frames > 0 ? frames : 1;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::int32_t f = list->events[i].frameOffset;
            if (f < 0 || f >= limit) {
                log_.add({ViolationKind::EventFrame, 3, blocks_, static_cast<std::int64_t>(i)});
                break;
            }
        }
        // Events with a bad frame offset are logged but still delivered unchanged.
        out->numEvents = n;
        std::memcpy(out->events, list->events, static_cast<std::size_t>(n) * sizeof(sdk::HDMIDIEvent));
    }
    ++blocks_;
}

}  // namespace platform
