#pragma once
// The common library in one include: strings and numbers, paths and files,
// folder listings, text files, and (where present) user and system folders,
// message windows, random numbers, time and the compression entry points.
//
// The helpers are free functions at global scope; each header also makes
// them visible in namespace vantor, so both `fileExists(...)` and
// `vantor::fileExists(...)` work. DirectoryLister and FileLister live in
// vantor only.
#include "VTC/FileLister.h"
#include "VTC/FileTools.h"
#include "VTC/StringTools.h"
#include "VTC/TextFiles.h"

#if __has_include("VTC/PlatformFolders.h")
#include "VTC/PlatformFolders.h"
#endif
#if __has_include("VTC/PlatformMessages.h")
#include "VTC/PlatformMessages.h"
#endif
#if __has_include("VTC/Compress.h")
#include "VTC/Compress.h"
#endif
