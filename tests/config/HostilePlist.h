#pragma once
// Hostile property-list files, made by the tests: nesting far beyond any
// preference file, binary files whose objects share references, a container
// that holds itself. The binary writer lays out what the format allows but
// no ordinary writer makes.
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

// A binary property list of the given objects, each a list of references
// to other objects, written as arrays (an empty list is an empty array);
// object 0 is the root.
inline std::string binaryArrays(const std::vector<std::vector<uint32_t>>& objects) {
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (const auto& refs : objects) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        if (refs.size() < 15) {
            out += static_cast<char>(0xA0 | refs.size());
        } else {
            out += static_cast<char>(0xAF);
            out += static_cast<char>(0x12);  // a 4-byte count follows
            for (int b = 3; b >= 0; --b) out += static_cast<char>((refs.size() >> (8 * b)) & 0xFF);
        }
        for (uint32_t r : refs)
            for (int b = 3; b >= 0; --b) out += static_cast<char>((r >> (8 * b)) & 0xFF);
    }
    const uint64_t table = out.size();
    for (uint32_t o : offsets)
        for (int b = 3; b >= 0; --b) out += static_cast<char>((o >> (8 * b)) & 0xFF);
    std::string trailer(6, '\0');
    trailer += '\4';  // offset size
    trailer += '\4';  // reference size
    auto be64 = [&](uint64_t v) {
        for (int b = 7; b >= 0; --b) trailer += static_cast<char>((v >> (8 * b)) & 0xFF);
    };
    be64(objects.size());
    be64(0);
    be64(table);
    return out + trailer;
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
