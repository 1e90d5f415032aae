/*
 * Reads, writes, lists and deletes configuration values, grouped by id, through the
 * platform::prefs calls. Reads fetch a top-level value, walk down any remaining path and convert
 * the result, refusing a wrong type or a value that does not fit. Changes run as callbacks inside
 * prefs::editUserDomain, and a callback that returns false saves nothing. ConfigBatch queues
 * changes so that commit applies them in a single edit.
 */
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

namespace prefs = platform::prefs;
using prefs::Value;

bool validText(const std::string& s) {
    return prefs::isStorableText(s);
}

bool validPath(const std::vector<std::string>& path) {
    for (const auto& e : path)
        if (!validText(e)) return false;
    return true;
}

bool isDict(const Value* v) {
    return v && v->is(Value::Kind::Dictionary);
}

// A string value that fits the read buffer.
bool stringOf(const Value* v, std::string& out) {
    if (!v || !v->is(Value::Kind::String) || v->text().size() > kConfigMaxTextBytes) return false;
    out = v->text();
    return true;
}

bool intOf(const Value& v, int& out) {
    if (v.is(Value::Kind::Integer)) {
        // Bits beyond the signed 64-bit range would turn negative in the cast below, and some
        // would then pass the range test.
        if (v.isLargeUnsigned()) return false;
        const int64_t n = static_cast<int64_t>(v.bits());
        if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return false;
        out = static_cast<int>(n);
        return true;
    }
    if (v.is(Value::Kind::Real)) {
        const double d = v.realValue();
        // A real counts only if it is a whole number in range: 3.0 gives 3, while 3.5 and
        // 2147483648.0 are refused. The test must precede the cast, which is undefined for values
        // an int cannot hold.
        if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int32_t>::min() ||
            d > std::numeric_limits<int32_t>::max())
            return false;
        out = static_cast<int>(d);
        return true;
    }
    return false;
}

// The value at path[1..] below the top value of path[0].
const Value* walk(const Value* top, const std::vector<std::string>& path) {
    // Starts at index 1 because the caller has already looked up path[0]. top is dereferenced
    // unchecked and must not be null; the result may be null, which isDict and stringOf accept.
    return prefs::findPath(*top, path, 1);
}

// Appends the keys of a dictionary that fit the read buffer; true when any.
bool appendKeys(const Value* dict, std::vector<std::string>& keys) {
    // Found keys are added behind whatever the caller's vector already holds.
    if (!isDict(dict)) return false;
    bool any = false;
    for (size_t i = 0; i < dict->size(); ++i) {
        if (dict->key(i).size() <= kConfigMaxTextBytes) {
            keys.push_back(dict->key(i));
            any = true;
        }
    }
    return any;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only A to Z are folded, independent of locale; other bytes, including those of accented
        // letters in UTF-8, must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Gathers, from the all-users file and then the user's file, the keys of the
// dictionaries at the path (element 0 matched ignoring case).
bool mergeKeysFromFiles(const std::string& id, const std::vector<std::string>& path, std::vector<std::string>& keys) {
    // The test for an empty path must stay, since path[0] is read below.
    if (path.empty() || !prefs::isValidDomain(id) || !validPath(path)) return false;
    // The set drops keys present in both files and returns the rest in sorted order.
    std::set<std::string> found;
    for (const std::string& file : {prefs::systemFile(id), prefs::userFile(id)}) {
        Value root;
        // A file that is missing or unreadable is passed over, so the other one can still supply
        // keys.
        if (prefs::readFile(file, root) != prefs::FileState::Read || !isDict(&root)) continue;
        for (size_t i = 0; i < root.size(); ++i) {
            // The search goes on after a match, because root keys that differ only in case all
            // contribute.
            if (!equalsIgnoringAsciiCase(root.key(i), path[0])) continue;
            const Value* dict = walk(&root.at(i), path);
            if (!isDict(dict)) continue;
            for (size_t k = 0; k < dict->size(); ++k)
                if (dict->key(k).size() <= kConfigMaxTextBytes) found.insert(dict->key(k));
        }
    }
    keys.insert(keys.end(), found.begin(), found.end());
    return !found.empty();
}

}  // namespace

bool readConfigStringValue(const std::string& id, const std::string& key, std::string& value, CONFIG_LEVEL) {
    if (!validText(key)) return false;
    Value v;
    // value is assigned only when the stored value is a string within the size limit; otherwise
    // the caller's text stays as it was.
    return prefs::copyMergedValue(id, key, v) && stringOf(&v, value);
}

bool readConfigStringValue(const std::string& id, const std::vector<std::string>& keyPath, std::string& value,
                           CONFIG_LEVEL level) {
    if (keyPath.empty()) return false;
    // A single element takes the plain-key overload, which ignores the level.
    if (keyPath.size() == 1) return readConfigStringValue(id, keyPath[0], value, level);
    if (!validPath(keyPath)) return false;
    Value top;
    // Only CONFIG_LEVEL_APP tries the merged value first. The fallback depends on the top-level
    // key alone: once top is found, a missing deeper entry ends the read without trying the user
    // value.
    bool found = level == CONFIG_LEVEL_APP && prefs::copyMergedValue(id, keyPath[0], top);
    if (!found) found = prefs::copyUserValue(id, keyPath[0], top);
    return found && stringOf(walk(&top, keyPath), value);
}

bool writeConfigStringValue(const std::string& id, const std::string& key, const std::string& value, CONFIG_LEVEL) {
    if (!validText(key) || !validText(value)) return false;
    return prefs::editUserDomain(id, [&](Value& root) {
        root.set(key, Value::string(value));
        return true;
    });
}

bool writeConfigStringValue(const std::string& id, const std::vector<std::string>& keyPath,
                            const std::string& value, CONFIG_LEVEL level) {
    if (keyPath.empty()) return false;
    if (keyPath.size() == 1) return writeConfigStringValue(id, keyPath[0], value, level);
    if (!validPath(keyPath) || !validText(value)) return false;
    // Carries the outcome of the walk out of the callback, so the result does not rest on how
    // editUserDomain reports a declined edit.
    bool stored = false;
    // The edit works on the tree just read from the file; when it answers
    // false nothing is saved, so a failed walk leaves no half-built
    // dictionaries behind.
    bool saved = prefs::editUserDomain(id, [&](Value& root) {
        stored = prefs::setStringAtPath(root, keyPath, value);
        return stored;
    });
    return saved && stored;
}

bool readConfigIntValue(const std::string& id, const std::string& key, int& value, CONFIG_LEVEL) {
    if (!validText(key)) return false;
    Value v;
    return prefs::copyMergedValue(id, key, v) && intOf(v, value);
}

bool writeConfigIntValue(const std::string& id, const std::string& key, int value, CONFIG_LEVEL) {
    if (!validText(key)) return false;
    return prefs::editUserDomain(id, [&](Value& root) {
        root.set(key, Value::integer(value));
        return true;
    });
}

bool deleteConfigValue(const std::string& id, const std::string& key, CONFIG_LEVEL) {
    if (!prefs::isValidDomain(id)) return false;
    if (!validText(key)) return true;  // no such key can be stored
    // Nothing to remove needs no lock and no Preferences folder, so the
    // delete succeeds even where no file could be written. A file that
    // cannot be read goes on to the edit, which refuses it.
    Value current;
    const prefs::FileState state = prefs::readFile(prefs::userFile(id), current);
    if (state == prefs::FileState::Missing) return true;
    if (state == prefs::FileState::Read && isDict(&current) && !current.find(key)) return true;
    // remove's result decides whether the edit is saved, so a key that is gone by now causes no
    // write.
    return prefs::editUserDomain(id, [&](Value& root) { return root.remove(key); });
}

bool deleteConfigKey(const std::string&, const std::string&, CONFIG_LEVEL) {
    return false;
}

bool listConfigKeys(const std::string& id, const std::string& key, std::vector<std::string>& keys, CONFIG_LEVEL) {
    // Both branches yield a temporary string, whose life the const reference extends to the end of
    // the function. An empty key lists the dictionary stored under "Root".
    const std::string& name = key.empty() ? std::string("Root") : key;
    if (!validText(name)) return false;
    Value v;
    return prefs::copyMergedValue(id, name, v) && appendKeys(&v, keys);
}

bool listConfigKeys(const std::string& id, const std::vector<std::string>& keyPath, std::vector<std::string>& keys,
                    CONFIG_LEVEL level) {
    if (keyPath.size() == 1) return listConfigKeys(id, keyPath[0], keys, level);
    // An empty path lists the top-level keys that userKeys supplies; the result is false if none
    // of them fits the size limit.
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
    Value top;
    // Paths of two or more elements look at the user value only, whatever the level, while a
    // single key goes through the merged value.
    return prefs::copyUserValue(id, keyPath[0], top) && appendKeys(walk(&top, keyPath), keys);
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

void ConfigBatch::writeString(const std::string& key, const std::string& value) {
    // Only queues the write. Key and text are checked in commit, and the queue order is kept, so a
    // later write to the same key wins.
    _writes.push_back({Kind::String, key, value, 0});
}

void ConfigBatch::writeInt(const std::string& key, int value) {
    _writes.push_back({Kind::Int, key, {}, value});
}

void ConfigBatch::deleteValue(const std::string& key) {
    _writes.push_back({Kind::Delete, key, {}, 0});
}

bool ConfigBatch::commit() {
    std::vector<Write> writes;
    // Empties the queue before the edit, so the batch can be filled again and a failed commit is
    // not retried by the next one.
    writes.swap(_writes);
    if (writes.empty()) return true;
    // One bad entry does not stop the others: valid writes are still saved, and commit then
    // returns false to report the rejected one.
    bool allStored = true;
    const bool saved = prefs::editUserDomain(_id, [&](Value& root) {
        bool changed = false;
        for (const Write& w : writes) {
            if (!validText(w.key)) {
                // A delete of a key no file can hold has nothing to remove.
                if (w.kind != Kind::Delete) allStored = false;
                continue;
            }
            switch (w.kind) {
                case Kind::String:
                    if (!validText(w.text)) {
                        allStored = false;
                        // Moves on to the next write in the loop, leaving changed as it was.
                        continue;
                    }
                    root.set(w.key, Value::string(w.text));
                    changed = true;
                    break;
                case Kind::Int:
                    root.set(w.key, Value::integer(w.number));
                    changed = true;
                    break;
                // remove stands on the left of || so that it always runs; the other way round, an
                // earlier change would skip the deletion.
                case Kind::Delete: changed = root.remove(w.key) || changed; break;
            }
        }
        // False when no entry altered the tree, so the file is not saved for nothing.
        return changed;
    });
    return saved && allStored;
}

}  // namespace vantor
