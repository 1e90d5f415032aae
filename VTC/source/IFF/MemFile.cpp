/*
 * Maps whole files read-only into memory. A table keeps the descriptor and length for each
 * address, so FreeMemFile can undo a mapping from the address alone.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "VTC/IFFTree.h"

namespace vantor {

namespace {
// Every live mapping: address -> (descriptor, length).
std::map<void*, std::pair<int, uint64_t>>& memMapHandles() {
    static std::map<void*, std::pair<int, uint64_t>> g_memMapHandle;
    return g_memMapHandle;
}
}  // namespace

void* AllocMemFile(const std::string& path, uint64_t& length) {
    length = 0;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return nullptr;
    off_t end = lseek(fd, 0, SEEK_END);
    // An empty file is refused as well, since mmap rejects a zero length; `length` is then 0.
    if (end <= 0) {
        close(fd);
        return nullptr;
    }
    void* address = mmap(nullptr, static_cast<size_t>(end), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    memMapHandles()[address] = std::make_pair(fd, static_cast<uint64_t>(end));
    length = static_cast<uint64_t>(end);
    return address;
}

void FreeMemFile(void* address) {
    if (!address) return;
    auto& table = memMapHandles();
    auto found = table.find(address);
    // Addresses not in the table are ignored, so only mappings made by AllocMemFile are undone.
    if (found == table.end()) return;
    munmap(address, static_cast<size_t>(found->second.second));
    close(found->second.first);
    table.erase(found);
}

}  // namespace vantor
