// The chunk tree over small files written by the tests themselves; the
// readers of real tools judge sox's files in test_chunk_trees.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "VTC/IFFTree.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds small IFF files byte by byte, parses them with IFFTree and checks the nodes, the chunk
// bytes and the messages on standard output. The helpers nest: chunk frames a payload, cat joins
// chunks, and form wraps them as a FORM that is itself a chunk. The fixture's write puts the bytes
// on disk and returns the path a tree is opened with. In these tests process runs before getRoot,
// and prepForAccess, where used, comes between process and the first GetChunkPtr.
void be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

void tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

// The size field holds the unpadded length, while the data is padded with a zero to an even
// length. A 33-byte payload is written with size 33 but takes 8 + 34 = 42 bytes, so the next chunk
// starts at an even offset.
Bytes chunk(const char* id, const Bytes& payload) {
    Bytes b;
    tag(b, id);
    be32(b, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() & 1) b.push_back(0);
    return b;
}

// The four type bytes are part of the payload, so the FORM's size counts them: an empty form has
// size 4. Exactly four bytes are read from `type`, whatever they are.
Bytes form(const char* type, const Bytes& inner) {
    Bytes payload;
    payload.insert(payload.end(), type, type + 4);
    payload.insert(payload.end(), inner.begin(), inner.end());
    return chunk("FORM", payload);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ChunkTreeTest : public ::testing::Test {
protected:
    // The counter gives each file in a test its own name (f0, f1, ...), so a later case never
    // overwrites the file of an earlier one.
    std::string write(const Bytes& bytes) {
        std::string path = dir.path() + "/f" + std::to_string(counter++);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    testenv::ScopedHome dir;
    int counter = 0;
};

// Twenty different values, 1 to 20, so that a read starting at the wrong offset cannot compare
// equal.
Bytes vhdr20() {
    Bytes v;
    for (int i = 0; i < 20; ++i) v.push_back(static_cast<unsigned char>(i + 1));
    return v;
}

TEST_F(ChunkTreeTest, EightSvxTreeAndChunkBytes) {
    Bytes body(33, 7);
    std::string path = write(form("8SVX", cat({chunk("VHDR", vhdr20()), chunk("BODY", body)})));
    vantor::IFFTree tree(path, nullptr);
    ASSERT_TRUE(tree.process());
    // The root is not a chunk of the file: it is a holder whose only child here is the outer FORM.
    ASSERT_EQ(tree.getRoot()->children.size(), 1u);
    vantor::IFFTreeNode* f = tree.getRoot()->children.front();
    EXPECT_EQ(f->name, "FORM(8SVX)");
    EXPECT_EQ(f->offset, 0u);
    vantor::IFFTreeNode* v = f->findFirstChild("VHDR");
    vantor::IFFTreeNode* b = f->findFirstChild("BODY");
    ASSERT_TRUE(v && b);
    // Offsets point at a chunk's header, counted from the start of the file. The FORM header takes
    // 8 bytes and its type 4, so VHDR is at 12; it takes 8 + 20 bytes, so BODY is at 40. The size
    // leaves out the header.
    EXPECT_EQ(v->offset, 12u);
    EXPECT_EQ(v->size, 20u);
    EXPECT_EQ(b->offset, 40u);
    EXPECT_EQ(b->size, 34u);  // padded to even
    // With false the pointer is to the payload, with true to the 8-byte header in front of it,
    // which is why the second read begins with the chunk's name.
    const unsigned char* bytes = tree.GetChunkPtr(v, false);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(Bytes(bytes, bytes + 20), vhdr20());
    const unsigned char* whole = tree.GetChunkPtr(v, true);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole), 4), "VHDR");
}

TEST_F(ChunkTreeTest, SameChunkTwiceIsOneBufferReleasedOnce) {
    std::string path = write(form("8SVX", cat({chunk("VHDR", vhdr20()), chunk("BODY", Bytes(8, 0))})));
    vantor::IFFTree tree(path, nullptr);
    ASSERT_TRUE(tree.process());
    vantor::IFFTreeNode* v = tree.getRoot()->children.front()->findFirstChild("VHDR");
    const unsigned char* a = tree.GetChunkPtr(v, false);
    const unsigned char* b = tree.GetChunkPtr(v, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // A larger request at the same offset never gets the smaller buffer.
    const unsigned char* larger = tree.GetChunkPtrOffset(v->offset + 8, v->size + 4);
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, a);
    // Two requests gave one pointer, yet a single release drops it: there is no count of requests,
    // and the second release finds nothing and returns false. A caller that shares a chunk must
    // not release it while another still reads it.
    EXPECT_TRUE(tree.ReleaseChunkPtr(a));
    EXPECT_FALSE(tree.ReleaseChunkPtr(a));
    // `larger` stays cached and is freed with the tree (LeakSanitizer).
}

TEST_F(ChunkTreeTest, ParseOutcomes) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool parses;
        std::string firstChild;
        std::string message;
    };
    // Each pass wraps the previous form in another, giving kMaxDepth + 2 containers around one
    // BODY, which is past the limit the tree accepts.
    Bytes deep = chunk("BODY", Bytes(2, 1));
    for (int i = 0; i < vantor::IFFTree::kMaxDepth + 2; ++i) deep = form("8SVX", deep);
    Bytes abcd = {'a', 'b', 'c', 'd', 0, 0, 0, 0};
    // Empty chunks (8 bytes each): a tree holds kMaxChunks in all, the
    // container included.
    auto emptyChunks = [](size_t count) {
        Bytes inner;
        for (size_t i = 0; i < count; ++i) {
            Bytes one = chunk("ANNO", Bytes());
            inner.insert(inner.end(), one.begin(), one.end());
        }
        return form("8SVX", inner);
    };
    // The message is compared with all that process prints, so an accepted file must print
    // nothing. The zero form type is made from a four-character string because form copies four
    // bytes, which "" does not have. In the cut size field, BODY is followed by one of its four
    // size bytes. For the limits, kMaxChunks - 1 empty chunks plus their FORM make exactly
    // kMaxChunks; one more is refused. The expected text spells out 100000, so it has to change
    // together with kMaxChunks.
    const Case cases[] = {
        {"form type of four zero bytes", form(std::string(4, '\0').c_str(), Bytes()), true, "FORM(NULL)", ""},
        {"unknown magic", abcd, false, "", "Not an IFF-like file\n"},
        {"three bytes", Bytes{'F', 'O', 'R'}, false, "", ""},
        {"container truncated in its form type", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 8, '8', 'S'}, false, "",
         "Tree Error4\n"},
        {"size field cut short", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 12, '8', 'S', 'V', 'X', 'B', 'O', 'D', 'Y', 0},
         false, "", "Tree Error2\n"},
        {"containers nested too deeply", deep, false, "", "Chunks nested too deeply\n"},
        {"as many chunks as a tree holds", emptyChunks(vantor::IFFTree::kMaxChunks - 1), true, "FORM(8SVX)", ""},
        {"one chunk more", emptyChunks(vantor::IFFTree::kMaxChunks), false, "", "Too many chunks (more than 100000)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write(c.bytes);
        vantor::IFFTree tree(path, nullptr);
        testing::internal::CaptureStdout();
        bool parsed = tree.process();
        // Capturing ends before the checks, since a failing check reports on standard output too
        // and would otherwise be swallowed.
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parsed, c.parses);
        EXPECT_EQ(out, c.message);
        if (c.parses) {
            ASSERT_FALSE(tree.getRoot()->children.empty());
            EXPECT_EQ(tree.getRoot()->children.front()->name, c.firstChild);
        } else {
            // A refused file leaves no partial tree behind: the root is null, so callers must test
            // the result of process before they use it.
            EXPECT_EQ(tree.getRoot(), nullptr);
        }
    }
}

TEST_F(ChunkTreeTest, ChunkClaimingMoreThanTheFileIsNotRead) {
    // The BODY's size field claims 1 GiB; the file holds 4 bytes of it.
    Bytes bytes = {'F', 'O', 'R', 'M', 0, 0, 0, 4 + 8 + 4, '8', 'S', 'V', 'X', 'B', 'O', 'D', 'Y', 0x40, 0, 0, 0,
                   1, 2, 3, 4};
    std::string path = write(bytes);
    vantor::IFFTree tree(path, nullptr);
    ASSERT_TRUE(tree.process());
    vantor::IFFTreeNode* body = tree.getRoot()->children.front()->findFirstChild("BODY");
    ASSERT_NE(body, nullptr);
    // Parsing succeeds and the node keeps the claimed size as it stands. The mismatch shows only
    // when the bytes are asked for, so a node's size alone does not prove that its data exists.
    EXPECT_EQ(body->size, 0x40000000u);
    EXPECT_EQ(tree.GetChunkPtr(body, false), nullptr);
}

TEST_F(ChunkTreeTest, LoadMethodsHandOutTheSameBytes) {
    Bytes body = {9, 8, 7, 6, 5, 4};
    const Bytes file = form("8SVX", cat({chunk("VHDR", vhdr20()), chunk("BODY", body)}));
    std::string path = write(file);
    struct Case {
        vantor::IFF_LOAD_METHOD method;
        unsigned long size;
    };
    // The size handed back depends on the method. This file has 8 + 4 + 28 + 14 = 54 bytes: loaded
    // whole, 32 is added and the sum of 86 rounded up to a multiple of 16, giving 96; mapped, it
    // is 54; chunk by chunk it is 4, whatever the file's length.
    const Case cases[] = {
        {vantor::IFF_LOAD_WHOLE_FILE, (file.size() + 32 + 15) / 16 * 16},
        {vantor::IFF_LOAD_MEMORY_MAPPED, file.size()},
        {vantor::IFF_LOAD_CHUNK_BY_CHUNK, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        vantor::IFFTree tree(path, nullptr);
        ASSERT_TRUE(tree.process());
        unsigned long size = 0;
        ASSERT_TRUE(tree.prepForAccess(c.method, size));
        EXPECT_EQ(size, c.size);
        vantor::IFFTreeNode* b = tree.getRoot()->children.front()->findFirstChild("BODY");
        const unsigned char* bytes = tree.GetChunkPtr(b, false);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(Bytes(bytes, bytes + 6), body);
    }
}

TEST_F(ChunkTreeTest, GivenHandleIsReadAndNeverClosed) {
    std::string path = write(form("8SVX", chunk("BODY", Bytes(4, 1))));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    {
        // With a handle given, the name is not opened: no file "dummy" is written here, and
        // process still succeeds.
        vantor::IFFTree tree("dummy", f);
        ASSERT_TRUE(tree.process());
        tree.closeFile();
        EXPECT_EQ(tree.getFileHandle(), nullptr);
    }
    // Checked after the block, so neither closeFile nor the tree's destructor may close the
    // handle; closeFile only makes the tree forget it. The caller has to close it.
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);  // still open
    std::fclose(f);
}

TEST_F(ChunkTreeTest, MemFileMapsAndUnmaps) {
    std::string path = write(Bytes{1, 2, 3});
    // Starts at a wrong value to show that the call sets it, to 3 on success and to 0 when the
    // file is missing.
    uint64_t length = 99;
    void* p = vantor::AllocMemFile(path, length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(static_cast<unsigned char*>(p)[2], 3);
    vantor::FreeMemFile(p);
    vantor::FreeMemFile(p);  // unknown now: nothing happens
    EXPECT_EQ(vantor::AllocMemFile(dir.path() + "/missing", length), nullptr);
    EXPECT_EQ(length, 0u);
}

}  // namespace
