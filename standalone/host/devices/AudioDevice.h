#pragma once
// What the host core asks of the audio output device: the graph holds one
// AudioDevice, the device manager starts and stops it, and the host opcodes
// choose, configure and query it. The device runs the processing graph from
// its stream's callback (preGraph, runGraphStereo, postGraph).
//
// The device layer over PortAudio derives its device from this class and is
// created by AudioDeviceFactory's device maker (AudioDeviceFactory.h).
//
// A device being deleted while the device manager closes finds no
// manager (DeviceManager::instance() is null then).
//
// Threads: every operation runs on the main thread; only the stream's
// callback runs on the audio thread.
#include <vector>

#include "DeviceIOType.h"
#include "Module.h"

namespace vantor {

class AudioDevice : public Module {
public:
    ~AudioDevice() override = default;

    // Marks the device taken in the device manager; starts the stream at
    // once when the context is already playing.
    virtual void acquire() = 0;
    // Opens and starts the stream; true once it runs.
    virtual bool onPlay() = 0;
    // Closes the stream; true when it was playing.
    virtual bool onStop() = 0;
    virtual int getDeviceId() const = 0;
    // Refused while playing or when the pair lies beyond the device's outputs.
    virtual bool setOutputStereoPair(unsigned pair) = 0;
    virtual unsigned getOutputStereoPair() const = 0;
    // Output latency in milliseconds; false when not playing or unknown.
    virtual bool getOutputLatency(double& milliseconds) = 0;
    // Appends the device's rates or buffer sizes; false when it cannot tell.
    virtual bool listAvailableSampleRates(std::vector<int>& rates) = 0;
    virtual bool listAvailableBufferSizes(std::vector<int>& sizes) = 0;
};

}  // namespace vantor
