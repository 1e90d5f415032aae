// Breadth-first folder walks for DirectoryLister and FileLister.
#include "VTC/FileLister.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

// The root as the file system reports it: absolute, links resolved.
bool resolveRoot(const std::string& root, std::string& resolved) {
    if (root.empty()) return false;
    char* real = realpath(root.c_str(), nullptr);
    if (!real) return false;
    resolved = real;
    std::free(real);
    return true;
}

std::string childPath(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// A folder entry is a folder only when it is one itself; a symbolic link to
// a folder is not.
bool isFolder(const std::string& path, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The log line form: level, thread, microseconds since start-up, text. It
// goes through std::cout in one piece, so a logger capturing standard output
// files it like any other line.
void logError(const std::string& text) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long micros =
        static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    std::string line = "E:" + std::to_string(static_cast<unsigned long>(pthread_self())) + ":" +
                       std::to_string(micros) + ":" + text + "\n";
    std::cout << line << std::flush;
}

// Reads one folder's entries, calling visit(path, name, isFolder) for each
// but "." and "..". False when the folder cannot be opened (errno kept).
template <typename Visit>
bool readFolder(const std::string& folder, Visit visit) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        std::string path = childPath(folder, name);
        visit(path, name, isFolder(path, entry));
    }
    closedir(dir);
    return true;
}

}  // namespace

namespace vantor {

void DirectoryLister(const std::string& root, std::set<std::string>& folders) {
    std::string start;
    if (!resolveRoot(root, start)) return;
    std::vector<std::string> level{start};
    while (!level.empty()) {
        std::vector<std::string> next;
        for (const std::string& folder : level) {
            readFolder(folder, [&](const std::string& path, const char*, bool folderEntry) {
                if (!folderEntry) return;
                folders.insert(path);
                next.push_back(path);
            });
        }
        level.swap(next);
    }
}

void FileLister(const std::string& root, const std::string& pattern, std::set<std::string>& items,
                bool foldersAreItems) {
    std::string required;
    if (pattern != "*.*") {
        size_t star = pattern.find('*');
        required = star == std::string::npos ? pattern : pattern.substr(star + 1);
    }
    auto matches = [&](const char* name) { return std::string_view(name).find(required) != std::string_view::npos; };

    std::string start;
    if (!resolveRoot(root, start)) return;
    std::vector<std::string> level{start};
    bool atRoot = true;
    while (!level.empty()) {
        std::vector<std::string> next;
        for (const std::string& folder : level) {
            bool opened = readFolder(folder, [&](const std::string& path, const char* name, bool folderEntry) {
                if (!folderEntry) {
                    if (matches(name)) items.insert(path);
                } else if (foldersAreItems && matches(name)) {
                    items.insert(path);
                } else {
                    next.push_back(path);
                }
            });
            if (!opened && atRoot) {
                int error = errno;
                logError("FSOpenIterator error : " + std::to_string(error));
                return;
            }
        }
        atRoot = false;
        level.swap(next);
    }
}

}  // namespace vantor
