// Listener keeping shared by windows, panels and controls: ids start at 1,
// grow by one and are never reused; notifications walk the listeners in the
// order they were added. Listeners are not owned.
#pragma once

#include <map>

namespace vantor::VNG {

template <typename Listener>
class ListenerMap {
public:
    unsigned add(Listener* listener) {
        _entries[++_counter] = listener;
        return _counter;
    }

    bool remove(unsigned id) { return _entries.erase(id) == 1; }

    // Calls f(listener) on every listener except the one under `excluded`.
    template <typename F>
    void each(F&& f, unsigned excluded = 0) const {
        // A listener may add or remove listeners while it is told: walk a copy.
        const auto snapshot = _entries;
        for (const auto& [id, listener] : snapshot) {
            if (id != excluded && listener) f(listener);
        }
    }

    // Asks f(listener) in order and answers false at the first false; the
    // listeners after it are not asked.
    template <typename F>
    bool every(F&& f) const {
        const auto snapshot = _entries;
        for (const auto& [id, listener] : snapshot) {
            if (listener && !f(listener)) return false;
        }
        return true;
    }

    size_t size() const { return _entries.size(); }

private:
    std::map<unsigned, Listener*> _entries;
    unsigned _counter = 0;
};

}  // namespace vantor::VNG
