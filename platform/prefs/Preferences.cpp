#include "platform/Preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Folders.h"

namespace platform {
namespace prefs {
namespace {

// Larger files are not taken for preference files (libplist reads at most
// 4 GiB, and nothing of ours comes near this).
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A string copied out of libplist, freed by its owner.
struct CString {
    char* p = nullptr;
    ~CString() { std::free(p); }
    CString() = default;
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
};

// flock(2) made as a system call: the thread sanitizer's runtime replaces the
// C library's flock with a call that takes no lock, which would let two
// writers in.
int lockExclusive(int fd) {
    return static_cast<int>(::syscall(SYS_flock, fd, LOCK_EX));
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates every missing folder of an absolute path with mode 0700 and answers
// whether the path is a folder afterwards.
bool makeFolders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every key and string of the tree can be written as XML and read back.
bool treeIsStorable(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        CString s;
        plist_get_string_val(node, &s.p);
        return s.p && isStorableText(s.p);
    }
    case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return true;
        bool ok = true;
        for (;;) {
            CString key;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key.p, &value);
            if (!value) break;
            if (!key.p || !isStorableText(key.p) || !treeIsStorable(value)) {
                ok = false;
                break;
            }
        }
        std::free(it);
        return ok;
    }
    case PLIST_ARRAY: {
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            if (!treeIsStorable(plist_array_get_item(node, i))) return false;
        return true;
    }
    default:
        return true;
    }
}

// The XML text of a tree. libplist writes a carriage return in a key or a
// string as the raw byte, which every other XML reader takes for a line feed
// (XML folds line ends); as a character reference it reads back unchanged
// everywhere. The writer puts no carriage return anywhere else.
std::string xmlOf(plist_t root) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) return std::string();
    std::string text;
    text.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        if (xml[i] == '\r')
            text += "&#13;";
        else
            text += xml[i];
    }
    plist_to_xml_free(xml);
    return text;
}

// Writes the tree as an XML property list over `path`: a temporary file in
// the same folder, fsync, rename, then fsync of the folder.
bool saveTree(plist_t root, const std::string& folder, const std::string& path, const std::string& domain) {
    const std::string xml = xmlOf(root);
    if (xml.empty()) return false;
    std::string tmpl = folder + "/." + domain + ".plist.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    bool ok = writeAll(fd.get(), xml.data(), xml.size()) && ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

PlistPtr copyTopValue(const std::string& path, const std::string& key) {
    if (key.find('\0') != std::string::npos) return nullptr;
    PlistPtr root = readFile(path);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
    plist_t value = plist_dict_get_item(root.get(), key.c_str());
    return value ? PlistPtr(plist_copy(value)) : nullptr;
}

}  // namespace

bool isValidDomain(const std::string& domain) {
    return !domain.empty() && domain[0] != '.' && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos && isStorableText(domain);
}

bool isStorableText(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) return false;
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
        i += len;
    }
    return true;
}

std::string userFile(const std::string& domain) {
    return userPreferencesFolder() + "/" + domain + ".plist";
}

std::string systemFile(const std::string& domain) {
    return systemPreferencesFolder() + "/" + domain + ".plist";
}

PlistPtr readFile(const std::string& path, FileState* state) {
    FileState dummy;
    FileState& st = state ? *state : dummy;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        st = (errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unreadable;
        return nullptr;
    }
    st = FileState::Unreadable;
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) return nullptr;
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > static_cast<size_t>(kMaxFileSize)) return nullptr;
    }
    if (data.empty()) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return nullptr;
    st = FileState::Read;
    return PlistPtr(root);
}

PlistPtr copyUserValue(const std::string& domain, const std::string& key) {
    if (!isValidDomain(domain)) return nullptr;
    return copyTopValue(userFile(domain), key);
}

PlistPtr copyMergedValue(const std::string& domain, const std::string& key) {
    if (!isValidDomain(domain)) return nullptr;
    PlistPtr value = copyTopValue(userFile(domain), key);
    if (!value) value = copyTopValue(systemFile(domain), key);
    return value;
}

bool userKeys(const std::string& domain, std::vector<std::string>& keys) {
    if (!isValidDomain(domain)) return false;
    PlistPtr root = readFile(userFile(domain));
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return false;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root.get(), &it);
    if (!it) return true;
    for (;;) {
        CString key;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), it, &key.p, &value);
        if (!value) break;
        if (key.p) keys.emplace_back(key.p);
    }
    std::free(it);
    return true;
}

bool editUserDomain(const std::string& domain, const std::function<bool(plist_t root)>& edit) {
    if (!isValidDomain(domain)) return false;
    const std::string folder = userPreferencesFolder();
    if (!makeFolders(folder)) return false;

    // The lock file stays in place: removing it would let two writers lock
    // two different files.
    const std::string lockPath = folder + "/." + domain + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return false;
    while (lockExclusive(lock.get()) != 0)
        if (errno != EINTR) return false;

    const std::string path = folder + "/" + domain + ".plist";
    FileState state;
    PlistPtr root = readFile(path, &state);
    if (state == FileState::Missing) {
        root.reset(plist_new_dict());
    } else if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        // Never replace a file we cannot understand: it may hold settings.
        return false;
    }
    if (!edit(static_cast<plist_t>(root.get()))) return true;
    if (!treeIsStorable(static_cast<plist_t>(root.get()))) return false;
    return saveTree(static_cast<plist_t>(root.get()), folder, path, domain);
}

}  // namespace prefs
}  // namespace platform
