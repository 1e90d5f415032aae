#pragma once
// Folder walks that collect full paths into a caller's sorted set (byte
// order, no duplicates; the set is added to, never cleared). Both walk
// breadth first on the caller's thread, keep nothing between calls and
// follow no symbolic link: a link is an entry of its own, never a folder.
// Entries are absolute paths below the resolved root, without trailing '/'.
#include <set>
#include <string>

namespace vantor {

// Adds every folder below `root` (not the root itself). A root that cannot
// be resolved and folders that cannot be read add nothing; nothing is logged.
void DirectoryLister(const std::string& root, std::set<std::string>& folders);

// Adds every non-folder entry below `root` whose name contains the pattern's
// text: "*.*" matches every name; a pattern with '*' requires the text after
// its first '*' ("*.log" requires ".log"); any other pattern is required as
// it stands. With `foldersAreItems`, a folder whose name matches is added
// and not entered; other folders are always searched.
// A missing root adds nothing silently; a root that exists but cannot be
// opened as a folder writes one "E:" line ("FSOpenIterator error : " and the
// error number) to standard output.
void FileLister(const std::string& root, const std::string& pattern, std::set<std::string>& items,
                bool foldersAreItems);

}  // namespace vantor
