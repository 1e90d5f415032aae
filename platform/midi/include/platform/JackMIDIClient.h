#pragma once
// The system MIDI service on this platform: one JACK client whose MIDI ports
// stand in for the MIDI client, its input ports and its virtual destination.
// Other clients' MIDI output ports are the sources, their MIDI input ports
// the destinations.
//
// Threads:
// - open, close, the port operations and dispatchNotifications run on the
//   main thread (the thread that opened the client).
// - Receivers are called on JACK's process thread with each incoming event;
//   they must not allocate, block or log. The process callback reads the
//   list of receiving ports that the main thread publishes and never waits
//   on a lock: a list is retired only once the process thread has let go of
//   it.
// - Ports and clients coming and going are reported by JACK on its
//   notification thread, where no port call is allowed; they are queued and
//   handed to the main thread, either through the GLib main context that was
//   current when the client opened (the application's main loop) or by a
//   direct call to dispatchNotifications.
// - The server's end (it stopped, crashed or was stopped by a patchbay) is
//   reported by JACK like an asynchronous signal, possibly on the process
//   thread: the callback only copies JACK's reason into a fixed buffer, sets
//   a flag and writes a byte to a pipe, whose read end the same GLib main
//   context watches. The main thread (that watch, or a direct call to
//   dispatchNotifications) turns it into one ServerShutdown notification
//   carrying the reason, after the notifications queued before it; from then
//   on the client is dead and its calls fail at once.
//
// Time stamps are nanoseconds of JACK's clock: an event's frame time through
// jack_frames_to_time, "now" through jack_get_time.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform {

// Receives the MIDI events of one input port on the process thread.
class MIDIReceiver {
public:
    virtual ~MIDIReceiver() = default;
    // bytes: one JACK MIDI event; stampNs: its time on JACK's clock.
    virtual void receive(const uint8_t* bytes, size_t size, uint64_t stampNs) = 0;
};

// A MIDI port of another client.
struct MIDIEndpoint {
    jack_port_id_t id = 0;  // JACK's port id (reused once the port is gone)
    uint64_t uuid = 0;      // unique for the server's lifetime; 0 when unreadable
    std::string name;       // "client:port"
    bool source = false;    // true: sends MIDI (a JACK output port)
};

class JackMIDIClient {
public:
    enum class Change { PortAdded, PortRemoved, ClientRemoved, PortRenamed, ServerShutdown };
    struct Notification {
        Change change;
        jack_port_id_t port;  // PortAdded, PortRemoved, PortRenamed
        std::string client;   // ClientRemoved; PortRenamed: the old full name; ServerShutdown: JACK's reason
        std::string newName;  // PortRenamed: the new full name
    };
    using NotificationHandler = std::function<void(const Notification&)>;

    JackMIDIClient() = default;
    ~JackMIDIClient();
    JackMIDIClient(const JackMIDIClient&) = delete;
    JackMIDIClient& operator=(const JackMIDIClient&) = delete;

    // Connects to the running server (never starts one) under the given
    // name and activates the client; false when no server answers.
    bool open(const std::string& name, NotificationHandler handler);
    // Deactivates and closes the client; pending notifications are dropped.
    void close();
    bool isOpen() const { return _client != nullptr; }
    // The name JACK gave the client (it may add a suffix).
    std::string clientName() const;

    // Other clients' MIDI ports, in JACK's order.
    std::vector<MIDIEndpoint> endpoints(bool sources) const;
    // The endpoint of a port id; false when the port is gone, is not MIDI
    // or belongs to this client.
    bool endpointById(jack_port_id_t id, MIDIEndpoint& endpoint) const;
    bool portExists(const std::string& fullName) const;

    // An input port whose events go to receiver (null: a port that only
    // exists). Answers the port or null.
    jack_port_t* createInputPort(const std::string& shortName, MIDIReceiver* receiver);
    jack_port_t* createOutputPort(const std::string& shortName);
    // Stops delivery to the port (waiting for the process thread to let go)
    // and unregisters it.
    void destroyPort(jack_port_t* port);
    bool connect(const std::string& source, jack_port_t* input);
    void disconnect(const std::string& source, jack_port_t* input);
    static std::string portName(jack_port_t* port);

    // Nanoseconds on JACK's clock (0 when closed).
    uint64_t nowNs() const;
    // Runs the queued notifications (main thread); answers how many ran.
    size_t dispatchNotifications();

    // Process cycles so far (for tests and benchmarks).
    uint64_t cycles() const { return _cycles.load(std::memory_order_relaxed); }

private:
    struct Receiving {
        jack_port_t* port;
        MIDIReceiver* receiver;
    };
    using ReceivingList = std::vector<Receiving>;

    static int processCallback(jack_nframes_t frames, void* self);
    static void portRegistration(jack_port_id_t port, int registered, void* self);
    static void clientRegistration(const char* name, int registered, void* self);
    static void portRename(jack_port_id_t port, const char* oldName, const char* newName, void* self);
    static void serverShutdown(jack_status_t code, const char* reason, void* self);
    static int idleDispatch(void* self);
    void closeShutdownWake();
    void queue(Notification n);
    // Replaces the published list and frees the old one once unused.
    void publish(std::unique_ptr<ReceivingList> list);

    jack_client_t* _client = nullptr;
    NotificationHandler _handler;
    // The process thread's view.
    std::atomic<ReceivingList*> _receiving{nullptr};
    std::atomic<ReceivingList*> _inUse{nullptr};
    std::unique_ptr<ReceivingList> _owned;  // what _receiving points to
    std::atomic<uint64_t> _cycles{0};
    // Notifications between JACK's notification thread and the main thread.
    std::mutex _queueLock;
    std::vector<Notification> _pending;
    GMainContext* _mainContext = nullptr;
    GSource* _wakeSource = nullptr;
    // The server's end, between JACK's shutdown callback and the main thread.
    static constexpr size_t kReasonSize = 256;
    char _shutdownReason[kReasonSize] = {};  // written once, before _shutdownPending
    std::atomic<bool> _shutdownSeen{false};     // the callback ran
    std::atomic<bool> _shutdownPending{false};  // the reason waits for the main thread
    int _shutdownPipe[2] = {-1, -1};            // the callback writes, the main context reads
    GSource* _shutdownSource = nullptr;

    friend struct JackMIDIClientTestAccess;  // runs serverShutdown directly
};

}  // namespace platform
