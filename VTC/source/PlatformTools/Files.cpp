// Paths and file operations: path forms and parts, existence, sizes and
// dates, copying, deleting, creating folders and the write-access probe.
#include "VTC/FileLister.h"
#include "VTC/FileTools.h"
#include "platform/FileIO.h"
#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

namespace {

constexpr int kOK = 0;
constexpr int kDenied = 1;
constexpr int kFailed = 2;

// Longest path text the platform's path buffer takes, without terminator.
constexpr size_t kMaxPathText = 2047;

uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Permission failures and an existing target are 1, everything else 2.
int copyResultFor(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
            return kDenied;
        default:
            return kFailed;
    }
}

// A file that must not exist yet, never through a link, readable only by us
// until the copy is complete. -1 with errno on failure.
int createExclusive(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// An unused name for a copy in progress inside `folder`.
std::string scratchName(const std::string& folder, unsigned attempt) {
    std::string base = folder == "/" ? "" : folder;
    return base + "/.vngcopy-" + std::to_string(getpid()) + "-" + std::to_string(monotonicNanoseconds()) + "-" +
           std::to_string(attempt);
}

// Copies the bytes, mode and times of the regular file `source` into the
// already created file `fd`. False with errno on failure.
bool copyFileInto(const std::string& source, const struct stat& info, int fd) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!platform::writeAll(fd, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    int error = errno;
    close(in);
    if (!ok) {
        errno = error;
        return false;
    }
    timespec times[2] = {info.st_atim, info.st_mtim};
    if (fchmod(fd, info.st_mode & 07777) != 0 || futimens(fd, times) != 0) return false;
    return true;
}

// Copies a regular file to the new path `target` (which must not exist).
bool copyFileTo(const std::string& source, const struct stat& info, const std::string& target) {
    int fd = createExclusive(target);
    if (fd < 0) return false;
    bool ok = copyFileInto(source, info, fd);
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(target.c_str());
        errno = error;
    }
    return ok;
}

// Copies the folder `source` with everything in it to the new path `target`
// (which must not exist). Links are copied as links; sockets, pipes and
// devices carry no data and are left out.
bool copyFolderTo(const std::string& source, const struct stat& info, const std::string& target) {
    if (mkdir(target.c_str(), 0700) != 0) return false;
    std::error_code ec;
    std::filesystem::directory_iterator it(source, ec), end;
    if (ec) {
        errno = ec.value();
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string from = it->path().string();
        std::string to = target + "/" + it->path().filename().string();
        struct stat child;
        if (lstat(from.c_str(), &child) != 0) return false;
        if (S_ISDIR(child.st_mode)) {
            if (!copyFolderTo(from, child, to)) return false;
        } else if (S_ISREG(child.st_mode)) {
            if (!copyFileTo(from, child, to)) return false;
        } else if (S_ISLNK(child.st_mode)) {
            std::vector<char> link(static_cast<size_t>(child.st_size > 0 ? child.st_size : PATH_MAX) + 1);
            ssize_t n = readlink(from.c_str(), link.data(), link.size() - 1);
            if (n < 0) return false;
            link[static_cast<size_t>(n)] = '\0';
            if (symlink(link.data(), to.c_str()) != 0) return false;
        }
    }
    if (ec) {
        errno = ec.value();
        return false;
    }
    timespec times[2] = {info.st_atim, info.st_mtim};
    if (chmod(target.c_str(), info.st_mode & 07777) != 0) return false;
    utimensat(AT_FDCWD, target.c_str(), times, 0);
    return true;
}

void removeScratch(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Whether `inner` is `outer` or lies inside it (both resolved).
bool isWithin(const std::string& inner, const std::string& outer) {
    char* a = realpath(inner.c_str(), nullptr);
    char* b = realpath(outer.c_str(), nullptr);
    bool within = false;
    if (a && b) {
        std::string in = a, out = b;
        if (out.size() > 1) out += '/';
        within = in == b || in.compare(0, out.size(), out) == 0;
    }
    std::free(a);
    std::free(b);
    return within;
}

}  // namespace

bool pathIsRelative(const std::string& path) { return path.empty() || path[0] != '/'; }

std::string VNGSConv(const std::string& text) { return text; }

void PToPosix(const std::string& path, std::string& out) {
    std::string text = path.substr(0, kMaxPathText);
    for (char& c : text)
        if (c == '\\') c = '/';
    out = text;
}

void PToPosix(const char* path, std::string& out) {
    std::string text;
    if (path) text.assign(path, strnlen(path, kMaxPathText));
    PToPosix(text, out);
}

void cleanPathName(std::string& name) {
    size_t nul = name.find('\0');
    if (nul != std::string::npos) name.erase(nul);
    for (char& c : name) {
        switch (c) {
            case '\\':
            case '/':
            case '*':
            case '?':
            case '>':
            case '<':
            case '|':
            case ':':
            case ' ':
                c = '_';
                break;
            default:
                break;
        }
    }
}

std::string localToFileSystem(const std::string& text) { return text; }

std::string getPathFromFile(const std::string& path) {
    if (path.empty()) return "";
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string getFileFromPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getFileExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot + 1);
}

std::string stripFileExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

bool fileExists(const std::string& path, bool /*isFile*/) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool directoryExists(const std::string& path) { return fileExists(path, false); }

uint64_t fileSize(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Only what can be opened for reading counts.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    uint64_t size = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
    close(fd);
    return size;
}

int64_t directorySize(const std::string& folder) {
    std::set<std::string> files;
    vantor::FileLister(folder, "*.*", files, false);
    int64_t total = 0;
    for (const std::string& file : files) total += static_cast<int64_t>(fileSize(file));
    return total;
}

int64_t fileDate(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtime);
}

std::string getFileTimeDetails(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return "";
    char buffer[64];
    time_t when = st.st_mtime;
    if (!ctime_r(&when, buffer)) return "";
    std::string text = buffer;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "mtime : " + text;
}

int PCopyFile(const std::string& source, const std::string& destination, bool overwrite) {
    size_t slash = destination.rfind('/');
    std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : destination.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return kFailed;

    struct stat from;
    if (source.empty() || stat(source.c_str(), &from) != 0) return copyResultFor(errno);
    struct stat into;
    if (stat(folder.c_str(), &into) != 0) return copyResultFor(errno);
    if (!S_ISDIR(into.st_mode)) return kFailed;
    if (!S_ISREG(from.st_mode) && !S_ISDIR(from.st_mode)) return kFailed;
    // A folder copied into itself would never end.
    if (S_ISDIR(from.st_mode) && isWithin(folder, source)) return kFailed;

    struct stat existing;
    bool exists = lstat(destination.c_str(), &existing) == 0;
    if (exists) {
        if (!overwrite) return kDenied;
        // Replacing the source (or a folder holding it) by its own copy
        // would destroy it.
        struct stat resolved;
        if (stat(destination.c_str(), &resolved) == 0 && resolved.st_dev == from.st_dev &&
            resolved.st_ino == from.st_ino)
            return kFailed;
        if (S_ISDIR(existing.st_mode) && isWithin(source, destination)) return kFailed;
    }

    // A file takes the place of a file (or of a link, never followed) only:
    // a folder standing at the target is somebody's data, and stays whole.
    if (exists && !S_ISDIR(from.st_mode) && S_ISDIR(existing.st_mode)) return kDenied;

    // Any item in the way of a folder is first moved aside, and put back if
    // the new folder cannot take its place.
    std::string aside;
    const auto moveAside = [&]() -> int {
        for (unsigned attempt = 0; attempt < 16; ++attempt) {
            std::string candidate = scratchName(folder, attempt) + ".old";
            struct stat taken;
            if (lstat(candidate.c_str(), &taken) == 0) continue;
            if (rename(destination.c_str(), candidate.c_str()) != 0) return copyResultFor(errno);
            aside = candidate;
            return kOK;
        }
        return kFailed;
    };

    // A file is copied into a new file beside the destination that takes
    // its place whole, synced with the folder, or not at all, so a failed
    // copy never leaves a partial target or costs the old one.
    if (!S_ISDIR(from.st_mode)) {
        platform::ReplacingFile copy;
        if (!copy.create(destination, 0600)) return copyResultFor(errno == EEXIST ? EIO : errno);
        // Readable only by us until the copy is complete.
        if (fchmod(copy.fd(), 0600) != 0 || !copyFileInto(source, from, copy.fd())) return copyResultFor(errno);
        // A folder that appeared at the target meanwhile makes the rename
        // fail (EISDIR): it is never replaced.
        if (!copy.commit()) return copyResultFor(errno == EISDIR || errno == ENOTEMPTY ? EEXIST : errno);
        return kOK;
    }

    // A folder is copied under a scratch name, then put in place.
    std::string scratch;
    bool copied = false;
    int error = 0;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        scratch = scratchName(folder, attempt);
        copied = copyFolderTo(source, from, scratch);
        error = errno;
        if (copied || error != EEXIST) break;
    }
    if (!copied) {
        if (error != EEXIST) removeScratch(scratch);
        return copyResultFor(error == EEXIST ? EIO : error);
    }
    if (exists) {
        const int moved = moveAside();
        if (moved != kOK) {
            removeScratch(scratch);
            return moved;
        }
    }
    if (rename(scratch.c_str(), destination.c_str()) != 0) {
        error = errno;
        removeScratch(scratch);
        if (!aside.empty()) rename(aside.c_str(), destination.c_str());
        return copyResultFor(error);
    }
    if (!aside.empty()) removeScratch(aside);
    return kOK;
}

int PDeleteFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : -1; }

int PCreateDir(const std::string& path) {
    std::string parent = getPathFromFile(path);
    if (!parent.empty() && parent != path && !fileExists(parent, false)) {
        int result = PCreateDir(parent);
        if (result != kOK) return result;
    }
    std::string name = getFileFromPath(path);
    if (name.empty()) return kFailed;
    if (mkdir(path.c_str(), 0777) == 0) return kOK;
    struct stat st;
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kOK;
    return kFailed;
}

bool directoryWriteAccess(const std::string& folder) {
    if (folder.empty()) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string probe = folder + "/ vng" + std::to_string(monotonicNanoseconds()) + ".tmp";
        int fd = createExclusive(probe);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}
