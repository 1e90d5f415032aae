// configtool: copies into the current user's configuration every string entry
// of "com.vantor.kelt" that the all-users file holds and the user's own file
// does not hold with the same value, so that reads of the current user alone
// see what an all-users installation wrote. Takes no arguments, prints its
// progress to standard output, always exits with status 0.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "VTC/Config.h"
#include "platform/Preferences.h"

namespace {

const std::string gConfigName = "com.vantor.kelt";

// Keys and values longer than this (in UTF-8 bytes) are not copied.
constexpr size_t kMaxTextBytes = 1023;

// An entry: the key path down to a string value, then the value itself.
using Entry = std::vector<std::string>;

std::string joined(const Entry& entry) {
    std::string s;
    for (const auto& e : entry) s += e;
    return s;
}

// Entries are listed in byte order of their elements run together; entries
// whose elements differ but run together alike keep slots of their own.
struct ByJoinedText {
    bool operator()(const Entry& a, const Entry& b) const {
        int c = joined(a).compare(joined(b));
        return c != 0 ? c < 0 : a < b;
    }
};

using EntryTable = std::map<Entry, Entry, ByJoinedText>;

bool convertible(const std::string& text) {
    return text.size() <= kMaxTextBytes && platform::prefs::isStorableText(text);
}

// Walks one property-list node; calls leaf(entry) for every string that can
// be copied. A key that cannot be converted drops its whole subtree.
template <typename Leaf>
void walk(plist_t node, const std::vector<std::string>& path, Leaf& leaf) {
    if (!node) return;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) return;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            if (key && convertible(key)) {
                std::vector<std::string> inner = path;
                inner.emplace_back(key);
                walk(value, inner, leaf);
            }
            std::free(key);
        }
        std::free(it);
        break;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        if (s && convertible(s)) {
            Entry entry = path;
            entry.emplace_back(s);
            leaf(entry);
        }
        std::free(s);
        break;
    }
    default:
        break;  // numbers, booleans, arrays, data, dates
    }
}

void listAdd(plist_t node, std::vector<std::string> path, EntryTable* table) {
    auto add = [table](const Entry& entry) {
        std::cout << "Add " << joined(entry) << std::endl;
        (*table)[entry] = entry;
    };
    walk(node, path, add);
}

void listRemove(plist_t node, std::vector<std::string> path, EntryTable* table) {
    auto remove = [table](const Entry& entry) {
        auto it = table->find(entry);
        if (it == table->end()) return;
        table->erase(it);
        std::cout << "Remove " << joined(entry) << std::endl;
    };
    walk(node, path, remove);
}

bool listMissingKeyValuesFromUserConfig(std::vector<std::vector<std::string>>& out) {
    EntryTable table;
    if (platform::PlistPtr all = platform::prefs::readFile(platform::prefs::systemFile(gConfigName)))
        listAdd(static_cast<plist_t>(all.get()), {}, &table);
    if (table.empty()) return false;
    if (platform::PlistPtr user = platform::prefs::readFile(platform::prefs::userFile(gConfigName)))
        listRemove(static_cast<plist_t>(user.get()), {}, &table);
    for (const auto& slot : table) out.push_back(slot.second);
    return !table.empty();
}

// A top-level string is written only where the user has no value or a string:
// a user's dictionary or number is never replaced by it.
bool writeTopLevelString(const std::string& key, const std::string& value) {
    bool stored = false;
    bool saved = platform::prefs::editUserDomain(gConfigName, [&](plist_t root) {
        plist_t present = plist_dict_get_item(root, key.c_str());
        if (present && plist_get_node_type(present) != PLIST_STRING) return false;
        plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
        stored = true;
        return true;
    });
    return saved && stored;
}

bool writeEntry(const std::vector<std::string>& keyPath, const std::string& value) {
    if (keyPath.size() == 1) return writeTopLevelString(keyPath[0], value);
    return vantor::writeConfigStringValue(gConfigName, keyPath, value, vantor::CONFIG_LEVEL_USER);
}

}  // namespace

int main(int, char**) {
    std::vector<std::vector<std::string>> missing;
    if (!listMissingKeyValuesFromUserConfig(missing)) return 0;
    for (const auto& entry : missing) {
        std::cout << "should copy ";
        for (const auto& element : entry) std::cout << " | " << element;
        std::cout << std::endl;
        std::vector<std::string> keyPath(entry.begin(), entry.end() - 1);
        const std::string& value = entry.back();
        if (writeEntry(keyPath, value))
            std::cout << value << " written to user config" << std::endl;
        else
            std::cout << value << " write fail to user config" << std::endl;
    }
    return 0;
}
