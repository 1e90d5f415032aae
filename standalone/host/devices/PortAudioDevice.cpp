/*
 * Lists PortAudio's devices and plays the graph through one of them. enumAudioDevices starts
 * PortAudio and fills the device records, and closeAudioDevices ends it; in between, onPlay opens
 * a stream whose callback renders one block at a time, and onStop closes it. Function-level
 * statics shared by all devices hold whether PortAudio runs, whether its JACK server has gone and
 * how many streams were opened or are open. Those values decide whether a stream may be closed,
 * has to be given up, or needs PortAudio started again first.
 */
#include "PortAudioDevice.h"

#include <alsa/asoundlib.h>
#include <pa_jack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "BlockRenderer.h"
#include "CoreLog.h"
#include "DeadJackClients.h"
#include "VTC/Alloc.h"

namespace vantor {

namespace {

const std::string kRule(79, '-');

// PortAudio is started by the device list and ended by closeAudioDevices;
// a device destroyed after that must not touch its (already closed) stream.
bool& portAudioRunning() {
    static bool running = false;
    return running;
}

// Set once PortAudio's JACK client has lost its server (see noteJackServerGone).
bool& jackGone() {
    static bool gone = false;
    return gone;
}

// The JACK client name PortAudio opens with; PortAudio keeps the pointer,
// so the text lives as long as the process.
std::string& audioClientName() {
    static std::string name;
    return name;
}

// PortAudio initialises every host API it was built with; the ALSA library
// reports each device it cannot open while PortAudio probes it (dozens of
// lines on a machine without sound cards). Its messages are counted, not
// printed: the handler may run on any thread and must not log.
std::atomic<unsigned> alsaMessages{0};
void countAlsaMessage(const char*, int, const char*, int, const char*, ...) {
    alsaMessages.fetch_add(1, std::memory_order_relaxed);
}

// Streams opened since PortAudio started, and those open now.
unsigned& streamsOpened() {
    // Both counts steer onPlay: the port names have moved on only when a stream was opened before,
    // and PortAudio can be restarted only while none is open. A restart sets this one back to 0.
    static unsigned opened = 0;
    return opened;
}
unsigned& streamsOpen() {
    static unsigned open = 0;
    return open;
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

int32_t hostApiCode(PaHostApiTypeId type) {
    switch (type) {
        case paMME: return 0;
        case paDirectSound: return 1;
        case paASIO: return 2;
        case paCoreAudio: return 3;
        case paWASAPI: return 4;
        case paALSA: return 5;
        case paJACK: return 6;
        default: return -1;
    }
}

void setAudioClientName(const std::string& name) { audioClientName() = name; }

// Appends one record for each PortAudio index, unusable devices included, so with a vector that
// starts empty a record's position is its PortAudio index at that time. The records are made with
// new and left to the holder of the vector. Returns the device count, or 0 when PortAudio does not
// start.
int enumAudioDevices(std::vector<AudioDeviceInfo*>& devices) {
    snd_lib_error_set_handler(&countAlsaMessage);
    if (!audioClientName().empty()) PaJack_SetClientName(audioClientName().c_str());
    const unsigned alsaBefore = alsaMessages.load(std::memory_order_relaxed);
    const PaError initError = Pa_Initialize();
    const unsigned alsaCount = alsaMessages.load(std::memory_order_relaxed) - alsaBefore;
    if (alsaCount > 0)
        corelog::info("ALSA library: " + std::to_string(alsaCount) + " messages while its devices were probed");
    if (initError != paNoError) {
        corelog::error("Pa_Initialize Error number: " + std::to_string(initError) +
                       " Error message: " + Pa_GetErrorText(initError));
        return 0;
    }
    portAudioRunning() = true;
    corelog::info("Passed Pa_Initialize()");
    if (Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0)
        corelog::error("No JACK audio: the JACK server is not running (start one, for example \"jackd -d dummy\")");

    corelog::info("Now enumerating Audio Devices...");
    int n = Pa_GetDeviceCount();
    corelog::info("Passed Pa_CountDevices()");
    corelog::info("Found " + std::to_string(n) + " :");
    if (n < 0) n = 0;
    for (int i = 0; i < n; ++i) {
        // Pushed before its data is known: a device skipped below keeps its place, with valid and
        // listed at 0.
        auto* info = new AudioDeviceInfo();
        info->valid = 0;
        info->listed = 0;
        devices.push_back(info);
        corelog::info(kRule);
        const std::string dev = "Dev:" + std::to_string(i);
        const PaDeviceInfo* pa = Pa_GetDeviceInfo(i);
        if (pa == nullptr) {
            corelog::error(dev + " pointer is null! skipping device");
            continue;
        }
        info->valid = 1;
        info->listed = 1;
        info->device = nullptr;
        info->free = 1;
        info->maxInputs = pa->maxInputChannels;
        info->maxOutputs = pa->maxOutputChannels;
        info->defaultLowInputLatency = pa->defaultLowInputLatency;
        info->defaultLowOutputLatency = pa->defaultLowOutputLatency;
        info->defaultHighInputLatency = pa->defaultHighInputLatency;
        info->defaultHighOutputLatency = pa->defaultHighOutputLatency;
        info->defaultSampleRate = pa->defaultSampleRate;
        info->apiName = pa->name ? pa->name : "";
        info->displayName = info->apiName;
        corelog::info(dev);

        const PaHostApiInfo* api = Pa_GetHostApiInfo(pa->hostApi);
        const PaHostApiTypeId type = api ? api->type : paInDevelopment;
        info->hostApiName = api && api->name ? api->name : "";
        info->hostApiCode = hostApiCode(type);
        if (info->hostApiCode < 0) {
            info->valid = 0;
            info->listed = 0;
            corelog::error(dev + " unsupported host API(" + std::to_string(static_cast<int>(type)) + ") skipping");
            continue;
        }

        // The channel counts decide the type: 0 in and 2 out is an output, 2 in and 0 out an
        // input, 2 and 2 duplex. An input-only device stays valid but unlisted, and so does one
        // with no channels at all.
        if (info->maxInputs <= 0 && info->maxOutputs <= 0) {
            corelog::error("This device is way screwed up!");
            info->displayName = info->apiName + "(BAD)";
            info->listed = 0;
        } else if (info->maxInputs <= 0) {
            info->ioType = DeviceIOOutput;
            info->outputIndex = i;
        } else if (info->maxOutputs <= 0) {
            info->ioType = DeviceIOInput;
            info->inputIndex = i;
            info->listed = 0;
        } else {
            info->ioType = DeviceIODuplex;
            info->inputIndex = i;
            info->outputIndex = i;
        }

        corelog::info("API  = " + info->hostApiName);
        corelog::info("Name = " + info->displayName + " Max Inputs   = " + std::to_string(info->maxInputs) +
                      ", Max Outputs = " + std::to_string(info->maxOutputs));
        corelog::info("Default LowInputLatency:" + number(info->defaultLowInputLatency));
        corelog::info("Default LowOutputLatency:" + number(info->defaultLowOutputLatency));
        corelog::info("Default HighInputLatency:" + number(info->defaultHighInputLatency));
        corelog::info("Default HighOutputLatency:" + number(info->defaultHighOutputLatency));
        corelog::info("Default SampleRate:" + number(info->defaultSampleRate));
        corelog::info(kRule);
    }
    corelog::info(kRule);
    return n;
}

namespace {

// PortAudio's JACK host API names a stream's ports after the number of
// ports it registered since it started ("out_0" and "out_1", then "out_2"
// and "out_3" for the next stream), and a closed stream's ports leave JACK
// with their connections. A stream opened again, with none open, starts
// PortAudio again first: its ports take the names a patchbay saw before.
// The device indexes may move meanwhile (JACK lists a device per client):
// every record is found again by name and host API, -1 when it is gone.
// After the JACK server's end the streams given up then are released first
// (DeadJackClients.h); ending PortAudio then ends its dead client, and the
// new client finds the server that runs now, if any.
bool restartPortAudio() {
    // After the server's end, Pa_Terminate is reached only if the dead client was seen and the
    // streams given up could be released; otherwise PortAudio is left as it is and the caller
    // cannot play.
    if (jackGone() && (!deadJackClientSeen() || !releaseGivenUpStreams())) {
        corelog::error("PortAudio cannot start again: its JACK client cannot end without its server "
                       "(restart the program to play)");
        return false;
    }
    Pa_Terminate();
    portAudioRunning() = false;
    jackGone() = false;
    streamsOpened() = 0;
    if (!audioClientName().empty()) PaJack_SetClientName(audioClientName().c_str());
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        corelog::error("Pa_Initialize Error number: " + std::to_string(error) +
                       " Error message: " + Pa_GetErrorText(error));
        return false;
    }
    portAudioRunning() = true;
    corelog::info("Passed Pa_Initialize() again: the new stream's ports take their first names");
    if (!DeviceManager::created()) return true;
    DeviceManager* devices = DeviceManager::instance();
    const int count = Pa_GetDeviceCount();
    for (int id = 0; id < devices->getNumAudioDevices(); ++id) {
        AudioDeviceInfo* info = devices->getAudioDeviceInfo(id);
        if (info == nullptr || !info->valid) continue;
        // Both name and host API have to match, as one name can appear under several APIs. A
        // record that pointed to index 1 and is now found at 3 gets 3. The first match ends the
        // search.
        int index = -1;
        for (int i = 0; i < count && index < 0; ++i) {
            const PaDeviceInfo* pa = Pa_GetDeviceInfo(i);
            const PaHostApiInfo* api = pa ? Pa_GetHostApiInfo(pa->hostApi) : nullptr;
            if (pa && pa->name && api && info->apiName == pa->name && hostApiCode(api->type) == info->hostApiCode)
                index = i;
        }
        if (info->ioType != DeviceIOOutput) info->inputIndex = index;
        if (info->ioType != DeviceIOInput) info->outputIndex = index;
        if (index < 0) corelog::error("Dev:" + std::to_string(id) + " " + info->apiName + " is gone");
    }
    return true;
}

}  // namespace

// Ignored when the loss is already known, when PortAudio is not running or when it has no JACK
// host API. Once set, the flag holds for all JACK devices until restartPortAudio clears it.
void noteJackServerGone() {
    if (jackGone() || !portAudioRunning() || Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0) return;
    jackGone() = true;
    corelog::error("PortAudio's JACK client has lost its server: its streams are given up, not closed");
}

bool jackServerGone() { return jackGone(); }

// May be called twice: the second call finds PortAudio not running and returns. Clearing the
// running flag tells devices destroyed later to leave their stream pointers alone, and with no
// open streams counted, forgetStream has nothing to subtract.
void closeAudioDevices() {
    if (!portAudioRunning()) return;
    if (jackGone()) {
        // Ending PortAudio would close its JACK client on the dead server.
        corelog::info("PortAudio is left as it is: its JACK server has gone");
        portAudioRunning() = false;
        streamsOpened() = 0;
        streamsOpen() = 0;
        return;
    }
    Pa_Terminate();
    portAudioRunning() = false;
    streamsOpened() = 0;
    streamsOpen() = 0;
    corelog::info("Passed Pa_Terminate()");
}

// Entry c names the graph row that device channel c plays, or -1 for silence. With 8 outputs, pair
// 1 gives {-1, -1, 0, 1}, so the stream is opened with 4 channels and the graph is heard on the
// last two. A pair that does not fit falls back to the first: 6 outputs and pair 3 would need 8
// channels and give {0, 1}. A single output gets row 0 alone.
std::vector<int> outputChannelMap(unsigned outputs, unsigned pair) {
    if (outputs == 0) return {};
    if (outputs == 1) return {0};
    if (outputs == 2 || 2 * pair + 2 > outputs) return {0, 1};
    std::vector<int> map(2 * pair + 2, -1);
    map[2 * pair] = 0;
    map[2 * pair + 1] = 1;
    return map;
}

// Gives the powers of two from 32 to 32768 within both limits, limits included: 100 to 1024 gives
// 128, 256, 512 and 1024. The result is empty when none fits.
std::vector<int> bufferSizesInRange(double minimum, double maximum) {
    std::vector<int> sizes;
    for (int size = 32; size <= 32768; size *= 2)
        if (minimum <= size && size <= maximum) sizes.push_back(size);
    return sizes;
}

// ---------------------------------------------------------------- device

PortAudioDevice::PortAudioDevice(const std::string&, int id, int ins, int outs, DeviceIOType)
    : _deviceId(id), _deviceOutputs(outs > 0 ? static_cast<unsigned>(outs) : 0u) {
    // As a graph module the device takes the graph's output as its input.
    _numInputs = _deviceOutputs;
    _numOutputs = 0;
    if (DeviceManager::created()) {
        if (const AudioDeviceInfo* info = DeviceManager::instance()->getAudioDeviceInfo(id)) {
            _outputIndex = info->outputIndex;
            _name = info->displayName;
            _jack = info->hostApiCode == hostApiCode(paJACK);
        }
    }
    corelog::info(_name + " id:" + std::to_string(id) + " ins:" + std::to_string(ins) +
                  " outs:" + std::to_string(outs) + " allocated!");
    corelog::info(_name + " ctor out");
}

// The stream goes first, since its callback uses the buffers freed afterwards. A lost stream is
// handed over unclosed, a live one is closed, and when PortAudio has already ended the pointer is
// just dropped.
PortAudioDevice::~PortAudioDevice() {
    if (_playing || _stream != nullptr) {
        if (streamLost())
            abandonStream();
        else if (portAudioRunning() && _stream != nullptr)
            Pa_CloseStream(_stream);
        forgetStream();
        _playing = 0;
    }
    freeBuffers();
    if (DeviceManager::created()) DeviceManager::instance()->releaseAudioDevice(getContext(), _deviceId);
}

void PortAudioDevice::initialize() {
    corelog::info(_name + "::initialize in");
    allocateBuffers();
    _startSemaphore = std::make_unique<Semaphore>("AudioDevice", 0, 1);
    corelog::info(_name + "::initialize out");
}

// Replaces the buffers and the channel map that render reads without a lock, so call it only while
// no stream is running.
void PortAudioDevice::setDSPInfo(const DSPInfo* dsp) {
    Module::setDSPInfo(dsp);
    allocateBuffers();
    setIOParams();
}

void PortAudioDevice::allocateBuffers() {
    freeBuffers();
    if (_dsp == nullptr || _dsp->blockSize == 0) return;
    // The graph writes two rows whatever the device has.
    _graphRows = std::max(_deviceOutputs, 2u);
    _graphFrames = _dsp->blockSize;
    _graphBuffers = alloc_2d<float>(_graphRows, _graphFrames, nullptr);
    if (_graphBuffers == nullptr) {
        _graphRows = 0;
        _graphFrames = 0;
    }
}

void PortAudioDevice::freeBuffers() {
    free_2d(_graphBuffers, nullptr);
    _graphBuffers = nullptr;
    _graphRows = 0;
    _graphFrames = 0;
}

void PortAudioDevice::setIOParams() {
    _channelMap = outputChannelMap(_deviceOutputs, _outputStereoPair);
    _outputParameters.device = _outputIndex;
    _outputParameters.channelCount = static_cast<int>(_channelMap.size());
    // Non-interleaved output makes PortAudio pass an array of channel pointers, which paCallback's
    // cast and render's indexing depend on.
    _outputParameters.sampleFormat = paFloat32 | paNonInterleaved;
    _outputParameters.suggestedLatency = _dsp ? _dsp->blockDuration : 0.0;
    _outputParameters.hostApiSpecificStreamInfo = nullptr;
}

void PortAudioDevice::acquire() {
    if (DeviceManager::created()) DeviceManager::instance()->acquireAudioDevice(getContext(), _deviceId);
    corelog::info(_name + " is now acquired");
    if (DeviceManager::created() && DeviceManager::instance()->isPlaying(getContext(), false))
        onPlay();
    else
        _playing = 0;
}

void PortAudioDevice::audioError(const char* where, int code) {
    corelog::info(kRule);
    corelog::error(_name);
    corelog::error(std::string(where) + ": Error number: " + std::to_string(code) +
                   " message: " + Pa_GetErrorText(static_cast<PaError>(code)));
    corelog::info(kRule);
}

// True only for a JACK stream under a running PortAudio. Inactivity counts only once _playing is
// set, because before that the stream may simply not have begun; a negative answer from
// Pa_IsStreamActive is an error code and does not count.
bool PortAudioDevice::streamLost() {
    if (_stream == nullptr || !_jack || !portAudioRunning()) return false;
    // Our callback never ends the stream: a JACK stream that ran and is no
    // longer active was ended by its server's shutdown.
    if (!jackGone() && _playing && Pa_IsStreamActive(_stream) == 0) noteJackServerGone();
    return jackGone();
}

void PortAudioDevice::abandonStream() {
    corelog::error(_name + ": the JACK server has gone, the stream is given up without closing it");
    // Handed over before forgetStream clears the pointer, so that restartPortAudio can have it
    // released later.
    keepGivenUpStream(_stream);
    forgetStream();
}

void PortAudioDevice::closeStream() {
    if (_stream == nullptr) return;
    if (streamLost()) {
        abandonStream();
        return;
    }
    if (portAudioRunning()) {
        Pa_AbortStream(_stream);
        const PaError error = Pa_CloseStream(_stream);
        if (error != paNoError) audioError("Pa_CloseStream", error);
    }
    forgetStream();
}

// closeAudioDevices may already have set the count to 0; the test keeps the unsigned value from
// wrapping.
void PortAudioDevice::forgetStream() {
    if (_stream != nullptr && streamsOpen() > 0) --streamsOpen();
    _stream = nullptr;
}

// Opens and starts a stream, then waits for its first callback; true means audio is being pulled.
// A failure after opening closes the stream again, so a false result leaves none of this call's
// behind.
bool PortAudioDevice::onPlay() {
    corelog::info(_name + ", has received Play command...");
    if (_dsp == nullptr || !portAudioRunning() || _graphBuffers == nullptr || !_startSemaphore) return false;
    // A JACK device plays again through a new PortAudio client: after its
    // server's end, or when the PortAudio in use has lost the device (it
    // started again while no server ran).
    if (_stream == nullptr && streamsOpen() == 0 &&
        (streamsOpened() > 0 || jackGone() || (_jack && _outputIndex < 0))) {
        // A first play with a known index goes straight on. After one play and stop, one stream
        // was opened and none is open, so PortAudio restarts; while another device plays, the open
        // count is 1 and it stays, as ending it would end that stream too.
        if (!restartPortAudio()) return false;
        if (DeviceManager::created())
            if (const AudioDeviceInfo* info = DeviceManager::instance()->getAudioDeviceInfo(_deviceId))
                _outputIndex = info->outputIndex;
    }
    setIOParams();
    if (_channelMap.empty()) return false;
    PaError error = Pa_IsFormatSupported(nullptr, &_outputParameters, _dsp->sampleRate);
    if (error != paFormatIsSupported) {
        audioError("Pa_IsFormatSupported", error);
        return false;
    }
    // Set before the stream exists, because the callback may run as soon as it starts.
    _firstCallback.store(true);
    // Takes back posts left from an earlier attempt, such as a first callback that came after the
    // timeout; one left over would end the wait below at once.
    while (_startSemaphore->tryWait()) {
    }
    error = Pa_OpenStream(&_stream, nullptr, &_outputParameters, _dsp->sampleRate,
                          static_cast<unsigned long>(_dsp->blockSize), paDitherOff, &PortAudioDevice::paCallback, this);
    if (error != paNoError) {
        _stream = nullptr;
        audioError("Pa_OpenStream", error);
        return false;
    }
    ++streamsOpened();
    ++streamsOpen();
    error = Pa_StartStream(_stream);
    if (error != paNoError) {
        audioError("Pa_StartStream", error);
        closeStream();
        return false;
    }
    corelog::info(_name + "::onPlay() Pa_StartStream then waiting on stream start");
    if (_startSemaphore->waitTimeout(_startTimeoutMs)) {
        corelog::info(_name + "::onPlay() stream started!");
        _playing = 1;
        corelog::info(_name + ", has started Playing");
    } else {
        corelog::error("playReq TIMEOUT!!");
        if (_playing) {
            corelog::info(_name + ", has started Playing");
        } else {
            corelog::error(_name + ", has refused to start Playing");
            // A stream that never reported itself must not keep running
            // behind a device that says it is stopped.
            closeStream();
        }
    }
    return _playing != 0;
}

// Stopping twice is refused. A failed close is only reported: the stream is forgotten and the
// device counts as stopped all the same.
bool PortAudioDevice::onStop() {
    if (!_playing) {
        corelog::error(_name + "::onStop() Logic error");
        return false;
    }
    if (_stream != nullptr) {
        if (streamLost()) {
            abandonStream();
        } else if (portAudioRunning()) {
            const PaError error = Pa_CloseStream(_stream);
            if (error != paNoError) audioError("Pa_CloseStream", error);
        }
        corelog::info(_name + " has Stopped!");
        forgetStream();
    } else {
        corelog::error(_name + "::onStop() no _stream??");
    }
    _playing = 0;
    return true;
}

// Valid pairs run from 0 to half the outputs less one: 8 outputs allow 0 to 3, 5 allow 0 and 1,
// and a single output allows none. The choice is only stored here; setIOParams applies it, at the
// next play at the latest.
bool PortAudioDevice::setOutputStereoPair(unsigned pair) {
    if (_playing || pair >= _deviceOutputs / 2) return false;
    _outputStereoPair = pair;
    return true;
}

bool PortAudioDevice::getOutputLatency(double& milliseconds) {
    if (_stream == nullptr) return false;
    const PaStreamInfo* info = Pa_GetStreamInfo(_stream);
    if (info == nullptr) return false;
    milliseconds = info->outputLatency * 1000.0;
    return true;
}

bool PortAudioDevice::listAvailableSampleRates(std::vector<int>& rates) {
    if (!portAudioRunning() || _outputIndex < 0) return false;
    std::vector<int> supported;
    DSPInfo(44100, 512).listSupportedSampleRates(supported);
    PaStreamParameters probe{};
    probe.device = _outputIndex;
    // Probes the first pair, so at most two channels are asked for; the lower bound of 1 keeps the
    // request well-formed for a device without outputs.
    probe.channelCount = static_cast<int>(std::max<size_t>(outputChannelMap(_deviceOutputs, 0).size(), 1));
    probe.sampleFormat = paFloat32 | paNonInterleaved;
    probe.suggestedLatency = 0.0;
    // Marks where the caller's entries end: duplicates are looked for only among the rates added
    // here, and the result says whether this call added one.
    const size_t before = rates.size();
    for (int rate : supported)
        if (Pa_IsFormatSupported(nullptr, &probe, rate) == paFormatIsSupported &&
            std::find(rates.begin() + static_cast<long>(before), rates.end(), rate) == rates.end())
            rates.push_back(rate);
    return rates.size() > before;
}

bool PortAudioDevice::listAvailableBufferSizes(std::vector<int>& sizes) {
    const std::vector<int> range = bufferSizesInRange(kMinBufferFrames, kMaxBufferFrames);
    sizes.insert(sizes.end(), range.begin(), range.end());
    return true;
}

void PortAudioDevice::setCpuUsage() {
    if (_stream == nullptr || !DeviceManager::created()) return;
    DeviceManager::instance()->setCpuUsage(getContext(), static_cast<float>(Pa_GetStreamCpuLoad(_stream)));
}

void PortAudioDevice::signalStarted() {
    if (_startSemaphore) _startSemaphore->post();
}

// ---------------------------------------------------------------- audio thread

int PortAudioDevice::paCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                PaStreamCallbackFlags, void* self) {
    // self is the this pointer given to Pa_OpenStream, so the device has to outlive its stream.
    return static_cast<PortAudioDevice*>(self)->paCallbackInternal(static_cast<float**>(output), frames);
}

int PortAudioDevice::paCallbackInternal(float** output, unsigned long frames) {
    // exchange lets one callback per play post the semaphore onPlay waits on.
    if (_firstCallback.exchange(false)) {
        corelog::info(_name + " in its first callback");
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        signalStarted();
    }
    DeviceManager* devices = DeviceManager::created() ? DeviceManager::instance() : nullptr;
    if (devices) devices->preGraph(getContext());
    render(output, frames);
    if (devices) devices->postGraph(getContext());
    setCpuUsage();
    // Answering anything else would end the stream, and streamLost would take that for a lost
    // server.
    return paContinue;
}

// A request longer than the graph's block is filled with silence at its end: for 512 frames and a
// block of 256, the graph renders 256 and the other 256 are zeroed.
void PortAudioDevice::render(float** output, unsigned long frames) {
    const unsigned long n = std::min<unsigned long>(frames, _graphFrames);
    // Cleared before the graph runs, so a missing graph gives silence and rows beyond its two stay
    // silent.
    for (unsigned r = 0; r < _graphRows; ++r) std::memset(_graphBuffers[r], 0, n * sizeof(float));
    // Null before the graph is set up and from the start of its deletion.
    BlockRenderer* graph = BlockRenderer::current();
    if (n > 0 && graph != nullptr) graph->runGraphStereo(_graphBuffers, n);
    // With the map {-1, -1, 0, 1} the first two channels are zeroed, the third gets row 0 and the
    // fourth row 1. Every channel is written in full, as PortAudio plays whatever the buffer
    // holds.
    for (size_t channel = 0; channel < _channelMap.size(); ++channel) {
        float* out = output[channel];
        const int row = _channelMap[channel];
        if (row >= 0 && static_cast<unsigned>(row) < _graphRows) {
            std::memcpy(out, _graphBuffers[row], n * sizeof(float));
            if (frames > n) std::memset(out + n, 0, (frames - n) * sizeof(float));
        } else {
            std::memset(out, 0, frames * sizeof(float));
        }
    }
}

}  // namespace vantor
