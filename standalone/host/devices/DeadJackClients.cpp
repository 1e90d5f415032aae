#include "DeadJackClients.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CoreLog.h"

namespace vantor {

namespace {

// How often the helper repeats the shutdown handler while an abort waits.
constexpr auto kRepeatStep = std::chrono::milliseconds(20);

// One client that registered a shutdown handler (plain or with JACK's
// reason), between JACK and it.
struct Watch {
    jack_client_t* client;
    JackShutdownCallback handler;          // or null
    JackInfoShutdownCallback infoHandler;  // or null
    void* arg;
    std::atomic<bool> dead{false};
};

// The tables live as long as the process: JACK clients held by static
// objects are closed during exit, after objects made later are gone.
std::mutex& watchLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::unique_ptr<Watch>>& watches() {
    static auto* list = new std::vector<std::unique_ptr<Watch>>;
    return *list;
}

std::vector<PaStream*>& givenUp() {
    static auto* streams = new std::vector<PaStream*>;
    return *streams;
}

bool isDead(jack_client_t* client) {
    std::lock_guard<std::mutex> guard(watchLock());
    for (const auto& w : watches())
        if (w->client == client && w->dead.load()) return true;
    return false;
}

// JACK's thread, once, when the client's server shuts down.
void shutdownSeen(void* arg) {
    auto* watch = static_cast<Watch*>(arg);
    watch->dead.store(true);
    watch->handler(watch->arg);
}
void infoShutdownSeen(jack_status_t code, const char* reason, void* arg) {
    auto* watch = static_cast<Watch*>(arg);
    watch->dead.store(true);
    watch->infoHandler(code, reason, watch->arg);
}

// The client's watch of one kind (plain or with the reason), replacing an
// earlier one of that kind, whose slot in JACK the new registration takes:
// handlers are registered before the client activates, when no watch of it
// can be running. A watch of the other kind stays: JACK still holds it.
Watch* watchClient(jack_client_t* client, JackShutdownCallback handler, JackInfoShutdownCallback infoHandler,
                   void* arg) {
    std::lock_guard<std::mutex> guard(watchLock());
    auto& list = watches();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& w) {
                                  return w->client == client && (w->handler != nullptr) == (handler != nullptr);
                              }),
               list.end());
    list.push_back(std::unique_ptr<Watch>(new Watch{client, handler, infoHandler, arg}));
    return list.back().get();
}

template <typename F>
F libjack(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void keepGivenUpStream(PaStream* stream) {
    if (stream != nullptr) givenUp().push_back(stream);
}

bool deadJackClientSeen() {
    std::lock_guard<std::mutex> guard(watchLock());
    return std::any_of(watches().begin(), watches().end(),
                       [](const auto& w) { return w->handler != nullptr && w->dead.load(); });
}

bool releaseGivenUpStreams() {
    std::vector<PaStream*>& streams = givenUp();
    if (streams.empty()) return true;
    std::vector<std::pair<JackShutdownCallback, void*>> handlers;
    {
        std::lock_guard<std::mutex> guard(watchLock());
        for (const auto& w : watches())
            if (w->dead.load() && w->handler != nullptr) handlers.emplace_back(w->handler, w->arg);
    }
    if (handlers.empty()) return false;
    // PortAudio's shutdown handler marks its streams inactive and signals
    // the condition an abort waits on; a signal sent before the wait began
    // is lost, hence the repeats. It walks PortAudio's list of streams, so
    // it must stop before any of them is closed (freed).
    std::atomic<bool> aborted{false};
    std::thread repeater([&] {
        while (!aborted.load()) {
            for (const auto& [handler, arg] : handlers) handler(arg);
            std::this_thread::sleep_for(kRepeatStep);
        }
    });
    for (PaStream* stream : streams) Pa_AbortStream(stream);
    aborted.store(true);
    repeater.join();
    for (PaStream* stream : streams) {
        const PaError error = Pa_CloseStream(stream);
        if (error != paNoError)
            corelog::error(std::string("Pa_CloseStream of a stream whose JACK server has gone: ") +
                           Pa_GetErrorText(error));
    }
    corelog::info("Released " + std::to_string(streams.size()) + " stream(s) whose JACK server has gone");
    streams.clear();
    return true;
}

}  // namespace vantor

// ---------------------------------------------------------------- libjack

using vantor::isDead;
using vantor::libjack;
using vantor::watchLock;
using vantor::watches;

extern "C" {

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback handler, void* arg) {
    static const auto real = libjack<void (*)(jack_client_t*, JackShutdownCallback, void*)>("jack_on_shutdown");
    if (real == nullptr) return;
    if (handler == nullptr) {
        real(client, handler, arg);
        return;
    }
    real(client, &vantor::shutdownSeen, vantor::watchClient(client, handler, nullptr, arg));
}

void jack_on_info_shutdown(jack_client_t* client, JackInfoShutdownCallback handler, void* arg) {
    static const auto real =
        libjack<void (*)(jack_client_t*, JackInfoShutdownCallback, void*)>("jack_on_info_shutdown");
    if (real == nullptr) return;
    if (handler == nullptr) {
        real(client, handler, arg);
        return;
    }
    real(client, &vantor::infoShutdownSeen, vantor::watchClient(client, nullptr, handler, arg));
}

int jack_port_unregister(jack_client_t* client, jack_port_t* port) {
    static const auto real = libjack<int (*)(jack_client_t*, jack_port_t*)>("jack_port_unregister");
    if (real == nullptr) return -1;
    return isDead(client) ? 0 : real(client, port);
}

int jack_deactivate(jack_client_t* client) {
    static const auto real = libjack<int (*)(jack_client_t*)>("jack_deactivate");
    if (real == nullptr) return -1;
    return isDead(client) ? 0 : real(client);
}

int jack_client_close(jack_client_t* client) {
    static const auto real = libjack<int (*)(jack_client_t*)>("jack_client_close");
    if (real == nullptr) return -1;
    const bool dead = isDead(client);
    const int result = dead ? 0 : real(client);
    // Closed: JACK calls none of the client's handlers any more.
    {
        std::lock_guard<std::mutex> guard(watchLock());
        auto& list = watches();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& w) { return w->client == client; }),
                   list.end());
    }
    return dead ? 0 : result;
}

}  // extern "C"
