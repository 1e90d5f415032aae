#pragma once
// A tree of the tagged chunks of a file: IFF 85 (FORM, LIST, CAT, PROP),
// RIFF and RIFX, RF64 and IF64 (64-bit sizes), Wave64, Apple CAF and
// Standard MIDI files. Each node records where its chunk lies; the bytes of
// a chunk are handed out on request, read from the file and cached, or
// taken from a whole-file buffer or a memory-mapped file.
//
// Single-threaded: one tree belongs to one caller. Messages of a failed
// parse go to standard output.
//
// Limits: a chunk is entered into the tree only when it lies inside the
// file, containers nest at most kMaxDepth deep, and a tree holds at most
// kMaxChunks nodes, so a hostile size field neither sizes an allocation nor
// exhausts the stack, and a file of many empty chunks cannot grow the tree
// beyond a bound (a node costs about 140 bytes of heap: 1 M empty chunks in
// an 8 MiB file took 143 MB and 2.2 s before the cap).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace vantor {

enum IFF_LOAD_METHOD {
    IFF_LOAD_NONE = 0,
    IFF_LOAD_WHOLE_FILE = 1,
    IFF_LOAD_MEMORY_MAPPED = 2,
    IFF_LOAD_CHUNK_BY_CHUNK = 3,
};

class IFFTreeNode {
public:
    IFFTreeNode(IFFTreeNode* parent, const std::string& name, uint64_t offset, uint64_t size);
    virtual ~IFFTreeNode();
    IFFTreeNode(const IFFTreeNode&) = delete;
    IFFTreeNode& operator=(const IFFTreeNode&) = delete;

    // Creates a child of `parent` and appends it to its children.
    static IFFTreeNode* AddChildObject(IFFTreeNode* parent, const std::string& name, uint64_t offset,
                                       uint64_t size);
    // The first direct child whose name equals `name` exactly, or null.
    IFFTreeNode* findFirstChild(const std::string& name) const;

    uint64_t offset;  // of the chunk's header in the file
    uint64_t size;    // of the chunk's data as its size field says, padded
    std::string name; // "FORM(8SVX)" for containers, "VHDR" for others
    IFFTreeNode* parent;
    std::list<IFFTreeNode*> children;  // owned, in file order
};

class IFFTree {
public:
    // Nested containers beyond this depth fail the parse.
    static constexpr int kMaxDepth = 64;
    // Chunks beyond this count fail the parse. Real chunk files hold a few
    // to a few thousand (a Standard MIDI file at most 65536 tracks); this
    // keeps a tree under about 14 MB.
    static constexpr size_t kMaxChunks = 100000;

    // With a null `file` the tree opens `path` itself (and closes it); with a
    // handle it reads that handle and never closes it.
    IFFTree(const std::string& path, FILE* file);
    virtual ~IFFTree();
    IFFTree(const IFFTree&) = delete;
    IFFTree& operator=(const IFFTree&) = delete;

    // Parses the whole file; false (and no root) when it is not a chunk file
    // or its chunks do not add up.
    bool process();

    IFFTreeNode* getRoot() const { return _root; }

    // The bytes of a chunk: without the header they start after its id and
    // size field (at the form type for a container); with it, at the chunk's
    // header. Null when they cannot be had.
    const unsigned char* GetChunkPtr(const IFFTreeNode* node, bool withHeader);
    const unsigned char* GetChunkPtrOffset(uint64_t offset, uint64_t size);
    // Frees a cached chunk buffer; false when `p` is not one.
    bool ReleaseChunkPtr(const void* p);

    // Switches to a load method; `size` receives the buffer's size (the
    // whole file's for methods 1 and 2, 4 for method 3).
    bool prepForAccess(IFF_LOAD_METHOD method, unsigned long& size);

    FILE* getFileHandle() const { return _file; }
    // Closes the handle when the tree opened it, forgets it in any case.
    void closeFile();

    int idSize() const { return _idSize; }
    int sizeFieldSize() const { return _sizeFieldSize; }

private:
    bool ParseChunk(IFFTreeNode* node, int64_t remaining, int depth);
    bool readBytes(void* dest, size_t n);
    void dropRoot();

    IFFTreeNode* _root = nullptr;
    int _idSize = 4;
    int _sizeFieldSize = 4;
    int _formTypeSize = 4;
    uint32_t _magic = 0;
    bool _bigEndian = true;
    bool _swap = true;
    bool _padToEven = true;
    size_t _chunkCount = 0;
    IFF_LOAD_METHOD _loadMethod = IFF_LOAD_NONE;
    FILE* _file = nullptr;
    bool _ownsFile = false;
    uint64_t _position = 0;
    uint64_t _fileLength = 0;
    unsigned char* _wholeFile = nullptr;
    // Cached chunk buffers, keyed on where they start and how many bytes
    // they hold, and the reverse map from buffer to key.
    std::map<std::pair<uint64_t, uint64_t>, unsigned char*> _cache;
    std::map<const void*, std::pair<uint64_t, uint64_t>> _cacheReverse;
    std::string _path;
};

// Maps a whole file read-only; `length` receives its size. Null (length 0)
// when it cannot be opened, measured or mapped.
void* AllocMemFile(const std::string& path, uint64_t& length);
// Unmaps a file mapped by AllocMemFile; null or an unknown address does
// nothing.
void FreeMemFile(void* address);

}  // namespace vantor
