#include "VTC/Config.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "platform/Preferences.h"

namespace vantor {
namespace {

using platform::PlistPtr;
namespace prefs = platform::prefs;

bool validText(const std::string& s) {
    return prefs::isStorableText(s);
}

bool validPath(const std::vector<std::string>& path) {
    for (const auto& e : path)
        if (!validText(e)) return false;
    return true;
}

bool isType(plist_t node, plist_type type) {
    return node && plist_get_node_type(node) == type;
}

// Calls fn(key, value) for each entry of a dictionary in its own order.
template <typename Fn>
void forEachEntry(plist_t dict, Fn fn) {
    if (!isType(dict, PLIST_DICT)) return;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (!it) return;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        if (key) fn(std::string(key), value);
        std::free(key);
    }
    std::free(it);
}

// A string value that fits the read buffer.
bool stringOf(plist_t node, std::string& out) {
    if (!isType(node, PLIST_STRING)) return false;
    char* s = nullptr;
    plist_get_string_val(node, &s);
    if (!s) return false;
    size_t n = std::strlen(s);
    bool ok = n <= kConfigMaxTextBytes;
    if (ok) out.assign(s, n);
    std::free(s);
    return ok;
}

// libplist keeps every integer as 64 bits without a sign: a negative number is
// the two's complement, and only an integer too large for a signed 64-bit
// value is written back as an unsigned one. Its XML form tells the two apart.
bool signedIntegerOf(plist_t node, int64_t& out) {
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    if (raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(raw);
        return true;
    }
    char* xml = nullptr;
    uint32_t length = 0;
    PlistPtr copy(plist_copy(node));
    plist_to_xml(static_cast<plist_t>(copy.get()), &xml, &length);
    if (!xml) return false;
    std::string text(xml, length);
    plist_to_xml_free(xml);
    size_t open = text.find("<integer>");
    if (open == std::string::npos) return false;
    if (text.compare(open + 9, 1, "-") != 0) return false;  // stored unsigned: too large
    out = static_cast<int64_t>(raw);
    return true;
}

bool intOf(plist_t node, int& out) {
    if (isType(node, PLIST_UINT)) {
        int64_t v = 0;
        if (!signedIntegerOf(node, v)) return false;
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
        out = static_cast<int>(v);
        return true;
    }
    if (isType(node, PLIST_REAL)) {
        double d = 0;
        plist_get_real_val(node, &d);
        if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int32_t>::min() ||
            d > std::numeric_limits<int32_t>::max())
            return false;
        out = static_cast<int>(d);
        return true;
    }
    return false;
}

// Follows path[1..] from the top value through dictionaries; the node at the
// end of the path, or null when an element is missing or a value on the way
// is not a dictionary.
plist_t walk(plist_t top, const std::vector<std::string>& path) {
    plist_t current = top;
    for (size_t i = 1; i < path.size(); ++i) {
        if (!isType(current, PLIST_DICT)) return nullptr;
        current = plist_dict_get_item(current, path[i].c_str());
        if (!current) return nullptr;
    }
    return current;
}

// Appends the keys of a dictionary that fit the read buffer; true when any.
bool appendKeys(plist_t dict, std::vector<std::string>& keys) {
    bool any = false;
    forEachEntry(dict, [&](const std::string& key, plist_t) {
        if (key.size() <= kConfigMaxTextBytes) {
            keys.push_back(key);
            any = true;
        }
    });
    return any;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Gathers, from the all-users file and then the user's file, the keys of the
// dictionaries at the path (element 0 matched ignoring case).
bool mergeKeysFromFiles(const std::string& id, const std::vector<std::string>& path, std::vector<std::string>& keys) {
    if (path.empty() || !prefs::isValidDomain(id) || !validPath(path)) return false;
    std::set<std::string> found;
    for (const std::string& file : {prefs::systemFile(id), prefs::userFile(id)}) {
        PlistPtr root = prefs::readFile(file);
        if (!root) continue;
        forEachEntry(static_cast<plist_t>(root.get()), [&](const std::string& key, plist_t value) {
            if (!equalsIgnoringAsciiCase(key, path[0])) return;
            plist_t dict = walk(value, path);
            forEachEntry(dict, [&](const std::string& k, plist_t) {
                if (k.size() <= kConfigMaxTextBytes) found.insert(k);
            });
        });
    }
    keys.insert(keys.end(), found.begin(), found.end());
    return !found.empty();
}

}  // namespace

bool readConfigStringValue(const std::string& id, const std::string& key, std::string& value, CONFIG_LEVEL) {
    if (!validText(key)) return false;
    PlistPtr v = prefs::copyMergedValue(id, key);
    return v && stringOf(static_cast<plist_t>(v.get()), value);
}

bool readConfigStringValue(const std::string& id, const std::vector<std::string>& keyPath, std::string& value,
                           CONFIG_LEVEL level) {
    if (keyPath.empty()) return false;
    if (keyPath.size() == 1) return readConfigStringValue(id, keyPath[0], value, level);
    if (!validPath(keyPath)) return false;
    PlistPtr top;
    if (level == CONFIG_LEVEL_APP) top = prefs::copyMergedValue(id, keyPath[0]);
    if (!top) top = prefs::copyUserValue(id, keyPath[0]);
    if (!top) return false;
    return stringOf(walk(static_cast<plist_t>(top.get()), keyPath), value);
}

bool writeConfigStringValue(const std::string& id, const std::string& key, const std::string& value, CONFIG_LEVEL) {
    if (!validText(key) || !validText(value)) return false;
    return prefs::editUserDomain(id, [&](plist_t root) {
        plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
        return true;
    });
}

bool writeConfigStringValue(const std::string& id, const std::vector<std::string>& keyPath,
                            const std::string& value, CONFIG_LEVEL level) {
    if (keyPath.empty()) return false;
    if (keyPath.size() == 1) return writeConfigStringValue(id, keyPath[0], value, level);
    if (!validPath(keyPath) || !validText(value)) return false;
    const size_t n = keyPath.size() - 1;
    bool stored = false;
    // The edit works on the tree just read from the file; when it answers
    // false nothing is saved, so a failed walk leaves no half-built
    // dictionaries behind.
    bool saved = prefs::editUserDomain(id, [&](plist_t root) {
        plist_t current = plist_dict_get_item(root, keyPath[0].c_str());
        if (!current) {
            plist_t chain = plist_new_string(value.c_str());
            for (size_t i = n; i >= 1; --i) {
                plist_t dict = plist_new_dict();
                plist_dict_set_item(dict, keyPath[i].c_str(), chain);
                chain = dict;
            }
            plist_dict_set_item(root, keyPath[0].c_str(), chain);
            stored = true;
            return true;
        }
        for (size_t i = 1; i <= n; ++i) {
            if (!isType(current, PLIST_DICT)) return false;
            plist_t found = plist_dict_get_item(current, keyPath[i].c_str());
            if (i == n) {
                if (!found) {
                    plist_dict_set_item(current, keyPath[i].c_str(), plist_new_string(value.c_str()));
                } else if (isType(found, PLIST_STRING)) {
                    plist_set_string_val(found, value.c_str());
                } else {
                    return false;  // a dictionary or a number is never replaced
                }
                stored = true;
                return true;
            }
            if (!found) {
                found = plist_new_dict();
                plist_dict_set_item(current, keyPath[i].c_str(), found);
            }
            current = found;
        }
        return false;
    });
    return saved && stored;
}

bool readConfigIntValue(const std::string& id, const std::string& key, int& value, CONFIG_LEVEL) {
    if (!validText(key)) return false;
    PlistPtr v = prefs::copyMergedValue(id, key);
    return v && intOf(static_cast<plist_t>(v.get()), value);
}

bool writeConfigIntValue(const std::string& id, const std::string& key, int value, CONFIG_LEVEL) {
    if (!validText(key)) return false;
    // Stored as the unsigned 64-bit pattern of the signed value, which the
    // XML writer prints with its sign.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    return prefs::editUserDomain(id, [&](plist_t root) {
        plist_dict_set_item(root, key.c_str(), plist_new_uint(bits));
        return true;
    });
}

bool deleteConfigValue(const std::string& id, const std::string& key, CONFIG_LEVEL) {
    if (!prefs::isValidDomain(id)) return false;
    if (!validText(key)) return true;  // no such key can be stored
    // Nothing to remove needs no lock and no Preferences folder, so the
    // delete succeeds even where no file could be written. A file that
    // cannot be read goes on to the edit, which refuses it.
    prefs::FileState state;
    PlistPtr current = prefs::readFile(prefs::userFile(id), &state);
    if (state == prefs::FileState::Missing) return true;
    if (current && isType(static_cast<plist_t>(current.get()), PLIST_DICT) &&
        !plist_dict_get_item(static_cast<plist_t>(current.get()), key.c_str()))
        return true;
    return prefs::editUserDomain(id, [&](plist_t root) {
        if (!plist_dict_get_item(root, key.c_str())) return false;
        plist_dict_remove_item(root, key.c_str());
        return true;
    });
}

bool deleteConfigKey(const std::string&, const std::string&, CONFIG_LEVEL) {
    return false;
}

bool listConfigKeys(const std::string& id, const std::string& key, std::vector<std::string>& keys, CONFIG_LEVEL) {
    const std::string& name = key.empty() ? std::string("Root") : key;
    if (!validText(name)) return false;
    PlistPtr v = prefs::copyMergedValue(id, name);
    return v && appendKeys(static_cast<plist_t>(v.get()), keys);
}

bool listConfigKeys(const std::string& id, const std::vector<std::string>& keyPath, std::vector<std::string>& keys,
                    CONFIG_LEVEL level) {
    if (keyPath.size() == 1) return listConfigKeys(id, keyPath[0], keys, level);
    if (keyPath.empty()) {
        std::vector<std::string> top;
        if (!prefs::userKeys(id, top)) return false;
        bool any = false;
        for (auto& k : top) {
            if (k.size() <= kConfigMaxTextBytes) {
                keys.push_back(std::move(k));
                any = true;
            }
        }
        return any;
    }
    if (!validPath(keyPath)) return false;
    PlistPtr top = prefs::copyUserValue(id, keyPath[0]);
    if (!top) return false;
    plist_t dict = walk(static_cast<plist_t>(top.get()), keyPath);
    return isType(dict, PLIST_DICT) && appendKeys(dict, keys);
}

bool listConfigStringKeys(const std::string&, const std::string&, std::vector<std::string>&, CONFIG_LEVEL) {
    return false;
}

bool listAndMergeSystemUserConfigKeys(const std::string& id, const std::string& key, std::vector<std::string>& keys) {
    return mergeKeysFromFiles(id, {key}, keys);
}

bool listAndMergeSystemUserConfigKeys(const std::string& id, const std::vector<std::string>& keyPath,
                                      std::vector<std::string>& keys) {
    return mergeKeysFromFiles(id, keyPath, keys);
}

}  // namespace vantor
