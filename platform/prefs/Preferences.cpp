#include "platform/Preferences.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PlistCheck.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/ReplacingFile.h"

namespace platform {
namespace prefs {
namespace {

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

// Owner of a libplist tree.
struct PlistFree {
    void operator()(void* node) const {
        if (node) plist_free(static_cast<plist_t>(node));
    }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A string copied out of libplist, freed by its owner.
struct CString {
    char* p = nullptr;
    ~CString() { std::free(p); }
    CString() = default;
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
};

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// flock(2) made as a system call: the thread sanitizer's runtime replaces the
// C library's flock with a call that takes no lock, which would let two
// writers in.
int lockExclusive(int fd) {
    return static_cast<int>(::syscall(SYS_flock, fd, LOCK_EX));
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

// libplist keeps every integer as 64 bits without a sign: a negative number
// is the two's complement, and only an integer read as too large for a
// signed 64-bit value is written back unsigned. Its XML form tells the two
// apart.
bool isLargeUnsigned(plist_t node, uint64_t raw) {
    if (raw <= static_cast<uint64_t>(INT64_MAX)) return false;
    plist_t holder = plist_new_array();
    plist_array_append_item(holder, plist_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(holder, &xml, &length);
    plist_free(holder);
    if (!xml) return false;
    const std::string text(xml, length);
    plist_to_xml_free(xml);
    const size_t open = text.find("<integer>");
    return open != std::string::npos && text.compare(open + 9, 1, "-") != 0;
}

// An integer above the signed range can only be made by the parser.
plist_t newLargeUnsigned(uint64_t value) {
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>" + std::to_string(value) +
                            "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &node);
    return node ? node : plist_new_uint(value);
}

// Trees reaching these two conversions are within kMaxDepth, checked before
// parsing and before saving, so the recursion stays shallow.
Value toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        Value dict = Value::dictionary();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return dict;
        for (;;) {
            CString key;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key.p, &value);
            if (!value) break;
            if (key.p) dict.add(key.p, toValue(value));  // a dictionary's keys differ
        }
        std::free(it);
        return dict;
    }
    case PLIST_ARRAY: {
        // An iterator: the reader's index by position costs time in the
        // size of the array for every item.
        Value array = Value::array();
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        if (!it) return array;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item) break;
            array.append(toValue(item));
        }
        std::free(it);
        return array;
    }
    case PLIST_STRING: {
        CString s;
        plist_get_string_val(node, &s.p);
        return Value::string(s.p ? s.p : "");
    }
    case PLIST_UINT: {
        uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        return isLargeUnsigned(node, raw) ? Value::largeUnsigned(raw) : Value::integer(static_cast<int64_t>(raw));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value::real(d);
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value::boolean(b != 0);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value::date(sec, usec);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        Value v = Value::data(bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string());
        std::free(bytes);
        return v;
    }
    case PLIST_UID: {
        uint64_t id = 0;
        plist_get_uid_val(node, &id);
        return Value::uid(id);
    }
    default:
        return Value::string("");
    }
}

plist_t toPlist(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Dictionary: {
        plist_t dict = plist_new_dict();
        for (size_t i = 0; i < v.size(); ++i) plist_dict_set_item(dict, v.key(i).c_str(), toPlist(v.at(i)));
        return dict;
    }
    case Value::Kind::Array: {
        plist_t array = plist_new_array();
        for (size_t i = 0; i < v.size(); ++i) plist_array_append_item(array, toPlist(v.at(i)));
        return array;
    }
    case Value::Kind::String:
        return plist_new_string(v.text().c_str());
    case Value::Kind::Integer:
        return v.isLargeUnsigned() ? newLargeUnsigned(v.bits()) : plist_new_uint(v.bits());
    case Value::Kind::Real:
        return plist_new_real(v.realValue());
    case Value::Kind::Boolean:
        return plist_new_bool(v.bits() != 0);
    case Value::Kind::Date:
        return plist_new_date(static_cast<int32_t>(v.bits()), v.microseconds());
    case Value::Kind::Data:
        return plist_new_data(v.text().data(), v.text().size());
    case Value::Kind::Uid:
        return plist_new_uid(v.bits());
    }
    return plist_new_string("");
}

// Bytes a text takes in XML at the least: '&' and '<' must be written as
// "&amp;" and "&lt;".
size_t xmlTextBytes(const std::string& text) {
    size_t n = text.size();
    for (char c : text) n += c == '&' ? 4 : c == '<' ? 3 : 0;
    return n;
}

// Every key and string of the tree can be written as XML and read back, and
// the tree is within the depth and value limits. why says what is not.
// xmlBytes adds up the least the XML text of the tree's texts and data will
// take, so that a tree too large to save is refused before it is written out.
bool treeIsStorable(const Value& v, int depth, size_t& values, size_t& xmlBytes, std::string& why) {
    if (++values > kMaxValues) {
        why = "holds more than " + std::to_string(kMaxValues) + " values";
        return false;
    }
    switch (v.kind()) {
    case Value::Kind::String:
        xmlBytes += xmlTextBytes(v.text());
        if (isStorableText(v.text())) return true;
        why = "holds text that a property list cannot carry";
        return false;
    case Value::Kind::Data:
        xmlBytes += (v.text().size() + 2) / 3 * 4;  // base64
        return true;
    case Value::Kind::Dictionary:
    case Value::Kind::Array:
        if (depth + 1 > kMaxDepth) {
            why = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        for (size_t i = 0; i < v.size(); ++i) {
            if (v.is(Value::Kind::Dictionary)) {
                if (++values > kMaxValues) {
                    why = "holds more than " + std::to_string(kMaxValues) + " values";
                    return false;
                }
                if (!isStorableText(v.key(i))) {
                    why = "holds a key that a property list cannot carry";
                    return false;
                }
                xmlBytes += xmlTextBytes(v.key(i));
            }
            if (!treeIsStorable(v.at(i), depth + 1, values, xmlBytes, why)) return false;
        }
        return true;
    default:
        return true;
    }
}

// The XML text of a tree. libplist writes a carriage return in a key or a
// string as the raw byte, which every other XML reader takes for a line feed
// (XML folds line ends); as a character reference it reads back unchanged
// everywhere. The writer puts no carriage return anywhere else.
std::string xmlOf(const Value& root) {
    Plist tree(toPlist(root));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(tree.get()), &xml, &length);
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

// The file a save replaces: the user file itself, or the target of the
// symbolic link that stands in its place (a dotfiles repository), so that
// the link stays. Empty when a link cannot be resolved.
std::string saveTarget(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Writes the XML over `path` whole or not at all (ReplacingFile). A new
// preference file is private to the user (600); an existing one keeps its
// mode, owner and group. A file this user may not give its owner back is
// left as it is. On success note says what the save could not keep (the
// folder's sync, other hard links of the file), or is empty.
bool saveXml(const std::string& xml, const std::string& path, std::string* why, std::string* note) {
    struct stat before;
    const bool linked = ::lstat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_nlink > 1;
    platform::ReplacingFile file;
    if (!file.create(path, 0600)) {
        setWhy(why, "cannot create a file beside " + path + ": " + std::strerror(errno));
        return false;
    }
    if (!writeAll(file.fd(), xml.data(), xml.size()) || !file.commit()) {
        const int error = errno;
        struct stat st;
        if (error == EPERM && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            setWhy(why, "cannot save " + path + ": it belongs to " + platform::ownerOf(st));
        else
            setWhy(why, "cannot save " + path + ": " + std::strerror(error));
        return false;
    }
    std::string said;
    if (file.folderSyncError() != 0)
        said = path + " saved, but not synced to disk: " + std::strerror(file.folderSyncError());
    // A rename gives the name a new file: the file's other names (hard
    // links) keep the old contents.
    if (linked) {
        const nlink_t others = before.st_nlink - 1;
        said += (said.empty() ? path + " saved" : std::string()) + "; " + std::to_string(others) +
                (others == 1 ? " other hard link to it keeps" : " other hard links to it keep") + " the old contents";
    }
    setWhy(note, said);
    return true;
}

bool copyTopValue(const std::string& path, const std::string& key, Value& out) {
    Value root;
    if (readFile(path, root) != FileState::Read || !root.is(Value::Kind::Dictionary)) return false;
    const Value* value = root.find(key);
    if (!value) return false;
    out = *value;
    return true;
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

FileState readFile(const std::string& path, Value& root, std::string* why) {
    struct stat info;
    Fd fd(openRegularFile(path, info));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileState::Missing;
        setWhy(why, path + ": " + (errno == ENODEV ? std::string("not a regular file") : std::strerror(errno)));
        return FileState::Unreadable;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        setWhy(why, path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
        return FileState::Refused;
    }
    std::string data;
    data.reserve(static_cast<size_t>(info.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            setWhy(why, path + ": " + std::strerror(errno));
            return FileState::Unreadable;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > kMaxFileBytes) {
            setWhy(why, path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
            return FileState::Refused;
        }
    }
    if (data.empty()) {
        setWhy(why, path + ": empty");
        return FileState::Unreadable;
    }
    std::string reason;
    bool malformed = false;
    if (!plistWithinLimits(data.data(), data.size(), kMaxDepth, kMaxValues, reason, malformed)) {
        setWhy(why, path + ": " + reason);
        return malformed ? FileState::Unreadable : FileState::Refused;
    }
    plist_t parsed = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &parsed);
    if (!parsed) {
        setWhy(why, path + ": not a property list");
        return FileState::Unreadable;
    }
    Plist tree(parsed);
    root = toValue(parsed);
    return FileState::Read;
}

bool copyUserValue(const std::string& domain, const std::string& key, Value& out) {
    return isValidDomain(domain) && copyTopValue(userFile(domain), key, out);
}

bool copyMergedValue(const std::string& domain, const std::string& key, Value& out) {
    if (!isValidDomain(domain)) return false;
    return copyTopValue(userFile(domain), key, out) || copyTopValue(systemFile(domain), key, out);
}

bool userKeys(const std::string& domain, std::vector<std::string>& keys) {
    if (!isValidDomain(domain)) return false;
    Value root;
    if (readFile(userFile(domain), root) != FileState::Read || !root.is(Value::Kind::Dictionary)) return false;
    for (size_t i = 0; i < root.size(); ++i) keys.push_back(root.key(i));
    return true;
}

bool editUserDomain(const std::string& domain, const std::function<bool(Value& root)>& edit, std::string* why) {
    if (!isValidDomain(domain)) {
        setWhy(why, "not a valid domain: " + domain);
        return false;
    }
    const std::string folder = userPreferencesFolder();
    if (!makeFolders(folder)) {
        setWhy(why, "cannot make the folder " + folder);
        return false;
    }

    // The lock file stays in place: removing it would let two writers lock
    // two different files. A link in its place is refused, so the lock never
    // creates a file outside the folder.
    const std::string lockPath = folder + "/." + domain + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat lockInfo;
    if (lock.get() < 0 || ::fstat(lock.get(), &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode)) {
        setWhy(why, "cannot use the lock file " + lockPath);
        return false;
    }
    while (lockExclusive(lock.get()) != 0) {
        if (errno != EINTR) {
            setWhy(why, "cannot lock " + lockPath);
            return false;
        }
    }

    const std::string path = folder + "/" + domain + ".plist";
    Value root;
    const FileState state = readFile(path, root, why);
    if (state == FileState::Missing) {
        root = Value::dictionary();
    } else if (state != FileState::Read || !root.is(Value::Kind::Dictionary)) {
        // Never replace a file we cannot understand: it may hold settings.
        if (state == FileState::Read) setWhy(why, path + ": not a dictionary");
        return false;
    }
    setWhy(why, "");
    if (!edit(root)) return true;
    size_t values = 0, xmlBytes = 0;
    std::string reason;
    if (!treeIsStorable(root, 0, values, xmlBytes, reason)) {
        setWhy(why, "not saved: the changed configuration " + reason);
        return false;
    }
    // Never write what the next read would refuse.
    const std::string tooLarge =
        "not saved: the configuration would be larger than " + std::to_string(kMaxFileBytes) + " bytes";
    if (xmlBytes > kMaxFileBytes) {
        setWhy(why, tooLarge);
        return false;
    }
    const std::string xml = xmlOf(root);
    if (xml.empty()) {
        setWhy(why, "not saved: the configuration cannot be written as XML");
        return false;
    }
    if (xml.size() > kMaxFileBytes) {
        setWhy(why, tooLarge);
        return false;
    }
    const std::string target = saveTarget(path);
    if (target.empty()) {
        setWhy(why, "not saved: the link " + path + " leads nowhere");
        return false;
    }
    return saveXml(xml, target, why, why);
}

}  // namespace prefs
}  // namespace platform
