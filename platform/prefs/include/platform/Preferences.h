#pragma once
// Our preference store: one property-list file per domain ("<domain>.plist")
// in the user's Preferences folder (read and written) and in the all-users
// Preferences folder (read only). Files are read in XML or binary form and
// written as XML.
//
// Nothing is cached: every call reads the file again, and every change is on
// disk before the call returns, so another process sees it at once. A change
// is a read-modify-write under an exclusive flock on the domain's lock file,
// saved through a temporary file, fsync and rename, so two processes that
// change one domain at the same time lose neither change and a reader never
// sees half a file.
//
// Any thread may call these functions; none of them logs or throws.
#include <plist/plist.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Owner of a property-list tree (plist_t is an untyped pointer).
struct PlistDeleter {
    void operator()(void* node) const {
        if (node) plist_free(static_cast<plist_t>(node));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

namespace prefs {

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

enum class FileState { Read, Missing, Unreadable };

// Reads a property-list file in XML or binary form. Null when the file is
// missing or cannot be parsed; state says which.
PlistPtr readFile(const std::string& path, FileState* state = nullptr);

// The value of a top-level key as a copy of its own: in the user's file only,
// or in the user's file and else the all-users file. Null when absent.
PlistPtr copyUserValue(const std::string& domain, const std::string& key);
PlistPtr copyMergedValue(const std::string& domain, const std::string& key);

// Appends the user's top-level keys in file order; false when the user has
// no readable file for the domain.
bool userKeys(const std::string& domain, std::vector<std::string>& keys);

// Changes the user's file of a domain. `edit` gets the root dictionary (a
// new empty one when the user has no file yet) and answers whether it changed
// anything; only then is the file saved. Answers false, leaving the file as it
// was, when the domain is refused, the Preferences folder or the lock cannot
// be made, the existing file cannot be read as a dictionary, the tree holds
// text that cannot be stored, or the save fails. Answers true otherwise
// (including when nothing needed saving).
bool editUserDomain(const std::string& domain, const std::function<bool(plist_t root)>& edit);

}  // namespace prefs
}  // namespace platform
