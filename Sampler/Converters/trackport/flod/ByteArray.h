#pragma once
// A read-only view of a module's bytes with big-endian reads at any
// position. Every read is bounds-checked: a read that would leave the data
// throws ByteArray::OutOfRange, which the loaders turn into a refusal.
#include <cstddef>
#include <cstdint>

namespace tessmark_flod_core {

class ByteArray {
public:
    struct OutOfRange {};

    ByteArray(const unsigned char* data, size_t length, size_t position = 0)
        : _data(data), _length(length), position(position) {}

    size_t length() const { return _length; }
    const unsigned char* data() const { return _data; }

    uint8_t readUnsignedByte(int64_t at) const { return _data[check(at, 1)]; }
    int8_t readByte(int64_t at) const { return static_cast<int8_t>(readUnsignedByte(at)); }
    uint16_t readUnsignedShort(int64_t at) const {
        size_t p = check(at, 2);
        return static_cast<uint16_t>(_data[p] << 8 | _data[p + 1]);
    }
    int16_t readShort(int64_t at) const { return static_cast<int16_t>(readUnsignedShort(at)); }
    uint32_t readUnsignedInt(int64_t at) const {
        size_t p = check(at, 4);
        return static_cast<uint32_t>(_data[p]) << 24 | static_cast<uint32_t>(_data[p + 1]) << 16 |
               static_cast<uint32_t>(_data[p + 2]) << 8 | _data[p + 3];
    }
    int32_t readInt(int64_t at) const { return static_cast<int32_t>(readUnsignedInt(at)); }
    // True when [at, at + n) lies inside the data.
    bool holds(int64_t at, int64_t n) const {
        return at >= 0 && n >= 0 && static_cast<uint64_t>(at) <= _length &&
               static_cast<uint64_t>(n) <= _length - static_cast<uint64_t>(at);
    }

private:
    size_t check(int64_t at, int64_t n) const {
        if (!holds(at, n)) throw OutOfRange{};
        return static_cast<size_t>(at);
    }

    const unsigned char* _data;
    size_t _length;

public:
    size_t position;  // where a scan starts (0 for a whole module)
};

}  // namespace tessmark_flod_core
