/*
 * Runs a JACK client for MIDI: events are received on JACK's process thread, and changes to the
 * graph reach a handler through a GLib main loop. The process thread works from a published list
 * of ports that is not changed in place: a port call copies the list, edits the copy, swaps an
 * atomic pointer, and frees the old list once no cycle holds it. JACK's notices wait in a locked
 * queue for the main loop, while the server's end takes a lock-free path through a flag and a
 * pipe. open() must succeed before ports can be made, and close() undoes it.
 */
#include "platform/JackMIDIClient.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <jack/uuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// How long the main thread waits for the process thread to let go of a
// retired port list before it gives the list up (leaks it) instead.
constexpr int kRetireWaitMicros = 5'000'000;
// The wait is counted in sleeps of this length: 5,000,000 / 200 gives 25,000 sleeps before a list
// is given up. A sleep may overrun, so the real wait can be longer.
constexpr int kRetireStepMicros = 200;

// The shutdown pipe's watch: the main thread turns the server's end into its
// notification.
gboolean shutdownWake(gint, GIOCondition, gpointer self) {
    // The dispatch also drains the pipe. With a byte left in it, this watch would fire again on
    // every turn of the loop.
    static_cast<JackMIDIClient*>(self)->dispatchNotifications();
    return G_SOURCE_CONTINUE;
}

}  // namespace

JackMIDIClient::~JackMIDIClient() { close(); }

bool JackMIDIClient::open(const std::string& name, NotificationHandler handler) {
    // An open client stays as it is: the name and handler given now are dropped, and the answer is
    // still true.
    if (_client != nullptr) return true;
    jack_status_t status{};
    // Fails when no server runs instead of starting one. JACK may alter a name that is already
    // taken, so clientName() asks for the real one.
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) return false;
    // Non-blocking at both ends: the dispatch reads until the pipe is empty and must not hang
    // there, and the shutdown callback must not wait in its write.
    if (pipe2(_shutdownPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        _shutdownPipe[0] = _shutdownPipe[1] = -1;
        jack_client_close(client);
        return false;
    }
    _client = client;
    _handler = std::move(handler);
    _shutdownSeen.store(false);
    _shutdownPending.store(false);
    _owned = std::make_unique<ReceivingList>();
    _receiving.store(_owned.get());
    // Notifications are dispatched by whichever thread runs the default context of the thread
    // calling open().
    _mainContext = g_main_context_ref_thread_default();
    _shutdownSource = g_unix_fd_source_new(_shutdownPipe[0], G_IO_IN);
    g_source_set_callback(_shutdownSource, G_SOURCE_FUNC(shutdownWake), this, nullptr);
    g_source_attach(_shutdownSource, _mainContext);
    // JACK takes callbacks only while the client is inactive. The list, pipe and sources already
    // exist here, because callbacks may run as soon as the client is activated.
    jack_set_process_callback(_client, &JackMIDIClient::processCallback, this);
    jack_set_port_registration_callback(_client, &JackMIDIClient::portRegistration, this);
    jack_set_client_registration_callback(_client, &JackMIDIClient::clientRegistration, this);
    jack_set_port_rename_callback(_client, &JackMIDIClient::portRename, this);
    jack_on_info_shutdown(_client, &JackMIDIClient::serverShutdown, this);
    if (jack_activate(_client) != 0) {
        close();
        return false;
    }
    return true;
}

void JackMIDIClient::close() {
    if (_client == nullptr) return;
    // After these two calls JACK runs none of our callbacks any more.
    jack_deactivate(_client);
    jack_client_close(_client);
    _client = nullptr;
    {
        // Notifications still queued are dropped, not delivered.
        std::lock_guard<std::mutex> guard(_queueLock);
        if (_wakeSource != nullptr) {
            g_source_destroy(_wakeSource);
            g_source_unref(_wakeSource);
            _wakeSource = nullptr;
        }
        _pending.clear();
    }
    // Comes after the JACK client is closed, since the shutdown callback writes to this pipe and
    // could otherwise hit a closed or reused descriptor.
    closeShutdownWake();
    if (_mainContext != nullptr) {
        g_main_context_unref(_mainContext);
        _mainContext = nullptr;
    }
    _receiving.store(nullptr);
    _inUse.store(nullptr);
    _owned.reset();
    _handler = nullptr;
}

// The watch goes before the descriptors, so the main loop never polls a closed number. The -1 left
// behind makes a second call harmless and ends the dispatch's drain loop.
void JackMIDIClient::closeShutdownWake() {
    if (_shutdownSource != nullptr) {
        g_source_destroy(_shutdownSource);
        g_source_unref(_shutdownSource);
        _shutdownSource = nullptr;
    }
    for (int& fd : _shutdownPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    _shutdownPending.store(false);
}

std::string JackMIDIClient::clientName() const {
    if (_client == nullptr) return {};
    const char* name = jack_get_client_name(_client);
    return name ? name : "";
}

// ---------------------------------------------------------------- process thread

int JackMIDIClient::processCallback(jack_nframes_t frames, void* self) {
    auto* me = static_cast<JackMIDIClient*>(self);
    me->_cycles.fetch_add(1, std::memory_order_relaxed);
    // Announce the list in use, then check that it is still the published
    // one: once the main thread sees another list in _inUse it may free its
    // retired list.
    ReceivingList* list = me->_receiving.load();
    // If list A was loaded and B is published before A is announced, the second load answers B,
    // which is then announced and checked in turn. The store and the load need their sequentially
    // consistent order: with a weaker one, this thread could still read A while publish() misses
    // the announcement and frees it.
    for (;;) {
        me->_inUse.store(list);
        ReceivingList* again = me->_receiving.load();
        if (again == list) break;
        list = again;
    }
    if (list != nullptr) {
        const jack_nframes_t cycleStart = jack_last_frame_time(me->_client);
        for (const Receiving& r : *list) {
            void* buffer = jack_port_get_buffer(r.port, frames);
            if (buffer == nullptr) continue;
            if (r.receiver == nullptr) {
                // An output port: nothing is ever sent, but its buffer must
                // not carry stale events to the connected clients.
                if (jack_port_flags(r.port) & JackPortIsOutput) jack_midi_clear_buffer(buffer);
                continue;
            }
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) != 0) continue;
                // An event's time is an offset into the cycle: start 48,000 and offset 64 give
                // frame 48,064. JACK converts that frame to microseconds, and the factor 1000
                // makes nanoseconds, the scale of nowNs().
                const uint64_t stamp =
                    static_cast<uint64_t>(jack_frames_to_time(me->_client, cycleStart + event.time)) * 1000u;
                // Runs on the realtime thread, so a receiver must not block. The bytes lie in the
                // port's buffer and must be copied if they are needed after this cycle.
                r.receiver->receive(event.buffer, event.size, stamp);
            }
        }
    }
    me->_inUse.store(nullptr);
    return 0;
}

// Takes over `list` and retires the one before it. _owned has no lock, so calls must not overlap.
void JackMIDIClient::publish(std::unique_ptr<ReceivingList> list) {
    ReceivingList* old = _owned.release();
    _owned = std::move(list);
    _receiving.store(_owned.get());
    if (old == nullptr) return;
    // The new list is already published, so only a cycle that began earlier can still hold the old
    // one. Once the wait ends normally, no cycle calls a receiver through the old list; after a
    // timeout one still may.
    for (int waited = 0; _inUse.load() == old; waited += kRetireStepMicros) {
        if (waited >= kRetireWaitMicros) return;  // the process thread is stuck: never free under it
        usleep(kRetireStepMicros);
    }
    delete old;
}

// ---------------------------------------------------------------- ports

std::vector<MIDIEndpoint> JackMIDIClient::endpoints(bool sources) const {
    std::vector<MIDIEndpoint> result;
    if (_client == nullptr) return result;
    const char** names =
        jack_get_ports(_client, nullptr, JACK_DEFAULT_MIDI_TYPE, sources ? JackPortIsOutput : JackPortIsInput);
    if (names == nullptr) return result;
    for (size_t i = 0; names[i] != nullptr; ++i) {
        jack_port_t* port = jack_port_by_name(_client, names[i]);
        // A port can vanish between the listing and the lookup, which then answers null. The
        // client's own ports are left out.
        if (port == nullptr || jack_port_is_mine(_client, port)) continue;
        MIDIEndpoint e;
        e.name = names[i];
        e.uuid = jack_port_uuid(port);
        e.source = sources;
        // JACK offers no port id by name; a port's uuid carries its index.
        e.id = static_cast<jack_port_id_t>(jack_uuid_to_index(e.uuid));
        result.push_back(e);
    }
    jack_free(names);
    return result;
}

// `endpoint` is written only after all checks pass, so a false answer leaves it untouched.
bool JackMIDIClient::endpointById(jack_port_id_t id, MIDIEndpoint& endpoint) const {
    if (_client == nullptr) return false;
    jack_port_t* port = jack_port_by_id(_client, id);
    if (port == nullptr || jack_port_is_mine(_client, port)) return false;
    const char* type = jack_port_type(port);
    if (type == nullptr || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return false;
    endpoint.id = id;
    endpoint.uuid = jack_port_uuid(port);
    endpoint.name = jack_port_name(port);
    endpoint.source = (jack_port_flags(port) & JackPortIsOutput) != 0;
    return true;
}

bool JackMIDIClient::portExists(const std::string& fullName) const {
    return _client != nullptr && jack_port_by_name(_client, fullName.c_str()) != nullptr;
}

// With a null receiver the port is registered but not listed, so the process callback never looks
// at it. A receiver must live until destroyPort() has published a list without it.
jack_port_t* JackMIDIClient::createInputPort(const std::string& shortName, MIDIReceiver* receiver) {
    if (_client == nullptr) return nullptr;
    jack_port_t* port = jack_port_register(_client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port == nullptr) return nullptr;
    if (receiver != nullptr) {
        // A copy, because the process thread may be walking the current list. _owned is set
        // whenever the client is open.
        auto list = std::make_unique<ReceivingList>(*_owned);
        list->push_back({port, receiver});
        publish(std::move(list));
    }
    return port;
}

jack_port_t* JackMIDIClient::createOutputPort(const std::string& shortName) {
    if (_client == nullptr) return nullptr;
    jack_port_t* port = jack_port_register(_client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port == nullptr) return nullptr;
    auto list = std::make_unique<ReceivingList>(*_owned);
    // The null receiver marks the port as one whose buffer is only cleared in each cycle.
    list->push_back({port, nullptr});
    publish(std::move(list));
    return port;
}

void JackMIDIClient::destroyPort(jack_port_t* port) {
    if (_client == nullptr || port == nullptr) return;
    auto list = std::make_unique<ReceivingList>();
    for (const Receiving& r : *_owned)
        if (r.port != port) list->push_back(r);
    // Published before the port is unregistered, so that later cycles do not ask for the buffer of
    // a port that is gone.
    publish(std::move(list));
    jack_port_unregister(_client, port);
}

bool JackMIDIClient::connect(const std::string& source, jack_port_t* input) {
    if (_client == nullptr || input == nullptr) return false;
    const int rc = jack_connect(_client, source.c_str(), jack_port_name(input));
    // EEXIST means the two ports are already connected, which is the result wanted.
    return rc == 0 || rc == EEXIST;
}

void JackMIDIClient::disconnect(const std::string& source, jack_port_t* input) {
    if (_client == nullptr || input == nullptr) return;
    jack_disconnect(_client, source.c_str(), jack_port_name(input));
}

std::string JackMIDIClient::portName(jack_port_t* port) {
    const char* name = port ? jack_port_name(port) : nullptr;
    return name ? name : "";
}

uint64_t JackMIDIClient::nowNs() const { return static_cast<uint64_t>(jack_get_time()) * 1000u; }

// ---------------------------------------------------------------- notifications

void JackMIDIClient::portRegistration(jack_port_id_t port, int registered, void* self) {
    static_cast<JackMIDIClient*>(self)->queue(
        {registered ? Change::PortAdded : Change::PortRemoved, port, std::string(), std::string()});
}

void JackMIDIClient::clientRegistration(const char* name, int registered, void* self) {
    if (registered || name == nullptr) return;
    // JACK gives only a name here; the port id 0 is a filler.
    static_cast<JackMIDIClient*>(self)->queue({Change::ClientRemoved, 0, std::string(name), std::string()});
}

void JackMIDIClient::portRename(jack_port_id_t port, const char* oldName, const char* newName, void* self) {
    if (oldName == nullptr || newName == nullptr) return;
    static_cast<JackMIDIClient*>(self)->queue({Change::PortRenamed, port, oldName, newName});
}

// Written like an asynchronous signal handler (JACK may run it on the process
// thread): no allocation, no lock, only a bounded copy, atomics and write(2).
void JackMIDIClient::serverShutdown(jack_status_t, const char* reason, void* self) {
    static_assert(std::atomic<bool>::is_always_lock_free, "the shutdown flags must be lock-free");
    auto* me = static_cast<JackMIDIClient*>(self);
    // Only the first call after open() goes on, so the reason is not overwritten while the main
    // thread reads it.
    if (me->_shutdownSeen.exchange(true)) return;
    const int savedErrno = errno;
    size_t n = 0;
    if (reason != nullptr)
        for (; n + 1 < kReasonSize && reason[n] != '\0'; ++n) me->_shutdownReason[n] = reason[n];
    me->_shutdownReason[n] = '\0';
    // Release pairs with the acquire in dispatchNotifications(): whoever sees the flag also sees
    // the whole reason. It is set before the write, so the woken thread finds it.
    me->_shutdownPending.store(true, std::memory_order_release);
    const char byte = 1;
    ssize_t written;
    do {
        written = write(me->_shutdownPipe[1], &byte, 1);
    } while (written < 0 && errno == EINTR);
    errno = savedErrno;
}

// Many changes share one wake-up: of three queued before the loop's next turn, the first attaches
// the idle source, the others only join the queue, and one dispatch delivers them in order.
void JackMIDIClient::queue(Notification n) {
    std::lock_guard<std::mutex> guard(_queueLock);
    _pending.push_back(std::move(n));
    if (_wakeSource == nullptr && _mainContext != nullptr) {
        _wakeSource = g_idle_source_new();
        g_source_set_callback(_wakeSource, &JackMIDIClient::idleDispatch, this, nullptr);
        g_source_attach(_wakeSource, _mainContext);
    }
}

int JackMIDIClient::idleDispatch(void* self) {
    static_cast<JackMIDIClient*>(self)->dispatchNotifications();
    // The dispatch has already destroyed this source.
    return G_SOURCE_REMOVE;
}

size_t JackMIDIClient::dispatchNotifications() {
    std::vector<Notification> batch;
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        // Taken out under the lock but delivered without it, so a handler whose calls lead JACK to
        // queue more changes does not deadlock.
        batch.swap(_pending);
        // Must be cleared along with the queue: queue() attaches a new source only when it finds
        // none.
        if (_wakeSource != nullptr) {
            g_source_destroy(_wakeSource);
            g_source_unref(_wakeSource);
            _wakeSource = nullptr;
        }
    }
    // Empty the pipe before reading the flag: a byte written after this
    // wakes the watch again, and the flag it stands for is not lost.
    char drain[16];
    while (_shutdownPipe[0] >= 0 && read(_shutdownPipe[0], drain, sizeof drain) > 0) {
    }
    // The server's end comes after what was queued before it.
    if (_shutdownPending.exchange(false, std::memory_order_acquire)) {
        batch.push_back({Change::ServerShutdown, 0,
                         std::string(_shutdownReason[0] != '\0' ? _shutdownReason : "no reason given"),
                         std::string()});
    }
    for (const Notification& n : batch) {
        if (_client == nullptr || !_handler) break;  // a handler may close the client
        _handler(n);
    }
    // Counts what was taken, delivered or not.
    return batch.size();
}

}  // namespace platform
