// configtool: copies into the current user's configuration every string entry
// of "com.vantor.kelt" that the all-users file holds and the user's own file
// does not hold with the same value, so that reads of the current user alone
// see what an all-users installation wrote. Takes no arguments, prints its
// progress to standard output and its errors ("E: " lines) to standard
// error. Exit status: 0 when everything there was to copy was written (also
// when there is no all-users file); 1 when a file it should merge could not
// be read or the user's file could not be written; 2 for an argument it
// does not know.
//
// The whole merge is one change of the user's file: read under the store's
// lock, every entry applied to that tree in order, then saved once. The
// result is the same as writing the entries one by one, each of which would
// read, rewrite and sync the whole file again.
//
// A run stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT removes the temporary
// of a save in progress at once; the user's file stays as it was. A
// temporary left by a run that was killed outright is removed by the next
// run.
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/Preferences.h"
#include "platform/Temporaries.h"

namespace {

namespace prefs = platform::prefs;
using prefs::Value;

const std::string gConfigName = "com.vantor.kelt";

const char* const kUsage =
    "usage: configtool  (no arguments: copies the all-users entries of com.vantor.kelt into your configuration)\n";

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
    return text.size() <= kMaxTextBytes && prefs::isStorableText(text);
}

// Walks one value with the path that leads to it; calls leaf(entry) for
// every string that can be copied. A key that cannot be converted drops its
// whole subtree. The path grows and shrinks in place, and the store's read
// limits bound the depth.
template <typename Leaf>
void walk(const Value& node, Entry& path, Leaf& leaf) {
    if (node.is(Value::Kind::Dictionary)) {
        for (size_t i = 0; i < node.size(); ++i) {
            if (!convertible(node.key(i))) continue;
            path.push_back(node.key(i));
            walk(node.at(i), path, leaf);
            path.pop_back();
        }
    } else if (node.is(Value::Kind::String) && convertible(node.text())) {
        path.push_back(node.text());
        leaf(static_cast<const Entry&>(path));
        path.pop_back();
    }
    // numbers, booleans, arrays, data, dates: ignored
}

void listAdd(const Value& node, Entry path, EntryTable* table) {
    auto add = [table](const Entry& entry) {
        std::cout << "Add " << joined(entry) << std::endl;
        (*table)[entry] = entry;
    };
    walk(node, path, add);
}

void listRemove(const Value& node, Entry path, EntryTable* table) {
    auto remove = [table](const Entry& entry) {
        auto it = table->find(entry);
        if (it == table->end()) return;
        table->erase(it);
        std::cout << "Remove " << joined(entry) << std::endl;
    };
    walk(node, path, remove);
}

void reportError(const std::string& text) {
    std::cout.flush();
    std::cerr << "E: " << text << std::endl;
}

// The all-users entries. False when the file exists but cannot be read
// (it then adds nothing); a missing file is nothing to merge.
bool listSystemEntries(EntryTable& table) {
    Value all;
    std::string why;
    const std::string file = prefs::systemFile(gConfigName);
    const prefs::FileState state = prefs::readFile(file, all, &why);
    if (state == prefs::FileState::Read) listAdd(all, {}, &table);
    if (state == prefs::FileState::Read || state == prefs::FileState::Missing) return true;
    reportError("all-users configuration not read: " + (why.empty() ? file : why));
    return false;
}

// Removes what the user holds already, then applies the remaining entries to
// the user's tree in order; written[i] tells whether entry i was stored.
// Answers whether anything changed.
bool mergeInto(Value& user, EntryTable& table, std::vector<Entry>& missing, std::vector<bool>& written) {
    listRemove(user, {}, &table);
    bool changed = false;
    for (const auto& slot : table) {
        const Entry& entry = slot.second;
        const std::vector<std::string> keyPath(entry.begin(), entry.end() - 1);
        const bool stored = prefs::setStringAtPath(user, keyPath, entry.back());
        missing.push_back(entry);
        written.push_back(stored);
        changed = changed || stored;
    }
    return changed;
}

// Temporaries of the user's file left by runs that were killed.
void removeStaleTemporaries() {
    const std::string file = prefs::userFile(gConfigName);
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return;
    const std::string name = platform::temporaryStem(file.substr(slash + 1));
    platform::removeStaleTemporaries(file.substr(0, slash),
                                     [&](const std::string& target) { return target == name; });
}

int run() {
    platform::removeTemporariesOnTermination();
    removeStaleTemporaries();
    EntryTable table;
    if (!listSystemEntries(table)) return 1;
    if (table.empty()) return 0;

    std::vector<Entry> missing;
    std::vector<bool> written;
    bool edited = false;
    std::string why;
    const bool saved = prefs::editUserDomain(
        gConfigName,
        [&](Value& user) {
            edited = true;
            return mergeInto(user, table, missing, written);
        },
        &why);
    if (!edited) {
        // The user's file could not be taken up: nothing is written.
        for (const auto& slot : table) missing.push_back(slot.second);
        written.assign(missing.size(), false);
    }
    if (!saved) {
        written.assign(missing.size(), false);
        reportError("user configuration not changed" + (why.empty() ? std::string() : ": " + why));
    }

    size_t failed = 0;
    for (size_t i = 0; i < missing.size(); ++i) {
        const Entry& entry = missing[i];
        std::cout << "should copy ";
        for (const auto& element : entry) std::cout << " | " << element;
        std::cout << std::endl;
        std::cout << entry.back() << (written[i] ? " written to user config" : " write fail to user config")
                  << std::endl;
        if (!written[i]) ++failed;
    }
    if (failed == 0) return 0;
    if (saved) reportError(std::to_string(failed) + " of " + std::to_string(missing.size()) +
                           " entries not written: the user's configuration holds another kind of value there");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) {
            std::cerr << "configtool: unknown argument " << argv[i] << "\n" << kUsage;
            return 2;
        }
    }
    if (argc > 1) {
        std::cout << kUsage;
        return 0;
    }
    return run();
}
