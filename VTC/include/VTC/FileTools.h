#pragma once
// Paths and file operations of the common library. Paths are POSIX byte
// strings (UTF-8 in practice); nothing here normalises a path ("." and ".."
// stay, doubled or trailing '/' stay). No state, no locks, nothing throws,
// nothing is logged: failures are the results below.
#include <cstdint>
#include <string>

// True for an empty path and for one that does not start with '/'.
bool pathIsRelative(const std::string& path);

// Display texts and paths pass through here before they reach the platform
// or the engine; paths are already in the file system's form, so this is
// the identity.
std::string VNGSConv(const std::string& text);

// Copies at most the first 2047 bytes and turns every '\' into '/'.
void PToPosix(const std::string& path, std::string& out);
void PToPosix(const char* path, std::string& out);

// Makes a text usable as one file name, in place: '\', '/', '*', '?', '>',
// '<', '|', ':' and ' ' become '_'; a NUL byte ends the text.
void cleanPathName(std::string& name);

// The system's text encoding is UTF-8, so the text comes back unchanged.
std::string localToFileSystem(const std::string& text);

// Parts of a path, found by the last '/' or '.' anywhere in the string:
// getPathFromFile  "." without '/', else the text before the last '/'
// getFileFromPath  the whole path without '/', else the text after it
// getFileExtension empty without '.', else the text after the last '.'
// stripFileExtension the whole path without '.', else the text before it
// An empty path gives an empty result in every case.
std::string getPathFromFile(const std::string& path);
std::string getFileFromPath(const std::string& path);
std::string getFileExtension(const std::string& path);
std::string stripFileExtension(const std::string& path);

// True when anything (file or folder, symbolic links followed) exists at the
// path; `isFile` says what the caller expects but does not restrict the
// answer. directoryExists is fileExists(path, false): true for a file too.
bool fileExists(const std::string& path, bool isFile = true);
bool directoryExists(const std::string& path);

// Size of a regular file that can be opened for reading; 0 otherwise
// (missing, unreadable, folder, device).
uint64_t fileSize(const std::string& path);

// Sum of fileSize over every file at any depth below the folder.
int64_t directorySize(const std::string& folder);

// Modification time in seconds since 1970 (UTC); 0 when the path cannot be
// examined.
int64_t fileDate(const std::string& path);

// "mtime : " and the modification time in the 24-character local-time form
// of ctime ("Mon Jan  5 10:00:00 2009"); empty when the path cannot be
// examined.
std::string getFileTimeDetails(const std::string& path);

// Copies the file or folder `source` to the full path `destination` (folder
// and new name; without '/' the current folder). An existing item of that
// name is replaced only with `overwrite`, and only once the copy is complete,
// so a failed copy leaves the old item as it was. A file never replaces a
// folder: a folder at the target of a file's copy stays whole and the answer
// is 1, as for an existing target without `overwrite`. Returns 0 on success;
// 1 on a permission failure or an existing target that is not replaced; 2
// for anything else (missing source or destination folder, a copy onto
// itself).
int PCopyFile(const std::string& source, const std::string& destination, bool overwrite);

// unlink: 0, or -1 on failure.
int PDeleteFile(const std::string& path);

// Creates the folder and any missing folders above it. 0 when the folder was
// made or already exists as a folder; 2 otherwise (a file of that name, an
// empty last component, no permission). Parents made before a failure stay.
int PCreateDir(const std::string& path);

// Whether a new file can be made in the folder: creates and removes a probe
// file " vng<nanoseconds>.tmp" in it.
bool directoryWriteAccess(const std::string& folder);

namespace vantor {
using ::cleanPathName;
using ::directoryExists;
using ::directorySize;
using ::directoryWriteAccess;
using ::fileDate;
using ::fileExists;
using ::fileSize;
using ::getFileExtension;
using ::getFileFromPath;
using ::getFileTimeDetails;
using ::getPathFromFile;
using ::localToFileSystem;
using ::pathIsRelative;
using ::PCopyFile;
using ::PCreateDir;
using ::PDeleteFile;
using ::PToPosix;
using ::stripFileExtension;
using ::VNGSConv;
}  // namespace vantor
