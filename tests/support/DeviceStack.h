#pragma once
// The host core's device side as start-up builds it (device layers, device
// manager, factories, a host context and the graph) and as shutdown takes
// it apart, for tests that run against a private JACK server.
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "AudioDeviceFactory.h"
#include "Context.h"
#include "DeviceLayers.h"
#include "DeviceManager.h"
#include "Factory.h"
#include "GraphManager.h"
#include "MIDIDeviceFactory.h"
#include "MIDIInput.h"
#include "Module.h"

namespace devtest {

// Writes a sine of its own level into each output (left 440 Hz at
// leftLevel, right 660 Hz at rightLevel) and keeps every block's events.
class ToneModule : public vantor::Module {
public:
    ToneModule(float leftLevel, float rightLevel) : _left(leftLevel), _right(rightLevel) {}
    void processMIDIStereo(const vantor::MIDIEventList& events, float**, float** outputs, unsigned long frames,
                           bool) override {
        for (const auto& e : events) {
            received.push_back(e);
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0) noteOns.fetch_add(1, std::memory_order_relaxed);
        }
        const double rate = _dsp ? _dsp->sampleRate : 48000.0;
        for (unsigned long i = 0; i < frames; ++i, ++_n) {
            outputs[0][i] = _left * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * _n / rate));
            outputs[1][i] = _right * static_cast<float>(std::sin(2.0 * M_PI * 660.0 * _n / rate));
        }
    }
    std::vector<vantor::MIDIEvent> received;  // audio thread; read once stopped
    std::atomic<int> noteOns{0};               // may be read while running

private:
    float _left, _right;
    unsigned long _n = 0;
};

class DeviceStack {
public:
    // virtualName: the virtual MIDI destination (and MIDI client) name.
    explicit DeviceStack(const std::string& virtualName, long sampleRate = 48000, long blockSize = 512) {
        vantor::installDeviceLayers();
        vantor::DeviceManager::createVirtualMIDIDevices(0x564E544F, {virtualName}, {});
        context.init();
        context.resetDSP(sampleRate, blockSize);
        devices = vantor::DeviceManager::instance();
        devices->init();
        devices->addContext(&context);
        vantor::Factory::instance();
        graph = vantor::GraphManager::instance();
        graph->init(&context, context.getDSPInfo());
    }
    ~DeviceStack() {
        if (devices->isPlaying(&context, false)) devices->playStopReq(&context, false);
        graph->stop();
        vantor::GraphManager::destroy();
        vantor::DeviceManager::terminateMIDI();
        devices->removeContext(&context);
        vantor::DeviceManager::destroy();
        vantor::Factory::destroy();
        vantor::MIDIDeviceFactory::destroy();
    }

    vantor::Instance context;
    vantor::DeviceManager* devices = nullptr;
    vantor::GraphManager* graph = nullptr;
};

}  // namespace devtest
