/*
 * Creates the audio factory it owns and touches the MIDI factory's singleton so that it exists;
 * clear deletes just the audio one.
 */
#include "Factory.h"

#include "AudioDeviceFactory.h"
#include "CoreLog.h"
#include "MIDIDeviceFactory.h"

namespace vantor {

Factory::Factory() {
    corelog::info("Factory init");
    corelog::info("Factory init AudioDeviceFactory");
    _audio = new AudioDeviceFactory();
    corelog::info("Factory init MIDIDeviceFactory");
    MIDIDeviceFactory::instance();
}

Factory::~Factory() { clear(); }

void Factory::clear() {
    // Null after the first clear, so the destructor may call clear again.
    if (_audio == nullptr) return;
    _audio->clear();
    delete _audio;
    _audio = nullptr;
}

}  // namespace vantor
