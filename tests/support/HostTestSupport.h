#pragma once
// Helpers of the host core tests: a module that logs what the graph hands
// it, devices that stand in for the audio and MIDI layers, and a clock
// listener that holds the render thread at a chosen block.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AudioDevice.h"
#include "Context.h"
#include "DeviceManager.h"
#include "MIDIDevice.h"
#include "Module.h"
#include "TestEnv.h"

namespace hosttest {

// A device layer's MIDI listing: one working input "Keys <id>" per id.
inline std::function<void(std::map<int32_t, vantor::DMMIDIDeviceInfo*>&)> keyboardInputs(std::vector<int> ids) {
    return [ids](std::map<int32_t, vantor::DMMIDIDeviceInfo*>& map) {
        for (int id : ids) {
            auto* info = new vantor::DMMIDIDeviceInfo();
            info->id = id;
            info->uniqueName = "Keys " + std::to_string(id);
            info->displayName = info->uniqueName + "(in)";
            info->isInput = 1;
            info->working = 1;
            map[id] = info;
        }
    };
}

// The device manager while it exists (null while it is being deleted).
inline vantor::DeviceManager* manager() {
    return vantor::DeviceManager::created() ? vantor::DeviceManager::instance() : nullptr;
}

inline vantor::MIDIEvent event(uint8_t status, uint8_t data1, int32_t offset) {
    vantor::MIDIEvent e{};
    e.status = status;
    e.data1 = data1;
    e.data2 = 100;
    e.frameOffset = offset;
    return e;
}

// Writes a Standard MIDI File at `path` with python3-mido: 120 bpm, 480
// ticks per beat, the notes 60, 64, 67, 72 on beats 0 to 3, half a beat
// each, ending on beat 4. Answers false when it could not be made.
inline bool writePhrase(const std::string& folder, const std::string& path) {
    const std::string script = folder + "/phrase.py";
    testenv::writeFile(script,
                       "import mido, sys\n"
                       "f = mido.MidiFile(ticks_per_beat=480)\n"
                       "t = mido.MidiTrack(); f.tracks.append(t)\n"
                       "t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))\n"
                       "for i, n in enumerate([60, 64, 67, 72]):\n"
                       "    t.append(mido.Message('note_on', note=n, velocity=100, time=0 if i == 0 else 240))\n"
                       "    t.append(mido.Message('note_off', note=n, velocity=0, time=240))\n"
                       "t.append(mido.MetaMessage('end_of_track', time=240))\n"
                       "f.save(sys.argv[1])\n");
    return testenv::run(testenv::python() + " '" + script + "' '" + path + "'").status == 0;
}

// Writes `level` into both outputs and keeps every block's events.
class ProbeModule : public vantor::Module {
public:
    explicit ProbeModule(float level = 0.0f) : _level(level) {}
    void processMIDIStereo(const vantor::MIDIEventList& events, float**, float** outputs, unsigned long frames,
                           bool) override {
        blocks.push_back(events);
        for (unsigned long i = 0; i < frames; ++i) {
            outputs[0][i] = _level;
            outputs[1][i] = -_level;
        }
    }
    long showUI(void*) override { return showAnswer; }
    std::vector<vantor::MIDIEventList> blocks;
    long showAnswer = 1;

private:
    float _level;
};

// A MIDI device whose next block's events the test queues.
class FakeMIDIDevice : public vantor::MIDIDevice {
public:
    FakeMIDIDevice(int id, vantor::DeviceIOType type, std::atomic<int>* deleted = nullptr)
        : _id(id), _type(type), _deleted(deleted) {}
    // As the real device: the registry's record is freed with the device.
    ~FakeMIDIDevice() override {
        if (_deleted) ++*_deleted;
        if (auto* dm = manager()) dm->releaseMIDIDevice(_context, _id);
    }
    bool init(const vantor::Context* context, const vantor::DSPInfo* dsp) override {
        Module::init(context, dsp);
        return initAnswer;
    }
    void acquire() override {
        acquired = true;
        vantor::DeviceManager::instance()->acquireMIDIDevice(_context, _id);
    }
    void start() override { ++starts; }
    void getMIDIEvents(vantor::MIDIEventList& events) override {
        for (const auto& e : pending) events.push_back(e);
        pending.clear();
    }
    int getDeviceId() const override { return _id; }
    vantor::DeviceIOType getDeviceType() const override { return _type; }

    std::vector<vantor::MIDIEvent> pending;
    bool initAnswer = true;
    bool acquired = false;
    int starts = 0;

private:
    int _id;
    vantor::DeviceIOType _type;
    std::atomic<int>* _deleted;
};

// An audio device without a stream: it plays when asked and can list
// chosen rates and sizes.
class FakeAudioDevice : public vantor::AudioDevice {
public:
    FakeAudioDevice(int id, int outputs) : _id(id), _outputs(outputs) {}
    ~FakeAudioDevice() override {
        if (auto* dm = manager()) dm->releaseAudioDevice(_context, _id);
    }
    void acquire() override {
        acquired = true;
        vantor::DeviceManager::instance()->acquireAudioDevice(_context, _id);
    }
    bool onPlay() override { return playing = true; }
    bool onStop() override {
        const bool was = playing;
        playing = false;
        return was;
    }
    int getDeviceId() const override { return _id; }
    bool setOutputStereoPair(unsigned pair) override {
        if (playing || 2 * pair + 2 > static_cast<unsigned>(_outputs)) return false;
        _pair = pair;
        return true;
    }
    unsigned getOutputStereoPair() const override { return _pair; }
    bool getOutputLatency(double& ms) override {
        ms = 12.5;
        return playing;
    }
    bool listAvailableSampleRates(std::vector<int>& out) override {
        out.insert(out.end(), rates.begin(), rates.end());
        return canList;
    }
    bool listAvailableBufferSizes(std::vector<int>& out) override {
        out.insert(out.end(), sizes.begin(), sizes.end());
        return canList;
    }
    std::vector<int> rates{48000, 96000};
    std::vector<int> sizes{64, 128, 256};
    bool canList = true;
    bool acquired = false;
    bool playing = false;

private:
    int _id;
    int _outputs;
    unsigned _pair = 0;
};

// Holds the processing thread before block number `holdAt` (counting from
// 0) until released; the test waits until the thread is held.
class BlockGate : public vantor::ClockListener {
public:
    explicit BlockGate(unsigned long long holdAt) : _holdAt(holdAt) {}
    void clockTick(unsigned long long, bool preGraph) override {
        if (!preGraph) return;
        std::unique_lock<std::mutex> lock(_m);
        if (_count++ != _holdAt) return;
        _held = true;
        _cv.notify_all();
        _cv.wait(lock, [this] { return _released; });
    }
    // True once the thread waits before block holdAt.
    bool waitHeld(int seconds = 60) {
        std::unique_lock<std::mutex> lock(_m);
        return _cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return _held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(_m);
        _released = true;
        _cv.notify_all();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    unsigned long long _holdAt;
    unsigned long long _count = 0;
    bool _held = false;
    bool _released = false;
};

}  // namespace hosttest
