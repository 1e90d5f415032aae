// Prints the chunk tree of a file, one node a line, indented by depth:
// "<name> <offset> <size>". Exit code 1 when the file does not parse.
#include <cstdio>
#include <string>

#include "VTC/IFFTree.h"

static void dump(const vantor::IFFTreeNode* node, int depth) {
    std::printf("%*s%s %llu %llu\n", 2 * depth, "", node->name.c_str(),
                static_cast<unsigned long long>(node->offset), static_cast<unsigned long long>(node->size));
    for (const vantor::IFFTreeNode* child : node->children) dump(child, depth + 1);
}

static void usage(FILE* to) {
    std::fprintf(to, "usage: ifftree <file>\n"
                     "The file's chunk tree, one \"<name> <offset> <size>\" line a chunk, indented by\n"
                     "depth. Exit code 1 when the file does not parse.\n");
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        usage(stdout);
        return 0;
    }
    if (argc != 2) {
        usage(stderr);
        return 2;
    }
    vantor::IFFTree tree(argv[1], nullptr);
    if (!tree.process()) return 1;
    for (const vantor::IFFTreeNode* child : tree.getRoot()->children) dump(child, 0);
    return 0;
}
