#pragma once
// What the reporter tells about a bundle folder (the engine's): its version,
// the size of its files and their digests.
#include <cstdint>
#include <string>

// "CFBundleVersion" of the bundle's Contents/Info.plist (XML or binary
// property list); "Can't get version." when the file, the key or a text
// value is missing.
std::string MacGetBundleVersion(const std::string& path);

namespace vantor {

// Byte total of every regular file at any depth under the folder (0 when it
// cannot be read); for a path that names a regular file (the engine library
// itself), that file's size.
uint64_t GetFolderSize(const std::string& folder);

// For every regular file under the bundle, in sorted path order (or for the
// file the path names): its name, " ", its MD5 digest (PcalcMD5) and " ".
// Empty for a folder without files. FIFOs and devices are never opened.
std::string MacGetBundleMD5(const std::string& bundle);

}  // namespace vantor

using vantor::GetFolderSize;
using vantor::MacGetBundleMD5;
