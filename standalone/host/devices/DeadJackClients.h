#pragma once
// Ending PortAudio's JACK client after its server has gone, so that
// PortAudio can start again with a client of a new server.
//
// PortAudio's JACK host API cannot end a client whose server has gone: it
// stops a stream by waiting (for minutes) on a condition only the server's
// process cycle signals, and it asserts that every unregister, deactivate
// and close of the client answers success, which JACK refuses a client
// without a server. DeadJackClients.cpp sits between PortAudio and JACK:
//
// - The program defines jack_on_shutdown, jack_on_info_shutdown,
//   jack_port_unregister, jack_deactivate and jack_client_close; the
//   executable exports them, so libportaudio binds to these (check:
//   `nm -D blipforge`), as does the program's own JACK MIDI client. Each
//   forwards to libjack's own (dlsym RTLD_NEXT). The two shutdown
//   registrations put a watch between JACK and the client's handler that
//   marks the client dead when its server shuts down. For a dead client
//   the other three answer success without calling JACK: once PortAudio
//   has started again, JACK's own calls on a client of the gone server
//   crash. The dead client's few objects stay for the process's life.
//   While a client's server runs, nothing differs from libjack.
// - A stream given up at the server's end is kept (keepGivenUpStream) and
//   released before PortAudio ends (releaseGivenUpStreams): each stream is
//   aborted while a helper thread repeats PortAudio's own shutdown handler
//   of the dead client, whose signal ends the abort's wait at once; with
//   the helper joined, the streams are closed. Only then may Pa_Terminate
//   run: it then closes no stream and the dead client's calls succeed.
//
// Threads: the three functions below run on the main thread only. JACK
// calls the watch on its own thread; the watch table is locked.
#include <portaudio.h>

namespace vantor {

// A stream of PortAudio's JACK host API whose server has gone (never
// stopped or closed), to be released by releaseGivenUpStreams.
void keepGivenUpStream(PaStream* stream);
// True when a client whose plain shutdown handler (PortAudio's) ran is
// known here and not yet closed: ending PortAudio is then safe.
bool deadJackClientSeen();
// Aborts and closes every kept stream without waiting on the dead server.
// False, with the streams kept, when no dead client is known (the abort
// would wait for minutes).
bool releaseGivenUpStreams();

}  // namespace vantor
