/*
 * Turns MIDI events into audio with sixteen voices, each played by a loaded generator or, without
 * one, by a sine oscillator, and keeps the parameters, their saved text and the host's callback.
 * The owner constructs the instance, calls loadVoices once, then setAudio whenever the rate
 * changes, which prepares the generator voices anew. process cuts each block at the event offsets,
 * lets the events start and end voices, and mixes the active ones slice by slice. Both threads
 * reach _voices without a lock, so setAudio must not overlap process.
 */
#include "EngineInstance.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "testhosts/PluginHost.h"

namespace keltengine {

namespace {

// The array size counts the closing zero byte, hence the "sizeof - 1" in loadState. The line end
// belongs to the header, so the first parameter line starts right after it.
const char kStateMagic[] = "KELT-STANDIN-STATE 1\n";

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// Takes its own copy of the data path, so the record need not outlive this call. An output count
// of zero or less becomes stereo.
EngineInstance::EngineInstance(const EngineCreateRecord& record, const EngineSettings& settings)
    : _settings(settings),
      _dataPath(record.dataPath ? record.dataPath : ""),
      _numInputs(record.numInputs),
      _numOutputs(record.numOutputs > 0 ? record.numOutputs : 2),
      _compat(record.compatibilityMode != 0) {
    for (int i = 0; i < kNumParameters; ++i) {
        // Parameter 63 is named "Param 63"; 64 to 127 keep an empty string, which parameterName
        // answers as null.
        _params[static_cast<size_t>(i)] = 0.5f;
        // The upper half has no names, so hosts fall back to their own.
        if (i < kNumParameters / 2) _paramNames[static_cast<size_t>(i)] = "Param " + std::to_string(i);
    }
    // Sized once, here, because the audio thread builds its log line in this memory and must not
    // allocate.
    _processLine.resize(48 * 1024);
}

EngineInstance::~EngineInstance() {
    // Taken down in reverse order of making: the voices were prepared from the generator, and the
    // generator was created from the bundle.
    for (auto& v : _generatorVoices)
        if (v->sounding()) v->end();
    _generatorVoices.clear();
    _generator.reset();
    _bundle.reset();
}

// On failure no generator voice exists and each Voice keeps its null generator pointer, so the
// instance can still play the plain tone.
bool EngineInstance::loadVoices(std::string& error) {
    if (_settings.pulseBundle.empty()) return true;  // plain tone
    _bundle = platform::PluginBundle::open(_settings.pulseBundle, error);
    if (!_bundle) return false;
    _generator = platform::GeneratorInstance::create(*_bundle, _settings.generator, error);
    if (!_generator) {
        // usesGenerator looks at the bundle alone, so a bundle without its generator must not
        // stay.
        _bundle.reset();
        return false;
    }
    _generator->init(_settings.initText.empty() ? nullptr : _settings.initText.c_str());
    // The voices sit behind unique_ptr, so the raw pointers handed to _voices stay valid when the
    // vector grows.
    for (int i = 0; i < kNumVoices; ++i) _generatorVoices.push_back(std::make_unique<platform::GeneratorVoice>());
    prepareVoices();
    return true;
}

// Pairs generator voice i with _voices[i] and prepares it at the current rate. With a generator
// loaded, notes still sounding are cut; in plain tone mode nothing changes.
void EngineInstance::prepareVoices() {
    if (!_generator) return;
    platform::VoiceSettings vs;
    vs.sampleRate = _sampleRate;
    // process never asks for more than one slice at a time, so this limit holds whatever the
    // host's block size is.
    vs.maxFrames = kSliceFrames;
    vs.sessionText = _settings.sessionText;
    platform::HostChecks off;
    off.canaries = off.engineBytes = off.finiteOutput = off.noAllocation = false;
    for (size_t i = 0; i < _generatorVoices.size(); ++i) {
        auto& gv = _generatorVoices[i];
        if (gv->sounding()) gv->end();
        std::string error;
        gv->prepare(*_generator, vs, error);
        gv->setChecks(off);
        // A voice that could not be prepared gets a null pointer, and renderSlice then plays it as
        // a sine.
        _voices[i].generator = gv->prepared() ? gv.get() : nullptr;
        _voices[i].active = false;
    }
}

// Values out of range leave the old setting alone: (48000, 256, -1, -1) changes rate and block
// size and keeps both channel counts. Zero inputs are accepted, zero outputs are not.
void EngineInstance::setAudio(double sampleRate, long blockSize, long numInputs, long numOutputs) {
    if (sampleRate > 0) _sampleRate = sampleRate;
    if (blockSize > 0) _blockSize = blockSize;
    if (numInputs >= 0) _numInputs = numInputs;
    if (numOutputs > 0) _numOutputs = numOutputs;
    prepareVoices();
}

// Both flags are only recorded; process reads neither, so it renders whether or not start came
// first.
void EngineInstance::start(bool offline) {
    _running = true;
    _offline = offline;
}

void EngineInstance::stop() { _running = false; }

// ---------------------------------------------------------------- audio thread

void EngineInstance::process(const EngineEventBlock* events, float** inputs, float** outputs, int frames,
                             EngineEventBlock* midiOut) {
    ++_processCalls;
    // outputs must hold _numOutputs pointers. Single pointers may be null; those channels are
    // skipped here and in the mixing.
    if (outputs == nullptr || frames <= 0) return;
    // Hosts may hand in garbage: every output channel is overwritten.
    for (long c = 0; c < _numOutputs; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));

    // The count comes from the host, so it is brought into 0 to QSE_MAX_EVENTS before it is used
    // as an index limit.
    long count = events ? events->numEvents : 0;
    if (count < 0) count = 0;
    if (count > static_cast<long>(QSE_MAX_EVENTS)) count = static_cast<long>(QSE_MAX_EVENTS);

    int pos = 0;
    long next = 0;
    // With 512 frames and one event at 100, the slices are 0-100, 100-356 and 356-512. After the
    // inner loop the next event lies beyond pos, so until is larger than pos and the loop moves
    // on. Events are expected in offset order; one that comes late is applied at the current
    // position. Those at or past the block's end are applied after the last slice and heard in the
    // next block.
    while (pos < frames) {
        // Events at or before this frame take effect here.
        while (next < count && events->events[next].frameOffset <= pos) handleEvent(events->events[next++]);
        int until = frames;
        if (next < count && events->events[next].frameOffset < frames) until = events->events[next].frameOffset;
        if (until - pos > kSliceFrames) until = pos + kSliceFrames;
        renderSlice(outputs, pos, until - pos);
        pos = until;
    }
    while (next < count) handleEvent(events->events[next++]);

    // Audio inputs pass through, channel by channel.
    if (inputs != nullptr)
        for (long c = 0; c < _numInputs && c < _numOutputs; ++c)
            if (inputs[c] && outputs[c])
                for (int i = 0; i < frames; ++i) outputs[c][i] += inputs[c][i];

    // The count is written even when echoing is off, so the host never reads an old one. It is
    // above zero only when events was given.
    if (midiOut != nullptr) {
        long n = _settings.midiOut ? count : 0;
        for (long i = 0; i < n; ++i) midiOut->events[i] = events->events[i];
        midiOut->numEvents = n;
    }
}

// Status 0x93 splits into kind 0x90 and channel 3. A note-on with velocity 0 counts as a note-off,
// as MIDI defines it, and other messages are ignored.
void EngineInstance::handleEvent(const MIDIEvent& e) {
    uint8_t kind = e.status & 0xF0;
    uint8_t channel = e.status & 0x0F;
    if (kind == 0x90 && e.data2 > 0)
        noteOn(channel, e.data1 & 0x7F, e.data2 & 0x7F);
    else if (kind == 0x80 || (kind == 0x90 && e.data2 == 0))
        noteOff(channel, e.data1 & 0x7F);
    else if (kind == 0xB0 && (e.data1 == 120 || e.data1 == 123))
        silence(channel);  // all sound off, all notes off: the message's own channel
}

// A note that already sounds gets a second voice; noteOff later ends both.
void EngineInstance::noteOn(uint8_t channel, uint8_t note, uint8_t velocity) {
    Voice* chosen = nullptr;
    for (auto& v : _voices)
        if (!v.active) {
            chosen = &v;
            break;
        }
    // Reached only when all sixteen voices are active. The smallest start number is the oldest
    // note.
    if (chosen == nullptr) {  // steal the oldest
        chosen = &_voices[0];
        for (auto& v : _voices)
            if (v.started < chosen->started) chosen = &v;
        if (chosen->generator && chosen->generator->sounding()) chosen->generator->end();
    }
    chosen->active = true;
    chosen->channel = channel;
    chosen->note = note;
    // Velocity 127 gives 0.3 and 64 gives about 0.15. Nothing limits the sum, so four loud voices
    // together can pass 1.0.
    chosen->gain = 0.3f * static_cast<float>(velocity) / 127.0f;
    chosen->started = ++_noteCounter;
    // Note 69 is 440 Hz and twelve notes down halve it, so 57 is 220 Hz. At 44100 Hz, note 69
    // advances the phase by about 0.00998 cycles per frame.
    double hz = 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0);
    chosen->phase = 0.0;
    chosen->increment = hz / _sampleRate;
    if (chosen->generator) {
        chosen->generator->setPitchRatio(platform::pitchRatioForNote(note));
        chosen->generator->start();
    }
}

// Ends every matching voice at once: an inactive voice is no longer rendered, so there is no
// release tail.
void EngineInstance::noteOff(uint8_t channel, uint8_t note) {
    for (auto& v : _voices)
        if (v.active && v.channel == channel && v.note == note) {
            if (v.generator && v.generator->sounding()) v.generator->end();
            v.active = false;
        }
}

void EngineInstance::silence(uint8_t channel) {
    for (auto& v : _voices) {
        if (!v.active || v.channel != channel) continue;
        if (v.generator && v.generator->sounding()) v.generator->end();
        v.active = false;
    }
}

// Adds to what is in the buffers, so process must have cleared them. Voices are mono and go to the
// first two channels; further channels carry only the passed-through inputs. frames must not
// exceed kSliceFrames, the most the generator voices were prepared for.
void EngineInstance::renderSlice(float** outputs, int offset, int frames) {
    if (frames <= 0) return;
    float* left = outputs[0];
    float* right = _numOutputs > 1 ? outputs[1] : nullptr;
    for (auto& v : _voices) {
        if (!v.active) continue;
        if (v.generator) {
            int sounding = v.generator->render(frames);
            const float* src = v.generator->output();
            for (int i = 0; i < frames; ++i) {
                float s = src[i] * v.gain;
                if (left) left[offset + i] += s;
                if (right) right[offset + i] += s;
            }
            // Any answer but 1 ends the voice, after the slice just rendered has been mixed in.
            if (sounding != 1) {
                if (v.generator->sounding()) v.generator->end();
                v.active = false;
            }
        } else {
            for (int i = 0; i < frames; ++i) {
                float s = static_cast<float>(std::sin(kTwoPi * v.phase)) * v.gain;
                v.phase += v.increment;
                // One subtraction is enough while the increment stays below 1; the highest note,
                // 127, needs about 0.284 at 44100 Hz.
                if (v.phase >= 1.0) v.phase -= 1.0;
                if (left) left[offset + i] += s;
                if (right) right[offset + i] += s;
            }
        }
    }
}

// ---------------------------------------------------------------- parameters and state

bool EngineInstance::getParameter(int index, float& value) const {
    if (index < 0 || index >= kNumParameters) return false;
    value = _params[static_cast<size_t>(index)];
    return true;
}

// Refuses NaN and infinity, since a state saved with one would be refused whole by loadState.
// Finite values outside 0 to 1 are kept as given.
bool EngineInstance::setParameter(int index, float value) {
    if (index < 0 || index >= kNumParameters || !std::isfinite(value)) return false;
    _params[static_cast<size_t>(index)] = value;
    return true;
}

// The names are written only in the constructor, so the pointer stays valid as long as the
// instance. An emptyName of -1 matches nothing, because negative indexes have already returned.
const char* EngineInstance::parameterName(int index) const {
    if (index < 0 || index >= kNumParameters) return nullptr;
    if (index == _settings.emptyName) return "";
    const std::string& n = _paramNames[static_cast<size_t>(index)];
    return n.empty() ? nullptr : n.c_str();
}

// Writes lines such as "p 3 0.75"; nine significant digits bring a float back exactly. The bytes
// stay valid until the next saveState or the instance's end.
const std::vector<unsigned char>& EngineInstance::saveState() {
    std::ostringstream out;
    out << kStateMagic;
    char tmp[64];
    for (int i = 0; i < kNumParameters; ++i) {
        std::snprintf(tmp, sizeof tmp, "p %d %.9g\n", i, static_cast<double>(_params[static_cast<size_t>(i)]));
        out << tmp;
    }
    std::string s = out.str();
    _state.assign(s.begin(), s.end());
    return _state;
}

// All or nothing: lines are read into a copy that replaces _params only when each one was good.
// Parameters without a line keep their present value, and for a repeated index the last line wins.
bool EngineInstance::loadState(const unsigned char* data, long size) {
    if (_settings.refuseState || data == nullptr || size <= 0) return false;
    std::string s(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    if (s.compare(0, sizeof kStateMagic - 1, kStateMagic) != 0) return false;
    std::array<float, kNumParameters> params = _params;
    std::istringstream in(s.substr(sizeof kStateMagic - 1));
    std::string line;
    while (std::getline(in, line)) {
        int index = -1;
        float value = 0.0f;
        char extra = 0;
        // Exactly two fields must match. "p 3 0.5 x" also fills extra and gives 3, "p 3" gives 1,
        // and a blank line gives EOF; all are refused.
        if (std::sscanf(line.c_str(), "p %d %f %c", &index, &value, &extra) != 2) return false;
        if (index < 0 || index >= kNumParameters || !std::isfinite(value)) return false;
        params[static_cast<size_t>(index)] = value;
    }
    _params = params;
    return true;
}

// ---------------------------------------------------------------- callbacks

void EngineInstance::setCallback(QSE_HostCallback cb, void* context) {
    _callback = cb;
    _callbackContext = context;
}

// Function and context must both match, so a caller whose registration was since replaced cannot
// remove the newer one.
bool EngineInstance::removeCallback(QSE_HostCallback cb, void* context) {
    if (_callback == nullptr || cb != _callback || context != _callbackContext) return false;
    _callback = nullptr;
    _callbackContext = nullptr;
    return true;
}

// Calls the host on the caller's thread before returning. An answer of -1 from the host looks the
// same as no callback or an unknown name.
int EngineInstance::sendCallback(const std::string& name) {
    if (_callback == nullptr) return -1;
    void* ctx = _callbackContext;
    if (name == "message") return _callback(QSE_HOST_MESSAGE, "Kelt", "stand-in engine message", 0, 0, 0, 0.0f, ctx);
    if (name == "warning") return _callback(QSE_HOST_MESSAGE, "Kelt", "stand-in engine warning", 1, 0, 0, 0.0f, ctx);
    if (name == "error") return _callback(QSE_HOST_MESSAGE, "Kelt", "stand-in engine error", 2, 0, 0, 0.0f, ctx);
    // The 3 sent with the opening matches the three steps. Only the answer to the opening is
    // returned.
    if (name == "progress") {
        int rc = _callback(QSE_HOST_PROGRESS_OPEN, "Loading", nullptr, 3, 0, 0, 0.0f, ctx);
        for (int i = 0; i < 3; ++i) _callback(QSE_HOST_PROGRESS_STEP, nullptr, nullptr, 0, 0, 0, 0.0f, ctx);
        _callback(QSE_HOST_PROGRESS_CLOSE, nullptr, nullptr, 0, 0, 0, 0.0f, ctx);
        return rc;
    }
    if (name == "nulltext") return _callback(QSE_HOST_MESSAGE, nullptr, nullptr, 1, 0, 0, 0.0f, ctx);
    if (name == "slot") return _callback(QSE_HOST_SLOT_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f, ctx);
    if (name == "parameter") {
        // Parameter 3 of slot 0 moves to 0.75.
        _params[3] = 0.75f;
        // The value is stored before the call, so a host that reads parameter 3 from inside its
        // callback gets 0.75 as well.
        return _callback(QSE_HOST_PARAMETER_CHANGED, nullptr, nullptr, 0, 3, 0, 0.75f, ctx);
    }
    if (name == "unknown") return _callback(0x3000, nullptr, nullptr, 0, 0, 0, 0.0f, ctx);
    return -1;
}

}  // namespace keltengine
