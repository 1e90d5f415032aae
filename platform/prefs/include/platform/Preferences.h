#pragma once
// Our preference store: one property-list file per domain ("<domain>.plist")
// in the user's Preferences folder (read and written) and in the all-users
// Preferences folder (read only). Files are read in XML or binary form and
// written as XML. Callers see trees of Value (PrefValue.h); the file format
// stays inside the store.
//
// Nothing is cached: every call reads the file again, and every change is on
// disk before the call returns, so another process sees it at once. A change
// is a read-modify-write under an exclusive flock on the domain's lock file,
// saved through a temporary file, fsync and rename, so two processes that
// change one domain at the same time lose neither change and a reader never
// sees half a file. A user file that is a symbolic link is saved through the
// link: the link stays and its target changes.
//
// Files are outside input, so a file is read only within the limits below;
// beyond them it is refused before the parser sees it, and the store never
// writes a tree it would refuse to read back.
//
// Any thread may call these functions; none of them logs or throws.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/PrefValue.h"

namespace platform {
namespace prefs {

// Largest file read, and largest file written.
constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;
// Containers (dictionaries and arrays) nested inside each other, the root
// included. Real preference files nest a handful of levels.
constexpr int kMaxDepth = 256;
// Values a file may hold, keys included; a binary file's shared references
// count once per place they appear, as the reader would copy them. Real
// files hold hundreds; the parser's dictionaries take time in the square of
// their size, so this also keeps a large flat file within a second or so.
constexpr size_t kMaxValues = 1 << 17;

// True for a domain whose file stays inside the Preferences folders: not
// empty, no '/', no NUL, no leading '.'.
bool isValidDomain(const std::string& domain);

// True for a text that can be stored and read back unchanged: valid UTF-8
// without the control characters and non-characters that an XML property
// list cannot carry (tab, line feed and carriage return are fine).
bool isStorableText(const std::string& text);

// Full paths of a domain's files.
std::string userFile(const std::string& domain);
std::string systemFile(const std::string& domain);

enum class FileState {
    Read,
    Missing,
    Unreadable,  // not a regular file, cannot be read, or not a property list
    Refused,     // beyond the limits above
};

// Reads a property-list file in XML or binary form into root. why, when
// given, receives the reason for any state but Read and Missing.
FileState readFile(const std::string& path, Value& root, std::string* why = nullptr);

// The value of a top-level key: in the user's file only, or in the user's
// file and else the all-users file. False when absent.
bool copyUserValue(const std::string& domain, const std::string& key, Value& out);
bool copyMergedValue(const std::string& domain, const std::string& key, Value& out);

// Appends the user's top-level keys in file order; false when the user has
// no readable file for the domain.
bool userKeys(const std::string& domain, std::vector<std::string>& keys);

// Changes the user's file of a domain. `edit` gets the root dictionary (a
// new empty one when the user has no file yet) and answers whether it changed
// anything; only then is the file saved. Answers false, leaving the file as it
// was, when the domain is refused, the Preferences folder or the lock cannot
// be made, the existing file cannot be read as a dictionary, the tree holds
// text that cannot be stored or is beyond the limits, the file belongs to
// someone this user may not give a file (it keeps its owner and group), or
// the save fails; why, when given, then says which. Answers true otherwise
// (including when nothing needed saving); why is then empty, or notes what
// the save could not keep: the folder's sync (the file is saved but may not
// survive a power loss), or the file's other hard links (a save gives the
// name a new file; the other names keep the old contents).
bool editUserDomain(const std::string& domain, const std::function<bool(Value& root)>& edit,
                    std::string* why = nullptr);

}  // namespace prefs
}  // namespace platform
