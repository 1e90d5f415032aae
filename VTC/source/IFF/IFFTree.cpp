/*
 * Parses chunked files of the IFF and RIFF kind into a tree of named nodes and hands out chunk
 * bytes on request. process() must succeed first: it picks the header layout from the first four
 * bytes, then ParseChunk walks the chunks recursively, recording offsets and sizes but no data.
 * Chunk pointers come either from a whole-file image set up by prepForAccess or from single reads
 * kept in a cache. The tree object owns the nodes, the image and the cached buffers.
 */
#include "VTC/IFFTree.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "VTC/Alloc.h"
#include "VTC/Swap.h"

namespace vantor {

IFFTreeNode::IFFTreeNode(IFFTreeNode* parent_, const std::string& name_, uint64_t offset_, uint64_t size_)
    : offset(offset_), size(size_), name(name_), parent(parent_) {}

// Frees the whole subtree. The node does not leave its parent's list, so deleting anything but a
// root leaves a dangling entry there.
IFFTreeNode::~IFFTreeNode() {
    for (IFFTreeNode* child : children) delete child;
}

// The parent owns the new child; with a null parent the caller does. Children keep the order in
// which they were added.
IFFTreeNode* IFFTreeNode::AddChildObject(IFFTreeNode* parent, const std::string& name, uint64_t offset,
                                         uint64_t size) {
    IFFTreeNode* child = new IFFTreeNode(parent, name, offset, size);
    if (parent) parent->children.push_back(child);
    return child;
}

IFFTreeNode* IFFTreeNode::findFirstChild(const std::string& wanted) const {
    for (IFFTreeNode* child : children)
        if (child->name == wanted) return child;
    return nullptr;
}

// A null handle means process() opens the path and this object closes it; a handle passed in stays
// the caller's to close.
IFFTree::IFFTree(const std::string& path, FILE* file) : _file(file), _ownsFile(file == nullptr), _path(path) {}

IFFTree::~IFFTree() {
    // The image must go back the way it came, and _loadMethod remembers which way that was.
    if (_wholeFile) {
        if (_loadMethod == IFF_LOAD_MEMORY_MAPPED)
            FreeMemFile(_wholeFile);
        else
            THEFREE(_wholeFile, nullptr);
    }
    for (auto& entry : _cache) THEFREE(entry.second, nullptr);
    closeFile();
    delete _root;
}

// Forgets a borrowed handle without closing it, after which process() returns false because it may
// not open the path itself.
void IFFTree::closeFile() {
    if (_file && _ownsFile) fclose(_file);
    _file = nullptr;
}

void IFFTree::dropRoot() {
    delete _root;
    _root = nullptr;
}

bool IFFTree::readBytes(void* dest, size_t n) {
    if (n == 0) return true;
    return fread(dest, 1, n, _file) == n;
}

namespace {

bool isTag(const unsigned char* id, const char* tag) { return std::memcmp(id, tag, 4) == 0; }

// A container's data is a form type followed by nested chunks. Only the first four id bytes are
// compared, even where ids are 16 bytes long.
bool isContainer(const unsigned char* id) {
    static const char* const kContainers[] = {"RIFF", "IF64", "LIST", "FORM", "CAT ",
                                              "PROP", "riff", "if64", "list", "RIFX"};
    for (const char* tag : kContainers)
        if (isTag(id, tag)) return true;
    return false;
}

// Takes the most significant byte first: 00 00 01 02 read as big-endian and 02 01 00 00 read as
// little-endian both give 258.
uint64_t readSize(const unsigned char* bytes, int n, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        int k = bigEndian ? i : n - 1 - i;
        value = (value << 8) | bytes[k];
    }
    return value;
}

}  // namespace

bool IFFTree::process() {
    dropRoot();
    if (!_file) {
        if (!_ownsFile) return false;
        _file = fopen(_path.c_str(), "rb");
        if (!_file) {
            std::cout << "Error opening file" << std::endl;
            return false;
        }
    }
    if (fseeko(_file, 0, SEEK_END) != 0) {
        closeFile();
        return false;
    }
    off_t end = ftello(_file);
    _fileLength = end < 0 ? 0 : static_cast<uint64_t>(end);
    rewind(_file);
    unsigned char magic[4];
    if (fread(magic, 1, 4, _file) != 4) {
        closeFile();
        return false;
    }
    rewind(_file);
    _magic = static_cast<uint32_t>(readSize(magic, 4, true));
    _position = 0;
    _chunkCount = 0;
    // The root stands for the file, not for a chunk. Its name must remain the path, because
    // memory-mapped loading opens the file by it.
    _root = new IFFTreeNode(nullptr, _path, 0, _fileLength);

    IFFTreeNode* parent = _root;
    int64_t remaining = static_cast<int64_t>(_fileLength);
    if (isTag(magic, "FORM") || isTag(magic, "LIST") || isTag(magic, "CAT ") || isTag(magic, "RIFX")) {
        // the defaults: big-endian 4-byte sizes, padded to even
    } else if (isTag(magic, "RIFF")) {
        _bigEndian = false;
    } else if (isTag(magic, "RF64") || isTag(magic, "IF64")) {
        _bigEndian = false;
        _sizeFieldSize = 8;
    } else if (isTag(magic, "riff")) {
        // This layout has 16-byte ids and form types with 8-byte sizes, so a chunk header takes 24
        // bytes.
        _idSize = 16;
        _sizeFieldSize = 8;
        _formTypeSize = 16;
        _bigEndian = false;
    } else if (isTag(magic, "caff") || isTag(magic, "CAF ")) {
        _sizeFieldSize = 8;
        _padToEven = false;
        // The first 8 bytes are a file header rather than a chunk, so the walk starts behind them
        // and hangs the chunks under an added node.
        fseeko(_file, 8, SEEK_SET);
        _position = 8;
        remaining = static_cast<int64_t>(_fileLength) - 8;
        parent = IFFTreeNode::AddChildObject(_root, "caff", 0, _fileLength);
    } else if (isTag(magic, "MThd")) {
        // The chunks here form a flat list without form types or padding; an added node groups
        // them.
        _formTypeSize = 0;
        _padToEven = false;
        parent = IFFTreeNode::AddChildObject(_root, "MIDI", 0, _fileLength);
    } else {
        std::cout << "Not an IFF-like file" << std::endl;
        closeFile();
        dropRoot();
        return false;
    }
    _swap = _bigEndian == LittleEndian();

    // On success the file stays open, since chunk reads and whole-file loading still need it.
    if (ParseChunk(parent, remaining, 0)) return true;
    dropRoot();
    closeFile();
    return false;
}

// Adds the sibling chunks found in the next `remaining` bytes to `node`. The file must stand at a
// chunk header, with _position equal to that place. For a 44-byte RIFF file of size 36, the
// container moves _position to 12 and leaves 32 bytes inside; a 16-byte chunk there uses 24, which
// leaves 8 for the next header. A failure at any depth ends the whole parse.
bool IFFTree::ParseChunk(IFFTreeNode* node, int64_t remaining, int depth) {
    if (depth > kMaxDepth) {
        std::cout << "Chunks nested too deeply" << std::endl;
        return false;
    }
    const uint64_t header = static_cast<uint64_t>(_idSize + _sizeFieldSize);
    while (remaining > 0) {
        unsigned char id[16];
        if (!readBytes(id, _idSize)) {
            std::cout << "Not enough space in real file for new chunks!!" << std::endl;
            return false;
        }
        unsigned char sizeBytes[8];
        if (!readBytes(sizeBytes, _sizeFieldSize)) {
            std::cout << (_sizeFieldSize == 4 ? "Tree Error2" : "Tree Error3") << std::endl;
            return false;
        }
        // Sizes are assembled in file order, which is the byte swap a
        // big-endian field needs on this host and vice versa.
        uint64_t size = (_sizeFieldSize == 4 || _sizeFieldSize == 8)
                            ? readSize(sizeBytes, _sizeFieldSize, _bigEndian)
                            : 0;
        // A stored 40 becomes 16 after the 24-byte header is taken off; anything smaller than the
        // header becomes 0 instead of wrapping.
        if (_idSize == 16) size = size > header ? size - header : 0;  // Wave64 sizes count the header
        // The node records the padded size, so 5 data bytes are listed as 6. The largest value is
        // left alone because adding one would wrap to 0.
        if (_padToEven && (size & 1) && size != UINT64_MAX) ++size;

        // Counted over the whole tree, not per level, which bounds the number of nodes a file can
        // create.
        if (++_chunkCount > kMaxChunks) {
            std::cout << "Too many chunks (more than " << kMaxChunks << ")" << std::endl;
            return false;
        }
        if (isContainer(id)) {
            unsigned char formType[16] = {0};
            if (!readBytes(formType, _formTypeSize)) {
                std::cout << "Tree Error4" << std::endl;
                return false;
            }
            const uint64_t containerHeader = header + _formTypeSize;
            _position += containerHeader;
            std::string name(reinterpret_cast<const char*>(id), 4);
            static const unsigned char kZero[4] = {0, 0, 0, 0};
            if (_formTypeSize >= 4 && std::memcmp(formType, kZero, 4) == 0)
                name += "(NULL)";
            else
                name += "(" + std::string(reinterpret_cast<const char*>(formType), _formTypeSize < 4 ? _formTypeSize : 4) + ")";
            // _position is already past the form type, so the header length is taken off again to
            // record where the container starts.
            IFFTreeNode* child = IFFTreeNode::AddChildObject(node, name, _position - containerHeader, size);
            // The size includes the form type just read, which is as long as an id in these
            // layouts. Huge sizes are capped to fit the signed count.
            int64_t inner = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                     : static_cast<int64_t>(size) - _idSize;
            if (!ParseChunk(child, inner, depth + 1)) return false;
        } else {
            IFFTreeNode::AddChildObject(node, std::string(reinterpret_cast<const char*>(id), 4), _position, size);
            // Skip the data; a chunk that runs past the end leaves the
            // position there and the next read fails.
            const uint64_t dataStart = _position + header;
            // Comparing with the bytes left in the file avoids computing dataStart + size when
            // that sum could overflow.
            uint64_t target = size > _fileLength - std::min(dataStart, _fileLength) ? _fileLength : dataStart + size;
            if (fseeko(_file, static_cast<off_t>(target), SEEK_SET) != 0) return false;
            _position = target;
        }
        const uint64_t consumed = size + header;
        // The first test catches sizes for which `consumed` may have wrapped or would not fit a
        // signed value. A chunk claiming more than its parent has left simply ends this level.
        if (size >= static_cast<uint64_t>(INT64_MAX) - header || consumed >= static_cast<uint64_t>(remaining))
            remaining = 0;
        else
            remaining -= static_cast<int64_t>(consumed);
    }
    return true;
}

// A node's offset is that of its header. With an 8-byte header, offset 12 and size 16 give 16
// bytes from 20, or 24 bytes from 12 when the header is wanted.
const unsigned char* IFFTree::GetChunkPtr(const IFFTreeNode* node, bool withHeader) {
    if (!node) return nullptr;
    const uint64_t header = static_cast<uint64_t>(_idSize + _sizeFieldSize);
    if (node->size > UINT64_MAX - header) return nullptr;
    if (withHeader) return GetChunkPtrOffset(node->offset, node->size + header);
    return GetChunkPtrOffset(node->offset + header, node->size);
}

const unsigned char* IFFTree::GetChunkPtrOffset(uint64_t offset, uint64_t size) {
    // Only bytes that lie inside the file are handed out.
    if (offset > _fileLength || size > _fileLength - offset) return nullptr;
    if (_wholeFile) return _wholeFile + offset;
    if (!_file) return nullptr;
    // Asking again for the same range returns the same buffer. Nothing counts the users, so one
    // ReleaseChunkPtr ends the pointer for all of them.
    const auto key = std::make_pair(offset, size);
    auto cached = _cache.find(key);
    if (cached != _cache.end()) return cached->second;
    if (size > UINT32_MAX) return nullptr;
    // An empty chunk still gets one byte, so a null result means failure rather than no data.
    unsigned char* buffer = static_cast<unsigned char*>(THEALLOC(size ? size : 1, nullptr));
    if (!buffer) return nullptr;
    if (fseeko(_file, static_cast<off_t>(offset), SEEK_SET) != 0 || fread(buffer, 1, size, _file) != size) {
        THEFREE(buffer, nullptr);
        return nullptr;
    }
    _cache[key] = buffer;
    _cacheReverse[buffer] = key;
    return buffer;
}

// Takes only pointers found in the cache; pointers into a whole-file image are refused. Once the
// file is closed, cached buffers stay until destruction.
bool IFFTree::ReleaseChunkPtr(const void* p) {
    if (!_file) return false;
    auto found = _cacheReverse.find(p);
    if (found == _cacheReverse.end()) return false;
    auto cached = _cache.find(found->second);
    // The two maps mirror each other, so both entries must go. The reverse entry is erased last
    // because it supplied the key.
    THEFREE(cached->second, nullptr);
    _cache.erase(cached);
    _cacheReverse.erase(found);
    return true;
}

bool IFFTree::prepForAccess(IFF_LOAD_METHOD method, unsigned long& size) {
    switch (method) {
    case IFF_LOAD_WHOLE_FILE: {
        if (!_file || _fileLength > UINT32_MAX) {
            closeFile();
            return false;
        }
        // Rounds up to a multiple of 16 with at least 32 spare bytes, zeroed below: a 100-byte
        // file gets 144.
        size = static_cast<unsigned long>((_fileLength + 32 + 15) / 16 * 16);
        unsigned char* buffer = static_cast<unsigned char*>(THEALLOC(size, nullptr));
        if (!buffer) {
            closeFile();
            return false;
        }
        bool ok = fseeko(_file, 0, SEEK_SET) == 0 && fread(buffer, 1, _fileLength, _file) == _fileLength;
        closeFile();
        if (!ok) {
            THEFREE(buffer, nullptr);
            return false;
        }
        std::memset(buffer + _fileLength, 0, size - _fileLength);
        if (_wholeFile) THEFREE(_wholeFile, nullptr);
        _wholeFile = buffer;
        break;
    }
    case IFF_LOAD_MEMORY_MAPPED: {
        // The mapping opens the file anew by path, so the stream is no longer needed.
        closeFile();
        if (!_root) return false;
        uint64_t length = 0;
        void* mapped = AllocMemFile(_root->name, length);
        if (!mapped) return false;
        size = static_cast<unsigned long>(length);
        _wholeFile = static_cast<unsigned char*>(mapped);
        // GetChunkPtrOffset checks ranges against this length, so it has to match the mapping.
        _fileLength = length;
        break;
    }
    // The file stays open here because each chunk is read when first requested.
    case IFF_LOAD_CHUNK_BY_CHUNK:
        size = 4;
        break;
    default:
        break;
    }
    _loadMethod = method;
    return true;
}

}  // namespace vantor
