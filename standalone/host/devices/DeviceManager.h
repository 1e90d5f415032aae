#pragma once
// The standalone's device layer: the audio device list, the MIDI device
// registry, and per host context the playback state. Play, stop and offline
// switches of a context are serialised by the context's "psr" mutex; in
// offline mode the context's OfflineThread runs the graph instead of an
// audio device. Around every processed block preGraph and postGraph fire the
// context's clock listeners and count the samples.
//
// The audio and MIDI layers plug in through setDeviceLayer: their
// enumerators fill the lists when init() runs (the audio one also starts the
// audio API, which closeAudio ends). Without them there are no devices and
// the standalone can still render offline.
//
// Threads: every operation runs on the main thread except preGraph,
// postGraph and setCpuUsage, which the audio callback or the offline render
// thread calls. "psr" is never held together with the graph's "Graph".
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BlockHooks.h"
#include "Context.h"
#include "DMMIDIDeviceInfo.h"
#include "DeviceIOType.h"
#include "Threads.h"

namespace vantor {

class AudioDevice;
class MIDIDevice;
class OfflineThread;

// One audio device of the audio API; its position in the list is its id.
struct AudioDeviceInfo {
    AudioDevice* device = nullptr;  // the device created for it, or null
    DeviceIOType ioType = DeviceIOOutput;
    std::string displayName;
    std::string hostApiName;
    int32_t hostApiCode = 0;  // 0 MME, 1 DirectSound, 2 ASIO, 3 Core Audio, 4 WASAPI, 5 ALSA, 6 JACK
    double defaultLowInputLatency = 0.0;
    double defaultLowOutputLatency = 0.0;
    double defaultHighInputLatency = 0.0;
    double defaultHighOutputLatency = 0.0;
    double defaultSampleRate = 0.0;
    std::string apiName;  // the name as the audio API gives it
    int32_t inputIndex = -1;
    int32_t outputIndex = -1;
    int32_t maxInputs = 0;
    int32_t maxOutputs = 0;
    uint8_t free = 1;    // no AudioDevice holds it
    uint8_t valid = 0;   // readable, supported host API
    uint8_t listed = 0;  // valid and has outputs
};

// The playback state of one host context.
struct DMContextualData {
    Instance* context = nullptr;
    OfflineThread* offlineThread = nullptr;  // while offline mode is on
    uint8_t hasMasterDevice = 0;
    std::atomic<uint64_t> sampleCounter{0};  // samples processed since registration
    uint8_t playing = 0;
    MutexOLD psr{"psr"};
    std::atomic<float> cpuLoad{0.0f};
    int32_t masterDevice = 0;
};

class DeviceManager : public Singleton<DeviceManager>, public BlockHooks {
public:
    // What the audio and MIDI layers provide.
    struct DeviceLayer {
        // The audio API's version text, logged first when the devices start.
        std::function<std::string()> audioVersion;
        // Starts the audio API and fills the list; answers the API's device count.
        std::function<int(std::vector<AudioDeviceInfo*>& devices)> enumAudio;
        // Ends the audio API.
        std::function<void()> closeAudio;
        // Adds one record per MIDI endpoint under its key.
        std::function<void(std::map<int32_t, DMMIDIDeviceInfo*>& devices)> enumMIDI;
        // Declares the application's virtual MIDI endpoints (before enumMIDI).
        std::function<void(int32_t idPrefix, const std::vector<std::string>& inputNames,
                           const std::vector<std::string>& outputNames)>
            createVirtualMIDI;
        // Closes the MIDI layer; the endpoint table can be built again afterwards.
        std::function<void()> terminateMIDI;
        // Builds the record of an endpoint that appeared after start-up, its
        // unique name claimed in the name sets (null for an unknown key).
        std::function<DMMIDIDeviceInfo*(int32_t key, std::set<std::string>& inputNames,
                                        std::set<std::string>& outputNames)>
            makeMIDIRecord;
        // Told (main thread) that the audio and MIDI server has gone: from
        // then on no call may wait on it.
        std::function<void()> serverGone;
    };
    static void setDeviceLayer(const DeviceLayer& layer);
    // Enables (mode 1) or disables (mode -1) the graph's MIDI device for an
    // endpoint key: how a device unplugged while in use leaves the graph
    // and comes back when its endpoint returns. The engine manager sets it
    // to the host opcode API for as long as it exists; without it the
    // records still follow hot-plugging.
    using MIDIEnableHook = std::function<void(int key, long mode)>;
    static void setMIDIEnableHook(const MIDIEnableHook& hook);
    // Told of each record a hot-plug adds (true, once it is listed) or
    // removes (false, while it is still listed): the MIDI device factory
    // keeps its module names in step through it while it exists.
    using MIDIRecordListener = std::function<void(int key, bool added)>;
    static void setMIDIRecordListener(const MIDIRecordListener& listener);
    // Forwarded to the MIDI layer when there is one (host opcodes 261 and 262).
    static void createVirtualMIDIDevices(int32_t idPrefix, const std::vector<std::string>& inputNames,
                                         const std::vector<std::string>& outputNames);
    static void terminateMIDI();
    // The audio and MIDI server has ended under the running program (the
    // MIDI layer's client hears of it; main thread): one "E:" line and one
    // message window naming the cause, and the audio layer is told, so that
    // stopping and closing the stream no longer wait on the server.
    static void reportServerShutdown(const std::string& reason);

    DeviceManager() = default;
    ~DeviceManager() override;

    // Enumerates the audio and MIDI devices (host opcode 261).
    void init();
    // Ends the audio API and deletes the audio device list.
    void close();

    void addContext(Instance* context);
    void removeContext(Instance* context);

    // True when the playing state changed.
    bool playStopReq(const Context* context, bool play);
    bool isPlaying(const Context* context, bool lock);
    // Starts or ends the context's offline render thread.
    void setOffline(const Context* context, bool offline);

    // Around each block, on the processing thread.
    void preGraph(const Context* context) override;
    void postGraph(const Context* context) override;

    float getCpuUsage(const Context* context);
    void setCpuUsage(const Context* context, float load);
    // Samples the context processed so far (0 for an unknown context).
    uint64_t getSampleCounter(const Context* context);

    // Audio device bookkeeping.
    int getNumAudioDevices() const { return _numAudioDevices; }
    AudioDeviceInfo* getAudioDeviceInfo(int id);
    void setAudioDevice(int id, AudioDevice* device);
    void acquireAudioDevice(const Context* context, int id);
    void releaseAudioDevice(const Context* context, int id);
    bool setAudioDeviceMaster(const Context* context, int id);

    // MIDI device registry.
    DMMIDIDeviceInfo* getMIDIDeviceInfo(int id);
    void listMIDIDevices(std::list<DMMIDIDeviceInfo*>& devices);
    void setMIDIDevice(int id, MIDIDevice* device);
    void acquireMIDIDevice(const Context* context, int id);
    void releaseMIDIDevice(const Context* context, int id);
    void renameMIDIDevice(int id, const std::string& name);
    // Hot-plug, from the MIDI input layer's notifications. A device unplugged
    // while in use is enabled again when an endpoint of the same direction
    // and unique name returns.
    void addMIDIDevice(int key);
    void removeMIDIDevice(int key);

private:
    DMContextualData* find(const Context* context);
    bool privPlay(DMContextualData& data);
    bool privStop(DMContextualData& data);
    // Stops the thread, lets it end and waits until it has.
    static void endOfflineThread(OfflineThread* thread);

    std::map<const Context*, std::unique_ptr<DMContextualData>> _contexts;
    std::vector<AudioDeviceInfo*> _audioDevices;
    int32_t _numAudioDevices = 0;
    std::map<int32_t, DMMIDIDeviceInfo*> _midiDevices;
    std::set<std::string> _inputNames;
    std::set<std::string> _outputNames;
    std::list<std::pair<int, std::string>> _disconnected;
    bool _closed = false;
};

}  // namespace vantor
