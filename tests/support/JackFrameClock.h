#pragma once
// The JACK server's own frame clock, as a client of the server records it:
// for every process cycle, its first frame and the times JACK gives that
// frame and the next cycle's first frame. A time stamp made with
// jack_frames_to_time in a cycle maps back to the frame it was made from,
// however late a loaded machine ran the cycles; a stamp that no recorded
// cycle holds is no stamp of this server's clock.
//
// The cycles are recorded on JACK's process thread into storage reserved
// up front (kCycles, some minutes at 48000 Hz and 512 frames); frameOf
// reads the cycles published so far from any thread.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace devtest {

class JackFrameClock {
public:
    static constexpr size_t kCycles = 32768;

    explicit JackFrameClock(const std::string& name) : _cycles(kCycles) {
        _client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (_client == nullptr) return;
        jack_set_process_callback(_client, &JackFrameClock::process, this);
        if (jack_activate(_client) != 0) {
            jack_client_close(_client);
            _client = nullptr;
        }
    }
    ~JackFrameClock() {
        if (_client == nullptr) return;
        jack_deactivate(_client);
        jack_client_close(_client);
    }
    JackFrameClock(const JackFrameClock&) = delete;
    JackFrameClock& operator=(const JackFrameClock&) = delete;

    bool ok() const { return _client != nullptr; }

    // The frame (with its fraction) of a time stamp in nanoseconds on
    // JACK's clock; -1 when no recorded cycle holds it.
    double frameOf(uint64_t stampNs) const {
        const double us = static_cast<double>(stampNs) / 1000.0;
        const size_t n = _count.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) {
            const Cycle& c = _cycles[i];
            if (us < static_cast<double>(c.start) || us >= static_cast<double>(c.end) || c.end <= c.start) continue;
            return static_cast<double>(c.first) +
                   (us - static_cast<double>(c.start)) * c.frames / static_cast<double>(c.end - c.start);
        }
        return -1.0;
    }

private:
    struct Cycle {
        jack_nframes_t first = 0;
        double frames = 0;
        jack_time_t start = 0, end = 0;
    };

    static int process(jack_nframes_t frames, void* self) {
        auto* me = static_cast<JackFrameClock*>(self);
        const size_t i = me->_count.load(std::memory_order_relaxed);
        if (i >= me->_cycles.size()) return 0;
        Cycle& c = me->_cycles[i];
        c.first = jack_last_frame_time(me->_client);
        c.frames = frames;
        c.start = jack_frames_to_time(me->_client, c.first);
        c.end = jack_frames_to_time(me->_client, c.first + frames);
        me->_count.store(i + 1, std::memory_order_release);
        return 0;
    }

    jack_client_t* _client = nullptr;
    std::vector<Cycle> _cycles;
    std::atomic<size_t> _count{0};
};

}  // namespace devtest
