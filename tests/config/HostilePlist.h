#pragma once
// Hostile property-list files, made by the tests: nesting far beyond any
// preference file, binary files whose objects share references, a container
// that holds itself. The binary writer lays out what the format allows but
// no ordinary writer makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// An XML property list of `levels` containers nested in each other (the
// root counts), with one string at the bottom.
inline std::string nestedXml(int levels, bool arrays) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    for (int i = 0; i < levels; ++i) s += arrays ? "<array>" : "<dict><key>k</key>";
    s += "<string>bottom</string>";
    for (int i = 0; i < levels; ++i) s += arrays ? "</array>" : "</dict>";
    s += "\n</plist>\n";
    return s;
}

// Big-endian bytes of v.
inline std::string be(uint64_t v, int bytes) {
    std::string out;
    for (int b = bytes - 1; b >= 0; --b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    return out;
}

// A container's marker: type in the high nibble, then its count.
inline std::string marker(unsigned type, size_t count) {
    if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
    return std::string(1, static_cast<char>(type << 4 | 0xF)) + '\x12' + be(count, 4);
}

// A binary property list of already encoded objects (references 4 bytes);
// object 0 is the root.
inline std::string binaryObjects(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::string table;
    for (const auto& o : objects) {
        table += be(out.size(), 4);
        out += o;
    }
    const uint64_t tableAt = out.size();
    return out + table + std::string(6, '\0') + "\4\4" + be(objects.size(), 8) + be(0, 8) + be(tableAt, 8);
}

// A binary property list of arrays, each given as the objects it refers to.
inline std::string binaryArrays(const std::vector<std::vector<uint32_t>>& arrays) {
    std::vector<std::string> objects;
    for (const auto& refs : arrays) {
        std::string o = marker(0xA, refs.size());
        for (uint32_t r : refs) o += be(r, 4);
        objects.push_back(o);
    }
    return binaryObjects(objects);
}

// `levels` arrays, each holding the next once: a plain deep chain.
inline std::string binaryChain(uint32_t levels) {
    std::vector<std::vector<uint32_t>> objects(levels);
    for (uint32_t i = 0; i + 1 < levels; ++i) objects[i] = {i + 1};
    return binaryArrays(objects);
}

// `levels` arrays, each holding the next one twice: a small file that a
// reader copying every reference expands to 2^levels arrays.
inline std::string binaryShared(uint32_t levels) {
    std::vector<std::vector<uint32_t>> objects(levels);
    for (uint32_t i = 0; i + 1 < levels; ++i) objects[i] = {i + 1, i + 1};
    return binaryArrays(objects);
}

}  // namespace hostile
