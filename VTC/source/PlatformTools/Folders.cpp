/*
 * Finds and creates the folders a program keeps its files in, reserves temporary files, and opens
 * URLs or files through xdg-open. The platform layer supplies the base folders; the code here
 * checks their length and type, and folder lookups report failure as an empty string. The
 * temporary folder is remembered behind a lock, and temporary file names are built on it. Both
 * launch functions end in one detached process start: URLs are checked first, file paths are made
 * absolute and percent-encoded.
 */
#include "VTC/PlatformFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/Folders.h"

extern char** environ;

namespace {

// Paths handed out here fit the platform's 2048-byte path buffer.
constexpr size_t kMaxPath = 2047;

bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string existingFolder(const std::string& path) {
    return (path.size() <= kMaxPath && isFolder(path)) ? path : std::string();
}

// Finds `path` as a folder or creates it (one level); false when neither works
// or something other than a folder sits there.
bool findOrCreateFolder(const std::string& path, mode_t mode) {
    if (path.size() > kMaxPath) return false;
    // Creating first and looking only on EEXIST leaves no gap between check and creation, so two
    // processes starting together can both succeed.
    if (mkdir(path.c_str(), mode) == 0) return true;
    return errno == EEXIST && isFolder(path);
}

// Creates `path` and its missing parents.
bool findOrCreateFolders(const std::string& path, mode_t mode) {
    if (isFolder(path)) return true;
    size_t slash = path.rfind('/');
    // Parents come first: for "/a/b/c" the calls descend to the deepest folder that exists and
    // create the rest on the way back. The slash > 0 test ends the descent at the root.
    if (slash != std::string::npos && slash > 0 && !findOrCreateFolders(path.substr(0, slash), mode))
        return false;
    return findOrCreateFolder(path, mode);
}

// A vendor or product name usable as one folder name.
bool plainAsciiName(const std::string& name) {
    // Refusing "." and "..", and a slash below, keeps the name exactly one level under its parent
    // folder.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == 0 || c >= 0x80 || c == '/') return false;
    return true;
}

uint64_t monotonicNanoseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::mutex g_tempDirLock;
std::string g_tempDir;

// The first executable `name` along $PATH, or "".
std::string findInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // A shell reads an empty entry, as in "/bin::/usr/bin", as the current directory; here it
        // is skipped.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            struct stat st;
            // The regular-file test is needed because access with X_OK also succeeds on a
            // searchable folder.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// Starts xdg-open on one argument without waiting for it. The opener runs
// as a grandchild that init adopts, so nothing needs reaping later (a
// plug-in bundle may be unloaded long before the browser quits). Between
// fork and exec only async-signal-safe calls are made.
void launchOpener(const std::string& argument) {
    std::string program = findInPath("xdg-open");
    if (program.empty()) return;
    // Both strings are copied into writable buffers before the fork: argv needs char pointers, and
    // allocating memory in the child is not async-signal-safe.
    std::vector<char> prog(program.begin(), program.end());
    prog.push_back('\0');
    std::vector<char> arg(argument.begin(), argument.end());
    arg.push_back('\0');
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            execve(prog.data(), argv, environ);
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0) {
        // The first child exits at once, so this wait is short; a signal may interrupt it, hence
        // the retry on EINTR.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool validUrl(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= url.size()) return false;
    auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    // Spaces, control bytes and non-ASCII must already be percent-encoded by the caller. As the
    // first byte is a letter, xdg-open cannot take the argument for an option.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

std::string fileUrl(const std::string& absolutePath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolutePath) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace

std::string getUserPath() { return existingFolder(platform::applicationSupportFolder()); }

std::string getUserDesktop() { return existingFolder(platform::desktopFolder()); }

std::string getTempDir() {
    std::lock_guard<std::mutex> lock(g_tempDirLock);
    if (g_tempDir.empty()) {
        std::string dir = platform::temporaryFolder();
        // Only a success is stored, so a failed attempt is repeated at the next call, while a
        // stored folder is returned without another look at the disk.
        if (dir.size() <= kMaxPath && findOrCreateFolders(dir, 0700)) g_tempDir = dir;
    }
    return g_tempDir;
}

std::string makeTempFileName(const std::string& suffix) {
    std::string folder = getTempDir();
    std::string name = folder + "/vng" + std::to_string(monotonicNanoseconds()) + suffix;
    // Without a temporary folder the bare name is all there is; nothing is
    // created at the file system's root.
    if (folder.empty()) return name;
    // The clock moves between attempts, so a taken name is not tried twice.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/vng" + std::to_string(monotonicNanoseconds()) + suffix;
        // O_EXCL makes checking and creating the name one step; the empty file stays behind and
        // holds the name for the caller.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    return name;
}

std::string getUserName() {
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // name lies in buf and must be copied before returning.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_name)
        return std::string();
    return result->pw_name;
}

std::string setUserPathVendorProduct(const std::string& vendor, const std::string& product) {
    if (!plainAsciiName(vendor) || !plainAsciiName(product)) return std::string();
    std::string support = platform::applicationSupportFolder();
    if (support.empty() || !findOrCreateFolders(support, 0700)) return std::string();
    std::string vendorFolder = support + "/" + vendor;
    if (!findOrCreateFolder(vendorFolder, 0777)) return std::string();
    std::string productFolder = vendorFolder + "/" + product;
    if (!findOrCreateFolder(productFolder, 0777)) return std::string();
    return productFolder;
}

std::string getSandboxResourcePath() { return std::string(); }

std::string PGetCurrentApplicationPath(void*) {
    std::string name = platform::processName();
    if (name.empty() || name.size() > kMaxPath) {
        std::cerr << "CopyProcessName failed or gave empty name, dummy case" << std::endl;
        return "dummy";
    }
    return name;
}

void startBrowser(const std::string& url) {
    if (validUrl(url)) launchOpener(url);
}

void startEditor(const std::string& path) {
    if (path.empty()) return;
    std::string absolute = path;
    if (absolute[0] != '/') {
        // A file URL needs an absolute path: "a.txt" in the working folder "/home/u" becomes
        // "/home/u/a.txt".
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) return;
        absolute = std::string(cwd.data()) + "/" + path;
    }
    launchOpener(fileUrl(absolute));
}
