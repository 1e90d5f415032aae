#pragma once
// The process-wide owner of the audio device factory; creating it also
// creates the MIDI device factory singleton. The factories themselves are
// built on BaseFactory.h.
//
// Threads: main thread only.
#include "BaseFactory.h"
#include "Threads.h"

namespace vantor {

class AudioDeviceFactory;

class Factory : public Singleton<Factory> {
public:
    // Creates the audio device factory and the MIDI device factory singleton;
    // the device manager must have enumerated its devices before.
    Factory();
    ~Factory() override;

    AudioDeviceFactory* getAudioDeviceFactory() const { return _audio; }
    // Clears and deletes the audio device factory.
    void clear();

private:
    AudioDeviceFactory* _audio = nullptr;
};

}  // namespace vantor
