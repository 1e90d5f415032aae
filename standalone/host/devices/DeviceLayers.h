#pragma once
// Plugs this platform's device layers into the host core: the PortAudio
// device list and audio device, and the MIDI input table with its devices
// and endpoint registry. Call once at start-up, before host opcode 261.
namespace vantor {

void installDeviceLayers();

}  // namespace vantor
