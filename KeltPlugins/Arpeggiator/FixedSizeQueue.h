#pragma once
// A ring of N elements allocated once at construction. push drops the
// element when the ring is full; front and pop on an empty ring are
// contract violations (every caller tests count() first).
//
// Processing thread only; no operation after construction allocates.
#include <cassert>
#include <cstdint>
#include <memory>

namespace vantor {

template <typename T, uint32_t N>
class FixedSizeQueue {
public:
    FixedSizeQueue() : items(new T[N]()) {}

    // False when the ring was full and the element was dropped.
    bool push(const T& e) {
        if (count + 1 > N) return false;
        items[tail] = e;
        tail = (tail + 1) % N;
        ++count;
        return true;
    }
    const T& front() const {
        assert(count > 0);
        return items[head];
    }
    void pop() {
        assert(count > 0);
        head = (head + 1) % N;
        --count;
    }
    uint64_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool full() const { return count >= N; }
    static constexpr uint32_t capacity() { return N; }

private:
    std::unique_ptr<T[]> items;
    uint64_t count = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
};

}  // namespace vantor
