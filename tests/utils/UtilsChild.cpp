// One common-library operation per run, its result on standard output:
//   copy SRC DST 0|1        PCopyFile result code
//   mkdir PATH              PCreateDir result code
//   writable DIR            directoryWriteAccess as 0 or 1
//   size PATH               fileSize
//   list ROOT PATTERN 0|1   FileLister entries, one a line
//   folders ROOT            DirectoryLister entries, one a line
//   replace PATH TEXT       platform::ReplacingFile: "committed" and the
//                           folder's sync error (0 or an errno name), or
//                           "refused" and the errno name
#include "VTC/PlatformTools.h"
#include "platform/FileIO.h"
#include "platform/ReplacingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    std::string op = argv[1];
    if (op == "copy" && argc == 5) {
        std::printf("%d\n", PCopyFile(argv[2], argv[3], std::strcmp(argv[4], "1") == 0));
    } else if (op == "mkdir") {
        std::printf("%d\n", PCreateDir(argv[2]));
    } else if (op == "writable") {
        std::printf("%d\n", directoryWriteAccess(argv[2]) ? 1 : 0);
    } else if (op == "size") {
        std::printf("%llu\n", static_cast<unsigned long long>(fileSize(argv[2])));
    } else if (op == "list" && argc == 5) {
        std::set<std::string> items;
        vantor::FileLister(argv[2], argv[3], items, std::strcmp(argv[4], "1") == 0);
        for (const auto& item : items) std::printf("%s\n", item.c_str());
    } else if (op == "folders") {
        std::set<std::string> folders;
        vantor::DirectoryLister(argv[2], folders);
        for (const auto& folder : folders) std::printf("%s\n", folder.c_str());
    } else if (op == "replace" && argc == 4) {
        platform::ReplacingFile file;
        const std::string text = argv[3];
        if (file.create(argv[2]) && platform::writeAll(file.fd(), text.data(), text.size()) && file.commit())
            std::printf("committed %s\n", file.folderSyncError() ? strerrorname_np(file.folderSyncError()) : "0");
        else
            std::printf("refused %s\n", strerrorname_np(errno));
    } else {
        return 64;
    }
    return 0;
}
