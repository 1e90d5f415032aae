#pragma once
// The standalone's processing graph: instrument slots (each a Module with
// its own ramped dry gain), the enabled MIDI devices, the MIDI file player,
// the master gain, the recorder tap, one level meter per output channel and
// the current audio device.
//
// Once per block runGraphStereo gathers the block's events (input devices
// in ascending id, then the file player), sorts them stably by frame
// offset, runs every slot's module on them, mixes the slots through their
// dry gains,
// writes the mix through the master gain into the caller's buffers and
// feeds the recorder and the meters.
//
// Threads: runGraphStereo runs on the audio callback thread or the offline
// render thread (never both); it only try-locks "Graph" and skips the block
// when the main thread holds it, and it never allocates: buffers are made
// for the block size beforehand and the block's event list holds room for
// kReservedEvents events. Everything else runs on the main thread; the
// structural changes (slots, devices, ending a recording) take "Graph".
// setDSPInfo, start and stop take no lock and run only while audio is
// stopped.
//
// init installs the graph as the devices' block renderer (BlockRenderer.h);
// the destructor withdraws it first.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "AudioStatKeeper.h"
#include "BlockRenderer.h"
#include "Context.h"
#include "Module.h"
#include "StereoFileOutputModule.h"
#include "StereoGainModule.h"
#include "Threads.h"

namespace vantor {

class AudioDevice;
class MIDIDevice;
class MIDIFilePlayer;

// Stable sort of a block's events by signed frame offset, in place and
// without allocating (insertion sort: each source hands its events in order,
// so the list is nearly sorted).
void midiSort(MIDIEventList& events);

class GraphManager : public Singleton<GraphManager>, public BlockRenderer {
public:
    // Room the block's event list has before the first block.
    static constexpr size_t kReservedEvents = 1024;

    GraphManager();
    ~GraphManager() override;

    void init(const Context* context, const DSPInfo* dsp);
    void start();
    void stop();
    void setDSPInfo(const DSPInfo* dsp);

    // Slots; each answers false (with an "E:" line) when the slot is empty.
    bool addInstrument(long slot, Module* module);
    bool removeInstrument(long slot);
    bool showInstrumentUI(long slot, void* parent);
    bool closeInstrumentUI(long slot);
    bool isInstrumentUIShown(long slot, bool& shown);
    bool saveInstrumentChunk(long slot, unsigned char** data, long& size);
    bool saveInstrumentChunkEnd(long slot);
    bool loadInstrumentChunk(long slot, unsigned char* data, long size);
    bool getInstrumentDryGain(long slot, float& gain);
    bool setInstrumentDryGain(long slot, float gain);
    Module* getInstrument(long slot);

    float getMasterGain();
    void setMasterGain(float gain);
    bool getAudioStatForChannel(int channel, bool& clipped, float& level, float& peak, float& peakSample);

    // Deletes the current device and keeps the new one (which may be null).
    void setAudioDevice(AudioDevice* device);
    AudioDevice* getAudioDevice() const { return _audioDevice; }
    void addMIDIDevice(long id, MIDIDevice* device);
    void removeMIDIDevice(long id);
    MIDIDevice* getMIDIDevice(long id);
    void getUsedMIDIDevice(std::vector<long>& ids, int kind);

    // The MIDI file player.
    // `reason` (when given) receives why a load failed.
    bool setMIDIFile(const char* path, std::string* reason = nullptr);
    double getMIDIFilePos() override;
    bool seekMIDIFile(int percent);
    bool startMIDIFile();
    bool stopMIDIFile();
    MIDIFilePlayer* getMIDIFilePlayer() const { return _player; }

    // The recorder.
    bool setRecordingFile(const std::string& path, unsigned fileType, unsigned extended, unsigned bits);
    bool startRecording();
    // Ends the recording under "Graph", then closes the file.
    bool stopRecording();
    bool isRecording();
    void getRecordingInfo(unsigned long& kiloBytes, unsigned long& seconds);

    // One block: out[0] and out[1] receive frames samples each.
    void runGraphStereo(float** out, unsigned long frames) override;

    // Blocks skipped because the main thread held "Graph".
    uint64_t skippedBlocks() const { return _skipped.load(std::memory_order_relaxed); }

private:
    Module* slotModule(long slot, const char* operation);
    void allocateBuffers();
    void freeBuffers();

    AudioDevice* _audioDevice = nullptr;
    std::map<long, MIDIDevice*> _inputDevices;
    std::map<long, MIDIDevice*> _outputDevices;
    float** _slotBuffer = nullptr;
    float** _mixBuffer = nullptr;
    uint64_t _bufferFrames = 0;
    std::map<long, Module*> _slots;
    MIDIEventList _blockEvents;
    std::map<long, StereoGainModule*> _dryGains;
    StereoGainModule* _masterGain = nullptr;
    StereoFileOutputModule* _recorder = nullptr;
    MIDIFilePlayer* _player = nullptr;
    const Context* _context = nullptr;
    const DSPInfo* _dsp = nullptr;
    MutexOLD _mutex{"Graph"};
    AudioStatKeeper* _leftMeter = nullptr;
    AudioStatKeeper* _rightMeter = nullptr;
    std::atomic<uint64_t> _skipped{0};
};

}  // namespace vantor
